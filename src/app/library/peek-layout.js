// Where the hover preview of a product card goes and how big it is: pure
// arithmetic over rectangles in window coordinates, so node:test can load it.

export const PEEK_OPEN_MS = 650;     // pointer resting on a card, no preview open
export const PEEK_REOPEN_MS = 90;    // moving on to another card while one is open
export const PEEK_CLOSE_MS = 160;    // pointer gone from the card and the preview
export const PEEK_SWAP_MS = 110;     // old content fades out before the new is drawn
export const PEEK_HIDE_MS = 440;     // fade-out before the preview is hidden
export const PEEK_MAX = 600;         // largest side of the square picture area
export const PEEK_MIN = 240;         // no shrinking below this (or below the cap)
export const PEEK_FLOOR = 160;       // the cap never goes below this
export const PEEK_BAR_H = 37;        // the name bar under the picture
export const PEEK_MARGIN = 14;       // distance kept to the window edges
export const PEEK_CAP_MARGIN = 40;   // room left around the largest preview
export const PEEK_STEP = 12;         // side step while shrinking

// The largest picture side the window allows.
export function peekCap(width, height) {
  return Math.max(PEEK_FLOOR, Math.min(PEEK_MAX, width - PEEK_CAP_MARGIN, height - PEEK_CAP_MARGIN - PEEK_BAR_H));
}

export const PEEK_GAP = 10;          // distance kept to the card it grows out of

function clampStart(start, size, extent) {
  return Math.max(PEEK_MARGIN, Math.min(start, extent - PEEK_MARGIN - size));
}

function boxAt(left, top, side) {
  const l = Math.round(left);
  const t = Math.round(top);
  const h = side + PEEK_BAR_H;
  return { left: l, top: t, right: l + side, bottom: t + h, width: side, height: h, side };
}

// The preview box of picture side `side`, centred on the card and moved
// inside the window: where it goes when there is no room beside the card.
function centredOn(card, side, width, height) {
  const h = side + PEEK_BAR_H;
  const cx = (card.left + card.right) / 2;
  const cy = (card.top + card.bottom) / 2;
  return boxAt(clampStart(cx - side / 2, side, width), clampStart(cy - h / 2, h, height), side);
}

// Beside the card, `PEEK_GAP` from it, on the side `where`, level with the
// card's middle and moved along that side to stay inside the window.
const SIDES = ['right', 'left', 'below', 'above'];
function besideCard(card, where, side, width, height) {
  const h = side + PEEK_BAR_H;
  const cx = (card.left + card.right) / 2;
  const cy = (card.top + card.bottom) / 2;
  if (where === 'right') return boxAt(card.right + PEEK_GAP, clampStart(cy - h / 2, h, height), side);
  if (where === 'left') return boxAt(card.left - PEEK_GAP - side, clampStart(cy - h / 2, h, height), side);
  if (where === 'below') return boxAt(clampStart(cx - side / 2, side, width), card.bottom + PEEK_GAP, side);
  return boxAt(clampStart(cx - side / 2, side, width), card.top - PEEK_GAP - h, side);
}

// The largest picture side that fits between the card and the window's
// edge on the side `where`.
function roomBeside(card, where, width, height) {
  if (where === 'right') return Math.floor(width - PEEK_MARGIN - card.right - PEEK_GAP);
  if (where === 'left') return Math.floor(card.left - PEEK_GAP - PEEK_MARGIN);
  if (where === 'below') return Math.floor(height - PEEK_MARGIN - card.bottom - PEEK_GAP - PEEK_BAR_H);
  return Math.floor(card.top - PEEK_GAP - PEEK_MARGIN - PEEK_BAR_H);
}

function covers(box, r) {
  return r.left >= box.left && r.right <= box.right && r.top >= box.top && r.bottom <= box.bottom;
}

// From `side` down in steps, the first box of `place(side)` under which no
// other card lies entirely, or the one at `least`; with how many it covers.
function shrink(place, side, least, others) {
  for (;;) {
    const box = place(side);
    const covered = others.filter((r) => covers(box, r)).length;
    if (covered === 0 || side - PEEK_STEP < least) return { box, covered };
    side -= PEEK_STEP;
  }
}

// `card`: the hovered card's rectangle; `others`: the rectangles of the other
// cards on screen; `width`, `height`: the window's inner size. The preview
// goes beside the card, never over it, so the card the pointer is on (its
// heart, its tick) stays in sight and in reach: on the side where it covers
// the fewest other cards entirely, the largest there, right, left, below,
// above in that order when equal. On each side it shrinks from the room
// there (at most the cap) until no other card lies entirely under it, but
// not below the smaller of PEEK_MIN and the cap. Only a window with room for
// that nowhere beside the card gets the preview centred on the card.
export function peekLayout({ card, others = [], width, height }) {
  const cap = peekCap(width, height);
  const least = Math.min(PEEK_MIN, cap);
  let best = null;
  for (const where of SIDES) {
    const room = Math.min(cap, roomBeside(card, where, width, height));
    if (room < least) continue;
    const found = shrink((side) => besideCard(card, where, side, width, height), room, least, others);
    if (!best || found.covered < best.covered || (found.covered === best.covered && found.box.side > best.box.side)) {
      best = found;
    }
  }
  if (best) return best.box;
  return shrink((side) => centredOn(card, side, width, height), cap, least, others).box;
}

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

function clampStart(start, size, extent) {
  return Math.max(PEEK_MARGIN, Math.min(start, extent - PEEK_MARGIN - size));
}

// The preview box of picture side `side`, centred on the card and moved
// inside the window.
function placeAt(card, side, width, height) {
  const w = side;
  const h = side + PEEK_BAR_H;
  const cx = (card.left + card.right) / 2;
  const cy = (card.top + card.bottom) / 2;
  const left = Math.round(clampStart(cx - w / 2, w, width));
  const top = Math.round(clampStart(cy - h / 2, h, height));
  return { left, top, right: left + w, bottom: top + h, width: w, height: h, side };
}

function covers(box, r) {
  return r.left >= box.left && r.right <= box.right && r.top >= box.top && r.bottom <= box.bottom;
}

// `card`: the hovered card's rectangle; `others`: the rectangles of the other
// cards on screen; `width`, `height`: the window's inner size. The preview
// shrinks from the cap until no other card lies entirely under it, but not
// below the smaller of PEEK_MIN and the cap, so the neighbours stay in sight
// without the preview turning into a second thumbnail.
export function peekLayout({ card, others = [], width, height }) {
  const cap = peekCap(width, height);
  const least = Math.min(PEEK_MIN, cap);
  let side = cap;
  for (;;) {
    const box = placeAt(card, side, width, height);
    if (!others.some((r) => covers(box, r))) return box;
    if (side - PEEK_STEP < least) return box;
    side -= PEEK_STEP;
  }
}

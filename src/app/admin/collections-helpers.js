// The collections console's pure rules (src/app/admin/collections.js): when
// a press becomes a drag, how far a dragged row may go, which slot its
// centre picks, the list after a drop, the texts of the hero controls and
// the delete question, and what a rename changes in the main window.

// A press elsewhere than on the handle becomes a drag after this many pixels.
export const DRAG_THRESHOLD_PX = 6;
// How far a dragged row may leave the list at its top and bottom.
export const DRAG_OVERSHOOT_PX = 12;
export const SLIDE_MS = 180;
export const SETTLE_MS = 200;
export const DRAG_EASING = 'cubic-bezier(.2,.8,.2,1)';

// Whether a press has become a drag: at once on the handle, otherwise once
// the pointer is 6 px or more (straight-line distance) from the press point.
export function dragStarts(onHandle, dx, dy) {
  return onHandle || Math.hypot(dx, dy) >= DRAG_THRESHOLD_PX;
}

// The dragged row's top within the list, held to the list's extent give or
// take the overshoot. `first` is the top of the first row, `last` the bottom
// of the last one, `height` the dragged row's height.
export function clampDragTop(top, first, last, height) {
  return Math.min(Math.max(top, first - DRAG_OVERSHOOT_PX), last - height + DRAG_OVERSHOOT_PX);
}

// The dragged row's slot: after every other row whose centre lies above its
// own visible centre.
export function slotIndex(centre, otherCentres) {
  return otherCentres.filter((c) => c < centre).length;
}

export function sameOrder(a, b) {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

// The rows in the order of `ids`, each with its index as `sort_order`; rows
// not named keep their relative order after them.
export function reorderRows(rows, ids) {
  const byId = new Map(rows.map((r) => [r.id, r]));
  const named = ids.map((id) => byId.get(id)).filter(Boolean);
  const rest = rows.filter((r) => !ids.includes(r.id));
  return [...named, ...rest].map((r, i) => ({ ...r, sort_order: i }));
}

export function hasHero(c) {
  return !!(c && typeof c.hero_image_path === 'string' && c.hero_image_path);
}

// The thumbnail's overlay and the title of the thumbnail and "Görsel".
export function heroControlTexts(c) {
  return hasHero(c)
    ? { overlay: 'Değiştir', title: 'Hero görselini değiştir' }
    : { overlay: 'Yükle', title: 'Hero görseli yükle' };
}

export function deleteQuestion(name) {
  return `"${name}" koleksiyonu silinsin mi? Ürünler etkilenmez, yalnızca anasayfa akışından kalkar.`;
}

// A rename's new name, or null when nothing is to be sent (blank or the
// same after trimming).
export function renameTarget(current, typed) {
  const name = String(typed ?? '').trim();
  return name && name !== current ? name : null;
}

// The main window after a rename of the active brand's collection: products
// held in memory move to the new name, and the collection filter follows
// when it showed the old one. Answers how many products moved.
export function followRename(state, oldName, newName) {
  let moved = 0;
  for (const p of state.products) {
    if (p && p.collection === oldName) {
      p.collection = newName;
      moved += 1;
    }
  }
  if (state.collection === oldName) state.collection = newName;
  return moved;
}

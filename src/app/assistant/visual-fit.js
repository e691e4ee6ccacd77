// The picture panel's sizes, as pure functions.

// The picture fitted into the canvas, its ratio kept, centred.
export function fitBox(cw, ch, iw, ih) {
  const scale = Math.min(cw / iw, ch / ih);
  const w = iw * scale;
  const h = ih * scale;
  return { x: (cw - w) / 2, y: (ch - h) / 2, w, h, scale };
}

// The size of an area scaled so that its longer side is at most `side`
// (never up), rounded, at least 1 × 1.
export function scaledSize(w, h, side) {
  const f = Math.min(1, side / Math.max(w, h));
  return { w: Math.max(1, Math.round(w * f)), h: Math.max(1, Math.round(h * f)) };
}

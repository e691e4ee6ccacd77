// Things dragged onto the window. The web view would open a dropped link,
// file or picture in place of the page; the page refuses every drop instead,
// except inside an element marked `data-drop-zone` (a screen that takes
// files), which learns of dropped files through the window's own `file-drop`
// event, never by a navigation.
export function inDropZone(target) {
  return Boolean(target && typeof target.closest === 'function' && target.closest('[data-drop-zone]'));
}

export function guardDrops(win = window) {
  const hold = (e) => {
    // Cancelling the drag's events keeps the web view from its own handling
    // (opening what was dropped); outside a zone the pointer shows no drop.
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = inDropZone(e.target) ? 'copy' : 'none';
  };
  win.addEventListener('dragenter', hold, true);
  win.addEventListener('dragover', hold, true);
  win.addEventListener('drop', (e) => e.preventDefault(), true);
}

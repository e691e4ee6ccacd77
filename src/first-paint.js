// Tells the window when the boot curtain is first on screen, for the
// start-up line of the log. A classic script right after the curtain, so it
// runs before the page's modules have loaded.
(function () {
  'use strict';
  const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!ipc) return;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    ipc.postMessage({ id: 'boot-curtain', cmd: 'plugin:app|curtain_painted' });
  }));
})();

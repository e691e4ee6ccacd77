// Placeholder page of the shell: proves the command channel and the events.
const { invoke, listen, window: win } = window.__TARN__;

document.getElementById('winMin').addEventListener('click', () => win.minimize());
document.getElementById('winMax').addEventListener('click', () => win.toggleMaximize());
document.getElementById('winClose').addEventListener('click', () => win.close());
document.querySelector('.titlebar').addEventListener('mousedown', (e) => {
  if (e.button === 0 && e.target.hasAttribute('data-drag-region')) win.startDragging();
});

const status = document.getElementById('bootStatus');
listen('catalog-warning', (e) => {
  const p = document.createElement('p');
  p.className = 'event-line';
  p.textContent = e.payload.message;
  document.getElementById('app').appendChild(p);
});
invoke('app_version')
  .then((v) => { status.textContent = 'Tarn Library ' + v; })
  .catch((e) => { status.textContent = String(e); });

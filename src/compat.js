// The command layer: hides which transport carries commands and events.
//  - the desktop window: WebKit's script-message channel "ipc"; replies and
//    events come back through window.__tarnIpcReply and window.__tarnEvent;
//  - browser mode: POST /ipc/<command> with the run's token, events as
//    Server-Sent Events from /events.
(function () {
  'use strict';
  const listeners = new Map();
  const pending = new Map();
  let seq = 0;

  function dispatchEvent(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of [...set]) {
      try { fn({ event: name, payload }); } catch (e) { console.error(e); }
    }
  }

  const native = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  let token = null;
  if (!native) {
    const fromUrl = new URLSearchParams(location.search).get('token');
    if (fromUrl) sessionStorage.setItem('tarn-token', fromUrl);
    token = sessionStorage.getItem('tarn-token');
  }

  window.__tarnIpcReply = function (id, ok, payload) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    ok ? p.resolve(payload) : p.reject(payload);
  };
  window.__tarnEvent = dispatchEvent;

  async function invoke(cmd, args) {
    if (native) {
      const id = 'c' + (++seq);
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        native.postMessage({ id, cmd, args: args === undefined ? {} : args });
      });
    }
    const res = await fetch('/ipc/' + encodeURIComponent(cmd), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': token || '' },
      body: JSON.stringify(args === undefined ? {} : args),
    });
    const body = await res.json();
    if (res.status === 200) return body;
    throw body;
  }

  // Browser mode only: a route of the browser shell's file dialogs
  // (POST /dialog/<route>), answered like a command. `keepalive` lets a call
  // finish while the page is being left.
  async function dialogRoute(route, body, { keepalive = false } = {}) {
    const res = await fetch('/dialog/' + encodeURIComponent(route), {
      method: 'POST',
      keepalive,
      headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': token || '' },
      body: JSON.stringify(body),
    });
    const reply = await res.json().catch(() => null);
    if (res.status === 200) return reply;
    // A refusal carries the back end's Turkish text; other failures none.
    throw res.status === 422 && typeof reply === 'string' ? reply : null;
  }

  let source = null;
  function listen(name, fn) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(fn);
    if (!native && !source && token) {
      source = new EventSource('/events?token=' + encodeURIComponent(token));
    }
    if (source && !source['__tarn_' + name]) {
      source['__tarn_' + name] = true;
      source.addEventListener(name, (e) => {
        let payload = null;
        try { payload = JSON.parse(e.data); } catch (_) { /* keep null */ }
        dispatchEvent(name, payload);
      });
    }
    return () => listeners.get(name).delete(fn);
  }

  // Local files: the asset scheme in the window, /asset/ in browser mode.
  function fileSrc(path) {
    if (native) return 'asset://localhost/' + encodeURIComponent(path);
    return '/asset/' + encodeURIComponent(path) + '?token=' + encodeURIComponent(token || '');
  }

  const windowControl = (op) => invoke('plugin:window|' + op);
  window.__TARN__ = {
    invoke,
    listen,
    fileSrc,
    dialogRoute: native ? null : dialogRoute,
    transport: native ? 'window' : 'browser',
    window: {
      minimize: () => windowControl('minimize'),
      toggleMaximize: () => windowControl('toggle_maximize'),
      close: () => windowControl('close'),
      startDragging: () => windowControl('start_dragging'),
    },
    process: { relaunch: () => invoke('plugin:process|restart') },
  };
})();

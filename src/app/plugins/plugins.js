// The plug-ins screen: draws the list or the detail view into `pluginsView`,
// opens from the rail button "Tarn Plugins" and offers the shell
// `window.tarnPlugins` (`render`, `refresh` with `quiet`, `onSession`).
import { $, render as renderShell, state as shell } from '../frame/frame.js';
import { S, hooks, findPlugin, refresh, updateBadge } from './plugin-store.js';
import { buildList } from './plugin-list.js';
import { buildDetail } from './plugin-detail.js';

// Draws the screen (the shell's view renderer calls it while the view is
// "plugins"); a detail whose plug-in has left the catalogue gives the list.
// The control that had the focus (the search field, a year's box) gets it
// back after the redraw, the search field with its caret.
export function renderPlugins() {
  const root = $('#pluginsView');
  if (!root) return;
  const plugin = S.detail ? findPlugin(S.detail) : null;
  if (S.detail && !plugin) S.detail = null;
  const active = document.activeElement;
  const focusId = active && root.contains(active) && active.id ? active.id : null;
  const caret = focusId && active.type === 'search' ? [active.selectionStart, active.selectionEnd] : null;
  root.replaceChildren(plugin ? buildDetail(plugin) : buildList());
  const again = focusId ? document.getElementById(focusId) : null;
  if (again && root.contains(again)) {
    again.focus({ preventScroll: true });
    if (caret) again.setSelectionRange(caret[0], caret[1]);
  }
}

// The rail button: the list, scrolled to the top, and a refresh (quiet once
// one has completed, so the first opening shows the loading cards).
export function openPlugins() {
  shell.view = 'plugins';
  shell.selected = null;
  S.detail = null;
  renderShell();
  const scroller = $('#main');
  if (scroller) scroller.scrollTop = 0;
  refresh({ quiet: S.loaded });
}

export function setupPlugins() {
  hooks.redraw = renderPlugins;
  const btn = $('#pluginsBtn');
  if (btn) btn.addEventListener('click', openPlugins);
  updateBadge();
  window.tarnPlugins = Object.freeze({
    render: renderPlugins,
    refresh,
    // The shell calls this each time it applies the signed-in user's role:
    // the badge and the mandatory-update notice work before the screen opens.
    onSession: () => refresh({ quiet: true }),
  });
}

// The router: the page's screens by name. boot.js registers every area's
// screens (and the few entries that another area calls) at start; a screen
// opens a screen of another area with `open(name, ...args)`, so no area
// imports another. The table is the `screens` object that other scripts of
// the page reach as `window.tarn.screens`: an entry set there counts as
// registered.

export const screens = {};

export function register(name, fn) {
  if (typeof fn !== 'function') throw new TypeError(`screen "${name}" is not a function`);
  screens[name] = fn;
}

export function has(name) {
  return Object.hasOwn(screens, name) && typeof screens[name] === 'function';
}

// Calls the screen registered as `name` with `args` and answers what it
// answers; a name nobody registered throws.
export function open(name, ...args) {
  if (!has(name)) throw new Error(`no screen is registered as "${name}"`);
  return screens[name](...args);
}

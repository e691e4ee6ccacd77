// A virtual clock with timers and animation frames for the page's timer code.
export function fakeEnv() {
  let now = 0;
  let nextId = 1;
  const timers = new Map();
  let frames = [];
  let active = null;
  const body = { isBody: true };
  const env = {
    setTimeout(fn, ms) {
      const id = nextId++;
      timers.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    requestAnimationFrame(fn) {
      frames.push(fn);
    },
    activeElement: () => active ?? body,
    body: () => body,
    // test controls
    get now() { return now; },
    focus(el) { active = el; },
    frame() {
      const run = frames;
      frames = [];
      for (const fn of run) fn();
    },
    frames(n) { for (let i = 0; i < n; i++) env.frame(); },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let next = null;
        for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
        if (!next) break;
        timers.delete(next[0]);
        now = next[1].at;
        next[1].fn();
      }
      now = end;
    },
    pending: () => timers.size,
  };
  return env;
}

// The least of an element that the toast and the modal manager touch.
export class FakeElement {
  constructor(name, { children = [], attrs = {} } = {}) {
    this.name = name;
    this.hidden = true;
    this.isConnected = true;
    this.children = children;
    this.attrs = { ...attrs };
    this.focused = 0;
    this.env = null;
    const set = new Set();
    this.classList = {
      add: (c) => set.add(c),
      remove: (c) => set.delete(c),
      contains: (c) => set.has(c),
    };
  }
  contains(el) {
    return el === this || this.children.some((c) => c.contains(el));
  }
  hasAttribute(a) { return Object.prototype.hasOwnProperty.call(this.attrs, a); }
  setAttribute(a, v) { this.attrs[a] = String(v); }
  focus() {
    this.focused += 1;
    if (this.env) this.env.focus(this);
  }
}

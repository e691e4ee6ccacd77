// The page's module graph: every import, re-export and dynamic import of the
// scripts in src/ (src/app.js, src/app/ and the other page scripts) is read
// and resolved. No script takes part in an import circle, and a module of an
// area folder (src/app/<area>/) imports only the frame (src/app/frame/) and
// its own folder; the frame imports no area. boot.js and app.js wire the
// areas together and may import anything.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = fileURLToPath(new URL('../../src/', import.meta.url));

// The specifiers a script names: static imports (with or without bindings),
// re-exports and dynamic imports. A dynamic import of something other than a
// string literal gives null: the check cannot follow it. Block comments and
// whole-line comments are skipped.
function specifiers(text) {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
  const found = [];
  for (const m of code.matchAll(/\b(?:import|export)\s+(?:[\w$*{}\s,]+?\s+from\s+)?(['"])([^'"\n]+)\1/g)) {
    found.push(m[2]);
  }
  for (const m of code.matchAll(/\bimport\s*\(\s*(?:(['"])([^'"\n]+)\1\s*\))?/g)) found.push(m[2] ?? null);
  return found;
}

// Every import circle of `graph` (name → names it imports), each as the path
// that walks it, e.g. ['a', 'b', 'a']; one circle per set of modules.
function findCycles(graph) {
  const cycles = new Map();
  const done = new Set();
  const stack = [];
  const onStack = new Set();
  const visit = (node) => {
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (onStack.has(next)) {
        const walk = [...stack.slice(stack.indexOf(next)), next];
        const key = [...new Set(walk)].sort().join('\n');
        if (!cycles.has(key)) cycles.set(key, walk);
      } else if (!done.has(next)) {
        visit(next);
      }
    }
    stack.pop();
    onStack.delete(node);
    done.add(node);
  };
  for (const node of [...graph.keys()].sort()) if (!done.has(node)) visit(node);
  return [...cycles.values()];
}

// The folder of src/app/ a module belongs to ('frame', 'auth', …), or null for
// the scripts above the folders (src/app.js, src/app/boot.js, …).
function folderOf(rel) {
  const parts = rel.split('/');
  return parts.length > 2 && parts[0] === 'app' ? parts[1] : null;
}

function scripts(dir, rel = '') {
  const out = [];
  for (const e of readdirSync(path.join(dir, rel), { withFileTypes: true })) {
    const name = rel ? rel + '/' + e.name : e.name;
    if (e.isDirectory()) {
      if (name === 'app' || name.startsWith('app/')) out.push(...scripts(dir, name));
    } else if (/\.(m?js)$/.test(e.name)) {
      out.push(name);
    }
  }
  return out;
}

// The page's graph: module (relative to src/) → the modules it imports, with
// the imports that do not resolve to a file and the ones it cannot follow.
function pageGraph() {
  const graph = new Map();
  const broken = [];
  for (const rel of scripts(SRC)) {
    const targets = [];
    for (const spec of specifiers(readFileSync(path.join(SRC, rel), 'utf8'))) {
      if (spec === null) {
        broken.push(`${rel}: a dynamic import without a literal path`);
        continue;
      }
      if (!spec.startsWith('./') && !spec.startsWith('../')) continue;
      const target = path.relative(SRC, path.resolve(SRC, path.dirname(rel), spec)).split(path.sep).join('/');
      if (!existsSync(path.join(SRC, target))) broken.push(`${rel}: ${spec} is not a file`);
      else targets.push(target);
    }
    graph.set(rel, targets);
  }
  return { graph, broken };
}

test('the scanner reads every form of import and nothing else', () => {
  const cases = [
    ["import { a, b as c } from './x.js';", ['./x.js']],
    ["import {\n  a,\n  b,\n} from '../frame/y.js';", ['../frame/y.js']],
    ["import * as ns from \"./z.js\";\nimport def, { k } from './w.js';", ['./z.js', './w.js']],
    ["import './side-effect.js';", ['./side-effect.js']],
    ["export { a } from './re.js';\nexport * from './all.js';\nexport * as n from './ns.js';", ['./re.js', './all.js', './ns.js']],
    ["const m = await import('./lazy.js');", ['./lazy.js']],
    ['const m = await import(name);', [null]],
    ["export const label = 'from';\nexport { TRANSPORT };\nexport function f() { return 'import'; }", []],
    ["// import { a } from './commented.js';\n/* import './block.js'; */\nconst x = 1;", []],
  ];
  for (const [text, want] of cases) assert.deepEqual(specifiers(text), want, text);
});

test('the circle finder names each circle once, self-imports included', () => {
  const graph = new Map([
    ['a', ['b']], ['b', ['c', 'd']], ['c', ['a']], ['d', []], ['e', ['e']], ['f', ['a', 'g']], ['g', ['f']],
  ]);
  assert.deepEqual(findCycles(graph), [['a', 'b', 'c', 'a'], ['e', 'e'], ['f', 'g', 'f']]);
  assert.deepEqual(findCycles(new Map([['a', ['b']], ['b', []], ['c', ['a', 'b']]])), []);
});

test('every import of the page resolves to a file, and no script takes part in an import circle', () => {
  const { graph, broken } = pageGraph();
  assert.deepEqual(broken, []);
  // The scan found the page: the entry script reaches the boot, which reaches
  // the frame's router.
  assert.ok(graph.get('app.js')?.includes('app/boot.js'), 'app.js imports app/boot.js');
  assert.ok(graph.get('app/boot.js')?.includes('app/frame/router.js'), 'app/boot.js imports the router');
  const cycles = findCycles(graph).map((walk) => walk.join(' → '));
  assert.deepEqual(cycles, [], 'import circles:\n' + cycles.join('\n'));
});

test('an area imports only the frame and its own folder; the frame imports no area', () => {
  const { graph } = pageGraph();
  const wrong = [];
  for (const [from, targets] of graph) {
    const area = folderOf(from);
    if (area === null) continue;
    const allowed = area === 'frame' ? ['frame'] : ['frame', area];
    for (const to of targets) if (!allowed.includes(folderOf(to))) wrong.push(`${from} → ${to}`);
  }
  assert.deepEqual(wrong, []);
});

// The back end's include graph: desktop/src/app/ is the composition root and
// only it may include its own headers; the layers below the areas include
// only what lies below them (core/ includes core/ alone, backend/ and
// platform/ include core/ and themselves).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = fileURLToPath(new URL('../../desktop/src/', import.meta.url));

// Each source file of a folder below desktop/src/ with the folders its
// quoted includes name ("core/x.hpp" → core).
function includesByFile() {
  const found = [];
  for (const folder of readdirSync(SRC, { withFileTypes: true })) {
    if (!folder.isDirectory()) continue;
    for (const file of readdirSync(path.join(SRC, folder.name))) {
      if (!/\.(cpp|hpp|inc)$/.test(file)) continue;
      const text = readFileSync(path.join(SRC, folder.name, file), 'utf8');
      const targets = [...text.matchAll(/^\s*#\s*include\s+"([^"/]+)\//gm)].map((m) => m[1]);
      found.push({ folder: folder.name, file: `${folder.name}/${file}`, targets });
    }
  }
  return found;
}

test('no file outside the composition root includes a header of app/', () => {
  const offenders = includesByFile()
    .filter((f) => f.folder !== 'app' && f.targets.includes('app'))
    .map((f) => f.file);
  assert.deepEqual(offenders, []);
});

test('the layers below the areas include only what lies below them', () => {
  const allowed = { core: ['core'], backend: ['core', 'backend'], platform: ['core', 'platform'] };
  const offenders = [];
  for (const f of includesByFile()) {
    const ok = allowed[f.folder];
    if (!ok) continue;
    for (const t of f.targets) if (!ok.includes(t)) offenders.push(`${f.file} → ${t}/`);
  }
  assert.deepEqual(offenders, []);
});

test('the check reads the tree it guards', () => {
  const files = includesByFile();
  assert.ok(files.some((f) => f.folder === 'app'));
  assert.ok(files.filter((f) => f.folder !== 'app').length > 50);
});

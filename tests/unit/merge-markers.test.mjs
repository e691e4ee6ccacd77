// An unsettled merge must not land: no tracked file may hold a line that
// git writes around a conflict.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));

// Written as counts so that this file does not hold the lines it looks for.
const PATTERN = '^(<{7}|\\|{7}|>{7})( |$)|^={7}$';
const SEPARATOR = /^={7}$/;

// The tracked files (and their lines) holding a conflict marker: an opening,
// base or closing marker, or a separator standing in a file that also has
// an opening or closing one (a lone row of "=" underlines a heading).
export function conflictLines(root) {
  let out = '';
  try {
    out = execFileSync('git', ['grep', '-n', '-I', '-E', PATTERN], { cwd: root, encoding: 'utf8', maxBuffer: 64 << 20 });
  } catch (e) {
    if (e.status === 1) return []; // git grep found nothing
    throw e;
  }
  const lines = out.split('\n').filter(Boolean);
  const marked = new Set(
    lines.filter((l) => !SEPARATOR.test(l.replace(/^[^:]*:\d+:/, ''))).map((l) => l.split(':')[0]),
  );
  return lines.filter((l) => marked.has(l.split(':')[0]));
}

test('no tracked file holds a merge conflict marker', () => {
  assert.deepEqual(conflictLines(ROOT), []);
});

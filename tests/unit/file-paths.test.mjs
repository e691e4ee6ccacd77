// The path and listing helpers of the page's file dialog
// (src/app/frame/file-paths.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  joinPath, parentPath, resolveTyped, matchesFilter, filterText, sortEntries, crumbs, stemLength,
  hasHiddenChars, visibleName, writeOutHidden, realName,
} from '../../src/app/frame/file-paths.js';

test('paths join, climb and resolve the way the dialog walks folders', () => {
  for (const [dir, name, joined] of [['/', 'tmp', '/tmp'], ['/home/ada', 'a.xlsx', '/home/ada/a.xlsx'],
    ['/home/ada/', 'b', '/home/ada/b']]) {
    assert.equal(joinPath(dir, name), joined);
  }
  for (const [path, parent] of [['/', null], ['/tmp', '/'], ['/home/ada/x', '/home/ada'], ['/home/ada/', '/home']]) {
    assert.equal(parentPath(path), parent, path);
  }
  assert.equal(resolveTyped('/home/ada', '  '), null);
  assert.equal(resolveTyped('/home/ada', ' /tmp/out.xlsx '), '/tmp/out.xlsx');
  assert.equal(resolveTyped('/home/ada', 'Belgeler/out.xlsx'), '/home/ada/Belgeler/out.xlsx');
  assert.deepEqual(crumbs('/home/ada').map((c) => [c.name, c.path]), [['/', '/'], ['home', '/home'], ['ada', '/home/ada']]);
  assert.deepEqual(crumbs('/').map((c) => c.path), ['/']);
});

test('filters match extensions without regard to case; "*" and no filter let everything through', () => {
  for (const [name, exts, ok] of [
    ['logo.PNG', ['webp', 'png'], true],
    ['logo.png.txt', ['png'], false],
    ['README', ['png'], false],
    ['.png', ['png'], false],
    ['paket.ZIP', ['zip'], true],
    ['paket.rar', ['*'], true],
    ['paket.rar', [], true],
  ]) {
    assert.equal(matchesFilter(name, exts), ok, `${name} ${exts}`);
  }
  assert.equal(filterText({ label: 'Görsel', extensions: ['webp', 'png'] }), 'Görsel (.webp, .png)');
  assert.equal(filterText({ label: 'Tüm dosyalar', extensions: ['*'] }), 'Tüm dosyalar');
});

test('entries list folders first, in Turkish order with numbers as numbers', () => {
  const sorted = sortEntries([
    { name: 'zeytin.png', folder: false }, { name: 'Şehir', folder: true }, { name: 'çizim10.png', folder: false },
    { name: 'çizim2.png', folder: false }, { name: 'arşiv', folder: true }, { name: 'Üst', folder: true },
  ]);
  assert.deepEqual(sorted.map((e) => e.name), ['arşiv', 'Şehir', 'Üst', 'çizim2.png', 'çizim10.png', 'zeytin.png']);
});

test('a save name is selected up to its extension', () => {
  assert.equal(stemLength('Moda Konut.xlsx'), 10);
  assert.equal(stemLength('rapor'), 5);
  assert.equal(stemLength('.profile'), 8);
});

test('names with hidden or direction characters are shown with those characters written out', () => {
  for (const [name, shown] of [
    ['\u202egpj.xlsx', '⟦U+202E⟧gpj.xlsx'],
    ['rapor\u2066x\u2069.pdf', 'rapor⟦U+2066⟧x⟦U+2069⟧.pdf'],
    ['a\u200bb', 'a⟦U+200B⟧b'],
    ['satır\nsonu\u0085', 'satır⟦U+000A⟧sonu⟦U+0085⟧'],
    ['\ufeffbom', '⟦U+FEFF⟧bom'],
  ]) {
    assert.equal(hasHiddenChars(name), true, name);
    assert.equal(visibleName(name), shown);
    // A written-out name, as the dialog's field shows it, reads back as the
    // real one.
    assert.equal(realName('/ev/' + shown), '/ev/' + name);
  }
  // Only marks of hidden characters are read back; other text stays.
  assert.equal(realName('⟦U+0041⟧ ⟦U+202e⟧ ⟦U+202E ⟦U+1F3A8⟧'), '⟦U+0041⟧ ⟦U+202e⟧ ⟦U+202E ⟦U+1F3A8⟧');
  // Right-to-left letters, Turkish letters and emoji are not hidden.
  for (const name of ['שלום.txt', 'Çizim ğüşıö.dwg', 'logo 🎨.png', '']) {
    assert.equal(hasHiddenChars(name), false, name);
    assert.equal(visibleName(name), name);
  }
});

// A name's written-out form reads back to exactly that name, whatever it
// holds: a literal "⟦U+202E⟧" (or the mark of "⟦" itself) is written so that
// it cannot pass for a hidden character, and other brackets stay as they are.
test('every written-out name reads back to the very name it shows', () => {
  for (const [name, shown] of [
    ['rapor⟦U+202E⟧gpj.png', 'rapor⟦U+27E6⟧U+202E⟧gpj.png'],
    ['rapor\u202Egpj.png', 'rapor⟦U+202E⟧gpj.png'],
    ['⟦U+202E⟧\u202E', '⟦U+27E6⟧U+202E⟧⟦U+202E⟧'],
    ['⟦U+27E6⟧', '⟦U+27E6⟧U+27E6⟧'],
    ['⟦⟦U+200B⟧⟧', '⟦⟦U+27E6⟧U+200B⟧⟧'],
    ['⟦\u202E', '⟦⟦U+202E⟧'],
    ['Plan ⟦taslak⟧.pdf', 'Plan ⟦taslak⟧.pdf'],
    ['⟦U+0041⟧ ⟦U+202e⟧ ⟦U+1F3A8⟧.txt', '⟦U+0041⟧ ⟦U+202e⟧ ⟦U+1F3A8⟧.txt'],
    ['a⟦U+202E', 'a⟦U+202E'],
  ]) {
    assert.equal(visibleName(name), shown, name);
    assert.equal(realName(shown), name, shown);
    assert.equal(realName('/ev/belgeler/' + visibleName(name)), '/ev/belgeler/' + name, name);
    // Shown in the field, then a hidden character typed after it: only that
    // one is written out, and the whole still reads back.
    assert.equal(realName(writeOutHidden(visibleName(name) + '\u200B')), name + '\u200B', name);
  }
});

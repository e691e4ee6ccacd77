// The plug-in administration window's pure functions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  slugify, youtubeId, videoHint, iconLetters, toForm, pluginFormRecord, newPluginForm, screenshotRoom,
  screenshotNotes, pluginMeta, publishedVersionText, nextVersion, proposeUpload, macroChoices, uploadProblem, uploadProblemField, versionUploadRecord,
  packageLine, uploadProblems, collectionMovedSince, COLLECTION_MOVED_TEXT, COLLECTION_FIELDS_MOVED_TEXT, toCollection, newCollection, wholeNumber, moved, memberLabel, versionsNewestFirst, pluginFormProblems,
  pluginFieldOfMessage, PLUGIN_FIELD_TEXTS,
} from '../../src/app/plugins/plugin-admin-helpers.js';

test('slugify folds Turkish letters and capitals and joins words with single hyphens', () => {
  const cases = [
    ['Çizim Araçları Şöyle', 'cizim-araclari-soyle'],
    ['  İNCE  Işık — Ölçü ÜĞ  ', 'ince-isik-olcu-ug'],
    ['--Tile Tools 2.0!!', 'tile-tools-2-0'],
    ['ÇĞİ', 'cgi'],
    ['***', ''],
    // A cut at 64 characters never leaves a hyphen at the end.
    ['a'.repeat(63) + ' b', 'a'.repeat(63)],
    ['x'.repeat(80), 'x'.repeat(64)],
  ];
  for (const [name, want] of cases) assert.equal(slugify(name), want, name);
});

test('the quick video check accepts the back end\'s canonical links and refuses the others', () => {
  const id = 'Tarn0Demo01';
  for (const link of [
    'https://www.youtube.com/watch?v=Tarn0Demo01',
    '  http://youtube.com/watch?feature=share&v=Tarn0Demo01&t=3 ',
    'https://youtu.be/Tarn0Demo01?t=42',
    'https://m.youtube.com/watch?v=Tarn0Demo01',
    'https://music.youtube.com/watch?v=Tarn0Demo01',
    'https://WWW.YouTube.com/shorts/Tarn0Demo01',
    'https://www.youtube.com/embed/Tarn0Demo01?rel=0',
    'youtube.com/live/Tarn0Demo01#x',
    'https://www.youtube.com/v/Tarn0Demo01',
    'https://www.youtube-nocookie.com/embed/Tarn0Demo01',
  ]) assert.equal(youtubeId(link), id, link);
  for (const link of [
    'https://youtu.be/Tarn0Demo0',
    'https://youtu.be/Tarn0Demo012',
    'https://www.youtube.com/watch',
    'https://www.youtube.com/watch?x=1#&v=Tarn0Demo01',
    'https://vimeo.com/Tarn0Demo01',
    'https://www.youtube.com/channel/Tarn0Demo01',
    'https://www.m.youtube.com/watch?v=Tarn0Demo01',
    'ftp://youtu.be/Tarn0Demo01',
  ]) assert.equal(youtubeId(link), null, link);
  // The quick check is looser than the back end: a capital scheme passes here.
  assert.equal(youtubeId('HTTPS://youtu.be/Tarn0Demo01'), id);

  assert.deepEqual(videoHint('  '), { text: 'İsteğe bağlı. Detay sayfasında kapak görseliyle gösterilir, tıklanınca tarayıcıda açılır.', warn: false });
  assert.deepEqual(videoHint('youtu.be/Tarn0Demo01'), { text: '✓ YouTube videosu tanındı (Tarn0Demo01)', warn: false });
  assert.deepEqual(videoHint('https://example.com'), { text: 'Geçerli bir YouTube bağlantısı değil', warn: true });
});

test('a listed plug-in becomes an edited form and goes back as the save record', () => {
  const row = {
    id: 'p1', slug: 'tile-tools', name: 'Tile Tools', tagline: null, description: 'x', category: null,
    tags: ['a', 'b'], publisher_kind: 'third_party', publisher_name: '', publisher_url: null, icon_path: null,
    screenshots: ['tile-tools/1.png'], video_url: null, status: 'published', plugin_versions: [{ version: '1.0.0' }],
  };
  const f = toForm(row);
  assert.deepEqual([f.tagline, f.category, f.tags, f.publisher_url, f.icon_path, f.video_url], ['', '', 'a, b', '', '', '']);
  assert.equal(f.versions.length, 1);
  f.tags = ' a , ,b ,';
  f.video_url = '  ';
  f.slug = ' tile-tools ';
  f.screenshots.push('tile-tools/2.png');
  const rec = pluginFormRecord(f);
  assert.deepEqual(rec, {
    id: 'p1', slug: 'tile-tools', name: 'Tile Tools', tagline: '', description: 'x', category: '', tags: ['a', 'b'],
    publisher_kind: 'third_party', publisher_name: 'Brivanelle', publisher_url: '', icon_path: null,
    screenshots: ['tile-tools/1.png', 'tile-tools/2.png'], video_url: null, status: 'published',
  });
  // The record holds a copy: later edits of the form do not change it.
  f.screenshots.pop();
  assert.equal(rec.screenshots.length, 2);
  const fresh = newPluginForm();
  assert.deepEqual([fresh.id, fresh.publisher_kind, fresh.publisher_name, fresh.status, fresh.slugTouched],
    [null, 'brivanelle', 'Brivanelle', 'draft', false]);
  assert.deepEqual([iconLetters('  ışık'), iconLetters(''), iconLetters('A')], ['IŞ', '?', 'A']);
});

test('screenshots: only as many as fit up to twelve are taken, and the notes say what was left', () => {
  const chosen = Array.from({ length: 15 }, (_, i) => `/tmp/s${i}.png`);
  assert.deepEqual(screenshotRoom(10, chosen), { take: chosen.slice(0, 2), left: 13 });
  assert.deepEqual(screenshotRoom(12, chosen.slice(0, 1)), { take: [], left: 1 });
  assert.deepEqual(screenshotRoom(0, chosen.slice(0, 3)), { take: chosen.slice(0, 3), left: 0 });
  assert.equal(screenshotNotes(13, ['b.png: görsel 5 MB\'tan büyük olamaz', 'c.gif: x']),
    'En fazla 12 ekran görüntüsü olabilir; 13 görsel eklenmedi. Yüklenemeyenler — b.png: görsel 5 MB\'tan büyük olamaz · c.gif: x');
  assert.equal(screenshotNotes(0, []), '');
});

test('the list line names the highest published version by number', () => {
  const p = {
    slug: 'tool', download_count: 7, status: 'published',
    plugin_versions: [{ version: '1.10.0', status: 'draft' }, { version: '1.9.0', status: 'published' }, { version: '1.2.0', status: 'published' }],
  };
  assert.equal(pluginMeta(p), 'tool · v1.9.0 yayında · 3 sürüm · 7 kurulum');
  // A published version of a plug-in no user sees is not called live.
  for (const status of ['draft', 'archived', undefined]) {
    assert.equal(pluginMeta({ ...p, status }), 'tool · v1.9.0 yayınlandı, eklenti yayında değil · 3 sürüm · 7 kurulum', String(status));
    assert.equal(publishedVersionText('2.0.0', status), 'v2.0.0 yayınlandı, eklenti yayında değil', String(status));
  }
  assert.equal(publishedVersionText('2.0.0', 'published'), 'v2.0.0 yayında');
  assert.equal(pluginMeta({ slug: 'x', plugin_versions: [] }), 'x · yayında sürüm yok · 0 sürüm · 0 kurulum');
  assert.deepEqual(versionsNewestFirst(p.plugin_versions).map((v) => v.version), ['1.10.0', '1.9.0', '1.2.0']);
});

test('version proposals: the next number by numeric order, the years of the previous version', () => {
  const versions = [{ version: '1.2.9', max_min: 2022, max_max: 2025 }, { version: '1.10.0', max_min: 2023, max_max: 2026 }];
  assert.equal(nextVersion(versions), '1.10.1');
  assert.equal(nextVersion([]), '1.0.0');
  const info = { scripts: ['main.ms', 'lib/a.ms'], suggested_entry: ['main.ms'], macros: [], manifest: null };
  const fresh = proposeUpload('/p/tool.zip', info, []);
  assert.deepEqual([fresh.version, fresh.max_min, fresh.max_max, [...fresh.entry], fresh.publish, fresh.is_mandatory],
    ['1.0.0', 2020, 2027, ['main.ms'], true, false]);
  const next = proposeUpload('/p/tool.zip', info, versions);
  assert.deepEqual([next.version, next.max_min, next.max_max], ['1.10.1', 2023, 2026]);
  // [scripts, suggestion, ticked at first]: a lone script is ticked even
  // where nothing was suggested; several are left to the user.
  const entries = [
    [['tools/only.ms'], [], ['tools/only.ms']],
    [['tools/a.ms', 'tools/b.ms'], [], []],
    [['tools/a.ms', 'tools/b.ms'], ['tools/b.ms'], ['tools/b.ms']],
    [[], [], []],
  ];
  for (const [scripts, suggested_entry, ticked] of entries)
    assert.deepEqual([...proposeUpload('/p/t.zip', { scripts, suggested_entry }, []).entry], ticked, scripts.join());
});

test('the package line tells a package below a kilobyte in bytes', () => {
  const line = (size) => packageLine({ path: '/p/t.zip', info: { size, sha256: 'cd'.repeat(32) } }).split(' · ')[1];
  assert.deepEqual([270, 0, 1023, 1024, 2048, 3 * 1048576].map(line),
    ['270 bayt', '0 bayt', '1023 bayt', '1 KB', '2 KB', '3,0 MB']);
});

test('menu items: detected macros first, manifest-only ones without a file; flags and labels from the manifest', () => {
  const info = {
    macros: [
      { name: 'Align', category: 'Tarn', button_text: 'Hizala', file: 'a.ms' },
      { name: 'Bake', category: 'Tarn', button_text: '', file: 'b.ms' },
      { name: 'Copy', category: 'Tarn', button_text: 'Kopya', file: 'c.ms' },
    ],
    manifest: {
      schema: 1, entry: ['a.ms'],
      macros: [
        { name: 'Bake', category: 'Tarn', label: null, menu: false },
        { name: 'Copy', category: 'Tarn', label: 'Kopyala', menu: true },
        { name: 'Hidden', category: 'Other', label: 'Gizli araç', menu: true },
        // Same name, other category: a different macro.
        { name: 'Align', category: 'Other', label: null, menu: true },
      ],
    },
  };
  assert.deepEqual(macroChoices(info), [
    { name: 'Align', category: 'Tarn', file: 'a.ms', menu: true, label: 'Hizala' },
    { name: 'Bake', category: 'Tarn', file: 'b.ms', menu: false, label: 'Bake' },
    { name: 'Copy', category: 'Tarn', file: 'c.ms', menu: true, label: 'Kopyala' },
    { name: 'Hidden', category: 'Other', file: null, menu: true, label: 'Gizli araç' },
    { name: 'Align', category: 'Other', file: null, menu: true, label: 'Align' },
  ]);
});

test('the upload form\'s four checks in order, and the record it sends', () => {
  const info = { sha256: 'ab'.repeat(32), size: 2048, scripts: ['lib/x.ms', 'main.ms', 'z.ms'], suggested_entry: ['main.ms'],
    macros: [{ name: 'M', category: 'C', button_text: 'Düğme', file: 'main.ms' }], manifest: null };
  const versions = [{ version: '1.0.0' }];
  const up = proposeUpload('/home/a/tool.mzp', info, versions);
  assert.equal(uploadProblem(up, versions), null);
  // [change, refusal, the field it stands at]
  const cases = [
    [{ version: '1.2.3.4' }, 'Sürüm numarası 1.2.3 biçiminde olmalı', 'version'],
    [{ version: '1.2.a' }, 'Sürüm numarası 1.2.3 biçiminde olmalı', 'version'],
    [{ version: '12345.0.0' }, 'Sürüm numarası 1.2.3 biçiminde olmalı', 'version'],
    [{ version: '' }, 'Sürüm numarası 1.2.3 biçiminde olmalı', 'version'],
    [{ max_min: 2026, max_max: 2025, entry: new Set() }, 'En düşük 3ds Max sürümü en yüksekten büyük olamaz', 'max'],
    [{ entry: new Set(['missing.ms']) }, "En az bir giriş script'i seçin", 'entry'],
    [{ version: '1.0.0' }, 'v1.0.0 zaten var', 'version'],
  ];
  for (const [change, want, at] of cases) {
    assert.equal(uploadProblem({ ...up, ...change }, versions), want, JSON.stringify(change));
    assert.equal(uploadProblemField(want), at, want);
  }
  // Faults of several fields are all told at once, one per field.
  const all = uploadProblems({ ...up, version: '1.0.0', max_min: 2026, max_max: 2025, entry: new Set() }, versions);
  assert.deepEqual(all.map(uploadProblemField), ['version', 'max', 'entry']);
  assert.deepEqual(uploadProblems({ ...up, version: 'x', entry: new Set() }, versions),
    ['Sürüm numarası 1.2.3 biçiminde olmalı', "En az bir giriş script'i seçin"]);
  assert.deepEqual(uploadProblems(up, versions), []);
  // The back end's refusals of the same things stand there too; others not.
  for (const [text, at] of [['1.0.2 sürümü bu eklenti için zaten var', 'version'],
    ['sürüm numarası 1.2.3 biçiminde olmalı', 'version'], ['3ds Max sürüm aralığı geçersiz', 'max'],
    ["giriş script'i pakette yok: scripts/main.ms", 'entry'], ['paket boyutu geçersiz (en fazla 200 MB)', null],
    ['ağ hatası: bağlantı kurulamadı', null]]) {
    assert.equal(uploadProblemField(text), at, text);
  }
  assert.equal(uploadProblem({ ...up, version: '0001.0001.000001', max_min: 2024, max_max: 2024 }, versions), null);

  up.entry = new Set(['z.ms', 'lib/x.ms']);
  up.macros[0].menu = false;
  up.macros[0].label = '  ';
  up.changelog = 'notlar';
  const rec = versionUploadRecord({ id: 'pid', slug: 'tool' }, up);
  assert.deepEqual(rec, {
    plugin_id: 'pid', slug: 'tool', zip_path: '/home/a/tool.mzp', version: '1.0.1',
    manifest: { schema: 1, entry: ['lib/x.ms', 'z.ms'], macros: [{ name: 'M', category: 'C', label: null, menu: false }] },
    max_min: 2020, max_max: 2027, changelog: 'notlar', is_mandatory: false, publish: true,
  });
  assert.equal(packageLine(up), 'tool.mzp · 2 KB · sha256 abababababab…');
  // A name that turns its text around reads as the file dialog shows it.
  assert.equal(packageLine({ ...up, path: '/home/a/araç\u202Epzm.mzp' }).split(' · ')[0], 'araç⟦U+202E⟧pzm.mzp');
});

test('collections: the edited copy in item order, a new one after the last, moves and members', () => {
  const row = {
    id: 'c1', title: 'Seçkiler', subtitle: null, sort_order: 4, is_active: false,
    plugin_collection_items: [{ plugin_id: 'b', sort_order: 1 }, { plugin_id: 'a', sort_order: 0 }, { plugin_id: 'c', sort_order: 2 }],
  };
  assert.deepEqual(toCollection(row), { id: 'c1', title: 'Seçkiler', subtitle: '', sort_order: 4, is_active: false, plugin_ids: ['a', 'b', 'c'] });
  assert.equal(newCollection([row, { sort_order: 2 }]).sort_order, 5);
  assert.deepEqual(newCollection([]), { id: null, title: '', subtitle: '', sort_order: 0, is_active: true, plugin_ids: [] });
  assert.deepEqual([wholeNumber(' 7 '), wholeNumber('-2'), wholeNumber('1.5'), wholeNumber('x'), wholeNumber('')], [7, -2, 0, 0, 0]);
  assert.deepEqual(moved(['a', 'b', 'c'], 2, 1), ['a', 'b', 'c']);
  assert.deepEqual(moved(['a', 'b', 'c'], 0, -1), ['a', 'b', 'c']);
  assert.deepEqual(moved(['a', 'b', 'c'], 2, -1), ['a', 'c', 'b']);
  const plugins = [{ id: 'a', name: 'Alfa', status: 'published' }, { id: 'b', name: 'Beta', status: 'draft' }];
  assert.deepEqual(['a', 'b', 'gone'].map((id) => memberLabel(id, plugins).text), ['Alfa', 'Beta (yayında değil)', 'Silinmiş eklenti']);
});

test('the plug-in form names every broken rule at its field, as the back end words it', () => {
  const ok = { ...newPluginForm(), name: 'Hizalama', slug: 'hizalama' };
  const T = PLUGIN_FIELD_TEXTS;
  const cases = [
    [{}, []],
    [{ name: '  ', slug: 'Hi' }, [['name', T.name], ['slug', T.slug]]],
    [{ slug: '-hiza' }, [['slug', T.slug]]],
    [{ slug: 'a'.repeat(65) }, [['slug', T.slug]]],
    [{ slug: 'a'.repeat(64) }, []],
    [{ slug: 'ab' }, [['slug', T.slug]]],
    [{ publisher_url: 'http://ornek.test' }, [['publisher_url', T.publisher_url]]],
    [{ publisher_url: 'https://ornek.test/a b' }, [['publisher_url', T.publisher_url]]],
    [{ publisher_url: ' https://ornek.test ' }, []],
    [{ video_url: 'https://ornek.test/v' }, [['video_url', T.video_url]]],
    [{ video_url: 'https://youtu.be/dQw4w9WgXcQ' }, []],
    [{ name: '', slug: '', publisher_url: 'ftp://x', video_url: 'x' },
      [['name', T.name], ['slug', T.slug], ['publisher_url', T.publisher_url], ['video_url', T.video_url]]],
  ];
  for (const [changes, want] of cases) assert.deepEqual(pluginFormProblems({ ...ok, ...changes }), want, JSON.stringify(changes));
  for (const [message, key] of [
    [T.slug, 'slug'], ["'hizalama' kısa adı başka bir eklentide kullanılıyor", 'slug'], [T.name, 'name'],
    [T.publisher_url, 'publisher_url'], [T.video_url, 'video_url'], ['eklenti bulunamadı (silinmiş olabilir)', null],
    ['durum geçersiz', null],
  ]) assert.equal(pluginFieldOfMessage(message), key, message);
});

test('a collection\'s members moved in another session since the editor opened are told, not overwritten', () => {
  const row = (ids) => ({ id: 'c1', title: 'T', plugin_collection_items: ids.map((plugin_id, i) => ({ plugin_id, sort_order: i })) });
  const opened = ['a', 'b', 'c'];
  // [the collection as read before the write, refusal]
  const cases = [
    [row(['a', 'b', 'c']), null],
    [{ ...row([]), plugin_collection_items: [{ plugin_id: 'c', sort_order: 2 }, { plugin_id: 'a', sort_order: 0 }, { plugin_id: 'b', sort_order: 1 }] }, null],
    [row(['b', 'a', 'c']), COLLECTION_MOVED_TEXT],
    [row(['a', 'b']), COLLECTION_MOVED_TEXT],
    [row(['a', 'b', 'c', 'd']), COLLECTION_MOVED_TEXT],
  ];
  for (const [now, want] of cases) assert.equal(collectionMovedSince(opened, now), want, JSON.stringify(now));
  assert.match(collectionMovedSince(opened, undefined), /silindi/);
});

test('a collection\'s title, subtitle, place or state changed in another session since the editor opened is told too', () => {
  const stored = { id: 'c1', title: 'Editörün seçimi', subtitle: 'Alt', sort_order: 2, is_active: true,
    plugin_collection_items: [{ plugin_id: 'a', sort_order: 0 }, { plugin_id: 'b', sort_order: 1 }] };
  const opened = toCollection(stored);
  // [what another session changed, refusal]
  const cases = [
    [{}, null],
    [{ title: 'Mimarlar için' }, COLLECTION_FIELDS_MOVED_TEXT],
    [{ subtitle: '' }, COLLECTION_FIELDS_MOVED_TEXT],
    [{ sort_order: 0 }, COLLECTION_FIELDS_MOVED_TEXT],
    [{ is_active: false }, COLLECTION_FIELDS_MOVED_TEXT],
    [{ title: 'Başka', plugin_collection_items: [{ plugin_id: 'b', sort_order: 0 }] }, COLLECTION_MOVED_TEXT],
  ];
  for (const [change, want] of cases) assert.equal(collectionMovedSince(opened, { ...stored, ...change }), want, JSON.stringify(change));
});

test('a menu label the back end refuses is told with the other faults at one press, at the menu items', () => {
  const info = { sha256: 'ab'.repeat(32), size: 2048, scripts: ['main.ms'], suggested_entry: ['main.ms'],
    macros: [{ name: 'M', category: 'C', button_text: 'Düğme', file: 'main.ms' }, { name: 'N', category: 'C', file: 'main.ms' }],
    manifest: null };
  const versions = [{ version: '1.0.0' }];
  const up = proposeUpload('/home/a/tool.mzp', info, versions);
  const labelled = (...labels) => ({ ...up, macros: up.macros.map((m, i) => ({ ...m, label: labels[i] ?? m.label })) });
  // [labels, refusal or null]
  for (const [labels, want] of [
    [['Hızlı "aç"'], 'Menü etiketi " \\ ` ve denetim karakterleri içeremez: Hızlı "aç"'],
    [['', 'a\\b'], 'Menü etiketi " \\ ` ve denetim karakterleri içeremez: a\\b'],
    [['tab\there'], 'Menü etiketi " \\ ` ve denetim karakterleri içeremez: tab\there'],
    [['Çizim · Düzen (yeni)', ''], null],
    [['ş'.repeat(60)], null],
    [['', 'ş'.repeat(61)], 'Menü etiketi en fazla 60 karakter olabilir: ' + 'ş'.repeat(61)],
  ]) {
    const got = uploadProblems(labelled(...labels), versions);
    assert.deepEqual(got, want ? [want] : [], JSON.stringify(labels));
    if (want) assert.equal(uploadProblemField(want), 'macros');
  }
  // With a bad number: both at one press.
  assert.deepEqual(uploadProblems({ ...labelled('x`y'), version: 'x' }, versions).map(uploadProblemField), ['version', 'macros']);
  assert.equal(uploadProblemField('geçersiz menü etiketi: a"b'), 'macros');
});

// The version panel "Sürümler" of a saved plug-in in the administration
// window: the versions newest first with their state, publishing,
// withdrawing, deleting drafts and the mandatory mark, and the new version:
// the package picked, inspected on this computer, the proposed form checked
// and uploaded.
import { invoke, toast, askConfirm } from '../frame/frame.js';
import { el, button } from '../frame/dom.js';
import { errorText } from '../frame/helpers.js';
import { setFieldMessage, clearFieldMessage } from '../frame/field-message.js';
import { A, draw, run, reloadVersions, field, input, select, checkbox, pill, body, findPlugin } from './plugin-admin-core.js';
import {
  MAX_YEARS, statusLabel, fmtSize, versionsNewestFirst, proposeUpload, uploadProblem, uploadProblems, uploadProblemField,
  versionUploadRecord, packageLine, publishedVersionText,
} from './plugin-admin-helpers.js';

const pluginName = () => A.form.name;
const named = (v) => pluginName() + ' v' + v.version;
// The plug-in's status as saved (the form may hold an unsaved change).
const savedStatus = () => (A.form.id ? findPlugin(A.form.id)?.status : null) ?? null;
// A version just published, as users see it (or do not).
const publishedNamed = (version) => pluginName() + ' ' + publishedVersionText(version, savedStatus());

export function versionPanel() {
  const box = el('section', 'pa-section pa-versions');
  box.append(el('h3', 'pa-section-title', 'Sürümler'));
  const versions = versionsNewestFirst(A.form.versions);
  // A version's "Yayında" is the version's own state: users see it only
  // when the plug-in is published too.
  if (savedStatus() !== 'published' && versions.some((v) => v.status === 'published')) {
    box.append(el('p', 'pa-hint pa-unseen', 'Eklenti yayında değil: yayınlanan sürümlerini kullanıcılar görmez.'));
  }
  box.append(versions.length ? table(versions) : el('p', 'pa-hint', 'Henüz sürüm yüklenmedi.'));
  if (A.upload) box.append(uploadForm(A.upload));
  else box.append(button('+ Yeni sürüm yükle (.zip / .mzp)', 'btn-ghost pa-new-version', () => run(startUpload)));
  return box;
}

// ---- the table ----

function table(versions) {
  const t = el('table', 'pa-table');
  const head = el('tr');
  for (const h of ['Sürüm', 'Durum', '3ds Max', 'Boyut', 'Zorunlu', '']) head.append(el('th', null, h));
  t.append(el('thead'), el('tbody'));
  t.tHead.append(head);
  for (const v of versions) {
    const tr = el('tr');
    tr.dataset.version = String(v.version ?? '');
    const name = el('td');
    name.append(el('b', null, 'v' + v.version));
    const state = el('td');
    state.append(pill(statusLabel(v.status), v.status === 'published' ? 'ok' : v.status === 'yanked' ? 'warn' : ''));
    const mandatory = el('td');
    const box = el('input', 'pa-mandatory');
    box.type = 'checkbox';
    box.checked = v.is_mandatory === true;
    box.title = 'Kurulu olanlar güncellemeye zorlanır';
    box.setAttribute('aria-label', 'Zorunlu güncelleme: v' + v.version);
    box.addEventListener('change', () => setMandatory(v, box));
    mandatory.append(box);
    const actions = el('td', 'pa-actions');
    if (v.status !== 'published') actions.append(button('Yayınla', 'btn-mini', () => publish(v)));
    else actions.append(button('Geri çek', 'btn-mini', () => withdraw(v)));
    if (v.status === 'draft') actions.append(button('Sil', 'btn-mini danger', () => removeDraft(v)));
    tr.append(name, state, el('td', 'mono', [v.max_min, v.max_max].join('–')), el('td', 'mono', fmtSize(v.package_size)),
      mandatory, actions);
    t.tBodies[0].append(tr);
  }
  return t;
}

const update = (v, status, isMandatory) => invoke('plugin_admin_version_update', { id: v.id, status, isMandatory, changelog: null });

function setMandatory(v, box) {
  const on = box.checked;
  run(async () => {
    try {
      await update(v, null, on);
    } catch (e) {
      box.checked = !on;
      throw e;
    }
    toast(on ? 'Zorunlu güncelleme olarak işaretlendi' : 'Zorunluluk kaldırıldı', named(v));
    await reloadVersions();
  });
}

// After a change that went through: the list is read again, then the
// change is said (`text()` made from the list read, or from the last one
// when it could not be read). A failed read is said on the window's error
// line after the toast, never in its place: the change was made.
async function reloadThenSay(title, text) {
  let failure = null;
  try {
    await reloadVersions();
  } catch (e) {
    failure = e;
  }
  toast(title, text());
  if (failure) {
    // The rows show what is known of the change made.
    draw();
    throw failure;
  }
}

// `body`: the toast's text, made once the list is read again.
function setStatus(v, status, title, body = () => named(v)) {
  return run(async () => {
    await update(v, status, null);
    v.status = status;
    await reloadThenSay(title, body);
  });
}

const publish = (v) => setStatus(v, 'published', 'Sürüm yayınlandı', () => publishedNamed(v.version));

async function withdraw(v) {
  const ok = await askConfirm('v' + v.version + ' geri çekilsin mi? Yeni kurulumlar bu sürümü alamaz; kuranlarda çalışmaya devam eder.',
    { ok: 'Geri çek', danger: true });
  if (ok) await setStatus(v, 'yanked', 'Sürüm geri çekildi');
}

async function removeDraft(v) {
  if (!(await askConfirm('Taslak v' + v.version + ' silinsin mi?', { ok: 'Sil', danger: true }))) return;
  await run(async () => {
    await invoke('plugin_admin_version_delete', { id: v.id });
    toast('Taslak silindi', 'v' + v.version);
    await reloadVersions();
  });
}

// ---- a new version ----

async function startUpload() {
  const path = await invoke('pick_plugin_package');
  if (typeof path !== 'string' || !path) return;
  const info = await invoke('plugin_admin_inspect', { zipPath: path });
  A.upload = proposeUpload(path, info && typeof info === 'object' ? info : {}, A.form.versions);
  A.reveal = '.pa-upload';
  draw();
}

function yearSelect(value, onChange) {
  const s = select(MAX_YEARS.map((y) => [String(y), String(y)]), String(value));
  s.addEventListener('change', () => onChange(Number(s.value)));
  return s;
}

function uploadForm(u) {
  const form = el('div', 'pa-upload');
  form.append(el('h4', 'pa-upload-title', 'Yeni sürüm'), el('p', 'pa-package mono', packageLine(u)));
  for (const w of Array.isArray(u.info.warnings) ? u.info.warnings : []) form.append(el('p', 'pa-warning', '⚠ ' + w));

  const grid = el('div', 'pa-grid');
  const version = input(u.version, {
    spellcheck: false, placeholder: '1.0.0',
    onInput: (v, i) => {
      u.version = v.trim();
      if (i.value !== u.version) i.value = u.version;
    },
  });
  version.dataset.key = 'upload-version';
  const lowest = yearSelect(u.max_min, (y) => { u.max_min = y; });
  lowest.dataset.key = 'upload-max';
  grid.append(field('Sürüm', version), field('En düşük 3ds Max', lowest),
    field('En yüksek 3ds Max', yearSelect(u.max_max, (y) => { u.max_max = y; })));
  form.append(grid);

  const entries = el('fieldset', 'pa-group pa-entries');
  entries.dataset.key = 'upload-entry';
  entries.append(el('legend', 'pa-label', "Giriş script'leri (Max açılışında sırayla yüklenir)"));
  for (const s of Array.isArray(u.info.scripts) ? u.info.scripts : []) {
    entries.append(checkbox(s, u.entry.has(s), (on) => {
      if (on) u.entry.add(s);
      else u.entry.delete(s);
    }));
  }
  form.append(entries);

  if (u.macros.length) {
    const macros = el('fieldset', 'pa-group pa-macros');
    macros.dataset.key = 'upload-macros';
    macros.append(el('legend', 'pa-label', 'Menü öğeleri (işaretliler “Tarn Plugins” menüsüne eklenir)'));
    for (const m of u.macros) {
      const row = el('div', 'pa-macro');
      const flag = el('input');
      flag.type = 'checkbox';
      flag.checked = m.menu;
      flag.title = 'Tarn Plugins menüsünde göster';
      flag.setAttribute('aria-label', 'Tarn Plugins menüsünde göster: ' + m.name);
      flag.addEventListener('change', () => { m.menu = flag.checked; });
      const what = el('span', 'pa-macro-name', m.category + ' / ' + m.name);
      if (m.file) what.title = m.file;
      const label = input(m.label, { maxLength: 60, placeholder: 'Menüdeki ad', onInput: (v) => { m.label = v; } });
      row.append(flag, what, label);
      macros.append(row);
    }
    form.append(macros);
  }

  const notes = el('textarea', 'adm-input pa-input');
  notes.rows = 3;
  notes.placeholder = 'Bu sürümde neler değişti?';
  notes.value = u.changelog;
  notes.addEventListener('input', () => { u.changelog = notes.value; });
  form.append(field('Değişiklik notları', notes, 'wide'));
  const flags = el('div', 'pa-flags');
  flags.append(checkbox('Hemen yayınla', u.publish, (on) => { u.publish = on; }),
    checkbox('Zorunlu güncelleme', u.is_mandatory, (on) => { u.is_mandatory = on; }));
  form.append(flags);

  const send = button('Sürümü yükle', 'btn-primary pa-upload-send', () => run(() => upload(u, send)));
  const actions = el('div', 'pa-toolbar end');
  actions.append(button('Vazgeç', 'btn-ghost', () => {
    A.upload = null;
    draw();
  }), send);
  form.append(actions);
  return form;
}

// The upload form's controls that refusals stand at.
const UPLOAD_FIELDS = { version: 'upload-version', max: 'upload-max', entry: 'upload-entry', macros: 'upload-macros' };
const uploadField = (key) => body()?.querySelector(`.pa-upload [data-key="${UPLOAD_FIELDS[key]}"]`) || null;

// Shows a refusal at the field it is about; false when it is about none.
function refuseAtField(text, reveal = true) {
  const target = uploadField(uploadProblemField(text));
  if (!target) return false;
  setFieldMessage(target, text);
  if (reveal) target.scrollIntoView({ block: 'nearest' });
  return true;
}

async function upload(u, send) {
  for (const key of Object.keys(UPLOAD_FIELDS)) clearFieldMessage(uploadField(key));
  // Every refusal at its field at once, the first one brought into view.
  const problems = uploadProblems(u, A.form.versions);
  if (problems.length) {
    const unplaced = problems.filter((p) => !refuseAtField(p, false));
    const first = uploadField(uploadProblemField(problems[0]));
    if (first) first.scrollIntoView({ block: 'nearest' });
    if (unplaced.length) throw new Error(unplaced[0]);
    return;
  }
  send.classList.add('busy');
  try {
    await invoke('plugin_admin_upload_version', { input: versionUploadRecord(A.form, u) });
  } catch (e) {
    // The back end's refusal of the number (another upload took it
    // meanwhile) stands at the field too.
    if (refuseAtField(errorText(e))) return;
    throw e;
  } finally {
    send.classList.remove('busy');
  }
  A.upload = null;
  // Said once the list is read again: the plug-in's own status decides
  // whether users see the version.
  await reloadThenSay('Sürüm yüklendi', () => (u.publish ? publishedNamed(u.version) : pluginName() + ' v' + u.version + ' (taslak)'));
}

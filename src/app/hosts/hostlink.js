// The host link in the title bar (which 3ds Max or SketchUp is connected)
// and a single transfer from the product panel: fetch the model and the
// textures, queue the job, and follow it to its result as progress lines.
import { el } from '../frame/dom.js';
import { dimText } from '../frame/format.js';
import { trNumber } from '../frame/helpers.js';
import { failureText } from '../frame/failure-text.js';
import { $, invoke, askConfirm, render, toast } from '../frame/frame.js';
import { state, G } from '../frame/state.js';
import { open } from '../frame/router.js';
import { views } from '../frame/views.js';
import { variantHasOwnModel, sketchupModel } from '../frame/renderers.js';
import { askRenderer } from '../frame/renderer-question.js';
import {
  WAIT, waitForResult, whenTaken, untakenText, RENDERER_LABEL, chooseRenderer, preferredRenderer, downloadPercent, downloadText, modelKey,
  modelCacheState, renamedCount,
} from './jobwait.js';

const SKP_RENDERER_LABEL = { vray: 'V-Ray', enscape: 'Enscape' };

// ---- labels ----

export function instanceLabel(s) {
  const scene = s.scene && s.scene !== 'Adsız sahne' ? s.scene : 'adsız sahne';
  return `Max ${s.max_version || '?'} · ${scene}`;
}
export function sketchupYear(version) {
  const n = parseInt(String(version ?? '').split('.')[0], 10);
  return n ? 2000 + n : null;
}
export function sketchupLabel(s) {
  const year = sketchupYear(s.host_version);
  return `SketchUp${year ? ' ' + year : ''} · ${s.model || 'adsız model'}`;
}
export function sketchupRenderers(s) {
  return (Array.isArray(s.renderers) ? s.renderers : []).map((r) => SKP_RENDERER_LABEL[r] || r).join(' + ');
}
export const importLabel = () => (state.host === 'sketchup' ? "SketchUp'a aktar" : 'Sahneye çek');

// ---- link ----

// `generation` counts the checks, so that only the latest one paints;
// `answered` tells whether the back end has answered since the last brand
// entry (until then the link shows its checking state).
const link = { max: [], skp: [], menuOpen: false, generation: 0, answered: false };
const CHECKING = 'kontrol ediliyor…';

function linkParts() {
  const btn = $('#linkState');
  if (!btn.querySelector('#linkDot')) {
    btn.replaceChildren();
    const dot = el('span', 'link-dot');
    dot.id = 'linkDot';
    const text = el('span', 'link-text', CHECKING);
    text.id = 'linkText';
    const caret = el('span', 'link-caret', '▾');
    caret.id = 'linkCaret';
    caret.hidden = true;
    btn.append(dot, text, caret);
    btn.title = 'Bağlantıyı yeniden dene';
  }
  btn.setAttribute('aria-haspopup', 'listbox');
  let menu = $('#linkMenu');
  if (!menu) {
    menu = el('div', 'link-menu');
    menu.id = 'linkMenu';
    menu.setAttribute('role', 'listbox');
    menu.setAttribute('aria-label', 'Hedef uygulama');
    menu.hidden = true;
    btn.after(menu);
  }
  return { btn, dot: $('#linkDot'), text: $('#linkText'), caret: $('#linkCaret'), menu };
}

// The checking state: a neutral dot and "kontrol ediliyor…" until the next
// answer (on every brand entry), never an old state or a guess.
function showChecking() {
  link.answered = false;
  const { btn, dot, text, caret } = linkParts();
  delete dot.dataset.state;
  text.textContent = CHECKING;
  caret.hidden = true;
  btn.title = 'Bağlantıyı yeniden dene';
}

// A brand was entered: the link is checked anew and shows its checking state
// until the back end answers.
export function recheckLink() {
  showChecking();
  return checkLink();
}

// Refreshes the link display and the target host from both status calls.
// Only the latest check paints; while neither call has answered since the
// brand was entered, the link stays in its checking state.
export async function checkLink() {
  const generation = ++link.generation;
  const [max, skp] = await Promise.all([
    invoke('max_status', { targetPid: state.maxPid }).catch(() => null),
    invoke('sketchup_status', { targetPid: state.skpPid }).catch(() => null),
  ]);
  if (generation !== link.generation) return;
  if (!max && !skp && !link.answered) return;
  link.answered = true;
  link.max = max && Array.isArray(max.instances) ? max.instances : [];
  link.skp = skp && Array.isArray(skp.instances) ? skp.instances : [];
  const maxOn = !!(max && max.connected);
  const skpOn = !!(skp && skp.connected);
  if (maxOn) state.maxPid = max.pid ?? null;
  if (skpOn) state.skpPid = skp.pid ?? null;
  G.lastMaxRenderer = maxOn ? max.renderer ?? null : null;
  const before = state.host;
  if (state.host === 'sketchup' && !skpOn && maxOn) state.host = 'max';
  else if (state.host === 'max' && !maxOn && skpOn) state.host = 'sketchup';
  const many = link.max.length + link.skp.length >= 2;
  const { btn, dot, text, caret } = linkParts();
  caret.hidden = !many;
  if (state.host === 'sketchup' && skpOn) {
    dot.dataset.state = 'on';
    text.textContent = many ? sketchupLabel(skp) : 'SketchUp · bağlı';
    btn.title = skp.bridge_outdated === true
      ? "SketchUp eklentisi güncellendi — yeni sürüm için SketchUp'ı yeniden başlatın"
      : [sketchupLabel(skp), sketchupRenderers(skp)].filter(Boolean).join(' · ');
  } else if (state.host === 'max' && maxOn) {
    dot.dataset.state = 'on';
    text.textContent = many ? instanceLabel(max) : '3ds Max · bağlı';
    const parts = [max.max_version ? `Max ${max.max_version}` : null, max.renderer, max.scene_units, max.scene].filter(Boolean);
    btn.title = parts.length ? parts.join(' · ') : 'Bağlantıyı yeniden dene';
  } else {
    dot.dataset.state = 'off';
    text.textContent = 'Max / SketchUp bulunamadı';
    btn.title = "3ds Max'i ya da SketchUp'ı açın; köprü açılışta kendiliğinden yüklenir";
  }
  if (link.menuOpen) buildMenu();
  if (state.host !== before) open('hostChanged');
}

// ---- instance menu ----

function setMenu(shown) {
  const { btn, menu } = linkParts();
  link.menuOpen = shown;
  menu.hidden = !shown;
  if (shown) {
    const r = btn.getBoundingClientRect();
    menu.style.top = `${Math.round(r.bottom + 6)}px`;
    menu.style.right = `${Math.max(8, Math.round(window.innerWidth - r.right))}px`;
  }
  btn.setAttribute('aria-expanded', shown ? 'true' : 'false');
}

function menuOption(host, summary, main, detail) {
  const o = el('div', 'link-option');
  o.setAttribute('role', 'option');
  o.tabIndex = 0;
  const chosen = state.host === host && (host === 'max' ? state.maxPid : state.skpPid) === summary.pid;
  o.setAttribute('aria-selected', chosen ? 'true' : 'false');
  o.dataset.key = `${host}:${summary.pid ?? ''}`;
  o.append(el('span', 'link-option-main', main), el('span', 'link-option-detail', detail));
  const pick = () => chooseInstance(host, summary.pid, main);
  o.addEventListener('click', pick);
  o.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      pick();
    }
  });
  return o;
}

function buildMenu() {
  const { menu } = linkParts();
  if (!link.max.length && !link.skp.length) {
    setMenu(false);
    menu.replaceChildren();
    return;
  }
  const pid = (s) => (s.pid !== undefined && s.pid !== null ? `pid ${s.pid}` : null);
  // The host check rebuilds an open menu: the keyboard stays on the entry
  // it was on (else on the first), so Escape and the arrows still reach it.
  const focused = menu.contains(document.activeElement) ? document.activeElement.dataset.key || '' : null;
  menu.replaceChildren(
    ...link.max.map((s) => menuOption('max', s, instanceLabel(s), [s.renderer, s.scene_units, pid(s)].filter(Boolean).join(' · '))),
    ...link.skp.map((s) => menuOption('sketchup', s, sketchupLabel(s), [sketchupRenderers(s), pid(s)].filter(Boolean).join(' · '))),
  );
  if (focused !== null) {
    const again = [...menu.querySelectorAll('.link-option')].find((o) => o.dataset.key === focused) || menu.querySelector('.link-option');
    if (again) again.focus({ preventScroll: true });
  }
}

function chooseInstance(host, pid, main) {
  const before = state.host;
  state.host = host;
  if (host === 'max') state.maxPid = pid ?? null;
  else state.skpPid = pid ?? null;
  setMenu(false);
  if (host !== before) open('hostChanged');
  checkLink();
  toast(host === 'sketchup' ? 'Hedef SketchUp seçildi' : 'Hedef Max seçildi', main);
}

function onLinkClick() {
  if (!link.menuOpen && link.max.length + link.skp.length >= 2) {
    buildMenu();
    setMenu(true);
    const first = $('#linkMenu [aria-selected="true"]') || $('#linkMenu .link-option');
    if (first) first.focus({ preventScroll: true });
    return;
  }
  setMenu(false);
  checkLink();
}

// ---- download progress ----

// The download bar under the panel's send button; one for the page, moved
// into every new panel.
let bar = null;
export function downloadBar() {
  if (!bar) {
    bar = el('div', 'dl-bar');
    bar.id = 'dlBar';
    bar.hidden = true;
    bar.setAttribute('role', 'progressbar');
    bar.append(el('span', 'dl-fill'));
  }
  return bar;
}

let progressTarget = null; // { sku, line, bar }

export function onDownloadProgress(e) {
  const t = progressTarget;
  if (!t || !e || e.sku !== t.sku) return;
  if (t.line) t.line.set(downloadText(e.received, e.total));
  const pct = downloadPercent(e.received, e.total);
  if (pct !== null) {
    t.bar.firstChild.style.width = `${pct}%`;
    t.bar.setAttribute('aria-valuenow', String(pct));
  }
}

// Runs `call` with the download bar shown and the progress of `sku` going to
// `line` and the bar; the bar hides again whatever the outcome.
async function withProgress(sku, line, call) {
  const b = downloadBar();
  b.firstChild.style.width = '0%';
  b.removeAttribute('aria-valuenow');
  b.hidden = false;
  progressTarget = { sku, line, bar: b };
  try {
    return await call();
  } finally {
    progressTarget = null;
    b.hidden = true;
  }
}

// ---- transfer ----

let active = null; // { sku, node, lines, busy }
// The last transfer's log once it has ended, { sku, node }: its product's
// panel shows it through every redraw until the user closes it or the next
// transfer starts.
let finished = null;

function pipeline() {
  const node = el('div', 'pipeline');
  node.setAttribute('role', 'status');
  const lines = el('ol', 'pipe-lines');
  const busy = el('div', 'pipe-busy', 'işleniyor…');
  node.append(lines, busy);
  return { node, lines, busy };
}

function addLine(kind, text) {
  const mark = { step: '›', note: '›', fail: '✕', done: '✓', warn: '!' }[kind];
  const li = el('li', `pipe-line ${kind}`);
  const m = el('span', 'pipe-mark', mark);
  const t = el('span', 'pipe-text', text);
  li.append(m, t);
  active.lines.append(li);
  keepInView(active.node);
  return { set: (s) => { t.textContent = s; }, mark: (s, cls) => { m.textContent = s; li.className = `pipe-line ${cls}`; } };
}
const busy = (text) => { active.busy.textContent = text; };

// Scrolls the product panel so that the end of the transfer's progress list
// (its latest line and the working indicator) is in sight above the send
// row, which stays at the panel's foot.
function keepInView(node) {
  const box = node && node.isConnected ? node.closest('#panelBody') : null;
  if (!box) return;
  const foot = box.querySelector('.panel-send');
  const bottom = Math.min(box.getBoundingClientRect().bottom, foot ? foot.getBoundingClientRect().top : Infinity);
  const over = node.getBoundingClientRect().bottom - bottom;
  if (over > 0) box.scrollTop += over + 12;
}

const sendButton = () => (state.selected === active?.sku ? $('#sendBtn') : null);


const brandSlug = () => (state.brand ? state.brand.slug : '');
const timers = { invoke, setTimeout: (f, ms) => window.setTimeout(f, ms), clearTimeout: (id) => window.clearTimeout(id), timing: WAIT };

// Variant models fetched since the page was loaded (see modelKey).
const fetchedVariantModels = new Set();

const plainRenderer = (p, v) => preferredRenderer(p, v, G.lastMaxRenderer, state.brand && state.brand.renderer);

// The cache state the product panel shows for `p` with its variant `v`: the
// variant's own model when it has one, the product's otherwise.
export function panelModelState(p, v) {
  if (!variantHasOwnModel(v)) return { state: p.state, version: p.cachedVersion };
  return modelCacheState(p, v, plainRenderer(p, v), fetchedVariantModels);
}

// Fetches the model of `p` (its selected variant's own model when it has one)
// and answers the file's path; `version` replaces the product's version.
export async function runEnsureModel(p, line, renderer = undefined, version = null) {
  const v = open('currentVariant', p);
  const vid = v && !v.unavailable ? v.id : null;
  const own = variantHasOwnModel(v);
  const ver = own ? v.model_version : (version || p.version);
  const r = renderer === undefined ? plainRenderer(p, v) : renderer;
  const args = { brand: brandSlug(), sku: p.sku, version: ver, variantId: vid, renderer: r ?? null };
  const path = await withProgress(p.sku, line, () => invoke('ensure_model', args));
  if (own) fetchedVariantModels.add(modelKey(v, r));
  return path;
}

async function sendToMax(p, v, vid) {
  busy('3ds Max aranıyor…');
  const st = await invoke('max_status', { targetPid: state.maxPid });
  if (!st || !st.connected) {
    addLine('fail', '3ds Max bulunamadı');
    addLine('note', "Max'i açın; köprü script'i startup ile otomatik yüklenir.");
    return;
  }
  const units = state.brand && state.brand.units;
  if (st.scene_units && units && st.scene_units !== units) {
    addLine('step', `Sahne birimi ${st.scene_units}, katalog ${units} — model kendi ölçüsüyle gelir`);
  }
  let choice = chooseRenderer(p, v, st.renderer);
  if (choice.ask) {
    const r = await askRenderer(choice.name);
    choice = r ? { renderer: r, note: `Sahne renderer'ı ${choice.name}; ${RENDERER_LABEL[r]} modeli aktarıldı.` } : null;
  }
  if (!choice) {
    addLine('fail', 'Aktarım iptal edildi');
    return;
  }
  // The cache state of the model that goes: the variant's own, or the
  // product's of the chosen renderer (of any renderer when it has none).
  const cache = choice.renderer || variantHasOwnModel(v)
    ? modelCacheState(p, v, choice.renderer, fetchedVariantModels)
    : { state: p.state, version: p.cachedVersion };
  if (choice.renderer) addLine('step', `${RENDERER_LABEL[choice.renderer]} modeli kullanılıyor`);
  if (choice.note) addLine('note', `Uyarı · ${choice.note}`);
  let version = p.version;
  if (cache.state === 'update_available') {
    const fresh = await askConfirm(`Bu ürünün yeni sürümü var (v${p.version}).`, {
      ok: 'Yeni sürümü indir', cancel: `Yereldeki v${cache.version || '?'} sürümünü kullan`,
    });
    if (!fresh && cache.version) version = cache.version;
  }
  const cached = cache.state === 'cached' || version !== p.version;
  busy(cached ? 'hazır model okunuyor…' : 'model indiriliyor…');
  const dl = addLine('step', cached ? 'Hazır model kullanılıyor' : 'Dosya indiriliyor');
  active.stage = 'model';
  await runEnsureModel(p, dl, choice.renderer, version);
  active.stage = 'host';
  dl.set(cached ? 'Hazır model kullanılıyor' : 'Dosya indirildi');
  busy('dokular hazırlanıyor…');
  const tex = addLine('step', 'Dokular hazırlanıyor');
  try {
    const folder = await invoke('ensure_textures', { brand: brandSlug(), sku: p.sku, variantId: vid });
    tex.set(folder ? 'Dokular hazır' : 'Bu üründe ayrı doku yok');
  } catch {
    tex.mark('!', 'warn');
    tex.set('Dokular indirilemedi — haritalar eksik görünebilir');
  }
  const jobId = await invoke('send_to_max', { brand: brandSlug(), sku: p.sku, targetPid: state.maxPid, variantId: vid, renderer: choice.renderer ?? null });
  addLine('step', `Kuyruğa yazıldı · iş ${jobId}`);
  // Waiting for 3ds Max to take the job, then merging.
  busy(untakenText('max') + '…');
  const merge = addLine('step', untakenText('max'));
  const r = await waitForResult(jobId, merge.set, 'Max', timers, whenTaken(() => {
    busy('Max sahneye ekliyor…');
    merge.set('Sahneye merge ediliyor');
  }));
  if (r.status === 'ok' || r.status === 'partial') {
    merge.set(`Merge tamamlandı · ${r.objects_added ?? '?'} nesne`);
    const renamed = renamedCount(r.materials_renamed);
    addLine('step', renamed ? `Materyal çakışması çözüldü · ${renamed} yeniden adlandırma` : 'Materyal çakışması yok');
    addLine('step', typeof r.scale_applied === 'number' && r.scale_applied !== 1 ? `Ölçek düzeltildi · ×${trNumber(r.scale_applied, 4)}` : `Ölçek doğrulandı · ${dimText(p.w)} cm`);
    addLine('step', `Layer'a yerleştirildi · ${r.layer || 'TarnLibrary_' + brandSlug()}`);
    for (const w of Array.isArray(r.warnings) ? r.warnings : []) {
      if (choice.note && /renderer/i.test(String(w))) continue;
      addLine('note', `Uyarı · ${w}`);
    }
    addLine('done', 'Sahneye eklendi');
  } else {
    addLine('fail', `Aktarım başarısız · ${r.error || 'bilinmeyen hata'}`);
    if (r.error_code === 'file_corrupt' && r.model_removed === true) {
      // The back end took the file out of the cache: the next send downloads it.
      if (variantHasOwnModel(v)) fetchedVariantModels.delete(modelKey(v, choice.renderer));
      addLine('note', 'Önbellekteki dosya bozuk olabilir; silindi — yeniden aktarınca baştan indirilir.');
    } else if (r.error_code === 'file_corrupt') {
      addLine('note', 'Önbellekteki dosya bozuk olabilir — yeniden indirmeyi deneyin.');
    }
  }
  await reloadCatalog();
}

async function sendToSketchup(p, v, vid) {
  busy('SketchUp aranıyor…');
  const st = await invoke('sketchup_status', { targetPid: state.skpPid });
  if (!st || !st.connected) {
    addLine('fail', 'SketchUp bulunamadı');
    addLine('note', "SketchUp'ı açın; Tarn Library eklentisi açılışta kendiliğinden yüklenir.");
    return;
  }
  if (st.bridge_outdated === true) addLine('note', "Uyarı · SketchUp eklentisi güncellendi — yeni sürüm için SketchUp'ı yeniden başlatın");
  const model = sketchupModel(p, v);
  if (!model) {
    addLine('fail', 'Bu ürünün SketchUp modeli yok');
    return;
  }
  busy('model hazırlanıyor…');
  const prep = addLine('step', 'Dosya hazırlanıyor');
  active.stage = 'model';
  const got = await withProgress(p.sku, prep, () => invoke('ensure_sketchup_model', { brand: brandSlug(), sku: p.sku, variantId: vid }));
  active.stage = 'host';
  prep.set(got && got.downloaded === true ? 'Dosya indirildi' : 'Hazır model kullanılıyor');
  if (got && got.from_product === true) addLine('note', "Uyarı · Bu varyantın SketchUp modeli yok; ürünün ana modeli aktarıldı");
  const jobId = await invoke('send_to_sketchup', { brand: brandSlug(), sku: p.sku, targetPid: state.skpPid, variantId: vid, placement: 'cursor' });
  addLine('step', `Kuyruğa yazıldı · iş ${jobId}`);
  busy(untakenText('sketchup') + '…');
  const line = addLine('step', untakenText('sketchup'));
  const r = await waitForResult(jobId, line.set, 'SketchUp', timers, whenTaken(() => {
    busy('SketchUp modele ekliyor…');
    line.set("SketchUp'a aktarılıyor");
  }));
  if (r.status === 'ok' || r.status === 'partial') {
    const waiting = r.awaiting_click === true;
    line.set(waiting ? 'Bileşen imlece yüklendi' : 'Modele eklendi');
    if (r.stats && typeof r.stats.faces === 'number') addLine('step', `${r.stats.faces.toLocaleString('tr-TR')} yüz`);
    if (r.tag) addLine('step', `Etiket · ${r.tag}`);
    for (const w of Array.isArray(r.warnings) ? r.warnings : []) addLine('note', `Uyarı · ${w}`);
    addLine('done', waiting ? "SketchUp'a geçin ve yerleştirmek için tıklayın" : 'Modele eklendi');
  } else {
    addLine('fail', `Aktarım başarısız · ${r.error || 'bilinmeyen hata'}`);
    if (r.error_code === 'file_corrupt') addLine('note', 'Dosya SketchUp sürümünüzden yeni olabilir ya da bozuk — destek ekibine bildirin.');
  }
}

async function reloadCatalog() {
  try {
    const products = await open('readProducts', brandSlug());
    if (!products.length) return;
    state.products = products;
    if (products.some((p) => p.sku === state.selected)) render();
  } catch {
    // the transfer has already succeeded
  }
}

// The single transfer of the product `p`, one at a time.
export async function runImport(p) {
  if (active) return;
  const host = state.host;
  const v = open('currentVariant', p);
  const vid = v && !v.unavailable ? v.id : null;
  for (const old of document.querySelectorAll('#panelBody .pipeline')) old.remove();
  finished = null;
  active = { sku: p.sku, ...pipeline() };
  const b = sendButton();
  if (b) {
    b.disabled = true;
    b.textContent = 'Aktarılıyor…';
    const slot = $('#panelBody .panel-progress');
    if (slot) slot.append(active.node);
  }
  try {
    if (host === 'sketchup') await sendToSketchup(p, v, vid);
    else await sendToMax(p, v, vid);
  } catch (e) {
    if (e && e.unknown === true) {
      // The host has the job, or it is gone from the queue without a result:
      // its outcome is not known (a taken one's may still come).
      addLine('warn', `Sonuç bilinmiyor · ${e.message}`);
    } else {
      addLine('fail', `Aktarım başarısız · ${failureText(e)}`);
      // A model the download refused (cut, of another kind, a web page) was
      // never handed to the host: the host is not the cause.
      if (active.stage === 'model') addLine('note', 'Model hazırlanamadığı için ' + (host === 'sketchup' ? "SketchUp'a" : "3ds Max'e") + ' bir şey gönderilmedi.');
      else addLine('note', host === 'sketchup'
        ? 'SketchUp açık mı ve Tarn Library eklentisi etkin mi, kontrol edin.'
        : '3ds Max açık mı ve eklenti başlatıldı mı, kontrol edin.');
    }
  }
  active.busy.remove();
  const { sku, node } = active;
  active = null;
  finished = { sku, node };
  node.prepend(closeButton(node));
  const btn = state.selected === sku ? $('#sendBtn') : null;
  if (state.selected && state.selected !== sku) views.buildPanel();
  else if (btn) {
    btn.disabled = false;
    btn.textContent = importLabel();
    keepInView(node);
  }
}

// The ended transfer's log closes with its own button.
function closeButton(node) {
  const b = el('button', 'pipe-close', 'Kaydı kapat');
  b.type = 'button';
  b.title = 'Aktarımın kaydını kapat';
  b.addEventListener('click', () => {
    if (finished && finished.node === node) finished = null;
    node.remove();
  });
  return b;
}

// The running transfer's SKU, or null; and the transfer log to show in the
// panel of `sku`: the running transfer's, else the last one's until it is
// closed, or null. boot.js hands these to the product panel with the send
// and file buttons' actions.
export const transferSku = () => (active ? active.sku : null);
export function transferNode(sku) {
  if (active) return active.sku === sku ? active.node : null;
  return finished && finished.sku === sku ? finished.node : null;
}

// Wires the link button and its instance menu.
export function setupHostLink() {
  const { btn } = linkParts();
  btn.addEventListener('click', onLinkClick);
  document.addEventListener('click', (e) => {
    if (link.menuOpen && !e.target.closest('#linkState, #linkMenu')) setMenu(false);
  });
  // The keyboard leaving the link area (Tab past the last entry, or to
  // anything else) closes the menu, as a click outside does. Focus that goes
  // nowhere (a click on the menu's padding, the window losing focus, an
  // entry redrawn) leaves it open.
  // The button is part of the area: Shift+Tab from it leaves the area too.
  const leaveArea = (e) => {
    if (link.menuOpen && e.relatedTarget instanceof Element && !e.relatedTarget.closest('#linkState, #linkMenu')) {
      setMenu(false);
    }
  };
  $('#linkMenu').addEventListener('focusout', leaveArea);
  btn.addEventListener('focusout', leaveArea);
  // Escape closes the open menu wherever the keyboard is, before anything
  // under it (the panel, a window) takes the key; focus that was in the menu
  // goes back to the button.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !link.menuOpen) return;
    e.preventDefault();
    e.stopPropagation();
    const inMenu = $('#linkMenu').contains(document.activeElement);
    setMenu(false);
    if (inMenu || document.activeElement === document.body) btn.focus({ preventScroll: true });
  }, true);
  // Test hook: the wait's timers, shortened by the browser tests.
  window.tarnHost = Object.freeze({ checkLink, runImport, WAIT });
}

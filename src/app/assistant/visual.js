// The assistant's picture-search panel: choose or drop a photo, frame the
// piece of furniture on the canvas (mode visual) or use a whole room
// (moodboard), and let the local visual-search service find products. It is
// switched off in this release (visual-switch.js): then the panel stays
// closed and inert and every entry into it returns at once.
import { $, invoke, state, events, IN_APP } from '../frame/frame.js';
import { failureText } from '../frame/failure-text.js';
import { mimeForName } from './history.js';
import { fitBox, scaledSize } from './visual-fit.js';
import { VISUAL_SEARCH_AVAILABLE } from './visual-switch.js';

export const FILE_MAX_BYTES = 8 * 1024 * 1024;
export const PIXELS_MAX = 25000000;
export const SEND_SIDE = 1600;
export const THUMB_SIDE = 320;
export const MIN_SELECTION_PX = 10;
const SHADE = 0.42;
const ACCEPTED = ['image/jpeg', 'image/png', 'image/webp'];

export const MODE_TEXTS = Object.freeze({
  visual: {
    drop: 'Fotoğrafı sürükleyin veya seçin',
    search: 'Benzer ürünleri bul',
    hint: 'Aradığınız mobilyanın çevresine bir seçim çizin.',
    full: true,
    user: 'Bu fotoğraftaki mobilyaya benzer ürün bul',
    searching: 'Benzer mobilyalar aranıyor…',
  },
  moodboard: {
    drop: 'Mekân görselini sürükleyin veya seçin',
    search: 'Moodboard ürünlerini bul',
    hint: 'Mekanın tamamı renk ve tarz için kullanılacak.',
    full: false,
    user: 'Bu mekân için moodboard oluştur',
    searching: 'Mekâna uygun ürünler seçiliyor…',
  },
});

export function createVisualPanel(hooks) {
  const { modal } = hooks;
  let mode = 'visual';
  let source = null;   // the decoded picture
  let selection = null;
  let drag = null;
  let loads = 0;
  let running = false;
  const canvas = $('#aiPilotCanvas');
  const ctx = canvas.getContext('2d');

  const status = (text) => {
    $('#aiPilotStatus').textContent = text || '';
  };
  const enabled = () => VISUAL_SEARCH_AVAILABLE && window.tarnAiVisualEnabled === true;

  function toolsOpen(open) {
    const shown = VISUAL_SEARCH_AVAILABLE && open;
    modal.dataset.toolsOpen = String(shown);
    $('#aiPilotToolShell').inert = !shown;
    for (const id of ['aiStartVisual', 'aiStartMood']) {
      const b = $('#' + id);
      b.setAttribute('aria-expanded', String(shown && b.dataset.aiMode === mode));
      b.setAttribute('aria-pressed', String(shown && b.dataset.aiMode === mode));
    }
  }

  function layout() {
    return source ? fitBox(canvas.width, canvas.height, source.width, source.height) : null;
  }

  function draw() {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const box = layout();
    if (!box) return;
    ctx.drawImage(source, box.x, box.y, box.w, box.h);
    if (mode === 'visual' && selection) {
      const s = selection;
      ctx.fillStyle = `rgba(0, 0, 0, ${SHADE})`;
      ctx.fillRect(box.x, box.y, box.w, box.h);
      ctx.drawImage(source, (s.x - box.x) / box.scale, (s.y - box.y) / box.scale, s.w / box.scale, s.h / box.scale,
        s.x, s.y, s.w, s.h);
      ctx.strokeStyle = '#fff';
      ctx.lineWidth = 2;
      ctx.strokeRect(s.x, s.y, s.w, s.h);
    }
  }

  function setMode(next) {
    if (running) return;
    hooks.ensureChat();
    if (next !== mode) selection = null;
    mode = next === 'moodboard' ? 'moodboard' : 'visual';
    modal.dataset.mode = mode;
    const t = MODE_TEXTS[mode];
    for (const id of ['aiStartVisual', 'aiStartMood']) {
      const b = $('#' + id);
      b.setAttribute('aria-pressed', String(VISUAL_SEARCH_AVAILABLE && modal.dataset.toolsOpen === 'true'
        && b.dataset.aiMode === mode));
    }
    $('#aiPilotDropTitle').textContent = t.drop;
    $('#aiPilotSearch').textContent = t.search;
    $('#aiPilotCropHint').textContent = t.hint;
    $('#aiPilotFull').hidden = !t.full;
    draw();
  }

  function chooseMode(next) {
    if (!VISUAL_SEARCH_AVAILABLE || hooks.isBusy()) return;
    const wasOpen = modal.dataset.toolsOpen === 'true';
    const same = next === mode;
    setMode(next);
    toolsOpen(!(wasOpen && same));
    status('');
    $('#aiPilotChat').closest('.ai-body')?.scrollTo({ top: 0, behavior: 'smooth' });
  }

  function syncControls() {
    const isBusy = hooks.isBusy();
    $('#aiPilotIndex').disabled = isBusy || !enabled();
    $('#aiPilotSearch').disabled = isBusy || !enabled() || !source;
    const off = !VISUAL_SEARCH_AVAILABLE;
    $('#aiChatAttach').disabled = off || isBusy;
    $('#aiStartVisual').disabled = off || isBusy;
    $('#aiStartMood').disabled = off || isBusy;
    $('#aiPilotFile').disabled = off;
  }

  function clearImage() {
    loads += 1;
    source = null;
    selection = null;
    drag = null;
    modal.dataset.imageReady = 'false';
    $('#aiPilotPreview').hidden = true;
    $('#aiPilotSearch').disabled = true;
  }

  function loadDataUrl(url) {
    if (!VISUAL_SEARCH_AVAILABLE) return;
    const load = ++loads;
    const img = new Image();
    img.onload = () => {
      if (load !== loads) return;
      if (img.naturalWidth * img.naturalHeight > PIXELS_MAX) {
        status('Görsel çözünürlüğü çok yüksek.');
        return;
      }
      source = img;
      selection = null;
      modal.dataset.imageReady = 'true';
      $('#aiPilotPreview').hidden = false;
      syncControls();
      status(enabled() ? 'Görsel hazır.'
        : 'Fotoğraf ve moodboard araması için yerel görsel servisini başlatın. Metin sohbetini kullanabilirsiniz.');
      draw();
    };
    img.onerror = () => {
      if (load === loads) status('Görsel açılamadı. JPG, PNG veya WebP dosyasını kontrol edin.');
    };
    img.src = url;
  }

  function loadFile(file) {
    if (!VISUAL_SEARCH_AVAILABLE || hooks.isBusy()) return;
    hooks.ensureChat();
    toolsOpen(true);
    clearImage();
    const type = file && ACCEPTED.includes(file.type) ? file.type : mimeForName(file && file.name);
    if (!file || !type || file.size === 0 || file.size > FILE_MAX_BYTES) {
      status('JPG, PNG veya WebP seçin; en fazla 8 MB.');
      return;
    }
    status('Görsel okunuyor…');
    const load = loads;
    const reader = new FileReader();
    reader.onload = () => {
      if (load !== loads) return;
      const url = String(reader.result).replace(/^data:[^;,]*/, 'data:' + type);
      loadDataUrl(url);
    };
    reader.onerror = () => {
      if (load === loads) status('Dosya okunamadı.');
    };
    reader.readAsDataURL(file);
  }

  async function loadDroppedPath(path) {
    if (!VISUAL_SEARCH_AVAILABLE || hooks.isBusy()) return;
    hooks.ensureChat();
    toolsOpen(true);
    if (!mimeForName(path)) {
      status('JPG, PNG veya WebP seçin.');
      return;
    }
    clearImage();
    status('Görsel okunuyor…');
    const load = loads;
    try {
      const reply = await invoke('ai_pilot_read_image', { path });
      if (load === loads && !modal.hidden) loadDataUrl(reply.dataUrl);
    } catch (e) {
      if (load === loads) status(failureText(e));
    }
  }

  // ---- the selection ----

  function point(e) {
    const r = canvas.getBoundingClientRect();
    return { x: (e.clientX - r.left) * (canvas.width / r.width), y: (e.clientY - r.top) * (canvas.height / r.height) };
  }
  function bounded(p) {
    const box = layout();
    return { x: Math.min(Math.max(p.x, box.x), box.x + box.w), y: Math.min(Math.max(p.y, box.y), box.y + box.h) };
  }
  function rectBetween(a, b) {
    return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) };
  }

  function encodedImage(side = SEND_SIDE) {
    const box = layout();
    const area = mode === 'visual' && selection
      ? { x: (selection.x - box.x) / box.scale, y: (selection.y - box.y) / box.scale, w: selection.w / box.scale,
        h: selection.h / box.scale }
      : { x: 0, y: 0, w: source.width, h: source.height };
    const size = scaledSize(area.w, area.h, side);
    const out = document.createElement('canvas');
    out.width = size.w;
    out.height = size.h;
    out.getContext('2d').drawImage(source, area.x, area.y, area.w, area.h, 0, 0, size.w, size.h);
    return out.toDataURL('image/jpeg', 0.88).split(',')[1];
  }

  // ---- index and search ----

  async function indexCatalog(brand, isCurrent) {
    if (isCurrent()) status('Katalog görselleri hazırlanıyor…');
    const answer = await invoke('ai_pilot_index', { brand });
    if (!answer || !answer.indexed) throw new Error('Yerel katalogda küçük resim yok. Kataloğu yenileyin.');
    return answer;
  }

  async function run(action) {
    if (!VISUAL_SEARCH_AVAILABLE) return;
    if (!enabled()) {
      status('Yerel görsel servisini başlatın. Metin sohbeti Supabase üzerinden çalışır.');
      return;
    }
    if (hooks.isBusy() || !state.brand) return;
    hooks.ensureChat();
    if (action === 'search' && !source) {
      status('Önce bir görsel seçin.');
      return;
    }
    const slug = state.brand.slug;
    const rev = hooks.revision();
    const searchMode = mode;
    const start = Date.now();
    const isCurrent = () => !!state.brand && state.brand.slug === slug && hooks.revision() === rev;
    running = true;
    hooks.syncBusyControls();
    let pending = null;
    try {
      if (action === 'search') {
        const image = encodedImage(SEND_SIDE);
        const thumb = 'data:image/jpeg;base64,' + encodedImage(THUMB_SIDE);
        hooks.bubble('user', MODE_TEXTS[searchMode].user, { image: thumb });
        pending = hooks.pendingBubble();
        hooks.save();
        await hooks.presentWhenReady(searchMode, start);
        await indexCatalog(slug, isCurrent);
        if (!isCurrent()) return;
        status(MODE_TEXTS[searchMode].searching);
        const answer = await invoke('ai_pilot_search', { brand: slug, mode: searchMode, imageBase64: image });
        if (isCurrent()) {
          const row = hooks.renderResults(answer, slug, searchMode, pending);
          pending = null;
          status(`${row.querySelectorAll('.ai-card-product').length} öneri hazır.`);
        }
      } else {
        $('#aiPilotIndex').textContent = 'Hazırlanıyor…';
        const answer = await indexCatalog(slug, isCurrent);
        await hooks.presentWhenReady('index', start);
        if (isCurrent()) {
          const skipped = Number(answer.skipped) || 0;
          status(`${answer.indexed} ürün hazır${skipped ? ` · ${skipped} görsel eksik` : ''}.`);
        }
      }
    } catch (e) {
      if (isCurrent()) {
        status(failureText(e));
        if (pending) {
          hooks.fillError(pending, `Arama tamamlanamadı: ${failureText(e)}`);
          pending = null;
        }
      }
    } finally {
      if (pending && !isCurrent()) pending.remove();
      running = false;
      $('#aiPilotIndex').textContent = 'Kataloğu hazırla';
      hooks.syncBusyControls();
      if (isCurrent()) hooks.save();
    }
  }

  // ---- dragging files over the window ----

  function canShowDragOverlay() {
    return VISUAL_SEARCH_AVAILABLE && !!state.brand && window.tarnAiPilotEnabled === true
      && (hooks.isOpen() || !hooks.otherModalOpen());
  }
  function showDragOverlay() {
    if (!canShowDragOverlay()) return;
    $('#aiDragTitle').textContent = mode === 'moodboard' && hooks.isOpen()
      ? 'Mekân görselini buraya bırakın' : 'Görseli buraya bırakın';
    $('#aiDragOverlay').hidden = false;
  }
  function hideDragOverlay() {
    $('#aiDragOverlay').hidden = true;
    $('#aiPilotDrop').classList.remove('over');
  }

  function nativeDrop(paths) {
    if (!VISUAL_SEARCH_AVAILABLE || !state.brand || window.tarnAiPilotEnabled !== true) return;
    const path = (Array.isArray(paths) ? paths : []).find((p) => typeof p === 'string' && mimeForName(p));
    if (!path) return;
    if (!hooks.isOpen()) {
      if (hooks.otherModalOpen()) return;
      hooks.openWindow('visual');
    }
    toolsOpen(true);
    loadDroppedPath(path);
  }

  function setupNativeDrop() {
    if (!IN_APP || !events) return;
    events.listen('file-drag-enter', () => {
      showDragOverlay();
      if (canShowDragOverlay() && hooks.isOpen()) $('#aiPilotDrop').classList.add('over');
    });
    events.listen('file-drag-leave', hideDragOverlay);
    events.listen('file-drop', (e) => {
      hideDragOverlay();
      nativeDrop(e.payload && e.payload.paths);
    });
  }

  function setup() {
    if (VISUAL_SEARCH_AVAILABLE) {
      modal.removeAttribute('data-visual-availability');
      $('#aiPilotDrop').dataset.dropZone = '';
    }
    for (const b of [$('#aiStartVisual'), $('#aiStartMood')]) {
      b.addEventListener('click', () => chooseMode(b.dataset.aiMode));
    }
    $('#aiChatAttach').addEventListener('click', () => {
      if (!VISUAL_SEARCH_AVAILABLE || hooks.isBusy()) return;
      toolsOpen(true);
      $('#aiPilotFile').click();
    });
    $('#aiPilotFile').addEventListener('change', (e) => {
      const file = e.target.files && e.target.files[0];
      if (file) loadFile(file);
    });
    const drop = $('#aiPilotDrop');
    drop.addEventListener('dragover', (e) => {
      if (!VISUAL_SEARCH_AVAILABLE) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
      showDragOverlay();
      drop.classList.add('over');
    });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', (e) => {
      if (!VISUAL_SEARCH_AVAILABLE) return;
      e.preventDefault();
      e.stopPropagation();
      hideDragOverlay();
      const file = e.dataTransfer && e.dataTransfer.files[0];
      if (file) loadFile(file);
    });
    document.addEventListener('dragover', (e) => {
      if (!e.dataTransfer || ![...e.dataTransfer.types].includes('Files')) return;
      if (!canShowDragOverlay()) return;
      e.dataTransfer.dropEffect = 'copy';
      showDragOverlay();
    });
    document.addEventListener('dragleave', (e) => {
      if (!e.relatedTarget) hideDragOverlay();
    });
    document.addEventListener('drop', (e) => {
      hideDragOverlay();
      if (!VISUAL_SEARCH_AVAILABLE || !state.brand) return;
      const target = e.target;
      if (target && target.closest && target.closest('#aiPilotDrop')) return;
      const inOther = target && target.closest && target.closest('.modal');
      if (inOther && inOther !== modal) return;
      const file = [...(e.dataTransfer ? e.dataTransfer.files : [])].find((f) => f.type.startsWith('image/'));
      if (!file) return;
      e.preventDefault();
      if (window.tarnAiPilotEnabled !== true) return;
      if (!hooks.isOpen()) hooks.openWindow('visual');
      loadFile(file);
    });
    setupNativeDrop();

    canvas.addEventListener('pointerdown', (e) => {
      if (mode !== 'visual' || !source) return;
      drag = bounded(point(e));
      canvas.setPointerCapture(e.pointerId);
    });
    canvas.addEventListener('pointermove', (e) => {
      if (!drag) return;
      selection = rectBetween(drag, bounded(point(e)));
      draw();
    });
    const end = () => {
      if (!drag) return;
      drag = null;
      if (selection && (selection.w < MIN_SELECTION_PX || selection.h < MIN_SELECTION_PX)) selection = null;
      draw();
    };
    canvas.addEventListener('pointerup', end);
    canvas.addEventListener('pointercancel', end);
    $('#aiPilotFull').addEventListener('click', () => {
      selection = null;
      draw();
    });
    $('#aiPilotIndex').addEventListener('click', () => run('index'));
    $('#aiPilotSearch').addEventListener('click', () => run('search'));
    setMode('visual');
    toolsOpen(false);
    syncControls();
  }

  return {
    busy: () => running,
    mode: () => mode,
    setMode,
    clearImage,
    setStatus: status,
    toolsOpen,
    syncControls,
    hideDragOverlay,
    clearFileInput() {
      $('#aiPilotFile').value = '';
    },
    setup,
  };
}

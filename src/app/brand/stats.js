// The statistics tab of the brand panel: period chips, six tiles, the trend
// chart drawn as inline SVG (no chart library: the application works
// offline), five tables and the product table saved as CSV. The reply is kept
// for the brand it was loaded for only.
import { listFailure, staleLine } from '../frame/list-load.js';
import {
  connectionBack, connectionIsLost, onConnectionChange, waitIfUnreached, forgetConnectionWait,
} from '../frame/connection.js';
import { $, invoke, toast } from '../frame/frame.js';
import { state } from '../frame/state.js';
import { failureText } from '../frame/failure-text.js';
import { el, bpError, bpLoading, bpTable } from './dom.js';
import {
  bpDonem as donem, statTiles, sparkBars, SPARK, productTable, unusedTable, collectionTable, companyTable,
  healthTable, statsCsv, csvFileName, staleStatsText,
} from './stats-helpers.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

// The statistics tab's failures, kept to that tab.
const statsError = (text) => bpError(text, 'stats');

// The chosen period in days (0: all); it survives closing the panel.
let bpDays = 30;
// The last reply, the slug of the brand it belongs to and when it came.
let bpStats = null;
let bpStatsBrand = null;
let bpStatsAt = null;
// Bumped by every load and clear, so that an answer for an earlier one is dropped.
let statsGen = 0;
// The brand whose statistics could not be loaded because the server could
// not be reached: they are loaded again once the connection is back, so the
// tab does not go on saying "çevrimdışı" when it is not.
let bpStatsUnreached = null;

export const statsBrand = () => bpStatsBrand;

export function bpDonem() {
  return donem(bpDays);
}

const TABLE_IDS = ['#bpProducts', '#bpUnused', '#bpCollections', '#bpCompanies', '#bpHealth'];

// Forgets the reply and empties everything drawn.
export function bpStatsTemizle() {
  statsGen++;
  bpStats = null;
  bpStatsBrand = null;
  bpStatsAt = null;
  bpStatsUnreached = null;
  forgetConnectionWait('stats');
  for (const id of ['#bpStatsMark', '#bpTiles', '#bpTrend', ...TABLE_IDS]) {
    const node = $(id);
    if (node) node.replaceChildren();
  }
  const count = $('#bpUnusedCount');
  if (count) count.textContent = '';
  const body = $('#bpStatsBody');
  if (body) body.hidden = true;
}

export async function bpLoadStats(force) {
  const brand = state.brand;
  if (!brand) return;
  if (bpStats && bpStatsBrand === brand.slug && !force) {
    markStale();
    return;
  }
  bpStatsTemizle();
  bpLoading('#bpTiles');
  statsError('');
  const slug = brand.slug;
  const mine = ++statsGen;
  const current = () => mine === statsGen && state.brand && state.brand.slug === slug;
  try {
    const reply = await invoke('brand_stats', { brand: slug, ...bpDonem() });
    if (!current()) return;
    connectionBack();
    bpStats = reply && typeof reply === 'object' ? reply : {};
    bpStatsBrand = slug;
    bpStatsAt = Date.now();
    bpDrawStats();
  } catch (e) {
    if (!current()) return;
    bpStatsTemizle();
    // Said in the tiles' place only: the error line is for the actions.
    $('#bpTiles').replaceChildren(listFailure('İstatistikler yüklenemedi', failureText(e), () => bpLoadStats(true)));
    if (waitIfUnreached('stats', e, loadUnreached)) bpStatsUnreached = slug;
  }
}

// The statistics that could not be reached, once the connection is back
// (a try that fails again waits again; another brand's are forgotten when
// it opens).
function loadUnreached() {
  return state.brand && state.brand.slug === bpStatsUnreached ? bpLoadStats(true) : undefined;
}

// The numbers shown were loaded before the connection was lost: a line
// above them says so, with since when, until they are loaded again or the
// connection is back.
function markStale() {
  const mark = $('#bpStatsMark');
  if (!mark) return;
  const shown = bpStats !== null && state.brand && bpStatsBrand === state.brand.slug;
  if (shown && connectionIsLost()) mark.replaceChildren(staleLine(staleStatsText(bpStatsAt), () => bpLoadStats(true)));
  else mark.replaceChildren();
}

function drawTiles(overview, products) {
  const tiles = $('#bpTiles');
  tiles.replaceChildren(...statTiles(overview, products).map((t) => {
    const tile = el('div', 'bps-tile');
    tile.title = t.tip;
    tile.append(el('b', 'bps-value', t.value), el('span', 'bps-label', t.label));
    if (t.note) tile.append(el('span', 'bps-note', t.note));
    return tile;
  }));
}

function svg(tag, attrs) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
}

// The trend chart with its legend, or a line saying there is nothing.
export function bpSpark(series) {
  const target = $('#bpTrend');
  const bars = sparkBars(series);
  if (bars.length === 0) {
    target.replaceChildren(el('p', 'bps-empty', 'Bu dönemde kayıt yok.'));
    return;
  }
  const chart = svg('svg', {
    class: 'bps-spark',
    viewBox: `0 0 ${SPARK.width} ${SPARK.height}`,
    preserveAspectRatio: 'none',
    role: 'img',
    'aria-label': 'Eğilim',
  });
  for (const b of bars) {
    const rect = svg('rect', { class: b.cls, x: b.x, y: b.y, width: b.width, height: b.height });
    const tip = svg('title', {});
    tip.textContent = b.title;
    rect.append(tip);
    chart.append(rect);
  }
  const legend = el('div', 'bps-legend');
  for (const [cls, label] of [['dl', 'indirme'], ['sc', 'sahnede kullanım']]) {
    const key = el('span', 'bps-key');
    key.append(el('i', 'bps-swatch ' + cls), document.createTextNode(label));
    legend.append(key);
  }
  target.replaceChildren(chart, legend);
}

function drawTable(selector, table) {
  bpTable($(selector), table.headers, table.rows, table.numFrom);
}

export function bpDrawStats() {
  const s = bpStats || {};
  drawTiles(s.overview, s.products);
  bpSpark(s.timeseries);
  drawTable('#bpProducts', productTable(s.products));
  const unused = unusedTable(s.products);
  drawTable('#bpUnused', unused);
  $('#bpUnusedCount').textContent = unused.rows.length > 0 ? unused.rows.length + ' ürün' : '';
  drawTable('#bpCollections', collectionTable(s.collections));
  drawTable('#bpCompanies', companyTable(s.companies));
  drawTable('#bpHealth', healthTable(s.health));
  $('#bpStatsBody').hidden = false;
  markStale();
}

function markChips() {
  for (const chip of document.querySelectorAll('#bpChips [data-days]')) {
    const on = Number(chip.dataset.days) === bpDays;
    chip.classList.toggle('on', on);
    chip.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
}

async function saveCsv() {
  if (!bpStats || !Array.isArray(bpStats.products)) {
    statsError('Önce istatistikleri yükleyin.');
    return;
  }
  const btn = $('#bpCsvBtn');
  btn.disabled = true;
  try {
    const path = await invoke('save_text_file', {
      suggestedName: csvFileName(bpStatsBrand), contents: statsCsv(bpStats.products),
    });
    if (path) toast('CSV kaydedildi', path);
  } catch (e) {
    statsError('CSV kaydedilemedi: ' + failureText(e));
  } finally {
    btn.disabled = false;
  }
}

export function setupStats() {
  markChips();
  for (const chip of document.querySelectorAll('#bpChips [data-days]')) {
    chip.addEventListener('click', () => {
      bpDays = Number(chip.dataset.days);
      markChips();
      bpLoadStats(true);
    });
  }
  $('#bpCsvBtn').addEventListener('click', saveCsv);
  onConnectionChange(markStale);
}

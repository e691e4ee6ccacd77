// The product health panel of the product console (#padmHealth, under the
// list): a product's recent model checks, newest first (the ZIP import's
// static checks and the imported 3ds Max reports), and the approval of a
// warning, which publishes the product.
import { $, invoke, toast } from '../frame/frame.js';
import { errorText } from '../frame/helpers.js';
import { el, button } from '../frame/dom.js';
import { failureText } from '../frame/failure-text.js';
import { listFailure } from '../frame/list-load.js';
import {
  padmBrand, padmRefreshMainWindow, renderProdAdminList, showProdAdminError, addPadmRowAction, forgetRow, onPadmView,
} from './products.js';
import { healthHead, healthMeta, healthCheckLines, showsProductApproval } from './variants-helpers.js';

// The panel, made under the product list the first time it is needed.
function panel() {
  let p = $('#padmHealth');
  if (!p) {
    p = el('div', 'padm-health');
    p.id = 'padmHealth';
    p.setAttribute('aria-label', 'Sağlık geçmişi');
    p.hidden = true;
    const anchor = $('#padmEmpty') || $('#padmList');
    anchor.after(p);
  }
  return p;
}

function entrySection(entry) {
  const section = el('div', 'padm-health-entry');
  section.append(el('b', 'padm-health-head', healthHead(entry)));
  const meta = healthMeta(entry);
  if (meta) section.append(el('div', 'padm-health-meta', meta));
  for (const line of healthCheckLines(entry)) section.append(el('div', 'padm-health-check', line));
  return section;
}

function approvalButton(row) {
  const b = button('Uyarıyı onayla ve yayınla', 'btn-mini btn-primary padm-health-approve', async () => {
    b.disabled = true;
    const brand = padmBrand();
    try {
      await invoke('admin_approve_health_warning', { productId: row.id });
    } catch (err) {
      showProdAdminError(errorText(err));
      b.disabled = false;
      return;
    }
    row.health_approved_at = new Date().toISOString();
    row.is_active = true;
    forgetRow(row);
    renderProdAdminList();
    padmRefreshMainWindow(brand);
    toast('Ürün yayınlandı', row.sku ?? '');
  });
  return b;
}

// The row the panel shows, and a count that drops the answer of a panel
// closed or opened for another row meanwhile.
let shownRow = null;
let healthGen = 0;

export function closeProductHealth() {
  healthGen++;
  shownRow = null;
  const p = $('#padmHealth');
  if (p) {
    p.hidden = true;
    p.replaceChildren();
  }
}

export async function showProductHealth(row) {
  const p = panel();
  const mine = ++healthGen;
  shownRow = row;
  p.hidden = false;
  p.dataset.productId = String(row.id ?? '');
  p.replaceChildren(el('h3', 'padm-health-title', `${row.sku ?? ''} · Sağlık geçmişi`));
  let entries;
  let total = null;
  try {
    const answer = await invoke('admin_health_history', { productId: row.id, withTotal: true });
    entries = answer && answer.entries;
    total = answer && answer.total;
  } catch (err) {
    if (mine !== healthGen) return;
    showProdAdminError('Sağlık geçmişi alınamadı: ' + errorText(err));
    p.append(listFailure('Sağlık geçmişi yüklenemedi', failureText(err), () => showProductHealth(row)));
    return;
  }
  if (mine !== healthGen) return;
  if (!Array.isArray(entries) || entries.length === 0) {
    p.append(el('p', 'padm-health-none', 'Bu ürün için henüz sağlık kontrolü yok.'));
  } else {
    for (const entry of entries) p.append(entrySection(entry));
    // The history holds the newest checks only: say how many older ones are left out.
    if (Number.isInteger(total) && total > entries.length) {
      p.append(el('p', 'padm-health-cut',
        `Son ${entries.length} kontrol gösteriliyor; daha eski ${total - entries.length} kontrol gösterilmiyor.`));
    }
  }
  if (showsProductApproval(row)) p.append(approvalButton(row));
}

export function setupProductHealth() {
  addPadmRowAction((row) => button('Sağlık', 'btn-mini padm-health-btn', () => showProductHealth(row)));
  // The panel goes with its product: another brand, a reload, the edit form,
  // the console closed, or a filter that hides the row.
  onPadmView((visible) => {
    if (shownRow && !(visible && visible.includes(shownRow))) closeProductHealth();
  });
}

// The support window: a form for a new ticket, kept as a draft on this
// computer while the user types, and the list of the user's tickets (every
// ticket for a platform administrator) with their messages, the screenshot,
// the retry of a screenshot still waiting and the administrators' status
// picker. Texts written by users (subjects, descriptions, messages, reports)
// are set as text only.
//
// The workspace's project list and empty-list paragraph, and the 3ds Max
// report summary, come through the router (`loadWorkspace`,
// `workspaceEmpty`, `summarizeMaxDiag`); a missing entry counts as an empty
// workspace, a plain paragraph and no findings.
import { el } from '../frame/dom.js';
import { failureText } from '../frame/failure-text.js';
import { listFailure, loadTurns, nextLoad, isNewestLoad } from '../frame/list-load.js';
import { $, invoke, toast, openModal, closeModal, state } from '../frame/frame.js';
import { errorText, trDateTime } from '../frame/helpers.js';
import { outcomeUnknown } from '../frame/write-outcome.js';
import { visibleName } from '../frame/file-paths.js';
import { has, open } from '../frame/router.js';
import {
  watchForm, checkForm, setFieldMessage, clearFieldMessage, clearFormMessages,
} from '../frame/field-message.js';
import {
  SUPPORT_STATUS_OPTIONS, acceptableImage, imageMimeForPath, ticketMetaLine, buildDraft, maxReportOf,
  pictureMime, messageAuthor,
  supportFieldProblems,
} from './support-helpers.js';

export const AUTOSAVE_MS = 600;

let supportDraftImage = null;
let supportImageUrl = null;
let supportDraftTimer = null;
const supportFields = [
  'supportCategory', 'supportSubject', 'supportDescription', 'supportProject', 'supportJob', 'supportDiagnostics',
];

function emptyNote(text) {
  if (has('workspaceEmpty')) {
    try {
      const node = open('workspaceEmpty', text);
      if (node instanceof Node) return node;
    } catch {
      // a plain paragraph below
    }
  }
  return el('p', 'workspace-empty', text);
}

function currentSupportDraft() {
  return buildDraft({
    category: $('#supportCategory').value,
    subject: $('#supportSubject').value,
    description: $('#supportDescription').value,
    project: $('#supportProject').value || pendingProject || '',
    job: $('#supportJob').value,
    diagnostics: $('#supportDiagnostics').checked,
  }, state.selected, state.products);
}

// ---- preview of the screenshot ----

function revokePreview() {
  if (supportImageUrl) URL.revokeObjectURL(supportImageUrl);
  supportImageUrl = null;
}

function showPreview(blob) {
  revokePreview();
  supportImageUrl = URL.createObjectURL(blob);
  const img = $('#supportImagePreview');
  img.src = supportImageUrl;
  img.hidden = false;
}

function hidePreview() {
  const img = $('#supportImagePreview');
  img.hidden = true;
  img.removeAttribute('src');
  showImageName(null);
}

// The file choice's line: the chosen file's name, its hidden characters
// written out as the file dialog shows them (a direction override would
// make "rapor\u202egpj.png" read as "raporgnp.jpg"), or that none is
// chosen; "Kaldır" only while a screenshot is held.
function showImageName(name) {
  $('#supportImageName').textContent = name ? visibleName(name) : 'Dosya seçilmedi';
  $('#supportImageClear').hidden = !name;
}

// ---- opening ----

// The draft's project while the project list is still being loaded (it is
// chosen once listed, and a draft saved meanwhile keeps it); null once the
// list is there or the user chose in it.
let pendingProject = null;
let projectsGen = 0;

// The project list: the projects known now at once, then those of a fresh
// load of the workspace, which may take long (a slow server). The choice
// the user made meanwhile stays; else `wanted` (the draft's) is chosen.
async function fillProjects(wanted) {
  const gen = ++projectsGen;
  const select = $('#supportProject');
  const draw = (choice) => {
    select.replaceChildren(new Option('Seçilmedi', ''));
    const projects = Array.isArray(state.workspace?.projects) ? state.workspace.projects : [];
    for (const p of projects) {
      if (!p || p.deleted_at || typeof p.id !== 'string') continue;
      select.append(new Option(String(p.name ?? ''), p.id));
    }
    select.value = [...select.options].some((o) => o.value === choice) ? choice : '';
  };
  pendingProject = wanted || null;
  draw(wanted);
  if (has('loadWorkspace')) {
    try {
      await open('loadWorkspace');
    } catch {
      // the projects already known serve
    }
  }
  if (gen !== projectsGen) return;
  draw(select.value || pendingProject || '');
  pendingProject = null;
}

// While the stored draft is read the form takes no typing: the draft would
// overwrite what was typed.
function setFormBusy(on) {
  const form = $('#supportForm');
  form.inert = on;
  if (on) form.setAttribute('aria-busy', 'true');
  else form.removeAttribute('aria-busy');
}

export async function openSupport() {
  const modal = $('#supportModal');
  openModal(modal);
  $('#supportListTab').textContent = state.role === 'admin' ? 'Tüm kayıtlar' : 'Kayıtlarım';
  clearFormMessages($('#supportForm'));
  showSupportTab('new');
  setFormBusy(true);
  let project = '';
  try {
    const draft = await invoke('support_draft_read');
    $('#supportCategory').value = draft.category || 'product';
    $('#supportSubject').value = draft.subject || '';
    $('#supportDescription').value = draft.description || '';
    project = draft.project_id || '';
    $('#supportJob').value = draft.job_id || '';
    $('#supportDiagnostics').checked = !!draft.include_diagnostics;
    updateSupportDiagnostics();
    const image = await invoke('support_draft_image_read');
    revokePreview();
    if (image && Array.isArray(image.bytes)) {
      supportDraftImage = { mime: image.mime, bytes: image.bytes };
      showPreview(new Blob([new Uint8Array(image.bytes)], { type: image.mime }));
      showImageName('Taslakta saklanan ekran görüntüsü');
    } else {
      supportDraftImage = null;
      hidePreview();
    }
  } catch (e) {
    toast('Destek taslağı açılamadı', errorText(e));
  } finally {
    setFormBusy(false);
  }
  await fillProjects(project);
}

export function closeSupport() {
  closeModal('#supportModal');
}

function showSupportTab(which) {
  const list = which === 'list';
  $('#supportForm').hidden = list;
  $('#supportTickets').hidden = !list;
  $('#supportNewTab').classList.toggle('active', !list);
  $('#supportListTab').classList.toggle('active', list);
  $('#supportNewTab').setAttribute('aria-selected', String(!list));
  $('#supportListTab').setAttribute('aria-selected', String(list));
  if (list) renderSupportTickets();
}

// ---- the draft ----

// The draft save in flight, so that sending waits for it: a save that
// landed after the ticket's creation would bring back the draft it emptied.
let supportDraftSaving = null;

async function saveSupportDraft() {
  const status = $('#supportDraftStatus');
  const saving = invoke('support_draft_save', { draft: currentSupportDraft() });
  supportDraftSaving = saving.catch(() => {});
  try {
    await saving;
    status.textContent = 'Taslak bu bilgisayarda kaydedildi.';
  } catch (e) {
    status.textContent = 'Taslak kaydedilemedi: ' + errorText(e);
  }
}

function scheduleAutosave() {
  clearTimeout(supportDraftTimer);
  supportDraftTimer = setTimeout(() => {
    supportDraftTimer = null;
    saveSupportDraft();
  }, AUTOSAVE_MS);
}

async function updateSupportDiagnostics() {
  const pre = $('#supportDiagnosticsPreview');
  if (!$('#supportDiagnostics').checked) {
    pre.hidden = true;
    return;
  }
  try {
    pre.textContent = JSON.stringify(await invoke('support_diagnostics_preview'), null, 2);
  } catch (e) {
    pre.textContent = errorText(e);
  }
  pre.hidden = false;
}

const IMAGE_RULE = 'PNG, JPEG veya WebP; en fazla 5 MB.';

// A screenshot that may not be attached: said at the field and in a toast;
// nothing of it stays (no preview, no held image, no stored draft image).
function refuseImage(text) {
  toast('Görsel geçersiz', text);
  setFieldMessage($('#supportImagePick'), text);
  $('#supportImage').value = '';
  revokePreview();
  hidePreview();
  supportDraftImage = null;
  invoke('support_draft_image_clear').catch(() => {});
}

// Whether `blob` decodes as a picture (a file that only looks like one by
// its first bytes would show as a broken preview).
async function decodes(blob) {
  const url = URL.createObjectURL(blob);
  try {
    const probe = new Image();
    probe.src = url;
    await probe.decode();
    return probe.naturalWidth > 0;
  } catch {
    return false;
  } finally {
    URL.revokeObjectURL(url);
  }
}

// Takes a chosen picture (`name`, `bytes` as a list of numbers): checked by
// its content, shown, held and stored as the draft's screenshot.
async function takeImage(name, bytes) {
  const mime = pictureMime(bytes);
  const blob = mime ? new Blob([new Uint8Array(bytes)], { type: mime }) : null;
  if (!blob || !(await decodes(blob))) {
    refuseImage(IMAGE_RULE);
    return;
  }
  clearFieldMessage($('#supportImagePick'));
  showPreview(blob);
  showImageName(name);
  const image = { mime, bytes };
  supportDraftImage = image;
  try {
    await invoke('support_draft_image_save', { image });
  } catch (e) {
    toast('Ekran görüntüsü taslağı kaydedilemedi', errorText(e));
  }
}

async function onImageChange() {
  const input = $('#supportImage');
  const file = input.files && input.files[0];
  revokePreview();
  if (!file) {
    hidePreview();
    clearFieldMessage($('#supportImagePick'));
    supportDraftImage = null;
    try {
      await invoke('support_draft_image_clear');
    } catch (e) {
      toast('Ekran görüntüsü taslağı temizlenemedi', errorText(e));
    }
    return;
  }
  if (!acceptableImage(file)) {
    refuseImage(IMAGE_RULE);
    return;
  }
  await takeImage(file.name, Array.from(new Uint8Array(await file.arrayBuffer())));
}

// "Dosya seç": the program's own file dialog, in the window as in browser
// mode and as every other pick (the web view's chooser would speak its own
// language), with the file checked by the back end before its bytes come
// back.
async function pickImage() {
  const pick = $('#supportImagePick');
  pick.disabled = true;
  try {
    const chosen = await invoke('support_pick_image');
    if (chosen && Array.isArray(chosen.bytes)) await takeImage(String(chosen.name ?? ''), chosen.bytes);
  } catch (e) {
    refuseImage(errorText(e));
  } finally {
    pick.disabled = false;
  }
}

// ---- sending ----

async function pendingTickets() {
  try {
    const ids = await invoke('support_pending_attachments');
    return new Set(Array.isArray(ids) ? ids : []);
  } catch {
    return new Set();
  }
}

// The form's own rules, each refusal at its field; true when all pass.
function formPasses() {
  const form = $('#supportForm');
  if (!checkForm(form)) return false;
  const problems = supportFieldProblems({
    supportSubject: $('#supportSubject').value, supportDescription: $('#supportDescription').value,
  });
  for (const [id, text] of problems) setFieldMessage($('#' + id), text);
  if (problems.length) $('#' + problems[0][0]).focus();
  return problems.length === 0;
}

async function onSubmit(e) {
  e.preventDefault();
  if (!formPasses()) return;
  const submit = $('#supportSubmit');
  submit.disabled = true;
  const image = supportDraftImage;
  clearTimeout(supportDraftTimer);
  supportDraftTimer = null;
  await supportDraftSaving;
  try {
    let ticket;
    try {
      ticket = await invoke('support_create', { draft: currentSupportDraft() });
    } catch (err) {
      await saveSupportDraft();
      if (outcomeUnknown(err)) toast('Destek kaydı gönderildi mi bilinmiyor', errorText(err));
      else toast('Destek kaydı gönderilemedi', errorText(err));
      return;
    }
    let keepImage = false;
    if (image) {
      try {
        await invoke('support_retry_attachment', { ticketId: ticket.id });
      } catch {
        if ((await pendingTickets()).has(ticket.id)) {
          toast('Kayıt açıldı, görsel bekliyor', 'Kayıtlarım bölümünden yeniden gönderebilirsiniz.');
        } else {
          try {
            await invoke('support_upload_image', { ticketId: ticket.id, bytes: image.bytes, mime: image.mime });
          } catch (err) {
            keepImage = true;
            toast(outcomeUnknown(err) ? 'Kayıt açıldı, görsel eklendi mi bilinmiyor' : 'Kayıt açıldı, görsel eklenemedi',
              errorText(err));
          }
        }
      }
    }
    if (!keepImage) {
      try {
        await invoke('support_draft_image_clear');
        supportDraftImage = null;
      } catch (err) {
        toast('Gönderildi; yerel görsel taslağı temizlenemedi', errorText(err));
      }
    }
    $('#supportSubject').value = '';
    $('#supportDescription').value = '';
    $('#supportImage').value = '';
    revokePreview();
    hidePreview();
    toast('Destek kaydı oluşturuldu', ticket.subject);
    showSupportTab('list');
  } finally {
    submit.disabled = false;
  }
}

// ---- the ticket list ----

// Each opening of the list and each retry loads it anew; only the newest
// load's answer is drawn.
const ticketLoads = loadTurns();

async function renderSupportTickets() {
  const box = $('#supportTickets');
  const turn = nextLoad(ticketLoads);
  let tickets;
  try {
    tickets = await invoke('support_list');
  } catch (e) {
    if (isNewestLoad(ticketLoads, turn)) {
      box.replaceChildren(listFailure('Destek kayıtları yüklenemedi', failureText(e), renderSupportTickets));
    }
    return;
  }
  const waiting = await pendingTickets();
  if (!isNewestLoad(ticketLoads, turn)) return;
  if (!Array.isArray(tickets) || tickets.length === 0) {
    box.replaceChildren(emptyNote('Henüz destek kaydı yok.'));
    return;
  }
  box.replaceChildren(...tickets.map((t) => ticketCard(t, waiting)));
}

function ticketCard(ticket, waiting) {
  const card = el('div', 'sup-ticket');
  card.dataset.ticketId = ticket.id;
  const head = el('button', 'sup-ticket-head');
  head.type = 'button';
  const meta = el('span', 'sup-ticket-meta', ticketMetaLine(ticket, waiting.has(ticket.id)));
  head.append(el('span', 'sup-ticket-subject', ticket.subject), meta);
  head.setAttribute('aria-expanded', 'false');
  const detail = el('div', 'sup-ticket-detail');
  detail.hidden = true;
  const rewriteMeta = () => {
    meta.textContent = ticketMetaLine(ticket, waiting.has(ticket.id));
  };
  head.addEventListener('click', () => {
    const opening = detail.hidden;
    detail.hidden = !opening;
    head.setAttribute('aria-expanded', String(opening));
    if (opening) buildDetail(ticket, detail, waiting, rewriteMeta);
  });
  card.append(head, detail);
  return card;
}

function buildDetail(ticket, detail, waiting, rewriteMeta) {
  detail.replaceChildren(el('p', 'sup-desc', ticket.description));

  const report = maxReportOf(ticket);
  if (report) {
    let lines = [];
    if (has('summarizeMaxDiag')) {
      try {
        lines = open('summarizeMaxDiag', report) || [];
      } catch {
        lines = [];
      }
    }
    if (lines.length > 0) detail.append(el('p', 'sup-findings', lines.map((l) => '• ' + l).join('\n')));
    const raw = el('details', 'sup-raw');
    raw.append(el('summary', null, 'Ham tanılama raporu'), el('pre', 'sup-pre', JSON.stringify(report, null, 2)));
    detail.append(raw);
  }

  if (waiting.has(ticket.id)) {
    const retry = el('button', 'btn-mini', 'Ekran görüntüsünü yeniden gönder');
    retry.type = 'button';
    retry.addEventListener('click', async () => {
      retry.disabled = true;
      try {
        await invoke('support_retry_attachment', { ticketId: ticket.id });
        waiting.delete(ticket.id);
        retry.remove();
        rewriteMeta();
        toast('Ekran görüntüsü eklendi', ticket.subject);
      } catch (e) {
        toast(outcomeUnknown(e) ? 'Görsel gönderildi mi bilinmiyor' : 'Görsel gönderilemedi', errorText(e));
        retry.disabled = false;
      }
    });
    detail.append(retry);
  }

  if (typeof ticket.attachment_path === 'string' && ticket.attachment_path) {
    const show = el('button', 'btn-mini', 'Ekran görüntüsünü göster');
    show.type = 'button';
    show.addEventListener('click', async () => {
      try {
        const bytes = await invoke('support_read_image', { path: ticket.attachment_path });
        const blob = new Blob([new Uint8Array(bytes)], { type: imageMimeForPath(ticket.attachment_path) });
        const img = el('img', 'sup-attachment');
        img.alt = 'Destek ekran görüntüsü';
        img.src = URL.createObjectURL(blob);
        detail.append(img);
        show.remove();
      } catch (e) {
        toast('Görsel açılamadı', errorText(e));
      }
    });
    detail.append(show);
  }

  if (state.role === 'admin') {
    const picker = el('select', 'sup-status-picker');
    picker.setAttribute('aria-label', 'Durum');
    for (const [value, label] of SUPPORT_STATUS_OPTIONS) picker.append(new Option(label, value));
    picker.value = ticket.status;
    picker.addEventListener('change', async () => {
      const previous = ticket.status;
      const next = picker.value;
      try {
        await invoke('support_set_status', { ticketId: ticket.id, status: next });
        ticket.status = next;
        rewriteMeta();
      } catch (e) {
        toast(outcomeUnknown(e) ? 'Durum güncellendi mi bilinmiyor' : 'Durum güncellenemedi', errorText(e));
        picker.value = previous;
      }
    });
    detail.append(picker);
  }

  const messages = el('div', 'sup-messages');
  detail.append(messages);
  const note = (m) => {
    const who = messageAuthor(m, ticket, state.role);
    const item = el('div', 'sup-note' + (who.own ? ' own' : ''));
    const head = el('div', 'sup-note-head');
    head.append(el('span', 'sup-note-who', who.name));
    const when = trDateTime(m.created_at);
    if (when) {
      const time = el('time', 'sup-note-time', when);
      time.dateTime = String(m.created_at);
      head.append(time);
    }
    item.append(head, el('p', 'sup-msg', String(m.body ?? '')));
    return item;
  };
  // A conversation that could not be read says so in its place: an empty
  // one reads as a ticket nobody answered. Only the newest load's answer is
  // drawn (the detail is built anew at each opening, with a list of its own).
  const messageLoads = loadTurns();
  const loadMessages = () => {
    const turn = nextLoad(messageLoads);
    return invoke('support_messages', { ticketId: ticket.id })
      .then((list) => {
        if (!isNewestLoad(messageLoads, turn)) return;
        // After a failure, the box goes (with the replies sent since: the
        // list has them).
        if (messages.querySelector('.list-failed')) messages.replaceChildren();
        for (const m of Array.isArray(list) ? list : []) if (m && typeof m === 'object') messages.append(note(m));
      })
      .catch((e) => {
        if (!isNewestLoad(messageLoads, turn)) return;
        messages.replaceChildren(listFailure('Yazışma yüklenemedi', failureText(e), loadMessages));
        toast('Yazışma alınamadı', errorText(e));
      });
  };
  loadMessages();

  const box = el('textarea', 'sup-reply');
  box.maxLength = 5000;
  box.rows = 2;
  box.placeholder = 'Yanıtınız';
  const send = el('button', 'btn-mini btn-primary', 'Yanıt gönder');
  send.type = 'button';
  send.addEventListener('click', async () => {
    const body = box.value.trim();
    if (!body) return;
    send.disabled = true;
    try {
      const sent = await invoke('support_reply', { ticketId: ticket.id, body });
      // The back end gives the stored message back; failing that, the reply
      // is the reader's own: a user's as the ticket's writer, an
      // administrator's as support.
      messages.append(note(sent && typeof sent === 'object' ? sent
        : { body, sender_profile_id: state.role === 'admin' ? null : ticket.profile_id }));
      box.value = '';
    } catch (e) {
      toast(outcomeUnknown(e) ? 'Yanıt gönderildi mi bilinmiyor' : 'Yanıt gönderilemedi', errorText(e));
    } finally {
      send.disabled = false;
    }
  });
  const row = el('div', 'sup-reply-row');
  row.append(box, send);
  detail.append(row);
}

// ---- wiring ----

export function setupSupport() {
  const modal = $('#supportModal');
  if (!modal) return;
  // The rail button sits in the workspace group, after the favourites.
  let button = $('#supportBtn');
  if (!button) {
    button = el('button', 'rail-item', 'Destek');
    button.type = 'button';
    button.id = 'supportBtn';
    const favorites = $('#favoritesBtn');
    if (favorites) favorites.after(button);
    else $('#rail')?.append(button);
  }
  button.addEventListener('click', () => openSupport());
  $('#supportClose').addEventListener('click', closeSupport);
  modal.addEventListener('click', (e) => {
    if (e.target === modal) closeSupport();
  });
  $('#supportNewTab').addEventListener('click', () => showSupportTab('new'));
  $('#supportListTab').addEventListener('click', () => showSupportTab('list'));
  for (const id of supportFields) $('#' + id).addEventListener('input', scheduleAutosave);
  // A project chosen by the user wins over the draft's, still to be listed.
  $('#supportProject').addEventListener('change', () => {
    pendingProject = null;
  });
  $('#supportDiagnostics').addEventListener('change', updateSupportDiagnostics);
  $('#supportImage').addEventListener('change', onImageChange);
  $('#supportImagePick').addEventListener('click', pickImage);
  $('#supportImageClear').addEventListener('click', () => {
    $('#supportImage').value = '';
    onImageChange();
  });
  watchForm($('#supportForm'));
  $('#supportSaveDraft').addEventListener('click', saveSupportDraft);
  $('#supportForm').addEventListener('submit', onSubmit);
}

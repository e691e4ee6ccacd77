// Waiting for a host job's result, and the renderer helpers of the transfer.
// Pure: the timers and the command call come in, so node:test drives them.
import { rendererFamily, modelRenderers, variantHasOwnModel } from '../frame/renderers.js';
import { bytesText } from '../frame/format.js';

export const WAIT = { warnMs: 60000, stopMs: 180000, pollMs: 1000, withdrawMs: 10000 };

// The give-up's words while the job may still be in its host's queue (the
// withdrawal found no answer).
export const QUEUED_TEXT = 'zaman aşımı — iş kuyrukta bekliyor';

// The give-up's failure for a job its host has taken but not finished: its
// outcome is unknown, not failed (`taken` says so).
export function takenFailure(hostName) {
  const e = new Error(`zaman aşımı — ${hostName} işi aldı ama sonucu henüz gelmedi`);
  e.taken = true;
  e.unknown = true;
  return e;
}

// The give-up's failure for a job found neither waiting, nor taken, nor
// answered (its file was deleted, or a host lost it): it is no longer in the
// queue, and its outcome is unknown (`unknown` says so).
export function goneFailure() {
  const e = new Error('zaman aşımı — iş artık kuyrukta değil, sonucu da gelmedi');
  e.unknown = true;
  return e;
}

const final = (r) => r && typeof r.status === 'string' && r.status && r.status !== 'pending';

// Polls `job_status` until the job leaves "pending". After `warnMs` the line
// says the host does not answer; after `stopMs` the wait gives up, whether or
// not a call is still outstanding: the job is withdrawn (`job_withdraw`), so
// that no host takes it once the user is told it failed. The withdrawal's
// answer ends the wait: the "dropped" result of a job taken out of the inbox
// (or the host's result written meanwhile) resolves it; a job its host has
// taken rejects with `takenFailure`, one found nowhere with `goneFailure`; no answer within `withdrawMs` (or a
// failed call) rejects with QUEUED_TEXT. The first outcome wins.
// `onPending`, when given, sees every "pending" answer (its `taken` says
// whether the host has taken the job from its inbox).
export function waitForResult(jobId, setLine, hostName, env, onPending = null) {
  const { invoke, setTimeout, clearTimeout } = env;
  const timing = { ...WAIT, ...env.timing };
  return new Promise((resolve, reject) => {
    let done = false;
    let stopping = false;
    let poll = null;
    let giveUp = null;
    const finish = (fn, value) => {
      if (done) return;
      done = true;
      clearTimeout(warn);
      clearTimeout(stop);
      clearTimeout(poll);
      clearTimeout(giveUp);
      fn(value);
    };
    const warn = setTimeout(() => {
      if (!done && !stopping) setLine(`${hostName} yanıt vermiyor — açık bir diyalog olabilir`);
    }, timing.warnMs);
    const stop = setTimeout(() => {
      if (done) return;
      stopping = true;
      clearTimeout(poll);
      giveUp = setTimeout(() => finish(reject, new Error(QUEUED_TEXT)), timing.withdrawMs);
      invoke('job_withdraw', { jobId }).then((r) => {
        if (final(r)) finish(resolve, r);
        else if (r && r.taken === true) finish(reject, takenFailure(hostName));
        // A pending answer that says nothing of a host taking it: the job is
        // in no inbox and no host's hands.
        else if (r && r.status === 'pending' && typeof r.taken !== 'boolean') finish(reject, goneFailure());
        else finish(reject, new Error(QUEUED_TEXT));
      }, () => finish(reject, new Error(QUEUED_TEXT)));
    }, timing.stopMs);
    const ask = () => {
      if (done || stopping) return;
      invoke('job_status', { jobId }).then((r) => {
        if (done) return;
        if (final(r)) finish(resolve, r);
        else if (!stopping) {
          if (onPending) onPending(r);
          poll = setTimeout(ask, timing.pollMs);
        }
      }, (e) => {
        // Once the wait gives up, the withdrawal's answer ends it.
        if (!stopping) finish(reject, e instanceof Error ? e : new Error(String(e)));
      });
    };
    ask();
  });
}

// A job waits in its host's inbox until the host takes it; only then does
// the host merge it. `onTaken` runs once, at the first "pending" answer
// that says the host has taken the job.
export function whenTaken(onTaken) {
  let seen = false;
  return (r) => {
    if (seen || !r || r.taken !== true) return;
    seen = true;
    onTaken();
  };
}

// What the transfer shows while its job waits for the host to take it.
export function untakenText(host) {
  return host === 'sketchup' ? "SketchUp'ın işi alması bekleniyor" : "3ds Max'in işi alması bekleniyor";
}

// How many materials a merge renamed: the bridges write the list of renamed
// names or only their number; anything else counts as none.
export function renamedCount(value) {
  if (Array.isArray(value)) return value.length;
  if (typeof value === 'number' && Number.isFinite(value) && value > 0) return Math.floor(value);
  return 0;
}

export const RENDERER_LABEL = Object.freeze({ corona: 'Corona', vray: 'V-Ray' });

// The renderer whose model a plain fetch takes: the connected 3ds Max scene's
// family, else the brand's renderer, when the product has that model; else
// the first model there is; null for a product without per-renderer models.
export function preferredRenderer(p, v, maxRenderer, brandRenderer) {
  const available = modelRenderers(p, v);
  if (!available.length) return null;
  for (const name of [maxRenderer, brandRenderer]) {
    const family = rendererFamily(name);
    if (family && available.includes(family)) return family;
  }
  return available[0];
}

// The cache state of one renderer's model: cached, update_available or cloud.
export function rendererCacheState(p, renderer) {
  const mine = (p.cachedModels || []).filter((m) => (m.renderer ?? null) === (renderer ?? null));
  const current = mine.find((m) => m.current === true);
  if (current) return { state: 'cached', version: current.version ?? null };
  if (mine.length) return { state: 'update_available', version: mine[0].version ?? null };
  return { state: 'cloud', version: null };
}

// Variant models fetched since the page was loaded: the catalogue's cache
// states describe the product's own models only.
export function modelKey(v, renderer) {
  return `${v.id}|${renderer ?? ''}|${v.model_version ?? ''}`;
}

// The cache state of the model a transfer of `p` with variant `v` and
// `renderer` takes: the variant's own model when it has one (cached once
// fetched in this session), else the product's model of that renderer.
export function modelCacheState(p, v, renderer, fetched) {
  if (!variantHasOwnModel(v)) return rendererCacheState(p, renderer);
  return fetched.has(modelKey(v, renderer))
    ? { state: 'cached', version: v.model_version ?? null }
    : { state: 'cloud', version: null };
}

// The renderer to send for a scene renderer text, with a note for the user;
// `{ ask: [..] }` when both models exist and the scene's renderer is unknown.
export function chooseRenderer(p, v, sceneRenderer) {
  const available = modelRenderers(p, v);
  if (!available.length) return { renderer: null, note: null };
  const family = rendererFamily(sceneRenderer);
  if (family && available.includes(family)) return { renderer: family, note: null };
  if (family) {
    const r = available[0];
    return { renderer: r, note: `Bu ürünün ${RENDERER_LABEL[family]} modeli yok; ${RENDERER_LABEL[r]} modeli aktarıldı — materyalleri sahnede kontrol edin.` };
  }
  const name = sceneRenderer || 'bilinmiyor';
  if (available.length === 1) {
    return { renderer: available[0], note: `Sahne renderer'ı ${name}; ürünün yalnızca ${RENDERER_LABEL[available[0]]} modeli var, o aktarıldı.` };
  }
  return { ask: available, name };
}

// Percentage of `received` of `total`, halves upwards; null without a total.
export function downloadPercent(received, total) {
  if (typeof total !== 'number' || total === 0) return null;
  return Math.floor((received / total) * 100 + 0.5);
}

// The progress line of a model download.
export function downloadText(received, total) {
  const pct = downloadPercent(received, total);
  return 'Dosya indiriliyor · ' + (pct === null ? bytesText(received) ?? '? MB' : `${pct}%`);
}

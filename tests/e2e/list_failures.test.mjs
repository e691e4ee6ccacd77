// A list that failed to load is not an empty list: with the stand-in stopped
// and with a server error, every screen that loads a list says what failed
// and why (in words), never its empty-state sentence, and claims no count
// the rows shown contradict. In Chromium against browser mode and the
// stand-in with its demo.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useBrowserSetup, newAppPage, signInToBrandChoice, closingReleaseNotes, refuseCommand, enterBrandFromChoice,
} from './lib/app.mjs';
import { shot, waitFor } from './lib/page.mjs';

const ADMIN = 'admin@tarn.local';
const OFFLINE = 'çevrimdışı — sunucuya bağlanılamadı';

let backend;
let app;
let browser;
useBrowserSetup({}, (s) => ({ backend, app, browser } = s));

// The two ways a load fails: the stand-in stopped, or every table,
// procedure and function call answering 500.
const FAILURES = [
  {
    name: 'stopped',
    start: () => backend.pause(),
    end: () => backend.resume(),
    words: OFFLINE,
  },
  {
    name: 'server error',
    async start() {
      for (const path of ['/rest/v1/*', '/functions/v1/*']) {
        const r = await backend.control('POST', 'faults', { path, count: 100000, status: 500, body: { message: 'iç hata' } });
        assert.ok(r.status < 300, r.text);
      }
    },
    end: () => backend.control('DELETE', 'faults'),
    words: null,
  },
];

async function underFailure(failure, steps) {
  try {
    await failure.start();
    await steps();
  } finally {
    await failure.end();
  }
}

// The administrator (manager of nordvik) in Nordvik Atelier, signed in once.
let adminPage = null;
async function signedInAdmin() {
  if (adminPage) return adminPage;
  const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  await signInToBrandChoice(page, app, backend, ADMIN);
  await closingReleaseNotes(page, async () => {
    await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
    await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 30000 });
  });
  await page.locator('#app').waitFor();
  // The role's header buttons, where the page has not shown them yet.
  await page.evaluate(() => {
    for (const id of ['#brandAdminBtn', '#usersBtn', '#collAdminBtn', '#brandPanelBtn']) {
      document.querySelector(id).hidden = false;
    }
  });
  adminPage = page;
  return page;
}

// A support ticket of the signed-in user, made through the command.
async function makeTicket(subject, description) {
  const made = await app.invoke('support_create', {
    draft: {
      category: 'product', subject, description, product_id: null, project_id: null, job_id: null, include_diagnostics: false,
    },
  });
  assert.equal(made.status, 200, JSON.stringify(made.body));
  return made.body;
}

// A failed list's box: its title, and the failure in words (the offline
// words when the stand-in is stopped; no raw client or HTTP text).
async function assertFailureBox(box, title, failure, what) {
  await box.waitFor({ timeout: 30000 });
  assert.equal(await box.locator('.list-failed-title').textContent(), title, what);
  const why = await box.locator('.list-failed-why').textContent();
  if (failure.words) assert.equal(why.endsWith(failure.words), true, `${what}: ${why}`);
  assert.doesNotMatch(why, /Couldn't|\(\d\d\d [A-Z]|\{"/, what);
  assert.equal(await box.locator('button', { hasText: 'Yeniden dene' }).count(), 1, what);
}

// The last good rows kept under a failed load, with the line that marks
// them: "{what}: {failure}. Gösterilenler son yüklenen liste; …".
async function assertStaleNote(line, what, failure, label) {
  await line.waitFor({ timeout: 30000 });
  const text = await line.locator('.list-stale-text').textContent();
  assert.equal(text.startsWith(what + ': '), true, `${label}: ${text}`);
  assert.match(text, /Gösterilenler son yüklenen liste; güncel olmayabilir\.$/, label);
  if (failure.words) assert.equal(text.includes(failure.words), true, `${label}: ${text}`);
  assert.equal(await line.locator('button', { hasText: 'Yeniden dene' }).count(), 1, label);
}

// The consoles and screens whose list is loaded as they open: how each
// opens and closes, where its failure shows, and the empty-state sentence
// it must not show. A console that keeps a brand's last good rows (`stale`)
// shows them, marked, when it opens again after a good load.
const SCREENS = [
  {
    name: 'collections console',
    async open(page) {
      await page.locator('#collAdminBtn').click();
      await page.locator('#collAdmin.on').waitFor();
    },
    list: '#collAdminList',
    title: 'Koleksiyonlar yüklenemedi',
    stale: 'Koleksiyonlar yenilenemedi',
    empty: 'Bu markada henüz koleksiyon yok.',
    command: 'admin_list_collections',
    row: '.cad-row',
    async more(page) {
      // "Ekle" waits for a list it can add to.
      assert.equal(await page.locator('#collAdminAdd').isDisabled(), true);
    },
    async close(page) {
      await page.locator('#collAdminClose').click();
      await page.locator('#collAdmin').waitFor({ state: 'hidden' });
    },
  },
  {
    name: 'brand registry',
    async open(page) {
      await page.locator('#brandAdminBtn').click();
      await page.locator('#brandConsole.on').waitFor();
    },
    list: '#bcList',
    title: 'Markalar yüklenemedi',
    stale: 'Markalar yenilenemedi',
    empty: null,
    command: 'admin_brand_list',
    row: '.bcn-item',
    async close(page) {
      await page.keyboard.press('Escape');
      await page.locator('#brandConsole').waitFor({ state: 'hidden' });
    },
  },
  {
    name: 'users console',
    async open(page) {
      await page.locator('#usersBtn').click();
      await page.locator('#usersAdmin.on').waitFor();
    },
    list: '#uaList',
    title: 'Kullanıcılar yüklenemedi',
    empty: 'Kayıtlı kullanıcı yok.',
    errorLine: '#uaErr',
    command: 'admin_list_users',
    row: '.ua-item',
    async close(page) {
      await page.keyboard.press('Escape');
      await page.locator('#usersAdmin').waitFor({ state: 'hidden' });
    },
  },
  {
    name: 'products console',
    async open(page) {
      await page.evaluate(() => { document.querySelector('#prodAdminBtn').hidden = false; });
      await page.locator('#prodAdminBtn').click();
      await page.locator('#prodAdmin.on').waitFor();
    },
    list: '#padmList',
    title: 'Ürünler yüklenemedi',
    empty: null,
    errorLine: '#padmErr',
    command: 'admin_list_products',
    row: '.padm-row',
    async close(page) {
      await page.locator('#padmClose').click();
      await page.locator('#prodAdmin').waitFor({ state: 'hidden' });
    },
  },
  {
    name: 'support tickets',
    async open(page) {
      await page.locator('#supportBtn').click();
      await page.locator('#supportModal.on').waitFor();
      await page.locator('#supportListTab').click();
    },
    list: '#supportTickets',
    title: 'Destek kayıtları yüklenemedi',
    empty: 'Henüz destek kaydı yok.',
    command: 'support_list',
    row: '.sup-ticket',
    async close(page) {
      await page.locator('#supportClose').click();
      await page.locator('#supportModal').waitFor({ state: 'hidden' });
    },
  },
];

test('the consoles and screens say a failed list load in words, with no empty-state sentence', async () => {
  const page = await signedInAdmin();
  for (const [round, failure] of FAILURES.entries()) {
    for (const screen of SCREENS) {
      const what = `${screen.name}, ${failure.name}`;
      // The first opening has no good load of its own yet.
      const stale = round > 0 && screen.stale;
      const shown = page.locator(`${screen.list} ${stale ? '.list-stale' : '.list-failed'}`);
      await underFailure(failure, async () => {
        await screen.open(page);
        if (stale) await assertStaleNote(shown, screen.stale, failure, what);
        else await assertFailureBox(shown, screen.title, failure, what);
        if (screen.empty) assert.equal(await page.getByText(screen.empty).count(), 0, what);
        // Said once: in place of the list, not again on the console's error line.
        if (screen.errorLine) assert.equal(await page.locator(screen.errorLine).isVisible(), false, what);
        if (screen.more) await screen.more(page);
        await shot(page, `list-failed-${screen.name.replaceAll(' ', '-')}-${failure.name.replaceAll(' ', '-')}.png`);
      });
      // Back in reach, "Yeniden dene" brings the list.
      await shown.locator('button', { hasText: 'Yeniden dene' }).click();
      await shown.waitFor({ state: 'detached', timeout: 30000 });
      await screen.close(page);
    }
  }
  // The collections console's list came back: its rows, and "Ekle" again.
  await SCREENS[0].open(page);
  await page.locator('#collAdminList .cad-row').first().waitFor({ timeout: 30000 });
  assert.equal(await page.locator('#collAdminAdd').isDisabled(), false);
  await SCREENS[0].close(page);
  assert.deepEqual(page.errors, []);
});

// Only the newest load of a list is drawn: a retry that is slow and fails
// (held here until a newer load has answered) changes nothing when it comes.
test('a slow failing retry does not replace a newer good list', async () => {
  const page = await signedInAdmin();
  // A ticket, so that the support list has a row to show.
  await makeTicket('Sıra denemesi', 'Geç gelen yanıt yeni listeyi silmemeli.');
  for (const screen of SCREENS) {
    const what = screen.name;
    let calls = 0;
    let releaseSlow;
    const slowHeld = new Promise((resolve) => { releaseSlow = resolve; });
    let slowRequest = null;
    let passed = false;
    const refuse = (route) => route.fulfill({
      status: 422, contentType: 'application/json', body: JSON.stringify("ağ hatası: Couldn't connect to server"),
    });
    await page.route(`**/ipc/${screen.command}`, async (route) => {
      calls += 1;
      // The first load fails at once; the retry is slow and fails; every
      // later load goes through.
      if (calls === 1) return refuse(route);
      if (calls === 2) {
        slowRequest = route.request();
        await slowHeld;
        return refuse(route);
      }
      return route.continue();
    });
    try {
      await screen.open(page);
      // A console that keeps its last good rows marks them instead.
      const failed = page.locator(`${screen.list} .list-failed, ${screen.list} .list-stale`);
      await failed.waitFor({ timeout: 30000 });
      await failed.locator('button', { hasText: 'Yeniden dene' }).click();
      await waitFor(() => calls >= 2, `${what}: the retry`);
      // A newer load (the screen opened again) answers meanwhile.
      await screen.close(page);
      await screen.open(page);
      await failed.waitFor({ state: 'detached', timeout: 30000 });
      await page.locator(`${screen.list} ${screen.row}`).first().waitFor({ timeout: 30000 });
      releaseSlow();
      await slowRequest.response();
      // The page has had the late answer (and time to draw it): nothing of it shows.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
      assert.equal(await page.locator(`${screen.list} .list-failed, ${screen.list} .list-stale`).count(), 0, what);
      assert.ok(await page.locator(`${screen.list} ${screen.row}`).count() > 0, what);
      if (screen.errorLine) assert.equal(await page.locator(screen.errorLine).isVisible(), false, what);
      passed = true;
    } finally {
      releaseSlow();
      await page.unroute(`**/ipc/${screen.command}`);
      // After a failed step the screen may be closed already: its own error
      // is the one to report.
      if (passed) await screen.close(page);
      else await screen.close(page).catch(() => {});
    }
  }
  assert.deepEqual(page.errors, []);
});

test('the brand panel\'s users tab: a failed refresh leaves no count, pending row or join code of the last answer', async () => {
  const page = await signedInAdmin();
  for (const failure of FAILURES) {
    await page.locator('#brandPanelBtn').click();
    await page.locator('#brandPanel.on').waitFor();
    // A good load first: nordvik's people, its waiting invitation, its code.
    await page.locator('#bpMembers .bpn-row').first().waitFor({ timeout: 30000 });
    assert.match(await page.locator('#bpMemberCount').textContent(), /^\d+ kişi$/);
    assert.equal(await page.locator('#bpInviteSection').isVisible(), true);
    assert.notEqual(await page.locator('#bpJoinCode').inputValue(), '');

    await underFailure(failure, async () => {
      await page.locator('#bpRefresh').click();
      const what = `users tab, ${failure.name}`;
      await assertFailureBox(page.locator('#bpMembers .list-failed'), 'Erişimi olanlar yüklenemedi', failure, what);
      // Said once: not again on the panel's error line.
      assert.equal(await page.locator('#bpErr').isVisible(), false, what);
      assert.equal(await page.locator('#bpMemberCount').textContent(), '', what);
      assert.equal(await page.locator('#bpMembers .bpn-row').count(), 0, what);
      assert.equal(await page.locator('#bpInviteSection').isVisible(), false, what);
      assert.equal(await page.locator('#bpGrantSection').isVisible(), false, what);
      assert.equal(await page.locator('#bpJoinCode').inputValue(), '', what);
      assert.equal(await page.locator('#bpCodeCopy').isDisabled(), true, what);
      // With the code not known, a new one would replace the one handed out
      // without the question that says so.
      assert.equal(await page.locator('#bpCodeRotate').isDisabled(), true, what);
      assert.equal(await page.locator('#bpAccepting').isDisabled(), true, what);
      assert.equal(await page.getByText('Henüz kimse yok').count(), 0, what);
      await shot(page, `list-failed-brand-panel-users-${failure.name.replaceAll(' ', '-')}.png`);
      // The applications tab shares the list: no "no applications" either.
      await page.locator('#bpTabRequests').click();
      await assertFailureBox(page.locator('#bpRequests .list-failed'), 'Başvurular yüklenemedi', failure, what);
      assert.equal(await page.getByText('Bekleyen başvuru yok').count(), 0, what);
      assert.equal(await page.locator('#bpReqCount').textContent(), '', what);
      await page.locator('#bpTabUsers').click();
    });
    await page.locator('#bpMembers .list-failed button', { hasText: 'Yeniden dene' }).click();
    await page.locator('#bpMembers .bpn-row').first().waitFor({ timeout: 30000 });
    assert.equal(await page.locator('#bpAccepting').isDisabled(), false);
    assert.equal(await page.locator('#bpCodeRotate').isDisabled(), false);
    await page.keyboard.press('Escape');
    await page.locator('#brandPanel').waitFor({ state: 'hidden' });
  }
  assert.deepEqual(page.errors, []);
});

test('the brand panel\'s decision history: a failed load says so where the history stands, with its retry', async () => {
  const page = await signedInAdmin();
  for (const failure of FAILURES) {
    const what = `history, ${failure.name}`;
    await page.locator('#brandPanelBtn').click();
    await page.locator('#brandPanel.on').waitFor();
    await page.locator('#bpMembers .bpn-row').first().waitFor({ timeout: 30000 });
    await page.locator('#bpTabRequests').click();
    await underFailure(failure, async () => {
      await page.locator('#bpHistory summary').click();
      await assertFailureBox(page.locator('#bpHistoryList .list-failed'), 'Geçmiş yüklenemedi', failure, what);
      assert.equal(await page.locator('#bpErr').isVisible(), false, what);
      assert.equal(await page.locator('#bpHistoryList .bpn-row').count(), 0, what);
      // The panel's refresh (which clears the panel's error line) leaves
      // the history saying what it is.
      await page.locator('#bpRefresh').click();
      await page.locator('#bpRequests .list-failed').waitFor({ timeout: 30000 });
      await assertFailureBox(page.locator('#bpHistoryList .list-failed'), 'Geçmiş yüklenemedi', failure, what);
      await shot(page, `list-failed-brand-panel-history-${failure.name.replaceAll(' ', '-')}.png`);
    });
    await page.locator('#bpHistoryList .list-failed button', { hasText: 'Yeniden dene' }).click();
    await page.locator('#bpHistoryList .bpn-row').first().waitFor({ timeout: 30000 });
    assert.equal(await page.locator('#bpHistoryList .list-failed').count(), 0, what);
    await page.locator('#bpTabUsers').click();
    await page.keyboard.press('Escape');
    await page.locator('#brandPanel').waitFor({ state: 'hidden' });
  }
  assert.deepEqual(page.errors, []);
});

test('a support ticket whose conversation failed to load says so, not a ticket nobody answered', async () => {
  const page = await signedInAdmin();
  const made = await makeTicket('Yazışma denemesi', 'Yazışma yüklenemediğinde ne görünür?');
  const replied = await app.invoke('support_reply', { ticketId: made.id, body: 'İlk yanıt' });
  assert.equal(replied.status, 200, JSON.stringify(replied.body));
  await page.locator('#supportBtn').click();
  await page.locator('#supportModal.on').waitFor();
  await page.locator('#supportListTab').click();
  const ticket = page.locator('#supportTickets .sup-ticket', { hasText: 'Yazışma denemesi' });
  await ticket.waitFor({ timeout: 30000 });
  const messages = ticket.locator('.sup-messages');
  for (const failure of FAILURES) {
    const what = `conversation, ${failure.name}`;
    await underFailure(failure, async () => {
      await ticket.locator('.sup-ticket-head').click();
      await assertFailureBox(messages.locator('.list-failed'), 'Yazışma yüklenemedi', failure, what);
      assert.equal(await messages.locator('.sup-note').count(), 0, what);
      await shot(page, `list-failed-support-conversation-${failure.name.replaceAll(' ', '-')}.png`);
    });
    await messages.locator('.list-failed button', { hasText: 'Yeniden dene' }).click();
    await messages.locator('.sup-note', { hasText: 'İlk yanıt' }).waitFor({ timeout: 30000 });
    assert.equal(await messages.locator('.list-failed').count(), 0, what);
    assert.equal(await messages.locator('.sup-note').count(), 1, what);
    await ticket.locator('.sup-ticket-head').click();
  }
  await page.locator('#supportClose').click();
  await page.locator('#supportModal').waitFor({ state: 'hidden' });
  assert.deepEqual(page.errors, []);
});

test('the variant console: a product whose setup failed to load shows no other product\'s groups', async () => {
  const page = await signedInAdmin();
  await page.evaluate(() => { document.querySelector('#prodAdminBtn').hidden = false; });
  await page.locator('#prodAdminBtn').click();
  await page.locator('#prodAdmin.on').waitFor();
  await page.locator('#padmSearch').fill('-100');
  const variants = (sku) => page.locator(`#padmList .padm-row[data-sku="${sku}"] button`, { hasText: 'Varyantlar' });
  const groupOptions = page.locator('#variantValueGroup option');
  for (const failure of FAILURES) {
    const what = `variants, ${failure.name}`;
    // A good load of one product: its groups fill the forms.
    await variants('NV-KLT-1001').click();
    await page.locator('#variantAdmin.on').waitFor();
    await page.locator('#variantGroups .vadm-group').first().waitFor({ timeout: 30000 });
    assert.ok(await groupOptions.count() > 0, what);
    await page.locator('#variantAdminClose').click();
    await page.locator('#variantAdmin').waitFor({ state: 'hidden' });

    await underFailure(failure, async () => {
      await variants('NV-MSA-1002').click();
      await page.locator('#variantAdmin.on').waitFor();
      await assertFailureBox(page.locator('#variantCombinations .list-failed'),
        'Seçenek grupları ve kombinasyonlar yüklenemedi', failure, what);
      // Nothing of the product opened before: no group to add a value to,
      // no choice of its values, no note about its groups; no group is
      // added to a list that is not known.
      assert.equal(await groupOptions.count(), 0, what);
      assert.equal(await page.locator('#variantChoices select').count(), 0, what);
      assert.equal(await page.locator('#variantCreateNote').isVisible(), false, what);
      assert.equal(await page.locator('#variantGroupAdd').isDisabled(), true, what);
      await shot(page, `list-failed-variants-${failure.name.replaceAll(' ', '-')}.png`);
    });
    await page.locator('#variantCombinations .list-failed button', { hasText: 'Yeniden dene' }).click();
    await page.locator('#variantGroups .vadm-group').first().waitFor({ timeout: 30000 });
    assert.ok(await groupOptions.count() > 0, what);
    assert.equal(await page.locator('#variantGroupAdd').isDisabled(), false, what);
    await page.locator('#variantAdminClose').click();
    await page.locator('#variantAdmin').waitFor({ state: 'hidden' });
  }
  await page.keyboard.press('Escape');
  await page.locator('#prodAdmin').waitFor({ state: 'hidden' });
  assert.deepEqual(page.errors, []);
});

test('"Ürünü düzenle" over a product list that failed to load: the failure in the list, no "not in the list"', async () => {
  const page = await signedInAdmin();
  await page.locator('#q').fill('NV-KLT-1001');
  await page.locator('#grid .card[data-sku="NV-KLT-1001"]').click();
  const list = page.locator('#padmList');
  for (const failure of FAILURES) {
    const what = `products console, ${failure.name}`;
    await underFailure(failure, async () => {
      await page.locator('#panelEditBtn').click();
      await page.locator('#prodAdmin.on').waitFor();
      await assertFailureBox(list.locator('.list-failed'), 'Ürünler yüklenemedi', failure, what);
      assert.doesNotMatch(await page.locator('#padmErr').textContent(), /bulunamadı/, what);
      assert.equal(await page.locator('#padmEmpty').isVisible(), false, what);
      assert.equal(await page.locator('#padmEdit').isVisible(), false, what);
      await shot(page, `list-failed-products-${failure.name.replaceAll(' ', '-')}.png`);
    });
    await list.locator('.list-failed button', { hasText: 'Yeniden dene' }).click();
    await page.locator('#padmSearch').fill('NV-KLT-1001');
    await list.locator('.padm-row[data-sku="NV-KLT-1001"]').waitFor({ timeout: 30000 });
    assert.equal(await list.locator('.list-failed').count(), 0, what);
    await page.locator('#padmClose').click();
    await page.locator('#prodAdmin').waitFor({ state: 'hidden' });
  }
  await page.locator('#q').fill('');
  assert.deepEqual(page.errors, []);
});

test('a failed workspace load: the projects and favourites say so, the rail claims no count', async () => {
  const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  // The load's refusal as the program gives it when it cannot tell whose
  // workspace it is.
  const refusal = await refuseCommand(page, 'workspace_load', 'oturum yok');
  // The session of the tests above stays: the brand choice comes first.
  await enterBrandFromChoice(page, app, 'Nordvik Atelier');
  await page.locator('#projectsBtn').click();
  const box = page.locator('#grid .list-failed');
  await assertFailureBox(box, 'Projeler yüklenemedi', { words: 'oturum yok' }, 'projects');
  assert.equal(await page.getByText('Henüz proje oluşturmadınız').count(), 0);
  assert.equal(await page.locator('#gridMeta').textContent(), '');
  for (const id of ['#projectsCount', '#favoritesCount']) {
    assert.equal(await page.locator(id).textContent(), '–', id);
    assert.equal(await page.locator(id).getAttribute('title'), 'Çalışma alanı yüklenemedi: oturum yok', id);
  }
  await shot(page, 'list-failed-projects.png');

  await page.locator('#favoritesBtn').click();
  await assertFailureBox(page.locator('#grid .list-failed'), 'Favoriler yüklenemedi', { words: 'oturum yok' }, 'favourites');
  assert.equal(await page.getByText('Henüz favori ürün yok.').count(), 0);
  assert.doesNotMatch(await page.locator('#footCount').textContent(), /\d/);

  // Once the load answers, the lists and counts are the workspace's.
  refusal.on = false;
  await page.locator('#grid .list-failed button', { hasText: 'Yeniden dene' }).click();
  await page.locator('#grid .list-failed').waitFor({ state: 'detached', timeout: 30000 });
  await page.waitForFunction(() => /^\d+$/.test(document.getElementById('projectsCount').textContent));
  assert.match(await page.locator('#favoritesCount').textContent(), /^\d+$/);

  // A later reload that fails: the list last loaded stays, marked; an empty
  // one is still no "no projects".
  const reloadRefused = async () => {
    refusal.on = true;
    await page.locator('#projectsBtn').click();
    await page.locator('#workspaceSyncBadge', { hasText: 'Son yüklenen liste · yenilenemedi' }).waitFor({ timeout: 30000 });
    assert.equal(await page.locator('#workspaceSyncBadge').getAttribute('title'), 'Çalışma alanı yenilenemedi: oturum yok');
  };
  await page.locator('#projectsBtn').click();
  const empty = await page.getByText('Henüz proje oluşturmadınız').count() > 0;
  if (empty) {
    await reloadRefused();
    await assertFailureBox(page.locator('#grid .list-failed'), 'Projeler yüklenemedi', { words: 'oturum yok' }, 'empty, reload');
    assert.equal(await page.getByText('Henüz proje oluşturmadınız').count(), 0);
    refusal.on = false;
    await page.locator('#grid .list-failed button', { hasText: 'Yeniden dene' }).click();
    await page.getByText('Henüz proje oluşturmadınız').waitFor({ timeout: 30000 });
  }
  const made = await app.invoke('workspace_mutate', { kind: 'project_create', payload: { name: 'Liste denemesi' } });
  assert.equal(made.status, 200, JSON.stringify(made.body));
  await page.locator('#projectsBtn').click();
  await page.locator('#grid .project-card', { hasText: 'Liste denemesi' }).waitFor({ timeout: 30000 });
  await reloadRefused();
  assert.equal(await page.locator('#grid .project-card', { hasText: 'Liste denemesi' }).count(), 1);
  assert.equal(await page.locator('#grid .list-failed').count(), 0);
  const stale = 'Son yüklenen liste; çalışma alanı yenilenemedi: oturum yok';
  assert.equal(await page.locator('#projectsCount').textContent(), '1');
  assert.equal(await page.locator('#projectsCount').getAttribute('title'), stale);
  // The favourites last loaded were none: not counted as none.
  assert.equal(await page.locator('#favoritesCount').textContent(), '–');
  assert.equal(await page.locator('#favoritesCount').getAttribute('title'), stale);
  await shot(page, 'list-stale-projects.png');
  refusal.on = false;
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('Tarn Plugins without its catalogue: the updates tab says it could not check, not "Her şey güncel"', async () => {
  const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  // The catalogue's refusal as the program gives it with no copy on this
  // computer.
  const refusal = await refuseCommand(page, 'plugins_catalog', "eklenti kataloğu alınamadı: ağ hatası: Couldn't connect to server");
  await enterBrandFromChoice(page, app, 'Nordvik Atelier');
  await page.locator('#pluginsBtn').click();
  const view = page.locator('#pluginsView');
  await view.locator('.plg-tabbtn[data-tab="updates"]').click();
  const box = view.locator('.plg-empty');
  await box.waitFor({ timeout: 30000 });
  assert.equal(await box.locator('.plg-empty-title').textContent(), 'Güncellemeler denetlenemedi');
  assert.equal(await box.locator('.plg-empty-sub').textContent(), `eklenti kataloğu alınamadı: ${OFFLINE}`);
  assert.equal(await view.getByText('Her şey güncel').count(), 0);
  await shot(page, 'list-failed-plugin-updates.png');
  refusal.on = false;
  await box.locator('button', { hasText: 'Tekrar dene' }).click();
  await view.locator('.plg-empty-title', { hasText: 'Güncellemeler denetlenemedi' }).waitFor({ state: 'detached', timeout: 30000 });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a brand list that could not be read at sign-in is no "you have no brand"', async () => {
  await app.invoke('auth_logout');
  const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  const r = await backend.control('POST', 'faults', { path: '/rest/v1/rpc/my_memberships', count: 1000, status: 500 });
  assert.ok(r.status < 300, r.text);
  try {
    await signInToBrandChoice(page, app, backend, 'deniz@tarn.local');
    const box = page.locator('#brandGrid .list-failed');
    await assertFailureBox(box, 'Marka listesi yüklenemedi', { words: 'sunucuda bir hata oluştu' }, 'brand list');
    assert.equal(await page.getByText('Henüz bir marka erişiminiz yok', { exact: false }).count(), 0);
    // Nothing invites an application on top of a list that is not known.
    assert.equal(await page.locator('#joinPane').isVisible(), false);
    assert.equal(await page.getByText('Marka ekle').count(), 0);
    await shot(page, 'list-failed-brand-choice.png');
  } finally {
    await backend.control('DELETE', 'faults');
  }
  await page.locator('#brandGrid .list-failed button', { hasText: 'Yeniden dene' }).click();
  await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).waitFor({ timeout: 30000 });
  assert.equal(await page.locator('#brandGrid .list-failed').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

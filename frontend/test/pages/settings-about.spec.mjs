// The About page in headless Chromium: the version flow, the release list of
// the web service paired with the updater's answer, the download fallback
// for trusted addresses only, and credits opened through the native side.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest, rejection } from './harness.mjs';

const releaseList = (url) => ({
  latest: '1.8.0',
  releases: [
    { version: '1.7.0', download: { url } },
    {
      version: '1.8.0',
      name: 'Roost 1.8 · Field kit',
      summary: 'Faster maps.',
      sections: [{ title: 'New', items: ['Squad colours', '<b>bold</b>'] }],
      fixes: ['Overlay flicker'],
      download: { url, file: 'TarnockRoost-1.8.0.msi', sizeMb: 41.2, sha256: 'ab12' },
    },
  ],
});

const update = { available: { version: '1.8.0', notes: '- From the updater', date: null, mandatory: false }, error: null };

// Opens on home, so the release list's route is in place before the About
// page asks for it.
async function openAbout(t, { list, commands = {} } = {}) {
  const app = await openApp(t, { route: 'home', commands: { roost_update_check: update, open_url: null, ...commands } });
  app.releaseRequests = 0;
  await app.page.route('**/api/releases', (route) => {
    app.releaseRequests += 1;
    return list ? route.fulfill({ json: list }) : route.fulfill({ status: 503, body: 'down' });
  });
  await app.navigate('about');
  await app.page.locator('.v2-about').waitFor();
  return app;
}

const running = (page) => page.locator('.v2-about-running');

describe('about page', () => {
  pageTest('says the version is only known inside the desktop app when it cannot be read', async (t) => {
    const app = await openAbout(t, { commands: { roost_app_version: rejection({ code: 'desktop_unavailable', message: 'x' }) } });
    await app.page.waitForFunction(() => /only reported/.test(document.querySelector('.v2-about-running').textContent));
    assert.equal(await running(app.page).textContent(), 'The installed version is only reported inside the desktop app.');
    assert.equal(await app.page.getByRole('button', { name: 'Check for updates' }).count(), 0);
  });

  pageTest('outside the desktop app the version is unknown and credits are ordinary links', async (t) => {
    const app = await openApp(t, { route: 'about', shell: false });
    const { page } = app;
    await page.waitForFunction(() => /only reported/.test(document.querySelector('.v2-about-running')?.textContent ?? ''));
    const popup = page.context().waitForEvent('page');
    await page.getByRole('link', { name: 'TARNOCK Wiki' }).click();
    await popup;
  });

  pageTest('pairs the update with its release and falls back to a trusted download', async (t) => {
    const url = 'https://127.0.0.1/downloads/TarnockRoost-1.8.0.msi';
    const app = await openAbout(t, { list: releaseList(url) });
    const { page, shell } = app;
    const block = page.locator('.v2-about-update');
    await block.waitFor();
    assert.equal(await running(page).textContent(), 'You are running TARNOCK ROOST 1.6.0. Version 1.8.0 is ready to install.');
    assert.match(await page.locator('.v2-about-checked').textContent(), /^Checked \d\d:\d\d$/);
    assert.equal(await block.locator('.v2-eyebrow').textContent(), 'UPDATE AVAILABLE - 1.8.0');
    assert.equal(await block.locator('h3').textContent(), 'Roost 1.8 · Field kit');
    assert.deepEqual(await block.locator('li').allTextContents(), ['Squad colours', '<b>bold</b>', 'Overlay flicker']);
    assert.equal(await block.locator('b').count(), 0);
    assert.equal(await block.locator('.v2-about-update-file').textContent(), 'TarnockRoost-1.8.0.msi - 41.2 MB - SHA-256 ab12');

    // The updater no longer sees the update: the release's own download is offered.
    shell.handle('roost_update_check', { available: null, error: null });
    const install = block.getByRole('button', { name: 'Install update' });
    await install.click();
    const download = block.getByRole('button', { name: 'Download from the website' });
    await download.waitFor();
    await download.click();
    const [open] = await shell.waitForCalls('open_url');
    assert.deepEqual(open.args, { url });
  });

  pageTest('offers no download from another host or over plain http', async (t) => {
    for (const url of ['https://downloads.elsewhere.test/x.msi', 'http://127.0.0.1/x.msi']) {
      const app = await openAbout(t, { list: releaseList(url) });
      const { page, shell } = app;
      await page.locator('.v2-about-update').waitFor();
      shell.handle('roost_update_check', { available: null, error: null });
      const checks = shell.callsOf('roost_update_check').length;
      await page.getByRole('button', { name: 'Install update' }).click();
      await shell.waitForCalls('roost_update_check', checks + 1);
      await page.waitForFunction(() => !document.querySelector('.v2-about-update button').disabled);
      assert.equal(await page.getByRole('button', { name: 'Download from the website' }).count(), 0, url);
    }
  });

  pageTest('uses the updater notes when the release list is unreachable, and rechecks on request', async (t) => {
    const app = await openAbout(t);
    const { page, shell } = app;
    const block = page.locator('.v2-about-update');
    await block.waitFor();
    assert.deepEqual(await block.locator('li').allTextContents(), ['From the updater']);
    assert.equal(await block.locator('h3').textContent(), 'TARNOCK ROOST 1.8.0');
    assert.equal(await block.locator('.v2-about-update-file').count(), 0);

    shell.handle('roost_update_check', { available: null, error: null });
    const before = shell.callsOf('roost_update_check').length;
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await page.waitForFunction(() => /latest release/.test(document.querySelector('.v2-about-running').textContent));
    const check = shell.callsOf('roost_update_check')[before];
    assert.deepEqual(check.args, { force: true });
    assert.equal(await block.count(), 0);
    assert.ok(app.releaseRequests >= 2);
  });

  pageTest('opens credits through the native side instead of navigating', async (t) => {
    const app = await openAbout(t);
    const { page, shell } = app;
    const link = page.getByRole('link', { name: 'TARNOCK Wiki' });
    assert.equal(await link.getAttribute('target'), '_blank');
    assert.match(await link.getAttribute('rel'), /noreferrer/);
    await link.click();
    const [open] = await shell.waitForCalls('open_url');
    assert.equal(open.args.url, await link.evaluate((a) => a.href));
    assert.equal(page.context().pages().length, 1);
  });
});

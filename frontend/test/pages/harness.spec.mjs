// The page-test harness itself: the fake shell answers, records, holds and
// reorders as the tests rely on, and nothing leaves the loopback address.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe } from 'node:test';
import { notFound, openApp, pageTest, rejection } from './harness.mjs';

// Calls a command from inside the page and reports how it settled.
const invokeInPage = (page, command, args) =>
  page.evaluate(
    ([name, value]) =>
      window.__ROOST__.invoke(name, value).then(
        (result) => ({ result }),
        (error) => ({ error }),
      ),
    [command, args],
  );

describe('the fake shell', () => {
  pageTest('is in place before the entry module runs and looks like the real one', async (t) => {
    const app = await openApp(t);
    const shape = await app.page.evaluate(() => ({
      members: Object.keys(window.__ROOST__).sort(),
      window: Object.keys(window.__ROOST__.window).sort(),
      frozen: Object.isFrozen(window.__ROOST__),
      replaced: (() => {
        const before = window.__ROOST__;
        try {
          window.__ROOST__ = {};
        } catch {
          // Strict code throws; either way the interface stays.
        }
        return window.__ROOST__ === before ? 'kept' : 'replaced';
      })(),
      fileSrc: window.__ROOST__.convertFileSrc('a b/c.png', 'tiles'),
    }));
    assert.deepEqual(shape, {
      members: ['__dispatch', 'convertFileSrc', 'emit', 'invoke', 'listen', 'window'],
      window: ['close', 'isMaximized', 'minimize', 'startDragging', 'toggleMaximize', 'toggleMaximizeFromDrag'],
      frozen: true,
      replaced: 'kept',
      fileSrc: 'tiles://localhost/a%20b%2Fc.png',
    });
    // The shell module's own start went through it.
    assert.ok(app.shell.calls.length >= 1);
  });

  pageTest('answers with values, functions and rejections, and records every call', async (t) => {
    const app = await openApp(t, {
      commands: {
        roost_fixed: { a: 1 },
        roost_echo: (args) => ({ got: args }),
        roost_refused: rejection({ code: 'nope', message: 'Refused.', retryable: false }),
        roost_thrown: () => {
          throw { code: 'thrown', message: 'Thrown.', retryable: true };
        },
      },
    });
    const { page, shell } = app;
    assert.deepEqual(await invokeInPage(page, 'roost_fixed'), { result: { a: 1 } });
    assert.deepEqual(await invokeInPage(page, 'roost_echo', { n: 2, big: 2 ** 53 }), {
      result: { got: { n: 2, big: 2 ** 53 } },
    });
    assert.deepEqual(await invokeInPage(page, 'roost_refused'), {
      error: { code: 'nope', message: 'Refused.', retryable: false },
    });
    assert.deepEqual(await invokeInPage(page, 'roost_thrown', {}), {
      error: { code: 'thrown', message: 'Thrown.', retryable: true },
    });
    assert.deepEqual(await invokeInPage(page, 'roost_missing'), { error: notFound('roost_missing') });
    shell.handle('roost_missing', 7);
    assert.deepEqual(await invokeInPage(page, 'roost_missing'), { result: 7 });
    // No argument object travels as {}, as through the real channel.
    assert.deepEqual(
      shell.callsOf('roost_fixed').map((c) => c.args),
      [{}],
    );
    assert.deepEqual(
      shell.callsOf('roost_echo').map((c) => c.args),
      [{ n: 2, big: 2 ** 53 }],
    );
  });

  pageTest('holds answers and releases them in the order the test chooses', async (t) => {
    const app = await openApp(t, { commands: { roost_slow: (args) => `answer ${args.n}` } });
    const { page, shell } = app;
    shell.defer('roost_slow');
    await page.evaluate(() => {
      window.settled = [];
      for (const n of [1, 2, 3]) {
        window.__ROOST__.invoke('roost_slow', { n }).then(
          (value) => window.settled.push(value),
          (error) => window.settled.push(`error ${error.code}`),
        );
      }
    });
    const [first, second, third] = await shell.waitForHeld('roost_slow', 3);
    assert.deepEqual([first.args, second.args, third.args], [{ n: 1 }, { n: 2 }, { n: 3 }]);
    await third.answer();
    await first.reject({ code: 'late', message: 'Late.', retryable: true });
    await second.resolve('replaced');
    await assert.rejects(second.resolve('twice'), /already answered/);
    await page.waitForFunction(() => window.settled.length === 3);
    assert.deepEqual(await page.evaluate(() => window.settled), ['answer 3', 'error late', 'replaced']);
    assert.equal(shell.heldOf('roost_slow').length, 0);
  });

  pageTest('sends native events to listeners until they unlisten, and keeps what the page emits', async (t) => {
    const app = await openApp(t);
    const { page, shell } = app;
    await page.evaluate(async () => {
      window.seen = [];
      window.stop = await window.__ROOST__.listen('roost://probe', (message) => window.seen.push(message.payload));
    });
    await shell.waitForListener('roost://probe');
    await shell.emit('roost://probe', { n: 1 });
    await shell.emit('roost://other', { n: 9 });
    await page.evaluate(() => window.__ROOST__.emit('roost://probe', { n: 2 }));
    await page.evaluate(() => window.stop());
    await shell.emit('roost://probe', { n: 3 });
    assert.deepEqual(await page.evaluate(() => window.seen), [{ n: 1 }, { n: 2 }]);
    assert.deepEqual(shell.emitted, [{ event: 'roost://probe', payload: { n: 2 } }]);
    assert.equal(shell.listenerCount('roost://probe'), 0);
  });
});

describe('the page', () => {
  pageTest('never reaches an address off the loopback', async (t) => {
    const app = await openApp(t);
    const { page } = app;
    // The page's policy refuses outside addresses before any request is made.
    const refused = await page.evaluate(() => fetch('https://example.com/x.json').then(() => 'reached', () => 'failed'));
    assert.equal(refused, 'failed');
    // A navigation is not the policy's business: the routing aborts it.
    await assert.rejects(page.goto('https://example.com/'), /ERR_BLOCKED_BY_CLIENT/);
    await assert.rejects(page.goto('http://10.0.0.1/'), /ERR_BLOCKED_BY_CLIENT/);
    assert.deepEqual(app.blocked, ['https://example.com/', 'http://10.0.0.1/']);
    assert.ok(app.requests.some((url) => url.endsWith('/index.html')));
  });

  pageTest('runs its timers on the test clock when asked', async (t) => {
    // A light page: the home page would load and draw its 3-D scene in
    // software meanwhile, which a loaded machine can stall for seconds.
    const app = await openApp(t, { route: 'account', clock: { time: new Date('2026-12-01T10:00:00Z'), paused: true } });
    const { page } = app;
    await page.evaluate(() => {
      window.fired = 0;
      setTimeout(() => {
        window.fired += 1;
      }, 20_000);
    });
    await page.clock.runFor(19_999);
    assert.equal(await page.evaluate(() => window.fired), 0);
    await page.clock.runFor(1);
    await page.waitForFunction(() => window.fired === 1);
    await page.locator('#app').waitFor();
    assert.ok((await page.evaluate(() => Date.now())) >= Date.parse('2026-12-01T10:00:00Z'));
  });

  pageTest('without the shell, commands fail as outside the program', async (t) => {
    const app = await openApp(t, { shell: false, allowPageErrors: true });
    const error = await app.page.evaluate(async () => {
      const link = [...document.querySelectorAll('link[rel=modulepreload]')].find((l) =>
        l.href.includes('/assets/bridge-'),
      );
      const bridge = await import(link.href);
      return bridge.invokeDesktop('roost_app_version').catch((e) => e);
    });
    assert.deepEqual(error, {
      code: 'desktop_unavailable',
      message: 'This action requires the TARNOCK ROOST desktop app.',
      retryable: false,
    });
  });
});

// The switches of a process of this machine. Chromium rewrites its processes'
// command lines into one line, which is split at spaces: no switch read here
// holds one.
const switchesOf = (pid) => readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/).filter(Boolean);
const switchValues = (args, name) => args.filter((a) => a.startsWith(`${name}=`)).map((a) => a.slice(name.length + 1));

describe('the browser', () => {
  pageTest('keeps every feature Playwright switches off and opens no page of its own', async (t) => {
    const app = await openApp(t, { route: 'account' });
    const session = await app.page.context().browser().newBrowserCDPSession();
    t.after(() => session.detach());
    // Chromium keeps the last --disable-features of its command line: it
    // must hold every feature named by any earlier one (Playwright's own).
    const { processInfo } = await session.send('SystemInfo.getProcessInfo');
    const browser = processInfo.find((p) => p.type === 'browser');
    assert.ok(browser, JSON.stringify(processInfo));
    const lists = switchValues(switchesOf(browser.id), '--disable-features').map((v) => v.split(','));
    assert.ok(lists.length >= 2, `the browser's lists: ${JSON.stringify(lists)}`);
    const kept = new Set(lists.at(-1));
    assert.deepEqual(
      lists.flat().filter((feature) => !kept.has(feature)),
      [],
    );
    // The only target besides the test's page: none of the browser's own pages.
    const { targetInfos } = await session.send('Target.getTargets');
    assert.deepEqual(
      targetInfos.filter((target) => target.type !== 'page').map((target) => target.url),
      [],
    );
  });
});

// Page tests in headless Chromium against the built asset tree.
//
// The tree is served by a small HTTP server on 127.0.0.1 (a port the system
// picks) with the page's content security policy; every request that leaves
// the loopback address is aborted and remembered. Instead of the native shell
// a fake `window.__ROOST__` (fake-shell.mjs) sends every command, listen and
// emit to this process, where the test's handlers answer, every call is
// recorded, and held answers wait until the test releases them, in any order.
//
//   import { pageTest, openApp } from './harness.mjs';
//   pageTest('the home page greets a guest', async (t) => {
//     const app = await openApp(t, { route: 'home', commands: { roost_x: () => ({ ok: 1 }) } });
//     await app.page.getByRole('heading', { name: 'TARNOCK ROOST' }).waitFor();
//   });
//
// One browser per test file, one browser context per test (closed by the
// test's own `after`). Tests get a watchdog from `pageTest`, and every wait of
// the page a default time limit, so nothing hangs.
import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { existsSync, mkdtempSync, rmSync, statSync, createReadStream } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve, sep } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { installFakeShell } from './fake-shell.mjs';
import { defaultHandlers } from './fixtures.mjs';

export * from './fixtures.mjs';

const frontendDir = fileURLToPath(new URL('../..', import.meta.url));

export const chromiumPath = process.env.ROOST_CHROMIUM ?? '/usr/bin/chromium';

// The features Playwright switches off itself (playwright-core's own list).
// Chromium keeps only the last --disable-features it is given, so ours
// repeats them; harness.spec.mjs checks that none of Playwright's is lost.
export const playwrightDisabledFeatures = [
  'AvoidUnnecessaryBeforeUnloadCheckSync',
  'DestroyProfileOnBrowserClose',
  'HttpsUpgrades',
  'HttpsFirstBalancedModeAutoEnable',
  'LensOverlay',
  'MediaRouter',
  'PaintHolding',
  'ThirdPartyStoragePartitioning',
  'AvoidCorsURLLoaderRestartOnRedirect',
  'TcpPortRandomizationWin',
  'OptimizationHints',
  'NetworkTimeServiceQuerying',
  'AimEnabled',
  'PreconnectToSearch',
  'msForceBrowserSignIn',
  'msEdgeUpdateLaunchServicesPreferredVersion',
];
// Every window of a headless browser otherwise loads the address bar's
// suggestion popups, two web pages of the browser's own that no headless
// window ever shows, in a renderer of their own: about a third of a second
// of processor time for each test's context.
export const unseenBrowserPages = ['WebUIOmniboxPopup', 'WebUIOmniboxAimPopup'];

export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  `--disable-features=${[...playwrightDisabledFeatures, ...unseenBrowserPages].join(',')}`,
  // A second fence behind the request routing: no name but the loopback one resolves.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1, EXCLUDE [::1]',
];

// The size of the program's main window.
export const mainWindowSize = { width: 1280, height: 820 };

// Every time limit here is stretched by ROOST_TEST_TIME_SCALE (a number of
// at least 1, which ctest hands every test), so a busy machine gets longer
// watchdogs while no wait lasts longer than its state needs.
const givenScale = Number(process.env.ROOST_TEST_TIME_SCALE);
export const timeScale = Number.isFinite(givenScale) && givenScale >= 1 && givenScale <= 100 ? givenScale : 1;
export const scaledMs = (ms) => Math.round(ms * timeScale);

const pageTimeoutMs = 10_000;
const testTimeoutMs = 60_000;

// A page test with a watchdog: it fails after `timeout` (60 s unless given,
// either one scaled) instead of hanging the run.
export function pageTest(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options];
  const timeout = scaledMs(options.timeout ?? testTimeoutMs);
  return test(name, { ...options, timeout }, fn);
}

// --- The asset tree and its server ---------------------------------------------------------------

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.jpg': 'image/jpeg',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
  '.ico': 'image/x-icon',
};

// The program's policy with loopback standing in for the outside hosts.
export const contentSecurityPolicy =
  "default-src 'self'; img-src 'self' data: blob: http://localhost:* http://127.0.0.1:*; " +
  "connect-src 'self' ws://localhost:* http://localhost:* http://127.0.0.1:*; " +
  "style-src 'self' 'unsafe-inline'; font-src 'self'";

function buildPrivateTree() {
  const out = mkdtempSync(join(tmpdir(), 'roost-pages-dist-'));
  process.on('exit', () => rmSync(out, { recursive: true, force: true }));
  return new Promise((resolveBuild, rejectBuild) => {
    const child = spawn(process.execPath, ['node_modules/vite/bin/vite.js', 'build', '--logLevel', 'error'], {
      cwd: frontendDir,
      env: { ...process.env, ROOST_FRONTEND_OUT: out },
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    child.on('error', rejectBuild);
    child.on('exit', (code) =>
      code === 0 ? resolveBuild(out) : rejectBuild(new Error(`the front-end build ended with ${code}`)),
    );
  });
}

let treeFolder;
// The built asset tree: ROOST_FRONTEND_DIST (the build tree's, set by ctest),
// else a private build made once per test file.
export function assetTree() {
  if (!treeFolder) {
    const given = process.env.ROOST_FRONTEND_DIST;
    if (given) {
      treeFolder = existsSync(join(given, 'index.html'))
        ? Promise.resolve(resolve(given))
        : Promise.reject(new Error(`ROOST_FRONTEND_DIST=${given} holds no built front end; build the program first`));
    } else {
      treeFolder = buildPrivateTree();
    }
  }
  return treeFolder;
}

function serveTree(root) {
  const server = createServer((request, response) => {
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    if (path === '/') path = '/index.html';
    const file = resolve(root, `.${path}`);
    let info;
    try {
      info = file.startsWith(root + sep) ? statSync(file) : undefined;
    } catch {
      info = undefined;
    }
    if (!info || !info.isFile() || (request.method !== 'GET' && request.method !== 'HEAD')) {
      response.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    const headers = {
      'content-type': contentTypes[extname(file)] ?? 'application/octet-stream',
      'content-length': info.size,
      'cache-control': 'no-store',
    };
    if (extname(file) === '.html') headers['content-security-policy'] = contentSecurityPolicy;
    response.writeHead(200, headers);
    if (request.method === 'HEAD') response.end();
    else createReadStream(file).pipe(response);
  });
  return new Promise((resolveListen, rejectListen) => {
    server.once('error', rejectListen);
    server.listen(0, '127.0.0.1', () => {
      server.unref();
      resolveListen(`http://127.0.0.1:${server.address().port}`);
    });
  });
}

let origin;
// The address of the served asset tree, e.g. "http://127.0.0.1:40123".
export function appOrigin() {
  if (!origin) origin = assetTree().then(serveTree);
  return origin;
}

let browser;
function sharedBrowser() {
  if (!browser) browser = chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
  return browser;
}
// Registered while the file loads, so it belongs to the file and not to the
// test that happens to open the first page.
after(async () => {
  if (browser) await (await browser).close();
});

// --- Loopback only -------------------------------------------------------------------------------

export function isLoopback(url) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === 'data:' || parsed.protocol === 'blob:') return true;
  const host = parsed.hostname.replace(/^\[|\]$/g, '');
  return host === 'localhost' || host === '::1' || /^127\.\d+\.\d+\.\d+$/.test(host);
}

// --- The fake shell ------------------------------------------------------------------------------

const rejectMark = Symbol('rejection');

// A handler's answer that rejects the call with `error` (the command error
// object, or a text as the dispatcher answers unknown commands).
export function rejection(error) {
  return { [rejectMark]: error };
}

export const notFound = (command) => `Command ${command} not found`;

function toText(value) {
  const text = JSON.stringify(value === undefined ? null : value);
  return text === undefined ? 'null' : text;
}

// The test's side of the fake shell for one page.
export class FakeShell {
  #changes = new EventEmitter();

  constructor(page, handlers) {
    this.page = page;
    // Files the page saved through the shell: {name, text}.
    this.downloads = [];
    this.handlers = { ...defaultHandlers(), ...this.#desktopServices(), ...handlers };
    // Every command call, in the order they reached the shell: {seq, command, args}.
    this.calls = [];
    // Every event the page emitted itself: {event, payload}.
    this.emitted = [];
    // Answers held back, in the order their calls arrived (see `defer`).
    this.held = [];
    this.listening = new Map();
    this.deferAll = false;
    this.deferred = new Set();
    this.handlerErrors = [];
    this.seq = 0;
  }

  // Sets or replaces the handler of a command: a value (answered as it is), a
  // function (args, call) returning a value or a promise of one, or
  // `rejection(error)`; a function may also throw the error it rejects with.
  // `undefined` removes the handler, so the command is not found.
  handle(command, handler) {
    if (handler === undefined) delete this.handlers[command];
    else this.handlers[command] = handler;
    return this;
  }

  // Holds the answers of `commands` (all commands when none are named) until
  // the test releases them with the held call's `answer()`, `resolve(value)`
  // or `reject(error)`. Calls made before this are not affected.
  defer(...commands) {
    if (commands.length === 0) this.deferAll = true;
    for (const command of commands) this.deferred.add(command);
    return this;
  }

  // Answers at once again; calls already held stay held.
  undefer(...commands) {
    if (commands.length === 0) {
      this.deferAll = false;
      this.deferred.clear();
    }
    for (const command of commands) this.deferred.delete(command);
    return this;
  }

  // The shell's own services as the desktop gives them: a saved file is
  // the blob's text, a copy goes to the page's clipboard (which a test may
  // deny).
  #desktopServices() {
    return {
      'shell:download|save': ({ name, text }) => {
        if (typeof text !== 'string') return rejection({ code: 'download_failed', message: `${name} could not be saved: the file is gone.`, retryable: false });
        this.downloads.push({ name, text });
        this.#changed();
        return { name, path: `/home/tester/Downloads/${name}` };
      },
      // Nothing ended before this page: the shell has nothing to tell.
      'shell:page|recovery': null,
      'shell:clipboard|write_text': async ({ text }) => {
        const copied = await this.page.evaluate((value) => navigator.clipboard.writeText(value).then(() => true, () => false), text);
        return copied ? null : rejection({ code: 'clipboard_failed', message: 'The clipboard could not be written.', retryable: true });
      },
    };
  }

  // Waits for the `n`-th file the page saved (from 1).
  download(n = 1, timeout = 5000) {
    return this.#waitFor(() => this.downloads[n - 1], timeout, () => `download ${n}`);
  }

  callsOf(command) {
    return this.calls.filter((call) => call.command === command);
  }

  heldOf(command) {
    return this.held.filter((entry) => entry.command === command && !entry.settled);
  }

  // Resolves with the calls of `command` once there are at least `count`.
  waitForCalls(command, count = 1, timeout = pageTimeoutMs) {
    return this.#waitFor(() => {
      const found = this.callsOf(command);
      return found.length >= count ? found : undefined;
    }, timeout, () => `${count} call(s) of ${command}; saw ${this.callsOf(command).length}`);
  }

  // Resolves with the held calls of `command` once at least `count` wait.
  waitForHeld(command, count = 1, timeout = pageTimeoutMs) {
    return this.#waitFor(() => {
      const found = this.heldOf(command);
      return found.length >= count ? found : undefined;
    }, timeout, () => `${count} held call(s) of ${command}; ${this.heldOf(command).length} held`);
  }

  // Resolves once the page listens to `event` (with at least `count` listeners).
  waitForListener(event, count = 1, timeout = pageTimeoutMs) {
    return this.#waitFor(
      () => (this.listenerCount(event) >= count ? true : undefined),
      timeout,
      () => `${count} listener(s) of ${event}; ${this.listenerCount(event)} listening`,
    );
  }

  listenerCount(event) {
    return this.listening.get(event)?.size ?? 0;
  }

  // Sends a native event to the page's listeners, as the shell does.
  async emit(event, payload) {
    await this.page.evaluate(
      ([name, text]) => window.__ROOST__.__dispatch(name, text),
      [String(event), toText(payload)],
    );
  }

  #changed() {
    this.#changes.emit('change');
  }

  #waitFor(check, timeout, describe) {
    const now = check();
    if (now !== undefined) return Promise.resolve(now);
    return new Promise((resolveWait, rejectWait) => {
      const onChange = () => {
        const found = check();
        if (found === undefined) return;
        clearTimeout(timer);
        this.#changes.off('change', onChange);
        resolveWait(found);
      };
      const timer = setTimeout(() => {
        this.#changes.off('change', onChange);
        rejectWait(new Error(`timed out waiting for ${describe()}`));
      }, scaledMs(timeout));
      this.#changes.on('change', onChange);
    });
  }

  async #answer(command, args, call) {
    if (!Object.hasOwn(this.handlers, command)) return { ok: false, text: toText(notFound(command)) };
    const handler = this.handlers[command];
    try {
      const value = typeof handler === 'function' ? await handler(args, call) : handler;
      if (value && typeof value === 'object' && rejectMark in value) {
        return { ok: false, text: toText(value[rejectMark]) };
      }
      return { ok: true, text: toText(value) };
    } catch (error) {
      if (error instanceof Error) {
        // A fault of the test's own handler, not an answer it meant.
        this.handlerErrors.push(error);
        return { ok: false, text: toText(`test handler of ${command} failed: ${error.message}`) };
      }
      return { ok: false, text: toText(error) };
    }
  }

  // Called from the page through the binding.
  async receive(message) {
    switch (message.kind) {
      case 'invoke': {
        const args = JSON.parse(message.payload);
        this.seq += 1;
        const call = { seq: this.seq, command: message.command, args };
        this.calls.push(call);
        this.#changed();
        if (!this.deferAll && !this.deferred.has(message.command)) return this.#answer(message.command, args, call);
        return new Promise((release) => {
          const entry = {
            ...call,
            settled: false,
            answer: () => settle(this.#answer(message.command, args, call)),
            resolve: (value) => settle({ ok: true, text: toText(value) }),
            reject: (error) => settle({ ok: false, text: toText(error) }),
          };
          const settle = async (answer) => {
            if (entry.settled) throw new Error(`the held call ${entry.seq} of ${entry.command} was already answered`);
            entry.settled = true;
            release(await answer);
            this.#changed();
          };
          this.held.push(entry);
          this.#changed();
        });
      }
      case 'listen': {
        if (!this.listening.has(message.event)) this.listening.set(message.event, new Set());
        this.listening.get(message.event).add(message.id);
        this.#changed();
        return null;
      }
      case 'unlisten': {
        this.listening.get(message.event)?.delete(message.id);
        this.#changed();
        return null;
      }
      case 'emit': {
        this.emitted.push({ event: message.event, payload: JSON.parse(message.payload) });
        this.#changed();
        return null;
      }
      default:
        throw new Error(`unknown message from the page: ${message.kind}`);
    }
  }
}

// --- One page ------------------------------------------------------------------------------------

// Opens the built front end in a fresh browser context.
//   route          "home" or "#/home" or "" (the hash the page opens on)
//   commands       handlers by command name (see FakeShell.handle), over the defaults
//   defer          true, or command names whose answers are held from the start
//   viewport       {width, height}, the main window's size unless given
//   reducedMotion  'reduce' or 'no-preference' (the system preference)
//   clock          true or {time, paused}: page.clock installed before the page
//                  loads (it runs with the wall clock); paused, page time stops
//                  once the shell has drawn and moves only by runFor/fastForward
//   storage        {key: value} put into local storage before the page loads
//   shell          false: no fake shell at all (the front end outside the program)
//   allowPageErrors  true: uncaught page errors do not fail the test
//   waitForShell   false: do not wait for the shell module to draw into #app
// Answers {page, context, shell, requests, blocked, pageErrors, consoleErrors,
// navigate(route), url(route)}. Closed by the test's `after`.
export async function openApp(t, options = {}) {
  const base = await appOrigin();
  const instance = await sharedBrowser();
  const context = await instance.newContext({
    viewport: options.viewport ?? mainWindowSize,
    reducedMotion: options.reducedMotion ?? 'no-preference',
    colorScheme: 'dark',
    serviceWorkers: 'block',
  });
  context.setDefaultTimeout(scaledMs(pageTimeoutMs));
  const app = {
    context,
    requests: [],
    blocked: [],
    pageErrors: [],
    consoleErrors: [],
    url: (route = '') => `${base}/index.html${hashOf(route)}`,
  };
  t.after(async () => {
    await context.close();
    const faults = [...app.shell?.handlerErrors ?? []];
    if (!options.allowPageErrors) faults.push(...app.pageErrors);
    if (faults.length) {
      throw new Error(`the page test saw uncaught errors:\n${faults.map((e) => e.stack ?? e).join('\n')}`);
    }
  });

  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (isLoopback(url)) return route.continue();
    app.blocked.push(url);
    return route.abort('blockedbyclient');
  });
  await context.routeWebSocket(/.*/, (socket) => {
    if (isLoopback(socket.url())) {
      socket.connectToServer();
      return;
    }
    app.blocked.push(socket.url());
    socket.close({ code: 1008, reason: 'outside address' });
  });

  const page = await context.newPage();
  app.page = page;
  page.on('request', (request) => app.requests.push(request.url()));
  page.on('pageerror', (error) => app.pageErrors.push(error));
  page.on('console', (message) => {
    if (message.type() === 'error') app.consoleErrors.push(message.text());
  });

  if (options.shell !== false) {
    const shell = new FakeShell(page, options.commands);
    app.shell = shell;
    if (options.defer === true) shell.defer();
    else if (Array.isArray(options.defer)) shell.defer(...options.defer);
    const binding = '__roostPageTest';
    await page.exposeBinding(binding, (_source, message) => shell.receive(message));
    await page.addInitScript(installFakeShell, { binding });
  }
  if (options.storage) {
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('__roostPageTestSeeded')) return;
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      sessionStorage.setItem('__roostPageTestSeeded', '1');
    }, options.storage);
  }
  const clock = options.clock === true ? {} : options.clock;
  if (clock) {
    const install = { ...clock };
    delete install.paused;
    await page.clock.install(install);
  }

  app.navigate = (route) =>
    page.evaluate((hash) => {
      window.location.hash = hash;
    }, hashOf(route));

  await page.goto(app.url(options.route ?? ''));
  if (options.waitForShell !== false) {
    await page.waitForFunction(() => document.querySelector('#app')?.childElementCount > 0);
  }
  // Paused only once the shell has started: its start waits on timers too.
  if (clock?.paused) await pauseSoon(page);
  return app;
}

// Resolves once the shell's start intro (a GSAP timeline that slides the
// rail's groups and the wordmark in) has ended, or at once where it never
// plays (reduced motion): a page test that looks at the shell laid out
// waits for this first, as a busy machine can still be running the intro
// when the page's own content has come. It needs the page clock running.
export function shellIntroOver(page) {
  return page.waitForFunction(() => document.documentElement.getAttribute('data-boot-intro') === 'over');
}

// Where the text of `element` starts on the screen (its first text's box),
// run in the page: `locator.evaluate(textStart)`. A button's padding puts its
// text inside its box.
export function textStart(element) {
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  let node = walker.nextNode();
  while (node && !node.data.trim()) node = walker.nextNode();
  const range = document.createRange();
  range.selectNodeContents(node);
  return range.getBoundingClientRect().left;
}

// The page's clock runs on while the pause request travels; aim just ahead.
async function pauseSoon(page) {
  for (let margin = 20; ; margin *= 2) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + margin);
      return;
    } catch (error) {
      if (margin > 2000 || !/to the past/.test(error.message)) throw error;
    }
  }
}

function hashOf(route) {
  if (!route) return '';
  if (route.startsWith('#')) return route;
  return `#/${route.replace(/^\/+/, '')}`;
}

// The motion helpers in a real engine, through the shell module's own
// exports: reduced motion leaves every element in its final state at once,
// and ambient loops stop when the system asks for reduced motion.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest, shellIntroOver } from './harness.mjs';
import { pageSettled } from './layout-check.mjs';

// Puts the shell module's exports on `window.__shell` for the evaluations,
// once the start has applied the bootstrap's own motion setting.
async function loadShell(app) {
  await app.shell.waitForCalls('roost_handoff_snapshot');
  await app.page.evaluate(async () => {
    const link = document.querySelector('link[rel="modulepreload"][href*="/assets/experience-"]');
    window.__shell = await import(link.href);
  });
}

describe('motion helpers', () => {
  pageTest('under the app setting every helper ends at once and no loop runs', async (t) => {
    const app = await openApp(t, { route: 'about' });
    await loadShell(app);
    const result = await app.page.evaluate(async () => {
      const shell = window.__shell;
      const seen = [];
      window.addEventListener('tarnock:motion-policy', (e) => seen.push(e.detail.reduced));
      shell.setReducedMotion(true);
      const attribute = document.documentElement.getAttribute('data-reduced-motion');
      const box = document.createElement('div');
      document.body.append(box);
      const count = document.createElement('span');
      shell.tweenNumber(count, 0, 12345);
      let closed = false;
      const out = shell.animateDialogOut(box).then(() => { closed = true; });
      await Promise.resolve();
      const closedAtOnce = closed;
      await out;
      const stopSweep = shell.ambientSweep(box);
      const layers = [...box.children].map((c) => c.className);
      const stopFloat = shell.floatLoop(box);
      const tweens = shell.gsap.getTweensOf(box).length;
      stopSweep();
      stopFloat();
      shell.setReducedMotion(false);
      return {
        seen,
        attribute,
        after: document.documentElement.hasAttribute('data-reduced-motion'),
        text: count.textContent,
        closedAtOnce,
        layers,
        left: box.children.length,
        tweens,
        reduced: shell.isReducedMotion(),
      };
    });
    assert.deepEqual(result, {
      seen: [true, false],
      attribute: 'true',
      after: false,
      text: (12345).toLocaleString('en-US'),
      closedAtOnce: true,
      layers: ['roost-cloud-band'],
      left: 0,
      tweens: 0,
      reduced: false,
    });
  });

  // The band is repainted with everything under it at every move, so it
  // moves in steps by the clock, with no tween that would run every frame,
  // and only as the page comes in: after that nothing of it changes.
  pageTest('the cloud band drifts in steps as the page comes in, then rests unchanged', async (t) => {
    const app = await openApp(t, { route: 'about', clock: { paused: true } });
    await loadShell(app);
    const { page } = app;
    await page.bringToFront();
    await page.evaluate(() => {
      const box = document.createElement('div');
      box.id = 'sweep-probe';
      Object.assign(box.style, { position: 'relative', width: '500px', height: '300px' });
      document.body.append(box);
      window.__stopSweep = window.__shell.ambientSweep(box);
    });
    const state = () =>
      page.evaluate(() => {
        const band = document.querySelector('#sweep-probe .roost-cloud-band');
        return { x: Math.round(window.__shell.gsap.getProperty(band, 'xPercent') * 100) / 100, tweens: window.__shell.gsap.getTweensOf(band).length };
      });
    const start = await state();
    assert.deepEqual(start, { x: -60, tweens: 0 });
    // 17.6 % over 6 s: a step every 2 s moves it 5.87 %, and nothing moves it between steps.
    await page.clock.runFor(1900);
    assert.equal((await state()).x, -60);
    await page.clock.runFor(200);
    assert.equal((await state()).x, -54.13);
    await page.clock.runFor(4000);
    assert.deepEqual(await state(), { x: -42.4, tweens: 0 });
    // At rest not one write reaches the band, however long the page stays.
    await page.evaluate(() => {
      window.__bandWrites = 0;
      window.__bandWatch = new MutationObserver((records) => {
        window.__bandWrites += records.length;
      });
      window.__bandWatch.observe(document.querySelector('#sweep-probe .roost-cloud-band'), { attributes: true });
    });
    await page.clock.runFor(20_000);
    assert.equal(await page.evaluate(() => window.__bandWrites + window.__bandWatch.takeRecords().length), 0);
    assert.deepEqual(await state(), { x: -42.4, tweens: 0 });
    await page.evaluate(() => window.__stopSweep());
    assert.equal(await page.evaluate(() => document.querySelector('#sweep-probe').children.length), 0);
  });

  // The engine reports a resting pointer again after changes of the page
  // under it; each tilt tween redraws the 3-D scene on every frame it runs.
  pageTest('the tilt follows a moving pointer and starts nothing for a pointer that stays put', async (t) => {
    const app = await openApp(t, { route: 'about' });
    await loadShell(app);
    const result = await app.page.evaluate(async () => {
      const { gsap, tiltWithPointer } = window.__shell;
      const box = document.createElement('div');
      Object.assign(box.style, { position: 'fixed', left: '0px', top: '0px', width: '400px', height: '200px' });
      document.body.append(box);
      const stop = tiltWithPointer(box, 2);
      const move = (x, y) => window.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y }));
      const settled = () =>
        new Promise((resolve) => {
          const look = () => (gsap.isTweening(box) ? requestAnimationFrame(look) : resolve());
          requestAnimationFrame(look);
        });
      move(300, 50);
      const moving = gsap.isTweening(box);
      await settled();
      const tilted = [gsap.getProperty(box, 'rotationX'), gsap.getProperty(box, 'rotationY')].map((v) => Math.round(v * 10) / 10);
      move(300, 50);
      move(300.01, 50.01);
      const again = gsap.isTweening(box);
      move(100, 150);
      const next = gsap.isTweening(box);
      stop();
      return { moving, tilted, again, next };
    });
    assert.deepEqual(result, { moving: true, tilted: [1, 1], again: false, next: true });
  });

  pageTest('numbers count to their end, equal values are set at once, and a dialog closes after its tween', async (t) => {
    const app = await openApp(t, { route: 'about' });
    await loadShell(app);
    const result = await app.page.evaluate(async () => {
      const shell = window.__shell;
      const count = document.createElement('span');
      document.body.append(count);
      shell.tweenNumber(count, 10, 10);
      const same = count.textContent;
      shell.tweenNumber(count, 0, 2500, (v) => 'n=' + Math.round(v));
      const started = count.textContent;
      // A second of the animation kit's own clock (four times the count's
      // tween), which does not count the long stalls of a loaded machine.
      const counting = shell.gsap.ticker.time;
      await new Promise((r) => {
        const look = () =>
          count.textContent === 'n=2500' || shell.gsap.ticker.time - counting > 1 ? r() : requestAnimationFrame(look);
        requestAnimationFrame(look);
      });
      const ended = count.textContent;
      const box = document.createElement('div');
      document.body.append(box);
      // On the same clock: the dialog waits for its own short tween.
      const begun = shell.gsap.ticker.time;
      await shell.animateDialogOut(box);
      const waited = (shell.gsap.ticker.time - begun) * 1000;
      return { same, started, ended, waitedMs: waited, opacity: getComputedStyle(box).opacity };
    });
    assert.equal(result.same, '10');
    assert.notEqual(result.started, 'n=2500');
    assert.equal(result.ended, 'n=2500');
    assert.ok(result.waitedMs < 1000, `the dialog waited ${result.waitedMs} ms`);
    assert.equal(result.opacity, '0');
  });

  pageTest('a running loop is killed when the system asks for reduced motion and restarts fresh after', { timeout: 120_000 }, async (t) => {
    const app = await openApp(t, { route: 'about' });
    const { page } = app;
    await loadShell(app);
    // Media-query changes reach a page only while it renders; a page behind
    // another test's page may not.
    await page.bringToFront();
    await page.evaluate(() => {
      const box = document.createElement('div');
      box.id = 'float-probe';
      document.body.append(box);
      window.__stopFloat = window.__shell.floatLoop(box);
    });
    const tweens = () => page.evaluate(() => window.__shell.gsap.getTweensOf(document.getElementById('float-probe')).length);
    // The change reaches the page in its next rendering update, which a
    // loaded browser can hold back for many seconds; look without needing a
    // frame, and allow more than the default wait.
    const policyTurns = (reduced) =>
      page.waitForFunction((want) => document.documentElement.hasAttribute('data-reduced-motion') === want, reduced, {
        polling: 100,
        timeout: 40_000,
      });
    // The page has focus and is visible in the test browser, so the loop runs.
    assert.equal(await tweens(), 1);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await policyTurns(true);
    assert.equal(await tweens(), 0);
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    await policyTurns(false);
    assert.equal(await tweens(), 1);
    await page.evaluate(() => window.__stopFloat());
    assert.equal(await tweens(), 0);
  });

  pageTest('the boot intro plays once per page load, even for a frame built again', async (t) => {
    const app = await openApp(t, { route: 'about' });
    const { page } = app;
    await loadShell(app);
    // The document says the intro is over once it is, never while it runs.
    const playing = await page.evaluate(() => ({
      ring: document.querySelector('.roost-boot-ring') !== null,
      mark: document.documentElement.getAttribute('data-boot-intro'),
    }));
    assert.equal(playing.mark, playing.ring ? null : 'over');
    await page.waitForFunction(() => document.querySelector('.roost-boot-ring') === null);
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-boot-intro')), 'over');
    const again = await page.evaluate(() => {
      const answer = window.__shell.playBootIntro(document.getElementById('app'));
      return { answer, rings: document.querySelectorAll('.roost-boot-ring').length };
    });
    assert.deepEqual(again, { answer: null, rings: 0 });
  });
});

// Every page the rail opens, Home last (it came in at the start): what each
// draws as it comes in, not what the page it leaves finishes as it goes. An
// animation is kept with its planned length, from its first frame or delay
// to its end, so the check does not depend on how fast this machine runs it;
// endless loops (the ambient ones) and tweens made but not started are no
// entrance.
const opened = [
  'armory', 'compare', 'ballistics', 'sniper', 'optimizer', 'tier-list', 'new-loadout',
  'my-loadouts', 'community', 'progression', 'market', 'leaderboard', 'status', 'maps', 'room',
  'find-squad', 'players', 'account', 'settings', 'about', 'home',
];

function watchEntrance() {
  const { gsap } = window.__shell;
  const label = (target) =>
    target instanceof Element ? `${target.tagName.toLowerCase()}.${[...target.classList].join('.')}` : 'a drawing';
  const tweenTargets = (child) => child.targets?.() ?? child.getChildren(true, true, false).flatMap((one) => one.targets?.() ?? []);
  const leaving = document.querySelector('.v2-route-host');
  const before = new Set(gsap.globalTimeline.getChildren(false, true, true));
  const cssBefore = new Set(document.getAnimations());
  const long = new Map();
  const fights = new Set();
  let running = false;
  let watching = true;
  const frame = () => {
    if (!watching) return;
    const moving = new Set();
    let any = false;
    for (const child of gsap.globalTimeline.getChildren(false, true, true)) {
      if (before.has(child) || child.paused() || child.totalDuration() > 1e6 || child.repeat?.() === -1) continue;
      const length = Math.round(child.totalDuration() * 1000);
      const targets = tweenTargets(child);
      if (length > 400) long.set(child, { target: targets[0], text: `${label(targets[0])} tween ${length} ms` });
      if (child.isActive()) {
        any = true;
        for (const target of targets) moving.add(target);
      }
    }
    for (const animation of document.getAnimations()) {
      const timing = animation.effect?.getComputedTiming();
      if (cssBefore.has(animation) || !timing || timing.iterations === Infinity) continue;
      const target = animation.effect.target;
      const name = animation.animationName ?? animation.transitionProperty;
      if (timing.endTime > 400) long.set(animation, { target, text: `${label(target)} ${name} ${Math.round(timing.endTime)} ms` });
      if (animation.playState === 'running') {
        any = true;
        if (moving.has(target) && ['opacity', 'transform', 'all'].includes(animation.transitionProperty)) {
          fights.add(`${label(target)}: a ${animation.transitionProperty} transition trails its entrance tween`);
        }
      }
    }
    running = any;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  window.__entrance = {
    still: () => !running,
    end() {
      watching = false;
      const band = document.querySelector('.v2-home .roost-cloud-band');
      return {
        long: [...new Set([...long.values()].filter(({ target }) => !(target instanceof Node && leaving?.contains(target))).map(({ text }) => text))],
        fights: [...fights],
        sweep: document.querySelector('.roost-light-sweep') !== null,
        band: band ? Math.round(gsap.getProperty(band, 'xPercent') * 10) / 10 : null,
      };
    },
  };
}

describe('pages opened after the start', () => {
  // The long entrance (Home's scene flying in, its light sweep and band
  // drift) belongs to the app's start; a page the user opens comes in
  // within about 0.4 s, and nothing it brings in lags behind its tween.
  pageTest('every page opened after the start, Home opened again too, comes in within 0.4 s', { timeout: 600_000 }, async (t) => {
    const app = await openApp(t, { route: 'home' });
    const { page } = app;
    await loadShell(app);
    await page.bringToFront();
    await shellIntroOver(page);
    await page.locator('.v2-home .roost-cloud-band').waitFor({ state: 'attached' });
    // Home's scene is part of the start: three.js and its picture may still
    // be on their way, and a fly-in begun after the first click would be
    // taken for the next page's entrance.
    await page.waitForFunction(() => ['drawn', 'picture'].includes(document.querySelector('.v2-home [data-scene]')?.dataset.scene));
    const found = [];
    for (const route of opened) {
      await page.evaluate(watchEntrance);
      await app.navigate(route);
      await page.waitForFunction((name) => document.querySelector('.v2-shell')?.dataset.route === name && !document.querySelector('.v2-route-loading'), route);
      await page.evaluate(pageSettled, 8000);
      await page.waitForFunction(() => window.__entrance.still());
      const seen = await page.evaluate(() => window.__entrance.end());
      const problems = [...seen.long, ...seen.fights];
      if (route === 'home' && seen.sweep) problems.push('the light sweeps across again');
      if (route === 'home' && seen.band !== -42.4) problems.push(`the band is drawn at ${seen.band} %, not at rest`);
      if (problems.length) found.push(`${route}: ${problems.join('; ')}`);
    }
    assert.deepEqual(found, []);
  });
});

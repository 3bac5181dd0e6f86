// The motion helpers in a real engine, through the shell module's own
// exports: reduced motion leaves every element in its final state at once,
// and ambient loops stop when the system asks for reduced motion.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest } from './harness.mjs';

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

// The main style sheet's decisions that other code relies on: the rail's
// widths and the dock at the window sizes the program allows, reduced motion
// under either trigger, paused animations on a hidden page, disabled and busy
// buttons, the result strip, the window controls and surfaces that blur what
// passes under them.
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe } from 'node:test';
import { assetTree, bootstrapAnswer, openApp, pageTest, sessionView, shellIntroOver } from './harness.mjs';

const danger = 'rgb(224, 105, 93)';

// The start sets the motion policy once the bootstrap answers (its last call
// is the hand-off snapshot), and the first page replaces the stage's content.
async function started(app) {
  await app.shell.waitForCalls('roost_handoff_snapshot');
  await app.page.locator('.v2-stage .v2-about').waitFor();
}

// Puts a few shared components into the stage, outside any page's control.
async function addSamples(page) {
  await page.evaluate(() => {
    const host = document.createElement('div');
    host.id = 'design-samples';
    const add = (tag, className, text) => {
      const element = document.createElement(tag);
      element.className = className;
      if (text) element.textContent = text;
      host.append(element);
      return element;
    };
    add('div', 'roost-skel-bar');
    add('span', 'v2-skeleton');
    add('span', 'roost-route-spinner');
    add('div', 'roost-cloud-band');
    add('div', 'roost-light-sweep');
    add('tr', 'roost-flash');
    const disabled = add('button', 'v2-button v2-button-primary', 'Save');
    disabled.id = 'disabled-primary';
    disabled.disabled = true;
    const busy = add('button', 'v2-button is-progress', 'Working…');
    busy.id = 'busy';
    const card = add('div', 'v2-item-card', 'Card');
    card.id = 'card';
    document.querySelector('.v2-stage').prepend(host);
  });
}

const computed = (page, selector, property, pseudo = null) =>
  page.evaluate(
    ([sel, prop, pse]) => getComputedStyle(document.querySelector(sel), pse)[prop],
    [selector, property, pseudo],
  );

// Transitions settle on the next frames: wait for the value instead of reading it once.
const settlesTo = (page, selector, property, value) =>
  page.waitForFunction(
    ([sel, prop, want]) => getComputedStyle(document.querySelector(sel))[prop] === want,
    [selector, property, value],
  );

// Milliseconds of the first listed animation duration ("0.01ms" → 0.01).
const seconds = (text) => {
  const first = text.split(',')[0].trim();
  return first.endsWith('ms') ? Number.parseFloat(first) / 1000 : Number.parseFloat(first);
};

describe('visual design', () => {
  pageTest('the rail is 208px at the default size and 178px at the smallest window, where the dock overlays the stage', async (t) => {
    const wide = await openApp(t, { route: 'about' });
    await wide.page.locator('.v2-rail').waitFor();
    assert.equal((await wide.page.locator('.v2-rail').boundingBox()).width, 208);

    const small = await openApp(t, { route: 'about', viewport: { width: 980, height: 660 }, reducedMotion: 'reduce' });
    const { page } = small;
    await page.locator('.v2-rail').waitFor();
    assert.equal((await page.locator('.v2-rail').boundingBox()).width, 178);
    const stageBefore = (await page.locator('.v2-stage').boundingBox()).width;
    await page.evaluate(() => document.querySelector('.v2-shell').classList.add('social-dock-open'));
    await page.waitForFunction(() => document.querySelector('.v2-social-dock').getBoundingClientRect().width === 320);
    assert.equal(await computed(page, '.v2-social-dock', 'position'), 'absolute');
    assert.equal((await page.locator('.v2-stage').boundingBox()).width, stageBefore, 'the stage keeps its width');
  });

  pageTest('the app setting stops every animation and hides the ambient layers', async (t) => {
    const moving = await openApp(t, { route: 'about' });
    await started(moving);
    await addSamples(moving.page);
    assert.notEqual(await computed(moving.page, '.roost-skel-bar', 'animationName'), 'none');
    assert.equal(await computed(moving.page, '.roost-cloud-band', 'display'), 'block');

    const app = await openApp(t, {
      route: 'about',
      commands: { roost_bootstrap: () => bootstrapAnswer({ settings: { reducedMotion: true } }) },
    });
    const { page } = app;
    await started(app);
    await page.waitForFunction(() => document.documentElement.hasAttribute('data-reduced-motion'));
    await addSamples(page);
    for (const selector of ['.roost-skel-bar', '.v2-skeleton', '.roost-flash']) {
      assert.equal(await computed(page, selector, 'animationName'), 'none', selector);
    }
    assert.equal(await computed(page, '#busy', 'animationName', '::after'), 'none', 'busy bar');
    assert.ok(seconds(await computed(page, '.roost-route-spinner', 'animationDuration')) <= 0.0001, 'spinner');
    assert.equal(await computed(page, '.roost-route-spinner', 'animationIterationCount'), '1');
    assert.ok(seconds(await computed(page, '.v2-button', 'transitionDuration')) <= 0.0001, 'transitions');
    assert.equal(await computed(page, '.roost-cloud-band', 'display'), 'none');
    assert.equal(await computed(page, '.roost-light-sweep', 'display'), 'none');
    assert.equal(await computed(page, '#card', 'display', '::after'), 'none', 'no sheen on cards');
  });

  pageTest('the system preference alone stops animations but leaves the ambient layers to the motion helpers', async (t) => {
    const app = await openApp(t, { route: 'about', reducedMotion: 'reduce' });
    const { page } = app;
    await started(app);
    await addSamples(page);
    // The sheet's own rule for the media query, without the app's attribute.
    await page.evaluate(() => document.documentElement.removeAttribute('data-reduced-motion'));
    assert.equal(await computed(page, '.roost-skel-bar', 'animationName'), 'none');
    assert.equal(await computed(page, '#busy', 'animationName', '::after'), 'none');
    assert.ok(seconds(await computed(page, '.roost-route-spinner', 'animationDuration')) <= 0.0001);
    assert.equal(await computed(page, '.roost-cloud-band', 'display'), 'block');
  });

  pageTest('a hidden page pauses every animation', async (t) => {
    const app = await openApp(t, { route: 'about' });
    const { page } = app;
    await started(app);
    await addSamples(page);
    assert.equal(await computed(page, '.roost-route-spinner', 'animationPlayState'), 'running');
    await page.evaluate(() => document.documentElement.setAttribute('data-page-hidden', ''));
    for (const selector of ['.roost-route-spinner', '.roost-skel-bar', '.v2-skeleton']) {
      assert.equal(await computed(page, selector, 'animationPlayState'), 'paused', selector);
    }
    assert.equal(await computed(page, '#busy', 'animationPlayState', '::after'), 'paused');
  });

  pageTest('a disabled primary button has no amber fill and takes no clicks; a busy one keeps its label and shows the bar', async (t) => {
    const app = await openApp(t, { route: 'about' });
    const { page } = app;
    // The first page replaces the stage's content: put the samples in after it.
    await started(app);
    await addSamples(page);
    assert.equal(await computed(page, '#disabled-primary', 'backgroundColor'), 'rgba(0, 0, 0, 0)');
    assert.equal(await computed(page, '#disabled-primary', 'pointerEvents'), 'none');
    assert.equal(await computed(page, '#disabled-primary', 'opacity'), '0.42');
    assert.equal(await page.locator('#busy').textContent(), 'Working…');
    assert.equal(await computed(page, '#busy', 'animationName', '::after'), 'roost-progress');
    const [bar, button] = await page.evaluate(() => {
      const element = document.querySelector('#busy');
      return [Number.parseFloat(getComputedStyle(element, '::after').width), element.getBoundingClientRect().width];
    });
    assert.ok(Math.abs(bar / button - 0.38) < 0.02, `bar is 38% of the button (${bar} of ${button})`);
  });

  pageTest('the result strip takes the colour of its kind, moves nothing, covers no control of the frame and reads whole', async (t) => {
    // Where every control sits and which of the frame's the strip lies over
    // (where the top bar leaves it too little room, it hangs over the page
    // for a while).
    const controls = (page) =>
      page.evaluate(() => {
        const bar = document.querySelector('.v2-result-bar');
        const barBox = bar.hidden ? null : bar.getBoundingClientRect();
        const selector = 'button, a[href], input, select, textarea, summary, [role="button"], [tabindex]:not([tabindex="-1"])';
        const places = {};
        const covered = [];
        for (const [i, control] of [...document.querySelectorAll(selector)].entries()) {
          if (bar.contains(control)) continue;
          const box = control.getBoundingClientRect();
          if (!box.width || !box.height) continue;
          const name = `${i} ${control.tagName.toLowerCase()} ${control.getAttribute('aria-label') ?? control.textContent.trim().slice(0, 30)}`;
          places[name] = [box.x, box.y, box.width, box.height].map(Math.round).join(',');
          const overlaps =
            barBox && box.left < barBox.right && box.right > barBox.left && box.top < barBox.bottom && box.bottom > barBox.top;
          if (overlaps && control.closest('.v2-topbar, .v2-rail, .v2-window-chrome')) covered.push(name);
        }
        return { places, covered };
      });
    const cases = [
      ['error', danger, 'The room plan could not be exported. The folder is not writable; choose another one in Settings and try again.'],
      ['pending', 'rgb(231, 157, 63)', 'Joining…'],
      ['success', 'rgb(119, 198, 142)', 'Room plan JSON download started; check your Downloads folder.'],
    ];
    for (const viewport of [
      { width: 1440, height: 900 },
      { width: 980, height: 660 },
      { width: 720, height: 600 },
    ]) {
      const size = `${viewport.width}×${viewport.height}`;
      // A quiet start: the refresh answers a guest, so nothing is reported.
      const { page, shell } = await openApp(t, { route: 'about', viewport, commands: { roost_auth_refresh: () => sessionView() } });
      const bar = page.locator('.v2-result-bar');
      await shell.waitForCalls('roost_auth_refresh');
      await page.locator('.v2-stage .v2-about').waitFor();
      await bar.waitFor({ state: 'hidden' });
      // The boot intro slides the rail's groups in; on a busy machine it can
      // still be running here, so read the places once they hold still.
      await shellIntroOver(page);
      let before = await controls(page);
      for (;;) {
        await page.waitForTimeout(100);
        const again = await controls(page);
        if (JSON.stringify(again.places) === JSON.stringify(before.places)) break;
        before = again;
      }
      assert.ok(Object.keys(before.places).length > 10, size);

      for (const [kind, colour, message] of cases) {
        await page.evaluate(
          (detail) => window.dispatchEvent(new CustomEvent('tarnock:result', { detail })),
          { kind, message },
        );
        await bar.waitFor();
        assert.equal(await computed(page, '.v2-result-bar', 'borderLeftColor'), colour, `${size} ${kind}`);
        assert.equal(await computed(page, '.v2-result-mark', 'backgroundColor'), colour, `${size} ${kind} mark`);
        const shown = await controls(page);
        assert.deepEqual(shown.places, before.places, `${size} ${kind}: showing the strip moved a control`);
        assert.deepEqual(shown.covered, [], `${size} ${kind}: the strip lies over a control`);
        // Its text and its own Dismiss can be seen and reached.
        const dismiss = page.getByRole('button', { name: 'Dismiss' });
        assert.ok(await dismiss.isVisible(), `${size} ${kind}`);
        const reachable = await dismiss.evaluate((button) => {
          const box = button.getBoundingClientRect();
          return button.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
        });
        assert.ok(reachable, `${size} ${kind}: Dismiss is under something`);
        const text = await page.$eval('.v2-result-bar .v2-result-text', (el) => ({
          width: el.clientWidth, title: el.title, whole: el.scrollHeight <= el.clientHeight + 1 && el.getBoundingClientRect().bottom <= innerHeight,
        }));
        assert.ok(text.width >= 160, `${size} ${kind}: the text has ${text.width} px`);
        assert.ok(text.whole, `${size} ${kind}: the message is cut`);
        assert.equal(text.title, message);
      }
      await page.getByRole('button', { name: 'Dismiss' }).click();
      await bar.waitFor({ state: 'hidden' });
      assert.deepEqual((await controls(page)).places, before.places, `${size}: hiding the strip moved a control`);
    }
  });

  // The program's web view may draw no backdrop blur (WebKitGTK without
  // accelerated compositing): a surface that blurs what passes under it must
  // hide it by its own fill. A modal's backdrop only dims the page behind its
  // own card, so it may stay see-through.
  pageTest('every surface with a backdrop blur has an opaque fill of its own', async (t) => {
    // Every sheet of the build, the pages' own too (each loads with its page).
    const assets = join(await assetTree(), 'assets');
    const sheets = (await readdir(assets)).filter((name) => name.endsWith('.css'));
    assert.ok(sheets.length > 1, 'the build holds its style sheets');
    const texts = await Promise.all(sheets.map((name) => readFile(join(assets, name), 'utf8')));
    const app = await openApp(t, { route: 'about' });
    await started(app);
    const surfaces = await app.page.evaluate((list) => {
      const rules = [];
      const walk = (group) => {
        for (const rule of group) {
          if (rule.cssRules) walk(rule.cssRules);
          if (rule.selectorText && rule.style) rules.push(rule);
        }
      };
      for (const text of list) {
        const sheet = new CSSStyleSheet();
        sheet.replaceSync(text);
        walk(sheet.cssRules);
      }
      const probe = document.createElement('div');
      document.body.append(probe);
      const alpha = (colour) => {
        const list = colour.match(/rgba?\(([^)]*)\)/)?.[1].split(/[\s,/]+/).filter(Boolean);
        if (list) return list.length > 3 ? Number(list[3]) : 1;
        const slash = colour.match(/\/\s*([\d.]+)\s*\)$/);
        return slash ? Number(slash[1]) : 1;
      };
      const found = [];
      for (const rule of rules) {
        const blur = rule.style.getPropertyValue('backdrop-filter') || rule.style.getPropertyValue('-webkit-backdrop-filter');
        if (!blur || blur === 'none' || rule.selectorText.includes('::backdrop')) continue;
        const fill = rule.style.getPropertyValue('background') || rule.style.getPropertyValue('background-color');
        probe.style.cssText = '';
        probe.style.setProperty('background', fill);
        found.push({ selector: rule.selectorText, fill, alpha: fill ? alpha(getComputedStyle(probe).backgroundColor) : 0 });
      }
      probe.remove();
      return found;
    }, texts);
    assert.deepEqual(surfaces.filter((s) => s.alpha < 1), [], 'surfaces that show what passes under them where no blur is drawn');
  });

  pageTest('the close control turns red on hover and on keyboard focus, with the ring inside', async (t) => {
    const { page } = await openApp(t, { route: 'about' });
    const close = page.locator('.v2-window-control-close');
    await close.waitFor();
    assert.notEqual(await computed(page, '.v2-window-control-close', 'backgroundColor'), danger);
    await close.hover();
    await settlesTo(page, '.v2-window-control-close', 'backgroundColor', danger);
    await page.mouse.move(600, 400);
    await settlesTo(page, '.v2-window-control-close', 'backgroundColor', 'rgba(0, 0, 0, 0)');

    await page.locator('.v2-window-control-maximize').focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.windowControl), 'close');
    await settlesTo(page, '.v2-window-control-close', 'backgroundColor', danger);
    assert.equal(await computed(page, '.v2-window-control-close', 'outlineOffset'), '-4px');
    assert.equal(await computed(page, '.v2-window-control-close', 'outlineColor'), 'rgb(255, 183, 90)');
  });
});

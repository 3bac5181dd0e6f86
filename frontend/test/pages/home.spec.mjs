// The home page in headless Chromium: the map chrome and stored map, the
// room form's checks and its request order, the resume card, the game
// profile block's answer checks and manual plan, three.js loaded only when
// motion is allowed, and a session change that lands while the user types.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { bootSettings, bootstrapAnswer, openApp, pageTest, rejection, settingsSnapshot, signedInSession, socialPage, socialView } from './harness.mjs';

const threeRequests = (app) => app.requests.filter((url) => /\/assets\/three\.module-[\w-]+\.js$/.test(url));

// Lets the page run a few animation frames: the scene tries to start two
// frames after the page is drawn.
const frames = (page, count = 4) =>
  page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : setTimeout(resolve, 50));
        step(n);
      }),
    count,
  );

const linkStatus = (overrides = {}) => ({
  accountGeneration: 2,
  operationId: 1,
  signedIn: true,
  busy: false,
  state: { state: 'linked', displayName: 'Hawk', fetchedAt: null },
  ...overrides,
});

const account = (requestId, displayName, accountGeneration = 2) => ({
  accountGeneration,
  requestId,
  data: {
    linked: true,
    status: 'linked',
    bindVerified: true,
    stale: false,
    displayName,
    fetchedAt: null,
    snapshot: { wallet: { cash: '1234567', goldBars: null }, season: 2, mastery: null },
  },
});

async function openHome(t, options = {}) {
  const app = await openApp(t, { route: 'home', ...options });
  // The static frame's skeleton is a `.v2-home` too, drawn before any
  // script runs; the page is there once the route host holds its own.
  await app.page.locator('.v2-route-host .v2-home').waitFor();
  return app;
}

describe('home page', () => {
  pageTest('draws Bakurani by default and remembers the chosen map', async (t) => {
    const app = await openHome(t, { storage: { 'bastion.lastMap': 'nowhere' } });
    const { page } = app;
    assert.equal(await page.locator('.v2-map-index').textContent(), 'FIELD MAP 01');
    assert.equal(await page.locator('.v2-map-source').textContent(), 'BAKURANI · OPERATIONS MAP');
    assert.equal(await page.locator('.v2-form-message').textContent(), 'Map and layer data available');
    await page.getByRole('img', { name: 'Bakurani map preview' }).waitFor({ state: 'attached' });

    await page.getByRole('combobox', { name: 'Map' }).selectOption('zesty');
    assert.equal(await page.locator('.v2-map-index').textContent(), 'FIELD MAP 03');
    assert.equal(await page.locator('[data-home-map-label]').textContent(), 'ZESTAFONA');
    assert.equal(await page.locator('.v2-form-message').textContent(), 'Map and layer data available');
    assert.equal(await page.evaluate(() => localStorage.getItem('bastion.lastMap')), 'zesty');
    await page.getByRole('img', { name: 'Zestafona map preview' }).waitFor({ state: 'attached' });
    assert.equal(await page.locator('.v2-scene-fallback').count(), 1);

    await app.navigate('about');
    await page.locator('.v2-about').waitFor();
    await app.navigate('home');
    await page.locator('.v2-home').waitFor();
    assert.equal(await page.locator('.v2-map-source').textContent(), 'ZESTAFONA · OPERATIONS MAP');
  });

  // The engine's overlay scrollbar fades in whenever the pointer comes over
  // a page that scrolls and out again a moment later; where the page is drawn
  // in software every step of that fade repaints the 3-D scene under it. The
  // page area draws a scrollbar of its own instead, which stays put.
  pageTest('a page that scrolls under Home shows the page area\'s own scrollbar, never the overlay one', async (t) => {
    const app = await openHome(t, { reducedMotion: 'reduce' });
    const { page } = app;
    await page.locator('.v2-route-host').evaluate((host) => {
      host.style.minHeight = '250%';
    });
    await page.locator('.v2-home-scene').hover();
    const stage = await page.locator('.v2-stage').evaluate((element) => ({
      scrolls: element.scrollHeight > element.clientHeight,
      bar: getComputedStyle(element, '::-webkit-scrollbar').width,
      home: document.querySelector('.v2-home-scene').matches(':hover'),
    }));
    assert.deepEqual(stage, { scrolls: true, bar: '8px', home: true });
  });

  // One window, one scrollbar: the dock's lists draw the page area's bar,
  // whose thumb a user finds against the page (3 : 1 at least).
  pageTest('the dock\'s lists draw the page area\'s scrollbar, a thumb that stands out from the page', async (t) => {
    const friends = Array.from({ length: 24 }, (_, i) => ({
      id: `7656119000000${String(i).padStart(4, '0')}`, name: `Friend ${i + 1}`, avatar: null, steamState: 1, game: 'Tarnock',
      appOnline: true, appStatus: 'available', isSelf: false,
    }));
    const app = await openHome(t, {
      reducedMotion: 'reduce',
      commands: { roost_session: signedInSession(), roost_social_snapshot: socialView({ signedIn: true, friends: socialPage({ items: friends }) }) },
    });
    const { page } = app;
    await page.locator('.v2-players-button').click();
    const list = page.locator('.v2-social-dock .social-directory-list').first();
    await list.locator('.social-player').first().waitFor();
    const bars = await page.evaluate(() => {
      const bar = (element) => ({
        width: getComputedStyle(element, '::-webkit-scrollbar').width,
        thumb: getComputedStyle(element, '::-webkit-scrollbar-thumb').backgroundColor,
      });
      const dockList = document.querySelector('.v2-social-dock .social-directory-list');
      return {
        stage: bar(document.querySelector('.v2-stage')),
        list: bar(dockList),
        scrolls: dockList.scrollHeight > dockList.clientHeight,
        page: getComputedStyle(document.querySelector('.v2-shell')).backgroundColor,
      };
    });
    assert.equal(bars.scrolls, true);
    assert.deepEqual(bars.list, bars.stage);
    const luminance = (colour) => {
      const [r, g, b] = colour.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((c) => {
        const v = c / 255;
        return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [light, dark] = [luminance(bars.stage.thumb), luminance(bars.page)].sort((a, b) => b - a);
    const contrast = (light + 0.05) / (dark + 0.05);
    assert.ok(contrast >= 3, `the thumb (${bars.stage.thumb}) on the page (${bars.page}) has a contrast of ${contrast.toFixed(2)} : 1`);
  });

  pageTest('never loads three.js under reduced motion, and loads it once motion is allowed again', async (t) => {
    const app = await openHome(t, { reducedMotion: 'reduce', allowPageErrors: false });
    await frames(app.page);
    assert.deepEqual(threeRequests(app), []);
    const loaded = app.page.waitForRequest(/\/assets\/three\.module-[\w-]+\.js$/);
    await app.page.emulateMedia({ reducedMotion: 'no-preference' });
    await loaded;
  });

  pageTest('never loads three.js when the reduced-motion setting is on', async (t) => {
    const app = await openHome(t, {
      commands: { roost_bootstrap: () => bootstrapAnswer({ settings: settingsSnapshot({ reducedMotion: true }) }) },
    });
    await frames(app.page);
    await app.page.getByRole('img', { name: 'Bakurani map preview' }).waitFor({ state: 'attached' });
    assert.deepEqual(threeRequests(app), []);
    assert.equal(await app.page.locator('.v2-scene-canvas').count(), 0);
  });

  pageTest('loads three.js two frames after drawing when motion is allowed', async (t) => {
    const app = await openHome(t);
    await app.page.waitForFunction(() =>
      performance.getEntriesByType('resource').some((entry) => /\/assets\/three\.module-[\w-]+\.js$/.test(entry.name)));
    await frames(app.page);
    // With or without WebGL in this browser, the preview picture stays.
    await app.page.getByRole('img', { name: 'Bakurani map preview' }).waitFor({ state: 'attached' });
  });

  // Starting the scene (three.js, its context, shaders and picture) holds
  // the page for a while: begun while the user types, it takes the keys
  // late, and a click on the next field can overtake them there. It waits
  // until keys and presses have rested; the clock here moves only when told.
  pageTest('the scene starts only once the user\'s keys have rested, and the keys typed meanwhile are all in the callsign', async (t) => {
    const app = await openHome(t, { clock: { paused: true } });
    const { page } = app;
    const scene = () => page.locator('.v2-home-scene').getAttribute('data-scene');
    const callsign = page.getByRole('textbox', { name: 'Callsign' });
    await callsign.fill('');
    await callsign.pressSequentially('Haw');
    await page.clock.runFor(300);
    assert.equal(await scene(), 'waiting');
    await callsign.press('k');
    await page.clock.runFor(300);
    assert.equal(await scene(), 'waiting');
    assert.deepEqual(threeRequests(app), []);
    await page.clock.runFor(200);
    assert.equal(await scene(), 'loading');
    await page.clock.resume();
    await page.waitForFunction(() => ['drawn', 'picture'].includes(document.querySelector('.v2-home-scene')?.dataset.scene));
    assert.equal(threeRequests(app).length, 1);
    assert.equal(await callsign.inputValue(), 'Hawk');
  });

  // Where the page is drawn in software every frame of the start's motion
  // repaints much of the page, and the engine gives the page the next key
  // only once it has taken the last: a key ends that motion where it is.
  pageTest('a key ends the start\'s intro and Home\'s entrance, and holds the pointer\'s tilt until the keys rest', async (t) => {
    const app = await openHome(t, { clock: { paused: true } });
    const { page } = app;
    await page.locator('.v2-home .roost-light-sweep').waitFor({ state: 'attached' });
    const motion = () => page.evaluate(() => ({
      intro: document.documentElement.getAttribute('data-boot-intro'),
      sweep: document.querySelectorAll('.v2-home .roost-light-sweep').length,
      words: [...document.querySelectorAll('.v2-hero-word')].map((word) => getComputedStyle(word).opacity),
      tilt: document.querySelector('.v2-home-scene').style.transform,
    }));
    const box = await page.locator('.v2-home-scene').boundingBox();
    await page.mouse.move(box.x + box.width * 0.9, box.y + box.height * 0.9);
    await page.clock.runFor(100);
    const moving = await motion();
    assert.notEqual(moving.intro, 'over');
    assert.equal(moving.sweep, 1);
    assert.notEqual(moving.tilt, '');

    await page.getByRole('textbox', { name: 'Callsign' }).focus();
    await page.keyboard.press('a');
    const held = await motion();
    assert.deepEqual({ ...held, tilt: undefined }, { intro: 'over', sweep: 0, words: ['1', '1', '1'], tilt: undefined });
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.clock.runFor(300);
    assert.equal((await motion()).tilt, held.tilt);

    await page.clock.runFor(600);
    await page.mouse.move(box.x + box.width * 0.9, box.y + 10);
    await page.clock.runFor(100);
    assert.notEqual((await motion()).tilt, held.tilt);
  });

  // Each field is sized by the form, never by its text, so a key lays out
  // the field alone rather than the whole page, and the page under it (Home's
  // scene) is not painted again for it.
  pageTest('each field of the room form is laid out alone and keeps its size whatever it holds', async (t) => {
    const app = await openHome(t, { reducedMotion: 'reduce' });
    const { page } = app;
    const fields = page.locator('.v2-room-form input');
    const boxes = () => fields.evaluateAll((inputs) => inputs.map((input) => {
      const box = input.getBoundingClientRect();
      return { name: input.name, contain: getComputedStyle(input).contain, width: box.width, height: box.height };
    }));
    const before = await boxes();
    assert.deepEqual(before.map(({ name, contain }) => [name, contain]),
      [['callsign', 'size layout'], ['unitName', 'size layout'], ['code', 'size layout']]);
    await page.getByRole('textbox', { name: 'Callsign' }).fill('W'.repeat(32));
    await page.getByRole('textbox', { name: 'Room name' }).fill('W'.repeat(48));
    await page.getByRole('textbox', { name: 'Six character room code' }).fill('WWWWWW');
    assert.deepEqual(await boxes(), before);
    for (const { name, width, height } of before) assert.ok(width >= 100 && height === 43, `${name}: ${width} × ${height}`);
  });

  pageTest('checks the callsign, room name and join code before calling the native side', async (t) => {
    const app = await openHome(t, { commands: { roost_settings_save: ({ settings }) => ({ ...settings, revision: 2 }) } });
    const { page, shell } = app;
    const message = page.locator('.v2-form-message');
    await page.getByRole('textbox', { name: 'Callsign' }).fill('');
    await page.getByRole('button', { name: 'Create Room' }).click();
    assert.equal(await message.textContent(), 'Enter your callsign.');
    assert.ok(await page.getByRole('textbox', { name: 'Callsign' }).evaluate((el) => el === document.activeElement));

    // Leaving the callsign field saves it first.
    await page.getByRole('textbox', { name: 'Callsign' }).fill('Hawk');
    await page.getByRole('textbox', { name: 'Room name' }).fill('  ');
    await page.waitForFunction(() => document.querySelector('.v2-form-message').textContent === 'Saved.');
    const [identity] = shell.callsOf('roost_settings_save');
    assert.equal(identity.args.settings.callsign, 'Hawk');
    await page.getByRole('button', { name: 'Create Room' }).click();
    assert.equal(await message.textContent(), 'Enter a room name.');
    assert.ok(await page.getByRole('textbox', { name: 'Room name' }).evaluate((el) => el === document.activeElement));

    const code = page.getByRole('textbox', { name: 'Six character room code' });
    await code.pressSequentially('ab-3 c.d!9x');
    assert.equal(await code.inputValue(), 'AB3CD9');
    await code.fill('ABC12');
    await page.getByRole('button', { name: 'Join', exact: true }).click();
    assert.equal(await message.textContent(), 'Enter the six-character room code.');
    assert.equal(shell.callsOf('roost_room_create').length + shell.callsOf('roost_room_join').length, 0);
  });

  pageTest('a join sends the code and callsign and opens the bastion, without a room name', async (t) => {
    const app = await openHome(t, {
      commands: { roost_room_join: ({ code }) => ({ state: 'connecting', code, room: null, message: null }) },
    });
    const { page, shell } = app;
    await page.getByRole('textbox', { name: 'Callsign' }).fill('Hawk');
    await page.getByRole('textbox', { name: 'Room name' }).fill('');
    await page.getByRole('textbox', { name: 'Six character room code' }).fill('ab3cd9');
    await page.getByRole('button', { name: 'Join', exact: true }).click();
    const [join] = await shell.waitForCalls('roost_room_join');
    assert.deepEqual(join.args, { code: 'AB3CD9', callsign: 'Hawk' });
    await page.waitForFunction(() => location.hash === '#/room');
  });

  pageTest('Create Room runs once while pending, and a late answer after leaving changes nothing', async (t) => {
    const app = await openHome(t, { defer: ['roost_room_create'] });
    const { page, shell } = app;
    await page.getByRole('textbox', { name: 'Callsign' }).fill('Hawk');
    await page.getByRole('textbox', { name: 'Room name' }).fill('Ninth');
    await page.getByRole('combobox', { name: 'Map' }).selectOption('ozeti');
    const create = page.getByRole('button', { name: 'Create Room' });
    await create.click();
    await create.click({ force: true });
    const [held] = await shell.waitForHeld('roost_room_create');
    assert.deepEqual(held.args, { team: 'Ninth', map: 'ozeti', callsign: 'Hawk' });
    assert.equal(await page.locator('.v2-form-message').textContent(), 'Creating room…');
    assert.ok(await create.isDisabled());
    assert.equal(shell.callsOf('roost_room_create').length, 1);

    await app.navigate('about');
    await page.locator('.v2-about').waitFor();
    await held.resolve({ state: 'connecting', code: 'ABC234', room: null, message: 'Room ready soon.' });
    await frames(page);
    assert.equal(await page.evaluate(() => location.hash), '#/about');
  });

  pageTest('shows a room error in the form and keeps it usable', async (t) => {
    const app = await openHome(t, {
      commands: {
        roost_room_create: () => {
          throw { code: 'room_create_failed', message: 'The room could not be created.', retryable: true };
        },
      },
    });
    const { page } = app;
    await page.getByRole('textbox', { name: 'Callsign' }).fill('Hawk');
    await page.getByRole('textbox', { name: 'Room name' }).fill('Ninth');
    await page.getByRole('button', { name: 'Create Room' }).click();
    await page.waitForFunction(() => document.querySelector('.v2-form-message').textContent === 'The room could not be created.');
    assert.ok(await page.getByRole('button', { name: 'Create Room' }).isEnabled());
    await page.locator('.v2-result-bar[data-kind="error"]').waitFor();
  });

  pageTest('offers to resume an online room only', async (t) => {
    const online = {
      state: 'online',
      code: 'ABC234',
      you: 'm1',
      message: null,
      generation: 3,
      room: { team: 'Ninth', map: null, members: { m1: { name: 'Hawk' } } },
    };
    const app = await openHome(t, { commands: { roost_room_snapshot: online } });
    const card = app.page.getByRole('button', { name: 'Resume bastion ABC234' });
    await card.waitFor();
    assert.equal(await app.page.locator('.v2-resume-meta').textContent(), 'MAP UNAVAILABLE · 1 member');
    await card.click();
    await app.page.waitForFunction(() => location.hash === '#/room');

    const other = await openHome(t, { commands: { roost_room_snapshot: { ...online, state: 'connecting' } } });
    assert.equal(await other.page.locator('.v2-resume-card').count(), 0);
  });

  // The column has one right edge (the resume card over the room form), the
  // three shortcuts stand in a row or one above another, never two and one
  // with an empty cell, and Join stays on the row of the code it joins, at
  // every window size, the Players dock closed or open.
  pageTest('the column keeps one width, the shortcuts are never two and one, and Join stays by its code', async (t) => {
    const online = {
      state: 'online', code: 'ABC234', you: 'm1', message: null, generation: 3,
      room: { team: 'Ninth', map: 'Bakurani', members: { m1: { name: 'Hawk' } } },
    };
    const problems = [];
    for (const viewport of [{ width: 980, height: 660 }, { width: 1280, height: 820 }, { width: 1440, height: 900 }]) {
      const app = await openHome(t, { viewport, reducedMotion: 'reduce', commands: { roost_room_snapshot: online } });
      const { page } = app;
      await page.locator('.v2-resume-card').waitFor();
      for (const dock of ['closed', 'open']) {
        if (dock === 'open') await page.locator('.v2-players-button').click();
        await page.waitForFunction((open) => document.body.classList.contains('social-dock-open') === open, dock === 'open');
        const where = `${viewport.width}×${viewport.height}, dock ${dock}`;
        const shown = await page.evaluate(() => {
          const right = (selector) => document.querySelector(selector).getBoundingClientRect().right;
          const rows = new Set([...document.querySelectorAll('.v2-shortcut')].map((card) => Math.round(card.getBoundingClientRect().top)));
          const middle = (selector) => {
            const box = document.querySelector(selector).getBoundingClientRect();
            return Math.round(box.top + box.height / 2);
          };
          return {
            card: right('.v2-resume-card'), form: right('.v2-room-form'), rows: rows.size,
            code: middle('.v2-code-input'), join: middle('.v2-room-actions > .v2-button-quiet'),
          };
        });
        if (Math.abs(shown.join - shown.code) > 2) problems.push(`${where}: Join lies on another row than the code field`);
        if (![1, 3].includes(shown.rows)) problems.push(`${where}: the shortcuts lie in ${shown.rows} rows`);
        if (Math.abs(shown.card - shown.form) > 1) problems.push(`${where}: the resume card ends at ${shown.card}, the form at ${shown.form}`);
      }
      await app.context.close();
    }
    assert.deepEqual(problems, []);
  });

  pageTest('takes the keyboard as it shows, and never from a field the user went to first', async (t) => {
    // Page time stands still, so no animation frame runs until the test lets
    // it: in the program the first frame can come seconds after the page
    // shows, while the web view starts drawing.
    const focused = (page) =>
      page.evaluate(() => {
        const element = document.activeElement;
        return element?.getAttribute('name') ?? (element?.tagName === 'BUTTON' ? element.textContent : element?.className);
      });
    const got = [];
    const wanted = [];
    for (const [saved, first] of [['', 'callsign'], ['Hawk', 'Create Room']]) {
      const { page } = await openHome(t, {
        clock: { paused: true },
        commands: {
          roost_bootstrap: () => bootstrapAnswer({ settings: settingsSnapshot({ callsign: saved }) }),
          get_settings: () => bootSettings({ name: saved }),
        },
      });
      const shown = await focused(page);
      await page.clock.runFor(500);
      got.push([`saved "${saved}"`, shown, await focused(page)]);
      wanted.push([`saved "${saved}"`, first, first]);
    }
    // The user clicks a field before the first frame and types on across it.
    for (const [name, other] of [['Callsign', 'Room name'], ['Room name', 'Callsign']]) {
      const { page } = await openHome(t, { clock: { paused: true } });
      const field = page.getByRole('textbox', { name, exact: true });
      const box = await field.boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await page.keyboard.type('A');
      await page.clock.runFor(500);
      await page.keyboard.type('ce');
      got.push([`typed in ${name}`, await field.inputValue(), await page.getByRole('textbox', { name: other, exact: true }).inputValue()]);
      wanted.push([`typed in ${name}`, 'Ace', '']);
    }
    assert.deepEqual(got, wanted);
  });

  pageTest('saves the identity on change, only when it differs, and never a blank callsign', async (t) => {
    const app = await openHome(t, {
      clock: { paused: true },
      commands: {
        roost_bootstrap: () => bootstrapAnswer({ settings: settingsSnapshot({ callsign: 'Hawk', unitName: 'Ninth' }) }),
        get_settings: () => bootSettings({ name: 'Hawk', unitName: 'Ninth' }),
        roost_settings_save: ({ settings }) => ({ ...settings, revision: settings.revision + 1 }),
      },
    });
    const { page, shell } = app;
    const message = page.locator('.v2-form-message');
    const callsign = page.getByRole('textbox', { name: 'Callsign' });
    await callsign.fill('');
    await callsign.dispatchEvent('change');
    assert.equal(await message.textContent(), 'Callsign is required');
    await callsign.fill('Hawk');
    await callsign.dispatchEvent('change');
    assert.equal(shell.callsOf('roost_settings_save').length, 0);

    await page.getByRole('textbox', { name: 'Room name' }).fill(' Tenth ');
    await page.getByRole('textbox', { name: 'Room name' }).dispatchEvent('change');
    await page.waitForFunction(() => document.querySelector('.v2-form-message').textContent === 'Saved.');
    const [save] = shell.callsOf('roost_settings_save');
    assert.equal(save.args.settings.unitName, 'Tenth');
    assert.equal(save.args.settings.callsign, 'Hawk');
    await page.clock.runFor(1999);
    assert.equal(await message.textContent(), 'Saved.');
    await page.clock.runFor(2);
    assert.equal(await message.textContent(), 'Map and layer data available');
  });

  pageTest('the signed-out link box sends the user to the account page', async (t) => {
    const app = await openHome(t, {
      commands: { game_link_status: () => linkStatus({ signedIn: false, accountGeneration: 0, state: { state: 'idle' } }) },
    });
    const { page } = app;
    const action = page.locator('.v2-home-link-action');
    await action.waitFor();
    assert.equal(await action.textContent(), 'Sign in with Steam');
    assert.equal(await page.locator('.v2-home-link-headline').textContent(), 'Signed out');
    assert.match(await page.locator('.v2-home-game-profile').getAttribute('class'), /is-compact/);
    assert.ok(await page.locator('.v2-home-link .v2-home-open-account').isVisible());
    await action.click();
    await page.waitForFunction(() => location.hash === '#/account');
  });

  pageTest('shows the linked profile and ignores older or foreign account answers', async (t) => {
    const answers = [account(5, 'Newer'), account(3, 'Older'), account(9, 'Foreign', 1)];
    const app = await openHome(t, {
      commands: {
        game_link_status: () => linkStatus(),
        game_account_me: () => answers.shift() ?? account(2, 'Late'),
      },
    });
    const { page, shell } = app;
    const name = page.locator('.v2-home-game-profile .v2-game-account-profile-name');
    await page.waitForFunction(() => document.querySelector('.v2-home-game-profile .v2-game-account-profile-name')?.textContent === 'Newer');
    assert.ok(await page.locator('.v2-home-game-profile .v2-game-account-profile').isVisible());
    assert.doesNotMatch(await page.locator('.v2-home-game-profile').getAttribute('class'), /is-compact/);
    assert.equal(await page.locator('.v2-home-game-profile .v2-game-account-metric strong').first().textContent(), '1,234,567');

    await shell.waitForListener('roost://session');
    for (let i = 0; i < 2; i += 1) {
      const before = shell.callsOf('game_account_me').length;
      await shell.emit('roost://session', {});
      await shell.waitForCalls('game_account_me', before + 1);
      await frames(page, 2);
    }
    assert.equal(await name.textContent(), 'Newer');
  });

  pageTest('an unlinked account keeps the manual plan of its own generation, asked once', async (t) => {
    const unlinked = (requestId) => ({ accountGeneration: 2, requestId, data: { linked: false } });
    const plan = (accountGeneration) => ({
      accountGeneration,
      requestGeneration: 3,
      data: { selectedRole: 'medic', manualLevel: 4, goalLevel: 10 },
    });
    let requestId = 0;
    const cases = [
      { name: 'own generation', answer: plan(2), note: 'Manual planning · no linked game snapshot', figures: ['Medic', '4', '10', 'Unknown'] },
      { name: 'another generation', answer: plan(1), note: 'Manual planning is unavailable right now.', figures: ['Unknown', 'Unknown', 'Unknown', 'Unknown'] },
    ];
    for (const c of cases) {
      const app = await openHome(t, {
        commands: {
          game_link_status: () => linkStatus({ state: { state: 'idle' } }),
          game_account_me: () => unlinked((requestId += 1)),
          roost_intelligence_progression: () => c.answer,
        },
      });
      const { page, shell } = app;
      const note = page.locator('.v2-home-game-profile .v2-game-account-profile-note');
      await page.waitForFunction((text) => document.querySelector('.v2-home-game-profile .v2-game-account-profile-note')?.textContent === text, c.note);
      assert.equal(await page.locator('.v2-home-game-profile .v2-game-account-profile-name').textContent(), 'No linked profile', c.name);
      const labels = await page.locator('.v2-home-game-profile .v2-game-account-metric span').allTextContents();
      assert.deepEqual(labels, ['Selected role', 'Manual level', 'Goal level', 'Game snapshot'], c.name);
      assert.deepEqual(await page.locator('.v2-home-game-profile .v2-game-account-metric strong').allTextContents(), c.figures, c.name);
      // The block stays compact: the card waits hidden for a linked account.
      assert.match(await page.locator('.v2-home-game-profile').getAttribute('class'), /is-compact/, c.name);
      assert.deepEqual(shell.callsOf('roost_intelligence_progression').map((call) => call.args), [{ role: null }], c.name);

      // A new account view of the same generation asks for no second plan.
      await shell.waitForListener('roost://session');
      const before = shell.callsOf('game_account_me').length;
      await shell.emit('roost://session', {});
      await shell.waitForCalls('game_account_me', before + 1);
      await frames(page, 2);
      assert.equal(shell.callsOf('roost_intelligence_progression').length, 1, c.name);
      assert.equal(await note.textContent(), c.note, c.name);
    }
  });

  pageTest('a malformed account answer marks the card failed instead of drawing it', async (t) => {
    const broken = account(1, 'two\nlines');
    const app = await openHome(t, {
      commands: { game_link_status: () => linkStatus(), game_account_me: () => broken },
    });
    await app.shell.waitForCalls('game_account_me');
    await frames(app.page);
    assert.equal(
      await app.page.locator('.v2-home-game-profile .v2-game-account-profile-name').textContent(),
      'Account profile unavailable',
    );
  });

  // A sign-in that lands, or a session check that answers 401 late, draws the
  // page again while the user is typing a new room name: the text and the
  // keyboard stay in the field, so the next space is typed, not a click on
  // Create Room under the old name.
  pageTest('a session change keeps what the user types and where the keyboard is', async (t) => {
    const cases = [
      {
        name: 'a sign-in lands',
        session: undefined,
        held: 'roost_auth_begin',
        start: (page) => page.locator('button.v2-account').dispatchEvent('click'),
        release: (held) => held.resolve(signedInSession()),
      },
      {
        name: 'a late 401 from the session check',
        session: signedInSession(),
        held: 'roost_auth_refresh',
        start: async () => {},
        release: (held) => held.reject({ code: 'unauthorized', message: 'Sign in again.', retryable: false }),
      },
    ];
    for (const c of cases) {
      const app = await openHome(t, {
        defer: [c.held],
        commands: {
          roost_bootstrap: () => bootstrapAnswer({ session: c.session, settings: settingsSnapshot({ callsign: 'Hawk', unitName: 'Ninth' }) }),
          get_settings: () => bootSettings({ name: 'Hawk', unitName: 'Ninth' }),
          roost_auth_refresh: rejection({ code: 'unauthorized', message: 'Sign in again.', retryable: false }),
          roost_room_create: () => ({ message: 'Room ready.' }),
        },
      });
      const { page, shell } = app;
      await c.start(page);
      const [held] = await shell.waitForHeld(c.held);
      await page.evaluate(() => document.querySelector('.v2-home').setAttribute('data-first-drawing', ''));
      const roomName = page.getByRole('textbox', { name: 'Room name' });
      await roomName.click();
      await page.keyboard.press('End');
      await page.keyboard.type(' Tenth');
      await page.keyboard.press('ArrowLeft');
      await c.release(held);
      await page.locator('.v2-home:not([data-first-drawing])').waitFor();

      assert.equal(await roomName.inputValue(), 'Ninth Tenth', c.name);
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Room name', c.name);
      await page.keyboard.type('X');
      await page.keyboard.press('Space');
      assert.equal(await roomName.inputValue(), 'Ninth TentX h', c.name);
      assert.equal(shell.callsOf('roost_room_create').length, 0, c.name);
      await app.context.close();
    }
  });
});

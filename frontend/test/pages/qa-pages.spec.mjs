// The selectors and texts that the QA capture scenarios look for on our
// pages (app/qa/qa_pages.hpp), each checked on the page in the state where
// its scenario meets it: a renamed class or a changed label fails here
// rather than in a capture run.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest, rejection } from './harness.mjs';
import { ROUTES } from '../../src/experience/routes.js';
import { itemAnswer, libraryCard, libraryView, optionsAnswer, standInBuilder } from './loadouts-fixtures.mjs';
import { liveRoom, mapsView, openRoomPage, roomServer, roomView } from './operations-fixtures.mjs';
import { qaTable } from './qa-tables.mjs';

describe('market table', () => {
  const market = qaTable('market');
  const item = (n) => ({
    slug: `item-${n}`, name: `Item ${String(n).padStart(2, '0')}`, tab: 'weapons', category: 'Item.Category.Weapon',
    subcategory: 'Rifle', price: 1000 + n, inVendor: true,
  });
  const all = Array.from({ length: 30 }, (_, n) => item(n));
  // Vendor pages of 24, as the native catalog answers them.
  const catalogAnswer = ({ query }) => {
    const found = all.filter((i) => !query?.text || i.name.includes(query.text));
    const from = query?.cursor ? Number(query.cursor) : 0;
    const items = found.slice(from, from + 24);
    return { items, nextCursor: from + 24 < found.length ? String(from + 24) : null, total: found.length, sourceVersion: 'qa' };
  };
  const commands = {
    roost_intelligence_market: () => rejection({ code: 'invalid_request', message: 'The server answered with status 503.' }),
    roost_catalog_query: (args) => catalogAnswer(args ?? {}),
  };

  pageTest('every entry is on the market page where its scenario looks for it', async (t) => {
    const { page } = await openApp(t, { route: 'market', commands });
    const button = (root, text) => page.locator(root).locator('button', { hasText: text }).first();
    const stored = () => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null')?.observations ?? null, market.store_key);

    // The catalog pages forward and its search finds a row by name.
    await page.locator(market.catalog_rows).first().waitFor();
    const first = (await page.locator(market.catalog_row_name).first().textContent()).trim();
    await button(market.catalog, market.next_page).click();
    await page.waitForFunction(([sel, name]) => document.querySelector(sel)?.textContent.trim() !== name, [market.catalog_row_name, first]);
    await page.locator(market.search).fill(first);
    await page.waitForFunction(([sel, name]) => document.querySelector(sel)?.textContent.trim() === name, [market.catalog_row_name, first]);

    // A new observation: not saved until ticked.
    await button(market.observations, market.add).click();
    assert.ok((await page.locator(`${market.item} option`).count()) > 0);
    for (const [sel, value] of [[market.sell_value, '123'], [market.game_version, 'QA-only'], [market.source_version, 'Synthetic QA fixture'], [market.vendor_context, 'QA vendor']]) {
      await page.locator(sel).fill(value);
    }
    await button(market.observations, market.save_verified).click();
    assert.match(await page.locator(market.error).textContent(), new RegExp(market.unverified_error));
    assert.equal(await stored(), null);
    await page.locator(market.verified).check();
    await button(market.observations, market.save_verified).click();
    await page.locator(market.rows, { hasText: market.user_verified }).waitFor();
    const saved = (await stored())[0];
    assert.equal(saved.kind, 'user-verified');

    // Edited unchanged, then a price import that previews before it merges.
    await button(market.rows, market.edit).click();
    await button(market.observations, market.save_edit).click();
    await page.locator(market.form).waitFor({ state: 'hidden' });
    assert.equal((await stored())[0].observedAt, saved.observedAt);
    await page.locator(market.file).setInputFiles({
      name: 'qa-prices.json', mimeType: 'application/json',
      buffer: Buffer.from(JSON.stringify({ schemaVersion: 1, exportedAt: new Date().toISOString(), observations: [{ ...saved, sellPrice: 456 }] })),
    });
    await page.locator(market.import_preview, { hasText: '456' }).waitFor();
    assert.equal((await stored())[0].sellPrice, 123);
    await button(market.observations, market.merge).click();
    await page.locator(market.rows, { hasText: market.imported }).waitFor();
    assert.equal((await stored())[0].kind, 'imported-observation');
    assert.deepEqual(market.unused(), []);
  });
});

describe('maps table', () => {
  const maps = qaTable('maps');
  const weapons = [{ id: 'mortar', name: 'Mortar', trajectories: ['low', 'high'] }];
  // The native solver's answer: the ideal-vacuum model only when asked for it.
  const solve = ({ request }) => ({
    state: 'estimate', distanceMetres: 365, bearingDegrees: 66.8, elevationLabel: '621.7 MIL', terrainDeltaMetres: request.terrainDeltaMetres,
    modelAngleDegrees: null, flightTimeSeconds: null,
    qualification: request.applyTerrainEstimate && request.muzzleVelocityMps ? 'Independent ideal-vacuum low-arc model (g=9.81 m/s²).' : 'Table reading.',
  });

  pageTest('every entry is on the maps page where the artillery scenario looks for it', async (t) => {
    const { page } = await openApp(t, {
      route: 'maps',
      commands: {
        roost_maps_snapshot: () => mapsView({ artillery: weapons }),
        roost_maps_apply_scoped: () => mapsView({ artillery: weapons }),
        roost_artillery_solve: solve,
      },
    });
    await page.locator(maps.plane).waitFor();
    const head = await page.locator(maps.head).boundingBox();
    const panel = await page.locator(maps.artillery).boundingBox();
    assert.ok(panel.y >= head.y + head.height - 1, 'the artillery controls sit below the header');
    // A point of the plane is the map itself, inside its viewport and clear of the scale.
    const onMap = (x, y) => page.evaluate(([plane, viewport, chrome, fx, fy]) => {
      const box = document.querySelector(plane).getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width * fx, box.top + box.height * fy);
      return Boolean(hit?.closest(viewport)) && !hit.closest('button,input,select,textarea') && !hit.closest(chrome);
    }, [maps.plane, maps.viewport, maps.plane_chrome, x, y]);
    assert.ok(await page.locator(maps.plane_chrome).count() > 0, 'the scale lies over the plane');
    // As the scenario places a point: the first of it and four points beside
    // it where the map itself lies (a marker placed just before may cover it).
    const click = async (x, y) => {
      for (const [dx, dy] of [[0, 0], [0, -0.06], [0.06, 0], [-0.06, 0], [0, 0.06]]) {
        if (!(await onMap(x + dx, y + dy))) continue;
        const box = await page.locator(maps.plane).boundingBox();
        await page.mouse.click(box.x + (x + dx) * box.width, box.y + (y + dy) * box.height);
        return;
      }
      assert.fail(`no free point near ${x}, ${y}`);
    };
    await page.locator(maps.artillery).getByRole('button', { name: maps.weapon, exact: true }).click();
    await click(0.45, 0.5);
    await page.locator(maps.artillery).getByRole('button', { name: maps.target, exact: true }).click();
    await click(0.47, 0.49);
    await page.locator(maps.solution_grid).waitFor();
    await page.locator(maps.terrain_settings).evaluate((d) => { d.open = true; });
    await page.locator(maps.delta_z).fill('25');
    await page.locator(maps.velocity).fill('150');
    await page.locator(maps.velocity).dispatchEvent('change');
    await page.locator(maps.vacuum).check();
    await page.locator(maps.solution_panel, { hasText: maps.vacuum_model }).waitFor();
    await page.locator(maps.terrain_settings).evaluate((d) => { d.open = false; });
    assert.ok((await page.locator(maps.tactical_map).boundingBox()).height > 150);
    assert.deepEqual(maps.unused(), []);
  });
});

describe('room table', () => {
  const room = qaTable('room');

  pageTest('every entry is on the Bastion and home pages where the room steps look for it', async (t) => {
    const server = roomServer();
    server.view.room.shapes.a = { id: 'a', kind: 'marker', at: [0.4, 0.4], marker: 'fob', label: 'Base', by: 'Owl', ts: 6 };
    const app = await openRoomPage(t, server);
    const { page } = app;
    await page.locator('.v2-bn-dock .v2-bn-code', { hasText: 'ABC123' }).waitFor();
    await page.locator(room.map_object).first().waitFor({ state: 'attached' });
    assert.equal(await page.locator(room.map_chip).count(), 1);

    // The plan's round trip: the download, then an import refused, previewed and made stale.
    await page.locator(room.export_button).click();
    assert.match((await app.shell.download()).name, /\.json$/);
    await page.locator(room.import_button).click();
    const file = page.locator(room.import_file);
    const dialog = page.locator(room.open_dialog);
    await file.setInputFiles({ name: 'bad.json', mimeType: 'application/json', buffer: Buffer.from('{bad') });
    await dialog.getByText(room.invalid_file).waitFor();
    const replace = dialog.locator('button', { hasText: room.replace_plan });
    assert.equal(await replace.isDisabled(), true);
    const doc = { kind: 'tarnock-room-plan', schemaVersion: 1, exportedAt: '2026-01-01T00:00:00Z', mode: 'replay',
      room: { map: 'ozeti', round: 2, shapes: {}, requests: {}, squads: {}, zone: null } };
    await file.setInputFiles({ name: 'plan.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(doc)) });
    await dialog.getByText(room.requests_reopen).first().waitFor();
    assert.equal(await replace.isDisabled(), false);
    const moved = structuredClone(server.view);
    moved.room.seq += 1;
    await app.shell.emit('roost://room', moved);
    await dialog.getByText(room.room_changed).waitFor();
    await dialog.locator('button', { hasText: room.refresh_preview }).click();
    await page.waitForFunction((sel) => document.querySelector(sel) && !document.querySelector(sel).disabled,
      `${room.open_dialog} button.is-danger`);
    await dialog.locator('button', { hasText: 'Cancel' }).click();
    assert.equal(await page.evaluate(() => location.hash), room.route);
    await page.locator(room.status, { hasText: room.connected }).waitFor();
    const tool = (id) => page.locator(`${room.hotbar} ${room.tool}[data-tool="${id}"]`);
    for (const id of ['pan', 'marker', 'line', 'arrow', 'zone', 'text', 'request', 'erase']) assert.equal(await tool(id).count(), 1, id);
    assert.equal(await page.locator(room.hotbar).evaluate((el, name) => el.classList.contains(name), room.read_only), false);
    // Each chip kind shows under its own tool and reads pressed once clicked.
    for (const [kind, value] of [['marker', 'rally'], ['request', 'ammo']]) {
      await tool(kind).click();
      assert.equal(await tool(kind).getAttribute('aria-pressed'), 'true');
      assert.equal(await page.locator(room.context).isVisible(), true);
      const chip = page.locator(`${room.chip}[data-${kind}="${value}"]`);
      await chip.click();
      assert.equal(await chip.getAttribute('aria-pressed'), 'true');
    }
    await page.evaluate(() => { location.hash = '#/home'; });
    await page.locator(room.home_input).waitFor();
    assert.equal(await page.locator(room.home_actions).locator('button', { hasText: room.join }).count(), 1);
  });

  pageTest('the creator finds the code, both clients, the squad view, the shared work and an unread request', async (t) => {
    const server = roomServer(roomView(liveRoom({
      members: {
        m1: { name: 'QA Alpha', view: 'battlefield', connected: true, squad: null, steam: false },
        m2: { name: 'QA Bravo', view: 'command', connected: true, squad: 'sq1', steam: false },
      },
      squads: { sq1: { id: 'sq1', name: 'Bravo squad' } },
      shapes: { a: { id: 'a', kind: 'marker', at: [0.25, 0.45], marker: 'rally', label: 'Rally Bravo', by: 'QA Bravo', ts: 6 } },
      chat: [{ id: 'c1', by: 'QA Bravo', text: 'Bravo checking in', ts: Date.now() }],
    })));
    const app = await openRoomPage(t, server);
    const { page } = app;
    await page.locator(room.code, { hasText: 'ABC123' }).waitFor();
    assert.equal((await page.locator(room.code).textContent()).trim(), 'ABC123');
    // The roster as the creator reads it: one chip per client, titled with its squad and view.
    const names = (await page.locator(room.members).allTextContents()).map((name) => name.trim()).sort();
    assert.deepEqual(names, ['QA Alpha', 'QA Bravo']);
    const bravo = await page.locator(room.members, { hasText: 'QA Bravo' }).getAttribute('title');
    assert.match(bravo, new RegExp(room.command_view, 'i'));
    assert.doesNotMatch(await page.locator(room.members, { hasText: 'QA Alpha' }).getAttribute('title'), new RegExp(room.command_view, 'i'));
    assert.equal(await page.locator(room.feed_event).count(), 1);
    await page.locator(room.chat_item, { hasText: 'Bravo checking in' }).waitFor();

    // The other client's request arrives unread; marking the feed read clears the badge.
    assert.equal(await page.locator(room.unread_request).count(), 0);
    const view = structuredClone(server.view);
    view.room.requests.r1 = { id: 'r1', kind: 'ammo', at: [0.35, 0.5], note: 'Need 5.56', by: 'QA Bravo', ts: Date.now(), status: 'open' };
    view.room.seq += 1;
    await app.shell.emit('roost://room', view);
    await page.locator(room.unread_request).waitFor();
    await page.locator(room.mark_read).click();
    await page.waitForFunction((selector) => !document.querySelector(selector), room.unread_request);
  });

  pageTest('every room entry is checked by a test above', () => {
    assert.deepEqual(room.unused(), []);
  });
});

describe('squad finder table', () => {
  const finder = qaTable('squad_finder');
  const post = (id, region, extra) => ({
    id, owner: { id: '76561190000000777', name: 'Kestrel' }, title: `Squad ${id}`, description: '', region, language: 'en',
    activity: 'Tactical', micRequired: false, capacity: 4, memberCount: 1, createdAt: Date.now(), updatedAt: Date.now(),
    expiresAt: Date.now() + 3_600_000, status: 'open', revision: 1, ownedByMe: false, requestStatus: null, members: null,
    roomCode: null, requests: [], requestsNextCursor: null, ...extra,
  });
  const view = {
    schemaVersion: 1, accountGeneration: 1, requestId: 1, signedIn: true, view: 'browse', state: 'ready', blocks: [],
    nextCursor: null, blocksNextCursor: null, filters: { region: 'Any', activity: 'Any', micRequired: false }, message: null,
    posts: [post('NA1', 'NA', { requestStatus: 'accepted', roomCode: 'ABCDEF' }), post('EU1', 'EU')],
  };

  pageTest('every entry is on the Find Squad page where the squad scenarios look for it', async (t) => {
    const { page } = await openApp(t, {
      route: 'find-squad',
      reducedMotion: 'reduce',
      commands: { roost_lfg_snapshot: (args) => ({ ...view, view: args.view }) },
    });
    await page.locator(finder.card).first().waitFor();
    const values = await page.locator(`${finder.region} option`).evaluateAll((options) => options.map((o) => o.value));
    for (const region of ['NA', 'EU']) assert.ok(values.includes(region), `region ${region} in ${values}`);
    assert.equal(await page.locator(finder.filter_buttons, { hasText: finder.apply }).count(), 1);
    assert.deepEqual(await page.locator(finder.card_title).allTextContents(), ['Squad NA1', 'Squad EU1']);
    const buttons = (await page.locator(finder.card_buttons).allTextContents()).map((text) => text.trim());
    assert.ok(buttons.includes(finder.join), buttons.join(', '));
    assert.ok(buttons.includes(finder.request), buttons.join(', '));
    // What the filter scenarios read once Apply has answered: the list, each card's region, the
    // root's busy mark, and the empty card of filters that match nothing.
    assert.equal(await page.locator(finder.root).getAttribute('aria-busy'), 'false');
    assert.deepEqual(await page.locator(`${finder.list} ${finder.card} ${finder.card_region}`).allTextContents(), ['NA', 'EU']);
    const { page: none } = await openApp(t, {
      route: 'find-squad',
      reducedMotion: 'reduce',
      commands: { roost_lfg_snapshot: (args) => ({ ...view, view: args.view, posts: [], filters: { region: 'EU', activity: 'Any', micRequired: false } }) },
    });
    await none.locator(`${finder.list} ${finder.empty_card}`, { hasText: finder.no_match }).waitFor();
    assert.deepEqual(finder.unused(), []);
  });
});

describe('home and shell tables', () => {
  const home = qaTable('home');
  const shell = qaTable('shell');

  pageTest('every entry is on the home page and the shell around it', async (t) => {
    const { page } = await openApp(t, { route: 'home' });
    await page.locator(home.shortcut).first().waitFor();
    const titles = await page.locator(home.shortcut).evaluateAll((nodes, title) => nodes.map((n) => n.querySelector(title)?.textContent.trim()), home.shortcut_title);
    for (const name of [home.community, home.new_loadout, home.my_loadouts]) assert.ok(titles.includes(name), `${name} in ${titles}`);
    const actions = page.locator(home.room_actions);
    assert.equal(await actions.locator('button', { hasText: home.create_room }).count(), 1);
    assert.equal(await actions.locator('button', { hasText: home.join }).count(), 1);
    assert.equal(await page.locator(home.room_code_input).count(), 1);

    for (const control of ['minimize', 'maximize', 'close']) {
      assert.equal(await page.locator(`[${shell.window_control_attribute}="${control}"]`).count(), 1, control);
    }
    await page.locator(shell.account, { hasText: shell.signed_out_text }).waitFor();
    // The frame names the route it shows, whose page has mounted in the stage's host.
    await page.locator(`${shell.frame}[data-route="home"] ${shell.route_host}`).waitFor();
    await page.locator(shell.players_button).click();
    await page.locator(shell.players_dock).waitFor();
    assert.deepEqual(home.unused(), []);
    assert.deepEqual(shell.unused(), []);
  });
});

describe('routes table', () => {
  const routes = qaTable('routes');
  const shell = qaTable('shell');
  // A route's entry is named after it, its hyphens written as underscores.
  const rootOf = (route) => routes[route.replaceAll('-', '_')];
  // Pages that load their content draw their root only once it has come.
  const commands = {
    roost_builder_options: optionsAnswer(),
    ...standInBuilder().handlers(),
    roost_library_list: (args) => libraryView(args?.kind ?? 'mine', []),
  };

  pageTest('every route of the main window has its root, and the table lists no other', () => {
    for (const route of ROUTES) assert.equal(typeof rootOf(route), 'string', route);
    assert.deepEqual(routes.unused(), []);
  });

  pageTest('every route shows its root once its page has mounted, as a capture waits for it', { timeout: 240_000 }, async (t) => {
    for (const route of ROUTES) {
      const root = rootOf(route);
      const { page } = await openApp(t, { route, commands });
      // The capture's own condition: the frame shows the route and the host holds its root.
      await page.waitForFunction(([frame, host, name, selector]) => {
        const shown = document.querySelector(frame);
        const mounted = shown?.getAttribute('data-route') === name ? shown.querySelector(host) : null;
        return Boolean(mounted && (mounted.matches(selector) || mounted.querySelector(selector)));
      }, [shell.frame, shell.route_host, route, root]);
      await page.close();
    }
  });
});

describe('armory table', () => {
  const armory = qaTable('armory');
  const record = (n, name) => ({
    id: `weapons-${n}`, slug: `weapons-${n}`, name, tab: 'weapons', category: 'Item', subcategory: 'Rifle', subtitle: '',
    description: '', calibre: '545mm', calibreLabel: '5.45mm', role: null, price: 100, weight: 3, gridSize: [4, 2], amount: null,
    maxStack: 1, vehicleStack: null, inVendor: true, wip: false, assetUrl: null, facts: [],
  });
  const items = [record(0, 'AK74'), record(1, 'M4')];
  const catalog = ({ query }) => ({
    items: query.tab === 'weapons' ? items : [], nextCursor: null, sourceVersion: 'qa',
    tabs: query.tab === 'weapons' && !query.cursor ? [{ id: 'weapons', label: 'Weapons', count: items.length }] : [],
    subcategories: [],
  });

  pageTest('every entry is on the armory page where the item card scenarios look for it', async (t) => {
    const { page } = await openApp(t, { route: 'armory', viewport: { width: 1440, height: 900 }, commands: { roost_catalog_query: catalog } });
    const card = page.locator(armory.item_card).and(page.locator(`[aria-label="${armory.item_label}"]`));
    await card.waitFor();
    await card.hover();
    await page.locator(armory.preview).waitFor({ state: 'visible' });
    await card.click();
    await page.locator(armory.detail).waitFor();
    assert.deepEqual(armory.unused(), []);
  });
});

describe('library table', () => {
  const library = qaTable('library');

  pageTest('every entry is on My Loadouts and its manage dialog where the loadout scenarios look for it', async (t) => {
    const card = libraryCard('a', { name: 'QA Pathfinder Kit' });
    const view = () => libraryView('mine', [card]);
    const { page } = await openApp(t, {
      route: 'my-loadouts',
      commands: {
        roost_library_list: () => view(),
        roost_library_sync: () => {
          card.syncStatus = 'synced';
          return view();
        },
        roost_catalog_item: itemAnswer,
      },
    });
    const found = page.locator(library.card).filter({ has: page.locator(library.card_title, { hasText: 'QA Pathfinder Kit' }) });
    await found.waitFor();
    assert.equal(await found.locator('button', { hasText: library.edit }).count(), 1);
    await found.locator('button', { hasText: library.manage }).click();
    const dialog = page.locator(library.manage_dialog);
    await dialog.waitFor();
    const options = await page.locator(`${library.visibility} option`).allTextContents();
    assert.ok(options.includes(library.public_snapshot), options.join(', '));
    assert.equal(await dialog.locator('button', { hasText: library.apply_visibility }).count(), 1);
    await dialog.locator('button', { hasText: library.sync }).click();
    await page.locator(library.card, { hasText: library.synced }).waitFor();

    // An account with no loadouts sees the empty list.
    const empty = await openApp(t, { route: 'my-loadouts', commands: { roost_library_list: () => libraryView('mine', []) } });
    await empty.page.locator(library.empty).waitFor();
    assert.deepEqual(library.unused(), []);
  });
});

describe('room drive table', () => {
  const drive = qaTable('room_drive');
  const room = qaTable('room');

  // The timeline as the native side reports it: three frames, live or one frame back.
  const tools = (overrides = {}) => ({
    accountGeneration: 1, roomGeneration: 4, revision: 7, mode: 'live', readOnly: false, availableSpanMs: 30_000,
    selectedTimestampMs: null, selectedOffsetMs: null,
    frames: [
      { timestampMs: 1000, offsetMs: -30_000, hasActivity: true },
      { timestampMs: 16_000, offsetMs: -15_000, hasActivity: false },
      { timestampMs: 31_000, offsetMs: 0, hasActivity: true },
    ],
    replay: null, coverageStatus: 'Coverage from shared kits.', coverageQualification: 'rough',
    coverage: [{ label: 'Room', members: 2, sharedKits: 0, modeledKits: 0, unknownKits: 0, bands: [], summary: 'No kits.' }],
    capture: { status: 'unsupported', message: 'Video capture is unavailable.' }, ...overrides,
  });

  pageTest('every entry is on the Bastion page in the state where the drive meets it', async (t) => {
    const server = roomServer(roomView(liveRoom({
      round: 1,
      members: {
        m1: { name: 'QA Bravo', view: 'battlefield', connected: true, squad: null, steam: false },
        m2: { name: 'QA Alpha', view: 'command', connected: true, squad: null, steam: false },
      },
      shapes: { a: { id: 'a', kind: 'marker', at: [0.4, 0.4], marker: 'rally', label: 'Rally Bravo', by: 'QA Bravo', ts: Date.now() } },
      requests: { r1: { id: 'r1', kind: 'ammo', at: [0.35, 0.5], status: 'open', by: 'QA Bravo', note: 'Need 5.56', ts: Date.now() } },
    })));
    // The operations the drive's clicks send, as the room server applies them.
    const apply = server.apply;
    server.apply = (op) => {
      const r = server.view.room;
      if (op.op === 'req.ack') Object.assign(r.requests[op.id], { acknowledgedBy: 'QA Bravo' });
      else if (op.op === 'req.claim') Object.assign(r.requests[op.id], { status: 'claimed', claimedBy: 'QA Bravo' });
      else if (op.op === 'req.deliver') Object.assign(r.requests[op.id], { status: 'delivered', deliveredBy: 'QA Bravo' });
      else if (op.op === 'squad.put') r.squads[op.squad.id] = op.squad;
      else if (op.op === 'member.set') Object.assign(r.members.m1, op.squad !== undefined ? { squad: op.squad } : {}, op.view ? { view: op.view } : {});
      else return apply(op);
      r.seq += 1;
      return structuredClone(server.view);
    };
    let overlay = { visible: false, clickThrough: false, opacity: 0.8, collapsed: false };
    let maps = mapsView();
    const app = await openApp(t, {
      route: 'room',
      commands: {
        roost_maps_snapshot: () => maps,
        roost_maps_apply_scoped: (args) => {
          if (args.action?.type === 'selectMap') maps = mapsView({ selectedMap: args.action.map });
          return maps;
        },
        overlay_snapshot: () => overlay,
        overlay_toggle: () => { overlay = { ...overlay, visible: !overlay.visible }; return overlay; },
        overlay_collapse: (args) => { overlay = { ...overlay, collapsed: args.collapsed }; return overlay; },
        overlay_click_through: (args) => { overlay = { ...overlay, clickThrough: args.on }; return overlay; },
        roost_room_tools_snapshot: () => tools(),
        roost_room_tools_select_frame: (args) => tools({
          revision: 8, mode: 'rewind', readOnly: true, selectedTimestampMs: args.timestampMs, selectedOffsetMs: -15_000,
          replay: structuredClone(server.view.room),
        }),
        roost_room_tools_select_live: () => tools({ revision: 9 }),
        roost_room_leave_scoped: () => roomView(null, { state: 'idle' }),
        ...server.handlers(),
      },
    });
    const { page } = app;
    const dock = page.locator(drive.dock);
    await dock.locator('.v2-bn-code', { hasText: 'ABC123' }).waitFor();
    const inside = (selector, row) => page.evaluate(([sel, holder]) => [...document.querySelectorAll(sel)].map((el) => {
      const r = el.getBoundingClientRect();
      const b = el.closest(holder).getBoundingClientRect();
      return r.width > 0 && r.height > 0 && r.left >= b.left && r.right <= b.right && r.top >= b.top && r.bottom <= b.bottom;
    }), [selector, row]);
    const buttonIn = (root, text) => page.locator(root).locator('button', { hasText: new RegExp(`^\\s*${text}\\s*$`, 'i') });

    // Annotations: each feed row carries its locate and more controls inside it.
    await page.locator(`${drive.feed} ${drive.event}`).first().waitFor();
    assert.deepEqual(await inside(drive.event_actions, drive.event), [true, true]);
    await page.locator(`${room.hotbar} ${room.tool}[data-tool="text"]`).click();
    assert.equal(await page.locator(drive.context_input).count(), 1);
    await page.locator(`${room.hotbar} ${room.tool}[data-tool="line"]`).click();
    assert.notEqual((await page.locator(drive.context_hint).textContent()).trim(), '');
    assert.ok(await page.locator(drive.feed_actions).count() >= 2, 'the open card offers its actions');

    // The request card through acknowledge, claim and delivery.
    const card = page.locator(drive.feed_card);
    const cardText = async () => (await card.textContent()).trim();
    assert.ok((await cardText()).includes(drive.ammo_request) && (await cardText()).includes(drive.open_status));
    await buttonIn(drive.feed, drive.acknowledge).click();
    await page.waitForFunction(([sel, text]) => document.querySelector(sel)?.textContent.toLowerCase().includes(text),
      [drive.feed_card, drive.acknowledged_by]);
    assert.ok((await cardText()).includes(drive.open_status));
    await buttonIn(drive.feed, drive.claim).click();
    await card.filter({ hasText: drive.claimed_by }).waitFor();
    assert.ok((await inside(drive.card_actions, drive.card)).length > 0);
    await buttonIn(drive.feed, drive.mark_delivered).click();
    await card.filter({ hasText: drive.delivered }).waitFor();
    assert.deepEqual(await inside(drive.card_actions, drive.card), [], 'a delivered card has no actions');

    // A squad made and joined, and the command view, on the member's chip.
    await page.locator(drive.command_button).click();
    await page.locator(drive.command_panel).waitFor();
    await page.locator(drive.squad_name).fill('Bravo squad');
    await buttonIn(drive.command_panel, drive.create_squad).click();
    const squadSelect = page.locator(`select[aria-label="${drive.squad_select}"]`);
    await page.waitForFunction((sel) => document.querySelector(sel)?.selectedOptions[0]?.text === 'Bravo squad',
      `select[aria-label="${drive.squad_select}"]`);
    assert.notEqual(await squadSelect.inputValue(), '');
    await page.locator(`select[aria-label="${drive.view_select}"]`).selectOption(room.command_view);
    await page.locator(room.members, { hasText: 'QA Bravo' }).and(page.locator('[title*="Bravo squad"]')).and(
      page.locator(`[title*="${room.command_view}"]`)).waitFor();

    // The overlay panel's switches, each reading its other state once pressed.
    await buttonIn(drive.dock, drive.adjust).click();
    const overlayPanel = page.locator(drive.overlay_panel);
    await overlayPanel.waitFor();
    for (const [from, to] of [[drive.show_overlay, drive.hide_overlay], [drive.compact, drive.expand],
      [drive.click_through, drive.enable_interaction]]) {
      await buttonIn(drive.overlay_panel, from).click();
      await buttonIn(drive.overlay_panel, to).waitFor();
    }
    await buttonIn(drive.overlay_panel, drive.hide_overlay).focus();
    await page.keyboard.press('Escape');
    await overlayPanel.waitFor({ state: 'hidden' });

    // Chat and the access lock.
    await page.locator(drive.message_input).fill('Bravo checking in');
    await buttonIn(drive.composer_row, drive.send).click();
    await page.locator(room.chat_item, { hasText: 'Bravo checking in' }).waitFor();
    const access = page.locator(drive.access_state);
    assert.equal((await access.textContent()).trim(), drive.guests_allowed);
    await page.locator(drive.access).click();
    await page.waitForFunction(([sel, text]) => document.querySelector(sel)?.textContent.trim() === text,
      [drive.access_state, drive.steam_required]);

    // The timeline: one frame back makes the page read-only, the banner's return ends it.
    // The page evidence's reading of the timeline and the squad coverage.
    await page.locator(drive.coverage_card).first().waitFor({ state: 'attached' });
    assert.equal(await page.locator(drive.coverage_status).textContent(), 'Coverage from shared kits.');
    assert.match(await page.locator(drive.coverage_note).textContent(), /rough/);
    assert.match(await page.locator(drive.capture_row).textContent(), /Video capture is unavailable/);
    assert.equal(await page.locator(drive.timeline_tick).count(), 2);
    assert.equal(await page.locator(drive.timeline_note).count(), 1);
    assert.equal((await page.locator(drive.timeline_offset).textContent()).trim(), 'Now');
    const range = page.locator(drive.timeline_range);
    await page.waitForFunction((sel) => !document.querySelector(sel)?.disabled, drive.timeline_range);
    assert.ok(Number(await range.getAttribute('max')) >= 1);
    await buttonIn(drive.dock, drive.replay).click();
    await page.locator(drive.replay_panel).waitFor();
    await page.locator(`button[aria-label="${drive.previous_frame}"]`).click();
    await page.locator(`${drive.rewind_banner}:not([hidden])`).waitFor();
    assert.equal(await page.locator(drive.operations).evaluate((el, name) => el.classList.contains(name), drive.rewound), true);
    const display = (sel) => page.evaluate((s) => getComputedStyle(document.querySelector(s)).display, sel);
    assert.equal(await display(drive.live_pill), 'none');
    assert.notEqual(await display(drive.timeline_return), 'none');
    for (const text of [drive.new_round, drive.create_squad]) {
      assert.equal(await page.locator('button', { hasText: new RegExp(`^${text}$`) }).isDisabled(), true, text);
    }
    assert.equal(await page.locator(drive.access).isDisabled(), true);
    assert.equal(await page.locator(drive.message_input).isDisabled(), true);
    await page.locator(drive.banner_return).click();
    await page.locator(drive.rewind_banner).waitFor({ state: 'hidden' });
    assert.notEqual(await display(drive.live_pill), 'none');
    assert.equal(await display(drive.timeline_return), 'none');

    // The map picker and the round.
    await page.locator(room.map_chip).click();
    await page.locator(drive.map_picker).waitFor();
    await page.locator(drive.map_option, { hasText: /^Ozeti$/ }).click();
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent.trim().toLowerCase().startsWith('ozeti'), room.map_chip);
    await buttonIn(drive.round_row, drive.new_round).click();
    await page.locator(drive.head_meta, { hasText: `${drive.round_label}2` }).waitFor();

    await page.locator(drive.leave).click();
    await page.waitForFunction((hash) => location.hash === hash, drive.home_route);
    assert.deepEqual(drive.unused(), []);
  });
});

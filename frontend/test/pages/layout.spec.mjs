// The busiest pages at the two window sizes users meet most (1440×900 and
// 980×660): every dialog's card inside its viewport, the Bastion room
// column's head as tall with a full feed as with an empty one, every control
// in the design's own look instead of the toolkit's grey, labels on one
// line, and nothing over the map covering another control. Each page is
// pictured at both sizes; the pictures are kept with the build's test
// artifacts (beside the asset tree the tests run) for a person to look at.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { describe } from 'node:test';
import { openApp, pageTest, shellIntroOver } from './harness.mjs';
import { layoutProblems } from './layout-check.mjs';
import { catalogItems, emptyDocument, optionsAnswer, standInBuilder } from './loadouts-fixtures.mjs';
import { liveRoom, mapsView, roomServer, roomView } from './operations-fixtures.mjs';

const sizes = [{ width: 1440, height: 900 }, { width: 980, height: 660 }];
const artifacts = process.env.ROOST_FRONTEND_DIST
  ? resolve(process.env.ROOST_FRONTEND_DIST, '..', '..', 'test-artifacts', 'pages')
  : join(tmpdir(), 'roost-page-artifacts');

async function picture(page, name, { width, height }) {
  await mkdir(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, `${name}-${width}x${height}.png`) });
}

// Boxes of everything `selector` finds, as {left, top, right, bottom, text}.
const boxes = (page, selector) => page.locator(selector).evaluateAll((nodes) => nodes
  .filter((n) => n.getClientRects().length > 0)
  .map((n) => {
    const r = n.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, text: n.textContent.trim().slice(0, 40) };
  }));
const overlap = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;

// An open dialog's card, and the window it must fit.
async function cardFits(page, what) {
  const fit = await page.locator('dialog[open]').evaluate((dialog) => {
    const card = dialog.querySelector('.v2-form-dialog-card') ?? dialog;
    const c = card.getBoundingClientRect();
    const d = dialog.getBoundingClientRect();
    const padding = getComputedStyle(card).paddingLeft;
    const escaping = [...card.querySelectorAll('button')].filter((b) => {
      const r = b.getBoundingClientRect();
      return r.width > 0 && (r.right > c.right + 0.5 || r.left < c.left - 0.5);
    }).map((b) => b.textContent);
    return { card: c.width, dialog: d.width, left: c.left, right: c.right, padding, escaping, viewport: innerWidth };
  });
  assert.ok(fit.left >= 0 && fit.right <= fit.viewport, `${what}: the card (${fit.left}–${fit.right}) leaves the ${fit.viewport} px window`);
  assert.ok(fit.card <= fit.dialog + 0.5, `${what}: the card is ${fit.card} px in a ${fit.dialog} px dialog`);
  assert.deepEqual(fit.escaping, [], `${what}: buttons outside the card`);
  assert.notEqual(fit.padding, '0px', `${what}: the card has no padding`);
}

// Buttons that show the toolkit's own face: a rounded or grey-gradient
// button, or one in the toolkit's font.
async function toolkitButtons(page, selector) {
  return page.locator(selector).evaluateAll((nodes) => nodes.filter((n) => n.getClientRects().length > 0).filter((n) => {
    const style = getComputedStyle(n);
    const font = style.fontFamily.toLowerCase();
    return style.borderTopLeftRadius !== '0px' || style.backgroundImage !== 'none' || !/plex/.test(font);
  }).map((n) => n.textContent.trim() || n.getAttribute('aria-label')));
}

const envelope = (data) => ({ accountGeneration: 0, requestGeneration: 1, data });
const equipmentOptions = () => envelope({
  generatedAt: '2026-09-07', assumedHealth: 100,
  weapons: [
    { id: 'w-ak', slug: 'ak74', name: 'AK74', category: 'Assault Rifle', calibre: '545mm' },
    { id: 'w-m4', slug: 'm4', name: 'M4', category: 'Assault Rifle', calibre: '556mm' },
  ],
  rounds: [{ key: 'FMJ', label: 'Standard (FMJ)' }],
  hitLocations: [{ key: 'torso_upper', label: 'Upper torso' }],
  armourLevels: [0, 1, 2, 3],
});
const ttkRow = (id, name, extra = {}) => ({
  itemId: id, slug: id, name, damage: 31.25, shotsToKill: 4, ttkSeconds: 0.4, inEffectiveRange: true, blockedBy: null, issue: null, ...extra,
});

// Texts of `selector`'s children that touch the next one with no space
// between them (chips or cell parts read as one word).
const runTogether = (page, selector) => page.locator(selector).evaluateAll((parents) => parents.flatMap((parent) => {
  const parts = [...parent.children].filter((c) => c.getClientRects().length > 0);
  const touching = [];
  for (let i = 1; i < parts.length; i += 1) {
    const a = parts[i - 1].getBoundingClientRect();
    const b = parts[i].getBoundingClientRect();
    const sameLine = Math.abs(a.top - b.top) < 2;
    if (sameLine && b.left - a.right < 3) touching.push(`${parts[i - 1].textContent}|${parts[i].textContent}`);
  }
  return touching;
}));

function busyRoom() {
  const room = liveRoom();
  const now = Date.now();
  for (let i = 0; i < 40; i += 1) {
    room.requests[`r${i}`] = {
      id: `r${i}`, kind: ['ammo', 'build', 'fuel', 'medical'][i % 4], at: [0.1 + (i % 8) * 0.1, 0.2 + Math.floor(i / 8) * 0.1],
      status: i % 3 === 0 ? 'claimed' : 'open', by: i % 2 ? 'Owl' : 'Hawk', ts: now - i * 60_000,
      ...(i % 3 === 0 ? { claimedBy: 'Owl', claimedTs: now - i * 30_000 } : {}),
    };
    room.chat.push({ id: `c${i}`, by: i % 2 ? 'Owl' : 'Hawk', text: `Moving to grid ${i} with the second squad`, ts: now - i * 45_000 });
  }
  for (let i = 0; i < 12; i += 1) {
    room.shapes[`s${i}`] = { id: `s${i}`, kind: 'marker', at: [0.15 + i * 0.06, 0.5], marker: 'rally', label: `Rally ${i}`, by: 'Hawk', ts: now - i * 1000 };
  }
  room.shapes.arrow = { id: 'arrow', kind: 'arrow', pts: [[0.2, 0.7], [0.5, 0.65], [0.7, 0.75]], color: '#efb74c', width: 4, by: 'Owl', ts: now };
  return room;
}

async function openRoom(t, room, viewport) {
  const server = roomServer(roomView(room));
  const app = await openApp(t, {
    route: 'room',
    viewport,
    commands: {
      roost_maps_snapshot: () => mapsView(),
      roost_maps_apply_scoped: () => mapsView(),
      overlay_snapshot: { visible: false, clickThrough: false, opacity: 0.8, collapsed: false },
      ...server.handlers(),
    },
  });
  await app.page.locator('.v2-bn-dock .v2-bn-code', { hasText: 'ABC123' }).waitFor();
  await app.page.locator('.v2-map-plane').waitFor();
  return { app, server };
}

describe('page layout at the usual window sizes', () => {
  for (const size of sizes) {
    pageTest(`Bastion with a busy feed at ${size.width}×${size.height}`, async (t) => {
      const { app } = await openRoom(t, busyRoom(), size);
      const { page } = app;
      await page.locator('.v2-bn-request').first().waitFor();
      await shellIntroOver(page);
      await picture(page, 'bastion-busy', size);
      // Every control of the room column can be reached, none is cut.
      assert.deepEqual(await page.evaluate(layoutProblems, `Bastion at ${size.width}×${size.height}`), []);
      // A full feed takes nothing of the head: it shows all it holds, unscrolled.
      const head = await page.locator('.v2-bn-head').evaluate((n) => ({ shown: n.clientHeight, holds: n.scrollHeight }));
      assert.ok(head.holds <= head.shown + 1, `the room column head shows ${head.shown} of its ${head.holds} px`);
      assert.deepEqual(await toolkitButtons(page, '.v2-bn-dock button, .v2-bn-chrome button'), [], 'room controls in the toolkit look');

      // Filter labels stay on one line.
      for (const filter of await page.locator('.v2-bn-filters button').evaluateAll((nodes) => nodes.map((n) => ({
        text: n.textContent, lines: Math.round(n.scrollHeight / parseFloat(getComputedStyle(n).lineHeight || '12')),
        height: n.getBoundingClientRect().height,
      })))) {
        assert.ok(filter.height < 40, `"${filter.text}" wraps (${filter.height} px)`);
      }

      // Nothing over the map hides another control; the hotbar leaves the map.
      const map = (await boxes(page, '.v2-map-viewport'))[0];
      const chrome = [
        ...await boxes(page, '.v2-bn-topleft > button'),
        ...await boxes(page, '.v2-bn-zoom'),
        ...await boxes(page, '.v2-bn-rewind:not([hidden])'),
        ...await boxes(page, '.v2-map-scale'),
        ...await boxes(page, '.v2-bn-context:not([hidden])'),
        ...await boxes(page, '.v2-bn-hotbar'),
      ];
      for (let i = 0; i < chrome.length; i += 1) {
        for (let j = i + 1; j < chrome.length; j += 1) {
          assert.ok(!overlap(chrome[i], chrome[j]), `"${chrome[i].text}" and "${chrome[j].text}" overlap`);
        }
      }
      const hotbar = (await boxes(page, '.v2-bn-hotbar'))[0];
      assert.ok(hotbar.bottom - hotbar.top <= (map.bottom - map.top) * 0.15, `the hotbar takes ${hotbar.bottom - hotbar.top} of ${map.bottom - map.top} px`);
      const scale = await page.locator('.v2-map-scale').evaluate((n) => getComputedStyle(n).backgroundColor);
      assert.notEqual(scale, 'rgba(0, 0, 0, 0)', 'the scale has a backing');

      // The import dialog.
      await page.getByRole('button', { name: 'Import room JSON' }).click();
      await page.locator('dialog.v2-form-dialog[open]').waitFor();
      await picture(page, 'import-dialog', size);
      await cardFits(page, 'the import dialog');
      assert.deepEqual(await toolkitButtons(page, 'dialog[open] button'), [], 'import dialog buttons in the toolkit look');
    });

    pageTest(`the item picker at ${size.width}×${size.height}`, async (t) => {
      const builder = standInBuilder();
      const app = await openApp(t, {
        route: 'new-loadout',
        viewport: size,
        commands: { roost_builder_options: optionsAnswer(), ...builder.handlers() },
      });
      const { page } = app;
      await page.getByRole('heading', { name: 'Loadout builder' }).waitFor();
      await page.getByRole('button', { name: 'Choose Primary' }).click();
      await page.locator('dialog.v2-picker[open] .v2-picker-choice').first().waitFor();
      await picture(page, 'item-picker', size);
      await cardFits(page, 'the item picker');
    });

    pageTest(`the tier list and the ballistics table at ${size.width}×${size.height}`, async (t) => {
      const app = await openApp(t, {
        route: 'ballistics',
        viewport: size,
        commands: {
          roost_equipment_options: equipmentOptions,
          roost_equipment_combat: ({ request }) => envelope(request.weaponIds.map((id) => ttkRow(id, id === 'w-ak' ? 'AK74' : 'M4', { blockedBy: 'Level 2 Armor' }))),
          roost_equipment_tier: ({ request }) => envelope({
            generatedAt: '2026-09-07', qualification: 'Modeled.', excludedCount: 0, scenario: request.scenario,
            tiers: [{ tier: 'S', weapons: [ttkRow('w-ak', 'AK74')] }, { tier: 'A', weapons: [ttkRow('w-m4', 'M4')] }],
          }),
        },
      });
      const { page } = app;
      await page.locator('.v2-ballistics-table td.is-primary').first().waitFor();
      await picture(page, 'ballistics', size);
      assert.deepEqual(await runTogether(page, '.v2-ballistics-table td'), [], 'weapon cells run together');
      assert.deepEqual(await toolkitButtons(page, '.v2-ballistics-table button'), [], 'table buttons in the toolkit look');
      await app.navigate('tier-list');
      await page.locator('.v2-tier-lane').nth(1).waitFor();
      await picture(page, 'tier-list', size);
      assert.deepEqual(await runTogether(page, '.roost-chips'), [], 'scenario chips run together');
    });

    pageTest(`the artillery panel at ${size.width}×${size.height}`, async (t) => {
      const app = await openApp(t, {
        route: 'maps',
        viewport: size,
        commands: { roost_maps_snapshot: () => mapsView(), roost_maps_apply_scoped: () => mapsView() },
      });
      const { page } = app;
      await page.locator('.v2-map-plane').waitFor();
      await page.locator('.v2-ops-modes button').first().waitFor();
      await picture(page, 'artillery-panel', size);
      assert.deepEqual(await toolkitButtons(page, '.v2-ops-modes button'), [], 'mode buttons in the toolkit look');
    });

    pageTest(`a loaded weapon keeps its round count in view at ${size.width}×${size.height}`, async (t) => {
      const builder = standInBuilder(emptyDocument({
        equipment: [{
          instance_id: 'gun', item_id: 'rifle', location: 'primary', attachments: [], loaded_ammo: null,
          magazine: { item_id: 'mag', capacity: 30, loaded_rounds: 30, ammo_item_id: 'ammo' },
        }],
      }));
      const long = { ...catalogItems.ammo, name: '5.45x39mm Standard Full Metal Jacket (PS) Ball' };
      const app = await openApp(t, {
        route: 'new-loadout',
        viewport: size,
        commands: {
          roost_builder_options: optionsAnswer(),
          ...builder.handlers(),
          roost_catalog_item: ({ id }) => (id === 'ammo' ? long : catalogItems[id]),
        },
      });
      const { page } = app;
      const value = page.locator('.v2-config-value', { hasText: `${long.name} · 30` });
      await value.waitFor();
      await picture(page, 'builder-loaded-rounds', size);
      const shown = await value.evaluate((node) => {
        const box = node.getBoundingClientRect();
        const count = node.querySelector('.v2-config-count')?.getBoundingClientRect();
        return count ? { inside: count.right <= box.right + 0.5 && count.width > 0 } : { inside: node.scrollWidth <= node.clientWidth };
      });
      assert.ok(shown.inside, 'the round count is cut off');
    });
  }
});

// The loadout builder in headless Chromium: a kit built from empty through the
// panels sends exactly the builder actions, dragging a stack on a board sends
// the placement under the pointer and refuses a taken spot, the picker pages
// and filters, the toolbar's texts, the unsaved-work question on leaving, the
// sharing rules and the failed load.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest, rejection } from './harness.mjs';
import { builderView, catalogItems, emptyDocument, itemAnswer, optionsAnswer, standInBuilder } from './loadouts-fixtures.mjs';
import { qaTable } from './qa-tables.mjs';

async function openBuilder(t, { builder = standInBuilder(), commands = {}, ...options } = {}) {
  const app = await openApp(t, {
    route: 'new-loadout',
    commands: { roost_builder_options: optionsAnswer(), ...builder.handlers(), ...commands },
    ...options,
  });
  await app.page.getByRole('heading', { name: 'Loadout builder' }).waitFor();
  return { app, builder, page: app.page };
}

const actionsSent = (app) => app.shell.callsOf('roost_builder_apply').map((call) => call.args.action);

async function pick(page, name) {
  const picker = page.locator('dialog.v2-picker[open]');
  await picker.getByRole('button', { name: `Choose ${name}` }).click();
  await picker.waitFor({ state: 'detached' });
}

// Drags by the mouse from the centre of `from` to the centre of board cell
// (x, y) of the compartment `compartment`.
async function dragToCell(page, from, compartment, x, y) {
  await page.locator(`.v2-board[data-compartment="${compartment}"]`).scrollIntoViewIfNeeded();
  const source = await page.locator(from).boundingBox();
  const cells = await page.locator(`.v2-board[data-compartment="${compartment}"] .v2-board-cells`).boundingBox();
  await page.mouse.move(source.x + 10, source.y + 10);
  await page.mouse.down();
  await page.mouse.move(source.x + 30, source.y + 30, { steps: 3 });
  await page.mouse.move(cells.x + x * 46 + 10, cells.y + y * 46 + 10, { steps: 5 });
  await page.mouse.up();
}

describe('loadout builder', () => {
  pageTest('a kit built from empty through the panels sends exactly its actions', async (t) => {
    const { app, page } = await openBuilder(t);
    assert.deepEqual(app.shell.callsOf('roost_builder_new').map((call) => call.args), [{ name: 'Untitled loadout' }]);
    const waitForActions = (count) => app.shell.waitForCalls('roost_builder_apply', count);

    await page.getByRole('textbox', { name: 'Loadout name' }).fill('Recon kit');
    await page.getByRole('textbox', { name: 'Loadout name' }).press('Enter');
    await page.getByRole('textbox', { name: 'Loadout name' }).blur();
    await waitForActions(1);

    await page.getByRole('button', { name: 'Choose Primary' }).click();
    await pick(page, 'AK-74');
    await page.locator('[data-slot="primary"]', { hasText: 'AK-74' }).waitFor();

    await page.getByRole('button', { name: 'Change Magazine' }).click();
    await pick(page, 'AK Magazine');
    await page.locator('.v2-config-value', { hasText: 'AK Magazine' }).waitFor();

    await page.getByRole('button', { name: 'Change Loaded rounds' }).click();
    await page.locator('dialog.v2-picker[open]').getByRole('button', { name: 'Choose 5.45 Ball' }).click();
    const rounds = page.getByRole('spinbutton', { name: 'Loaded rounds' });
    assert.equal(await rounds.inputValue(), '30', 'an empty magazine presets its capacity');
    await rounds.fill('25');
    await page.getByRole('button', { name: 'Load rounds' }).click();
    await page.locator('.v2-config-value', { hasText: '5.45 Ball · 25' }).waitFor();
    assert.equal(await page.locator('dialog[open]').count(), 0, 'the picker closes after the rounds dialog');

    await page.locator('.v2-attachments summary').click();
    await page.getByRole('button', { name: 'Change Sight mount' }).click();
    await pick(page, 'PSO-1');
    await page.locator('.v2-attachments summary', { hasText: 'Attachments · 1 of 1 fitted' }).waitFor();
    assert.equal(await page.locator('.v2-attachments').evaluate((el) => el.open), true, 'the attachment panel stays open');

    await page.getByRole('button', { name: 'Choose Backpack' }).click();
    await pick(page, 'Raid Pack');
    await page.locator('.v2-slot-label', { hasText: 'Sling 2' }).waitFor();

    await page.getByRole('button', { name: 'Add carried item' }).click();
    const picker = page.locator('dialog.v2-picker[open]');
    await picker.getByText('2 of 3 compatible choices shown.').waitFor();
    assert.equal(await picker.getByRole('button', { name: 'Choose AK-74' }).count(), 0, 'an item without a footprint is not carried');
    await pick(page, 'Bandage');
    await page.locator('.v2-stack-row', { hasText: 'Overflow / unplaced' }).waitFor();

    await page.getByRole('button', { name: 'Place Bandage' }).click();
    await page.getByRole('spinbutton', { name: 'Column' }).fill('3');
    await page.getByRole('spinbutton', { name: 'Row' }).fill('2');
    await page.getByRole('button', { name: 'Place item' }).click();
    await page.locator('.v2-board-tile', { hasText: 'Bandage ×1' }).waitFor();

    await page.getByRole('button', { name: 'Choose vehicle' }).click();
    await pick(page, 'Ural Truck');
    await page.getByRole('button', { name: 'Add cargo' }).click();
    await pick(page, 'Ammo Crate');
    await page.locator('.v2-stack-row', { hasText: 'In cargo' }).waitFor();
    // Cargo is placed in the vehicle's own compartments.
    await page.getByRole('button', { name: 'Place Ammo Crate' }).click();
    assert.deepEqual(await page.getByRole('combobox', { name: 'Compartment' }).locator('option').allTextContents(),
      ['Compartment 1 (6 × 4)', 'Overflow / unplaced']);
    await page.getByRole('spinbutton', { name: 'Column' }).fill('2');
    await page.getByRole('button', { name: 'Place item' }).click();
    await page.locator('.v2-stack-row', { hasText: 'Compartment 1 · column 2, row 1' }).waitFor();

    assert.deepEqual(actionsSent(app), [
      { type: 'setName', name: 'Recon kit' },
      { type: 'setEquipment', location: 'primary', itemId: 'rifle' },
      { type: 'setMagazine', equipmentId: 'e1', itemId: 'mag' },
      { type: 'setLoadedAmmo', equipmentId: 'e1', itemId: 'ammo', rounds: 25 },
      { type: 'setAttachment', equipmentId: 'e1', socket: 'SightMount', itemId: 'scope' },
      { type: 'setEquipment', location: 'backpack', itemId: 'pack' },
      { type: 'addStack', itemId: 'bandage', quantity: 1, cargo: false },
      { type: 'placeStack', instanceId: 's3', compartmentId: 'main', x: 2, y: 1 },
      { type: 'setTransport', itemId: 'truck' },
      { type: 'addStack', itemId: 'crate', quantity: 1, cargo: true },
      { type: 'placeStack', instanceId: 's5', compartmentId: 't4:0', x: 1, y: 0 },
    ]);
    assert.deepEqual(app.shell.callsOf('roost_builder_options').at(0).args, { query: { kind: 'equipment', location: 'primary', limit: 60 } });
    assert.deepEqual(app.shell.callsOf('roost_builder_options').find((c) => c.args.query.kind === 'attachment').args.query,
      { kind: 'attachment', equipmentId: 'e1', socket: 'SightMount', limit: 60 });
    // Each item is read once for the life of the page, however often it is drawn.
    const reads = app.shell.callsOf('roost_catalog_item').map((call) => call.args.id);
    assert.equal(reads.length, new Set(reads).size);
  });

  pageTest('dragging a stack sends the cell under the pointer and refuses a taken spot', async (t) => {
    const start = emptyDocument({
      equipment: [{ instance_id: 'bag', item_id: 'pack', location: 'backpack', attachments: [], magazine: null, loaded_ammo: null }],
      stacks: [
        { instance_id: 'c1', item_id: 'crate', quantity: 1, placement: { compartment_id: 'main', x: 0, y: 0, rotated: false }, magazine: null },
        { instance_id: 'b1', item_id: 'bandage', quantity: 2, placement: { compartment_id: 'main', x: 3, y: 2, rotated: false }, magazine: null },
      ],
    });
    const { app, page } = await openBuilder(t, { builder: standInBuilder(start) });
    await page.locator('.v2-board-tile[data-instance="b1"]').waitFor();

    await dragToCell(page, '.v2-board-tile[data-instance="b1"]', 'main', 1, 0);
    await page.locator('.v2-builder-status', { hasText: 'That spot overlaps another item.' }).waitFor();
    await dragToCell(page, '.v2-board-tile[data-instance="c1"]', 'main', 3, 0);
    await page.locator('.v2-builder-status', { hasText: 'That spot is outside the compartment.' }).waitFor();
    assert.equal(app.shell.callsOf('roost_builder_apply').length, 0, 'a refused drop sends nothing');

    await dragToCell(page, '.v2-board-tile[data-instance="b1"]', 'main', 2, 1);
    await app.shell.waitForCalls('roost_builder_apply');
    assert.deepEqual(actionsSent(app), [{ type: 'placeStack', instanceId: 'b1', compartmentId: 'main', x: 2, y: 1 }]);
    await page.locator('.v2-stack-row[data-instance="b1"]', { hasText: 'Compartment 1 · column 3, row 2' }).waitFor();

    // The crate is held by its right-hand cell: its left edge lands one cell before the pointer.
    await page.locator('.v2-board').scrollIntoViewIfNeeded();
    const crate = await page.locator('.v2-board-tile[data-instance="c1"]').boundingBox();
    const cells = await page.locator('.v2-board-cells').boundingBox();
    await page.mouse.move(crate.x + 46 + 10, crate.y + 10);
    await page.mouse.down();
    await page.mouse.move(cells.x + 3 * 46 + 10, cells.y + 2 * 46 + 10, { steps: 6 });
    await page.mouse.up();
    await app.shell.waitForCalls('roost_builder_apply', 2);
    assert.deepEqual(actionsSent(app)[1], { type: 'placeStack', instanceId: 'c1', compartmentId: 'main', x: 2, y: 2 });
  });

  pageTest('the picker filters by its search text and pages across cursors', async (t) => {
    const many = Array.from({ length: 70 }, (_, i) => ({ ...catalogItems.bandage, id: `b${i}`, name: `Bandage ${i}` }));
    const options = (args) => {
      const { text = '', cursor } = args.query;
      const found = many.filter((item) => item.name.includes(text));
      const from = cursor ? Number(cursor) : 0;
      const to = from + args.query.limit;
      return { items: found.slice(from, to), nextCursor: to < found.length ? String(to) : null, total: found.length };
    };
    const { app, page } = await openBuilder(t, { commands: { roost_builder_options: options } });
    await page.getByRole('button', { name: 'Add carried item' }).click();
    const picker = page.locator('dialog.v2-picker[open]');
    await picker.getByText('60 of 70 compatible choices shown.').waitFor();
    await picker.getByRole('button', { name: 'Load more choices' }).click();
    await picker.getByText('70 of 70 compatible choices shown.').waitFor();
    assert.equal(await picker.getByRole('button', { name: 'Load more choices' }).isHidden(), true);
    assert.equal(app.shell.callsOf('roost_builder_options')[1].args.query.cursor, '60');

    await picker.getByRole('searchbox').fill('Bandage 6');
    await picker.getByText('11 of 11 compatible choices shown.').waitFor();
    const last = app.shell.callsOf('roost_builder_options').at(-1).args.query;
    assert.deepEqual(last, { kind: 'stack', text: 'Bandage 6', limit: 60 }, 'a new search starts without a cursor');
    assert.equal(app.shell.callsOf('roost_builder_options').length, 3, 'typing is debounced into one search');

    app.shell.handle('roost_builder_options', rejection({ code: 'catalog_unavailable', message: 'catalog offline' }));
    await picker.getByRole('searchbox').fill('x');
    await picker.locator('.v2-picker-grid', { hasText: 'Catalog offline.' }).waitFor();
  });

  // Typing keeps the choices shown, dimmed, and the dialog where it is
  // until the new answer is drawn; an answer to a text typed over is dropped.
  pageTest('the picker keeps its choices and its height while a search runs, and draws the newest answer only', async (t) => {
    const many = Array.from({ length: 70 }, (_, i) => ({ ...catalogItems.bandage, id: `b${i}`, name: `Bandage ${i}` }));
    const options = (args) => {
      const found = many.filter((item) => item.name.includes(args.query.text ?? ''));
      return { items: found.slice(0, args.query.limit), nextCursor: null, total: found.length };
    };
    const { app, page } = await openBuilder(t, { commands: { roost_builder_options: options } });
    await page.getByRole('button', { name: 'Add carried item' }).click();
    const picker = page.locator('dialog.v2-picker[open]');
    await picker.getByText('60 of 70 compatible choices shown.').waitFor();
    const look = () => picker.evaluate((dialog) => {
      const grid = dialog.querySelector('.v2-picker-grid');
      const card = dialog.querySelector('.v2-form-dialog-card').getBoundingClientRect();
      const names = [...grid.querySelectorAll('.v2-picker-choice strong')].map((n) => n.textContent);
      return { top: card.top, height: card.height, names, busy: grid.getAttribute('aria-busy'), opacity: Number(getComputedStyle(grid.firstElementChild).opacity) };
    });
    const before = await look();

    app.shell.defer('roost_builder_options');
    await picker.getByRole('searchbox').fill('Bandage 1');
    const [first] = await app.shell.waitForHeld('roost_builder_options');
    // The dimming is a short transition, under way from the next frame.
    await page.waitForFunction(() => {
      const choice = document.querySelector('dialog.v2-picker[open] .v2-picker-grid > *');
      return Boolean(choice) && Number(getComputedStyle(choice).opacity) < 1;
    }, null, { polling: 'raf' });
    const waiting = await look();
    assert.deepEqual({ ...waiting, opacity: waiting.opacity < 1 }, { ...before, busy: 'true', opacity: true }, 'the old choices stay, dimmed, at their height');
    await picker.getByRole('searchbox').fill('Bandage 2');
    const [, second] = await app.shell.waitForHeld('roost_builder_options', 2);
    await second.answer();
    await picker.getByText('11 of 11 compatible choices shown.').waitFor();
    await first.answer();
    await page.waitForFunction(() => !document.querySelector('.v2-picker-grid[aria-busy]'));
    const after = await look();
    assert.deepEqual(after.names, ['Bandage 2', ...Array.from({ length: 10 }, (_, i) => `Bandage ${20 + i}`)]);
    assert.equal(await picker.locator('.v2-picker-note').textContent(), '11 of 11 compatible choices shown.');
  });

  // A panel's heading stands off what comes under it by one gap, the plan's
  // bare heading as the equipment panel's head.
  pageTest('every panel heading stands off its content by the same gap', async (t) => {
    const { page } = await openBuilder(t);
    const gaps = await page.locator('.v2-builder-panel:not([hidden])').evaluateAll((panels) => panels.map((panel) => {
      const head = panel.querySelector(':scope > .v2-builder-panel-head, :scope > h2');
      const next = head?.nextElementSibling;
      return next ? [panel.className, Math.round(next.getBoundingClientRect().top - head.getBoundingClientRect().bottom)] : null;
    }).filter(Boolean));
    const equipment = gaps.find(([name]) => name.includes('is-plan') === false)?.[1];
    assert.ok(equipment > 0, JSON.stringify(gaps));
    assert.deepEqual(gaps.filter(([name]) => name.includes('is-plan')), [['v2-builder-panel is-plan', equipment]]);
  });

  pageTest('the toolbar: nothing to arrange, the recheck count, undo and save', async (t) => {
    const { app, page } = await openBuilder(t, {
      commands: {
        roost_builder_validate: () => builderView(emptyDocument(), { issues: [{ severity: 'warning', code: 'empty', instanceId: null, message: 'nothing equipped', suggestedRepair: 'choose a primary' }], validationState: 'referenceChecked' }),
      },
    });
    assert.equal(await page.getByRole('button', { name: 'Undo the last change' }).isDisabled(), true);
    await page.getByRole('button', { name: 'Auto arrange' }).click();
    await page.locator('.v2-builder-status', { hasText: 'Nothing to arrange.' }).waitFor();
    assert.equal(app.shell.callsOf('roost_builder_auto_pack').length, 0);

    await page.getByRole('button', { name: 'Recheck' }).click();
    await page.locator('.v2-builder-status', { hasText: 'Checked against the catalog · 1 issue.' }).waitFor();
    await page.locator('.v2-review', { hasText: 'Nothing equipped.' }).waitFor();
    await page.locator('.v2-review', { hasText: 'Choose a primary.' }).waitFor();
    assert.equal(await page.locator('.v2-builder-status').getAttribute('class'), 'v2-builder-status is-checked');

    const save = page.getByRole('button', { name: 'Save draft loadout Untitled loadout' });
    await save.click();
    await page.getByRole('button', { name: 'Saved loadout Untitled loadout' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Saved loadout Untitled loadout' }).isDisabled(), true);
  });

  pageTest('leaving a changed draft asks first; an untouched draft leaves at once', async (t) => {
    const { app, page } = await openBuilder(t);
    await app.navigate('armory');
    await page.waitForFunction(() => !document.querySelector('.v2-builder'));
    assert.equal(app.shell.callsOf('roost_builder_save').length, 0);

    await app.navigate('new-loadout');
    await page.getByRole('heading', { name: 'Loadout builder' }).waitFor();
    await page.getByRole('button', { name: 'Choose Primary' }).click();
    await pick(page, 'AK-74');
    await page.locator('[data-slot="primary"]', { hasText: 'AK-74' }).waitFor();
    await app.navigate('armory');
    const dialog = page.locator('dialog[open]', { hasText: 'Save this loadout first?' });
    await dialog.getByText('Your changes to Untitled loadout have not been saved yet.').waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await page.waitForFunction(() => location.hash === '#/new-loadout');
    assert.equal(await page.locator('.v2-builder').count(), 1, 'cancel keeps the page');

    await app.navigate('armory');
    await page.locator('dialog[open]').getByRole('button', { name: 'Save and continue' }).click();
    await app.shell.waitForCalls('roost_builder_save');
    await page.waitForFunction(() => !document.querySelector('.v2-builder'));
  });

  // Discard means gone: neither the way out nor the next New Loadout stores
  // the changed draft, which the next visit no longer shows.
  pageTest('discarding a changed new draft leaves it unstored', async (t) => {
    const { app, page, builder } = await openBuilder(t);
    await page.getByRole('button', { name: 'Choose Primary' }).click();
    await pick(page, 'AK-74');
    await page.locator('[data-slot="primary"]', { hasText: 'AK-74' }).waitFor();
    await app.navigate('armory');
    await page.locator('dialog[open]', { hasText: 'Save this loadout first?' }).getByRole('button', { name: 'Discard changes' }).click();
    await page.waitForFunction(() => !document.querySelector('.v2-builder'));
    await app.navigate('new-loadout');
    await page.locator('[data-slot="primary"]', { hasText: 'Empty' }).waitFor();
    assert.deepEqual(builder.stored, []);
    assert.equal(app.shell.callsOf('roost_builder_save').length, 0);
  });

  pageTest('sharing refuses an unready draft and saves a never-saved one first', async (t) => {
    const { app, page } = await openBuilder(t, {
      commands: { roost_library_share_current: rejection({ code: 'cloud_unavailable', message: 'cloud is down' }) },
    });
    await page.getByRole('button', { name: 'Share' }).click();
    const select = page.getByRole('combobox', { name: 'Loadout visibility' });
    await select.selectOption('unlisted');
    await page.getByRole('button', { name: 'Apply sharing' }).click();
    await page.locator('.v2-builder-status', { hasText: 'Not shared: fix the items listed under Review first.' }).waitFor();
    assert.equal(app.shell.callsOf('roost_builder_save').length + app.shell.callsOf('roost_library_share_current').length, 0);

    await select.selectOption('private');
    await page.getByRole('button', { name: 'Apply sharing' }).click();
    await page.locator('.v2-builder-status', { hasText: 'Draft saved; sharing could not be completed. cloud is down' }).waitFor();
    assert.deepEqual(app.shell.callsOf('roost_library_share_current').map((c) => c.args), [{ id: 'draft-1', visibility: 'private' }]);
    assert.equal(app.shell.callsOf('roost_builder_save').length, 1);
    assert.equal(await page.getByRole('button', { name: 'Apply sharing' }).isDisabled(), false, 'the busy mark is released');
  });

  pageTest('a failed start shows the error state, and trying again draws the builder', async (t) => {
    let fail = true;
    const { page } = await openApp(t, {
      route: 'new-loadout',
      commands: {
        roost_builder_new: () => (fail ? rejection({ code: 'store_failed', message: 'Saved loadout storage is missing.' }) : builderView()),
        roost_catalog_item: itemAnswer,
      },
    }).then((app) => ({ page: app.page }));
    await page.getByRole('heading', { name: 'Loadouts unavailable' }).waitFor();
    await page.getByText('Saved loadout storage is missing.').waitFor();
    fail = false;
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByRole('heading', { name: 'Loadout builder' }).waitFor();
  });

  pageTest('a read-only snapshot disables the body and offers a copy', async (t) => {
    const document = emptyDocument({ id: 'pub-1', name: 'Community kit', equipment: [{ instance_id: 'e1', item_id: 'rifle', location: 'primary', attachments: [], magazine: null, loaded_ammo: null }] });
    const { app, page } = await openBuilder(t, {
      commands: {
        roost_builder_new: () => builderView(document, { readOnly: true, persisted: true, visibility: 'public' }),
        roost_builder_copy_current: () => builderView({ ...document, id: 'copy-1' }, { persisted: true, dirty: false }),
      },
    });
    await page.locator('.v2-builder.is-read-only').waitFor();
    assert.equal(await page.getByRole('textbox', { name: 'Loadout name' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Change Primary' }).count(), 0, 'disabled buttons are hidden');
    assert.equal(await page.locator('.v2-visibility-chip').textContent(), 'Public community snapshot');
    assert.equal(await page.getByRole('button', { name: 'Undo the last change' }).count(), 0);
    await page.getByRole('button', { name: 'Save a copy to My Loadouts loadout Community kit' }).click();
    await app.shell.waitForCalls('roost_builder_copy_current');
    await page.locator('.v2-builder:not(.is-read-only)').waitFor();
  });
});

describe('loadout table', () => {
  const qa = qaTable('loadout');
  // The native builder's own status lines.
  const NEW = 'Private draft \u00b7 not yet saved';
  const CHANGED = 'Changes are not saved.';
  const SAVED = 'Private draft saved on this device.';

  // The stand-in, with stack quantities and saving as the native builder keeps them.
  function savingBuilder() {
    const builder = standInBuilder();
    const base = builder.handlers();
    let persisted = false;
    const current = (extra) => builderView(builder.document, { persisted, canUndo: true, ...extra });
    return {
      handlers: () => ({
        ...base,
        roost_builder_new: () => builderView(builder.document, { status: NEW }),
        roost_builder_apply: (args) => {
          if (args.action.type === 'setStackQuantity') {
            builder.document.stacks.find((stack) => stack.instance_id === args.action.instanceId).quantity = args.action.quantity;
          } else {
            base.roost_builder_apply(args);
          }
          return current({ dirty: true, status: CHANGED });
        },
        // Every stack without a place goes to the pack's first free cells.
        roost_builder_auto_pack: () => {
          let x = 0;
          for (const stack of builder.document.stacks) {
            if (!stack.placement) stack.placement = { compartment_id: 'main', x: x++, y: 0, rotated: false };
          }
          return current({ dirty: true, status: CHANGED });
        },
        roost_builder_save: () => {
          persisted = true;
          return current({ dirty: false, status: SAVED });
        },
      }),
    };
  }

  pageTest('every entry is on the loadout builder where the loadout scenarios look for it', async (t) => {
    const { page } = await openBuilder(t, { builder: savingBuilder() });
    const exact = (text) => new RegExp(`^\\s*${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\s*$`);
    const button = (root, text) => root.locator('button', { hasText: exact(text) });
    const slot = (label) => page.locator(qa.slot_card).filter({ has: page.locator(qa.slot_label, { hasText: exact(label) }) });
    const line = (label) => page.locator(qa.config_line).filter({ has: page.locator(qa.config_label, { hasText: exact(label) }) });
    const value = async (label) => (await line(label).locator(qa.config_value).textContent()).trim();
    const statusHas = (text) => page.waitForFunction(([sel, want]) => document.querySelector(sel)?.textContent.includes(want), [qa.status, text]);
    const actions = page.locator(qa.actions);

    // The name is set as the scenario sets it, and comes back in a new input.
    const name = async (text) => {
      await page.locator(qa.name_input).evaluate((el, v) => {
        el.setAttribute('data-qa-stale', '1');
        el.value = v;
        el.dispatchEvent(new Event('change', { bubbles: true }));
      }, text);
      await page.waitForFunction(([sel, v]) => [...document.querySelectorAll(sel)].some((el) => !el.hasAttribute('data-qa-stale') && el.value === v), [qa.name_input, text]);
    };
    // The picker searched and its choice clicked where its name is shown.
    // The picker's choices once they answer what its field says.
    const searched = async (text) => {
      await page.locator(qa.picker_search).fill(text);
      await page.locator(`${qa.picker_grid}:not([aria-busy])`).waitFor();
    };
    const pick = async (item) => {
      await searched(item);
      await page.locator(qa.picker_item_name, { hasText: exact(item) }).waitFor();
      assert.match(await page.locator(qa.picker_note).textContent(), /compatible choices shown/);
      await page.locator(qa.picker_item).filter({ has: page.locator('strong', { hasText: exact(item) }) }).click();
      await page.locator(qa.picker).waitFor({ state: 'detached' });
    };
    const loadRounds = async (rounds) => {
      await button(line(qa.loaded_rounds), 'Change').click();
      await searched('5.45');
      await page.locator(qa.picker_item).filter({ hasText: '5.45 Ball' }).click();
      await page.locator(qa.rounds_input).fill(rounds);
      await button(page.locator(qa.form_dialog), qa.load_rounds).click();
      await line(qa.loaded_rounds).locator(qa.config_value, { hasText: rounds }).waitFor();
    };

    await page.locator(qa.builder).waitFor();
    assert.match(await page.locator(qa.status).textContent(), new RegExp(qa.unsaved_status));
    await name('QA Pathfinder Kit');
    assert.equal((await slot(qa.primary).locator(qa.slot_value).textContent()).trim(), qa.empty_slot_text);
    await button(slot(qa.primary), 'Choose').click();
    await pick('AK-74');
    await button(slot(qa.backpack), 'Choose').click();
    await pick('Raid Pack');
    // The pack's compartment boards, each labelled as the evidence reads them.
    await page.locator(qa.compartment).first().waitFor();
    assert.deepEqual((await page.locator(qa.compartment).locator(qa.compartment_label).allTextContents()).map((t) => t.trim()), ['Compartment 1']);
    assert.deepEqual(await page.locator(`${qa.filled_slot} ${qa.slot_label}`).allTextContents(), [qa.primary, qa.backpack]);
    assert.equal((await slot(qa.primary).locator(qa.slot_value).textContent()).trim(), 'AK-74');

    // The weapon's magazine and rounds, removed and put back as the scenario does.
    assert.equal(await value(qa.magazine), qa.no_magazine);
    await button(line(qa.magazine), 'Change').click();
    await pick('AK Magazine');
    await loadRounds('20');
    await page.locator(qa.attachments_summary).click();
    assert.equal(await page.locator(`${qa.attachments}[open]`).count(), 1);
    await button(line(qa.loaded_rounds), 'Remove').click();
    await line(qa.loaded_rounds).locator(qa.config_value, { hasText: qa.no_ammunition }).waitFor();
    await loadRounds('20');
    await button(line(qa.magazine), 'Remove').click();
    await line(qa.magazine).locator(qa.config_value, { hasText: exact(qa.no_magazine) }).waitFor();
    assert.match(await value(qa.loaded_rounds), new RegExp(qa.no_ammunition));

    // A carried stack raised to five, arranged, saved, renamed and saved again.
    await button(page.locator(qa.builder), qa.add_carried).click();
    await pick('Bandage');
    const row = page.locator(qa.stack_row).filter({ has: page.locator(qa.stack_name, { hasText: exact('Bandage') }) });
    for (let n = 2; n <= 5; n += 1) {
      await row.locator('button[aria-label^="Increase Bandage"]').click();
      await row.locator(qa.stack_quantity, { hasText: exact(String(n)) }).waitFor();
    }
    assert.equal(await page.locator(qa.compartment).locator(qa.placed_tile).count(), 0);
    await button(actions, qa.auto_arrange).click();
    await statusHas(CHANGED);
    await page.locator(qa.compartment).locator(qa.placed_tile).and(page.locator('[aria-label^="Bandage,"]')).waitFor();
    assert.equal(await button(actions, qa.save_draft).isEnabled(), true);
    await button(actions, qa.save_draft).click();
    await statusHas(qa.saved_status);
    assert.equal(await button(actions, qa.saved).isDisabled(), true);
    await name('QA Pathfinder Kit v2');
    await button(actions, qa.save_changes).click();
    await statusHas(qa.saved_status);
    assert.equal(await button(actions, qa.saved).isDisabled(), true);
    assert.deepEqual(qa.unused(), []);
  });
});

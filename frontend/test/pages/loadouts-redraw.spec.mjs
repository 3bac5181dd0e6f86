// Redrawing the builder in headless Chromium: an action's answer and the
// event it raised draw the builder once; an edit keeps the panels and stack
// rows it did not touch on the page, a stepper's edit changes only the numbers
// in place, with live controls that send from the new view; an answer that changes
// nothing draws nothing and leaves no button busy; the planning note reads the
// update's outcome even though the update's own answer redrew the builder;
// what the user is typing into the plan, and the keyboard, stay through a
// redraw of the plan and through a session change that draws the page again.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest, rejection, signedInSession } from './harness.mjs';
import { builderView, emptyDocument, itemAnswer, standInBuilder } from './loadouts-fixtures.mjs';

const kit = emptyDocument({
  equipment: [
    { instance_id: 'e1', item_id: 'rifle', location: 'primary', attachments: [], magazine: null, loaded_ammo: null },
    { instance_id: 'e2', item_id: 'pack', location: 'backpack', attachments: [], magazine: null, loaded_ammo: null },
  ],
  stacks: [
    { instance_id: 's1', item_id: 'bandage', quantity: 2, placement: { compartment_id: 'main', x: 0, y: 0, rotated: false }, magazine: null },
    { instance_id: 's2', item_id: 'crate', quantity: 1, placement: null, magazine: null },
  ],
});

async function openBuilder(t, commands = {}) {
  const builder = standInBuilder(kit);
  const app = await openApp(t, { route: 'new-loadout', commands: { ...builder.handlers(), roost_catalog_item: itemAnswer, ...commands } });
  await app.page.getByRole('heading', { name: 'Loadout builder' }).waitFor();
  // Counts the drawings from now on: each puts a new header on the page.
  await app.page.evaluate(() => {
    window.__drawings = 0;
    const host = document.querySelector('.v2-builder').parentElement;
    new MutationObserver((records) => {
      for (const record of records) window.__drawings += [...record.addedNodes].filter((node) => node.classList?.contains('v2-builder-head')).length;
    }).observe(host, { childList: true, subtree: true });
  });
  return { app, page: app.page };
}

// Marks the panels and stack rows on the page, so a later look tells kept
// ones from new ones.
const markParts = (page) =>
  page.evaluate(() => {
    for (const part of document.querySelectorAll('.v2-builder-panel, .v2-stack-row')) part.dataset.mark = 'old';
  });
const keptParts = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.v2-builder-panel, .v2-stack-row')]
    .filter((part) => !part.hidden)
    .map((part) => `${part.dataset.instance ?? part.className.replace('v2-builder-panel ', '')}:${part.dataset.mark ?? 'new'}`));

describe('builder redraws', () => {
  pageTest('an edit draws once and a stepper changes only the numbers it shows', async (t) => {
    const { app, page } = await openBuilder(t, {
      roost_builder_apply: async (args) => {
        const quantity = args.action.quantity;
        const view = builderView({ ...kit, stacks: [{ ...kit.stacks[0], quantity }, kit.stacks[1]] }, { dirty: true, canUndo: true, status: 'stack changed' });
        // As the native builder does: the event first, then the answer.
        await app.shell.emit('roost://builder', view);
        return view;
      },
    });
    await markParts(page);
    await page.getByRole('button', { name: 'Increase Bandage quantity' }).click();
    await page.locator('.v2-stack-row[data-instance="s1"] .v2-stack-quantity', { hasText: '3' }).waitFor();
    await page.locator('.v2-builder-status', { hasText: 'Stack changed.' }).waitFor();
    assert.equal(await page.locator('.v2-board-tile[data-instance="s1"]').textContent(), 'Bandage ×3');
    assert.equal(await page.evaluate(() => window.__drawings), 1, 'the answer after the event draws nothing again');
    assert.equal(await page.locator('.v2-builder').count(), 1);
    assert.deepEqual(await keptParts(page), ['is-equipment:old', 'is-carry:old', 's1:old', 's2:old', 'is-transport:old', 'is-plan:old'],
      'the row and its tile take the new quantity in place');

    // The kept row sends from the new view; a toolbar that reads nothing
    // that changed stays too, and only its status line is written.
    await page.locator('.v2-builder-head').evaluate((header) => { header.dataset.mark = 'old'; });
    await page.getByRole('button', { name: 'Increase Bandage quantity' }).click();
    await page.locator('.v2-stack-row[data-instance="s1"] .v2-stack-quantity', { hasText: '4' }).waitFor();
    assert.deepEqual(app.shell.callsOf('roost_builder_apply').map((call) => call.args.action.quantity), [3, 4]);
    assert.equal(await page.locator('.v2-board-tile[data-instance="s1"]').getAttribute('aria-label'), 'Bandage, quantity 4');
    assert.equal(await page.locator('.v2-builder-head[data-mark="old"]').count(), 1);
    assert.deepEqual(await keptParts(page), ['is-equipment:old', 'is-carry:old', 's1:old', 's2:old', 'is-transport:old', 'is-plan:old']);
    await page.getByRole('button', { name: 'Decrease Bandage quantity' }).click();
    await page.locator('.v2-stack-row[data-instance="s1"] .v2-stack-quantity', { hasText: '3' }).waitFor();
    assert.deepEqual(app.shell.callsOf('roost_builder_apply').map((call) => call.args.action.quantity), [3, 4, 3]);
    app.shell.handle('roost_builder_apply', (args) => builderView({ ...kit, equipment: [] }, { status: `sent ${args.action.type}` }));
    await page.getByRole('button', { name: 'Remove AK-74' }).click();
    await page.locator('[data-slot="primary"]', { hasText: 'Empty' }).waitFor();
    assert.deepEqual(app.shell.callsOf('roost_builder_apply').at(-1).args.action, { type: 'setEquipment', location: 'primary', itemId: null });
  });

  // One page, one Remove: a carried item's is drawn as a slot's, quiet.
  pageTest('a carried item\'s Remove is drawn as a slot\'s', async (t) => {
    const { page } = await openBuilder(t);
    const looks = (name) => page.getByRole('button', { name, exact: true }).evaluate((button) => {
      const style = getComputedStyle(button);
      return { fill: style.backgroundColor, border: style.borderTopColor, text: style.color };
    });
    assert.deepEqual(await looks('Remove Bandage'), await looks('Remove AK-74'));
  });

  pageTest('an answer that changes nothing draws nothing and releases its button', async (t) => {
    const { app, page } = await openBuilder(t, { roost_builder_auto_pack: () => builderView(kit) });
    await page.getByRole('button', { name: 'Auto arrange' }).click();
    await app.shell.waitForCalls('roost_builder_auto_pack');
    const arrange = page.getByRole('button', { name: 'Auto arrange' });
    await page.waitForFunction(() => !document.querySelector('.v2-builder-toolbar [aria-busy]'));
    assert.equal(await arrange.isDisabled(), false);
    assert.equal(await page.evaluate(() => window.__drawings), 0);
  });

  pageTest('the planning note shows how the update ended', async (t) => {
    // Each update changes the plan, so its answer draws a new plan panel.
    const { app, page } = await openBuilder(t, {
      roost_builder_apply: (args) => builderView({ ...kit, preferences: { ...kit.preferences, budget: args.action.budget } }, { dirty: true, status: 'plan changed' }),
    });
    const budget = page.getByRole('spinbutton', { name: 'Budget' });
    await budget.fill('5000');
    await budget.blur();
    await app.shell.waitForCalls('roost_builder_apply');
    await page.locator('.v2-builder-status', { hasText: 'Plan changed.' }).waitFor();
    await budget.fill('6000');
    await page.getByRole('button', { name: 'Update planning targets' }).click();
    await page.locator('.v2-planning-note').getByText(/^Planning targets updated · \d\d:\d\d:\d\d$/).waitFor();
    await page.locator('.v2-builder-status', { hasText: 'Planning targets updated.' }).waitFor();

    app.shell.handle('roost_builder_apply', rejection({ code: 'invalid_action', message: 'budget must be a whole number' }));
    await page.getByRole('button', { name: 'Update planning targets' }).click();
    await page.locator('.v2-planning-note', { hasText: 'Budget must be a whole number.' }).waitFor();
  });

  pageTest('the plan field the user moved on to keeps its text and the keyboard when the last one\'s answer redraws the plan', async (t) => {
    let doc = structuredClone(kit);
    const { app, page } = await openBuilder(t, {
      roost_builder_apply: async (args) => {
        if (args.action.type === 'setDescription') doc = { ...doc, description: args.action.description };
        // The answer lands while the user is already typing in the next field.
        await page.waitForFunction(() => document.activeElement?.value === 'med');
        return builderView(doc, { dirty: true, status: 'plan changed' });
      },
    });
    await page.getByRole('textbox', { name: 'Description' }).click();
    await page.keyboard.type('Night resupply');
    await page.keyboard.press('Tab');
    await page.keyboard.type('med');
    await app.shell.waitForCalls('roost_builder_apply');
    await page.locator('.v2-builder-status', { hasText: 'Plan changed.' }).waitFor();
    await page.keyboard.type('ic');
    const tags = page.getByRole('textbox', { name: 'Tags' });
    assert.equal(await tags.inputValue(), 'medic');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('name')), 'tags');
    assert.equal(await page.getByRole('textbox', { name: 'Description' }).inputValue(), 'Night resupply');
  });

  pageTest('a session change that draws the page again keeps what the user types into the plan and where the keyboard is', async (t) => {
    const { app, page } = await openBuilder(t);
    await app.shell.waitForListener('roost://session');
    const goals = page.getByRole('textbox', { name: 'Goals' });
    await goals.click();
    await page.keyboard.type('mobility');
    await page.keyboard.press('ArrowLeft');
    await page.locator('.v2-builder').evaluate((section) => section.setAttribute('data-first-drawing', ''));
    await app.shell.emit('roost://session', signedInSession({ accountGeneration: 2 }));
    await page.locator('.v2-builder:not([data-first-drawing])').waitFor();
    assert.equal(await goals.inputValue(), 'mobility');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('name')), 'goals');
    await page.keyboard.type('X');
    assert.equal(await goals.inputValue(), 'mobilitXy');
  });
});

// The equipment analysis pages in headless Chromium: each view draws its
// analysis from the native answer, a late answer is dropped, the ballistics
// scenario is kept for the session, and adopting an optimizer candidate
// opens it in the builder.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest, rejection, textStart } from './harness.mjs';
import { builderView, emptyDocument, itemAnswer } from './loadouts-fixtures.mjs';
import { qaTable } from './qa-tables.mjs';

const envelope = (data, requestGeneration = 1) => ({ accountGeneration: 0, requestGeneration, data });

const options = () => envelope({
  generatedAt: '2026-09-07', assumedHealth: 100,
  weapons: [
    { id: 'w-ak', slug: 'ak74', name: 'AK-74', category: 'Assault Rifle', calibre: '545mm' },
    { id: 'w-m4', slug: 'm4', name: 'M4', category: 'Assault Rifle', calibre: '556mm' },
    { id: 'w-svd', slug: 'svd', name: 'SVD', category: 'Marksman Rifle', calibre: '762x54mm' },
    { id: 'w-awp', slug: 'awp', name: 'AWP', category: 'Sniper Rifle', calibre: '338Nor' },
  ],
  rounds: [{ key: 'FMJ', label: 'Ball' }, { key: 'AP', label: 'Armour piercing' }],
  hitLocations: [{ key: 'torso_upper', label: 'Upper torso' }, { key: 'head', label: 'Head' }],
  armourLevels: [0, 1, 2, 3],
});

const ttkRow = (id, ttkSeconds, extra = {}) => ({
  itemId: id, slug: id.slice(2), name: id, damage: 31.25, shotsToKill: 4, ttkSeconds, inEffectiveRange: true, blockedBy: null, issue: null, ...extra,
});

const textLeft = (locator) => locator.evaluate(textStart);

// How a Remove button is drawn beside a quiet button of the design put next
// to it: one action, one look on every page.
function quietLooks(remove) {
  return remove.evaluate((button) => {
    const quiet = document.createElement('button');
    quiet.className = 'v2-button v2-button-quiet';
    button.parentElement.append(quiet);
    const keys = ['backgroundColor', 'borderTopColor', 'borderTopStyle', 'borderTopWidth', 'color', 'fontFamily', 'fontWeight', 'letterSpacing', 'textTransform', 'borderRadius'];
    const of = (node) => Object.fromEntries(keys.map((key) => [key, getComputedStyle(node)[key]]));
    const seen = { remove: of(button), quiet: of(quiet) };
    quiet.remove();
    return seen;
  });
}

async function openView(t, route, commands, options_ = {}) {
  const app = await openApp(t, { route, commands: { roost_equipment_options: options, ...commands }, ...options_ });
  await app.page.locator('.v2-lab').waitFor();
  return { app, page: app.page };
}

describe('equipment analysis', () => {
  pageTest('compare draws columns and marks the lowest times; removing the last shows the empty state', async (t) => {
    const compare = ({ request }) => envelope({
      generatedAt: '2026-09-07', scope: 'weapons',
      columns: request.itemIds.map((id) => ({ itemId: id, slug: id, name: `Gun ${id}`, category: 'Rifle' })),
      rows: [{ label: 'Range', values: request.itemIds.map(() => '1200 m'), bestIndices: [] }],
      combat: request.itemIds.map((id, i) => ttkRow(id, i === 2 ? 0.5 : 0.25)),
    });
    const { app, page } = await openView(t, 'compare', { roost_equipment_compare: compare });
    await page.locator('.v2-compare-card').nth(2).waitFor();
    assert.deepEqual(app.shell.callsOf('roost_equipment_compare')[0].args.request,
      { itemIds: ['w-ak', 'w-m4', 'w-svd'], scenario: { round: 'FMJ', zone: 'torso_upper', helmet: 0, body: 0, rangeM: 50 } });
    assert.deepEqual(await page.locator('.v2-compare-row').first().locator('span.is-best').allTextContents(), ['0.250 s', '0.250 s']);
    assert.equal(await page.locator('.v2-compare-row').nth(1).locator('span').first().textContent(), '1,200 m');
    assert.equal(await page.getByRole('combobox', { name: 'Add weapon to comparison' }).isDisabled(), true);
    assert.match(await page.locator('.v2-compare-scenario').textContent(), /^Modeled TTK at 50 m · Ball · Upper torso · No helmet · No body armour/);
    // Remove is the design's quiet button, not the engine's grey one.
    const looks = await quietLooks(page.getByRole('button', { name: 'Remove Gun w-ak' }));
    assert.deepEqual(looks.remove, looks.quiet);
    // Its text lines up with the name it stands under.
    const card = page.locator('.v2-compare-card').first();
    assert.ok(Math.abs(await textLeft(card.getByRole('button', { name: 'Remove Gun w-ak' })) - await textLeft(card.locator('h2'))) <= 1);

    app.shell.defer('roost_equipment_compare');
    for (const name of ['Gun w-ak', 'Gun w-m4']) {
      await page.getByRole('button', { name: `Remove ${name}` }).click();
    }
    const [late] = await app.shell.waitForHeld('roost_equipment_compare');
    await page.getByRole('button', { name: 'Remove Gun w-svd' }).click();
    await page.getByRole('heading', { name: 'Choose between one and three weapons' }).waitFor();
    await late.answer();
    for (const held of app.shell.heldOf('roost_equipment_compare')) await held.answer();
    await page.waitForTimeout(100);
    assert.equal(await page.locator('.v2-compare-card').count(), 0, 'an answer for an older list is dropped');
    assert.equal(await page.locator('.v2-compare-scenario').isHidden(), true);
  });

  pageTest('ballistics keeps only the newest answer and stores its scenario for the tier list', async (t) => {
    const { app, page } = await openView(t, 'ballistics', {
      roost_equipment_combat: ({ request }) => envelope(request.weaponIds.map((id) => ttkRow(id, request.scenario.rangeM / 100))),
      roost_equipment_tier: ({ request }) => envelope({
        generatedAt: '2026-09-07', qualification: 'Modeled.', excludedCount: 2,
        tiers: [{ tier: 'S', weapons: [ttkRow('w-ak', 0.2)] }, { tier: 'A', weapons: [] }], scenario: request.scenario,
      }),
    }, { route: '#/ballistics?weapons=w-m4,nope&range=100&round=AP&zone=head&helmet=1&body=3' });
    await page.locator('.v2-ballistics-table').waitFor();
    assert.equal(await page.evaluate(() => location.hash), '#/ballistics');
    const looks = await quietLooks(page.getByRole('button', { name: 'Remove w-m4' }));
    assert.deepEqual(looks.remove, looks.quiet, 'Remove is drawn as on Compare');
    const heading = page.locator('.v2-ballistics-table th').last();
    assert.ok(Math.abs(await textLeft(page.getByRole('button', { name: 'Remove w-m4' })) - await textLeft(heading)) <= 1, 'Remove stands under its heading');
    assert.deepEqual(app.shell.callsOf('roost_equipment_combat')[0].args.request,
      { weaponIds: ['w-m4'], scenario: { round: 'AP', zone: 'head', helmet: 1, body: 3, rangeM: 100 } });

    app.shell.defer('roost_equipment_combat');
    const box = page.locator('.v2-range-number');
    await box.fill('130');
    await box.blur();
    await app.shell.waitForHeld('roost_equipment_combat');
    assert.equal(await box.inputValue(), '125');
    await page.getByRole('combobox', { name: 'Ammunition' }).selectOption('FMJ');
    const [older, newer] = await app.shell.waitForHeld('roost_equipment_combat', 2);
    await newer.answer();
    await older.answer();
    await page.locator('.v2-result-scenario', { hasText: '125 m · Ball · Head · Level 1 helmet · Level 3 body armour' }).waitFor();
    assert.equal(await page.locator('.v2-ballistics-table td.is-primary').first().textContent(), '1.250 s');
    const stored = JSON.parse(await page.evaluate(() => sessionStorage.getItem('tarnock.equipment.scenario')));
    assert.deepEqual(stored, { round: 'FMJ', zone: 'head', helmet: 1, body: 3, rangeM: 125 });

    await app.navigate('tier-list');
    await page.locator('.v2-tier-lane').nth(1).waitFor();
    assert.deepEqual(app.shell.callsOf('roost_equipment_tier')[0].args.request.scenario, stored);
    assert.equal(await page.locator('.v2-source-note').last().textContent(), '2026-09-07. Modeled. 2 weapons the model cannot answer for are left out.');
    await page.getByRole('button', { name: 'Open w-ak in Armory' }).click();
    await page.waitForFunction(() => location.hash.startsWith('#/armory'));
  });

  // The model's controls take the page column's width: beside the open
  // Players dock a wide window lays them out as a narrow one, so no choice is
  // cut and the range keeps its unit.
  pageTest('ballistics shows every choice whole at every width, the dock closed or open', async (t) => {
    const { page } = await openView(t, 'ballistics', {
      roost_equipment_combat: ({ request }) => envelope(request.weaponIds.map((id) => ttkRow(id, 0.5))),
    }, { route: '#/ballistics?weapons=w-m4&round=AP', reducedMotion: 'reduce' });
    await page.locator('.v2-ballistics-table').waitFor();
    const cut = [];
    for (const dock of ['closed', 'open']) {
      if (dock === 'open') {
        await page.locator('.v2-players-button').click();
        await page.waitForFunction(() => document.body.classList.contains('social-dock-open'));
      }
      for (let width = 980; width <= 1440; width += 20) {
        await page.setViewportSize({ width, height: 820 });
        const found = await page.locator('.v2-model-controls').evaluate(async (controls) => {
          await new Promise(requestAnimationFrame);
          const measure = document.createElement('canvas').getContext('2d');
          const out = [];
          for (const select of controls.querySelectorAll('select')) {
            const style = getComputedStyle(select);
            measure.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
            const text = select.selectedOptions[0]?.textContent ?? '';
            const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
            if (measure.measureText(text).width > room + 1) out.push(`"${text}" is cut`);
          }
          const range = controls.querySelector('.v2-range-control');
          if (range.scrollWidth > range.clientWidth + 1) out.push('the range runs out of its column');
          return out;
        });
        for (const line of found) cut.push(`${width}, dock ${dock}: ${line}`);
      }
    }
    assert.deepEqual(cut, []);
  });

  pageTest('sniper asks again at the first zero, highlights its row and sets its fields in one row', async (t) => {
    const sniper = ({ request }) => envelope({
      itemId: request.weaponId, slug: 'svd', name: 'SVD', selectedZeroM: request.zeroM || null, muzzleVelocity: 830, effectiveRange: 800,
      accuracyMoa: null, sourceZeroEndpoints: [100, 300], qualification: 'Flat fire only.',
      rows: [100, 200, 300].map((rangeM) => ({ rangeM, dropM: 0.1234, holdoverM: 0.05, holdoverMils: 0.5, holdoverMoa: 1.72 })),
    });
    const { app, page } = await openView(t, 'sniper', { roost_equipment_sniper: sniper });
    await page.locator('tr.is-highlight').waitFor();
    assert.deepEqual(app.shell.callsOf('roost_equipment_sniper').map((c) => c.args.request), [{ weaponId: 'w-svd', zeroM: 0 }, { weaponId: 'w-svd', zeroM: 100 }]);
    assert.deepEqual(await page.locator('tr.is-highlight td').allTextContents(), ['100 m', '12 cm', '5.0 cm', '0.50', '1.72']);
    assert.deepEqual(await page.locator('.v2-stat strong').allTextContents(), ['830 m/s', '800 m', 'Unknown', '100 m / 300 m']);
    assert.deepEqual(await page.getByRole('combobox', { name: 'Weapon' }).locator('option').allTextContents(), ['AWP', 'SVD']);
    // The rifle and its zero stand in one row, the rifle's picture beside
    // its field, at both window sizes.
    for (const viewport of [{ width: 980, height: 660 }, { width: 1440, height: 900 }]) {
      await page.setViewportSize(viewport);
      const box = (selector) => page.locator(selector).evaluate((element) => element.getBoundingClientRect().toJSON());
      const [weapon, zero, picture] = await Promise.all(['.v2-sniper-pick > select', 'select[aria-label="Zeroing distance"]', '.v2-sniper-thumb'].map(box));
      const size = `${viewport.width}×${viewport.height}`;
      assert.ok(Math.abs(weapon.top - zero.top) <= 1 && Math.abs(weapon.bottom - zero.bottom) <= 1, `${size}: the weapon field spans ${weapon.top}–${weapon.bottom}, the zero's ${zero.top}–${zero.bottom}`);
      assert.ok(picture.right <= weapon.left && picture.bottom > weapon.top, `${size}: the picture is not beside the weapon field`);
    }
  });

  pageTest('the optimizer checks its fields, and an adopted candidate opens in the builder', async (t) => {
    const candidate = {
      title: 'Cheap rifleman', modeledTtkSeconds: 0.41, personalCost: 4200, costComplete: true, personalWeight: 6.5, weightComplete: false,
      unknownWeightCount: 1, transportCost: 0, transportCostComplete: false, assumptions: 'Upper torso at 50 m.',
      document: emptyDocument({ equipment: [{ item_id: 'rifle', location: 'primary' }] }),
    };
    const adopted = builderView(emptyDocument({ id: 'adopted', name: 'Cheap rifleman' }), { dirty: true });
    const { app, page } = await openView(t, 'optimizer', {
      roost_equipment_optimize: envelope({ qualification: 'Modeled kits.', candidates: [candidate], emptyReason: null }, 7),
      roost_equipment_adopt_optimizer: adopted,
      roost_builder_new: () => builderView(),
      roost_catalog_item: itemAnswer,
    });
    const budget = page.locator('input[name="budget"]');
    const weight = page.locator('input[name="weight"]');
    for (const [b, w] of [['0', ''], ['2.5', ''], ['100', '0.05'], ['100', '600']]) {
      await budget.fill(b);
      await weight.fill(w);
      await page.getByRole('button', { name: 'Suggest loadouts' }).click();
      await page.locator('.v2-field-hint.is-error').first().waitFor();
    }
    assert.equal(app.shell.callsOf('roost_equipment_optimize').length, 0, 'an invalid form sends nothing');
    await budget.fill('5000');
    await weight.fill('');
    await page.getByRole('button', { name: 'Suggest loadouts' }).click();
    await page.locator('.v2-optimizer-card').waitFor();
    assert.deepEqual(app.shell.callsOf('roost_equipment_optimize')[0].args.request, { budget: 5000, weightTarget: null, role: 'Any', goal: 'cheapest' });
    assert.deepEqual(await page.locator('.v2-optimizer-card .v2-stat strong').allTextContents(), ['4,200', '6.50 kg + 1 unknown', 'Unknown']);
    // What the optimizer-adopt capture scenario looks for, as its table names it.
    const qa = qaTable('optimizer');
    assert.equal(await page.locator(qa.form).locator('button', { hasText: qa.suggest }).count(), 1);
    assert.equal(await page.locator(qa.card).count(), 1);
    assert.deepEqual(await page.locator(qa.card_title).allTextContents(), ['Cheap rifleman']);
    assert.equal(await page.locator(qa.card).locator('button', { hasText: qa.open }).count(), 1);
    assert.deepEqual(qa.unused(), []);
    await page.getByRole('button', { name: 'Open in New Loadout' }).click();
    await page.getByRole('heading', { name: 'Loadout builder' }).waitFor();
    assert.deepEqual(app.shell.callsOf('roost_equipment_adopt_optimizer')[0].args, { requestGeneration: 7, candidateIndex: 0 });
    assert.equal(await page.getByRole('textbox', { name: 'Loadout name' }).inputValue(), 'Cheap rifleman');
    assert.equal(app.shell.callsOf('roost_builder_new').length, 0, 'the adopted draft is shown instead of a new one');
  });

  pageTest('a stale candidate shows why it could not be opened', async (t) => {
    const { page } = await openView(t, 'optimizer', {
      roost_equipment_optimize: envelope({ qualification: 'Modeled kits.', candidates: [{ title: 'Kit', modeledTtkSeconds: 0.5, document: emptyDocument() }] }),
      roost_equipment_adopt_optimizer: rejection({ code: 'stale_optimizer', message: 'Those candidates changed. Build candidates again before adopting one.' }),
    });
    await page.getByRole('button', { name: 'Suggest loadouts' }).click();
    await page.getByRole('button', { name: 'Open in New Loadout' }).click();
    await page.getByRole('heading', { name: 'Could not open this candidate' }).waitFor();
    await page.getByText('Those candidates changed. Build candidates again before adopting one.').waitFor();
  });

  // A card per weapon, in columns of one width across the lanes, whatever
  // the length of a name, at both window sizes.
  pageTest('the tier list\'s cards stand in columns of one width', async (t) => {
    const names = ['M4', 'Single Action Army', 'AK74', 'Compound Bow', 'SVD'];
    const tiers = [
      { tier: 'S', weapons: names.slice(0, 2).map((name, i) => ttkRow(`w-s${i}`, 0.3 + i / 10, { name })) },
      { tier: 'D', weapons: names.slice(2).map((name, i) => ttkRow(`w-d${i}`, 3 + i, { name })) },
    ];
    const problems = [];
    for (const viewport of [{ width: 980, height: 660 }, { width: 1440, height: 900 }]) {
      const { app, page } = await openView(t, 'tier-list', {
        roost_equipment_tier: ({ request }) => envelope({ generatedAt: '2026-09-07', qualification: 'Modeled.', excludedCount: 0, tiers, scenario: request.scenario }),
      }, { viewport, reducedMotion: 'reduce' });
      await page.locator('.v2-tier-item').nth(names.length - 1).waitFor();
      const boxes = await page.locator('.v2-tier-item').evaluateAll((cards) => cards.map((card) => card.getBoundingClientRect()).map((r) => ({ left: Math.round(r.left), width: Math.round(r.width) })));
      const widths = new Set(boxes.map((box) => box.width));
      if (widths.size !== 1) problems.push(`${viewport.width}×${viewport.height}: the cards are ${[...widths].join(', ')} px wide`);
      // The D lane's first two cards stand under the S lane's two.
      if (boxes[2].left !== boxes[0].left || boxes[3].left !== boxes[1].left) problems.push(`${viewport.width}×${viewport.height}: the lanes' cards do not line up`);
      await app.context.close();
    }
    assert.deepEqual(problems, []);
  });
});

// The loadout views' readings without a page: sentence form and error texts,
// the account-generation memory and the staged builder view, slot and socket
// labels, where a dragged stack lands, totals and planning lines, and the
// picker's suffixes, detail lines and queries, and the library cards' times,
// export names and page merges.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  errorText,
  isCurrentGeneration,
  noteGeneration,
  sentence,
  splitList,
  stageBuilderView,
  takeStagedView,
  visibilityLabel,
} from '../src/loadouts/common.js';
import {
  attachmentSockets,
  buildOptionsQuery,
  choiceDetail,
  disambiguate,
  dropPlacement,
  fittedAttachment,
  locationKey,
  planningLines,
  recheckStatus,
  sameJson,
  saveLabel,
  slotKeys,
  slotLabel,
  socketLabel,
  spacedWord,
  stackWhere,
  totalsCells,
} from '../src/loadouts/model.js';
import { downloadName, mergeCards, readUpdateTime, syncLabel, updateInstant } from '../src/loadouts/library-model.js';

describe('texts', () => {
  it('puts native fragments in sentence form', () => {
    const cases = [
      ['', ''],
      ['   ', ''],
      ['saved draft', 'Saved draft.'],
      [' done! ', 'Done!'],
      ['Ready?', 'Ready?'],
      ['already.', 'Already.'],
    ];
    for (const [text, expected] of cases) assert.equal(sentence(text), expected, JSON.stringify(text));
  });

  it('takes the message of a failure, else the fallback', () => {
    assert.equal(errorText({ code: 'x', message: 'Disk full.' }), 'Disk full.');
    assert.equal(errorText({ code: 'x' }), 'Loadouts are unavailable right now.');
    assert.equal(errorText(null), 'Loadouts are unavailable right now.');
  });

  it('labels any unknown visibility as public', () => {
    assert.deepEqual(['private', 'unlisted', 'public', 'odd'].map(visibilityLabel),
      ['Private draft', 'Unlisted link', 'Public community snapshot', 'Public community snapshot']);
  });

  it('splits lists at commas and drops empty parts', () => {
    assert.deepEqual(splitList(' medic, , logistics ,'), ['medic', 'logistics']);
    assert.deepEqual(splitList(''), []);
  });
});

describe('account generations', () => {
  it('keeps only a newer generation, and a staged view only for the current one', () => {
    noteGeneration(10);
    assert.equal(noteGeneration(9), false);
    assert.equal(isCurrentGeneration(10), true);
    assert.equal(stageBuilderView({ id: 'old' }, 8), false);
    assert.equal(takeStagedView(), null);
    assert.equal(stageBuilderView({ id: 'a' }, 10), true);
    // A newer account drops what was staged for the old one.
    noteGeneration(11);
    assert.equal(takeStagedView(), null);
    assert.equal(stageBuilderView({ id: 'b' }, 11), true);
    assert.deepEqual(takeStagedView(), { generation: 11, view: { id: 'b' } });
    assert.equal(takeStagedView(), null, 'a staged view is taken once');
  });
});

describe('slots and sockets', () => {
  it('reads locations and labels sling slots by their count', () => {
    assert.equal(locationKey('primary'), 'primary');
    assert.equal(locationKey({ sling: 1 }), 'sling1');
    assert.equal(locationKey({ other: 'x' }), 'other');
    assert.equal(locationKey('pocket'), 'other');
    assert.deepEqual(slotKeys(2).slice(8), ['sling0', 'sling1']);
    assert.equal(slotKeys(40).length, 16, 'slings are clamped to eight');
    assert.equal(slotKeys(-1).length, 8);
    assert.deepEqual([slotLabel('sling0', 2), slotLabel('sling1', 2), slotLabel('sling0', 1), slotLabel('armor', 0)],
      ['Sling 1', 'Sling 2', 'Sling', 'Armor']);
  });

  it('makes socket names readable', () => {
    const cases = [
      ['SightMount', 'Sight mount'],
      ['under_barrel', 'Under barrel'],
      ['muzzle-RIS', 'Muzzle RIS'],
      ['Rail2Top', 'Rail2 top'],
    ];
    for (const [socket, expected] of cases) assert.equal(socketLabel(socket), expected, socket);
  });

  it('leaves magazine sockets out and matches fitted attachments ignoring case', () => {
    const item = { sockets: ['Magazine', 'SightMount', 'ExtraMagazineWell', 'Muzzle'] };
    assert.deepEqual(attachmentSockets(item), ['SightMount', 'Muzzle']);
    const piece = { attachments: [{ socket: 'sightmount', item_id: 'scope' }] };
    assert.equal(fittedAttachment(piece, 'SightMount').item_id, 'scope');
    assert.equal(fittedAttachment(piece, 'Muzzle'), null);
  });
});

describe('stacks on boards', () => {
  const compartments = [{ id: 'main', width: 4, height: 3 }, { id: 'lid', width: 2, height: 1 }];

  it('describes where a stack is', () => {
    assert.equal(stackWhere({ placement: { compartment_id: 'lid', x: 1, y: 0 } }, compartments, false), 'Compartment 2 · column 2, row 1');
    assert.equal(stackWhere({ placement: null }, compartments, false), 'Overflow / unplaced');
    assert.equal(stackWhere({ placement: { compartment_id: 'gone', x: 0, y: 0 } }, compartments, false), 'Overflow / unplaced');
    assert.equal(stackWhere({ placement: null }, compartments, true), 'In cargo');
    assert.equal(stackWhere({ placement: { compartment_id: 'main', x: 0, y: 2 } }, compartments, true), 'Compartment 1 · column 1, row 3');
  });

  it('places a drop by the cell that was held and refuses overlaps and edges', () => {
    const compartment = compartments[0];
    const size = { w: 2, h: 1 };
    const others = [{ x: 0, y: 2, w: 1, h: 1 }];
    const cases = [
      ['held by its first cell', { x: 2, y: 1 }, { x: 0, y: 0 }, { x: 2, y: 1 }],
      ['held by its second cell', { x: 3, y: 0 }, { x: 1, y: 0 }, { x: 2, y: 0 }],
      ['past the right edge', { x: 3, y: 0 }, { x: 0, y: 0 }, { refused: 'bounds' }],
      ['past the left edge', { x: 0, y: 0 }, { x: 1, y: 0 }, { refused: 'bounds' }],
      ['below the board', { x: 0, y: 3 }, { x: 0, y: 0 }, { refused: 'bounds' }],
      ['onto another stack', { x: 0, y: 2 }, { x: 0, y: 0 }, { refused: 'overlap' }],
      ['beside another stack', { x: 1, y: 2 }, { x: 0, y: 0 }, { x: 1, y: 2 }],
    ];
    for (const [name, cell, grab, expected] of cases) {
      assert.deepEqual(dropPlacement({ compartment, size, cell, grab, others }), expected, name);
    }
  });
});

describe('same views', () => {
  it('tells views apart by every value they hold, whatever the order of their keys', () => {
    const view = () => JSON.parse('{"document":{"stacks":[{"id":"a","quantity":2}],"name":"Kit"},"status":"Ready.","dirty":false,"notes":null}');
    assert.equal(sameJson(view(), view()), true);
    assert.equal(sameJson(view(), JSON.parse('{"notes":null,"dirty":false,"status":"Ready.","document":{"name":"Kit","stacks":[{"quantity":2,"id":"a"}]}}')), true);
    const changes = [
      ['a quantity', (v) => { v.document.stacks[0].quantity = 3; }],
      ['a number for its text', (v) => { v.document.stacks[0].quantity = '2'; }],
      ['a flag', (v) => { v.dirty = true; }],
      ['null for an empty text', (v) => { v.notes = ''; }],
      ['a missing key', (v) => { delete v.notes; }],
      ['an undefined key for a missing one', (v) => { delete v.notes; v.other = undefined; }],
      ['an extra item', (v) => { v.document.stacks.push({ id: 'b', quantity: 1 }); }],
      ['an object for an array', (v) => { v.document.stacks = { 0: v.document.stacks[0], length: 1 }; }],
      ['an empty object for null', (v) => { v.notes = {}; }],
    ];
    for (const [what, change] of changes) {
      const changed = view();
      change(changed);
      assert.equal(sameJson(view(), changed), false, what);
      assert.equal(sameJson(changed, view()), false, what);
    }
    assert.equal(sameJson(null, undefined), false);
    assert.equal(sameJson(null, null), true);
  });
});

describe('builder texts', () => {
  const view = (document, totals = {}, extra = {}) => ({ document: { equipment: [], stacks: [], ...document }, totals, issues: [], ...extra });

  it('writes the totals, with the transport cells only with a vehicle', () => {
    assert.deepEqual(totalsCells(view({}, { knownWeight: 0 })), [
      ['Personal mass', '0.00 kg'], ['Personal cost', 'None'], ['Personal rounds', 'None'],
    ]);
    const full = totalsCells(view({ equipment: [{}], transport: { item_id: 'truck' } }, {
      knownWeight: 3.456, unknownWeight: 1, knownCost: 1200, unknownPrice: 0, loadedRounds: 30, reserveRounds: 60,
      transportWeight: 10, transportUnknownWeight: 0, transportCost: 5, transportUnknownPrice: 2,
      vehicleLoadedRounds: 0, vehicleReserveRounds: 100,
    }));
    assert.equal(full.length, 6);
    assert.deepEqual(full[0], ['Personal mass', '3.46 kg + 1 unknown']);
    assert.deepEqual(full[2], ['Personal rounds', '30 loaded · 60 reserve']);
    assert.match(full[4][1], /^5 \+ 2 unknown$/);
    assert.deepEqual(full[5], ['Cargo rounds', '0 loaded · 100 reserve']);
  });

  it('writes the planning lines over and within their targets', () => {
    const over = planningLines(view({ preferences: { budget: 100, weightTarget: 2, goals: ['mobility', 'sustain'] } },
      { knownCost: 150, knownWeight: 2.5, unknownWeight: 1 }));
    assert.deepEqual(over.map(([, isOver]) => isOver), [true, true, false]);
    assert.match(over[0][0], /^Budget 100 · this build costs 150 — over by 50\.$/);
    assert.equal(over[1][0], 'Mass target 2 kg · this build weighs 2.50 kg (+ 1 unknown) — over by 0.50 kg.');
    assert.equal(over[2][0], 'Goals: mobility, sustain.');
    const within = planningLines(view({ preferences: { budget: 100, weightTarget: 5, goals: [] } }, { knownCost: 10, knownWeight: 1 }));
    assert.deepEqual(within.map(([text]) => text), ['Within budget.', 'Within mass target.']);
    assert.deepEqual(planningLines(view({ preferences: { budget: null, weightTarget: null, goals: [] } })), []);
  });

  it('names the save button by the draft state', () => {
    const cases = [
      [{ readOnly: true }, 'Save a copy to My Loadouts'],
      [{ dirty: true, persisted: true }, 'Save'],
      [{ dirty: false, persisted: false }, 'Save draft'],
      [{ dirty: false, persisted: true }, 'Saved'],
    ];
    for (const [state, label] of cases) assert.equal(saveLabel(state), label, JSON.stringify(state));
  });

  it('counts issues after a recheck, singular for one', () => {
    assert.equal(recheckStatus({ issues: [] }), 'Checked against the catalog · no issues.');
    assert.equal(recheckStatus({ issues: [{}] }), 'Checked against the catalog · 1 issue.');
    assert.equal(recheckStatus({ issues: [{}, {}] }), 'Checked against the catalog · 2 issues.');
    assert.equal(spacedWord('referenceChecked'), 'reference Checked');
  });
});

describe('item picker', () => {
  it('tells equal names apart by the first property that separates them', () => {
    const items = [
      { id: 'a', name: 'Rifle', calibreLabel: '5.56', capacity: 30 },
      { id: 'b', name: 'Rifle', calibreLabel: '7.62', capacity: 30 },
      { id: 'c', name: 'Pack', subtitle: '', price: 5 },
      { id: 'd', name: 'Pack', subtitle: '', price: 5 },
      { id: 'e', name: 'Mag', subtitle: 'Short', calibreLabel: 'x' },
      { id: 'f', name: 'Mag', subtitle: 'Long', calibreLabel: 'x' },
      { id: 'g', name: 'Alone', subtitle: 'unused' },
    ];
    const suffixes = disambiguate(items);
    assert.equal(suffixes.get('a'), '5.56');
    assert.equal(suffixes.get('b'), '7.62');
    assert.equal(suffixes.has('c'), false, 'the first of an inseparable group has no suffix');
    assert.equal(suffixes.get('d'), 'variant 2');
    assert.equal(suffixes.get('e'), 'Short');
    assert.equal(suffixes.has('g'), false);
  });

  it('writes detail lines without empty or repeated parts', () => {
    assert.equal(choiceDetail({ subcategory: 'Rifles', calibreLabel: '5.56', weight: 3.4 }), 'Rifles · 5.56 · 3.4 kg');
    assert.equal(choiceDetail({ subcategory: 'Ammo', calibreLabel: 'Ammo', weight: null }), 'Ammo · mass unknown');
  });

  it('sends only the keys a request has, the cursor only when loading more', () => {
    assert.deepEqual(buildOptionsQuery({ kind: 'equipment', location: 'primary' }, '', null), { kind: 'equipment', location: 'primary', limit: 60 });
    assert.deepEqual(buildOptionsQuery({ kind: 'attachment', equipmentId: 'w1', socket: 'Muzzle', instanceId: null }, 'supp', 'c2'),
      { kind: 'attachment', equipmentId: 'w1', socket: 'Muzzle', text: 'supp', cursor: 'c2', limit: 60 });
  });
});

describe('library cards', () => {
  it('labels sync states, anything unknown as kept on this device', () => {
    assert.deepEqual(['synced', 'pending', 'failed', 'local', 'odd'].map(syncLabel),
      ['Cloud synced', 'Cloud operation pending', 'Sync needs attention', 'Saved on this device', 'Saved on this device']);
  });

  it('reads update times in every written form', () => {
    const instant = Date.UTC(2026, 0, 2, 3, 4, 5);
    assert.equal(updateInstant(`epoch-ms:${instant}`), instant);
    assert.equal(updateInstant(String(instant / 1000)), instant, 'whole seconds count as seconds');
    assert.equal(updateInstant(String(instant)), instant);
    assert.equal(updateInstant('2026-01-02T03:04:05Z'), instant);
    assert.equal(readUpdateTime(''), 'Not yet synchronized');
    assert.equal(readUpdateTime('soon'), 'Update time unavailable');
    assert.match(readUpdateTime(`epoch-ms:${instant}`), /^Updated /);
  });

  it('cleans the export file name', () => {
    const cases = [
      ['Recon kit', 'Recon kit.tarnock-loadout.json'],
      ['a/b?c', 'a_b_c.tarnock-loadout.json'],
      ['tab\there|<x>', 'tab_here__x_.tarnock-loadout.json'],
      ['../../etc/passwd', '____etc_passwd.tarnock-loadout.json'],
      ['..hidden', '_hidden.tarnock-loadout.json'],
      ['.profile  ', 'profile.tarnock-loadout.json'],
      ['...', '_.tarnock-loadout.json'],
      ['   ', 'loadout.tarnock-loadout.json'],
      ['', 'loadout.tarnock-loadout.json'],
      ['x'.repeat(90), `${'x'.repeat(80)}.tarnock-loadout.json`],
      ['\u202Egnp.exe', 'gnp.exe.tarnock-loadout.json'],
      ['a\u200Bb\u2066c\u2069\uFEFF', 'abc.tarnock-loadout.json'],
      ['x'.repeat(79) + '\u{1F600}yz', `${'x'.repeat(79)}\u{1F600}.tarnock-loadout.json`],
    ];
    for (const [name, expected] of cases) assert.equal(downloadName(name), expected, JSON.stringify(name));
  });

  it('merges a next page by id, keeping first places', () => {
    const merged = mergeCards([{ id: 'a', n: 1 }, { id: 'b', n: 1 }], [{ id: 'b', n: 2 }, { id: 'c', n: 1 }]);
    assert.deepEqual(merged, [{ id: 'a', n: 1 }, { id: 'b', n: 2 }, { id: 'c', n: 1 }]);
  });
});

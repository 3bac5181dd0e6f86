// The Bastion page's room logic without a page: what each tool click makes,
// the operations placements become, erasing, the feed's order, pages and
// dividers, age labels and request details, the confirmation of pending
// entries, and the plan file's export, reader and import operation.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  ageLabel, confirmPending, expirePending, feedItems, feedPage, personName, requestDetails,
} from '../src/room/feed-model.js';
import { buildPlanDocument, planImportOperation, readPlanText } from '../src/room/plan.js';
import { chooseTool, eraseOperation, initialToolState, newId, placeAt, placementOperation } from '../src/room/tools.js';

describe('drawing tools', () => {
  const click = (state, ...points) => {
    const placements = [];
    const hints = [];
    for (const point of points) {
      const answer = placeAt(state, point);
      state = answer.state;
      hints.push(answer.hint);
      if (answer.placement) placements.push(answer.placement);
    }
    return { state, placements, hints };
  };

  it('turns clicks into placements per tool', () => {
    const cases = [
      ['pan', {}, [[0.1, 0.2]], [{ kind: 'inspect', at: [0.1, 0.2] }]],
      ['marker', { label: ' Alpha ', markerKind: 'fob' }, [[0.3, 0.3]], [{ kind: 'marker', at: [0.3, 0.3], marker: 'fob', label: 'Alpha' }]],
      ['text', { label: 'Hold' }, [[0.5, 0.5]], [{ kind: 'text', at: [0.5, 0.5], text: 'Hold' }]],
      ['request', { label: '', requestKind: 'medical' }, [[0.2, 0.8]], [{ kind: 'request', at: [0.2, 0.8], request: 'medical', note: '' }]],
      ['erase', {}, [[0.4, 0.4]], [{ kind: 'erase', at: [0.4, 0.4] }]],
      ['line', {}, [[0.1, 0.1], [0.2, 0.2]], [{ kind: 'line', points: [[0.1, 0.1], [0.2, 0.2]] }]],
      ['arrow', {}, [[0.1, 0.1]], []],
      ['zone', {}, [[0.2, 0.2], [0.4, 0.5]], [{ kind: 'zone', points: [[0.2, 0.2], [0.4, 0.2], [0.4, 0.5], [0.2, 0.5]] }]],
      ['artillery', {}, [[0.1, 0.9], [0.3, 0.7]], [{ kind: 'artillery', gun: [0.1, 0.9], target: [0.3, 0.7] }]],
    ];
    for (const [tool, extra, points, expected] of cases) {
      const state = { ...chooseTool(initialToolState(), tool), ...extra };
      assert.deepEqual(click(state, ...points).placements, expected, tool);
    }
  });

  it('keeps a marker label, clears note and request texts, and refuses an empty note', () => {
    const marker = click({ ...chooseTool(initialToolState(), 'marker'), label: 'A' }, [0.1, 0.1]);
    assert.equal(marker.state.label, 'A');
    const text = click({ ...chooseTool(initialToolState(), 'text'), label: 'note' }, [0.1, 0.1]);
    assert.equal(text.state.label, '');
    const empty = click({ ...chooseTool(initialToolState(), 'text'), label: '  ' }, [0.1, 0.1]);
    assert.deepEqual(empty.placements, []);
    assert.deepEqual(empty.hints, ['Enter note text before placing it.']);
  });

  it('in read-only every tool is pan and every click inspects', () => {
    const state = chooseTool({ ...initialToolState(), readOnly: true }, 'line');
    assert.equal(state.tool, 'pan');
    assert.deepEqual(click({ ...state, tool: 'line' }, [0.2, 0.2]).placements, [{ kind: 'inspect', at: [0.2, 0.2] }]);
  });

  it('makes the operations and pending entries of placements', () => {
    let n = 0;
    const env = { actor: 'Hawk', now: 42, id: (prefix) => `${prefix}-${++n}` };
    const cases = [
      [{ kind: 'marker', at: [0.1, 0.1], marker: 'enemy_fob', label: '' },
        { op: 'shape.put', shape: { id: 'shape-1', by: 'Hawk', ts: 42, kind: 'marker', at: [0.1, 0.1], marker: 'enemy_fob' } }, 'ENEMY FOB'],
      [{ kind: 'text', at: [0.1, 0.1], text: 'x' },
        { op: 'shape.put', shape: { id: 'shape-2', by: 'Hawk', ts: 42, kind: 'text', at: [0.1, 0.1], text: 'x', color: '#f5e8c9' } }, 'MAP NOTE'],
      [{ kind: 'request', at: [0.3, 0.3], request: 'ammo', note: '' },
        { op: 'req.put', req: { id: 'request-3', kind: 'ammo', at: [0.3, 0.3], by: 'Hawk', ts: 42, status: 'open' } }, 'AMMO REQUEST'],
      [{ kind: 'artillery', gun: [0, 0], target: [1, 1] },
        { op: 'shape.put', shape: { id: 'shape-4', by: 'Hawk', ts: 42, kind: 'arty', gun: [0, 0], target: [1, 1] } }, 'ARTILLERY LINE'],
    ];
    for (const [placement, op, label] of cases) {
      const built = placementOperation(placement, env);
      assert.deepEqual(built.op, op);
      assert.equal(built.pending.label, label);
    }
    assert.match(newId('shape'), /^shape-[0-9a-f]{20}$/);
  });

  it('erases the nearest object within 0.05 map units, shapes before requests on a tie', () => {
    const room = {
      shapes: {
        l: { id: 'l', kind: 'line', pts: [[0.1, 0.1], [0.5, 0.5]] },
        m: { id: 'm', kind: 'marker', at: [0.8, 0.8] },
      },
      requests: { r: { id: 'r', kind: 'ammo', at: [0.8, 0.8] } },
    };
    assert.deepEqual(eraseOperation(room, [0.52, 0.5]), { op: 'shape.del', id: 'l' });
    assert.deepEqual(eraseOperation(room, [0.8, 0.81]), { op: 'shape.del', id: 'm' });
    assert.equal(eraseOperation(room, [0.1, 0.16]), null, '0.06 away is too far');
    assert.deepEqual(eraseOperation({ shapes: {}, requests: room.requests }, [0.8, 0.8]), { op: 'req.del', id: 'r' });
  });
});

describe('room feed', () => {
  it('labels ages in seconds, minutes, hours and days', () => {
    const cases = [[44_000, 'now'], [45_000, '1m'], [89_000, '1m'], [59 * 60_000, '59m'], [60 * 60_000, '1h'], [30 * 3_600_000, '1d']];
    for (const [age, label] of cases) assert.equal(ageLabel(0, age), label, String(age));
    assert.equal(ageLabel(10_000, 0), 'now', 'a time ahead of the clock is now');
  });

  it('names people and describes request times', () => {
    assert.equal(personName('76561190000000001'), 'Unknown player');
    assert.equal(personName('  '), 'Unknown');
    assert.equal(personName(' Hawk '), 'Hawk');
    const details = Object.fromEntries(requestDetails({ by: 'Owl', at: [0.125, 2], ts: 0, expiresAt: 1000 }, 5000));
    assert.equal(details.Location, 'Map coordinate unavailable');
    assert.equal(details.Created, '1970-01-01T00:00:00.000Z');
    assert.equal(details.Expires, '1970-01-01T00:00:01.000Z (server time; local estimate: expired)');
    const later = Object.fromEntries(requestDetails({ at: [0.125, 0.5], ts: 8.64e15 + 1, expiresAt: 10_500, towerId: ' T1 ' }, 1000));
    assert.equal(later.Location, 'Tower anchor T1');
    assert.equal(later.Created, 'Unknown');
    assert.equal(later.Expires, '1970-01-01T00:00:10.500Z (server time; local estimate: about 10s remaining)');
  });

  it('orders pending, outstanding requests, then the rest, newest first with dividers', () => {
    const room = {
      requests: {
        r1: { id: 'r1', kind: 'ammo', at: [0.5, 0.5], status: 'open', by: 'Owl', ts: 10 },
        r2: { id: 'r2', kind: 'fuel', at: [0.5, 0.5], status: 'delivered', by: 'Owl', deliveredBy: 'Hawk', ts: 50 },
        r3: { id: 'r3', kind: 'build', at: [0.51, 0.5], status: 'claimed', by: 'Owl', claimedBy: 'Hawk', ts: 5 },
      },
      chat: [{ id: 'c1', by: 'Owl', text: 'hi', ts: 40 }],
      shapes: { s1: { id: 's1', kind: 'marker', at: [0.52, 0.5], marker: 'rally', by: 'Owl', ts: 30 } },
    };
    const pending = [{ id: 'q1', label: 'LINE', ts: 1, stream: 'events', key: { kind: 'shape', id: 'x' }, error: null }];
    const { items, outstandingCount } = feedItems({ room, pending, filter: 'all', you: 'Hawk', unread: new Set(['r1']), lastSeen: 0 });
    assert.deepEqual(items.map((i) => i.key), ['pending:q1', 'request:r1', 'request:r3', 'request:r2', 'chat:c1', 'event:s1']);
    assert.equal(outstandingCount, 2);
    const r1 = items[1].view;
    assert.equal(r1.meta, 'Owl · near Rally');
    assert.deepEqual(r1.actions, ['claim', 'ack']);
    assert.equal(items[2].view.status, 'CLAIMED BY YOU');
    assert.deepEqual(items[2].view.actions, ['deliver']);
    assert.equal(items[3].view.meta, 'Owl → Hawk');
    const rows = feedPage(items, 0, 'all').rows.map((row) => row.divider ?? row.key);
    assert.deepEqual(rows, ['pending:q1', 'OUTSTANDING · 2', 'request:r1', 'NEW ABOVE', 'request:r3', 'EARLIER ACTIVITY', 'request:r2', 'chat:c1', 'event:s1']);
    const requestsOnly = feedItems({ room, pending, filter: 'requests', you: 'Hawk' }).items.map((i) => i.key);
    assert.deepEqual(requestsOnly, ['request:r1', 'request:r3', 'request:r2']);
  });

  it('pages at 120 items and keeps the index in range', () => {
    const items = Array.from({ length: 121 }, (_, i) => ({ type: 'chat', key: `chat:${i}`, unread: false }));
    const first = feedPage(items, 0, 'all');
    assert.deepEqual([first.page, first.pages, first.rows.length], [0, 2, 120]);
    const last = feedPage(items, 9, 'all');
    assert.deepEqual([last.page, last.rows.length], [1, 1]);
  });

  it('confirms pending entries by id, by client id, or once per message by text', () => {
    const entry = (id, key, ts = 1000) => ({ id, ts, key, error: null });
    const room = {
      shapes: { s1: {} },
      requests: {},
      chat: [{ id: 'c1', by: 'Hawk', text: 'go', ts: 1200 }],
    };
    const pending = [
      entry('a', { kind: 'shape', id: 's1' }),
      entry('b', { kind: 'request', id: 'r1' }),
      entry('c', { kind: 'chat', text: 'go', clientId: 'chat-1' }),
      entry('d', { kind: 'chat', text: 'go', clientId: 'chat-2' }),
    ];
    assert.deepEqual(confirmPending(pending, room, 'Hawk').map((e) => e.id), ['b', 'd'], 'one message confirms one entry');
    const withIds = { ...room, chat: [{ id: 'c2', by: 'Hawk', text: 'go', ts: 1200, clientId: 'chat-9' }] };
    assert.deepEqual(confirmPending(pending, withIds, 'Hawk').map((e) => e.id), ['b', 'c', 'd'], 'client ids must match when the room uses them');
    // A failed entry goes only once the room holds exactly what it sent (the
    // connection sent it again after a drop): its Retry would post it twice.
    const failed = [
      { ...entry('e', { kind: 'shape', id: 's1' }), error: 'no' },
      { ...entry('f', { kind: 'shape', id: 's2' }), error: 'no' },
      { ...entry('g', { kind: 'chat', text: 'go', clientId: 'chat-9' }), error: 'no' },
      { ...entry('h', { kind: 'chat', text: 'go', clientId: 'chat-1' }), error: 'no' },
    ];
    assert.deepEqual(confirmPending(failed, withIds, 'Hawk').map((e) => e.id), ['f', 'h']);
    assert.deepEqual(confirmPending(failed, room, 'Hawk').map((e) => e.id), ['f', 'g', 'h'], 'text alone never confirms a failed entry');
  });

  it('fails pending entries only after 20 s, counted from the room\'s return', () => {
    const pending = [{ ts: 0, error: null }];
    assert.equal(expirePending(pending, 15_000), false);
    assert.equal(expirePending(pending, 20_000), false);
    assert.equal(expirePending(pending, 30_000), true);
    assert.equal(pending[0].error, 'No room update received. Retry or dismiss.');
    const waited = [{ ts: 0, since: 25_000, error: null }];
    assert.equal(expirePending(waited, 30_000), false);
    assert.equal(expirePending(waited, 46_000), true);
  });
});

describe('room plan files', () => {
  const room = {
    map: 'ozeti', round: 7, zone: 'tower-3',
    squads: { b: { id: 'b', name: 'Blue', color: '#33f', leader: 'Hawk' }, a: { id: 'a', name: 'Amber', color: 'orange', leader: 'Owl' } },
    shapes: {
      z: { id: 'z', kind: 'danger', pts: [[0, 0], [1.05, 0], [1, 1]], color: '#d66a48', by: 'Hawk', ts: 1, squad: 'b' },
      y: { id: 'y', kind: 'marker', at: [0.5, 0.5], marker: 'rally', label: 'x'.repeat(128), by: 'Owl', ts: 2, squad: 'gone' },
    },
    requests: { q: { id: 'q', kind: 'medical', at: [0.2, 0.2], status: 'delivered', by: 'Owl', ts: 3, deliveredBy: 'Hawk', deliveredTs: 4, expiresAt: 9 } },
  };

  it('exports with renumbered ids and reads its own export back', () => {
    const doc = buildPlanDocument(room, 'live', Date.UTC(2026, 0, 2));
    assert.equal(doc.exportedAt, '2026-01-02T00:00:00.000Z');
    assert.deepEqual(Object.keys(doc.room.squads), ['squad-1', 'squad-2']);
    assert.deepEqual(doc.room.squads['squad-1'], { id: 'squad-1', name: 'Amber', color: 'orange' });
    assert.deepEqual(doc.room.shapes['shape-1'], { id: 'shape-1', kind: 'marker', at: [0.5, 0.5], marker: 'rally', label: 'x'.repeat(128) });
    assert.equal(doc.room.shapes['shape-2'].squad, 'squad-2');
    assert.deepEqual(doc.room.requests['request-1'], { id: 'request-1', kind: 'medical', at: [0.2, 0.2], status: 'delivered' });
    const read = readPlanText(JSON.stringify(doc));
    assert.equal(read.error, undefined);
    assert.deepEqual(read.plan.room, doc.room);
    const op = planImportOperation(read.plan, 'req-1', 12);
    assert.equal(op.expectedSeq, 12);
    assert.deepEqual(op.plan.requests, [{ id: 'request-1', kind: 'medical', at: [0.2, 0.2], status: 'open', by: '', ts: 0 }]);
    assert.deepEqual(op.plan.squads.map((s) => s.leader), ['', '']);
  });

  it('exports a fresh room in round 0 as a plan that reads back', () => {
    const fresh = { map: null, round: 0, squads: {}, shapes: {}, requests: {} };
    const read = readPlanText(JSON.stringify(buildPlanDocument(fresh, 'live', 0)));
    assert.equal(read.error, undefined);
    assert.equal(read.plan.room.round, 1);
  });

  it('refuses what the format does not allow, each with its reason', () => {
    const good = () => structuredClone(buildPlanDocument(room, 'replay', 0));
    const cases = [
      ['not JSON', () => '{', 'file is not valid JSON.'],
      ['an array', () => '[]', 'document must be an object.'],
      ['another kind', (d) => ({ ...d, kind: 'x' }), 'choose a TARNOCK room-plan export.'],
      ['schema 2', (d) => ({ ...d, schemaVersion: 2 }), 'unsupported schema version 2.'],
      ['extra key', (d) => ({ ...d, extra: 1 }), 'unexpected document field: extra.'],
      ['bad date', (d) => ({ ...d, exportedAt: 'soon' }), 'invalid export date.'],
      ['bad mode', (d) => ({ ...d, mode: 'draft' }), 'invalid export mode.'],
      ['unknown map', (d) => ({ ...d, room: { ...d.room, map: 'moon' } }), 'invalid map.'],
      ['round 0', (d) => ({ ...d, room: { ...d.room, round: 0 } }), 'invalid source round.'],
      ['point past 1.05', (d) => {
        d.room.shapes['shape-2'].pts[0] = [1.06, 0];
        return d;
      }, 'coordinates must be within the map bounds.'],
      ['label of 129', (d) => {
        d.room.shapes['shape-1'].label = 'x'.repeat(129);
        return d;
      }, 'invalid marker label.'],
      ['two-point zone', (d) => {
        d.room.shapes['shape-2'].pts = [[0, 0], [1, 1]];
        return d;
      }, 'a drawing needs 3–2000 points.'],
      ['missing squad', (d) => {
        d.room.shapes['shape-2'].squad = 'squad-9';
        return d;
      }, 'drawing references a missing squad.'],
      ['key mismatch', (d) => {
        d.room.requests['request-1'].id = 'other';
        return d;
      }, 'request key does not match its ID.'],
      ['reserved key', () => JSON.stringify(good()).replace('"squad-1":', '"__proto__":'), 'reserved object ID.'],
      ['script colour', (d) => {
        d.room.squads['squad-1'].color = 'url(javascript:1)';
        return d;
      }, 'unsupported color.'],
      ['control character', (d) => {
        d.room.shapes['shape-1'].label = 'a\u0001';
        return d;
      }, 'invalid marker label.'],
      ['drawings without a map', (d) => ({ ...d, room: { ...d.room, map: null, zone: null } }), 'drawings and requests need a map.'],
    ];
    for (const [name, change, reason] of cases) {
      const value = change(good());
      const text = typeof value === 'string' ? value : JSON.stringify(value);
      assert.equal(readPlanText(text).error, `Cannot import plan: ${reason}`, name);
    }
    assert.equal(readPlanText(' '.repeat(2_000_001)).error, 'Cannot import plan: file exceeds 2 MB.');
  });
});

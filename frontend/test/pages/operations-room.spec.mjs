// The Bastion page in headless Chromium: the nine tools turn clicks into the
// room operations the room server receives, the feed keeps its nodes across
// many incoming operations, pending entries fail only after their limit, and
// a plan round-trips through export and import.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe } from 'node:test';
import { bootstrapAnswer, signedInSession } from './fixtures.mjs';
import { openApp, pageTest } from './harness.mjs';
import { liveRoom, mapsView, roomServer } from './operations-fixtures.mjs';

async function openRoom(t, { server = roomServer(), commands = {}, ...options } = {}) {
  const app = await openApp(t, {
    route: 'room',
    commands: {
      roost_maps_snapshot: () => mapsView(),
      roost_maps_apply_scoped: () => mapsView(),
      overlay_snapshot: { visible: false, clickThrough: false, opacity: 0.8, collapsed: false },
      ...server.handlers(),
      ...commands,
    },
    ...options,
  });
  await app.page.locator('.v2-bn-dock .v2-bn-code', { hasText: 'ABC123' }).waitFor();
  await app.page.locator('.v2-map-plane').waitFor();
  return { app, server };
}

// Clicks the map at the map point [x, y].
async function clickMap(page, [x, y]) {
  const box = await page.locator('.v2-map-plane').boundingBox();
  await page.mouse.click(box.x + x * box.width, box.y + y * box.height);
}

describe('Bastion drawing tools', () => {
  pageTest('each tool sends exactly its operation', async (t) => {
    const { app, server } = await openRoom(t);
    const { page } = app;
    const strip = (op) => {
      const copy = structuredClone(op);
      for (const part of [copy.shape, copy.req]) {
        if (!part) continue;
        assert.match(part.id, /^(shape|request)-[0-9a-f]{20}$/);
        assert.equal(part.by, 'Hawk');
        assert.ok(Number.isSafeInteger(part.ts));
        delete part.id;
        delete part.by;
        delete part.ts;
      }
      return copy;
    };
    const cases = [
      {
        name: 'marker with a label and kind', key: '2', setup: async () => {
          await page.getByRole('textbox', { name: 'Marker label' }).fill('Alpha');
          await page.getByRole('button', { name: 'OBJECTIVE' }).click();
        },
        clicks: [[0.3, 0.4]],
        op: { op: 'shape.put', shape: { kind: 'marker', at: [0.3, 0.4], marker: 'objective', label: 'Alpha' } },
      },
      {
        name: 'line', key: '3', clicks: [[0.1, 0.1], [0.2, 0.3]],
        op: { op: 'shape.put', shape: { kind: 'line', pts: [[0.1, 0.1], [0.2, 0.3]], color: '#efb74c', width: 3 } },
      },
      {
        name: 'arrow', key: '4', clicks: [[0.6, 0.6], [0.7, 0.5]],
        op: { op: 'shape.put', shape: { kind: 'arrow', pts: [[0.6, 0.6], [0.7, 0.5]], color: '#efb74c', width: 3 } },
      },
      {
        name: 'zone', key: '5', clicks: [[0.2, 0.2], [0.4, 0.5]],
        op: { op: 'shape.put', shape: { kind: 'danger', pts: [[0.2, 0.2], [0.4, 0.2], [0.4, 0.5], [0.2, 0.5]], color: '#d66a48' } },
      },
      {
        name: 'text', key: '6', setup: () => page.getByRole('textbox', { name: 'Note text' }).fill('Hold here'),
        clicks: [[0.5, 0.55]],
        op: { op: 'shape.put', shape: { kind: 'text', at: [0.5, 0.55], text: 'Hold here', color: '#f5e8c9' } },
      },
      {
        name: 'request with a note', key: '7', setup: async () => {
          await page.getByRole('button', { name: 'FUEL', exact: true }).click();
          await page.getByRole('textbox', { name: 'Request note' }).fill('two cans');
        },
        clicks: [[0.45, 0.35]],
        op: { op: 'req.put', req: { kind: 'fuel', at: [0.45, 0.35], note: 'two cans', status: 'open' } },
      },
      {
        name: 'artillery line', key: '8', clicks: [[0.1, 0.9], [0.3, 0.7]],
        op: { op: 'shape.put', shape: { kind: 'arty', gun: [0.1, 0.9], target: [0.3, 0.7] } },
      },
    ];
    const near = (a, b) => assert.ok(Math.abs(a - b) < 0.004, `${a} is near ${b}`);
    const closeTo = (actual, expected) => {
      if (Array.isArray(expected)) expected.forEach((v, i) => closeTo(actual[i], v));
      else if (typeof expected === 'number') near(actual, expected);
      else if (expected && typeof expected === 'object') {
        assert.deepEqual(Object.keys(actual).sort(), Object.keys(expected).sort());
        for (const key of Object.keys(expected)) closeTo(actual[key], expected[key]);
      } else assert.equal(actual, expected);
    };
    for (const c of cases) {
      const before = server.ops.length;
      await page.locator('.v2-map-viewport').focus();
      await page.keyboard.press(c.key);
      if (c.setup) await c.setup();
      for (const point of c.clicks) await clickMap(page, point);
      await app.shell.waitForCalls('roost_room_apply_scoped', before + 1);
      assert.equal(server.ops.length, before + 1, c.name);
      closeTo(strip(server.ops.at(-1)), c.op);
    }
    // Every drawing reached the map.
    await page.locator('.v2-room-shape.is-danger').waitFor({ state: 'attached' });
    assert.equal(await page.locator('.v2-room-map-object.is-request').count(), 1);

    // Erase next to the request removes it; far from everything sends nothing.
    await page.keyboard.press('Escape');
    await page.locator('.v2-map-viewport').focus();
    await page.keyboard.press('9');
    const before = server.ops.length;
    await clickMap(page, [0.46, 0.36]);
    await app.shell.waitForCalls('roost_room_apply_scoped', before + 1);
    assert.deepEqual(server.ops.at(-1).op, 'req.del');
    await clickMap(page, [0.95, 0.05]);
    await page.locator('.v2-bn-status', { hasText: 'No shared annotation or request is close enough to erase.' }).waitFor();
    assert.equal(server.ops.length, before + 1);
  });

  // The room's stamps are the services' time: the server's on chat lines,
  // ours on what we draw. A computer clock an hour behind changes neither
  // what we stamp nor how old anything reads.
  pageTest('a computer clock an hour behind stamps drawings and reads ages on the services clock', async (t) => {
    const hour = 3_600_000;
    const session = signedInSession({ serviceClockOffsetMs: hour });
    const server = roomServer();
    server.view.room.chat.push({ id: 'c0', by: 'Owl', text: 'just now', ts: Date.now() + hour, clientId: null });
    const { app } = await openRoom(t, {
      server,
      commands: { roost_bootstrap: () => bootstrapAnswer({ session }), roost_auth_refresh: () => session },
    });
    const { page } = app;
    const log = page.getByRole('log', { name: 'Room activity' });
    assert.equal(await log.locator('.v2-bn-chat-item', { hasText: 'just now' }).locator('.v2-bn-age').textContent(), 'now');

    await page.locator('.v2-map-viewport').focus();
    await page.keyboard.press('2');
    const before = Date.now();
    await clickMap(page, [0.3, 0.4]);
    await app.shell.waitForCalls('roost_room_apply_scoped', 1);
    const { ts } = server.ops.at(-1).shape;
    assert.ok(ts >= before + hour - 1_000 && ts <= Date.now() + hour + 1_000, `stamped ${ts - before} ms after the click`);
    const event = log.locator('.v2-bn-event');
    await event.waitFor();
    assert.equal(await event.locator('.v2-bn-age').textContent(), 'now');
  });

  pageTest('a started line dropped with Escape and an empty note send nothing', async (t) => {
    const { app, server } = await openRoom(t);
    const { page } = app;
    await page.locator('.v2-map-viewport').focus();
    await page.keyboard.press('3');
    await clickMap(page, [0.2, 0.2]);
    await page.locator('.v2-bn-hint', { hasText: 'Choose the second point.' }).waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.v2-bn-tool[aria-pressed="true"]').getAttribute('data-tool'), 'pan');
    await page.keyboard.press('3');
    await clickMap(page, [0.3, 0.3]);
    await page.locator('.v2-bn-hint', { hasText: 'Choose the second point.' }).waitFor();
    await page.keyboard.press('6');
    const note = page.getByRole('textbox', { name: 'Note text' });
    await note.click();
    await note.pressSequentially('12');
    assert.equal(await note.inputValue(), '12', 'digits typed into the note stay text');
    await note.fill('   ');
    await clickMap(page, [0.5, 0.5]);
    await page.locator('.v2-bn-hint', { hasText: 'Enter note text before placing it.' }).waitFor();
    assert.deepEqual(server.ops, []);
  });

});

describe('Bastion feed', () => {
  pageTest('keeps the nodes of unchanged items across 500 incoming operations, in order and without duplicates', async (t) => {
    const server = roomServer();
    const { app } = await openRoom(t, { server });
    const { page } = app;
    await page.locator('.v2-bn-empty').waitFor();
    const view = structuredClone(server.view);
    const base = 1_700_000_000_000;
    for (let i = 0; i < 20; i += 1) {
      view.room.chat.push({ id: `c${i}`, by: 'Owl', text: `message ${i}`, ts: base + i * 1000, clientId: null });
    }
    view.room.seq += 1;
    await app.shell.emit('roost://room', view);
    await page.locator('.v2-bn-chat-item').nth(19).waitFor();
    await page.evaluate(() => {
      window.__kept = [...document.querySelectorAll('.v2-bn-feed [data-key]')].map((node) => [node.dataset.key, node]);
    });
    for (let i = 0; i < 500; i += 1) {
      view.room.seq += 1;
      view.room.shapes[`s${i}`] = { id: `s${i}`, kind: 'marker', at: [0.5, 0.5], marker: 'rally', by: 'Owl', ts: base + 100_000 + i };
      await app.shell.emit('roost://room', view);
    }
    await page.locator('.v2-bn-pager').waitFor();
    const report = await page.evaluate(() => {
      const keys = [...document.querySelectorAll('.v2-bn-feed [data-key]')].map((node) => node.dataset.key);
      return { keys, kept: window.__kept.map(([key, node]) => [key, node.isConnected]) };
    });
    assert.equal(new Set(report.keys).size, report.keys.length, 'no duplicate items');
    assert.equal(report.keys.length, 120, 'one page of items');
    // Newest first: the last shape heads the feed.
    assert.deepEqual(report.keys.slice(0, 3), ['event:s499', 'event:s498', 'event:s497']);
    // Chat is older than every shape, so it moved to later pages; page 5 holds it.
    await page.getByRole('button', { name: 'Older' }).click();
    await page.getByRole('button', { name: 'Older' }).click();
    await page.getByRole('button', { name: 'Older' }).click();
    await page.getByRole('button', { name: 'Older' }).click();
    const last = await page.evaluate(() => [...document.querySelectorAll('.v2-bn-feed [data-key]')].map((node) => node.dataset.key));
    assert.deepEqual(last.filter((key) => key.startsWith('chat:')), Array.from({ length: 20 }, (_, i) => `chat:c${19 - i}`));
    assert.equal(await page.locator('.v2-bn-page-label').textContent(), 'Page 5 of 5 · 520 items');
  });

  pageTest('a burst of 1,000 room views in one frame is drawn once, from the newest, and loses no report', async (t) => {
    const server = roomServer();
    const { app } = await openRoom(t, { server });
    const { page } = app;
    await page.locator('.v2-bn-empty').waitFor();
    // Every item the feed puts in, and every text the room line shows.
    await page.evaluate(() => {
      window.__drawn = { items: [], meta: [] };
      const meta = document.querySelector('.v2-bn-meta');
      new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.addedNodes) if (node.dataset?.key) window.__drawn.items.push(node.dataset.key);
        }
      }).observe(document.querySelector('.v2-bn-feed'), { childList: true });
      // Each text the line held before a change, and the text it holds.
      window.__drawn.metaNow = () => meta.textContent;
      new MutationObserver((records) => {
        for (const record of records) if (record.type === 'characterData') window.__drawn.meta.push(record.oldValue);
      }).observe(meta, { characterData: true, characterDataOldValue: true, subtree: true });
      // Every text the status line held before a change.
      window.__drawn.status = [];
      new MutationObserver((records) => {
        for (const record of records) {
          if (record.type === 'characterData') window.__drawn.status.push(record.oldValue);
          for (const node of record.removedNodes) window.__drawn.status.push(node.textContent);
        }
      }).observe(document.querySelector('.v2-bn-status'), { characterData: true, characterDataOldValue: true, childList: true, subtree: true });
    });
    // View i holds one marker, m<i>, in round i; two views on the way carry
    // a message of their own, which the next view no longer says, and from
    // them on the views list the action the connection lost with each.
    const lost = (n) => `Room action "chat" ${n} was not confirmed before the connection dropped; check the room before sending it again.`;
    const said = (n) => `Room action ${n} was refused.`;
    await page.evaluate(([base, lostTexts, messages]) => {
      for (let i = 1; i <= 1000; i += 1) {
        const view = structuredClone(base);
        view.room.seq = base.room.seq + i;
        view.room.round = i;
        view.room.shapes = { [`m${i}`]: { id: `m${i}`, kind: 'marker', at: [0.5, 0.5], marker: 'rally', by: 'Owl', ts: 1_700_000_000_000 + i } };
        if (i === 300) view.message = messages[0];
        if (i === 301) view.message = messages[1];
        view.lost = lostTexts.slice(0, Math.max(0, Math.min(2, i - 299))).map((text, n) => ({ id: n + 1, text }));
        window.__ROOST__.__dispatch('roost://room', JSON.stringify(view));
      }
    }, [server.view, [lost(1), lost(2)], [said(1), said(2)]]);
    await page.locator('.v2-bn-feed [data-key="event:m1000"]').waitFor();
    // A frame later nothing more has been drawn.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    // Drawn for the first, for each view that says what the next does not,
    // and once from the newest.
    const drawn = await page.evaluate(() => ({ ...window.__drawn, metaNow: window.__drawn.metaNow() }));
    assert.deepEqual(drawn.items, ['event:m1', 'event:m299', 'event:m300', 'event:m301', 'event:m1000']);
    const line = (round) => `Ravens · Round ${round} · 2 online`;
    assert.deepEqual([...drawn.meta, drawn.metaNow], [3, 1, 299, 300, 301, 1000].map(line));
    assert.equal(await page.locator('[data-shape-id]').count(), 1);
    // No message a view said was passed over.
    for (const text of [said(1), said(2)]) assert.ok(drawn.status.includes(text), `${text} in ${JSON.stringify(drawn.status)}`);
    for (const text of [lost(1), lost(2)]) await page.locator('.v2-bn-lost-item', { hasText: text }).waitFor();
  });

  pageTest('a new marker in a room of many writes only its own node and its feed item', async (t) => {
    const server = roomServer();
    const { app } = await openRoom(t, { server });
    const { page } = app;
    const view = structuredClone(server.view);
    const kinds = ['line', 'marker', 'text', 'danger'];
    for (let i = 0; i < 60; i += 1) {
      const at = [0.05 + (i % 10) * 0.09, 0.05 + Math.floor(i / 10) * 0.15];
      const base = { id: `s${i}`, by: 'Owl', ts: 1_700_000_000_000 + i };
      const kind = kinds[i % 4];
      if (kind === 'marker') view.room.shapes[base.id] = { ...base, kind, at, marker: 'rally', label: `M${i}` };
      else if (kind === 'text') view.room.shapes[base.id] = { ...base, kind, at, text: `note ${i}`, color: '#f5e8c9' };
      else view.room.shapes[base.id] = { ...base, kind, pts: [at, [at[0] + 0.03, at[1] + 0.02], [at[0], at[1] + 0.04]], color: '#efb74c' };
    }
    view.room.seq += 1;
    await app.shell.emit('roost://room', view);
    await page.locator('.v2-bn-feed [data-key="event:s59"]').waitFor();
    // Once the room has settled (the new objects of that view have handed
    // over to their canvases) and the map's tiles have come or failed for
    // good (a tile tried again writes its picture's address again), one more
    // marker comes from another member.
    await page.waitForFunction(() => document.querySelectorAll('.v2-room-markers [data-shape-id]').length === 0);
    await page.waitForFunction(() => (document.querySelector('.v2-map-tiles')?.dataset.queuePending ?? '0') === '0');
    const next = structuredClone(view);
    next.room.seq += 1;
    next.room.shapes.fresh = { id: 'fresh', kind: 'marker', at: [0.5, 0.95], marker: 'fob', label: 'Fresh', by: 'Owl', ts: 1_700_000_100_000 };
    const writes = await page.evaluate(async (text) => {
      const records = [];
      const watch = new MutationObserver((list) => records.push(...list));
      watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeOldValue: true, characterData: true, characterDataOldValue: true });
      window.__ROOST__.__dispatch('roost://room', text);
      while (!document.querySelector('.v2-room-markers [data-shape-id="fresh"]')) await new Promise(requestAnimationFrame);
      records.push(...watch.takeRecords());
      watch.disconnect();
      const where = (node) => {
        const element = node.nodeType === 1 ? node : node.parentElement;
        return element?.closest('[data-key], [data-shape-id], .v2-bn-feed, .v2-room-markers, .v2-room-label-nodes, [class]')?.className ?? '?';
      };
      const names = (nodes) => [...nodes].map((node) => node.dataset?.key ?? node.dataset?.shapeId ?? node.nodeName);
      return records.map((record) => {
        if (record.type === 'childList') return { type: 'childList', in: where(record.target), added: names(record.addedNodes), removed: names(record.removedNodes) };
        const now = record.type === 'attributes' ? record.target.getAttribute(record.attributeName) : record.target.data;
        return { type: record.type, in: where(record.target), name: record.attributeName, same: record.oldValue === now };
      });
    }, JSON.stringify(next));
    // Nothing is written with the value it already had.
    assert.deepEqual(writes.filter((write) => write.same), []);
    // The only nodes put in or taken out: the marker's own and its item in
    // the feed, put in at the top.
    const moved = writes.filter((write) => write.type === 'childList');
    assert.deepEqual(moved.flatMap((write) => write.removed), []);
    assert.deepEqual(moved.flatMap((write) => write.added).sort(), ['event:fresh', 'fresh']);
  });

  pageTest('an item that changes is drawn again alone, and the items after it stay where they are', async (t) => {
    const server = roomServer();
    const { app } = await openRoom(t, { server });
    const { page } = app;
    const view = structuredClone(server.view);
    const marker = (i, label) => ({ id: `s${i}`, kind: 'marker', at: [0.1 * (i + 1), 0.5], marker: 'rally', label, by: 'Owl', ts: 1_700_000_000_000 + i });
    for (let i = 0; i < 5; i += 1) view.room.shapes[`s${i}`] = marker(i, `M${i}`);
    view.room.seq += 1;
    await app.shell.emit('roost://room', view);
    await page.locator('.v2-bn-event').nth(4).waitFor();
    await page.evaluate(() => {
      window.__moved = { added: [], removed: [] };
      new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.addedNodes) window.__moved.added.push(node.dataset?.key);
          for (const node of record.removedNodes) window.__moved.removed.push(node.dataset?.key);
        }
      }).observe(document.querySelector('.v2-bn-feed'), { childList: true });
    });
    // The newest first: s4 … s0. The middle one is given a new label.
    view.room.shapes.s2 = marker(2, 'Rally two');
    view.room.seq += 1;
    await app.shell.emit('roost://room', view);
    await page.waitForFunction(() => window.__moved.added.length > 0);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    assert.deepEqual(await page.evaluate(() => window.__moved), { added: ['event:s2'], removed: ['event:s2'] });
    await page.locator('[data-key="event:s2"]', { hasText: 'Rally two' }).waitFor();
  });

  pageTest('a marker moved by someone else leaves its feed item as it is, and the item shows it where it stands', async (t) => {
    const server = roomServer();
    const { app } = await openRoom(t, { server });
    const { page } = app;
    const view = structuredClone(server.view);
    const marker = (i, at) => ({ id: `s${i}`, kind: 'marker', at, marker: 'rally', label: `M${i}`, by: 'Owl', ts: 1_700_000_000_000 + i });
    for (let i = 0; i < 3; i += 1) view.room.shapes[`s${i}`] = marker(i, [0.2 + 0.1 * i, 0.3]);
    view.room.seq += 1;
    await app.shell.emit('roost://room', view);
    await page.locator('.v2-bn-event').nth(2).waitFor();
    // The items' own entrance ends by taking its class off: watched from
    // here on, only what the move writes counts.
    await page.waitForFunction(() => document.querySelectorAll('.v2-bn-feed .is-entering').length === 0);
    await page.evaluate(() => {
      window.__writes = [];
      new MutationObserver((records) => window.__writes.push(...records.map((record) => record.type)))
        .observe(document.querySelector('.v2-bn-feed'), { subtree: true, childList: true, attributes: true, characterData: true });
    });
    // Moved where it stands: nothing the item shows has changed.
    view.room.shapes.s1 = marker(1, [0.62, 0.58]);
    view.room.seq += 1;
    await app.shell.emit('roost://room', view);
    await page.waitForFunction(() => {
      const plane = document.querySelector('.v2-map-plane').getBoundingClientRect();
      return document.querySelector('[data-shape-id="s1"]')?.style.left === '62%' && plane.width > 0;
    });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.deepEqual(await page.evaluate(() => window.__writes), []);
    // Its ◎ finds the marker where it now stands: the map centres there.
    await page.getByRole('button', { name: 'Show M1 on the map' }).click();
    await page.waitForFunction(() => {
      const plane = document.querySelector('.v2-map-plane').getBoundingClientRect();
      const box = document.querySelector('.v2-map-viewport').getBoundingClientRect();
      const x = plane.left + 0.62 * plane.width;
      const y = plane.top + 0.58 * plane.height;
      return Math.abs(x - (box.left + box.width / 2)) < 2 && Math.abs(y - (box.top + box.height / 2)) < 2;
    });
  });

  pageTest('a chat node stays the same element while other items arrive', async (t) => {
    const server = roomServer();
    const { app } = await openRoom(t, { server });
    const { page } = app;
    const view = structuredClone(server.view);
    view.room.chat.push({ id: 'c1', by: 'Owl', text: 'first', ts: Date.now(), clientId: null });
    view.room.seq += 1;
    await app.shell.emit('roost://room', view);
    await page.locator('.v2-bn-chat-item').waitFor();
    await page.evaluate(() => {
      window.__chat = document.querySelector('[data-key="chat:c1"]');
    });
    for (let i = 0; i < 5; i += 1) {
      view.room.seq += 1;
      view.room.shapes[`s${i}`] = { id: `s${i}`, kind: 'line', pts: [[0, 0], [1, 1]], color: '#fff', width: 3, by: 'Owl', ts: Date.now() + i };
      await app.shell.emit('roost://room', view);
    }
    await page.locator('.v2-bn-event').nth(4).waitFor();
    assert.equal(await page.evaluate(() => window.__chat.isConnected && window.__chat === document.querySelector('[data-key="chat:c1"]')), true);
    // Text from others is shown as text, never as markup.
    view.room.seq += 1;
    view.room.chat.push({ id: 'c2', by: '<b>x</b>', text: '<img src=x onerror=alert(1)>', ts: Date.now() + 10, clientId: null });
    await app.shell.emit('roost://room', view);
    await page.locator('.v2-bn-chat-text', { hasText: '<img src=x onerror=alert(1)>' }).waitFor();
    assert.equal(await page.locator('.v2-bn-feed img').count(), 0);
  });

  pageTest('a pending operation is not failed at the 15 s check and is failed by the 30 s check', async (t) => {
    const server = roomServer();
    const { app } = await openRoom(t, {
      server,
      clock: { paused: true },
      defer: ['roost_room_apply_scoped'],
    });
    const { page } = app;
    await page.getByRole('textbox', { name: 'Message squad' }).fill('on my way');
    await page.getByRole('button', { name: 'Send' }).click();
    await app.shell.waitForHeld('roost_room_apply_scoped');
    const card = page.locator('.v2-bn-item.is-pending');
    await card.waitFor();
    assert.equal(await card.locator('.v2-bn-pending-state').textContent(), 'syncing…');
    await page.clock.runFor(15_000);
    assert.equal(await card.locator('.v2-bn-pending-state').textContent(), 'syncing…');
    await page.clock.runFor(15_000);
    await page.locator('.v2-bn-item.is-failed', { hasText: 'No room update received. Retry or dismiss.' }).waitFor();
    await page.getByRole('log', { name: 'Room activity' }).getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await page.locator('.v2-bn-item.is-pending').count(), 0);
  });
});


function toolsView(overrides = {}) {
  return {
    accountGeneration: 1, roomGeneration: 4, revision: 7, mode: 'live', readOnly: false, availableSpanMs: 30_000,
    selectedTimestampMs: null, selectedOffsetMs: null,
    frames: [
      { timestampMs: 1000, offsetMs: -30_000, hasActivity: true },
      { timestampMs: 16_000, offsetMs: -15_000, hasActivity: false },
      { timestampMs: 31_000, offsetMs: 0, hasActivity: true },
    ],
    replay: null, coverage: [], coverageStatus: 'No kits shared yet.', coverageQualification: 'rough', capture: null,
    ...overrides,
  };
}

describe('Bastion replay', () => {
  pageTest('a replay frame makes the page read-only and Return to live restores it', async (t) => {
    const server = roomServer();
    server.view.room.shapes.live1 = { id: 'live1', kind: 'marker', at: [0.5, 0.5], marker: 'rally', by: 'Owl', ts: 1 };
    const past = liveRoom({ shapes: { old1: { id: 'old1', kind: 'text', at: [0.3, 0.3], text: 'old note', color: '#fff', by: 'Owl', ts: 1 } } });
    const { app } = await openRoom(t, {
      server,
      commands: {
        roost_room_tools_snapshot: () => toolsView(),
        roost_room_tools_select_frame: (args) => toolsView({
          revision: 8, mode: 'rewind', readOnly: true, selectedTimestampMs: args.timestampMs, selectedOffsetMs: -15_000, replay: past,
        }),
        roost_room_tools_select_live: () => toolsView({ revision: 9 }),
      },
    });
    const { page } = app;
    await page.getByRole('button', { name: 'REPLAY' }).click();
    await page.getByRole('button', { name: 'Previous replay frame' }).click();
    const [call] = await app.shell.waitForCalls('roost_room_tools_select_frame');
    assert.deepEqual(call.args, { accountGeneration: 1, roomGeneration: 4, expectedRevision: 7, timestampMs: 16_000 });
    await page.locator('.v2-bn-rewind', { hasText: 'Viewing replay · −15 s · read-only' }).waitFor();
    // The frame's room is shown: its note, not the live marker.
    // Label boxes are painted on the room canvas; their elements are hidden.
    await page.locator('.v2-room-map-object.is-text', { hasText: 'old note' }).waitFor({ state: 'attached' });
    assert.equal(await page.locator('[data-shape-id="live1"]').count(), 0);
    const enabledTools = await page.locator('.v2-bn-tool:not([disabled])').evaluateAll((nodes) => nodes.map((n) => n.dataset.tool));
    assert.deepEqual(enabledTools, ['pan']);
    assert.equal(await page.getByRole('textbox', { name: 'Message squad' }).isDisabled(), true);
    await page.locator('.v2-map-viewport').focus();
    await page.keyboard.press('2');
    await clickMap(page, [0.4, 0.4]);
    assert.equal(server.ops.length, 0, 'a rewound room sends nothing');

    await page.locator('.v2-bn-rewind').getByRole('button', { name: 'Return to live' }).click();
    await app.shell.waitForCalls('roost_room_tools_select_live');
    await page.locator('.v2-bn-rewind').waitFor({ state: 'hidden' });
    await page.locator('[data-shape-id="live1"]').waitFor({ state: 'attached' });
    assert.equal(await page.locator('.v2-bn-tool:disabled').count(), 0);
    assert.equal(await page.getByRole('textbox', { name: 'Message squad' }).isDisabled(), false);
  });
});

describe('Bastion plan files', () => {
  pageTest('an exported plan imports back into the room with renumbered ids, open requests and leaderless squads', async (t) => {
    const server = roomServer();
    Object.assign(server.view.room, {
      squads: { zq: { id: 'zq', name: 'Blue', color: '#3366ff', leader: 'Hawk' } },
      shapes: {
        b: { id: 'b', kind: 'line', pts: [[0.1, 0.1], [0.2, 0.2]], color: '#efb74c', width: 3, by: 'Hawk', ts: 5, squad: 'zq' },
        a: { id: 'a', kind: 'marker', at: [0.4, 0.4], marker: 'fob', label: 'Base', by: 'Owl', ts: 6 },
      },
      requests: { r9: { id: 'r9', kind: 'ammo', at: [0.6, 0.6], status: 'claimed', by: 'Owl', ts: 7, claimedBy: 'Hawk', claimedTs: 8 } },
    });
    const { app } = await openRoom(t, { server });
    const { page } = app;
    await page.getByRole('button', { name: 'Download room JSON' }).click();
    const download = await app.shell.download();
    assert.match(download.name, /^tarnock-room-live-\d{4}-\d{2}-\d{2}\.json$/);
    await page.getByText('Room plan JSON download started; check your Downloads folder.').waitFor();
    const folder = await mkdtemp(join(tmpdir(), 'roost-plan-'));
    t.after(() => rm(folder, { recursive: true, force: true }));
    const path = join(folder, download.name);
    await writeFile(path, download.text);

    await page.getByRole('button', { name: 'Import room JSON' }).click();
    await page.getByLabel('Room plan JSON file').setInputFiles(path);
    await page.getByText('Review the replacement below. Nothing changes until you confirm.').waitFor();
    await page.getByText('Bakurani · 2 drawings · 1 requests · 1 squads').waitFor();
    await page.getByRole('button', { name: 'Replace room plan' }).click();
    await page.locator('dialog.v2-form-dialog').waitFor({ state: 'detached' });
    const op = server.ops.at(-1);
    assert.equal(op.op, 'plan.import');
    assert.equal(op.expectedSeq, 10);
    assert.deepEqual(op.plan.squads, [{ id: 'squad-1', name: 'Blue', color: '#3366ff', leader: '' }]);
    assert.deepEqual(op.plan.shapes, [
      { id: 'shape-1', kind: 'marker', at: [0.4, 0.4], marker: 'fob', label: 'Base', by: '', ts: 0 },
      { id: 'shape-2', kind: 'line', pts: [[0.1, 0.1], [0.2, 0.2]], color: '#efb74c', width: 3, squad: 'squad-1', by: '', ts: 0 },
    ]);
    assert.deepEqual(op.plan.requests, [{ id: 'request-1', kind: 'ammo', at: [0.6, 0.6], status: 'open', by: '', ts: 0 }]);
    assert.equal(op.plan.map, 'bakurani');
  });

  pageTest('a plan that fails the checks or is too large is refused with its reason', async (t) => {
    const { app, server } = await openRoom(t);
    const { page } = app;
    await page.getByRole('button', { name: 'Import room JSON' }).click();
    const input = page.getByLabel('Room plan JSON file');
    const plan = (room) => JSON.stringify({ kind: 'tarnock-room-plan', schemaVersion: 2, exportedAt: '2026-01-01T00:00:00Z', mode: 'live', room });
    await input.setInputFiles({ name: 'plan.json', mimeType: 'application/json', buffer: Buffer.from(plan({})) });
    await page.getByText('Cannot import plan: unsupported schema version 2.').waitFor();
    await input.setInputFiles({ name: 'big.json', mimeType: 'application/json', buffer: Buffer.alloc(2_000_001, 32) });
    await page.getByText('Cannot import plan: file exceeds 2 MB.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Replace room plan' }).isDisabled(), true);
    assert.equal(server.ops.length, 0);
  });

  pageTest('a room that moves on after the preview must be previewed again', async (t) => {
    const server = roomServer();
    const { app } = await openRoom(t, { server });
    const { page } = app;
    await page.getByRole('button', { name: 'Import room JSON' }).click();
    const doc = { kind: 'tarnock-room-plan', schemaVersion: 1, exportedAt: '2026-01-01T00:00:00Z', mode: 'live',
      room: { map: 'ozeti', round: 2, shapes: {}, requests: {}, squads: {}, zone: null } };
    await page.getByLabel('Room plan JSON file').setInputFiles({ name: 'p.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(doc)) });
    const replace = page.getByRole('button', { name: 'Replace room plan' });
    await page.getByText('Review the replacement below. Nothing changes until you confirm.').waitFor();
    assert.equal(await replace.isDisabled(), false);
    const moved = structuredClone(server.view);
    moved.room.seq += 1;
    await app.shell.emit('roost://room', moved);
    await page.getByText('The room changed. Refresh the preview before importing.').waitFor();
    assert.equal(await replace.isDisabled(), true);
    await page.getByRole('button', { name: 'Refresh preview' }).click();
    await page.getByText('Review the replacement below.', { exact: true }).waitFor();
    assert.equal(await replace.isDisabled(), false);
  });
});

describe('Bastion map objects', () => {
  // WebKit paints again the whole box of the block an object leaves or is
  // hidden in; the layer over the whole plane has nothing of its own to show.
  pageTest('the room objects layer paints nothing of its own, and every object in it shows', async (t) => {
    const server = roomServer();
    const { app } = await openRoom(t, { server });
    const { page } = app;
    const view = structuredClone(server.view);
    view.room.requests.r1 = { id: 'r1', kind: 'ammo', at: [0.4, 0.5], status: 'open', by: 'Owl', ts: 1 };
    view.room.shapes.m1 = { id: 'm1', kind: 'marker', at: [0.6, 0.5], marker: 'rally', label: 'Fresh', by: 'Owl', ts: 2 };
    view.room.seq += 1;
    await app.shell.emit('roost://room', view);
    await page.locator('.v2-room-markers [data-request-id="r1"]').waitFor();
    await page.locator('.v2-room-markers [data-shape-id="m1"]').waitFor();
    const seen = await page.evaluate(() => {
      const layer = document.querySelector('.v2-room-markers');
      const shown = (node) => node.checkVisibility({ visibilityProperty: true, opacityProperty: false });
      return {
        layer: getComputedStyle(layer).visibility,
        request: shown(layer.querySelector('[data-request-id="r1"]')),
        marker: shown(layer.querySelector('[data-shape-id="m1"]')),
      };
    });
    assert.deepEqual(seen, { layer: 'hidden', request: true, marker: true });
  });

  pageTest('PAN clicks inspect the room objects; a room on another map withholds them and says so', async (t) => {
    const server = roomServer();
    server.view.room.requests.r1 = { id: 'r1', kind: 'ammo', at: [0.5, 0.5], status: 'open', by: 'Owl', ts: 1 };
    const { app } = await openRoom(t, { server });
    const { page } = app;
    await page.locator('[data-request-id="r1"]').waitFor();
    const box = await page.locator('.v2-map-plane').boundingBox();
    await page.mouse.click(box.x + 0.5 * box.width + 6, box.y + 0.5 * box.height);
    const panel = page.getByLabel('Map feature inspection');
    await panel.getByRole('heading', { name: 'Map features' }).waitFor();
    assert.deepEqual(await panel.locator('li').allTextContents(), ['Ammo request · open · Owl']);

    const moved = structuredClone(server.view);
    moved.room.seq += 1;
    moved.room.map = 'ozeti';
    await app.shell.emit('roost://room', moved);
    await page.locator('.v2-bn-status', { hasText: 'Room map differs from the displayed map. Shared objects are withheld until the matching map is loaded.' }).waitFor();
    assert.equal(await page.locator('[data-request-id="r1"]').count(), 0);
    // The page follows the room's map.
    const calls = await app.shell.waitForCalls('roost_maps_apply_scoped');
    assert.deepEqual(calls.at(-1).args.action, { type: 'selectMap', map: 'ozeti' });
  });
});

// The Bastion map's text and marker boxes in headless Chromium: they are
// painted on the room canvas where their elements would stand, a new one
// fades in as its element and then hands over to the canvas, and a removed
// one leaves the canvas; the elements keep their id, text and title.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { pageTest } from './harness.mjs';
import { canvasPixels, liveRoom, openRoomPage, roomServer, roomView } from './operations-fixtures.mjs';

const openRoom = (t, server) => openRoomPage(t, server);

// Whether the room canvas has painted pixels at map point `at`.
async function paintedAt(page, at) {
  const data = await canvasPixels(page, '.v2-room-labels', at, 2);
  return Boolean(data) && data.some((value, i) => i % 4 === 3 && value > 0);
}

describe('Bastion map labels', () => {
  pageTest('labels are painted on the canvas, arrive as elements and leave with their shape', async (t) => {
    const room = liveRoom();
    room.shapes = {
      n1: { id: 'n1', kind: 'text', at: [0.3, 0.3], text: 'hold the bridge', color: '#f5e8c9', by: 'Owl', ts: 1 },
    };
    const server = roomServer(roomView(room));
    const app = await openRoom(t, server);
    const { page } = app;
    const note = page.locator('[data-shape-id="n1"]');
    await note.waitFor({ state: 'attached' });
    assert.equal(await note.textContent(), 'hold the bridge');
    assert.equal(await note.getAttribute('title'), 'text by Owl');
    await page.waitForFunction(() => !document.querySelector('.v2-room-markers [data-shape-id="n1"]'));
    assert.equal(await paintedAt(page, [0.3, 0.3]), true);
    assert.equal(await paintedAt(page, [0.7, 0.7]), false);
    // Its element still tells where it stands: its box over the plane and
    // its position in per cent of it.
    const where = await note.evaluate((node) => {
      const layer = node.parentElement.getBoundingClientRect();
      const plane = document.querySelector('.v2-map-plane').getBoundingClientRect();
      return { layer: [layer.left, layer.top, layer.width], plane: [plane.left, plane.top, plane.width], left: node.style.left };
    });
    assert.deepEqual(where.layer, where.plane);
    assert.equal(where.left, '30%');

    // A marker from another member shows as its element first. The element
    // stands there only while it fades in (0.35 s), which a busy machine can
    // let pass between two looks: a watcher set up before the emission keeps
    // what arrived.
    await page.evaluate(() => {
      window.arrivedMarkers = [];
      new MutationObserver((records) => {
        for (const record of records)
          for (const node of record.addedNodes)
            if (node.nodeType === 1 && node.matches('.v2-room-map-object.is-marker'))
              window.arrivedMarkers.push({ id: node.dataset.shapeId, text: node.textContent });
      }).observe(document.querySelector('.v2-room-markers'), { childList: true, subtree: true });
    });
    const next = structuredClone(server.view);
    next.room.seq += 1;
    next.room.shapes.m1 = { id: 'm1', kind: 'marker', at: [0.7, 0.7], marker: 'fob', by: 'Hawk', ts: 2 };
    await app.shell.emit('roost://room', next);
    await page.waitForFunction(() => window.arrivedMarkers.length > 0);
    assert.deepEqual(await page.evaluate(() => window.arrivedMarkers), [{ id: 'm1', text: 'F' }]);
    await page.waitForFunction(() => !document.querySelector('.v2-room-markers [data-shape-id="m1"]'));
    assert.equal(await paintedAt(page, [0.7, 0.7]), true);
    assert.equal(await paintedAt(page, [0.3, 0.3]), true);

    // Erased by someone else: gone from the canvas and the page.
    const erased = structuredClone(next);
    erased.room.seq += 1;
    delete erased.room.shapes.n1;
    await app.shell.emit('roost://room', erased);
    await page.locator('[data-shape-id="n1"]').waitFor({ state: 'detached' });
    assert.equal(await paintedAt(page, [0.3, 0.3]), false);
    assert.equal(await paintedAt(page, [0.7, 0.7]), true);
  });

  pageTest('a label moved by someone else is painted again alone, where it left and where it stands', async (t) => {
    const room = liveRoom();
    room.shapes = {};
    for (let i = 0; i < 12; i += 1) {
      room.shapes[`n${i}`] = { id: `n${i}`, kind: 'text', at: [0.1 + 0.07 * i, 0.2 + 0.05 * (i % 3)], text: `note ${i}`, color: '#f5e8c9', by: 'Owl', ts: i };
    }
    const server = roomServer(roomView(room));
    const app = await openRoom(t, server);
    const { page } = app;
    await page.waitForFunction(() => document.querySelectorAll('.v2-room-label-nodes [data-shape-id]').length === 12);
    assert.equal(await paintedAt(page, [0.1, 0.2]), true);
    await page.evaluate(() => {
      window.texts = [];
      const fillText = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function counted(text, ...rest) {
        window.texts.push(text);
        return fillText.call(this, text, ...rest);
      };
    });
    const moved = structuredClone(server.view);
    moved.room.seq += 1;
    moved.room.shapes.n0 = { ...moved.room.shapes.n0, at: [0.5, 0.8] };
    await app.shell.emit('roost://room', moved);
    await page.waitForFunction(() => window.texts.length > 0);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    assert.deepEqual(await page.evaluate(() => window.texts), ['note 0']);
    assert.equal(await paintedAt(page, [0.1, 0.2]), false);
    assert.equal(await paintedAt(page, [0.5, 0.8]), true);
    assert.equal(await paintedAt(page, [0.17, 0.25]), true, 'its neighbour stays');
  });
});

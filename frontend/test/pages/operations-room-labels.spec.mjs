// The Bastion map's text and marker boxes in headless Chromium: they are
// painted on the room canvas where their elements would stand, a new one
// fades in as its element and then hands over to the canvas, and a removed
// one leaves the canvas; the elements keep their id, text and title.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest } from './harness.mjs';
import { liveRoom, mapsView, roomServer, roomView } from './operations-fixtures.mjs';

async function openRoom(t, server) {
  return openApp(t, {
    route: 'room',
    commands: {
      roost_maps_snapshot: () => mapsView(),
      roost_maps_apply_scoped: () => mapsView(),
      overlay_snapshot: { visible: false, clickThrough: false, opacity: 0.8, collapsed: false },
      ...server.handlers(),
    },
  });
}

// Whether the room canvas has painted pixels at map point `at`.
function paintedAt(page, at) {
  return page.evaluate(([x, y]) => {
    const canvas = document.querySelector('.v2-room-labels');
    const plane = document.querySelector('.v2-map-plane').getBoundingClientRect();
    const box = canvas.getBoundingClientRect();
    if (!(box.width > 0)) return false;
    const px = Math.round(((plane.left + x * plane.width - box.left) / box.width) * canvas.width);
    const py = Math.round(((plane.top + y * plane.height - box.top) / box.height) * canvas.height);
    const data = canvas.getContext('2d').getImageData(px - 2, py - 2, 5, 5).data;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) return true;
    return false;
  }, at);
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

    // A marker from another member shows as its element first.
    const next = structuredClone(server.view);
    next.room.seq += 1;
    next.room.shapes.m1 = { id: 'm1', kind: 'marker', at: [0.7, 0.7], marker: 'fob', by: 'Hawk', ts: 2 };
    await app.shell.emit('roost://room', next);
    const marker = page.locator('.v2-room-markers .v2-room-map-object.is-marker');
    await marker.waitFor();
    assert.equal(await marker.textContent(), 'F');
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
});

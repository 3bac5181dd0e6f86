// The Bastion map's lines and areas in headless Chromium: they are painted on
// the shape canvas where their elements would stand, a new one draws itself
// as its element and then hands over to the canvas, a change of the room
// paints only around the shapes that changed, and an erased one leaves the
// canvas; the elements stay in the page, undisplayed, with their id.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { pageTest } from './harness.mjs';
import { canvasPixels, liveRoom, openRoomPage, roomServer, roomView } from './operations-fixtures.mjs';

const openRoom = (t, server) => openRoomPage(t, server, { imageryAvailable: false });

// The shape canvas's pixel at map point `at`: [r, g, b, a], or null when
// the canvas holds no picture.
const pixelAt = (page, at) => canvasPixels(page, '.v2-room-shapes-canvas', at);

const handedOver = (page, id) => page.waitForFunction((key) => document.querySelector(`.v2-room-shape-nodes [data-shape-id="${key}"]`), id);

describe('Bastion map lines and areas', () => {
  pageTest('lines and areas are painted where they stand, arrive as elements and leave with their shape', async (t) => {
    const room = liveRoom();
    room.shapes = {
      l1: { id: 'l1', kind: 'line', pts: [[0.2, 0.2], [0.4, 0.2]], color: '#62b8c1', width: 4, by: 'Owl', ts: 1 },
      d1: { id: 'd1', kind: 'danger', pts: [[0.6, 0.6], [0.8, 0.6], [0.8, 0.8], [0.6, 0.8]], color: '#d66a48', by: 'Owl', ts: 2 },
    };
    const server = roomServer(roomView(room));
    const app = await openRoom(t, server);
    const { page } = app;
    await handedOver(page, 'l1');
    await handedOver(page, 'd1');
    // The line in its own colour, the area in the style sheet's fill; the
    // elements keep their classes and are not displayed.
    const line = await pixelAt(page, [0.3, 0.2]);
    assert.deepEqual(line.slice(0, 3), [0x62, 0xb8, 0xc1]);
    assert.ok((await pixelAt(page, [0.7, 0.7]))[3] > 0, 'the area is filled');
    assert.equal((await pixelAt(page, [0.3, 0.4]))[3], 0, 'nothing where no shape is');
    assert.equal(await page.locator('.v2-room-shape.is-danger').count(), 1);
    assert.equal(await page.locator('[data-shape-id="l1"]').isVisible(), false);

    // A line from another member draws itself as its element first, then
    // only the part of the canvas around it is painted again.
    await page.evaluate(() => {
      window.strokes = 0;
      const stroke = CanvasRenderingContext2D.prototype.stroke;
      CanvasRenderingContext2D.prototype.stroke = function counted(...args) {
        window.strokes += 1;
        return stroke.apply(this, args);
      };
    });
    const next = structuredClone(server.view);
    next.room.seq += 1;
    next.room.shapes.l2 = { id: 'l2', kind: 'line', pts: [[0.2, 0.5], [0.4, 0.5]], color: '#efb74c', width: 3, by: 'Hawk', ts: 3 };
    await app.shell.emit('roost://room', next);
    await page.locator('.v2-room-shapes .v2-room-shape.is-drawing[data-shape-id="l2"]').waitFor({ state: 'attached' });
    await handedOver(page, 'l2');
    assert.deepEqual((await pixelAt(page, [0.3, 0.5])).slice(0, 3), [0xef, 0xb7, 0x4c]);
    assert.equal(await page.evaluate(() => window.strokes), 1, 'only the new line is stroked');
    assert.deepEqual((await pixelAt(page, [0.3, 0.2])).slice(0, 3), [0x62, 0xb8, 0xc1]);

    // Erased by someone else: gone from the canvas and the page, the area kept.
    const erased = structuredClone(next);
    erased.room.seq += 1;
    delete erased.room.shapes.l1;
    await app.shell.emit('roost://room', erased);
    await page.locator('[data-shape-id="l1"]').waitFor({ state: 'detached' });
    assert.equal((await pixelAt(page, [0.3, 0.2]))[3], 0);
    assert.ok((await pixelAt(page, [0.7, 0.7]))[3] > 0);
    assert.deepEqual((await pixelAt(page, [0.3, 0.5])).slice(0, 3), [0xef, 0xb7, 0x4c]);
  });
});

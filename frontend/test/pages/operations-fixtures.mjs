// Maps and room views for the operations pages, a small stand-in room
// server (`roost_room_apply_scoped` applies the operations a page sends to
// its room and answers the next view, as the native side does once the room
// server has ordered them), and the Bastion page over such a server with a
// reader of its map canvases.
import { openApp } from './harness.mjs';

export function mapsView(overrides = {}) {
  return {
    accountGeneration: 1,
    selectedMap: 'bakurani',
    source: 'generated',
    coordinateNote: 'Positions normalised to the square map.',
    imageryAvailable: true,
    scaleVerifiedInGame: false,
    enabledLayers: ['bases.spawns', 'labels.places'],
    layers: [
      {
        id: 'bases.spawns', label: 'Spawns', kind: 'point', enabled: true,
        items: [
          { id: 's1', name: 'North spawn 1234 5678', at: [0.2, 0.2], polygon: null, icon: 'spawn' },
          { id: 's2', name: 'South spawn', at: [0.8, 0.8], polygon: null, icon: 'spawn' },
        ],
      },
      {
        id: 'labels.places', label: 'Places', kind: 'label', enabled: true,
        items: [{ id: 'p1', name: 'Kveda', at: [0.5, 0.3], polygon: null, icon: null }],
      },
      {
        id: 'zones.industry', label: 'Industry', kind: 'zone', enabled: false,
        items: [{ id: 'z1', name: 'Works', at: null, polygon: [[0.1, 0.6], [0.3, 0.6], [0.3, 0.8]], icon: null }],
      },
      {
        id: 'control.towers', label: 'Towers', kind: 'point', enabled: false,
        items: [{ id: 't1', name: 'Tower A', at: [0.4, 0.6], polygon: null, icon: 'tower' }],
      },
    ],
    selectedWeapon: 'mortar',
    selectedTrajectory: 'low',
    artillery: [],
    message: null,
    ...overrides,
  };
}

export function liveRoom(overrides = {}) {
  return {
    team: 'Ravens', round: 3, locked: false, seq: 10, map: 'bakurani', zone: null,
    members: {
      m1: { name: 'Hawk', view: 'command', connected: true, squad: null, steam: true },
      m2: { name: 'Owl', view: 'logistics', connected: true, squad: null, steam: false },
    },
    squads: {}, shapes: {}, requests: {}, chat: [],
    ...overrides,
  };
}

export function roomView(room = liveRoom(), overrides = {}) {
  return {
    generation: 4, state: 'online', code: 'ABC123', message: null, you: 'm1',
    lastPlanImport: null, failedPlanImport: null, room, ...overrides,
  };
}

// The room server: ops applied in order, each answered with the new view.
export function roomServer(initial = roomView()) {
  const server = {
    view: structuredClone(initial),
    ops: [],
    apply(op) {
      const room = server.view.room;
      room.seq += 1;
      switch (op.op) {
        case 'shape.put': room.shapes[op.shape.id] = op.shape; break;
        case 'shape.del': delete room.shapes[op.id]; break;
        case 'req.put': room.requests[op.req.id] = op.req; break;
        case 'req.del': delete room.requests[op.id]; break;
        case 'req.claim': Object.assign(room.requests[op.id], { status: 'claimed', claimedBy: 'Hawk' }); break;
        case 'chat': room.chat.push({ id: `c${room.seq}`, by: 'Hawk', text: op.text, ts: Date.now(), clientId: op.clientId }); break;
        case 'round.new': room.round += 1; break;
        case 'room.lock': room.locked = op.locked; break;
        case 'map.set': room.map = op.map; break;
        case 'plan.import': {
          room.shapes = Object.fromEntries(op.plan.shapes.map((s) => [s.id, s]));
          room.requests = Object.fromEntries(op.plan.requests.map((r) => [r.id, r]));
          room.squads = Object.fromEntries(op.plan.squads.map((s) => [s.id, s]));
          room.map = op.plan.map;
          room.zone = op.plan.zone;
          room.round += 1;
          server.view.lastPlanImport = op.requestId;
          break;
        }
        default: break;
      }
      return structuredClone(server.view);
    },
    handlers() {
      return {
        roost_room_snapshot: () => structuredClone(server.view),
        roost_room_apply_scoped: (args) => {
          server.ops.push(args.op);
          return server.apply(args.op);
        },
      };
    },
  };
  return server;
}

// The Bastion page over `server`'s room, the maps view built with `maps`.
export function openRoomPage(t, server, maps = {}) {
  return openApp(t, {
    route: 'room',
    commands: {
      roost_maps_snapshot: () => mapsView(maps),
      roost_maps_apply_scoped: () => mapsView(maps),
      overlay_snapshot: { visible: false, clickThrough: false, opacity: 0.8, collapsed: false },
      ...server.handlers(),
    },
  });
}

// The RGBA bytes of the map canvas `selector` in the square of `radius`
// pixels around map point `at`, or null when the canvas holds no picture.
export function canvasPixels(page, selector, at, radius = 0) {
  return page.evaluate(([name, [x, y], r]) => {
    const canvas = document.querySelector(name);
    const plane = document.querySelector('.v2-map-plane').getBoundingClientRect();
    const box = canvas.getBoundingClientRect();
    if (!(box.width > 0)) return null;
    const px = Math.round(((plane.left + x * plane.width - box.left) / box.width) * canvas.width);
    const py = Math.round(((plane.top + y * plane.height - box.top) / box.height) * canvas.height);
    return [...canvas.getContext('2d').getImageData(px - r, py - r, 2 * r + 1, 2 * r + 1).data];
  }, [selector, at, radius]);
}

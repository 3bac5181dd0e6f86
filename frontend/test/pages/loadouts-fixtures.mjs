// Catalog items and a small stand-in builder for the loadouts pages. The
// stand-in applies the few actions the page tests send to one document and
// answers the next builder view, as the native builder does; it checks
// nothing beyond what the tests need.

export const catalogItems = {
  rifle: { id: 'rifle', slug: 'ak-74', name: 'AK-74', tab: 'weapons', subcategory: 'Rifles', calibreLabel: '5.45', weight: 3.3, gridSize: null, sockets: ['Magazine', 'SightMount'], wip: false, assetUrl: null },
  mag: { id: 'mag', slug: 'mag', name: 'AK Magazine', tab: 'ammo', subcategory: 'Magazines', capacity: 30, weight: 0.3, gridSize: [1, 1], sockets: [], wip: false },
  ammo: { id: 'ammo', slug: 'ammo', name: '5.45 Ball', tab: 'ammo', subcategory: 'Ammunition', calibreLabel: '5.45', weight: 0.01, gridSize: [1, 1], sockets: [], wip: false },
  scope: { id: 'scope', slug: 'scope', name: 'PSO-1', tab: 'attachments', subcategory: 'Sights', weight: 0.6, gridSize: null, sockets: [], wip: true },
  pack: { id: 'pack', slug: 'pack', name: 'Raid Pack', tab: 'gear', subcategory: 'Backpacks', weight: 1.2, gridSize: null, weaponSlings: 2, sockets: [], wip: false },
  vest: { id: 'vest', slug: 'vest', name: 'Chest Rig', tab: 'gear', subcategory: 'Vests', weight: 0.9, gridSize: null, quickSlots: 2, sockets: [], wip: false },
  bandage: { id: 'bandage', slug: 'bandage', name: 'Bandage', tab: 'medical', subcategory: 'Medical', weight: 0.1, gridSize: [1, 1], sockets: [], wip: false },
  crate: { id: 'crate', slug: 'crate', name: 'Ammo Crate', tab: 'ammo', subcategory: 'Supplies', weight: 4, gridSize: [2, 1], sockets: [], wip: false },
  truck: { id: 'truck', slug: 'truck', name: 'Ural Truck', tab: 'vehicles', subcategory: 'Trucks', weight: 7000, gridSize: null, sockets: [], wip: false },
};

export const itemAnswer = (args) => {
  const item = catalogItems[args.id];
  if (!item) throw { code: 'missing_item', message: 'That catalog item no longer exists.' };
  return item;
};

export function emptyDocument(overrides = {}) {
  return {
    schemaVersion: 1, id: 'draft-1', name: 'Untitled loadout', description: '', tags: [],
    equipment: [], stacks: [], quickSlots: [], transport: null,
    preferences: { budget: null, weightTarget: null, unlockLevels: {}, goals: [] },
    ...overrides,
  };
}

export function builderView(document = emptyDocument(), overrides = {}) {
  const hasPack = document.equipment.some((piece) => piece.location === 'backpack');
  return {
    document,
    totals: { knownWeight: 0, unknownWeight: 0, knownCost: 0, unknownPrice: 0, loadedRounds: 0, reserveRounds: 0 },
    validationState: 'draft',
    issues: [],
    publicationReady: false,
    compartments: hasPack ? [{ id: 'main', width: 4, height: 3 }] : [],
    cargoCompartments: document.transport ? [{ id: `${document.transport.instance_id}:0`, width: 6, height: 4 }] : [],
    overflow: [],
    dirty: false,
    persisted: false,
    readOnly: false,
    canUndo: false,
    canRedo: false,
    status: 'new draft',
    visibility: 'private',
    syncStatus: 'local',
    ...overrides,
  };
}

// Applies actions to one document; `handlers()` gives the commands.
// As the native builder does, a new draft first stores a changed one
// (`stored`), unless the changes are discarded.
export function standInBuilder(start = emptyDocument()) {
  let document = structuredClone(start);
  let dirty = false;
  const stored = [];
  let next = 1;
  const newId = (prefix) => `${prefix}${next++}`;
  const view = (extra) => builderView(document, { dirty: true, canUndo: true, status: 'draft changed', ...extra });
  const piece = (id) => document.equipment.find((p) => p.instance_id === id);
  const apply = (action) => {
    switch (action.type) {
      case 'setName': document.name = action.name; break;
      case 'setEquipment':
        document.equipment = document.equipment.filter((p) => p.location !== action.location);
        if (action.itemId) document.equipment.push({ instance_id: newId('e'), item_id: action.itemId, location: action.location, attachments: [], magazine: null, loaded_ammo: null });
        break;
      case 'setMagazine':
        piece(action.equipmentId).magazine = action.itemId ? { item_id: action.itemId, capacity: 30, loaded_rounds: 0, ammo_item_id: null } : null;
        break;
      case 'setLoadedAmmo': {
        const target = piece(action.equipmentId);
        if (target.magazine) {
          target.magazine.ammo_item_id = action.itemId;
          target.magazine.loaded_rounds = action.rounds;
        } else {
          target.loaded_ammo = action.itemId ? { item_id: action.itemId, rounds: action.rounds } : null;
        }
        break;
      }
      case 'setAttachment':
        piece(action.equipmentId).attachments = action.itemId ? [{ socket: action.socket, item_id: action.itemId }] : [];
        break;
      case 'addStack': {
        const stack = { instance_id: newId('s'), item_id: action.itemId, quantity: action.quantity, placement: null, magazine: null };
        if (action.cargo) document.transport.cargo.push({ stack });
        else document.stacks.push(stack);
        break;
      }
      case 'placeStack': {
        const placement = action.compartmentId ? { compartment_id: action.compartmentId, x: action.x, y: action.y, rotated: false } : null;
        const stack = document.stacks.find((s) => s.instance_id === action.instanceId);
        if (stack) {
          stack.placement = placement;
        } else {
          const entry = document.transport.cargo.find((c) => c.stack.instance_id === action.instanceId);
          entry.stack.placement = placement;
          entry.placement = placement;
        }
        break;
      }
      case 'setTransport':
        document.transport = action.itemId ? { instance_id: newId('t'), item_id: action.itemId, cargo: [] } : null;
        break;
      default:
        break;
    }
    dirty = true;
    return view();
  };
  return {
    get document() {
      return document;
    },
    stored,
    handlers: () => ({
      roost_builder_new: (args) => {
        if (args.discard) document = emptyDocument();
        else if (dirty) stored.push(structuredClone(document));
        dirty = false;
        return builderView(document);
      },
      roost_builder_apply: (args) => apply(args.action),
      roost_catalog_item: itemAnswer,
      roost_builder_save: () => {
        stored.push(structuredClone(document));
        dirty = false;
        return builderView(document, { persisted: true, status: 'saved' });
      },
    }),
  };
}

// Answers `roost_builder_options` from the catalog above by kind, with pages
// of `pageSize` and the text as a name filter.
export function optionsAnswer(pageSize = 60) {
  const byKind = {
    equipment: { primary: ['rifle'], backpack: ['pack'], vest: ['vest'] },
    magazine: ['mag'],
    loadedAmmo: ['ammo'],
    spareAmmo: ['ammo'],
    attachment: ['scope'],
    stack: ['bandage', 'crate', 'rifle'],
    transport: ['truck'],
  };
  return (args) => {
    const { kind, location, text = '', cursor } = args.query;
    const ids = kind === 'equipment' ? byKind.equipment[location] ?? [] : byKind[kind] ?? [];
    const matching = ids.map((id) => catalogItems[id]).filter((item) => item.name.toLowerCase().includes(text.toLowerCase()));
    const start = cursor ? Number(cursor) : 0;
    const end = start + pageSize;
    return { items: matching.slice(start, end), nextCursor: end < matching.length ? String(end) : null, total: matching.length };
  };
}

export function libraryCard(id, overrides = {}) {
  return {
    id, name: `Kit ${id}`, ownerName: null, visibility: 'private', syncStatus: 'local', hasPublished: false,
    hasUnpublishedChanges: false, primaryItemId: null, updatedAt: 'epoch-ms:1767323045000', ...overrides,
  };
}

export function libraryView(kind, cards, overrides = {}) {
  return { kind, accountGeneration: 0, cards, nextCursor: null, message: null, ...overrides };
}

// A stand-in library: `roost_library_list` pages `cards` by `pageSize`, the
// text filters by name; delete and rotation want the nonce they prepared.
export function standInLibrary(cards, { kind = 'mine', pageSize = 2 } = {}) {
  let records = [...cards];
  let nonces = 0;
  const prepared = new Map();
  const page = (query = '', cursor = null) => {
    const found = records.filter((card) => card.name.toLowerCase().includes(query.toLowerCase()));
    const from = cursor ? Number(cursor) : 0;
    const to = from + pageSize;
    return libraryView(kind, found.slice(from, to), { nextCursor: to < found.length ? String(to) : null });
  };
  const spend = (args, operation) => {
    if (prepared.get(args.confirmationNonce) !== `${operation}:${args.id}`) {
      throw { code: 'confirmation_required', message: 'Request confirmation again before this action.' };
    }
    prepared.delete(args.confirmationNonce);
  };
  return {
    get records() {
      return records;
    },
    handlers: () => ({
      roost_library_list: (args) => page(args.query, args.cursor),
      roost_library_prepare_confirmation: (args) => {
        nonces += 1;
        const nonce = `nonce-${nonces}`;
        prepared.set(nonce, `${args.operation}:${args.id}`);
        return { operation: args.operation, id: args.id, nonce, message: `Really ${args.operation} ${args.id}?` };
      },
      roost_library_delete: (args) => {
        spend(args, 'delete');
        records = records.filter((card) => card.id !== args.id);
        return page();
      },
      roost_library_rotate_token: (args) => {
        spend(args, 'rotateToken');
        return { library: page(), shareUrl: 'https://loadouts.example.test/v/new-token' };
      },
      roost_library_import: (args) => {
        if (args.json.length > 262144) throw { code: 'invalid_document', message: 'loadout document exceeds byte limit' };
        try {
          JSON.parse(args.json);
        } catch {
          throw { code: 'invalid_document', message: 'loadout document is not JSON at line 1 column 2' };
        }
        records = [...records, libraryCard('imported', { name: JSON.parse(args.json).name })];
        return page();
      },
      roost_catalog_item: itemAnswer,
    }),
  };
}

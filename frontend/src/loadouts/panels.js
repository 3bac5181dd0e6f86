// The Equipment, Carry plan and Transport plan panels of the builder. Each
// control sends one builder action through the builder's sender; the native
// builder checks it and the builder redraws from its answer. Item records are
// read through the cache before a drawing, so the panels read them at once.
import { actionButton, announce, buildElement, writeText } from '../dom.js';
import { formDialog, openItemPicker } from './dialogs.js';
import { cachedItem, thumbnail } from './items.js';
import {
  attachmentSockets,
  compartmentLabel,
  dropPlacement,
  fittedAttachment,
  footprint,
  issueFlagged,
  locationKey,
  sameJson,
  slotKeys,
  slotLabel,
  socketLabel,
  stackWhere,
} from './model.js';

const openAttachmentPanels = new Set();
export const clearOpenAttachmentPanels = () => openAttachmentPanels.clear();

const nameOf = (id, fallback = id) => cachedItem(id)?.name ?? fallback;
const massText = (item) => (Number.isFinite(item?.weight) ? `${item.weight} kg` : 'mass unknown');

// Every id a view names, so the builder can read them before drawing.
export function viewItemIds(view) {
  const document = view?.document ?? {};
  const ids = [];
  for (const piece of document.equipment ?? []) {
    ids.push(piece.item_id, piece.magazine?.item_id, piece.magazine?.ammo_item_id, piece.loaded_ammo?.item_id);
    for (const attachment of piece.attachments ?? []) ids.push(attachment.item_id);
  }
  for (const stack of document.stacks ?? []) ids.push(stack.item_id);
  if (document.transport) {
    ids.push(document.transport.item_id);
    for (const record of document.transport.cargo ?? []) ids.push(record?.stack?.item_id);
  }
  return ids.filter(Boolean);
}

function panel(className, title, lede, extra = []) {
  return buildElement('section', [['class', `v2-builder-panel ${className}`]], [
    buildElement('header', [['class', 'v2-builder-panel-head']], [
      buildElement('div', [], [
        buildElement('h2', [['text', title]]),
        lede ? buildElement('p', [['text', lede]]) : null,
      ]),
      ...extra,
    ]),
  ]);
}

function pickThen(request, pick) {
  openItemPicker(request, pick);
}

// --- Equipment ---------------------------------------------------------------

// `count`, when given, follows the value and is never cut off with it.
function configLine(label, value, hasValue, onChange, onRemove, count = null) {
  const shown = count === null ? value : `${value}${count}`;
  const parts = count === null ? [value] : [buildElement('span', [['class', 'v2-config-name'], ['text', value]]),
    buildElement('span', [['class', 'v2-config-count'], ['text', count]])];
  return buildElement('div', [['class', 'v2-config-line']], [
    buildElement('span', [['class', 'v2-config-label'], ['text', label]]),
    buildElement('span', [['class', `v2-config-value${count === null ? '' : ' has-count'}`], ['title', shown]], parts),
    actionButton('Change', 'v2-button v2-button-quiet', onChange, `Change ${label}`),
    hasValue ? actionButton('Remove', 'v2-button v2-button-quiet', onRemove, `Remove ${label}`) : null,
  ]);
}

function weaponLines(piece, item, send) {
  const equipmentId = piece.instance_id;
  const lines = [];
  const magazine = piece.magazine;
  lines.push(configLine('Magazine', magazine ? nameOf(magazine.item_id) : 'No magazine', Boolean(magazine),
    () => pickThen({ kind: 'magazine', equipmentId }, (picked) => send({ type: 'setMagazine', equipmentId, itemId: picked.id })),
    () => send({ type: 'setMagazine', equipmentId, itemId: null })));

  const ammoId = magazine?.ammo_item_id ?? piece.loaded_ammo?.item_id ?? null;
  const rounds = magazine ? magazine.loaded_rounds ?? 0 : piece.loaded_ammo?.rounds ?? 0;
  lines.push(configLine('Loaded rounds', ammoId ? nameOf(ammoId) : 'No ammunition', Boolean(ammoId),
    () => pickThen({ kind: 'loadedAmmo', equipmentId }, async (picked) => {
      const capacity = Number.isFinite(magazine?.capacity) ? magazine.capacity : null;
      const preset = ammoId ? rounds : capacity ?? 1;
      const values = await formDialog({
        title: 'Load weapon',
        note: `Choose how many ${picked.name} rounds are loaded.`,
        fields: [{ type: 'number', name: 'rounds', label: 'Loaded rounds', value: preset, min: 0, max: capacity ?? undefined }],
        confirmLabel: 'Load rounds',
      });
      if (values) await send({ type: 'setLoadedAmmo', equipmentId, itemId: picked.id, rounds: Number(values.rounds) });
    }),
    () => send({ type: 'setLoadedAmmo', equipmentId, itemId: null, rounds: 0 }), ammoId ? ` · ${rounds}` : null));

  const sockets = attachmentSockets(item);
  if (sockets.length) {
    const fitted = sockets.filter((socket) => fittedAttachment(piece, socket)).length;
    const details = buildElement('details', [['class', 'v2-attachments']], [
      buildElement('summary', [['text', `Attachments · ${fitted} of ${sockets.length} fitted`]]),
    ]);
    details.open = openAttachmentPanels.has(equipmentId);
    details.addEventListener('toggle', () => {
      if (details.open) openAttachmentPanels.add(equipmentId);
      else openAttachmentPanels.delete(equipmentId);
    });
    for (const socket of sockets) {
      const attachment = fittedAttachment(piece, socket);
      const line = configLine(socketLabel(socket), attachment ? nameOf(attachment.item_id) : 'Empty', Boolean(attachment),
        () => pickThen({ kind: 'attachment', equipmentId, socket }, (picked) =>
          send({ type: 'setAttachment', equipmentId, socket, itemId: picked.id })),
        () => send({ type: 'setAttachment', equipmentId, socket, itemId: null }));
      line.querySelector('.v2-config-label').title = socket;
      details.append(line);
    }
    lines.push(details);
  }
  return lines;
}

function equipmentPanel(view, send) {
  const document = view.document ?? {};
  const byKey = new Map();
  for (const piece of document.equipment ?? []) byKey.set(locationKey(piece.location), piece);
  const backpack = byKey.get('backpack');
  const slings = backpack ? cachedItem(backpack.item_id)?.weaponSlings : 0;
  const keys = slotKeys(Number.isInteger(slings) ? slings : 0);
  const slingSlots = keys.length - 8;
  const section = panel('is-equipment', 'Equipment', 'Weapons and worn equipment stay outside backpack compartments.');
  const grid = buildElement('div', [['class', 'v2-slot-grid']]);
  for (const key of keys) {
    const label = slotLabel(key, slingSlots);
    const piece = byKey.get(key);
    const item = piece ? cachedItem(piece.item_id) : null;
    const flagged = piece && issueFlagged(view.issues, piece.instance_id);
    const name = piece ? item?.name ?? piece.item_id : 'Empty';
    const detail = piece ? [item?.calibreLabel, massText(item)].filter(Boolean).join(' · ') : 'No item assigned';
    const choose = () => pickThen({ kind: 'equipment', location: key }, (picked) =>
      send({ type: 'setEquipment', location: key, itemId: picked.id }));
    const action = piece ? 'Change' : 'Choose';
    const card = buildElement('article', [
      ['class', `v2-slot-card${piece ? ' is-filled' : ''}${flagged ? ' is-flagged' : ''}`],
      ['data-slot', key],
    ], [
      thumbnail(piece ? item ?? { id: piece.item_id, name: piece.item_id } : null, 'is-slot'),
      buildElement('div', [['class', 'v2-slot-body']], [
        buildElement('p', [['class', 'v2-slot-label'], ['text', label]]),
        buildElement('h3', [['text', name]]),
        buildElement('p', [['class', 'v2-slot-detail'], ['text', detail]]),
        flagged ? buildElement('p', [['class', 'v2-flag'], ['text', 'Unconfirmed in the source catalog']]) : null,
        buildElement('div', [['class', 'v2-slot-actions']], [
          actionButton(action, 'v2-button', choose, `${action} ${label}`),
          piece ? actionButton('Remove', 'v2-button v2-button-quiet', () => send({ type: 'setEquipment', location: key, itemId: null }),
            `Remove ${item?.name ?? label}`) : null,
        ]),
        ...(piece && item?.tab === 'weapons' ? weaponLines(piece, item, send) : []),
      ]),
    ]);
    grid.append(card);
  }
  section.append(grid);
  return section;
}

// --- Stacks --------------------------------------------------------------------

function quickSlotCount(view) {
  const vest = (view.document?.equipment ?? []).find((piece) => locationKey(piece.location) === 'vest');
  const count = vest ? cachedItem(vest.item_id)?.quickSlots : 0;
  return Number.isInteger(count) && count > 0 ? count : 0;
}

// A cargo stack is placed in the vehicle's cargo compartments, a personal
// one in the backpack's.
const placeCompartments = (view, cargo) => (cargo ? view.cargoCompartments : view.compartments) ?? [];

async function placeDialog(view, stack, send, cargo = false) {
  const compartments = placeCompartments(view, cargo);
  if (!compartments.length) {
    announce(cargo ? 'Choose a vehicle with source-declared cargo compartments to place cargo.' : 'Choose a backpack before placing items.');
    return;
  }
  const current = compartments.some((c) => c.id === stack.placement?.compartment_id) ? stack.placement.compartment_id : compartments[0].id;
  const overflow = '__overflow';
  const values = await formDialog({
    title: 'Place carried item',
    note: 'Pick a compartment and cell that fits without overlapping.',
    fields: [
      {
        type: 'select', name: 'compartment', label: 'Compartment', value: current,
        choices: [
          ...compartments.map((c) => ({ value: c.id, label: `${compartmentLabel(compartments, c.id)} (${c.width} × ${c.height})` })),
          { value: overflow, label: 'Overflow / unplaced' },
        ],
      },
      { type: 'number', name: 'column', label: 'Column', value: (stack.placement?.x ?? 0) + 1, min: 1, help: 'Count from the left.' },
      { type: 'number', name: 'row', label: 'Row', value: (stack.placement?.y ?? 0) + 1, min: 1, help: 'Count from the top.' },
    ],
    confirmLabel: 'Place item',
  });
  if (!values) return;
  if (values.compartment === overflow) {
    await send({ type: 'placeStack', instanceId: stack.instance_id, compartmentId: null, x: 0, y: 0 });
  } else {
    await send({ type: 'placeStack', instanceId: stack.instance_id, compartmentId: values.compartment,
      x: Number(values.column) - 1, y: Number(values.row) - 1 });
  }
}

async function quickSlotDialog(stack, count, assigned, send) {
  const none = 'none';
  const values = await formDialog({
    title: 'Assign quick slot',
    note: 'Choose a numbered quick-access slot, or clear the current assignment.',
    fields: [{
      type: 'select', name: 'slot', label: 'Quick slot', value: assigned ?? none,
      choices: [{ value: none, label: 'No quick slot' }, ...Array.from({ length: count }, (_, i) => ({ value: String(i), label: `Slot ${i + 1}` }))],
    }],
    confirmLabel: 'Apply',
  });
  if (!values) return;
  await send({ type: 'setQuickSlot', instanceId: stack.instance_id, slot: values.slot === none ? null : Number(values.slot) });
}

function stackRow(view, stack, cargo, send) {
  const item = cachedItem(stack.item_id);
  const name = item?.name ?? stack.item_id;
  const shortName = item?.name ?? 'item';
  const compartments = placeCompartments(view, cargo);
  // The steppers read the quantity the row shows now, which a later view
  // may have changed in place.
  const shown = { quantity: Number(stack.quantity ?? 0) };
  const instanceId = stack.instance_id;
  const count = buildElement('span', [['class', 'v2-stack-quantity'], ['text', String(shown.quantity)]]);
  const actions = [
    actionButton('−', 'v2-button v2-stepper', () => send({ type: 'setStackQuantity', instanceId, quantity: shown.quantity - 1, cargo }), `Decrease ${shortName} quantity`),
    count,
    actionButton('+', 'v2-button v2-stepper', () => send({ type: 'setStackQuantity', instanceId, quantity: shown.quantity + 1, cargo }), `Increase ${shortName} quantity`),
  ];
  if (stack.magazine) {
    actions.push(actionButton('Load rounds', 'v2-button', () => pickThen({ kind: 'spareAmmo', instanceId }, async (picked) => {
      const capacity = Number.isFinite(stack.magazine.capacity) ? stack.magazine.capacity : null;
      const values = await formDialog({
        title: 'Load spare magazine',
        note: `Choose how many ${picked.name} rounds are loaded in this physical magazine.`,
        fields: [{ type: 'number', name: 'rounds', label: 'Loaded rounds', value: stack.magazine.loaded_rounds ?? capacity ?? 1, min: 0, max: capacity ?? undefined }],
        confirmLabel: 'Load rounds',
      });
      if (values) await send({ type: 'setSpareMagazineAmmo', instanceId, itemId: picked.id, rounds: Number(values.rounds), cargo });
    })));
  }
  actions.push(actionButton('Place', 'v2-button', () => placeDialog(view, stack, send, cargo), `Place ${shortName}`));
  if (!cargo) {
    const slots = quickSlotCount(view);
    const assigned = (view.document?.quickSlots ?? []).find((ref) => ref.instance_id === instanceId)?.slot;
    if (slots > 0 || Number.isInteger(assigned)) {
      const label = Number.isInteger(assigned) ? `Quick ${assigned + 1}` : 'Quick slot';
      actions.push(actionButton(label, 'v2-button', () => quickSlotDialog(stack, slots, assigned, send), `${label} ${shortName}`));
    }
  }
  actions.push(actionButton(cargo ? 'Move to pack' : 'Move to cargo', 'v2-button',
    () => send({ type: 'transferStack', instanceId, toCargo: !cargo })));
  actions.push(actionButton('Remove', 'v2-button v2-button-quiet', () => send({ type: 'removeStack', instanceId, cargo }), `Remove ${shortName}`));
  const row = buildElement('li', [['class', 'v2-stack-row'], ['data-instance', instanceId]], [
    buildElement('div', [['class', 'v2-stack-text']], [
      buildElement('strong', [['text', name]]),
      buildElement('small', [['text', stackWhere(stack, compartments, cargo)]]),
    ]),
    buildElement('div', [['class', 'v2-stack-actions']], actions),
  ]);
  return showsQuantity(row, shown.quantity, (quantity) => {
    shown.quantity = quantity;
    writeText(count, String(quantity));
  });
}

function stackList(view, title, stacks, cargo, send) {
  const list = buildElement('ul', [['class', 'v2-stack-list'], ['aria-label', title]]);
  if (!stacks.length) list.append(buildElement('li', [['class', 'v2-stack-empty'], ['text', 'Nothing added.']]));
  const slots = quickSlotCount(view);
  for (const stack of stacks) {
    const assigned = cargo ? null : (view.document?.quickSlots ?? []).find((ref) => ref.instance_id === stack.instance_id)?.slot;
    list.append(drawnFrom(stackRow(view, stack, cargo, send),
      [Boolean(view.readOnly), cachedItem(stack.item_id) !== null, withoutQuantity(stack), cargo, placeCompartments(view, cargo), slots, assigned ?? null]));
  }
  return buildElement('div', [['class', 'v2-stack-block']], [buildElement('h3', [['text', title]]), list]);
}

// --- Carry plan and its boards ------------------------------------------------------

const cellPx = 44;
const gapPx = 2;
const dragThresholdPx = 4;

function cellAt(board, clientX, clientY) {
  const cells = board.querySelector('.v2-board-cells');
  const box = cells.getBoundingClientRect();
  return {
    x: Math.floor((clientX - box.left) / (cellPx + gapPx)),
    y: Math.floor((clientY - box.top) / (cellPx + gapPx)),
  };
}

const refusals = {
  bounds: 'That spot is outside the compartment.',
  overlap: 'That spot overlaps another item.',
};

// A tile is pressed to open the place dialog, or dragged onto a board cell.
// The page refuses a spot it can see is taken; the native side checks again.
function makeDraggable(tile, { view, stack, size, send, setStatus }) {
  tile.addEventListener('pointerdown', (down) => {
    if (down.button !== 0 || tile.closest('.is-read-only')) return;
    const board = tile.closest('.v2-board');
    const start = cellAt(board, down.clientX, down.clientY);
    const grab = { x: start.x - stack.placement.x, y: start.y - stack.placement.y };
    let dragging = false;
    tile.setPointerCapture?.(down.pointerId);
    const move = (event) => {
      const dx = event.clientX - down.clientX;
      const dy = event.clientY - down.clientY;
      if (!dragging && Math.hypot(dx, dy) < dragThresholdPx) return;
      dragging = true;
      tile.classList.add('is-dragging');
      tile.style.translate = `${dx}px ${dy}px`;
    };
    const up = async (event) => {
      tile.removeEventListener('pointermove', move);
      tile.removeEventListener('pointerup', up);
      tile.removeEventListener('pointercancel', cancel);
      if (!dragging) {
        placeDialog(view, stack, send);
        return;
      }
      tile.style.pointerEvents = 'none';
      const target = document.elementFromPoint(event.clientX, event.clientY)?.closest('.v2-board');
      tile.style.pointerEvents = '';
      tile.classList.remove('is-dragging');
      tile.style.translate = '';
      const compartment = (view.compartments ?? []).find((c) => c.id === target?.dataset.compartment);
      if (!compartment) return;
      const others = (view.document?.stacks ?? [])
        .filter((other) => other.instance_id !== stack.instance_id && other.placement?.compartment_id === compartment.id)
        .map((other) => ({ x: other.placement.x, y: other.placement.y, ...footprint(cachedItem(other.item_id)) }));
      const spot = dropPlacement({ compartment, size, cell: cellAt(target, event.clientX, event.clientY), grab, others });
      if (spot.refused) {
        setStatus(refusals[spot.refused]);
        return;
      }
      if (spot.x === stack.placement.x && spot.y === stack.placement.y && compartment.id === stack.placement.compartment_id) return;
      await send({ type: 'placeStack', instanceId: stack.instance_id, compartmentId: compartment.id, x: spot.x, y: spot.y });
    };
    const cancel = () => {
      tile.removeEventListener('pointermove', move);
      tile.removeEventListener('pointerup', up);
      tile.removeEventListener('pointercancel', cancel);
      tile.classList.remove('is-dragging');
      tile.style.translate = '';
    };
    tile.addEventListener('pointermove', move);
    tile.addEventListener('pointerup', up);
    tile.addEventListener('pointercancel', cancel);
  });
  tile.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      placeDialog(view, stack, send);
    }
  });
}

function carryPanel(view, send, setStatus) {
  const compartments = view.compartments ?? [];
  const stacks = view.document?.stacks ?? [];
  const add = actionButton('Add carried item', 'v2-button v2-button-primary', () =>
    pickThen({ kind: 'stack' }, (picked) => send({ type: 'addStack', itemId: picked.id, quantity: 1, cargo: false })));
  const section = panel('is-carry', 'Carry plan', 'Each stack keeps its source footprint, quantity and compartment placement.', [add]);
  if (!compartments.length) {
    section.append(buildElement('p', [['class', 'v2-builder-empty'], ['text', 'Choose a backpack with source-declared compartments to place carried items.']]));
  } else {
    const boards = buildElement('div', [['class', 'v2-boards']]);
    // A tile's drag checks the other stacks of whichever board it lands on.
    const placements = stacks.map((stack) => [stack.instance_id, stack.item_id, stack.placement ?? null]);
    for (const compartment of compartments) {
      const cells = buildElement('div', [['class', 'v2-board-cells']]);
      cells.style.gridTemplateColumns = `repeat(${compartment.width}, ${cellPx}px)`;
      cells.style.gridTemplateRows = `repeat(${compartment.height}, ${cellPx}px)`;
      // Every cell has its own place, so tiles lie over cells instead of
      // pushing them along.
      for (let i = 0; i < compartment.width * compartment.height; i += 1) {
        const cell = buildElement('span', [['class', 'v2-board-cell']]);
        cell.style.gridColumn = String((i % compartment.width) + 1);
        cell.style.gridRow = String(Math.floor(i / compartment.width) + 1);
        cells.append(cell);
      }
      for (const stack of stacks) {
        if (stack.placement?.compartment_id !== compartment.id) continue;
        const item = cachedItem(stack.item_id);
        const size = footprint(item);
        const named = item?.name ?? stack.item_id;
        const tile = buildElement('button', [
          ['type', 'button'],
          ['class', 'v2-board-tile'],
          ['data-instance', stack.instance_id],
        ]);
        const label = (quantity) => {
          tile.title = `${named} · quantity ${quantity}`;
          tile.setAttribute('aria-label', `${named}, quantity ${quantity}`);
          writeText(tile, `${(item?.name ?? 'Item').slice(0, 8)} ×${quantity}`);
        };
        label(stack.quantity);
        showsQuantity(tile, stack.quantity, label);
        tile.style.gridColumn = `${stack.placement.x + 1} / span ${size.w}`;
        tile.style.gridRow = `${stack.placement.y + 1} / span ${size.h}`;
        makeDraggable(tile, { view, stack, size, send, setStatus });
        cells.append(tile);
      }
      const placed = stacks.filter((stack) => stack.placement?.compartment_id === compartment.id)
        .map((stack) => cachedItem(stack.item_id) !== null);
      boards.append(drawnFrom(buildElement('div', [['class', 'v2-board'], ['data-compartment', compartment.id]], [
        buildElement('header', [], [
          buildElement('strong', [['text', compartmentLabel(compartments, compartment.id)]]),
          buildElement('span', [['text', `${compartment.width} × ${compartment.height}`]]),
        ]),
        cells,
      ]), [Boolean(view.readOnly), compartments, placements, placed]));
    }
    section.append(boards);
  }
  section.append(stackList(view, 'Personal items', stacks, false, send));
  return section;
}

function transportPanel(view, send) {
  const transport = view.document?.transport ?? null;
  const vehicleName = transport ? nameOf(transport.item_id) : 'No vehicle selected';
  const chooseLabel = transport ? 'Change vehicle' : 'Choose vehicle';
  const actions = [
    actionButton(chooseLabel, 'v2-button', () => pickThen({ kind: 'transport' }, (picked) => send({ type: 'setTransport', itemId: picked.id }))),
    transport ? actionButton('Remove vehicle', 'v2-button v2-button-quiet', () => send({ type: 'setTransport', itemId: null })) : null,
  ];
  const section = buildElement('section', [['class', 'v2-builder-panel is-transport']], [
    buildElement('header', [['class', 'v2-builder-panel-head']], [
      buildElement('div', [], [
        buildElement('p', [['class', 'v2-eyebrow'], ['text', 'TRANSPORT PLAN']]),
        buildElement('h2', [['text', vehicleName]]),
      ]),
      buildElement('div', [['class', 'v2-builder-panel-actions']], actions),
    ]),
  ]);
  if (transport) {
    section.append(actionButton('Add cargo', 'v2-button', () =>
      pickThen({ kind: 'stack' }, (picked) => send({ type: 'addStack', itemId: picked.id, quantity: 1, cargo: true }))));
    const cargo = (transport.cargo ?? []).map((record) => record?.stack).filter(Boolean);
    section.append(stackList(view, 'Vehicle cargo', cargo, true, send));
  }
  return section;
}

// The boards and stack rows of the carry plan with the inputs each was drawn
// from other than the stacks' quantities, so that an edit can put in place
// only the ones it changed. A stepper's edit changes nothing but a quantity,
// which its row and tile take in place: a new row or board costs its style
// and layout, a changed number almost nothing.
const inputsOf = new WeakMap();
function drawnFrom(element, inputs) {
  inputsOf.set(element, JSON.stringify(inputs));
  return element;
}
const quantityOf = new WeakMap();
function showsQuantity(element, quantity, show) {
  quantityOf.set(element, { quantity: Number(quantity ?? 0), show });
  return element;
}
function takeQuantity(element, quantity) {
  const shown = quantityOf.get(element);
  const wanted = Number(quantity ?? 0);
  if (!shown || shown.quantity === wanted) return;
  shown.quantity = wanted;
  shown.show(wanted);
}
const withoutQuantity = ({ quantity: _quantity, ...rest }) => rest;
const keyedParts = (panel) => [...panel.querySelectorAll('.v2-board, .v2-stack-row')];
const keyOf = (element) => `${element.dataset.compartment ?? ''}/${element.dataset.instance ?? ''}`;
const quantitiesShown = (panel) => panel.querySelectorAll('.v2-stack-row, .v2-board-tile');

// Puts into the carry panel on the page the boards and rows of `fresh` that
// differ from its own, when both hold the same boards and rows in the same
// order; answers whether it did (otherwise `fresh` takes the panel's place).
export function patchCarryPanel(shown, fresh) {
  const old = keyedParts(shown);
  const next = keyedParts(fresh);
  if (old.length !== next.length || shown.children.length !== fresh.children.length) return false;
  if (old.some((element, i) => !inputsOf.has(element) || keyOf(element) !== keyOf(next[i]))) return false;
  old.forEach((element, i) => {
    if (inputsOf.get(element) !== inputsOf.get(next[i])) element.replaceWith(next[i]);
  });
  const fresher = new Map([...quantitiesShown(fresh)].map((element) => [element.dataset.instance, quantityOf.get(element)?.quantity]));
  for (const element of quantitiesShown(shown)) {
    if (fresher.has(element.dataset.instance)) takeQuantity(element, fresher.get(element.dataset.instance));
  }
  return true;
}

// Brings the carry panel on the page up to the view in place, without drawing
// it, when the view differs from the one it shows only in quantities.
function refreshCarryPanel(shown, view) {
  if (!sameJson(shapeOf.get(shown), carryShape(view))) return false;
  const quantities = new Map((view.document?.stacks ?? []).map((stack) => [stack.instance_id, stack.quantity]));
  for (const element of quantitiesShown(shown)) takeQuantity(element, quantities.get(element.dataset.instance));
  return true;
}
const shapeOf = new WeakMap();
const carryShape = (view) => {
  const document = view?.document ?? {};
  const unread = viewItemIds(view).filter((id) => !cachedItem(id));
  return [Boolean(view?.readOnly), unread, document.equipment ?? [], (document.stacks ?? []).map(withoutQuantity),
    document.quickSlots ?? [], view?.compartments ?? []];
};

// What each panel is drawn from: the parts of the view it reads, and which of
// the view's items could not be read (a record, once read, never changes).
// Compared with sameJson: views are never changed once read.
export function panelInputs(view) {
  const document = view?.document ?? {};
  const readOnly = Boolean(view?.readOnly);
  const unread = viewItemIds(view).filter((id) => !cachedItem(id));
  return {
    equipment: [readOnly, unread, document.equipment ?? [], view?.issues ?? []],
    carry: [readOnly, unread, document.equipment ?? [], document.stacks ?? [], document.quickSlots ?? [], view?.compartments ?? []],
    transport: [readOnly, unread, document.transport ?? null],
  };
}

// part(name, build, patch, refresh) answers the panel `name`: by default the
// one `build` draws; the builder hands back an unchanged panel it already
// shows, one that `refresh(shown)` brought up to date in place, or one it
// brought up to date with `patch(shown, fresh)`.
export function buildPanels(view, send, setStatus, part = (_name, build) => build()) {
  const drawCarry = () => {
    const drawn = carryPanel(view, send, setStatus);
    shapeOf.set(drawn, carryShape(view));
    return drawn;
  };
  const patchCarry = (shown, fresh) => {
    if (!patchCarryPanel(shown, fresh)) return false;
    shapeOf.set(shown, shapeOf.get(fresh));
    return true;
  };
  return {
    equipment: part('equipment', () => equipmentPanel(view, send)),
    carry: part('carry', drawCarry, patchCarry, (shown) => refreshCarryPanel(shown, view)),
    transport: part('transport', () => transportPanel(view, send)),
  };
}

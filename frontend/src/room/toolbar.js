// The Bastion map's chrome: the map chip with its picker, the layers pill and
// popover, the zoom group, the scale bar, the context bar and the hotbar of
// nine tools. It holds only the tool state; clicks come from the map view and
// placements go back to it.
import { buildElement } from '../dom.js';
import { MARKER_CHIPS, REQUEST_CHIPS, TOOLS, chooseTool, initialToolState, placeAt, toolHint } from './tools.js';

const mapChoices = [['bakurani', 'Bakurani'], ['ozeti', 'Ozeti'], ['zesty', 'Zestafona']];
const mapLabel = (id) => mapChoices.find(([key]) => key === id)?.[1] ?? String(id ?? '');

const svgNs = 'http://www.w3.org/2000/svg';
const toolIcons = {
  pan: 'M12 3v18M3 12h18M12 3l-3 3m3-3 3 3M12 21l-3-3m3 3 3-3M3 12l3-3m-3 3 3 3M21 12l-3-3m3 3-3 3',
  marker: 'M12 3 20 12 12 21 4 12Z',
  line: 'M5 19 19 5',
  arrow: 'M5 19 19 5m0 0h-7m7 0v7',
  zone: 'M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5',
  text: 'M5 5h14M12 5v14',
  request: 'M12 5v14M5 12h14',
  artillery: 'M12 3v4M12 17v4M3 12h4M17 12h4M12 7a5 5 0 1 0 0 10 5 5 0 0 0 0-10Z',
  erase: 'M4 16 14 6l6 6-8 8H8Zm5-5 6 6',
};
function toolIcon(id) {
  const svg = document.createElementNS(svgNs, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', '18');
  svg.setAttribute('height', '18');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(svgNs, 'path');
  path.setAttribute('d', toolIcons[id]);
  path.setAttribute('fill', 'none');
  path.setAttribute('stroke', 'currentColor');
  path.setAttribute('stroke-width', '1.8');
  svg.append(path);
  return svg;
}

const scaleSteps = [25, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];
export function scaleBar(sideMetres, planePixels) {
  if (!(sideMetres > 0) || !(planePixels > 0)) return null;
  const k = planePixels / sideMetres;
  let best = scaleSteps[0];
  for (const length of scaleSteps) if (Math.abs(k * length - 96) < Math.abs(k * best - 96)) best = length;
  return { width: Math.min(150, Math.max(40, k * best)), caption: `${best.toLocaleString('en-US')} m · community-reference estimate` };
}

const isTextEntry = (target) =>
  target instanceof HTMLElement && (target.matches('input, textarea, select') || target.isContentEditable);

// hooks: {commit(placement), selectMap(id), toggleLayer(id), selectWeapon(id),
// selectTrajectory(id), zoomBy(d), fit(), onFirstPoint(previousTool, point)}
export function createToolbar(hooks) {
  let state = initialToolState();
  let view = null;
  let hint = null;
  let sideMetres = null;
  let planePixels = 0;
  const inFlight = new Set();

  const stage = buildElement('div', [['class', 'v2-bn-stage']]);
  const chipLabel = buildElement('strong', [['text', 'Map']]);
  const gridChip = buildElement('span', [['class', 'v2-bn-grid'], ['text', 'GRID UNVERIFIED']]);
  const mapChip = buildElement('button', [
    ['class', 'v2-bn-mapchip'], ['type', 'button'], ['title', 'Change the room map'], ['aria-haspopup', 'menu'], ['aria-expanded', 'false'],
  ], [chipLabel, gridChip, buildElement('span', [['class', 'v2-bn-chevron'], ['aria-hidden', 'true'], ['text', '▾']])]);
  const picker = buildElement('div', [['class', 'v2-bn-mappicker'], ['role', 'menu'], ['hidden', true]]);
  const layersCount = buildElement('span', [['class', 'v2-bn-layers-count'], ['text', '0 of 0']]);
  const layersPill = buildElement('button', [['class', 'v2-bn-layers-pill'], ['type', 'button'], ['aria-expanded', 'false']], ['◆ ', 'LAYERS ', layersCount]);
  const layerRows = buildElement('div', [['class', 'v2-bn-layer-rows']]);
  const coordNote = buildElement('p', [['class', 'v2-bn-layers-note']]);
  const layersPopover = buildElement('div', [['class', 'v2-bn-layers'], ['hidden', true], ['aria-label', 'Map layers']], [
    buildElement('h3', [['text', 'Map layers']]), layerRows,
    buildElement('p', [['class', 'v2-bn-layers-note'], ['text', 'Control towers: up to 5 in play at once. Positions normalised to the square map; scale not verified in-game.']]),
    coordNote,
  ]);
  const topLeft = buildElement('div', [['class', 'v2-bn-topleft v2-bn-chrome']], [mapChip, picker, layersPill, layersPopover]);
  const zoomOut = buildElement('button', [['type', 'button'], ['aria-label', 'Zoom out'], ['text', '−']]);
  const zoomIn = buildElement('button', [['type', 'button'], ['aria-label', 'Zoom in'], ['text', '+']]);
  const fitButton = buildElement('button', [['type', 'button'], ['aria-label', 'Fit the map'], ['text', 'FIT']]);
  zoomOut.addEventListener('click', () => hooks.zoomBy(-1));
  zoomIn.addEventListener('click', () => hooks.zoomBy(1));
  fitButton.addEventListener('click', () => hooks.fit());
  const zoomGroup = buildElement('div', [['class', 'v2-bn-zoom v2-bn-chrome']], [zoomOut, zoomIn, fitButton]);
  const scaleLine = buildElement('span', [['class', 'v2-map-scale-line']]);
  const scaleCaption = buildElement('span', [['class', 'v2-map-scale-caption'], ['text', 'Scale not verified for this map']]);
  const scale = buildElement('div', [['class', 'v2-map-scale v2-bn-chrome']], [scaleLine, scaleCaption]);
  const context = buildElement('div', [['class', 'v2-bn-context v2-bn-chrome']]);
  const hotbar = buildElement('div', [['class', 'v2-bn-hotbar v2-bn-chrome'], ['role', 'toolbar'], ['aria-label', 'Map tools']]);
  const toolButtons = new Map();
  for (const tool of TOOLS) {
    const button = buildElement('button', [
      ['class', 'v2-bn-tool'], ['type', 'button'], ['title', `${tool.label} (${tool.key})`], ['aria-pressed', 'false'], ['data-tool', tool.id],
    ], [toolIcon(tool.id), buildElement('span', [['class', 'v2-bn-tool-key'], ['text', tool.key]]), buildElement('span', [['class', 'v2-bn-tool-name'], ['text', tool.label]])]);
    button.addEventListener('click', () => choose(tool.id));
    toolButtons.set(tool.id, button);
    hotbar.append(button);
  }
  // The scale rides above the context bar at the left, so neither covers it.
  const bottom = buildElement('div', [['class', 'v2-bn-bottom']], [scale, context, hotbar]);
  stage.append(topLeft, zoomGroup, bottom);

  function setState(next) {
    const before = state;
    state = next;
    if ((before.firstPoint ?? null) !== (next.firstPoint ?? null)) hooks.onFirstPoint?.(before.tool, next.firstPoint);
    render();
  }

  function choose(id) {
    hint = null;
    setState(chooseTool(state, id));
  }

  // `kind` names the chips' data attribute: data-marker="rally", data-request="ammo".
  function chips(kind, list, current, pick) {
    return buildElement('div', [['class', 'v2-bn-chips']], list.map(([id, label]) => {
      const chip = buildElement('button', [
        ['type', 'button'], ['class', `v2-bn-chip${id === current ? ' is-selected' : ''}`], ['aria-pressed', String(id === current)], [`data-${kind}`, id], ['text', label],
      ]);
      chip.addEventListener('click', () => pick(id));
      return chip;
    }));
  }

  // The weapon and trajectory of the artillery tool, as on the reference map.
  function artillerySelects() {
    const capital = (text) => String(text ?? '').charAt(0).toUpperCase() + String(text ?? '').slice(1);
    const weapon = buildElement('select', [['aria-label', 'Artillery weapon']],
      view.artillery.map((w) => buildElement('option', [['value', w.id], ['text', String(w.name ?? w.id)]])));
    weapon.value = view.selectedWeapon ?? '';
    const selected = view.artillery.find((w) => w.id === view.selectedWeapon);
    const trajectory = buildElement('select', [['aria-label', 'Trajectory']],
      (selected?.trajectories ?? []).map((id) => buildElement('option', [['value', id], ['text', capital(id)]])));
    trajectory.value = view.selectedTrajectory ?? '';
    weapon.addEventListener('change', () => hooks.selectWeapon?.(weapon.value));
    trajectory.addEventListener('change', () => hooks.selectTrajectory?.(trajectory.value));
    return [weapon, trajectory];
  }

  function renderContext() {
    const mode = state.readOnly ? 'locked' : state.tool === 'pan' ? 'none' : state.tool;
    const parts = [];
    if (mode === 'marker' || mode === 'text' || mode === 'request') {
      const name = { marker: 'Marker label', text: 'Note text', request: 'Request note' }[mode];
      const input = buildElement('input', [['type', 'text'], ['maxlength', '120'], ['placeholder', name], ['aria-label', name], ['value', state.label]]);
      input.value = state.label;
      input.addEventListener('input', () => {
        state = { ...state, label: input.value };
      });
      parts.push(input);
      if (mode === 'marker') parts.push(chips('marker', MARKER_CHIPS, state.markerKind, (id) => setState({ ...state, markerKind: id })));
      if (mode === 'request') parts.push(chips('request', REQUEST_CHIPS, state.requestKind, (id) => setState({ ...state, requestKind: id })));
    }
    if (mode === 'artillery' && view?.artillery?.length) parts.push(...artillerySelects());
    const showHint = !['marker', 'text', 'request'].includes(mode) || hint !== null;
    if (showHint && mode !== 'none') parts.push(buildElement('p', [['class', 'v2-bn-hint'], ['role', 'status'], ['text', hint ?? toolHint(state)]]));
    else if (mode === 'none' && hint) parts.push(buildElement('p', [['class', 'v2-bn-hint'], ['role', 'status'], ['text', hint]]));
    const focused = context.contains(document.activeElement) && document.activeElement.tagName === 'INPUT';
    context.replaceChildren(...parts);
    context.hidden = parts.length === 0;
    if (focused) context.querySelector('input')?.focus();
  }

  function render() {
    hotbar.classList.toggle('is-read-only', state.readOnly);
    for (const [id, button] of toolButtons) {
      const selected = id === state.tool;
      button.classList.toggle('is-selected', selected);
      button.setAttribute('aria-pressed', String(selected));
      button.disabled = state.readOnly && id !== 'pan';
    }
    renderContext();
  }

  function renderLayers() {
    const layers = (view?.layers ?? []).filter((layer) => (layer.items ?? []).length > 0);
    const enabled = layers.filter((layer) => layer.enabled).length;
    layersCount.textContent = `${enabled} of ${layers.length}`;
    layerRows.replaceChildren(...layers.map((layer) => {
      const on = inFlight.has(layer.id) ? !layer.enabled : layer.enabled;
      const note = layer.id === 'control.towers' && view.selectedMap === 'bakurani' ? 'up to 5 in play' : null;
      const row = buildElement('button', [
        ['type', 'button'], ['class', `v2-bn-layer${on ? ' is-selected' : ''}`], ['aria-pressed', String(on)],
        ['disabled', state.readOnly || inFlight.has(layer.id)], ['title', note ? `${layer.items.length} mapped · ${note}` : null],
      ], [buildElement('span', [['text', layer.label]]), buildElement('span', [['class', 'v2-bn-layer-count'], ['text', note ?? String(layer.items.length)]])]);
      row.addEventListener('click', () => {
        inFlight.add(layer.id);
        renderLayers();
        hooks.toggleLayer(layer.id);
      });
      return row;
    }));
  }

  function renderPicker() {
    picker.replaceChildren(...mapChoices.map(([id, label]) => {
      const item = buildElement('button', [
        ['type', 'button'], ['role', 'menuitem'], ['class', id === view?.selectedMap ? 'is-selected' : ''], ['text', label], ['disabled', state.readOnly],
      ]);
      item.addEventListener('click', () => {
        closePopovers();
        hooks.selectMap(id);
      });
      return item;
    }));
  }

  function closePopovers() {
    picker.hidden = true;
    layersPopover.hidden = true;
    mapChip.setAttribute('aria-expanded', 'false');
    layersPill.setAttribute('aria-expanded', 'false');
    layersPill.classList.remove('is-selected');
  }
  mapChip.addEventListener('click', () => {
    const open = picker.hidden;
    closePopovers();
    picker.hidden = !open;
    mapChip.setAttribute('aria-expanded', String(open));
  });
  layersPill.addEventListener('click', () => {
    const open = layersPopover.hidden;
    closePopovers();
    layersPopover.hidden = !open;
    layersPill.setAttribute('aria-expanded', String(open));
    layersPill.classList.toggle('is-selected', open);
  });

  function onKey(event) {
    if (!stage.isConnected) return;
    if (event.key === 'Escape') {
      if (!picker.hidden || !layersPopover.hidden) {
        event.preventDefault();
        closePopovers();
        return;
      }
      if (isTextEntry(event.target)) return;
      hint = null;
      setState({ ...state, tool: 'pan', firstPoint: null });
      return;
    }
    if (event.ctrlKey || event.altKey || event.metaKey || isTextEntry(event.target)) return;
    const tool = TOOLS.find((t) => t.key === event.key);
    if (!tool) return;
    event.preventDefault();
    choose(tool.id);
    toolButtons.get(tool.id).focus();
  }
  function onPointer(event) {
    if (!stage.contains(event.target)) closePopovers();
  }
  document.addEventListener('keydown', onKey);
  document.addEventListener('pointerdown', onPointer);

  function renderScale() {
    const bar = scaleBar(sideMetres, planePixels);
    scaleLine.hidden = !bar;
    if (bar) scaleLine.style.width = `${bar.width}px`;
    scaleCaption.textContent = bar ? bar.caption : 'Scale not verified for this map';
  }

  render();
  return {
    element: stage,
    place(point) {
      const answer = placeAt(state, point);
      hint = answer.hint;
      setState(answer.state);
      if (answer.placement) hooks.commit(answer.placement);
    },
    update(mapsView) {
      const mapChanged = view?.selectedMap !== mapsView.selectedMap;
      view = mapsView;
      if (mapChanged) inFlight.clear();
      else for (const layer of mapsView.layers ?? []) inFlight.delete(layer.id);
      chipLabel.textContent = mapLabel(mapsView.selectedMap);
      coordNote.textContent = [mapsView.coordinateNote, mapsView.message].filter(Boolean).join(' ');
      renderPicker();
      renderLayers();
      render();
    },
    setCalibration(metres) {
      sideMetres = metres;
      gridChip.textContent = metres > 0 ? `${Math.round(metres).toLocaleString('en-US')} M GRID` : 'GRID UNVERIFIED';
      renderScale();
    },
    setPlanePixels(pixels) {
      if (Math.abs(pixels - planePixels) < 0.5) return;
      planePixels = pixels;
      renderScale();
    },
    setReadOnly(flag) {
      hint = null;
      setState(flag ? { ...state, readOnly: true, tool: 'pan', firstPoint: null } : { ...state, readOnly: false });
      renderLayers();
      renderPicker();
    },
    setHint(text) {
      hint = text;
      render();
    },
    armRequest(kind) {
      hint = null;
      setState({ ...chooseTool(state, 'request'), requestKind: kind });
    },
    tool: () => state.tool,
    cleanup() {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('pointerdown', onPointer);
      stage.remove();
    },
  };
}

// The operations page module: the reference map page (route `maps`) and the
// Bastion room page (route `room`) on one map view. Map state lives on the
// native side; the page shows each maps view it accepts and sends map
// actions, and on the Bastion page room operations through the room column.
import { desktop, subscribeDesktop } from './bridge.js';
import { buildElement } from './dom.js';
import { isReducedMotion } from './experience.js';
import { createArtillery } from './maps/artillery.js';
import { createInspector, inspectionCandidates } from './maps/inspect.js';
import { createMapsChrome } from './maps/legend.js';
import { createMapView, mapPageLabel } from './maps/map-view.js';
import { createDock, errorText, showResult } from './room/dock.js';
import { createPlanTools } from './room/plan-dialog.js';
import { createReplayPanel } from './room/replay.js';
import { createToolbar, scaleBar } from './room/toolbar.js';
import { eraseOperation, newId, placementOperation } from './room/tools.js';
import { serviceNow } from './service-clock.js';

export const operationRoutes = Object.freeze(new Set(['maps', 'room']));

const layerCategory = {
  'zones.towers': 'gameplay', 'zones.settlements': 'places', 'zones.terrain': 'places', 'zones.industry': 'infrastructure',
  'bases.spawns': 'gameplay', 'bases.safe': 'gameplay', 'bases.garage': 'infrastructure', 'bases.vehicle': 'infrastructure',
  'bases.fuel': 'infrastructure',
};
export function categoryOf(id) {
  if (Object.hasOwn(layerCategory, id)) return layerCategory[id];
  if (id.startsWith('labels.')) return 'places';
  if (id.startsWith('control.')) return 'gameplay';
  if (id.startsWith('features.')) return 'infrastructure';
  return 'other';
}
const categoryTitles = [['places', 'Places'], ['infrastructure', 'Infrastructure'], ['gameplay', 'Gameplay'], ['other', 'Other map data']];

export function renderOperations(host, context) {
  const isRoom = context?.route === 'room';
  const settings = context?.settings ?? {};
  let disposed = false;
  let acceptedGeneration = -1;
  let liveView = null;
  let mapView = null;
  let dock = null;
  let toolbar = null;
  let plans = null;
  let replay = null;
  let replayRoom = null;
  let previewCounter = 0;
  let readOnly = false;
  let inspector = null;
  let artillery = null;
  const clickMode = () => artillery?.mode() ?? 'inspect';
  let confirmTimer = 0;
  // The map this page asked the room to change to, until a room view holds it.
  let awaitedMap = null;
  // The room's map as its newest view holds it, and a counter of map
  // selections: the answer of an older selection never wins over a newer one.
  let roomMap = null;
  let selections = 0;
  let followingMap = null;
  const unsubscribers = [];

  const section = buildElement('section', [['class', `v2-operations${isRoom ? ' is-room' : ''}`]]);
  const mapArea = buildElement('div', [['class', 'v2-ops-map']]);
  const picker = buildElement('select', [['aria-label', 'Operations map']]);
  for (const id of ['bakurani', 'ozeti', 'zesty']) picker.append(buildElement('option', [['value', id], ['text', mapPageLabel(id)]]));
  const pickerError = buildElement('p', [['class', 'v2-ops-error'], ['hidden', true]]);
  const fitButton = buildElement('button', [['type', 'button'], ['class', 'v2-button'], ['disabled', true], ['title', 'The map is already at its default view']], ['Fit map']);
  const layersButton = buildElement('button', [['type', 'button'], ['class', 'v2-button']], ['Toggle layers']);
  const layerList = buildElement('div', [['class', 'v2-map-layer-list']]);
  const layerNote = buildElement('p', [['class', 'v2-map-note']]);
  const solutionArea = buildElement('div', [['class', 'v2-artillery-panel']]);
  const artilleryArea = buildElement('section', [['class', 'v2-ops-artillery'], ['aria-label', 'Artillery controls']]);
  const scaleLine = buildElement('span', [['class', 'v2-map-scale-line'], ['hidden', true]]);
  const scaleCaption = buildElement('span', [['class', 'v2-map-scale-caption'], ['text', 'Scale not verified for this map']]);
  let sideMetres = null;
  let planePixels = 0;
  function renderScale() {
    const bar = scaleBar(sideMetres, planePixels);
    scaleLine.hidden = !bar;
    if (bar) scaleLine.style.width = `${bar.width}px`;
    scaleCaption.textContent = bar ? bar.caption : 'Scale not verified for this map';
  }
  let workspace;
  if (isRoom) {
    workspace = buildElement('div', [['class', 'v2-ops-workspace']], [mapArea]);
    section.append(workspace);
  } else {
    const head = buildElement('header', [['class', 'v2-ops-head']], [
      buildElement('div', [], [
        buildElement('p', [['class', 'v2-eyebrow'], ['text', 'REFERENCE MAP']]),
        buildElement('h1', [['text', 'Maps & Artillery']]),
      ]),
      buildElement('div', [['class', 'v2-ops-picker']], [picker, pickerError]),
      buildElement('div', [['class', 'v2-ops-actions']], [fitButton, layersButton]),
    ]);
    workspace = buildElement('div', [['class', 'v2-ops-workspace layers-open']], [
      buildElement('aside', [['class', 'v2-map-tools']], [buildElement('h2', [['text', 'Map layers']]), layerList, layerNote]),
      mapArea,
      artilleryArea,
      buildElement('aside', [['class', 'v2-map-side']], [solutionArea]),
    ]);
    section.append(head, workspace);
  }
  host.append(section);

  let layersCollapsed = false;
  const toggleLayersPanel = () => {
    layersCollapsed = !layersCollapsed;
    workspace.classList.toggle('layers-collapsed', layersCollapsed);
    workspace.classList.toggle('layers-open', !layersCollapsed);
  };
  layersButton.addEventListener('click', toggleLayersPanel);
  artilleryArea.addEventListener('ops:layers', toggleLayersPanel);
  fitButton.addEventListener('click', () => section.dispatchEvent(new CustomEvent('map:fit', { bubbles: true })));
  section.addEventListener('map:fit', () => mapView?.fit());

  function showMapError(error) {
    mapArea.replaceChildren(buildElement('div', [['class', 'v2-error-state roost-state is-error'], ['role', 'alert']], [
      buildElement('strong', [['text', 'Map unavailable']]),
      buildElement('p', [['text', errorText(error, 'Map data could not be read.')]]),
    ]));
  }

  function setPickerError(text) {
    pickerError.textContent = text ?? '';
    pickerError.hidden = !text;
    picker.classList.toggle('is-failed', Boolean(text));
  }

  const roomIntent = () => {
    if (!isRoom || readOnly || !dock?.online()) return null;
    return { accountGeneration: acceptedGeneration, roomGeneration: dock.snapshot().generation };
  };

  // Room objects follow the replay frame when one is shown, else the live room.
  let objectsWithheld = false;
  function drawRoomObjects() {
    if (!isRoom || !mapView || !dock) return;
    const room = dock.shownRoom();
    // The room column has taken the view in already; what it changed is laid
    // out here, before the map's objects change. The column is a layout root
    // of its own (operations.css), and WebKit lays two roots out in one pass
    // as the whole page, then paints the whole span from the map's change to
    // the column's: a new marker beside a new feed item cost the web process
    // the map's full repaint. Laid out apart, each paints only its own boxes.
    dock.element.getBoundingClientRect();
    mapView.drawRoom(room);
    const differs = mapView.roomMapDiffers(room);
    if (differs) {
      dock.setStatus('Room map differs from the displayed map. Shared objects are withheld until the matching map is loaded.');
    } else if (objectsWithheld) {
      dock.setStatus(dock.snapshot()?.message || (dock.online() ? 'Connected' : ''));
    }
    objectsWithheld = differs;
  }

  function renderLayerList(view) {
    const rows = (view.layers ?? []).filter((layer) => (layer.items ?? []).length > 0);
    if (rows.length === 0) {
      layerList.replaceChildren(buildElement('p', [['text', 'No validated feature layers are available for this map.']]));
      return;
    }
    const groups = [];
    for (const [id, title] of categoryTitles) {
      const members = rows.filter((layer) => categoryOf(layer.id) === id);
      if (members.length === 0) continue;
      groups.push(buildElement('h3', [['text', title]]));
      for (const layer of members) {
        const note = layer.id === 'control.towers' && view.selectedMap === 'bakurani' ? 'up to 5 in play' : null;
        const label = layer.label.replace(/Infrastructure/g, 'Infra').replace(/\s+/g, ' ');
        const title = note ? `${layer.items.length} mapped · ${note}` : `${layer.label} · ${layer.items.length} mapped`;
        const retryTag = buildElement('span', [['class', 'v2-map-retry'], ['hidden', true], ['text', 'Retry']]);
        const row = buildElement('button', [
          ['type', 'button'], ['class', `v2-map-layer${layer.enabled ? ' is-selected' : ''}`], ['aria-pressed', String(layer.enabled)], ['title', title],
        ], [buildElement('span', [['class', 'v2-map-swatch']]), buildElement('span', [['text', label]]),
          buildElement('span', [['class', 'v2-map-count'], ['text', note ?? String(layer.items.length)]]), retryTag]);
        row.addEventListener('click', () => toggleLayer(layer, row, retryTag));
        groups.push(row);
      }
    }
    layerList.replaceChildren(...groups);
  }

  async function toggleLayer(layer, row, retryTag) {
    const failRow = (error) => {
      if (row) {
        row.disabled = false;
        row.classList.add('is-failed');
        retryTag.hidden = false;
        row.title = `${layer.label} could not be changed. Press to try again.`;
      }
      if (error !== undefined) {
        const text = errorText(error, 'Map settings could not be saved.');
        artillery?.showMessage(text);
        dock?.setStatus(text);
      }
    };
    if (row) {
      row.disabled = true;
      row.classList.remove('is-failed');
    }
    if (readOnly) {
      failRow();
      return;
    }
    try {
      accept(await desktop.mapsApply({ type: 'toggleLayer', id: layer.id }));
    } catch (error) {
      if (!disposed) failRow(error);
    }
  }

  function accept(view) {
    if (disposed || !view || typeof view !== 'object') return;
    if (view.accountGeneration < acceptedGeneration) return;
    if (mapView && view.accountGeneration !== acceptedGeneration) {
      teardownMap();
      layerList.replaceChildren();
      solutionArea.replaceChildren();
      readOnly = false;
    }
    acceptedGeneration = view.accountGeneration;
    liveView = view;
    picker.value = view.selectedMap;
    setPickerError('');
    if (!mapView) buildMap();
    if (!replayRoom) showView(view);
  }

  function showView(view) {
    inspector?.close();
    mapView.update(view);
    layerNote.textContent = [view.coordinateNote, view.message].filter(Boolean).join(' ');
    if (!isRoom) renderLayerList(view);
    toolbar?.update(view);
    artillery?.update(view);
    drawRoomObjects();
  }

  function buildMap() {
    mapArea.replaceChildren();
    mapView = createMapView({
      tileBase: settings.tileBase,
      reduced: () => isReducedMotion(),
      onClick: (point) => mapClick(point),
      onMarker: (record) => {
        if (!isRoom && clickMode() === 'inspect') inspector?.feature(record);
        else mapClick([record.at[0], record.at[1]]);
      },
      onCluster: (records) => inspector?.cluster(records),
      onCamera: (fitted) => {
        fitButton.disabled = fitted;
        fitButton.title = fitted ? 'The map is already at its default view' : 'Return the map to its default view';
        section.dispatchEvent(new CustomEvent('map:camera', { detail: { fitted } }));
      },
      onFrame: (pixels) => {
        toolbar?.setPlanePixels(pixels);
        if (!isRoom && Math.abs(pixels - planePixels) >= 0.5) {
          planePixels = pixels;
          renderScale();
        }
      },
    });
    mapArea.append(mapView.element);
    artillery = createArtillery({
      isRoom,
      markerLayer: mapView.solutionLayer,
      solutionHost: isRoom ? null : solutionArea,
      setCalibration: (metres) => {
        sideMetres = metres;
        renderScale();
        toolbar?.setCalibration(metres);
      },
      isReadOnly: () => readOnly,
      mapsApply: async (action) => {
        if (readOnly || replayRoom) throw { message: 'Map settings could not be saved.' };
        accept(await desktop.mapsApply(action));
      },
      showError: (text) => {
        artillery?.showMessage(text);
        dock?.setStatus(text);
      },
      drag: {
        enabled: () => !readOnly && (!isRoom || toolbar?.tool() === 'artillery'),
        viewport: mapView.viewport,
        camera: () => mapView.camera(),
        panBy: (dx, dy) => mapView?.panBy(dx, dy),
      },
    });
    if (!isRoom) {
      artilleryArea.replaceChildren(artillery.controls);
      mapView.element.append(buildElement('div', [['class', 'v2-map-scale']], [scaleLine, scaleCaption]));
      mapView.element.append(createMapsChrome({ zoomBy: (d) => mapView?.zoomBy(d), fit: () => mapView?.fit() }).element);
    }
    const inspectHost = buildElement('div', [['class', isRoom ? 'v2-bn-chrome v2-bn-inspect' : 'v2-inspect']]);
    if (isRoom) mapView.element.append(inspectHost);
    else solutionArea.after(inspectHost);
    inspector = createInspector({
      host: inspectHost,
      viewport: mapView.viewport,
      candidates: () => inspectionCandidates(mapView?.shownView?.() ?? liveView, displayedRoom()),
      radius: () => {
        const c = mapView.camera();
        return 18 / Math.max(1, c.S * c.m);
      },
      placeAt: (point) => mapClick(point),
      detailOnName: () => !isRoom && clickMode() === 'inspect',
    });
    if (isRoom) {
      toolbar = createToolbar({
        commit,
        selectMap: (id) => selectMap(id),
        toggleLayer: (id) => {
          const layer = liveView?.layers?.find((l) => l.id === id);
          if (layer) toggleLayer(layer, null, null);
        },
        selectWeapon: (id) => artilleryAction({ type: 'selectWeapon', id }),
        selectTrajectory: (id) => artilleryAction({ type: 'selectTrajectory', id }),
        zoomBy: (d) => mapView.zoomBy(d),
        fit: () => mapView.fit(),
        onFirstPoint: (previous, point) => {
          if (point && toolbar?.tool() === 'artillery') artillery?.setFirstPoint(point);
        },
      });
      mapView.element.append(toolbar.element);
      dock = createDock({
        settings,
        accountGeneration: acceptedGeneration,
        mapsView: () => liveView,
        locate: (at) => mapView?.locate(at),
        armRequest: (kind) => toolbar?.armRequest(kind),
        exportPlan: () => plans?.exportPlan(),
        importPlan: () => plans?.open(),
        navigate: (route) => context?.navigate?.(route),
        onSnapshot: onRoomView,
      });
      plans = createPlanTools({ dock, accountGeneration: () => acceptedGeneration, isReadOnly: () => readOnly });
      workspace.append(dock.element);
      replay = createReplayPanel({
        host: dock.replayHost,
        bannerHost: section,
        root: section,
        setReadOnly,
        setReplay: showReplay,
        setStatus: (text) => dock?.setStatus(text),
      });
    }
    requestAnimationFrame(() => mapView?.resize());
  }

  // The room whose objects the map shows, or null when it is on another map.
  function displayedRoom() {
    if (!isRoom || !dock) return null;
    const room = dock.shownRoom();
    return room && !mapView?.roomMapDiffers(room) ? room : null;
  }

  // The Bastion context bar's weapon and trajectory; refused while rewound.
  async function artilleryAction(action) {
    if (readOnly || replayRoom) return;
    try {
      accept(await desktop.mapsApply(action));
    } catch (error) {
      if (!disposed) dock?.setStatus(errorText(error, 'Map settings could not be saved.'));
    }
  }

  function mapClick(point) {
    if (isRoom) toolbar?.place(point);
    else if (!artillery?.place(point)) inspector?.inspect(point);
  }

  function commit(placement) {
    if (!dock) return;
    if (placement.kind === 'inspect') {
      const room = dock.shownRoom();
      if (replayRoom && mapView?.roomMapDiffers(room)) {
        inspector?.close();
        dock.setStatus('Replay map differs from the displayed map. Historical objects are withheld until the matching map is loaded.');
        return;
      }
      inspector?.inspect(placement.at);
      return;
    }
    if (placement.kind === 'erase') {
      const op = eraseOperation(dock.shownRoom(), placement.at);
      if (!op) dock.setStatus('No shared annotation or request is close enough to erase.');
      else dock.send(op);
      return;
    }
    if (placement.kind === 'artillery') artillery?.setPair(placement.gun, placement.target);
    // Stamped on the services' clock, as the room server stamps its own
    // records and as every member reads them.
    const built = placementOperation(placement, { actor: dock.actor(), now: serviceNow(), id: (prefix) => newId(prefix) });
    if (built) dock.send(built.op, built.pending);
    dock.disarm();
  }

  function setReadOnly(flag) {
    readOnly = flag;
    picker.disabled = flag;
    toolbar?.setReadOnly(flag);
    dock?.setReadOnly(flag);
  }

  // A replay frame's room replaces the live room on the map and in the feed;
  // live maps views wait until the replay ends.
  function showReplay(room) {
    inspector?.close();
    previewCounter += 1;
    const number = previewCounter;
    replayRoom = room;
    dock?.setReplay(room);
    if (!room) {
      if (liveView) showView(liveView);
      followRoomMap();
      return;
    }
    drawRoomObjects();
    const generation = acceptedGeneration;
    if (room.map && room.map !== mapView?.shownMap()) {
      desktop.mapsPreview(room.map).then((answer) => {
        if (disposed || number !== previewCounter || replayRoom !== room || generation !== acceptedGeneration) return;
        if (answer?.accountGeneration !== generation || answer.selectedMap !== room.map) return;
        mapView.update(answer);
        toolbar?.update(answer);
        drawRoomObjects();
      }, (error) => {
        if (disposed || number !== previewCounter || replayRoom !== room) return;
        dock?.setStatus(errorText(error, 'Replay map could not be loaded.'));
      });
    }
  }

  function onRoomView(view) {
    plans?.observe(view);
    replay?.observeRoom(view);
    const map = view?.room?.map;
    if (map) {
      section.dispatchEvent(new CustomEvent('map:roommap', { detail: { map } }));
      roomMap = map;
      if (awaitedMap === map) confirmed(map);
      followRoomMap();
    }
    queueMicrotask(drawRoomObjects);
  }

  // The shown map follows the room's. While this page's own change is on its
  // way to the room, views that still hold the old map are not followed.
  function followRoomMap() {
    const map = roomMap;
    if (!map || !liveView || replayRoom || disposed) return;
    if (awaitedMap && awaitedMap !== map) return;
    if (map === liveView.selectedMap || map === followingMap) return;
    selections += 1;
    const number = selections;
    const generation = acceptedGeneration;
    followingMap = map;
    desktop.mapsApply({ type: 'selectMap', map }).then((view) => {
      if (number !== selections) return;
      followingMap = null;
      if (generation === acceptedGeneration) accept(view);
      followRoomMap();
    }, () => {
      if (number === selections) followingMap = null;
    });
  }

  function confirmed(map) {
    clearTimeout(confirmTimer);
    awaitedMap = null;
    showResult(`Map changed to ${mapPageLabel(map)}.`, 'success');
  }

  async function selectMap(map) {
    const label = mapPageLabel(map);
    let intent = null;
    if (isRoom) {
      intent = roomIntent();
      if (!intent) {
        setPickerError('Join a live room before changing its map.');
        dock?.setStatus('Join a live room before changing its map.');
        showResult('Join a live room before changing its map.', 'error');
        return;
      }
      showResult(`Changing map to ${label}…`, 'pending');
    }
    picker.disabled = true;
    const generation = acceptedGeneration;
    selections += 1;
    const number = selections;
    followingMap = null;
    if (intent) {
      clearTimeout(confirmTimer);
      awaitedMap = map;
    }
    try {
      const view = await desktop.mapsApply({ type: 'selectMap', map });
      if (disposed || generation !== acceptedGeneration || number !== selections) return;
      accept(view);
      if (intent) {
        showResult(`Map change to ${label} queued; awaiting room update.`, 'pending');
        confirmTimer = setTimeout(() => {
          if (awaitedMap !== map) return;
          awaitedMap = null;
          showResult(`The room has not confirmed the change to ${label}. It may still be catching up.`, 'error');
          followRoomMap();
        }, 12_000);
        const answer = await desktop.roomApplyScoped(intent.accountGeneration, intent.roomGeneration, { op: 'map.set', map });
        if (answer?.room?.map === map && awaitedMap === map) confirmed(map);
      }
    } catch (error) {
      if (disposed || generation !== acceptedGeneration) return;
      clearTimeout(confirmTimer);
      if (awaitedMap === map) awaitedMap = null;
      followRoomMap();
      if (!mapView) showMapError(error);
      picker.value = liveView?.selectedMap ?? map;
      setPickerError(errorText(error, 'That map could not be loaded. The previous map is still shown.'));
      if (isRoom) showResult(errorText(error, 'Map change failed.'), 'error');
    } finally {
      if (!disposed && !readOnly) picker.disabled = false;
    }
  }
  picker.addEventListener('change', () => {
    if (!readOnly) selectMap(picker.value);
  });
  section.addEventListener('map:select', (event) => selectMap(event.detail?.map));

  function teardownMap() {
    objectsWithheld = false;
    artillery?.cleanup();
    artillery = null;
    replay?.cleanup();
    replay = null;
    replayRoom = null;
    plans?.cleanup();
    toolbar?.cleanup();
    dock?.cleanup();
    mapView?.cleanup();
    plans = null;
    toolbar = null;
    dock = null;
    mapView = null;
    inspector = null;
  }

  (async () => {
    const unlisten = await subscribeDesktop('roost://maps', (view) => accept(view));
    if (disposed) unlisten();
    else unsubscribers.push(unlisten);
    try {
      accept(await desktop.mapsSnapshot());
    } catch (error) {
      if (!disposed && !mapView) showMapError(error);
    }
  })();

  return () => {
    disposed = true;
    clearTimeout(confirmTimer);
    for (const unlisten of unsubscribers) unlisten();
    teardownMap();
    section.remove();
  };
}

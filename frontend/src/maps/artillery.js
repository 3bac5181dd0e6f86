// The artillery reference: weapon and trajectory, the weapon and target
// points, the native solver's answer (with a terrain height estimate when the
// user gives none), and the map's side length from the same solver for the
// scale bars. Counters drop answers that a newer request has overtaken.
import { desktop } from '../bridge.js';
import { buildElement } from '../dom.js';
import { attachPointDrag } from './point-drag.js';
import { createTerrain } from './terrain.js';

const trajectoryHints = {
  single: 'This weapon fires one arc.',
  low: 'Flatter arc, shorter flight time.',
  high: 'Higher arc. Terrain clearance is not calculated.',
};
const capital = (text) => String(text ?? '').charAt(0).toUpperCase() + String(text ?? '').slice(1);
const errorText = (error, fallback) =>
  error && typeof error === 'object' && typeof error.message === 'string' && error.message ? error.message : fallback;

// One terrain reader for as long as the module stays loaded. The program
// hands its pages the terrain host before any of their scripts run; without
// one there is no estimate.
let sharedTerrain = null;
function terrainReader() {
  if (!sharedTerrain) {
    const origin = typeof window.BASTION_ARTILLERY_ORIGIN === 'string' ? window.BASTION_ARTILLERY_ORIGIN.replace(/\/+$/, '') : '';
    sharedTerrain = createTerrain({ base: origin ? `${origin}/releases/assets-v1/data/terrain` : '' });
  }
  return sharedTerrain;
}

// Reads an optional number input by its own range and step rules.
export function optionalNumber(input, { min, max, step }) {
  const text = String(input.value ?? '').trim();
  if (text === '') return { value: null };
  const value = Number(text);
  if (!Number.isFinite(value) || value < min || value > max) return { error: true };
  const steps = (value - min) / step;
  if (Math.abs(steps - Math.round(steps)) > 1e-7) return { error: true };
  return { value };
}

// env: {isRoom, markerLayer, solutionHost (maps route) or null, setCalibration(metres),
// isReadOnly(), onRedraw(), mapsApply(action) (answers the maps view or throws), showError(text),
// drag: {enabled(), viewport, camera(), panBy(dx, dy)} when the markers can be dragged}
export function createArtillery(env) {
  let view = null;
  let mode = 'inspect';
  let gun = null;
  let target = null;
  let solveCounter = 0;
  let calibrationCounter = 0;
  let solution = null;
  let disposed = false;
  let dragging = false;

  const weapon = buildElement('select', [['aria-label', 'Artillery weapon']]);
  const trajectory = buildElement('select', [['aria-label', 'Trajectory']]);
  const hint = buildElement('p', [['class', 'v2-ops-hint']]);
  const modeButtons = ['inspect', 'weapon', 'target'].map((id) => {
    const titles = { weapon: 'Place the weapon', target: 'Place the target' };
    const b = buildElement('button', [['type', 'button'], ['aria-pressed', String(id === mode)], ['title', titles[id] ?? null]], [capital(id)]);
    b.addEventListener('click', () => {
      mode = id;
      render();
    });
    return [id, b];
  });
  const deltaZ = buildElement('input', [['type', 'number'], ['step', '0.1'], ['min', '-10000'], ['max', '10000'], ['placeholder', 'auto'],
    ['aria-label', 'Manual target minus gun elevation in metres']]);
  const velocity = buildElement('input', [['type', 'number'], ['step', '1'], ['min', '1'], ['max', '5000'], ['placeholder', 'measured m/s'],
    ['aria-label', 'Measured muzzle velocity in metres per second']]);
  const vacuum = buildElement('input', [['type', 'checkbox'], ['aria-label', 'Show independent ideal-vacuum terrain model']]);
  const step = buildElement('p', [['class', 'v2-ops-step'], ['role', 'status']]);
  const layersButton = buildElement('button', [
    ['type', 'button'], ['class', 'v2-button v2-ops-layers-button'], ['aria-label', 'Show or hide the map layers'],
  ], ['Layers']);
  const controls = buildElement('div', [['class', 'v2-ops-artillery-body']], [
    buildElement('h2', [['text', 'Artillery reference']]),
    layersButton,
    buildElement('label', [['class', 'v2-field']], [buildElement('span', [['text', 'Artillery weapon']]), weapon]),
    buildElement('label', [['class', 'v2-field']], [buildElement('span', [['text', 'Trajectory']]), trajectory]), hint,
    buildElement('div', [['class', 'v2-ops-modes'], ['role', 'group'], ['aria-label', 'What a map click does']], modeButtons.map(([, b]) => b)),
    buildElement('details', [['class', 'v2-ops-terrain']], [
      buildElement('summary', [['text', 'Terrain & flight']]),
      buildElement('label', [['class', 'v2-field']], [buildElement('span', [['text', 'ΔZ (metres, optional)']]), deltaZ]),
      buildElement('label', [['class', 'v2-field']], [buildElement('span', [['text', 'Muzzle velocity (m/s, optional)']]), velocity]),
      buildElement('label', [], [vacuum, ' Show ideal-vacuum terrain model']),
    ]),
    step,
  ]);
  const body = buildElement('div', [['class', 'v2-ops-solution-body'], ['text', 'Place a weapon and target point to calculate a reference.']]);
  const solutionPanel = buildElement('details', [['class', 'v2-ops-solution'], ['open', true]], [
    buildElement('summary', [['text', 'Firing solution']]), body,
  ]);
  env.solutionHost?.append(solutionPanel);
  layersButton.addEventListener('click', () => controls.dispatchEvent(new CustomEvent('ops:layers', { bubbles: true })));
  // In the narrow layout of the stage the page is given (operations.css marks
  // it on the panel), the solution only takes room while there is one to
  // show. An open Players dock beside a wide window narrows the stage as a
  // narrow window does. The layout is read again whenever the panel's host
  // changes size, and the panel follows only a change of layout, so a panel
  // the user opened or closed stays so.
  let forcedOpen = false;
  let folding = null;
  const folds = () => getComputedStyle(solutionPanel).getPropertyValue('--ops-solution-folds').trim() === '1';
  const syncOpen = () => {
    solutionPanel.open = !folding || forcedOpen;
  };
  const syncLayout = () => {
    const now = solutionPanel.isConnected && folds();
    if (now === folding) return;
    folding = now;
    syncOpen();
  };
  const layoutWatch = env.solutionHost && typeof ResizeObserver === 'function' ? new ResizeObserver(syncLayout) : null;
  layoutWatch?.observe(env.solutionHost);
  syncLayout();

  for (const input of [deltaZ, velocity, vacuum]) input.addEventListener('change', () => solve());

  async function action(kind, id) {
    weapon.disabled = true;
    trajectory.disabled = true;
    try {
      await env.mapsApply({ type: kind, id });
    } catch (error) {
      if (!disposed) env.showError(errorText(error, 'Map settings could not be saved.'));
    } finally {
      if (!disposed && !env.isReadOnly()) {
        weapon.disabled = false;
        trajectory.disabled = false;
      }
    }
  }
  weapon.addEventListener('change', () => action('selectWeapon', weapon.value));
  trajectory.addEventListener('change', () => action('selectTrajectory', trajectory.value));

  function setBody(children) {
    body.replaceChildren(...children);
  }

  function markerNode(letter, point, label) {
    const node = buildElement('button', [['type', 'button'], ['class', `v2-artillery-point is-${letter === 'W' ? 'weapon' : 'target'}`], ['aria-label', label]], [letter]);
    node.style.left = `${point[0] * 100}%`;
    node.style.top = `${point[1] * 100}%`;
    node.addEventListener('click', (event) => event.stopPropagation());
    if (env.drag) {
      attachPointDrag(node, {
        ...env.drag,
        move(next) {
          if (!dragging) env.markerLayer.querySelector('.v2-bn-solution-tag')?.remove();
          dragging = true;
          if (letter === 'W') gun = next;
          else target = next;
          node.style.left = `${next[0] * 100}%`;
          node.style.top = `${next[1] * 100}%`;
        },
        end() {
          dragging = false;
          if (disposed) return;
          drawPoints();
          solve();
        },
      });
    }
    return node;
  }

  function drawPoints() {
    // The dragged marker keeps its node (and its pointer capture) until release.
    if (dragging) return;
    env.markerLayer.replaceChildren();
    if (gun) env.markerLayer.append(markerNode('W', gun, 'Weapon marker, draggable'));
    if (target) env.markerLayer.append(markerNode('T', target, 'Target marker, draggable'));
    if (env.isRoom && gun && target && solution) {
      const mid = [(gun[0] + target[0]) / 2, (gun[1] + target[1]) / 2];
      const name = view?.artillery?.find((w) => w.id === view.selectedWeapon)?.name ?? 'Artillery';
      const tag = buildElement('div', [['class', 'v2-bn-solution-tag'], ['title', String(solution.qualification ?? '')]], [
        buildElement('strong', [['text', Number.isFinite(solution.distanceMetres) ? `${Math.round(solution.distanceMetres)} m` : 'Unknown']]),
        buildElement('span', [['text', Number.isFinite(solution.bearingDegrees) ? `${solution.bearingDegrees.toFixed(1)}°` : 'Unknown']]),
        buildElement('span', [['text', solution.state === 'outOfRange' ? 'Out of range' : solution.elevationLabel ?? 'Unknown']]),
        buildElement('small', [['text', `${name} · ${capital(view?.selectedTrajectory)} · community estimate`]]),
      ]);
      tag.style.left = `${mid[0] * 100}%`;
      tag.style.top = `${mid[1] * 100}%`;
      env.markerLayer.append(tag);
    }
  }

  function showSolution(answer) {
    const cell = (caption, value) => buildElement('div', [['class', 'v2-ops-cell']], [
      buildElement('span', [['text', caption]]), buildElement('strong', [['text', value]]),
    ]);
    const fixed = (value, digits, unit) => (Number.isFinite(value) ? `${value.toFixed(digits)}${unit}` : 'Unavailable');
    setBody([
      buildElement('div', [['class', 'v2-ops-grid']], [
        cell('Distance', fixed(answer.distanceMetres, 0, ' m')),
        cell('Bearing', fixed(answer.bearingDegrees, 1, '°')),
        cell('Elevation', answer.state === 'outOfRange' ? 'Out of range' : answer.elevationLabel ?? 'Unavailable'),
        cell('Target ΔZ', fixed(answer.terrainDeltaMetres, 1, ' m')),
        cell('Model angle', fixed(answer.modelAngleDegrees, 1, '°')),
        cell('Flight estimate', fixed(answer.flightTimeSeconds, 1, ' s')),
      ]),
      buildElement('p', [['class', 'v2-ops-qualification'], ['text', String(answer.qualification ?? '')]]),
    ]);
  }

  async function solve() {
    solveCounter += 1;
    const number = solveCounter;
    const current = () => !disposed && number === solveCounter;
    if (!view || !gun || !target) {
      forcedOpen = false;
      syncOpen();
      solution = null;
      setBody(['Place both weapon and target points to calculate a reference.']);
      drawPoints();
      return;
    }
    forcedOpen = true;
    syncOpen();
    setBody(['Calculating reference…']);
    const dz = optionalNumber(deltaZ, { min: -10000, max: 10000, step: 0.1 });
    if (dz.error) {
      solution = null;
      setBody(['Enter a height difference between -10,000 and 10,000 metres.']);
      drawPoints();
      return;
    }
    const mv = optionalNumber(velocity, { min: 1, max: 5000, step: 1 });
    if (mv.error) {
      solution = null;
      setBody(['Enter a muzzle velocity between 1 and 5,000 metres per second.']);
      drawPoints();
      return;
    }
    const request = {
      map: view.selectedMap, weapon: view.selectedWeapon, trajectory: view.selectedTrajectory, gun, target,
      applyTerrainEstimate: vacuum.checked, muzzleVelocityMps: mv.value,
      terrainDeltaMetres: dz.value, terrainSource: dz.value === null ? null : 'Manual measured input',
    };
    try {
      const answer = await desktop.artillerySolve(request);
      if (!current()) return;
      solution = answer;
      showSolution(answer);
      drawPoints();
      if (dz.value !== null || env.isRoom) return;
      let estimate = null;
      try {
        estimate = await terrainReader().estimate(view.selectedMap, gun, target);
      } catch {
        estimate = null;
      }
      if (!estimate || !current()) return;
      const second = await desktop.artillerySolve({ ...request, terrainDeltaMetres: estimate.delta, terrainSource: estimate.source });
      if (!current()) return;
      solution = second;
      showSolution(second);
      drawPoints();
    } catch (error) {
      if (!current()) return;
      solution = null;
      setBody([errorText(error, 'The reference could not be calculated.')]);
      drawPoints();
    }
  }

  async function calibrate() {
    calibrationCounter += 1;
    const number = calibrationCounter;
    const map = view?.selectedMap;
    if (!view?.artillery?.length) {
      env.setCalibration(null);
      return;
    }
    try {
      const answer = await desktop.artillerySolve({
        map, weapon: view.selectedWeapon, trajectory: view.selectedTrajectory, gun: [0, 0], target: [1, 0],
        applyTerrainEstimate: false, muzzleVelocityMps: null, terrainDeltaMetres: null, terrainSource: null,
      });
      if (disposed || number !== calibrationCounter || view?.selectedMap !== map) return;
      env.setCalibration(Number.isFinite(answer?.distanceMetres) && answer.distanceMetres > 0 ? answer.distanceMetres : null);
    } catch {
      if (!disposed && number === calibrationCounter) env.setCalibration(null);
    }
  }

  function render() {
    for (const [id, b] of modeButtons) {
      b.setAttribute('aria-pressed', String(id === mode));
      b.classList.toggle('is-selected', id === mode);
    }
    if (mode === 'weapon') step.textContent = 'Click the map to place the weapon.';
    else if (mode === 'target') step.textContent = 'Click the map to place the target.';
    else if (!gun) step.textContent = 'Choose Weapon, then click the map.';
    else if (!target) step.textContent = 'Choose Target, then click the map.';
    else step.textContent = 'Weapon and target placed. Drag either marker to adjust, or click a marker to read its facts.';
  }

  return {
    controls,
    mode: () => mode,
    update(mapsView) {
      const mapChanged = view && view.selectedMap !== mapsView.selectedMap;
      view = mapsView;
      if (mapChanged) {
        gun = null;
        target = null;
        solution = null;
      }
      weapon.replaceChildren(...(view.artillery ?? []).map((w) => buildElement('option', [['value', w.id], ['text', String(w.name ?? w.id)]])));
      weapon.value = view.selectedWeapon ?? '';
      const selected = (view.artillery ?? []).find((w) => w.id === view.selectedWeapon);
      trajectory.replaceChildren(...(selected?.trajectories ?? []).map((id) => buildElement('option', [['value', id], ['text', capital(id)]])));
      trajectory.value = view.selectedTrajectory ?? '';
      hint.textContent = trajectoryHints[view.selectedTrajectory] ?? '';
      hint.hidden = !hint.textContent;
      render();
      calibrate();
      solve();
    },
    // A map click in Weapon or Target mode; answers whether it was taken.
    place(point) {
      if (mode === 'weapon') gun = point;
      else if (mode === 'target') target = point;
      else return false;
      render();
      solve();
      return true;
    },
    setPair(newGun, newTarget) {
      gun = newGun;
      target = newTarget;
      solution = null;
      solve();
    },
    setFirstPoint(point) {
      gun = point;
      target = null;
      solution = null;
      drawPoints();
    },
    clear() {
      gun = null;
      target = null;
      solution = null;
      drawPoints();
    },
    showMessage(text) {
      setBody([text]);
    },
    cleanup() {
      disposed = true;
      solveCounter += 1;
      calibrationCounter += 1;
      layoutWatch?.disconnect();
    },
  };
}

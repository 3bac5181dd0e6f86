// The application shell module: the window frame the pages are drawn in. This
// first form draws the window chrome (drag region, minimise, maximise and
// close) and the product's start card; the routes and pages come with their
// own modules.
import { invokeDesktop } from './bridge.js';
import { actionButton, buildElement } from './dom.js';

function chrome() {
  return typeof window === 'undefined' ? undefined : window.__ROOST__?.window;
}

function windowControls() {
  const controls = buildElement('div', [['class', 'v2-window-controls']]);
  const win = chrome();
  if (!win) return controls;
  const maximise = actionButton('□', 'v2-window-button', () => win.toggleMaximize().then(label), 'Maximize window');
  const label = () =>
    win
      .isMaximized()
      .then((maximised) => maximise.setAttribute('aria-label', maximised ? 'Restore window' : 'Maximize window'))
      .catch(() => {});
  controls.append(
    actionButton('–', 'v2-window-button', () => win.minimize(), 'Minimize window'),
    maximise,
    actionButton('×', 'v2-window-button is-danger', () => win.close(), 'Close window'),
  );
  label();
  return controls;
}

function dragRegion() {
  const region = buildElement('div', [['class', 'v2-drag-region'], ['data-drag-region', true]], [
    buildElement('span', [['class', 'v2-wordmark'], ['text', 'TARNOCK ROOST']]),
  ]);
  const win = chrome();
  if (win) {
    region.addEventListener('mousedown', (event) => {
      if (event.button !== 0 || event.target.closest('button')) return;
      if (event.detail === 2) win.toggleMaximizeFromDrag().catch(() => {});
      else win.startDragging().catch(() => {});
    });
  }
  return region;
}

function mount(root) {
  const version = buildElement('p', [['class', 'v2-start-version'], ['data-app-version', '']]);
  root.replaceChildren(
    buildElement('header', [['class', 'v2-top']], [dragRegion(), windowControls()]),
    buildElement('main', [['class', 'v2-start']], [
      buildElement('p', [['class', 'v2-eyebrow'], ['text', 'Shared tactical map']]),
      buildElement('h1', [['class', 'v2-start-title'], ['text', 'TARNOCK ROOST']]),
      version,
    ]),
    buildElement('div', [['class', 'v2-live'], ['data-live-region', ''], ['aria-live', 'polite']]),
  );
  invokeDesktop('roost_app_version')
    .then((text) => {
      version.textContent = `Version ${text}`;
    })
    .catch(() => {});
}

const root = document.getElementById('app');
if (root) mount(root);

// The frameless window's own title bar: drag region, minimise, maximise and
// close, for the main window and the Players window.
import { buildElement } from '../dom.js';

const controls = {
  minimize: { label: 'Minimize window', symbol: '\u2212' },
  maximize: { label: 'Maximize window', symbol: '\u25A1' },
  restore: { label: 'Restore window', symbol: '\u2750' },
  close: { label: 'Close window', symbol: '\u00D7' },
};

function currentWindow() {
  try {
    const win = globalThis.window?.__ROOST__?.window;
    return win && typeof win === 'object' ? win : null;
  } catch {
    return null;
  }
}

function controlButton(kind, control) {
  return buildElement('button', [
    ['class', `v2-window-control v2-window-control-${kind}`],
    ['type', 'button'],
    ['aria-label', control.label],
    ['title', control.label],
    ['data-window-control', kind],
    ['text', control.symbol],
  ]);
}

function warn(error) {
  console.warn('TARNOCK ROOST window action failed', error);
}

// Runs a window action; a failure (thrown or rejected) is only logged.
function run(action) {
  try {
    return Promise.resolve(action()).catch((error) => warn(error));
  } catch (error) {
    warn(error);
    return Promise.resolve();
  }
}

export function buildWindowChrome(variant = 'main') {
  const identity = buildElement('div', [['class', 'v2-window-chrome-identity']], [
    buildElement('span', [['class', 'v2-window-chrome-brand'], ['text', 'TARNOCK ROOST']]),
  ]);
  if (variant === 'players') {
    identity.append(
      buildElement('span', [['class', 'v2-window-chrome-divider'], ['aria-hidden', 'true'], ['text', '/']]),
      buildElement('span', [['class', 'v2-window-chrome-context'], ['text', 'PLAYERS']]),
    );
  }
  const minimize = controlButton('minimize', controls.minimize);
  const maximize = controlButton('maximize', controls.maximize);
  maximize.setAttribute('data-maximized', 'false');
  const close = controlButton('close', controls.close);
  const header = buildElement('header', [
    ['class', `v2-window-chrome v2-window-chrome-${variant}`],
    ['data-drag-region', 'deep'],
    ['aria-label', 'TARNOCK ROOST window controls'],
  ], [
    identity,
    buildElement('div', [['class', 'v2-window-chrome-spacer']]),
    buildElement('div', [['class', 'v2-window-chrome-controls'], ['aria-label', 'Window controls']], [minimize, maximize, close]),
  ]);

  const win = currentWindow();
  const ready = Boolean(win && ['minimize', 'toggleMaximize', 'isMaximized', 'close'].every((name) => typeof win[name] === 'function'));
  header.setAttribute('data-window-chrome-ready', ready ? 'true' : 'false');

  const showMaximized = (maximized) => {
    const control = maximized ? controls.restore : controls.maximize;
    maximize.setAttribute('data-maximized', maximized ? 'true' : 'false');
    maximize.setAttribute('aria-label', control.label);
    maximize.setAttribute('title', control.label);
    maximize.textContent = control.symbol;
  };
  const refresh = () => {
    if (!ready) return Promise.resolve();
    try {
      return Promise.resolve(win.isMaximized()).then((value) => showMaximized(value === true), () => {});
    } catch {
      return Promise.resolve();
    }
  };

  if (ready) {
    minimize.addEventListener('click', () => run(() => win.minimize()));
    maximize.addEventListener('click', () => run(() => win.toggleMaximize()).then(refresh));
    close.addEventListener('click', () => run(() => win.close()));
    // The whole header drags the window; its buttons stay buttons.
    header.addEventListener('mousedown', (event) => {
      if (event.button !== 0 || event.target.closest?.('button')) return;
      if (event.detail === 2 && typeof win.toggleMaximizeFromDrag === 'function') {
        run(() => win.toggleMaximizeFromDrag()).then(refresh);
      } else if (typeof win.startDragging === 'function') {
        run(() => win.startDragging());
      }
    });
  }

  const onWindowChange = () => {
    refresh();
  };
  window.addEventListener('resize', onWindowChange);
  window.addEventListener('focus', onWindowChange);
  refresh();

  let disposed = false;
  header.disposeWindowChrome = () => {
    if (disposed) return;
    disposed = true;
    window.removeEventListener('resize', onWindowChange);
    window.removeEventListener('focus', onWindowChange);
  };
  return header;
}

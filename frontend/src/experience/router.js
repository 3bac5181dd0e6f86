// The router wired to this document: the address's hash, the frame's stage,
// the built page modules and the room snapshot for the home page.
import { desktop, onSettingsStored } from '../bridge.js';
import { buildElement } from '../dom.js';
import { loadPageModule } from './pages.js';
import { createRouterCore } from './router-core.js';

function stageView(getFrame) {
  const stage = () => getFrame().stage;
  return {
    showLoading(title) {
      // The static frame's home skeleton stands in until the first page draws.
      if (stage().querySelector(':scope > [data-static-home]')) return;
      stage().replaceChildren(
        buildElement('div', [['class', 'v2-route-loading']], [
          buildElement('div', [['class', 'roost-route-loading-inner']], [
            buildElement('span', [['class', 'roost-route-spinner'], ['aria-hidden', 'true']]),
            buildElement('span', [['text', `Opening ${title}…`]]),
          ]),
        ]),
      );
    },
    createHost() {
      return buildElement('div', [['class', 'v2-route-host']]);
    },
    showPage(host) {
      const element = stage();
      element.replaceChildren(host);
      element.scrollTop = 0;
      const app = document.getElementById('app');
      if (app?.querySelector('dialog[open]')) return;
      // The keyboard goes to the page's first field (`data-initial-focus`) as
      // the page shows, in this same step. Put off to an animation frame, it
      // would come seconds late while the web view starts drawing, and pull
      // the keyboard out of a field the user had clicked into meanwhile.
      const first = host.querySelector('[data-initial-focus]');
      first?.focus({ preventScroll: true });
      if (!first || document.activeElement !== first) element.focus({ preventScroll: true });
    },
    showError(message, retry) {
      const button = buildElement('button', [['class', 'v2-button v2-button-primary'], ['type', 'button'], ['text', 'Retry workspace']]);
      button.addEventListener('click', () => retry());
      stage().replaceChildren(
        buildElement('section', [['class', 'v2-workspace v2-error-state']], [
          buildElement('strong', [['text', 'Workspace unavailable']]),
          buildElement('p', [['text', message]]),
          button,
        ]),
      );
    },
    closeDialogs() {
      for (const dialog of document.querySelectorAll('body > dialog[open]')) {
        try {
          dialog.close();
        } catch {
          dialog.removeAttribute('open');
        }
      }
    },
  };
}

const hashLocation = {
  getHash: () => window.location.hash,
  setHash: (hash) => {
    window.location.hash = hash;
  },
};

// options: shellSettings, bootstrap (the record itself; the settings page's
// save replaces its `settings`), clients {socialClient, squadPostClient}.
export function createRouter(options = {}) {
  let frame = options.frame ?? null;
  const router = createRouterCore({
    location: hashLocation,
    view: stageView(() => frame),
    loadModule: loadPageModule,
    fetchRoomView: () => desktop.roomSnapshot(),
    onSettingsStored,
    ...options,
  });
  return {
    ...router,
    attach(newFrame) {
      frame = newFrame;
      router.attach(newFrame);
    },
  };
}

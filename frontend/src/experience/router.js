// The router wired to this document: the address's hash, the frame's stage,
// the built page modules and the room snapshot for the home page.
import { desktop, onSettingsStored } from '../bridge.js';
import { buildElement } from '../dom.js';
import { loadPageModule } from './pages.js';
import { createRouterCore } from './router-core.js';

// What the user types into a page: text fields and text areas, never the
// choices (a select or a box reports its change at once, and the page keeps it).
const textFieldTypes = new Set(['', 'text', 'search', 'email', 'url', 'tel', 'number', 'password']);
function isTextField(element) {
  if (element instanceof HTMLTextAreaElement) return !element.readOnly && !element.disabled;
  if (!(element instanceof HTMLInputElement)) return false;
  return textFieldTypes.has(element.getAttribute('type') ?? '') && !element.readOnly && !element.disabled;
}

// The mark a field keeps from one drawing of its page to the next.
function fieldKey(element) {
  return element.getAttribute('name') || element.getAttribute('aria-label') || element.id || null;
}

function matchingField(host, key) {
  return [...host.querySelectorAll('input, textarea')].find((field) => isTextField(field) && fieldKey(field) === key) ?? null;
}

// The fields of each shown page the user typed into.
const typedFields = new WeakSet();

function watchTyping(host) {
  host.addEventListener('input', (event) => {
    if (isTextField(event.target)) typedFields.add(event.target);
  });
}

function restoreTyping(host, kept) {
  for (const { key, value } of kept.values) {
    const field = matchingField(host, key);
    if (!field || field.value === value) continue;
    field.value = value;
    typedFields.add(field);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }
}

function selectRange(field, start, end) {
  if (start === null || end === null) return;
  try {
    field.setSelectionRange(start, end);
  } catch {
    // A number field has no selection.
  }
}

function stageView(getFrame) {
  const stage = () => getFrame().stage;
  return {
    // What the user is typing on the shown page, for the same page drawn
    // again: the typed fields' text, the field that has the keyboard and the
    // scroll position.
    keepTyping() {
      const element = stage();
      const host = element.querySelector(':scope > .v2-route-host');
      if (!host) return null;
      const values = [];
      for (const field of host.querySelectorAll('input, textarea')) {
        const key = fieldKey(field);
        if (key && typedFields.has(field) && isTextField(field)) values.push({ key, value: field.value });
      }
      const active = document.activeElement;
      let focus = null;
      if (active && host.contains(active)) {
        const key = isTextField(active) ? fieldKey(active) : null;
        focus = key ? { key, start: active.selectionStart ?? null, end: active.selectionEnd ?? null } : { key: null };
      }
      return { values, focus, scrollTop: element.scrollTop };
    },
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
    // `kept` is what keepTyping took from the page this one draws again.
    showPage(host, kept = null) {
      const element = stage();
      watchTyping(host);
      element.replaceChildren(host);
      if (kept) restoreTyping(host, kept);
      element.scrollTop = kept ? kept.scrollTop : 0;
      const app = document.getElementById('app');
      if (app?.querySelector('dialog[open]')) return;
      if (kept) {
        // Drawn again under the user's hands: the keyboard stays in the field
        // it was in, and never lands on a control that acts on a key press.
        const field = kept.focus?.key ? matchingField(host, kept.focus.key) : null;
        if (field) {
          field.focus({ preventScroll: true });
          selectRange(field, kept.focus.start, kept.focus.end);
          return;
        }
        const first = host.querySelector('[data-initial-focus]');
        if (first && isTextField(first)) first.focus({ preventScroll: true });
        if (!first || document.activeElement !== first) element.focus({ preventScroll: true });
        return;
      }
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

// Sharing the loadout being edited: the toolbar's chip and "Share" toggle,
// the sharing panel, and the flow that carries one request across redraws of
// the same document.
import { desktop } from '../bridge.js';
import { actionButton, announce, buildElement } from '../dom.js';
import {
  VISIBILITIES,
  copyText,
  capitalised,
  currentGeneration,
  errorText,
  sentence,
  visibilityDescription,
  visibilityLabel,
} from './common.js';

const changedText = 'The loadout changed before sharing could finish.';

// isCurrent(): whether the mount may still touch the page.
export function createSharingFlow(isCurrent) {
  let counter = 0;
  let busy = false;
  let bound = null;
  let link = null;
  let confirmed = null;
  let lastStatus = null;

  function reset() {
    counter += 1;
    busy = false;
    link = null;
    confirmed = null;
    lastStatus = null;
  }

  function replay() {
    if (!bound) return;
    bound.setBusy(busy);
    if (confirmed) bound.setConfirmed(confirmed);
    if (link) bound.setLink(link);
    if (lastStatus) bound.setStatus(lastStatus);
  }

  const status = (text) => {
    lastStatus = text;
    bound?.setStatus(text);
  };

  return {
    bind(drawing) {
      if (!bound || bound.documentId !== drawing.documentId || bound.generation !== drawing.generation) reset();
      bound = drawing;
      replay();
    },
    invalidate() {
      reset();
      bound = null;
    },
    async share(descriptor, visibility) {
      if (busy || !bound || !isCurrent()) return;
      if (descriptor.documentId !== bound.documentId || descriptor.generation !== bound.generation) return;
      busy = true;
      counter += 1;
      const mine = counter;
      bound.setBusy(true);
      const live = () => mine === counter && isCurrent();
      const word = capitalised(visibility);
      let saved = false;
      try {
        if (descriptor.dirty || !descriptor.persisted) {
          status('Saving draft before sharing…');
          const view = await desktop.builderSave();
          saved = true;
          if (!live()) return;
          if (view?.document?.id !== descriptor.documentId || (currentGeneration() ?? 0) !== descriptor.generation) {
            throw { changed: true };
          }
        }
        status(`Sharing as ${word}…`);
        const answer = await desktop.libraryShareCurrent(descriptor.documentId, visibility);
        if (!live()) return;
        const url = typeof answer?.shareUrl === 'string' && answer.shareUrl ? answer.shareUrl : null;
        confirmed = visibility;
        bound.setConfirmed(visibility);
        if (!url) {
          if (visibility === 'unlisted') status('Unlisted publication confirmed. This device has no copyable link; rotate the link in your library to create one.');
          else if (visibility === 'public') status('Published, but no link was returned. Reopen the library to copy it.');
          else status(`${word} · saved`);
          return;
        }
        link = url;
        bound.setLink(url);
        const copied = await copyText(url);
        if (!live()) return;
        status(copied ? `${word} · link copied` : `${word} · confirmed; copy failed. Retry copy.`);
      } catch (error) {
        if (!live()) return;
        if (error?.changed) status(changedText);
        else if (error?.code === 'partial_success') status(errorText(error));
        else status(`${saved ? 'Draft saved; sharing could not be completed.' : 'Sharing could not be completed.'} ${errorText(error)}`);
      } finally {
        if (mine === counter) {
          busy = false;
          bound?.setBusy(false);
        }
      }
    },
  };
}

const markBusy = (button, on) => {
  button.disabled = on;
  if (on) button.setAttribute('aria-busy', 'true');
  else button.removeAttribute('aria-busy');
};

// Answers {chip, toggle, panel} for the toolbar and the main column.
export function sharingControls(view, statusLine, flow, setStatus) {
  if (view.readOnly) {
    return { chip: buildElement('span', [['class', 'v2-chip v2-visibility-chip'], ['text', visibilityLabel(view.visibility)]]), toggle: null, panel: null };
  }
  const chip = buildElement('span', [['class', 'v2-chip v2-visibility-chip'], ['hidden', true]]);
  const select = buildElement('select', [['class', 'v2-input'], ['aria-label', 'Loadout visibility']]);
  for (const value of VISIBILITIES) select.append(buildElement('option', [['value', value], ['text', visibilityLabel(value)]]));
  select.value = VISIBILITIES.includes(view.visibility) ? view.visibility : 'private';
  const description = buildElement('p', [['class', 'v2-share-description'], ['text', visibilityDescription(select.value)]]);
  select.addEventListener('change', () => {
    description.textContent = visibilityDescription(select.value);
  });
  const linkField = buildElement('input', [['class', 'v2-input'], ['readonly', true], ['aria-label', 'Share link']]);
  const copy = actionButton('Copy link', 'v2-button', async () => {
    setStatus((await copyText(linkField.value)) ? 'Link copied.' : 'The link could not be copied. Select it and copy it by hand.');
  });
  const linkRow = buildElement('div', [['class', 'v2-share-link'], ['hidden', true]], [
    buildElement('label', [['class', 'v2-field-label'], ['text', 'Share link']]), linkField, copy,
  ]);
  const apply = actionButton('Apply sharing', 'v2-button v2-button-primary', () => {
    const visibility = select.value;
    if (visibility !== 'private' && !view.publicationReady) {
      const text = 'Not shared: fix the items listed under Review first.';
      setStatus(text);
      announce(text);
      return;
    }
    flow.share({
      documentId: view.document?.id,
      generation: currentGeneration() ?? 0,
      visibility: view.visibility,
      dirty: view.dirty,
      persisted: view.persisted,
    }, visibility);
  });
  const panel = buildElement('section', [['class', 'v2-builder-panel is-sharing'], ['hidden', true]], [
    buildElement('h2', [['text', 'Sharing']]),
    buildElement('p', [['text', 'Choose who can open this loadout, then apply it.']]),
    buildElement('div', [['class', 'v2-share-row']], [select, apply]),
    description,
    buildElement('ul', [['class', 'v2-share-options']], VISIBILITIES.map((value) => buildElement('li', [['text', visibilityDescription(value)]]))),
    linkRow,
  ]);
  const toggle = buildElement('button', [['type', 'button'], ['class', 'v2-button'], ['aria-expanded', 'false'], ['text', 'Share']]);
  const showPanel = (open) => {
    panel.hidden = !open;
    toggle.setAttribute('aria-expanded', String(open));
  };
  toggle.addEventListener('click', () => {
    showPanel(panel.hidden);
    if (!panel.hidden) select.focus();
  });
  flow.bind({
    documentId: view.document?.id,
    generation: currentGeneration() ?? 0,
    setBusy: (on) => {
      markBusy(apply, on);
      markBusy(copy, on);
    },
    setStatus: (text) => {
      statusLine.textContent = sentence(text);
      announce(sentence(text));
    },
    setConfirmed: (visibility) => {
      chip.hidden = false;
      chip.textContent = visibilityLabel(visibility);
      select.value = visibility;
      description.textContent = visibilityDescription(visibility);
    },
    setLink: (url) => {
      linkField.value = url;
      linkRow.hidden = false;
      showPanel(true);
    },
  });
  return { chip, toggle, panel };
}

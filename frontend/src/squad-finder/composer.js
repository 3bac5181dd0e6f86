// The Find Squad page's composer: the post form, its review with a preview
// card, and publishing. It is built once per mount and kept across draws, so
// typing (an input-method composition included) is never interrupted; each
// draw sets the fields back from the draft, except one mid-composition.
import { buildElement } from '../dom.js';
import { serviceNow } from '../service-clock.js';
import { checkbox, field, select } from './controls.js';
import {
  ACTIVITIES,
  NUMERIC_LIMITS,
  POST_REGIONS,
  ROOM_CODE_PATTERN,
  TEXT_LIMITS,
  draftInput,
  draftRoomCode,
  newDraft,
  numericDraftValue,
} from './model.js';

// page: {state, client, run(key, task, outcome), changeTab(tab), draw(),
// card(post, tab)}.
export function createComposer(page) {
  const { state, client, run, changeTab, draw } = page;
  let draft = newDraft();
  let editing = null;
  // The texts as typed, beside the draft's numbers and code.
  let raw = { capacity: '4', expiresHours: '4', roomCode: '' };
  const composing = new Set();

  const heading = buildElement('h2', [['class', 'social-lfg-composer-title']]);
  const errorSlot = buildElement('div', [['class', 'social-lfg-composer-error']]);
  const retry = buildElement('button', [
    ['type', 'button'],
    ['class', 'v2-button v2-button-primary social-lfg-retry'],
    ['data-lfg-action', 'retry'],
    ['text', 'Retry'],
  ]);
  retry.addEventListener('click', () => state.lastPublish?.());
  const errorText = buildElement('p', [['class', 'social-lfg-error-text'], ['role', 'alert']]);
  errorSlot.append(errorText, retry);

  const inputs = {
    title: buildElement('input', [['type', 'text'], ['name', 'title'], ['maxlength', TEXT_LIMITS.title], ['required', true]]),
    description: buildElement('textarea', [['name', 'description'], ['maxlength', TEXT_LIMITS.description], ['rows', 4]]),
    region: select('region', POST_REGIONS, draft.region),
    activity: select('activity', ACTIVITIES, draft.activity),
    language: buildElement('input', [
      ['type', 'text'],
      ['name', 'language'],
      ['maxlength', TEXT_LIMITS.language],
      ['required', true],
    ]),
    capacity: buildElement('input', [
      ['type', 'number'],
      ['name', 'capacity'],
      ['min', NUMERIC_LIMITS.capacity.min],
      ['max', NUMERIC_LIMITS.capacity.max],
      ['step', 1],
      ['maxlength', 2],
      ['inputmode', 'numeric'],
    ]),
    expiresHours: buildElement('input', [
      ['type', 'number'],
      ['name', 'expiresHours'],
      ['min', NUMERIC_LIMITS.expiresHours.min],
      ['max', NUMERIC_LIMITS.expiresHours.max],
      ['step', 1],
      ['maxlength', 2],
      ['inputmode', 'numeric'],
    ]),
    roomCode: buildElement('input', [
      ['type', 'text'],
      ['name', 'roomCode'],
      ['maxlength', TEXT_LIMITS.roomCode],
      ['autocomplete', 'off'],
      ['spellcheck', false],
      ['pattern', ROOM_CODE_PATTERN],
      ['placeholder', 'Only accepted players can see this'],
    ]),
  };
  const mic = checkbox('micRequired', 'Microphone required', false);
  inputs.micRequired = mic.input;
  // The required texts that spaces alone do not fill: the browser's own
  // check takes them, so the review would show an empty heading.
  const blankRefusals = { title: 'Enter a title for the post.', language: 'Enter the language the squad speaks.' };

  const write = {
    title: (value) => (draft.title = value),
    description: (value) => (draft.description = value),
    region: (value) => (draft.region = value),
    activity: (value) => (draft.activity = value),
    language: (value) => (draft.language = value),
    capacity: (value) => (raw.capacity = value),
    expiresHours: (value) => (raw.expiresHours = value),
    roomCode: (value) => {
      raw.roomCode = value;
      draft.roomCode = draftRoomCode(value);
    },
  };
  for (const [name, input] of Object.entries(inputs)) {
    const take = () => {
      if (name === 'micRequired') draft.micRequired = input.checked;
      else write[name](input.value);
      if (name in blankRefusals) input.setCustomValidity('');
    };
    input.addEventListener('input', take);
    input.addEventListener('change', take);
    input.addEventListener('compositionstart', () => composing.add(name));
    input.addEventListener('compositionend', () => {
      composing.delete(name);
      take();
    });
  }

  const cancel = buildElement('button', [
    ['type', 'button'],
    ['class', 'v2-button social-lfg-cancel'],
    ['data-lfg-action', 'cancel'],
    ['text', 'Cancel'],
  ]);
  cancel.addEventListener('click', () => changeTab(editing ? 'my_posts' : 'browse'));
  const reviewButton = buildElement('button', [
    ['type', 'submit'],
    ['class', 'v2-button v2-button-primary social-lfg-review-button'],
    ['data-lfg-action', 'review'],
    ['text', 'Review post'],
  ]);
  const form = buildElement('form', [['class', 'social-lfg-form']], [
    field('Title', inputs.title),
    field('Description', inputs.description, 'is-wide'),
    field('Region', inputs.region),
    field('Activity', inputs.activity),
    field('Language', inputs.language),
    field('Squad size', inputs.capacity),
    field('Expires in hours', inputs.expiresHours),
    mic.element,
    field('Private room code (optional)', inputs.roomCode, 'is-wide'),
    buildElement('div', [['class', 'social-lfg-form-actions']], [cancel, reviewButton]),
  ]);
  // The browser's own checks (required, lengths, ranges, the code's
  // pattern) run before this is called.
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const blank = Object.keys(blankRefusals).find((name) => !inputs[name].value.trim());
    if (blank) {
      inputs[blank].setCustomValidity(blankRefusals[blank]);
      inputs[blank].reportValidity();
      return;
    }
    draft.title = draft.title.trim();
    draft.description = draft.description.trim();
    draft.language = draft.language.trim();
    draft.capacity = numericDraftValue(raw.capacity, draft.capacity, NUMERIC_LIMITS.capacity);
    draft.expiresHours = numericDraftValue(raw.expiresHours, draft.expiresHours, NUMERIC_LIMITS.expiresHours);
    draft.roomCode = draftRoomCode(raw.roomCode);
    if (editing) draft.expectedRevision = editing.revision;
    resetRaw();
    state.review = true;
    draw();
  });

  const reviewLine = buildElement('p', [
    ['class', 'social-lfg-review-line'],
    ['text', 'Review the public post. Room codes remain private to you and accepted players.'],
  ]);
  const previewSlot = buildElement('div', [['class', 'social-lfg-preview']]);
  const back = buildElement('button', [
    ['type', 'button'],
    ['class', 'v2-button social-lfg-back'],
    ['data-lfg-action', 'back'],
    ['text', 'Back to edit'],
  ]);
  back.addEventListener('click', () => {
    state.review = false;
    draw();
    inputs.title.focus({ preventScroll: true });
  });
  const publishButton = buildElement('button', [
    ['type', 'button'],
    ['class', 'v2-button v2-button-primary social-lfg-publish'],
    ['data-lfg-action', 'publish'],
  ]);
  publishButton.addEventListener('click', () => publish());
  const reviewPanel = buildElement('div', [['class', 'social-lfg-review']], [
    reviewLine,
    previewSlot,
    buildElement('div', [['class', 'social-lfg-form-actions']], [back, publishButton]),
  ]);

  const element = buildElement('section', [['class', 'social-composer'], ['aria-labelledby', 'social-lfg-composer-title']], [
    heading,
    errorSlot,
    form,
    reviewPanel,
  ]);
  heading.id = 'social-lfg-composer-title';

  function resetRaw() {
    raw = { capacity: String(draft.capacity), expiresHours: String(draft.expiresHours), roomCode: draft.roomCode ?? '' };
  }

  function published() {
    editing = null;
    state.editing = null;
    state.review = false;
    state.lastPublish = null;
    state.tab = 'my_posts';
  }

  function publish() {
    const target = editing;
    const input = draftInput(draft, Boolean(target));
    state.lastPublish = publish;
    run('publish', () => (target ? client.update(target.id, input) : client.create(input)), {
      done: published,
      // The service has the post; only the list did not reload. Sending
      // it again would publish it twice.
      failed: (error) => {
        if (error?.code === 'post_saved_reload_failed') published();
      },
    });
  }

  function setValue(name, value) {
    const input = inputs[name];
    if (composing.has(name)) return;
    if (name === 'micRequired') input.checked = Boolean(value);
    else if (input.value !== value) input.value = value;
  }

  return {
    element,
    start(nextDraft, post) {
      draft = nextDraft;
      editing = post ? { id: post.id, revision: post.revision } : null;
      state.editing = editing;
      resetRaw();
    },
    refresh() {
      heading.textContent = editing ? 'Edit squad post' : 'Create squad post';
      errorSlot.hidden = !state.error;
      errorText.textContent = state.error;
      retry.disabled = Boolean(state.busy) || !state.lastPublish;
      for (const name of ['title', 'description', 'region', 'activity', 'language']) setValue(name, draft[name]);
      setValue('capacity', raw.capacity);
      setValue('expiresHours', raw.expiresHours);
      setValue('roomCode', raw.roomCode);
      setValue('micRequired', draft.micRequired);
      form.hidden = state.review;
      reviewPanel.hidden = !state.review;
      publishButton.textContent = editing ? 'Save changes' : 'Publish post';
      publishButton.disabled = Boolean(state.busy);
      if (state.review) previewSlot.replaceChildren(page.card(previewPost(), 'preview'));
    },
  };

  function previewPost() {
    // Previewed on the services' clock, as the real card is read.
    const now = serviceNow();
    return {
      ...draft,
      id: 'preview',
      owner: { id: '', name: 'You' },
      memberCount: 1,
      createdAt: now,
      updatedAt: now,
      expiresAt: now + draft.expiresHours * 3_600_000,
      status: 'open',
      revision: editing?.revision ?? 0,
      ownedByMe: true,
      requestStatus: null,
      requests: [],
      requestsNextCursor: null,
    };
  }
}

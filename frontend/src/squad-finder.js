// The Find Squad page: open squad posts by region, activity and microphone,
// the player's own posts with their join requests, the posts they asked to
// join, the owners they blocked, and the composer that publishes and edits a
// post.
//
// The native squad-post service holds everything. The page takes one
// snapshot when mounted, then lives on `roost://lfg` and on the views its
// own actions answer, keeping the newest by (accountGeneration, requestId).
// One action runs at a time; its outcome is dropped once the mount is gone
// or the account changed under it. Each draw rebuilds the page but the
// composer, which is built once per mount so typing (an input-method
// composition included) is never interrupted.
import { buildElement } from './dom.js';
import { animatePageEnter, staggerItems } from './experience.js';
import { emptyState, errorState, signedOutState, stateCard } from './states.js';
import { bindTablist } from './tablist.js';
import {
  ACTIVITIES,
  DEFAULT_FILTERS,
  NUMERIC_LIMITS,
  POST_REGIONS,
  REGIONS,
  ROOM_CODE_PATTERN,
  TEXT_LIMITS,
  draftFromPost,
  draftInput,
  draftRoomCode,
  failureText,
  filtersOf,
  isDefaultFilters,
  isExpired,
  isFull,
  isNewerView,
  newDraft,
  numericDraftValue,
  stateChip,
  timeLeft,
} from './squad-finder/model.js';

export { NUMERIC_LIMITS, numericDraftValue };

const TABS = Object.freeze([
  ['browse', 'Browse'],
  ['new', 'New post'],
  ['my_posts', 'My posts'],
  ['my_requests', 'My requests'],
  ['blocked', 'Blocked'],
]);

const rootClasses = ['v2-workspace', 'social-root', 'social-lfg-root'];

function field(label, control, className = '') {
  return buildElement('label', [['class', `v2-field social-lfg-field${className ? ` ${className}` : ''}`]], [
    buildElement('span', [['class', 'v2-field-label'], ['text', label]]),
    control,
  ]);
}

function select(name, values, value) {
  const element = buildElement(
    'select',
    [['name', name]],
    values.map((option) => buildElement('option', [['value', option], ['text', option]])),
  );
  element.value = value;
  return element;
}

function checkbox(name, label, checked) {
  const input = buildElement('input', [['type', 'checkbox'], ['name', name]]);
  input.checked = Boolean(checked);
  return {
    input,
    element: buildElement('label', [['class', 'social-lfg-check']], [input, buildElement('span', [['text', label]])]),
  };
}

export function mountSquadFinder(container, squadPostClient) {
  const state = {
    view: null,
    tab: 'browse',
    busy: '',
    error: '',
    editing: null,
    review: false,
    armedDelete: null,
    armedBlock: null,
    reportOpen: null,
    requestsOpen: null,
    lastPublish: null,
    entered: false,
    disposed: false,
  };
  // What a redraw must not lose: the filters chosen but not applied, the
  // report being written, and what the cards were last drawn from.
  let filterDraft = { ...DEFAULT_FILTERS };
  let filterSource = null;
  let reportText = '';
  let drawnList = null;
  let unsubscribe = null;

  container.classList.add(...rootClasses);

  const head = buildElement('header', [['class', 'v2-page-head social-lfg-head']], [
    buildElement('p', [['class', 'v2-eyebrow'], ['text', 'SOCIAL']]),
    buildElement('h1', [['text', 'Find a squad']]),
    buildElement('p', [['class', 'v2-page-intro'], ['text', 'Open squads looking for players, plus your own listing.']]),
  ]);
  const tabs = buildElement('nav', [
    ['class', 'social-tabs'],
    ['role', 'tablist'],
    ['aria-label', 'Squad finder views'],
  ]);
  const helper = buildElement('p', [
    ['class', 'social-lfg-helper'],
    ['text', 'Browse public posts. Joining always requires an explicit action.'],
  ]);
  const content = buildElement('div', [['class', 'social-lfg-content']]);
  container.replaceChildren(head, tabs, helper, content);

  const signedIn = () => Boolean(state.view?.signedIn);

  // ---- views and actions ----

  function accept(view) {
    if (!isNewerView(state.view, view)) return false;
    state.view = view;
    const filters = filtersOf(view);
    const key = JSON.stringify(filters);
    if (key !== filterSource) {
      filterSource = key;
      filterDraft = filters;
    }
    return true;
  }

  function follow(view) {
    if (state.disposed || !accept(view)) return;
    if (state.tab !== 'new' && typeof view.view === 'string') state.tab = view.view;
    draw();
  }

  async function run(key, task, outcome = {}) {
    if (state.busy || state.disposed) return;
    state.busy = key;
    state.error = '';
    const generation = state.view ? Number(state.view.accountGeneration) : null;
    const current = () =>
      !state.disposed && (generation === null || Number(state.view?.accountGeneration) === generation);
    draw();
    try {
      const result = await task();
      if (current()) {
        accept(result);
        outcome.done?.(result);
      }
    } catch (error) {
      if (current()) {
        state.error = failureText(error);
        outcome.failed?.(error);
      }
    } finally {
      if (!state.disposed) {
        state.busy = '';
        draw();
      }
    }
  }

  function changeTab(tab) {
    if (state.busy) return;
    state.editing = null;
    state.review = false;
    state.armedDelete = null;
    state.armedBlock = null;
    state.reportOpen = null;
    state.requestsOpen = null;
    reportText = '';
    state.tab = tab;
    if (tab === 'new') {
      composer.start(newDraft(), null);
      draw();
      return;
    }
    run(`view-${tab}`, () => squadPostClient.snapshot(tab));
  }

  const reloadTab = () => changeTab(state.tab === 'new' ? 'browse' : state.tab);

  // ---- the composer ----

  const composer = createComposer();

  function createComposer() {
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
      run('publish', () => (target ? squadPostClient.update(target.id, input) : squadPostClient.create(input)), {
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
        if (state.review) previewSlot.replaceChildren(card(previewPost(), 'preview'));
      },
    };

    function previewPost() {
      const now = Date.now();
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

  // ---- drawing ----

  function button(label, action, { primary = false, danger = false, disabled = false, onClick, aria = [] } = {}) {
    const classes = ['v2-button', 'social-lfg-action'];
    if (primary) classes.push('v2-button-primary');
    if (danger) classes.push('v2-button-danger');
    const element = buildElement(
      'button',
      [['type', 'button'], ['class', classes.join(' ')], ['data-lfg-action', action], ['disabled', disabled || Boolean(state.busy)], ...aria],
      [label],
    );
    if (onClick) element.addEventListener('click', onClick);
    return element;
  }

  function drawTabs() {
    const shown = TABS.filter(([tab]) => tab !== 'blocked' || state.tab === 'blocked' || (state.view?.blocks?.length ?? 0) > 0);
    const entries = shown.map(([tab, label]) => {
      const element = buildElement('button', [
        ['type', 'button'],
        ['class', `social-tab${state.tab === tab ? ' is-active' : ''}`],
        ['role', 'tab'],
        ['aria-selected', state.tab === tab ? 'true' : 'false'],
        ['data-lfg-tab', tab],
        ['text', label],
      ]);
      const choose = () => changeTab(tab);
      element.addEventListener('click', choose);
      return [element, choose];
    });
    tabs.replaceChildren(...entries.map(([element]) => element));
    bindTablist('squad-finder-views', tabs, entries, Math.max(0, shown.findIndex(([tab]) => tab === state.tab)));
  }

  function notice() {
    const text = state.error || state.view?.message;
    if (!text) return null;
    return buildElement('p', [
      ['class', `social-lfg-notice${state.error ? ' is-error' : ''}`],
      ['role', state.error ? 'alert' : 'status'],
      ['text', text],
    ]);
  }

  function filterForm() {
    const region = select('region', REGIONS, filterDraft.region);
    const activity = select('activity', ACTIVITIES, filterDraft.activity);
    const mic = checkbox('micRequired', 'Mic required only', filterDraft.micRequired);
    region.addEventListener('change', () => (filterDraft = { ...filterDraft, region: region.value }));
    activity.addEventListener('change', () => (filterDraft = { ...filterDraft, activity: activity.value }));
    mic.input.addEventListener('change', () => (filterDraft = { ...filterDraft, micRequired: mic.input.checked }));
    const apply = buildElement('button', [
      ['type', 'submit'],
      ['class', 'v2-button v2-button-primary social-lfg-apply'],
      ['data-lfg-action', 'filters'],
      ['disabled', Boolean(state.busy)],
      ['text', 'Apply'],
    ]);
    const form = buildElement('form', [['class', 'social-filters'], ['aria-label', 'Squad filters']], [
      field('Region', region),
      field('Activity', activity),
      mic.element,
      apply,
    ]);
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const filters = { region: region.value, activity: activity.value, micRequired: mic.input.checked };
      filterDraft = filters;
      run('filters', () => squadPostClient.list('browse', filters, null));
    });
    return form;
  }

  function blockList() {
    const view = state.view;
    const blocks = Array.isArray(view.blocks) ? view.blocks : [];
    const list = buildElement('div', [['class', 'social-block-list']]);
    if (!blocks.length) {
      list.append(emptyState('Nobody is blocked', "Blocked players' posts and invitations stay hidden."));
    }
    for (const block of blocks) {
      const sid = String(block.ownerSid ?? '');
      list.append(
        buildElement('div', [['class', 'social-block'], ['data-owner-sid', sid]], [
          buildElement('div', [['class', 'social-block-copy']], [
            buildElement('strong', [['class', 'social-block-name'], ['text', block.ownerName || 'Blocked player']]),
            buildElement('span', [['class', 'social-lfg-muted'], ['text', 'Their posts and invitations stay hidden.']]),
          ]),
          button('Unblock', `unblock-${sid}`, { onClick: () => run(`unblock-${sid}`, () => squadPostClient.unblock(sid)) }),
        ]),
      );
    }
    if (view.blocksNextCursor) {
      const cursor = view.blocksNextCursor;
      list.append(
        button('Load more', 'more-blocks', {
          onClick: () => run('more-blocks', () => squadPostClient.list('blocked', filtersOf(view), cursor)),
        }),
      );
    }
    return list;
  }

  function listPanel(posts) {
    const view = state.view;
    const tab = state.tab;
    if (!posts.length) {
      if (view.state === 'loading') return stateCard({ kind: 'loading', title: 'Loading squad posts' });
      if (view.state === 'offline') {
        return errorState(
          'Squad Finder is offline',
          view.message || 'The service could not be reached.',
          reloadTab,
          'Your own posts are kept on the service.',
        );
      }
      if (view.state === 'error') return errorState('Could not load squad posts', view.message || 'The service did not answer.', reloadTab);
    }
    if (posts.length) return null;
    const create = { label: 'Create squad post', onClick: () => changeTab('new') };
    if (tab === 'browse') {
      return isDefaultFilters(filtersOf(view))
        ? emptyState('No open squads right now', 'Yours would be the first one players see.', create)
        : emptyState('No squads match these filters', 'Widen the region or activity, then apply again.', create);
    }
    if (tab === 'my_requests') return emptyState('Nothing here yet', 'Squads you asked to join appear here.');
    return emptyState('Nothing here yet', 'Posts you create or request appear here.');
  }

  function postList() {
    const view = state.view;
    const posts = Array.isArray(view.posts) ? view.posts : [];
    const list = buildElement('div', [['class', 'social-lfg-list']]);
    const panel = listPanel(posts);
    if (panel) list.append(panel);
    const cards = posts.map((post) => card(post, state.tab));
    list.append(...cards);
    if (view.nextCursor) {
      const cursor = view.nextCursor;
      const tab = state.tab;
      list.append(
        button('Load more', 'more-posts', {
          onClick: () => run('more-posts', () => squadPostClient.list(tab, filtersOf(view), cursor)),
        }),
      );
    }
    return { list, cards };
  }

  function chip(text, className = '') {
    return buildElement('li', [['class', `social-lfg-chip${className ? ` ${className}` : ''}`], ['text', text]]);
  }

  function card(post, tab) {
    const now = Date.now();
    const id = String(post.id ?? '');
    const status = stateChip(post, now);
    const owner = post.owner && typeof post.owner === 'object' ? post.owner : { id: '', name: '' };
    const element = buildElement('article', [['class', 'social-lfg-card'], ['data-post-id', id]], [
      buildElement('header', [['class', 'social-lfg-card-head']], [
        buildElement('div', [['class', 'social-lfg-card-title']], [
          buildElement('h3', [['text', String(post.title ?? '')]]),
          buildElement('span', [['class', 'social-lfg-owner'], ['text', `by ${owner.name ?? ''}`]]),
        ]),
        buildElement('span', [['class', `social-lfg-state ${status.className}`.trim()], ['text', status.text]]),
      ]),
      buildElement('ul', [['class', 'social-lfg-facts'], ['aria-label', 'Squad details']], [
        chip(String(post.region ?? '')),
        chip(String(post.activity ?? '')),
        chip(String(post.language ?? '')),
        chip(post.micRequired ? 'Mic required' : 'Mic optional'),
        chip(`${post.memberCount}/${post.capacity} players`),
        chip(timeLeft(post.expiresAt, now), 'is-time'),
      ]),
    ]);
    if (post.description) {
      element.append(buildElement('p', [['class', 'social-lfg-description'], ['text', String(post.description)]]));
    }
    if (tab === 'preview') return element;
    const actions = cardActions(post, tab, now);
    if (actions.length) element.append(buildElement('div', [['class', 'social-lfg-actions']], actions));
    if (state.reportOpen === id) element.append(reportForm(id));
    if (tab === 'my_posts' && state.requestsOpen === id) element.append(requestList(post));
    return element;
  }

  function requestButtons(post, id) {
    if (post.requestStatus === 'pending') {
      return [button('Withdraw', `withdraw-${id}`, { onClick: () => run(`withdraw-${id}`, () => squadPostClient.withdraw(id)) })];
    }
    if (post.requestStatus === 'accepted') {
      if (post.roomCode) {
        return [
          button('Join room', `join-${id}`, {
            primary: true,
            onClick: () => run(`join-${id}`, () => squadPostClient.join(id, post.revision)),
          }),
        ];
      }
      return [button('Invite unavailable', `join-${id}`, { disabled: true })];
    }
    return null;
  }

  function cardActions(post, tab, now) {
    const id = String(post.id ?? '');
    const ownerId = String(post.owner?.id ?? '');
    if (tab === 'browse') {
      if (post.ownedByMe) {
        return [button('Manage in My posts', `manage-${id}`, { primary: true, onClick: () => changeTab('my_posts') })];
      }
      let buttons = requestButtons(post, id);
      if (!buttons && post.requestStatus === 'declined') buttons = [button('Request declined', `request-${id}`, { disabled: true })];
      if (!buttons) {
        const full = isFull(post);
        const label = full ? 'Squad full' : signedIn() ? 'Request to join' : 'Sign in to request';
        const closed = isExpired(post, now) || post.status !== 'open';
        buttons = [
          button(label, `request-${id}`, {
            primary: true,
            disabled: !signedIn() || full || closed,
            onClick: () => run(`request-${id}`, () => squadPostClient.request(id)),
          }),
        ];
      }
      const blockArmed = state.armedBlock === ownerId;
      buttons.push(
        button('Report', `report-${id}`, {
          disabled: !signedIn(),
          aria: [['aria-expanded', state.reportOpen === id ? 'true' : 'false']],
          onClick: () => {
            state.reportOpen = state.reportOpen === id ? null : id;
            reportText = '';
            draw();
          },
        }),
        button(blockArmed ? 'Confirm block' : 'Block', `block-${ownerId}`, {
          danger: blockArmed,
          disabled: !signedIn(),
          onClick: () => {
            if (!blockArmed) {
              state.armedBlock = ownerId;
              draw();
              return;
            }
            state.armedBlock = null;
            run(`block-${ownerId}`, () => squadPostClient.block(ownerId));
          },
        }),
      );
      return buttons;
    }
    if (tab === 'my_posts') {
      const deleteArmed = state.armedDelete === id;
      const buttons = [
        button('Edit', `edit-${id}`, {
          aria: [['aria-label', `Edit post ${String(post.title ?? '')}`]],
          onClick: () => {
            const draft = draftFromPost(post, Date.now());
            changeTab('new');
            composer.start(draft, post);
            draw();
          },
        }),
        button('Requests', `requests-${id}`, {
          aria: [['aria-expanded', state.requestsOpen === id ? 'true' : 'false']],
          onClick: () => {
            if (state.requestsOpen === id) {
              state.requestsOpen = null;
              draw();
              return;
            }
            state.requestsOpen = id;
            run(`requests-${id}`, () => squadPostClient.listRequests(id, null));
          },
        }),
      ];
      if (post.status === 'open' && !isExpired(post, now)) {
        buttons.push(button('Close', `close-${id}`, { onClick: () => run(`close-${id}`, () => squadPostClient.close(id, post.revision)) }));
      }
      buttons.push(
        button(deleteArmed ? 'Confirm delete' : 'Delete', `delete-${id}`, {
          danger: deleteArmed,
          onClick: () => {
            if (!deleteArmed) {
              state.armedDelete = id;
              draw();
              return;
            }
            state.armedDelete = null;
            run(`delete-${id}`, () => squadPostClient.delete(id, post.revision));
          },
        }),
      );
      return buttons;
    }
    if (tab === 'my_requests') {
      if (post.requestStatus === 'accepted' && !post.roomCode) return [];
      return requestButtons(post, id) ?? [];
    }
    return [];
  }

  function reportForm(id) {
    const reason = buildElement('input', [
      ['type', 'text'],
      ['name', 'reason'],
      ['placeholder', 'Brief reason'],
      ['maxlength', TEXT_LIMITS.reason],
      ['required', true],
      ['aria-label', 'Report reason'],
    ]);
    reason.value = reportText;
    reason.addEventListener('input', () => (reportText = reason.value));
    const send = buildElement('button', [
      ['type', 'submit'],
      ['class', 'v2-button v2-button-danger social-lfg-send-report'],
      ['data-lfg-action', `send-report-${id}`],
      ['disabled', Boolean(state.busy)],
      ['text', 'Send report'],
    ]);
    const form = buildElement('form', [['class', 'social-lfg-report']], [reason, send]);
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const text = reason.value.trim();
      if (!text) return;
      run(`report-${id}`, () => squadPostClient.report(id, text));
    });
    return form;
  }

  function requestList(post) {
    const id = String(post.id ?? '');
    const requests = Array.isArray(post.requests) ? post.requests : [];
    const list = buildElement('div', [['class', 'social-request-list']], [
      buildElement('h4', [['text', 'Pending requests']]),
    ]);
    if (!requests.length) list.append(buildElement('p', [['class', 'social-lfg-muted'], ['text', 'No requests yet.']]));
    for (const request of requests) {
      const sid = String(request.requesterSid ?? '');
      const row = buildElement('div', [['class', 'social-request'], ['data-requester-sid', sid]], [
        buildElement('span', [['class', 'social-request-name'], ['text', String(request.requesterName ?? '')]]),
      ]);
      if (request.status === 'pending') {
        row.append(
          buildElement('span', [['class', 'social-request-actions']], [
            button('Accept', `accept-${sid}`, {
              primary: true,
              onClick: () => run(`accept-${sid}`, () => squadPostClient.decideRequest(id, sid, 'accepted')),
            }),
            button('Decline', `decline-${sid}`, {
              onClick: () => run(`decline-${sid}`, () => squadPostClient.decideRequest(id, sid, 'declined')),
            }),
          ]),
        );
      } else {
        row.append(buildElement('span', [['class', 'social-request-status'], ['text', String(request.status ?? '')]]));
      }
      list.append(row);
    }
    if (post.requestsNextCursor) {
      const cursor = post.requestsNextCursor;
      list.append(
        button('More requests', `more-requests-${id}`, {
          onClick: () => run(`more-requests-${id}`, () => squadPostClient.listRequests(id, cursor)),
        }),
      );
    }
    return list;
  }

  // The tab's content, and the cards drawn in it.
  function tabContent() {
    const view = state.view;
    if (state.tab === 'new') {
      if (!view) return { nodes: [stateCard({ kind: 'loading', title: 'Checking your Steam session' })] };
      if (!view.signedIn) {
        return {
          nodes: [
            signedOutState('Sign in to publish', 'Squad posts are published under your Steam identity.', 'Browsing and joining by code work signed out.'),
          ],
        };
      }
      return { composer: true };
    }
    if (!view && state.error) return { nodes: [errorState('Squad Finder unavailable', state.error, reloadTab)] };
    if (!view) return { nodes: [stateCard({ kind: 'loading', title: 'Loading squad posts' })] };
    if (!view.signedIn && state.tab !== 'browse') {
      return { nodes: [signedOutState('Sign in to manage posts', 'Your own posts, requests and blocks need a Steam session.', 'Browsing stays open.')] };
    }
    // A tab whose view has not come (yet, or at all).
    if (view.view !== state.tab) {
      if (state.busy) return { nodes: [stateCard({ kind: 'loading', title: 'Loading squad posts' })] };
      return { nodes: [errorState('Could not load squad posts', state.error || 'The service did not answer.', reloadTab)] };
    }
    const nodes = [notice()];
    if (state.tab === 'blocked') {
      nodes.push(blockList());
      return { nodes };
    }
    if (state.tab === 'browse') nodes.push(filterForm());
    const { list, cards } = postList();
    nodes.push(list);
    return { nodes, cards };
  }

  // The focused field, by a name the page holds once, and its selection;
  // or the focused action button, by its action.
  function focusedField() {
    const focused = document.activeElement;
    if (!focused || !container.contains(focused)) return null;
    const action = focused.getAttribute('data-lfg-action') ?? focused.getAttribute('data-lfg-tab');
    if (focused.tagName === 'BUTTON' && action) return { element: focused, action };
    if (!focused.name) return null;
    if (container.querySelectorAll(`[name="${CSS.escape(focused.name)}"]`).length !== 1) return null;
    let selection = null;
    try {
      if (typeof focused.selectionStart === 'number') selection = [focused.selectionStart, focused.selectionEnd];
    } catch {
      // Fields without a text selection.
    }
    return { element: focused, name: focused.name, selection };
  }

  // A button that an action disabled gets the focus back once it is enabled
  // again (the two-step buttons change their words under the pointer and
  // the keyboard alike).
  let pendingFocus = null;

  function restoreField(place) {
    if (place?.action) pendingFocus = place.action;
    if (pendingFocus) {
      if (!place?.action && document.activeElement && document.activeElement !== document.body && container.contains(document.activeElement)) {
        pendingFocus = null;
        return;
      }
      const key = CSS.escape(pendingFocus);
      const button = container.querySelector(`[data-lfg-action="${key}"], [data-lfg-tab="${key}"]`);
      if (!button) pendingFocus = null;
      else if (!button.disabled) {
        if (document.activeElement !== button) button.focus({ preventScroll: true });
        pendingFocus = null;
      }
      return;
    }
    if (!place || document.activeElement === place.element) return;
    const again = container.querySelector(`[name="${CSS.escape(place.name)}"]`);
    if (!again) return;
    again.focus({ preventScroll: true });
    if (place.selection) {
      try {
        again.setSelectionRange(...place.selection);
      } catch {
        // Fields without a text selection.
      }
    }
  }

  function draw() {
    if (state.disposed) return;
    const place = focusedField();
    container.setAttribute('aria-busy', state.busy ? 'true' : 'false');
    drawTabs();
    helper.hidden = state.tab !== 'browse';
    const next = tabContent();
    if (next.composer) {
      composer.refresh();
      if (content.childNodes.length !== 1 || content.firstChild !== composer.element) content.replaceChildren(composer.element);
      drawnList = null;
    } else {
      content.replaceChildren(...next.nodes.filter(Boolean));
      // Cards fade in when the list is new, not on every busy redraw.
      const listKey = next.cards ? `${state.tab}:${state.view?.accountGeneration}:${state.view?.requestId}` : null;
      if (next.cards?.length && listKey !== drawnList) staggerItems(next.cards, { step: 18 });
      drawnList = listKey;
    }
    restoreField(place);
    if (!state.entered) {
      state.entered = true;
      animatePageEnter(container);
    }
  }

  // ---- the start ----

  Promise.resolve()
    .then(() => squadPostClient.subscribe((payload) => follow(payload)))
    .then(
      (stop) => {
        if (state.disposed) stop?.();
        else unsubscribe = stop;
      },
      (error) => {
        if (state.disposed) return;
        state.error = failureText(error);
        draw();
      },
    );
  draw();
  run('initial', () => squadPostClient.snapshot('browse'));

  return () => {
    state.disposed = true;
    const stop = unsubscribe;
    unsubscribe = null;
    stop?.();
    container.replaceChildren();
    container.removeAttribute('aria-busy');
    container.classList.remove(...rootClasses);
  };
}

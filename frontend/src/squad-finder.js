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
import { serviceNow } from './service-clock.js';
import { animatePageEnter, staggerItems } from './experience.js';
import { errorState, signedOutState, stateCard } from './states.js';
import { bindTablist } from './tablist.js';
import { createComposer } from './squad-finder/composer.js';
import { createLists } from './squad-finder/lists.js';
import {
  DEFAULT_FILTERS,
  NUMERIC_LIMITS,
  draftFromPost,
  failureText,
  filtersOf,
  isNewerView,
  newDraft,
  numericDraftValue,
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

// A sign-in asked for from the New post tab: the shell mounts the page again
// once the account changed, and that mount opens the composer, not Browse.
let composeAfterSignIn = false;
const accountRequestEvent = 'tarnock:account-request';

export function mountSquadFinder(container, squadPostClient) {
  const composeFirst = composeAfterSignIn;
  composeAfterSignIn = false;
  const state = {
    view: null,
    tab: composeFirst ? 'new' : 'browse',
    busy: '',
    error: '',
    editing: null,
    review: false,
    armedDelete: null,
    armedBlock: null,
    reportOpen: null,
    // The posts this account reported, each filed once, with the line the
    // card shows for it: sent from here, or refused by the service as
    // already reported (from an earlier visit or another device).
    reported: new Map(),
    requestsOpen: null,
    lastPublish: null,
    entered: false,
    disposed: false,
    // What a redraw must not lose: the filters chosen but not applied and
    // the report being written.
    filterDraft: { ...DEFAULT_FILTERS },
    reportText: '',
  };
  // The filters of the last view, and what the cards were last drawn from.
  let filterSource = null;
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

  // ---- views and actions ----

  function accept(view) {
    if (!isNewerView(state.view, view)) return false;
    if (Number(view.accountGeneration) !== Number(state.view?.accountGeneration)) state.reported.clear();
    state.view = view;
    const filters = filtersOf(view);
    const key = JSON.stringify(filters);
    if (key !== filterSource) {
      filterSource = key;
      state.filterDraft = filters;
    }
    return true;
  }

  function follow(view) {
    if (state.disposed || !accept(view)) return;
    if (state.tab !== 'new' && typeof view.view === 'string') state.tab = view.view;
    draw();
  }

  // outcome: {done(view), failed(error), requests (the task loads the open
  // post's join requests itself)}.
  async function run(key, task, outcome = {}) {
    if (state.busy || state.disposed) return;
    state.busy = key;
    state.error = '';
    const generation = state.view ? Number(state.view.accountGeneration) : null;
    const current = () =>
      !state.disposed && (generation === null || Number(state.view?.accountGeneration) === generation);
    let reloaded = false;
    draw();
    try {
      const result = await task();
      if (current()) {
        accept(result);
        outcome.done?.(result);
        reloaded = !outcome.requests;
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
        if (reloaded) reloadOpenRequests();
      }
    }
  }

  // Every other action answers the posts as the service has them now; an
  // open request list follows with its requests as they are now, or closes
  // when its post is gone.
  function reloadOpenRequests() {
    const id = state.requestsOpen;
    if (!id || state.tab !== 'my_posts') return;
    const posts = Array.isArray(state.view?.posts) ? state.view.posts : [];
    if (!posts.some((post) => String(post.id ?? '') === id)) {
      state.requestsOpen = null;
      draw();
      return;
    }
    run(`requests-${id}`, () => squadPostClient.listRequests(id, null), { requests: true });
  }

  function changeTab(tab) {
    if (state.busy) return;
    state.editing = null;
    state.review = false;
    state.armedDelete = null;
    state.armedBlock = null;
    state.reportOpen = null;
    state.requestsOpen = null;
    state.reportText = '';
    state.tab = tab;
    if (tab === 'new') {
      composer.start(newDraft(), null);
      draw();
      return;
    }
    run(`view-${tab}`, () => squadPostClient.snapshot(tab));
  }

  const reloadTab = () => changeTab(state.tab === 'new' ? 'browse' : state.tab);

  // ---- the composer and the lists ----

  function editPost(post) {
    const draft = draftFromPost(post, serviceNow());
    changeTab('new');
    composer.start(draft, post);
    draw();
  }

  const lists = createLists({ state, client: squadPostClient, run, changeTab, draw, reloadTab, editPost });
  const composer = createComposer({ state, client: squadPostClient, run, changeTab, draw, card: lists.card });
  const { filterForm, blockList, postList } = lists;

  // ---- drawing ----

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

  // The panel's "Connect Steam" and the top bar's account button alike.
  const onAccountRequest = () => {
    if (state.tab === 'new' && state.view && !state.view.signedIn) composeAfterSignIn = true;
  };
  window.addEventListener(accountRequestEvent, onAccountRequest);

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
    window.removeEventListener(accountRequestEvent, onAccountRequest);
    const stop = unsubscribe;
    unsubscribe = null;
    stop?.();
    container.replaceChildren();
    container.removeAttribute('aria-busy');
    container.classList.remove(...rootClasses);
  };
}

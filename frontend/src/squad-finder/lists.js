// The Find Squad page's lists: the browse filters, the post cards with the
// buttons each post and tab allow (the two-step delete and block among
// them), a post's report form and join requests, and the blocked owners.
import { buildElement } from '../dom.js';
import { serviceNow } from '../service-clock.js';
import { emptyState, errorState, stateCard } from '../states.js';
import { checkbox, field, select } from './controls.js';
import { ACTIVITIES, REGIONS, TEXT_LIMITS, failureText, filtersOf, isDefaultFilters, isExpired, isFull, stateChip, timeLeft } from './model.js';

const REPORT_SENT = 'Report sent. Thank you for flagging this post.';
// The service's refusal of a second report of one post by the same player.
const ALREADY_REPORTED = 'already_reported';

// page: {state, client, run(key, task), changeTab(tab), draw(), reloadTab(),
// editPost(post)}.
export function createLists(page) {
  const { state, client, run, changeTab, draw, reloadTab, editPost } = page;
  const signedIn = () => Boolean(state.view?.signedIn);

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

  function filterForm() {
    const region = select('region', REGIONS, state.filterDraft.region);
    const activity = select('activity', ACTIVITIES, state.filterDraft.activity);
    const mic = checkbox('micRequired', 'Mic required only', state.filterDraft.micRequired);
    region.addEventListener('change', () => (state.filterDraft = { ...state.filterDraft, region: region.value }));
    activity.addEventListener('change', () => (state.filterDraft = { ...state.filterDraft, activity: activity.value }));
    mic.input.addEventListener('change', () => (state.filterDraft = { ...state.filterDraft, micRequired: mic.input.checked }));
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
      state.filterDraft = filters;
      run('filters', () => client.list('browse', filters, null));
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
          button('Unblock', `unblock-${sid}`, { onClick: () => run(`unblock-${sid}`, () => client.unblock(sid)) }),
        ]),
      );
    }
    if (view.blocksNextCursor) {
      const cursor = view.blocksNextCursor;
      list.append(
        button('Load more', 'more-blocks', {
          onClick: () => run('more-blocks', () => client.list('blocked', filtersOf(view), cursor)),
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
          onClick: () => run('more-posts', () => client.list(tab, filtersOf(view), cursor)),
        }),
      );
    }
    return { list, cards };
  }

  function chip(text, className = '') {
    return buildElement('li', [['class', `social-lfg-chip${className ? ` ${className}` : ''}`], ['text', text]]);
  }

  function card(post, tab) {
    const now = serviceNow();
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
    if (state.reportOpen === id) element.append(state.reported.has(id) ? reportSent(id) : reportForm(id));
    if (tab === 'my_posts' && state.requestsOpen === id) element.append(requestList(post));
    return element;
  }

  function requestButtons(post, id) {
    if (post.requestStatus === 'declined') return [button('Request declined', `request-${id}`, { disabled: true })];
    if (post.requestStatus === 'pending') {
      return [button('Withdraw', `withdraw-${id}`, { onClick: () => run(`withdraw-${id}`, () => client.withdraw(id)) })];
    }
    if (post.requestStatus === 'accepted') {
      if (post.roomCode) {
        return [
          button('Join room', `join-${id}`, {
            primary: true,
            onClick: () => run(`join-${id}`, () => client.join(id, post.revision)),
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
      if (!buttons) {
        const full = isFull(post);
        const label = full ? 'Squad full' : signedIn() ? 'Request to join' : 'Sign in to request';
        const closed = isExpired(post, now) || post.status !== 'open';
        buttons = [
          button(label, `request-${id}`, {
            primary: true,
            disabled: !signedIn() || full || closed,
            onClick: () => run(`request-${id}`, () => client.request(id)),
          }),
        ];
      }
      const blockArmed = state.armedBlock === ownerId;
      const reported = state.reported.has(id);
      buttons.push(
        button(reported ? 'Reported' : 'Report', `report-${id}`, {
          disabled: !signedIn() || reported,
          aria: [['aria-expanded', state.reportOpen === id ? 'true' : 'false']],
          onClick: () => {
            state.reportOpen = state.reportOpen === id ? null : id;
            state.reportText = '';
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
            run(`block-${ownerId}`, () => client.block(ownerId));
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
            editPost(post);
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
            run(`requests-${id}`, () => client.listRequests(id, null), { requests: true });
          },
        }),
      ];
      if (post.status === 'open' && !isExpired(post, now)) {
        buttons.push(button('Close', `close-${id}`, { onClick: () => run(`close-${id}`, () => client.close(id, post.revision)) }));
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
            run(`delete-${id}`, () => client.delete(id, post.revision));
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
    reason.value = state.reportText;
    reason.addEventListener('input', () => (state.reportText = reason.value));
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
      // Filed once: the form gives way to the confirmation, and the post
      // cannot be reported again. A report the service already holds is
      // shown the same way, with the service's words.
      run(`report-${id}`, () => client.report(id, text), {
        done: () => {
          state.reported.set(id, REPORT_SENT);
          state.reportText = '';
        },
        failed: (error) => {
          if (error?.code !== ALREADY_REPORTED) return;
          state.error = '';
          state.reported.set(id, failureText(error));
          state.reportText = '';
        },
      });
    });
    return form;
  }

  function reportSent(id) {
    return buildElement('p', [
      ['class', 'social-lfg-report-sent'],
      ['role', 'status'],
      ['text', state.reported.get(id) || REPORT_SENT],
    ]);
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
              onClick: () => run(`accept-${sid}`, () => client.decideRequest(id, sid, 'accepted'), { requests: true }),
            }),
            button('Decline', `decline-${sid}`, {
              onClick: () => run(`decline-${sid}`, () => client.decideRequest(id, sid, 'declined'), { requests: true }),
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
          onClick: () => run(`more-requests-${id}`, () => client.listRequests(id, cursor), { requests: true }),
        }),
      );
    }
    return list;
  }

  return { filterForm, blockList, postList, card };
}

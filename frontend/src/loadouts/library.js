// The library lists: the user's own loadouts (`mine`) and the public
// community loadouts, searched and paged through one native command, with
// the card actions, import and the manage dialog.
import { desktop } from '../bridge.js';
import { accessibleLabel, actionButton, buildElement } from '../dom.js';
import { animatePageEnter } from '../experience.js';
import { emptyState } from '../states.js';
import {
  VISIBILITIES,
  copyText,
  errorText,
  formatKg,
  formatNumber,
  isCurrentGeneration,
  noteGeneration,
  onGenerationChange,
  sentence,
  stageBuilderView,
  visibilityLabel,
} from './common.js';
import { confirmDialog } from './dialogs.js';
import { cachedItem, itemPictureSources, readItem } from './items.js';
import { downloadName, mergeCards, readUpdateTime, syncLabel } from './library-model.js';

const searchDelayMs = 220;

// One memory per kind for the life of the web view.
const memories = {
  mine: { generation: null, query: '', scroll: 0 },
  community: { generation: null, query: '', scroll: 0 },
};
onGenerationChange((generation) => {
  for (const memory of Object.values(memories)) Object.assign(memory, { generation, query: '', scroll: 0 });
});

export const listKind = (route) => (route === 'community' ? 'community' : 'mine');

export function libraryFacts(item) {
  const unknown = 'Unknown';
  return [
    ['Primary', item?.name ?? unknown],
    ['Role', item?.role ?? unknown],
    ['Primary mass', Number.isFinite(item?.weight) ? `${formatKg(item.weight)} kg` : unknown],
    ['Primary cost', Number.isFinite(item?.price) ? formatNumber(item.price) : unknown],
  ];
}

function cardPicture(card) {
  const picture = buildElement('span', [['class', 'v2-library-picture']]);
  const logo = buildElement('img', [['src', '/tarnock-roost.png'], ['alt', '']]);
  picture.append(logo);
  if (!card.primaryItemId) return picture;
  readItem(card.primaryItemId).then(async (item) => {
    if (!item) return;
    const sources = await itemPictureSources(item);
    let index = 0;
    const tryNext = () => {
      if (index >= sources.length) {
        logo.src = '/tarnock-roost.png';
        logo.classList.remove('is-render');
        return;
      }
      logo.classList.add('is-render');
      logo.src = sources[index];
      index += 1;
    };
    logo.addEventListener('error', tryNext);
    tryNext();
  });
  return picture;
}

// mount: {context, host, generation, isCurrent()}; answers a disposer.
export async function drawLibrary(mount) {
  const kind = listKind(mount.context?.route);
  const memory = memories[kind];
  const heading = kind === 'community' ? 'Community Loadouts' : 'My Loadouts';
  const view = await desktop.libraryList(kind, memory.query, null);
  if (view?.accountGeneration !== undefined && view.accountGeneration !== mount.generation) {
    noteGeneration(view.accountGeneration);
    return null;
  }
  if (!mount.isCurrent()) return null;
  memory.generation = view?.accountGeneration ?? mount.generation;
  const generation = mount.generation;

  let alive = true;
  let requests = 0;
  let searching = false;
  let timer = 0;
  let list = { ...view, cards: Array.isArray(view?.cards) ? view.cards : [] };
  const cardStatus = new Map();

  const search = buildElement('input', [
    ['type', 'search'],
    ['class', 'v2-input'],
    ['placeholder', `Search ${heading.toLowerCase()}`],
    ['aria-label', `Search ${heading}`],
    ['maxlength', 96],
  ]);
  search.value = memory.query;
  const status = buildElement('p', [['class', 'v2-library-status'], ['role', 'status'], ['hidden', true]]);
  const grid = buildElement('div', [['class', 'v2-library-grid']]);
  const more = buildElement('button', [['type', 'button'], ['class', 'v2-button'], ['hidden', true], ['text', 'Load more']]);
  const setStatus = (text) => {
    status.textContent = text;
    status.hidden = !text;
  };
  const live = () => alive && mount.isCurrent();

  const tools = [search];
  if (kind === 'mine') {
    tools.push(actionButton('Import loadout file', 'v2-button', () => importFile()));
    tools.push(actionButton('New loadout', 'v2-button v2-button-primary', () => mount.context.navigate('new-loadout')));
  }
  const section = buildElement('section', [['class', 'v2-library'], ['data-kind', kind]], [
    buildElement('header', [['class', 'v2-library-head']], [
      buildElement('p', [['class', 'v2-eyebrow'], ['text', 'LOADOUTS']]),
      buildElement('h1', [['text', heading]]),
    ]),
    buildElement('div', [['class', 'v2-library-tools']], tools),
    status,
    grid,
    more,
  ]);

  function showList(next, keepStatus = false) {
    list = { ...next, cards: Array.isArray(next?.cards) ? next.cards : [] };
    if (!keepStatus) setStatus(sentence(list.message ?? ''));
    drawCards();
  }

  function drawCards() {
    const cards = list.cards.map(drawCard);
    if (!cards.length) {
      if (memory.query) {
        cards.push(emptyState('No matches', 'Try another search.', {
          label: 'Clear search',
          onClick: () => {
            search.value = '';
            startSearch();
          },
        }));
      } else if (kind === 'community') {
        cards.push(emptyState('No public loadouts yet',
          'Community lists public loadouts only. In My Loadouts open Manage on a saved loadout, set its visibility to Public community snapshot, apply it, then choose Publish snapshot.',
          { label: 'Open My Loadouts', onClick: () => mount.context.navigate('my-loadouts') }));
      } else {
        cards.push(buildElement('div', [['class', 'v2-library-empty']], [
          buildElement('h2', [['text', 'No loadouts yet']]),
          buildElement('p', [['text', 'Start a private draft, or bring one in from a file.']]),
          actionButton('New loadout', 'v2-button v2-button-primary', () => mount.context.navigate('new-loadout')),
        ]));
      }
    }
    grid.replaceChildren(...cards);
    more.hidden = !list.nextCursor;
    more.disabled = searching;
  }

  function drawCard(card) {
    const line = buildElement('p', [['class', 'v2-library-card-status']]);
    const sync = syncLabel(card.syncStatus);
    line.textContent = card.ownerName ? `By ${card.ownerName} · ${sync}` : sync;
    const chip = card.hasPublished && card.hasUnpublishedChanges
      ? buildElement('span', [['class', 'v2-chip'], ['text', 'Unpublished changes']])
      : null;
    const note = buildElement('p', [['class', 'v2-library-card-note'], ['role', 'status'], ['text', cardStatus.get(card.id) ?? '']]);
    const setNote = (text) => {
      cardStatus.set(card.id, text);
      note.textContent = text;
    };
    const name = String(card.name ?? '');
    const text = buildElement('div', [['class', 'v2-library-card-text']], [
      buildElement('p', [['class', 'v2-library-visibility'], ['text', visibilityLabel(card.visibility)]]),
      buildElement('h2', [['class', 'v2-library-name'], ['title', name], ['text', name]]),
      buildElement('div', [['class', 'v2-library-line']], [line, chip]),
    ]);
    if (kind === 'community') {
      const facts = buildElement('dl', [['class', 'v2-library-facts']]);
      const drawFacts = (item) => facts.replaceChildren(...libraryFacts(item).map(([label, value]) =>
        buildElement('div', [], [buildElement('dt', [['text', label]]), buildElement('dd', [['title', value], ['text', value]])])));
      drawFacts(cachedItem(card.primaryItemId));
      if (card.primaryItemId) readItem(card.primaryItemId).then((item) => item && alive && drawFacts(item));
      text.append(facts);
    }
    text.append(buildElement('p', [['class', 'v2-library-time'], ['text', readUpdateTime(card.updatedAt)]]), note);
    const open = kind === 'community' ? 'View' : 'Edit';
    const label = (action) => accessibleLabel(`${action} loadout`, name);
    const actions = [actionButton(open, 'v2-button v2-button-primary', async () => {
      try {
        const builderView = await desktop.libraryOpen(card.id);
        if (!live() || !isCurrentGeneration(generation)) return;
        if (stageBuilderView(builderView, generation)) mount.context.navigate('new-loadout');
      } catch (error) {
        if (alive) setNote(sentence(errorText(error)));
      }
    }, label(open))];
    if (kind === 'mine') {
      actions.push(actionButton('Copy', 'v2-button', async () => {
        try {
          const next = await desktop.libraryDuplicate(card.id);
          if (live()) showList(next);
        } catch (error) {
          if (alive) setNote(sentence(errorText(error)));
        }
      }, label('Copy')));
      actions.push(actionButton('Export', 'v2-button', async () => {
        try {
          const json = await desktop.libraryExport(card.id);
          if (!live()) return;
          const saved = await desktop.saveFile(typeof json === 'string' ? json : JSON.stringify(json), downloadName(name));
          if (alive) setNote(`Download requested: ${saved.name}`);
        } catch (error) {
          if (alive) setNote(sentence(errorText(error)));
        }
      }, label('Export')));
      actions.push(actionButton('Manage', 'v2-button', () => openManage(card), label('Manage')));
    }
    return buildElement('article', [['class', 'v2-library-card'], ['data-id', card.id]], [
      cardPicture(card),
      text,
      buildElement('div', [['class', 'v2-library-actions']], actions),
    ]);
  }

  function startSearch() {
    memory.query = search.value;
    requests += 1;
    searching = true;
    more.hidden = true;
    clearTimeout(timer);
    timer = setTimeout(async () => {
      const mine = requests;
      const text = memory.query;
      const wanted = () => alive && mine === requests && memory.query === text;
      try {
        const next = await desktop.libraryList(kind, text, null);
        if (!wanted()) return;
        searching = false;
        showList(next);
      } catch (error) {
        if (!wanted()) return;
        searching = false;
        setStatus(sentence(errorText(error)));
        more.hidden = !list.nextCursor;
        more.disabled = false;
      }
    }, searchDelayMs);
  }
  search.addEventListener('input', startSearch);

  more.addEventListener('click', async () => {
    if (!list.nextCursor || searching || search.value !== memory.query) return;
    requests += 1;
    const mine = requests;
    const text = memory.query;
    more.disabled = true;
    more.setAttribute('aria-busy', 'true');
    try {
      const next = await desktop.libraryList(kind, text, list.nextCursor);
      if (!alive || mine !== requests || memory.query !== text) return;
      showList({ ...list, ...next, cards: mergeCards(list.cards, next?.cards ?? []) });
    } catch (error) {
      if (alive) setStatus(sentence(errorText(error)));
    } finally {
      if (!searching) {
        more.disabled = false;
        more.removeAttribute('aria-busy');
      }
    }
  });

  function importFile() {
    const chooser = buildElement('input', [['type', 'file'], ['accept', '.json,.tarnock-loadout.json,application/json'], ['hidden', true]]);
    document.body.append(chooser);
    setStatus('Opening the file picker…');
    let settled = false;
    const done = () => {
      settled = true;
      chooser.remove();
    };
    chooser.addEventListener('cancel', () => {
      if (settled) return;
      done();
      if (live()) setStatus('Import cancelled: no file chosen.');
    });
    chooser.addEventListener('change', async () => {
      if (settled) return;
      const file = chooser.files?.[0];
      done();
      if (!file) {
        if (live()) setStatus('Import cancelled: no file chosen.');
        return;
      }
      if (!live()) return;
      setStatus(`Reading ${file.name}…`);
      try {
        const json = await file.text();
        const next = await desktop.libraryImport(json);
        if (!live()) return;
        let named = 'loadout';
        try {
          const parsed = JSON.parse(json);
          if (typeof parsed?.name === 'string' && parsed.name.trim()) named = parsed.name.trim();
        } catch {
          // The native side has read it; the name is only for the message.
        }
        showList(next, true);
        setStatus(`Imported ${named}.`);
      } catch (error) {
        if (live()) setStatus(sentence(errorText(error)));
      }
    });
    chooser.click();
  }

  function openManage(card) {
    let current = card;
    const dialog = buildElement('dialog', [['class', 'v2-form-dialog v2-loadout-dialog v2-manage']]);
    const title = buildElement('h2', [['text', current.name]]);
    const close = actionButton('Close', 'v2-button v2-button-quiet', () => dialog.close());
    const nameField = buildElement('input', [['class', 'v2-input'], ['maxlength', 96], ['aria-label', 'Rename loadout']]);
    const visibility = buildElement('select', [['class', 'v2-input'], ['aria-label', 'Sharing visibility']]);
    for (const value of VISIBILITIES) visibility.append(buildElement('option', [['value', value], ['text', visibilityLabel(value)]]));
    const linkField = buildElement('input', [['class', 'v2-input'], ['readonly', true], ['aria-label', 'Viewer link']]);
    const linkRow = buildElement('div', [['class', 'v2-share-link'], ['hidden', true]], [
      buildElement('span', [['class', 'v2-field-label'], ['text', 'Viewer link']]), linkField,
      actionButton('Copy link', 'v2-button', async () => {
        dialogStatus((await copyText(linkField.value)) ? 'Link copied.' : 'The link could not be copied. Select it and copy it by hand.');
      }),
    ]);
    const statusLine = buildElement('p', [['class', 'v2-library-status'], ['role', 'status']]);
    const dialogStatus = (text) => {
      statusLine.textContent = text;
    };
    // Another device's edit is in the cloud: the dialog offers both ways out.
    const conflictRow = buildElement('div', [['class', 'v2-manage-conflict'], ['role', 'group'], ['aria-label', 'Settle the cloud conflict'], ['hidden', true]]);
    // The cloud copy was deleted elsewhere: the loadout stays here either way.
    const orphanRow = buildElement('div', [['class', 'v2-manage-conflict'], ['role', 'group'], ['aria-label', 'The cloud copy is gone'], ['hidden', true]]);
    const failed = (error) => {
      if (!alive) return;
      dialogStatus(sentence(errorText(error)));
      if (error?.code === 'revision_conflict') conflictRow.hidden = false;
      if (error?.code === 'not_found' && current.cloudId) orphanRow.hidden = false;
    };
    const publish = buildElement('button', [['type', 'button'], ['class', 'v2-button']]);
    const viewerLink = buildElement('button', [['type', 'button'], ['class', 'v2-button'], ['text', 'Copy viewer link']]);
    const rotate = buildElement('button', [['type', 'button'], ['class', 'v2-button'], ['text', 'Revoke & replace link']]);

    function refresh() {
      title.textContent = current.name;
      nameField.value = current.name;
      visibility.value = VISIBILITIES.includes(current.visibility) ? current.visibility : 'public';
      publish.textContent = current.hasPublished ? 'Publish changes' : 'Publish snapshot';
      viewerLink.disabled = current.visibility === 'private';
      viewerLink.title = viewerLink.disabled ? 'Only unlisted and public loadouts have a viewer link' : '';
      rotate.disabled = current.visibility !== 'unlisted';
      rotate.title = rotate.disabled ? 'Only unlisted loadouts have a rotating link' : '';
      if (current.visibility === 'private') {
        linkField.value = '';
        linkRow.hidden = true;
      }
    }
    function adopt(next) {
      showList(next);
      const found = list.cards.find((entry) => entry.id === card.id);
      if (found) current = found;
      refresh();
    }
    const noteOnCard = (text) => {
      cardStatus.set(card.id, text);
      const node = grid.querySelector(`[data-id="${CSS.escape(card.id)}"] .v2-library-card-note`);
      if (node) node.textContent = text;
    };
    async function showLink(url, prefix) {
      linkField.value = url;
      linkRow.hidden = false;
      return copyText(url).then((copied) => `${prefix}${copied ? ' It is on your clipboard.' : ' It could not be copied — use Copy link.'}`);
    }
    async function simple(call, successText) {
      try {
        const next = await call();
        if (!alive) return;
        adopt(next);
        if (successText) noteOnCard(successText());
        dialog.close();
      } catch (error) {
        failed(error);
      }
    }
    const rename = actionButton('Rename', 'v2-button', () => simple(() => desktop.libraryRename(card.id, nameField.value), null));
    publish.addEventListener('click', () => simple(() => desktop.libraryPublish(card.id), () =>
      (current.visibility === 'unlisted' ? 'Snapshot published — unlisted, so only people with the link see it.' : 'Snapshot published.')));
    const sync = actionButton('Sync private draft', 'v2-button', () => simple(() => desktop.librarySync(card.id), () => 'Draft synced to your cloud library.'));
    conflictRow.append(
      buildElement('p', [['text', 'This loadout changed on another device. Use the cloud version (your edit stays as a copy) or keep yours over it.']]),
      actionButton('Use cloud version', 'v2-button', () => simple(() => desktop.librarySync(card.id, 'cloud'), () =>
        'Cloud version taken; your edit is kept as a copy.')),
      actionButton('Keep my version', 'v2-button', () => simple(() => desktop.librarySync(card.id, 'local'), () =>
        'Your version replaced the cloud copy.')),
    );
    orphanRow.append(
      buildElement('p', [['text', 'The cloud copy of this loadout was deleted, on another device or on the web. Keep the loadout on this device only, or upload it again as a new cloud loadout.']]),
      actionButton('Keep on this device', 'v2-button', () => simple(() => desktop.librarySync(card.id, 'detach'), () =>
        'Kept on this device as a local loadout.')),
      actionButton('Upload as new', 'v2-button', () => simple(() => desktop.librarySync(card.id, 'new'), () =>
        'Uploaded as a new cloud loadout.')),
    );
    const apply = actionButton('Apply visibility', 'v2-button v2-button-primary', async () => {
      const chosen = visibility.value;
      try {
        const answer = await desktop.librarySetVisibility(card.id, chosen);
        if (!alive || !isCurrentGeneration(generation)) return;
        adopt(answer?.library);
        const text = `Visibility set to ${visibilityLabel(chosen)}.`;
        noteOnCard(text);
        if (!answer?.shareUrl) {
          dialog.close();
          return;
        }
        linkField.value = answer.shareUrl;
        linkRow.hidden = false;
        const copied = await copyText(answer.shareUrl);
        dialogStatus(`${text}${copied ? ' Viewer link copied.' : ' The link could not be copied — use Copy link.'}`);
      } catch (error) {
        if (isCurrentGeneration(generation)) failed(error);
      }
    });
    viewerLink.addEventListener('click', async () => {
      try {
        const url = await desktop.libraryShareUrl(card.id);
        if (!alive) return;
        noteOnCard('Viewer link ready.');
        dialogStatus('Viewer link ready.');
        dialogStatus(await showLink(String(url), 'Viewer link ready.'));
      } catch (error) {
        failed(error);
      }
    });
    async function confirmed(operation, question, confirmLabel) {
      const prepared = await desktop.libraryPrepareConfirmation(operation, card.id);
      // `dialog.open` drops at once when the dialog is closed; its close
      // event comes a task later, after an answer that may already be here.
      if (!alive || !dialog.open || !isCurrentGeneration(generation)) return null;
      const yes = await confirmDialog({ title: question, text: String(prepared?.message ?? ''), confirmLabel });
      if (!yes || !alive || !dialog.open || !isCurrentGeneration(generation)) return null;
      return prepared.nonce;
    }
    rotate.addEventListener('click', async () => {
      try {
        const nonce = await confirmed('rotateToken', 'Replace unlisted link?', 'Replace link');
        if (nonce === null) return;
        const answer = await desktop.libraryRotateToken(card.id, nonce);
        if (!alive || !isCurrentGeneration(generation)) return;
        adopt(answer?.library);
        const text = 'New link created; the old one no longer works.';
        noteOnCard(text);
        dialogStatus(answer?.shareUrl ? await showLink(answer.shareUrl, text) : text);
      } catch (error) {
        if (isCurrentGeneration(generation)) failed(error);
      }
    });
    const remove = actionButton('Delete loadout', 'v2-button v2-button-danger is-danger', async () => {
      try {
        const nonce = await confirmed('delete', 'Delete loadout?', 'Delete loadout');
        if (nonce === null) return;
        const next = await desktop.libraryDelete(card.id, nonce);
        if (!alive) return;
        showList(next);
        dialog.close();
      } catch (error) {
        failed(error);
      }
    });
    dialog.append(buildElement('div', [['class', 'v2-form-dialog-card']], [
      buildElement('header', [['class', 'v2-loadout-dialog-head']], [
        buildElement('div', [], [buildElement('p', [['class', 'v2-eyebrow'], ['text', 'MANAGE LOADOUT']]), title]),
        close,
      ]),
      buildElement('div', [['class', 'v2-field']], [buildElement('span', [['class', 'v2-field-label'], ['text', 'Name']]), nameField, rename]),
      buildElement('div', [['class', 'v2-field']], [buildElement('span', [['class', 'v2-field-label'], ['text', 'Visibility']]), visibility, apply]),
      buildElement('div', [['class', 'v2-manage-grid']], [sync, publish, viewerLink, rotate, remove]),
      conflictRow,
      orphanRow,
      linkRow,
      statusLine,
    ]));
    refresh();
    dialog.addEventListener('close', () => dialog.remove());
    document.body.append(dialog);
    dialog.showModal();
  }

  showList(list);
  mount.host.replaceChildren(section);
  animatePageEnter(section);
  const stage = section.closest('.v2-stage');
  if (memory.scroll > 0 && stage) requestAnimationFrame(() => stage.scrollTo(0, memory.scroll));

  return () => {
    alive = false;
    clearTimeout(timer);
    memory.query = search.value;
    memory.scroll = section.closest('.v2-stage')?.scrollTop ?? memory.scroll;
  };
}

// The squad hand-off dialog: a squad link opened from outside becomes a
// preview of the post, and "Join squad" joins it. Answers that arrive after
// the account, the link (intent) or the user's next action moved on are
// dropped by the account generation, the intent and two counters.
import { desktop, subscribeDesktop } from '../bridge.js';
import { announce, buildElement } from '../dom.js';
import { failureMessage } from './flows-report.js';
import { squadPostClient } from './squad-post-client.js';

const FALLBACK_ERROR = 'The squad handoff could not be completed.';

const defaultDependencies = {
  snapshot: () => desktop.handoffSnapshot(),
  preview: () => desktop.handoffPreview(),
  dismiss: (intentId) => desktop.handoffDismiss(intentId),
  signIn: () => desktop.authBegin(),
  joinPost: (postId, expectedRevision) => squadPostClient.join(postId, expectedRevision),
  subscribe: subscribeDesktop,
  announce,
};

export function createHandoff({ root, session: initialSession, ...overrides }) {
  const deps = { ...defaultDependencies, ...overrides };
  let session = initialSession;
  let view = { state: 'idle', intentId: 0, accountGeneration: session.accountGeneration, postId: null, preview: null };
  let joining = false;
  let localError = null;
  let previewKey = null;
  let previewCounter = 0;
  let actionCounter = 0;
  let disposed = false;
  let dialog = null;
  const unlisteners = [];

  const signedIn = () => Boolean(session.signedIn);

  function invalidate() {
    previewCounter += 1;
    actionCounter += 1;
  }

  function closeDialog() {
    if (dialog && dialog.open) dialog.close();
  }

  function applyView(next) {
    if (disposed || !next || typeof next !== 'object') return;
    if (next.accountGeneration !== session.accountGeneration) return;
    if (!(next.intentId >= view.intentId)) return;
    if (next.intentId !== view.intentId) {
      invalidate();
      joining = false;
      localError = null;
      previewKey = null;
    }
    view = next;
    if (view.state === 'idle') closeDialog();
    else draw();
  }

  async function refresh() {
    try {
      const answer = await deps.snapshot();
      applyView(answer);
      if (!disposed && answer && answer === view && answer.state === 'pending' && signedIn()) requestPreview();
    } catch {
      // A hand-off that cannot be read stays as it is.
    }
  }

  function followSession(next) {
    if (disposed || !next || typeof next !== 'object') return;
    const changed = next.accountGeneration !== session.accountGeneration || Boolean(next.signedIn) !== signedIn();
    session = next;
    if (!changed) return;
    invalidate();
    joining = false;
    localError = null;
    closeDialog();
    refresh();
  }

  function requestPreview() {
    if (disposed || !view.postId || !signedIn() || view.state === 'loading') return;
    const key = `${view.accountGeneration}:${view.intentId}:${view.postId}`;
    if (previewKey === key) return;
    previewKey = key;
    const ticket = previewCounter;
    deps
      .preview()
      .then(
        (answer) => {
          if (ticket === previewCounter) applyView(answer);
        },
        (error) => {
          if (ticket !== previewCounter || disposed) return;
          localError = failureMessage(error, FALLBACK_ERROR);
          draw();
        },
      )
      .finally(() => {
        if (previewKey === key) previewKey = null;
      });
  }

  async function signIn() {
    const ticket = actionCounter;
    const generation = session.accountGeneration;
    try {
      await deps.signIn();
      if (disposed || ticket !== actionCounter || generation !== session.accountGeneration) return;
      applyView(await deps.snapshot());
    } catch (error) {
      if (disposed || ticket !== actionCounter) return;
      localError = failureMessage(error, FALLBACK_ERROR);
      draw();
    }
  }

  async function join() {
    const preview = view.preview;
    if (!preview || view.accountGeneration !== session.accountGeneration || joining) return;
    joining = true;
    localError = null;
    draw();
    const ticket = actionCounter;
    const intent = view.intentId;
    const generation = session.accountGeneration;
    const current = () =>
      !disposed && ticket === actionCounter && intent === view.intentId && generation === session.accountGeneration;
    try {
      await deps.joinPost(preview.postId, preview.expectedRevision);
    } catch (error) {
      if (!current()) return;
      joining = false;
      localError = failureMessage(error, FALLBACK_ERROR);
      draw();
      return;
    }
    if (!current()) return;
    deps
      .dismiss(intent)
      .then((answer) => {
        if (generation === session.accountGeneration) applyView(answer);
      })
      .catch(() => {});
    joining = false;
    closeDialog();
    deps.announce('Squad handoff accepted. Joining the room.');
  }

  function dismiss() {
    invalidate();
    joining = false;
    localError = null;
    previewKey = null;
    closeDialog();
    const generation = session.accountGeneration;
    deps
      .dismiss(view.intentId)
      .then((answer) => {
        if (generation === session.accountGeneration) applyView(answer);
      })
      .catch(() => {});
  }

  function statusText() {
    if (localError) return localError;
    if (view.message) return view.message;
    if (view.state === 'loading') return 'Checking the squad post...';
    if (view.state === 'pending') return 'Sign in to review this squad.';
    return 'The squad is ready for your confirmation.';
  }

  function actionButton(action, label, primary, onClick, disabled = false) {
    const element = buildElement(
      'button',
      [
        ['type', 'button'],
        ['class', primary ? 'v2-button v2-button-primary' : 'v2-button'],
        ['data-handoff-action', action],
        ['disabled', disabled],
      ],
      [label],
    );
    element.addEventListener('click', onClick);
    return element;
  }

  function ensureDialog() {
    if (!dialog) {
      dialog = buildElement('dialog', [
        ['class', 'v2-handoff-dialog'],
        ['data-handoff-dialog', ''],
        ['aria-labelledby', 'squad-handoff-title'],
        ['aria-modal', 'false'],
      ]);
      dialog.addEventListener('keydown', (event) => {
        if (event.key !== 'Escape') return;
        event.preventDefault();
        dismiss();
      });
      dialog.addEventListener('cancel', (event) => {
        event.preventDefault();
        dismiss();
      });
    }
    // A session change removes foreign dialogs; the next draw brings it back.
    if (!dialog.isConnected) root.append(dialog);
    return dialog;
  }

  function draw() {
    if (disposed || view.state === 'idle') return;
    const element = ensureDialog();
    const focused = document.activeElement;
    const focusAction =
      element.open && focused && element.contains(focused) ? focused.getAttribute('data-handoff-action') : null;

    const actions = [];
    if (!signedIn() && view.state !== 'loading') {
      actions.push(actionButton('login', 'Sign in with Steam', true, () => signIn()));
    } else if (view.state === 'ready') {
      actions.push(actionButton('join', joining ? 'Joining...' : 'Join squad', true, () => join(), joining));
    } else if (view.state === 'error') {
      actions.push(
        actionButton('retry', 'Retry review', true, () => {
          localError = null;
          draw();
          requestPreview();
        }),
      );
    }
    actions.push(actionButton('cancel', 'Cancel', false, () => dismiss()));

    const preview = view.preview;
    const form = buildElement('form', [['class', 'v2-handoff-card']], [
      buildElement('p', [['class', 'v2-eyebrow'], ['text', 'SQUAD HANDOFF']]),
      buildElement('h2', [
        ['id', 'squad-handoff-title'],
        ['text', view.state === 'ready' ? 'Join this squad?' : 'Open squad handoff'],
      ]),
      preview
        ? buildElement('div', [['class', 'v2-handoff-post']], [
            buildElement('strong', [['text', String(preview.title ?? '')]]),
            buildElement('span', [['text', `Hosted by ${preview.ownerName ?? ''}`]]),
          ])
        : null,
      buildElement('p', [['class', 'v2-handoff-status'], ['text', statusText()]]),
      buildElement('div', [['class', 'v2-handoff-actions']], actions),
    ]);
    form.addEventListener('submit', (event) => event.preventDefault());
    element.replaceChildren(form);
    if (!element.open) element.show();
    element.setAttribute('aria-modal', 'false');
    if (focusAction) {
      const same = actions.find((b) => b.dataset.handoffAction === focusAction && !b.disabled);
      (same ?? actions[actions.length - 1]).focus({ preventScroll: true });
    }
    if (view.state === 'pending' && signedIn()) requestPreview();
  }

  async function start() {
    const listen = async (event, handler) => {
      const stop = await deps.subscribe(event, handler);
      if (disposed) stop?.();
      else if (stop) unlisteners.push(stop);
    };
    await Promise.all([
      listen('roost://handoff', (payload) => applyView(payload)),
      listen('roost://session', (payload) => followSession(payload)),
    ]).catch(() => {});
    if (!disposed) await refresh();
  }

  function stop() {
    if (disposed) return;
    disposed = true;
    previewCounter += 1;
    actionCounter += 1;
    for (const unlisten of unlisteners.splice(0)) unlisten();
    if (dialog) {
      closeDialog();
      dialog.remove();
    }
  }

  return { start, stop, followSession, applyView, view: () => view };
}

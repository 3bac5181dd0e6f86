// Step 1 of the Account page: Steam sign-in. Signed out it offers "Sign in
// with Steam"; signed in it shrinks to a one-line summary with the name and
// "Sign out". The page tells it the signed-in state; the card runs the two
// commands and reports each finished one through `onFinished`.
import { desktop } from '../bridge.js';
import { buildElement } from '../dom.js';
import { accountErrorText } from './account-errors.js';

const initialOf = (name) => {
  const trimmed = String(name ?? '').trim();
  return trimmed ? [...trimmed][0].toUpperCase() : '?';
};

// What the last sign-out left to say. The shell mounts the page again as
// soon as the session changes, often before the sign-out's answer arrives,
// so the note outlives the card that asked and the next card shows it until
// the next sign-in.
let signOutNote = null;
const noteShowers = new Set();
const PENDING_REMOVAL_NOTE = ['Your linked game data will be removed the next time you sign in.'];

function noteSignOut(note) {
  signOutNote = note;
  for (const show of noteShowers) show();
}

// The name the shell's account button shows.
export function shellAccountName() {
  const node = document.querySelector('.v2-account [data-account-name]');
  return node ? node.textContent.trim() : '';
}

export function createSignInCard({ onFinished, isBusy = () => false }) {
  const heading = buildElement('h2', [['class', 'v2-game-account-title'], ['text', 'Steam sign-in']]);
  const initial = buildElement('span', [['class', 'v2-account-initial'], ['aria-hidden', 'true'], ['text', '?']]);
  const name = buildElement('span', [['class', 'v2-account-signin-name']]);
  const identity = buildElement('div', [['class', 'v2-account-identity'], ['hidden', true]], [initial, name]);
  const titles = buildElement('div', [['class', 'v2-game-account-titles']], [
    buildElement('p', [['class', 'v2-eyebrow'], ['text', 'STEP 1']]),
    heading,
  ]);
  const head = buildElement('div', [['class', 'v2-game-account-head']], [titles, identity]);
  const help = buildElement('p', [
    ['class', 'v2-game-account-help'],
    ['text', 'Signing in with Steam is what ties your Roost settings, Discord and voice servers together.'],
  ]);
  const signIn = buildElement('button', [
    ['type', 'button'],
    ['class', 'v2-button v2-button-primary'],
    ['disabled', true],
    ['text', 'Sign in with Steam'],
  ]);
  const signOut = buildElement('button', [
    ['type', 'button'],
    ['class', 'v2-button v2-button-quiet'],
    ['hidden', true],
    ['text', 'Sign out'],
  ]);
  const actions = buildElement('div', [['class', 'v2-game-account-actions']], [signIn, signOut]);
  const message = buildElement('p', [['class', 'v2-game-account-message'], ['role', 'status']]);
  const element = buildElement(
    'section',
    [['class', 'v2-game-account-card v2-account-signin'], ['aria-label', 'Steam sign-in']],
    [head, help, actions, message],
  );

  let live = true;
  let known = false;
  let signedIn = false;
  let starting = false;
  let signingOut = false;

  function say(text, kind) {
    message.textContent = text;
    if (kind) message.dataset.kind = kind;
    else delete message.dataset.kind;
  }

  function render() {
    heading.textContent = signedIn ? 'Signed in with Steam' : 'Steam sign-in';
    help.hidden = signedIn;
    element.classList.toggle('is-summary', signedIn);
    identity.hidden = !signedIn;
    const shown = signedIn ? shellAccountName() : '';
    name.textContent = shown;
    initial.textContent = initialOf(shown);
    // Signed in, the buttons sit in the head's line; signed out, above the message.
    if (signedIn && actions.parentElement !== head) head.append(actions);
    if (!signedIn && actions.nextElementSibling !== message) element.insertBefore(actions, message);
    signIn.hidden = signedIn;
    signIn.className = signedIn ? 'v2-button v2-button-quiet' : 'v2-button v2-button-primary';
    signIn.disabled = !known || starting;
    signOut.hidden = !signedIn;
    signOut.disabled = signingOut;
  }

  signIn.addEventListener('click', async () => {
    if (!live || starting || isBusy()) return;
    starting = true;
    render();
    say('Opening Steam sign-in…');
    try {
      const view = await desktop.authBegin();
      if (!live) return;
      say('');
      onFinished?.('sign-in', view);
    } catch (error) {
      if (!live) return;
      say(accountErrorText(error, 'Steam sign-in could not be started.'), 'error');
      onFinished?.('sign-in', null);
    } finally {
      starting = false;
      if (live) render();
    }
  });

  signOut.addEventListener('click', async () => {
    if (!live || starting || signingOut) return;
    signingOut = true;
    render();
    say('Signing out…');
    try {
      const answer = await desktop.authSignOut();
      const cleanup = answer?.remoteCleanup;
      signingOut = false;
      if (cleanup === 'pending') noteSignOut(PENDING_REMOVAL_NOTE);
      else if (cleanup === 'unrecorded')
        noteSignOut(['Your linked game data could not be scheduled for removal. Sign in again later to retry.', 'error']);
      else noteSignOut(['Signed out.', 'ok']);
      if (!live) return;
      say(...signOutNote);
      onFinished?.('sign-out', answer);
    } catch (error) {
      if (!live) return;
      say(accountErrorText(error, 'Signing out did not complete.'), 'error');
      onFinished?.('sign-out', null);
    } finally {
      signingOut = false;
      if (live) render();
    }
  });

  // The last sign-out's note, on any card of a signed-out page.
  function showNote() {
    if (live && signOutNote && !signedIn && !signingOut && !starting) say(...signOutNote);
  }
  noteShowers.add(showNote);

  render();
  return {
    element,
    // The signed-in state as the page last read it; the first call enables
    // "Sign in with Steam".
    setSignedIn(value) {
      known = true;
      signedIn = Boolean(value);
      if (signedIn) signOutNote = null;
      else showNote();
      render();
    },
    // Whether the game-link status says a removal is still to be finished.
    // Signed out, that is the note to show even when this run did not sign
    // out itself: a run that ended during a sign-out leaves the removal to
    // the next sign-in, and the status says so from the record it left.
    setRemovalPending(pending, statusSignedIn) {
      if (signedIn || statusSignedIn) return;
      if (pending && !signOutNote) noteSignOut(PENDING_REMOVAL_NOTE);
      else if (!pending && signOutNote === PENDING_REMOVAL_NOTE) {
        signOutNote = null;
        if (live && !signingOut && !starting) say('');
      }
    },
    dispose() {
      live = false;
      noteShowers.delete(showNote);
      element.remove();
    },
  };
}

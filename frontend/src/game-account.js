// The Account page (route `account`): the three steps that tie a user's
// accounts together, top to bottom: Steam sign-in, the game account and
// squad voice.
//
// The page owns the frame: the head, the jump links and one container per
// step. Each step is a component of its own that the page tells when the
// signed-in state changes: the sign-in card (game-account/signin-card.js),
// the game-account card (game-account/link-card.js, which fills the
// container the page hands it) and the Voice section with the Discord card
// inside it (game-account/voice-section.js, discord-card.js), always last.
//
// The signed-in state is the shell's session: the shell mounts the page
// again after every sign-in change, and the page reads the session once per
// mount (`readSignedIn`) and after its own sign-in and sign-out answers.
import { buildElement } from './dom.js';
import { isReducedMotion, shellSession } from './experience.js';
import { createDiscordCard } from './game-account/discord-card.js';
import { mountGameAccountCard } from './game-account/link-card.js';
import { createSignInCard } from './game-account/signin-card.js';
import { createVoiceSection } from './game-account/voice-section.js';

function readSignedIn() {
  return Boolean(shellSession()?.signedIn);
}

function jumpLinks(targets) {
  const buttons = targets.map(([label, target]) => {
    const button = buildElement('button', [['type', 'button'], ['class', 'v2-game-account-jump'], ['text', label]]);
    button.addEventListener('click', () => {
      target().scrollIntoView({ behavior: isReducedMotion() ? 'auto' : 'smooth', block: 'start' });
    });
    return button;
  });
  return buildElement('nav', [['class', 'v2-game-account-jumps'], ['aria-label', 'Jump to a section']], buttons);
}

export function mountGameAccount(container) {
  let mounted = true;
  const gameSlot = buildElement('div', [['class', 'v2-game-account-slot']]);
  // The Discord card reports its readiness to the Voice section built around it.
  let voiceSection = null;
  const discordCard = createDiscordCard({ onLinked: (state) => voiceSection?.setDiscordReady(state) });
  voiceSection = createVoiceSection(discordCard.element);
  const voiceSlot = voiceSection.element;

  const steps = [];
  const tellSignedIn = (signedIn) => {
    for (const step of steps) step.setSignedIn(signedIn);
  };

  const signInCard = createSignInCard({
    onFinished: (kind, view) => {
      if (!mounted) return;
      if (view && typeof view.signedIn === 'boolean') tellSignedIn(view.signedIn);
      gameCard.accountActionFinished(kind);
    },
  });
  const gameCard = mountGameAccountCard(gameSlot, {
    onRemovalPending: (pending, signedIn) => {
      if (mounted) signInCard.setRemovalPending(pending, signedIn);
    },
  });
  steps.push(signInCard, gameCard, discordCard, voiceSection);

  const section = buildElement('section', [['class', 'v2-workspace v2-game-account']], [
    buildElement('header', [['class', 'v2-page-head v2-game-account-page-head']], [
      buildElement('h1', [['text', 'Account']]),
      buildElement('p', [
        ['class', 'v2-page-intro'],
        ['text', 'Sign in, connect your game profile, and choose where squad voice happens.'],
      ]),
    ]),
    jumpLinks([
      ['Steam sign-in', () => signInCard.element],
      ['Game account', () => gameSlot],
      ['Voice', () => voiceSlot],
    ]),
    signInCard.element,
    gameSlot,
    voiceSlot,
  ]);
  container.replaceChildren(section);
  tellSignedIn(readSignedIn());

  return () => {
    mounted = false;
    signInCard.dispose();
    gameCard.dispose();
    discordCard.dispose();
    voiceSection.dispose();
    container.replaceChildren();
  };
}

// Step 2 of the Account page: the game-account card. The page hands it the
// container it owns (`slot`, between the sign-in card and the Voice
// section) and the page's hooks; the card fills the slot and answers
// {setSignedIn(signedIn), accountActionFinished(), dispose()}.
//
// Until the game link reports its status this is the card's resting state:
// not connected, with the manual progression at hand.
import { buildElement } from '../dom.js';

export function mountGameAccountCard(slot) {
  const manual = buildElement('button', [
    ['type', 'button'],
    ['class', 'v2-button v2-button-quiet v2-game-account-manual'],
    ['text', 'Open manual progression'],
  ]);
  manual.addEventListener('click', () => {
    window.location.hash = '#/progression';
  });
  const disclosure = buildElement('p', [['class', 'v2-game-account-disclosure']], [
    buildElement('strong', [['text', 'Unofficial, read-only.']]),
    ' Signing out of Steam removes linked game data.',
  ]);
  const card = buildElement(
    'section',
    [['class', 'v2-game-account-card is-compact'], ['data-busy', 'false'], ['aria-label', 'Game account']],
    [
      buildElement('div', [['class', 'v2-game-account-head']], [
        buildElement('div', [['class', 'v2-game-account-titles']], [
          buildElement('p', [['class', 'v2-eyebrow'], ['text', 'STEP 2 · GAME ACCOUNT']]),
          buildElement('h2', [['class', 'v2-game-account-title'], ['text', 'Not connected']]),
        ]),
      ]),
      buildElement('div', [['class', 'v2-game-account-actions']], [manual]),
      disclosure,
    ],
  );
  slot.replaceChildren(card);
  return {
    setSignedIn() {},
    accountActionFinished() {},
    dispose() {
      slot.replaceChildren();
    },
  };
}

// The Players dock of the main window: the top bar's Players button opens
// and closes the panel beside the stage. The dock starts closed; Escape
// closes it; the Players route hides it (and disables the button) and gives
// the remembered state back when the route is left.
import { buildElement, iconSvg } from '../dom.js';

export function createPlayersDock({ loadModule, socialClient }) {
  const button = buildElement(
    'button',
    [
      ['type', 'button'],
      ['class', 'v2-players-button'],
      // Its name where a narrow top bar shows only the icon.
      ['aria-label', 'Players'],
      ['aria-controls', 'tarnock-players-dock'],
      ['aria-expanded', 'false'],
    ],
    [iconSvg('players'), buildElement('span', [['text', 'Players']])],
  );
  let dock = null;
  let open = false;
  let onPlayersRoute = false;
  let openBeforeRoute = false;
  let unmount = null;
  let destroyed = false;

  function setOpen(next) {
    open = next;
    document.body.classList.toggle('social-dock-open', next);
    button.setAttribute('aria-expanded', next ? 'true' : 'false');
    if (!dock) return;
    dock.inert = !next;
    if (next) dock.removeAttribute('aria-hidden');
    else dock.setAttribute('aria-hidden', 'true');
  }

  button.addEventListener('click', () => setOpen(!open));
  const onKey = (event) => {
    if (event.key !== 'Escape' || !open) return;
    setOpen(false);
    button.focus();
  };
  window.addEventListener('keydown', onKey);

  return {
    button,
    attach(frameDock) {
      dock = frameDock;
      setOpen(open);
    },
    // The frame's route change, before anything else of it.
    beforeRoute(route) {
      if (route === 'players' && !onPlayersRoute) {
        onPlayersRoute = true;
        openBeforeRoute = open;
        setOpen(false);
        button.disabled = true;
      } else if (route !== 'players' && onPlayersRoute) {
        onPlayersRoute = false;
        button.disabled = false;
        setOpen(openBeforeRoute);
      }
    },
    // Mounts the panel in the dock, open or not.
    async mount() {
      const page = await loadModule('players');
      if (destroyed || !dock) return;
      unmount = page.mountPlayers(dock, socialClient, { mode: 'dock' });
    },
    destroy() {
      destroyed = true;
      window.removeEventListener('keydown', onKey);
      if (typeof unmount === 'function') unmount();
      unmount = null;
      setOpen(false);
    },
  };
}

// The loadouts page module: the builder (route `new-loadout`) and the
// library lists (`my-loadouts`, `community`). The builder edits the one
// builder session the native side keeps; the page never edits a loadout
// document itself.
import { desktop, subscribeDesktop } from './bridge.js';
import { buildElement } from './dom.js';
import { errorState } from './states.js';
import { createBuilder } from './loadouts/builder.js';
import {
  currentGeneration,
  errorText,
  isCurrentGeneration,
  noteGeneration,
  stageBuilderView,
  takeStagedView,
} from './loadouts/common.js';
import { resolveUnsavedWork as resolveUnsaved } from './loadouts/dialogs.js';
import { clearOpenAttachmentPanels } from './loadouts/panels.js';
import { drawLibrary } from './loadouts/library.js';
import { createSharingFlow } from './loadouts/sharing.js';

export { libraryFacts } from './loadouts/library.js';

export const stageBuilder = (view, generation) => stageBuilderView(view, generation);
export const resolveUnsavedWork = (name, save, reportError, discard) => resolveUnsaved(name, save, reportError, discard);

export async function renderLoadouts(host, context) {
  const route = context?.route ?? 'new-loadout';
  let disposed = false;
  let loads = 0;
  let disposeList = null;
  const unsubscribers = [];
  const closeList = () => {
    const close = disposeList;
    disposeList = null;
    close?.();
  };

  const first = await desktop.bootstrap();
  noteGeneration(first.session.accountGeneration);
  let generation = currentGeneration();

  const mount = {
    context,
    host,
    planningNote: '',
    observer: null,
    view: null,
    discarded: false,
    isCurrent: () => !disposed && !mount.discarded && route === 'new-loadout' && isCurrentGeneration(generation),
  };
  mount.flow = createSharingFlow(mount.isCurrent);
  const builder = createBuilder(mount);

  unsubscribers.push(await subscribeDesktop('roost://session', (payload) => {
    if (noteGeneration(payload?.accountGeneration)) {
      mount.flow.invalidate();
      loads += 1;
      closeList();
    }
  }));
  const second = await desktop.bootstrap();
  noteGeneration(second.session.accountGeneration);
  generation = currentGeneration();

  unsubscribers.push(await subscribeDesktop('roost://builder', (view) => {
    if (!mount.isCurrent() || !view || typeof view !== 'object') return;
    loads += 1;
    builder.draw(view);
  }));

  function showFailure(error) {
    host.replaceChildren(buildElement('section', [['class', 'v2-builder v2-loadouts-failed']], [
      errorState('Loadouts unavailable', errorText(error), () => load()),
    ]));
  }

  async function load() {
    loads += 1;
    const mine = loads;
    const live = () => !disposed && mine === loads && isCurrentGeneration(generation);
    if (route !== 'new-loadout') {
      try {
        const dispose = await drawLibrary({
          context,
          host,
          generation,
          isCurrent: () => live() && !disposed,
        });
        if (!dispose) return;
        if (!live()) {
          dispose();
          return;
        }
        closeList();
        disposeList = dispose;
      } catch (error) {
        if (live()) showFailure(error);
      }
      return;
    }
    try {
      const staged = takeStagedView();
      const view = staged && staged.generation === generation ? staged.view : await desktop.builderNew('Untitled loadout');
      if (!live()) return;
      await builder.draw(view);
    } catch (error) {
      if (live()) showFailure(error);
    }
  }

  await load();

  return () => {
    disposed = true;
    mount.flow.invalidate();
    context?.registerLeaveGuard?.(null);
    closeList();
    clearOpenAttachmentPanels();
    mount.observer?.disconnect();
    for (const unsubscribe of unsubscribers) unsubscribe?.();
  };
}

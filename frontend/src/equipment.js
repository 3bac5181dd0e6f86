// The equipment analysis page: compare, ballistics, sniper, optimizer and
// the tier list. Every number comes from the native analysis commands; the
// page chooses inputs, keeps the combat scenario for the session, drops late
// answers and draws the results.
import { ballisticsView, compareView, newViewState, optimizerView, sniperView, tierView } from './equipment/views.js';

export const equipmentRoutes = Object.freeze(new Set(['compare', 'ballistics', 'sniper', 'optimizer', 'tier-list']));

const views = { compare: compareView, ballistics: ballisticsView, sniper: sniperView, optimizer: optimizerView, 'tier-list': tierView };

export function renderEquipment(host, context) {
  const view = newViewState();
  const draw = views[context?.route] ?? tierView;
  draw(host, context, view);
  return () => {
    view.disposed = true;
    view.counter += 1;
  };
}

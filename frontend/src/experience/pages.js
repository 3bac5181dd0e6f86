// The page modules of this build. Pages are found by their fixed file names,
// so a page joins the routes as soon as its module exists; a route whose
// module is not built shows the workspace error state.
import { preloadAndImport } from '../preload.js';
import { notBuiltMessage } from './router-core.js';

const builtPages = import.meta.glob([
  '../home.js', '../armory.js', '../equipment.js', '../game-servers.js', '../intelligence.js',
  '../operations.js', '../loadouts.js', '../about.js', '../squad-finder.js', '../players.js',
  '../game-account.js',
]);

// Written out one by one: the build replaces each marker with the hashed
// files that page needs.
const preloadLists = {
  home: '__roost_preload:home',
  armory: '__roost_preload:armory',
  equipment: '__roost_preload:equipment',
  'game-servers': '__roost_preload:game-servers',
  intelligence: '__roost_preload:intelligence',
  operations: '__roost_preload:operations',
  loadouts: '__roost_preload:loadouts',
  about: '__roost_preload:about',
  'squad-finder': '__roost_preload:squad-finder',
  players: '__roost_preload:players',
  'game-account': '__roost_preload:game-account',
};

export async function loadPageModule(name) {
  const loader = builtPages[`../${name}.js`];
  if (!loader) throw new Error(notBuiltMessage);
  return preloadAndImport(loader, preloadLists[name]);
}

// The entry module: loads the application shell with its dependencies and
// offers `preloadAndImport`, the loader every page uses for modules it needs
// on demand. The loader lives in preload.js, which the shell and the pages
// import directly: nothing imports this module back.
import { preloadAndImport } from './preload.js';

export { preloadAndImport, preloadFailureEvent } from './preload.js';

function supportsModulePreload() {
  const list = document.createElement('link').relList;
  return Boolean(list && list.supports && list.supports('modulepreload'));
}

// Engines without module preload get the same effect from a fetch of every
// preload link, present now or added later.
function installModulePreloadFallback() {
  if (supportsModulePreload()) return;
  const fetched = new WeakSet();
  const fetchLink = (link) => {
    if (fetched.has(link)) return;
    fetched.add(link);
    const init = {};
    if (link.integrity) init.integrity = link.integrity;
    if (link.referrerPolicy) init.referrerPolicy = link.referrerPolicy;
    if (link.crossOrigin === 'use-credentials') init.credentials = 'include';
    else if (link.crossOrigin === 'anonymous') init.credentials = 'omit';
    else init.credentials = 'same-origin';
    fetch(link.href, init).catch(() => {});
  };
  for (const link of document.querySelectorAll('link[rel="modulepreload"]')) fetchLink(link);
  new MutationObserver((mutations) => {
    for (const mutation of mutations) {
      for (const node of mutation.addedNodes) {
        if (node.tagName === 'LINK' && node.rel === 'modulepreload') fetchLink(node);
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

installModulePreloadFallback();
preloadAndImport(() => import('./experience.js'), '__roost_preload:experience');

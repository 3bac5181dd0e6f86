// The loader every module uses for what it needs on demand. A module of its
// own so that the entry module, the shell and the pages all import it without
// any of them importing the entry module back.

const requested = new Set();
// This module is loaded by the time anyone asks for it, and WebKit fetches a
// module preload again even when the page already runs that module.
requested.add(import.meta.url);

export const preloadFailureEvent = 'roost:preload-error';

function cspNonce() {
  const meta = document.querySelector('meta[property=csp-nonce]');
  if (!meta) return undefined;
  return meta.nonce || meta.getAttribute('nonce') || undefined;
}

function linkExists(href, isCss) {
  const links = document.getElementsByTagName('link');
  for (let i = links.length - 1; i >= 0; i -= 1) {
    const link = links[i];
    if (link.href === href && (!isCss || link.rel === 'stylesheet')) return true;
  }
  return false;
}

function preloadOne(path, nonce) {
  const absolute = '/' + path.replace(/^\/+/, '');
  const href = new URL(absolute, import.meta.url).href;
  if (requested.has(href)) return Promise.resolve();
  requested.add(href);
  const isCss = href.endsWith('.css');
  if (linkExists(href, isCss)) return Promise.resolve();
  const link = document.createElement('link');
  link.rel = isCss ? 'stylesheet' : 'modulepreload';
  if (!isCss) link.as = 'script';
  link.crossOrigin = 'anonymous';
  link.href = href;
  if (nonce) link.setAttribute('nonce', nonce);
  document.head.appendChild(link);
  if (!isCss) return Promise.resolve();
  return new Promise((resolveLoad, rejectLoad) => {
    link.addEventListener('load', () => resolveLoad());
    link.addEventListener('error', () => rejectLoad(new Error(`Unable to preload CSS for ${href}`)));
  });
}

function raisePreloadFailure(error) {
  const event = new Event(preloadFailureEvent, { cancelable: true });
  event.payload = error;
  window.dispatchEvent(event);
  if (!event.defaultPrevented) throw error;
}

// Requests every dependency in parallel (each address once per page), waits
// for all of them, then runs `loader`. A failed dependency or import fails the
// load unless a listener of `preloadFailureEvent` cancels it.
export async function preloadAndImport(loader, dependencies) {
  let steps = [];
  if (dependencies && dependencies.length) {
    const nonce = cspNonce();
    steps = dependencies.map((path) => preloadOne(path, nonce));
  }
  const settled = await Promise.allSettled(steps);
  for (const step of settled) {
    if (step.status === 'rejected') raisePreloadFailure(step.reason);
  }
  try {
    return await loader();
  } catch (error) {
    raisePreloadFailure(error);
    return undefined;
  }
}

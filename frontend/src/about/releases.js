// The release list of the product's web service ("/api/releases") and the
// rules the About page reads it by. The service's answer is outside input:
// nothing here trusts its shape, and its texts are only ever set as text.

const versionPattern = /^(\d+)\.(\d+)\.(\d+)$/;
const fetchTimeoutMs = 8000;

/* global __ROOST_SERVICE_ORIGIN__ */
const buildServiceOrigin = typeof __ROOST_SERVICE_ORIGIN__ === 'string' ? __ROOST_SERVICE_ORIGIN__ : '';

function parseVersion(text) {
  if (typeof text !== 'string') return null;
  const match = versionPattern.exec(text.trim());
  return match ? match.slice(1).map(Number) : null;
}

// Anything that is not three dot-separated numbers sorts below every valid
// version; two invalid ones are equal.
export function compareVersions(a, b) {
  const left = parseVersion(a);
  const right = parseVersion(b);
  if (!left || !right) return (left ? 1 : 0) - (right ? 1 : 0);
  for (let i = 0; i < 3; i += 1) {
    if (left[i] !== right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function isUsableRelease(release) {
  if (!isObject(release) || !parseVersion(release.version)) return false;
  return isObject(release.download) && typeof release.download.url === 'string' && release.download.url.trim() !== '';
}

// The newest usable release, when the list's own `latest` agrees with it; a
// list that contradicts itself offers nothing.
export function releaseLookupResult(list, currentVersion) {
  if (!isObject(list) || !Array.isArray(list.releases)) return null;
  const usable = list.releases.filter(isUsableRelease);
  if (usable.length === 0) return null;
  let highest = usable[0];
  for (const release of usable.slice(1)) {
    if (compareVersions(release.version, highest.version) > 0) highest = release;
  }
  if (typeof list.latest !== 'string' || list.latest.trim() !== highest.version.trim()) return null;
  return {
    currentVersion,
    latestVersion: highest.version.trim(),
    release: compareVersions(highest.version, currentVersion) > 0 ? highest : null,
  };
}

const noteMarker = /^[-•*]\s*/;

export function splitNotes(text) {
  if (typeof text !== 'string') return [];
  return text
    .split(/\r?\n/)
    .map((line) => line.trim().replace(noteMarker, '').trim())
    .filter((line) => line !== '');
}

const texts = (value) => (Array.isArray(value) ? value.filter((item) => typeof item === 'string') : []);

// A paired release's own sections and fixes when it has any, else the
// updater's notes. The release's summary stands above the list, and it is
// often the notes' first line: that line is not shown a second time.
export function releaseNotes(release, update) {
  if (isObject(release)) {
    const sections = Array.isArray(release.sections) ? release.sections : [];
    const items = [...sections.flatMap((section) => (isObject(section) ? texts(section.items) : [])), ...texts(release.fixes)];
    if (items.length > 0) return items;
  }
  const lines = splitNotes(update?.notes);
  const summary = isObject(release) && typeof release.summary === 'string' ? splitNotes(release.summary) : [];
  return summary.length === 1 && lines[0] === summary[0] ? lines.slice(1) : lines;
}

// The web service's address for plain requests: the build's service origin
// with its WebSocket scheme swapped for the matching HTTP one.
export function serviceBase(origin = buildServiceOrigin) {
  let url;
  try {
    url = new URL(origin);
  } catch {
    return null;
  }
  if (url.protocol === 'ws:') url.protocol = 'http:';
  else if (url.protocol === 'wss:') url.protocol = 'https:';
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  return url.origin;
}

// A download is offered only over https from the product's own host, so a
// tampered or mistaken list cannot send the user to another site.
export function trustedDownloadUrl(value, origin = buildServiceOrigin) {
  if (typeof value !== 'string') return null;
  const base = serviceBase(origin);
  if (!base) return null;
  let url;
  try {
    url = new URL(value.trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.username || url.password) return null;
  if (url.hostname.toLowerCase() !== new URL(base).hostname.toLowerCase()) return null;
  return url.href;
}

// Resolves to the parsed list, or null for every failure: no answer, a
// failing status, no JSON, or no `releases` array.
export async function fetchReleaseList({ base = serviceBase(), signal, fetchImpl = globalThis.fetch, timeoutMs = fetchTimeoutMs } = {}) {
  if (!base || typeof fetchImpl !== 'function') return null;
  const controller = new AbortController();
  const abort = () => controller.abort();
  const timer = setTimeout(abort, timeoutMs);
  if (signal) {
    if (signal.aborted) abort();
    else signal.addEventListener('abort', abort, { once: true });
  }
  try {
    const response = await fetchImpl(`${base}/api/releases`, { signal: controller.signal, cache: 'no-cache' });
    if (!response || !response.ok) return null;
    const list = await response.json();
    return isObject(list) && Array.isArray(list.releases) ? list : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
    if (signal) signal.removeEventListener('abort', abort);
  }
}

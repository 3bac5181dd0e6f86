// The picture queue of one map view: a bounded, least-recently-used table of
// pictures by key, at most `maxInflight` loading at once, failed loads tried
// again after a doubling delay, and a protected set (the visible tiles) that
// eviction never touches. Timers and the picture factory are injectable, so
// the queue runs the same in a unit test as in the page.

const defaults = {
  limit: 300,
  maxInflight: 8,
  maxRetries: 2,
  retryBaseDelayMs: 250,
};

function defaultFactory() {
  const picture = new Image();
  picture.decoding = 'async';
  return picture;
}

export function createImageQueue(options = {}) {
  const limit = options.limit ?? defaults.limit;
  const maxInflight = options.maxInflight ?? defaults.maxInflight;
  const maxRetries = options.maxRetries ?? defaults.maxRetries;
  const retryBaseDelayMs = options.retryBaseDelayMs ?? defaults.retryBaseDelayMs;
  const createPicture = options.createPicture ?? defaultFactory;
  const setTimer = options.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = options.clearTimeout ?? ((id) => clearTimeout(id));
  const onReady = options.onReady ?? (() => {});
  const onError = options.onError ?? (() => {});

  // Map keeps insertion order: re-inserting a key makes it the most recent.
  const entries = new Map();
  let waiting = [];
  let protectedKeys = new Set();
  let inflight = 0;

  function touch(key, entry) {
    entries.delete(key);
    entries.set(key, entry);
  }

  function detach(entry) {
    entry.picture.onload = null;
    entry.picture.onerror = null;
  }

  function stopActive(entry) {
    if (entry.active) {
      entry.active = false;
      inflight -= 1;
    }
  }

  function abort(entry) {
    stopActive(entry);
    if (entry.timer !== null) {
      clearTimer(entry.timer);
      entry.timer = null;
    }
    detach(entry);
    entry.picture.removeAttribute?.('src');
    entry.picture.remove?.();
  }

  function evict() {
    if (entries.size <= limit) return;
    for (const [key, entry] of entries) {
      if (entries.size <= limit) break;
      if (entry.state === 'pending' || protectedKeys.has(key)) continue;
      entries.delete(key);
      abort(entry);
    }
  }

  function loaded(key, entry) {
    detach(entry);
    stopActive(entry);
    if (entries.get(key) === entry) {
      entry.state = 'ready';
      onReady(key, entry.picture);
      evict();
    }
    pump();
  }

  function failed(key, entry) {
    detach(entry);
    stopActive(entry);
    if (entries.get(key) === entry) {
      if (entry.attempts < maxRetries) {
        const delay = retryBaseDelayMs * 2 ** entry.attempts;
        entry.attempts += 1;
        entry.timer = setTimer(() => {
          entry.timer = null;
          if (entries.get(key) !== entry || entry.state !== 'pending') return;
          waiting.push(key);
          pump();
        }, delay);
      } else {
        entry.state = 'error';
        onError(key);
      }
    }
    pump();
  }

  function pump() {
    while (inflight < maxInflight && waiting.length > 0) {
      const key = waiting.shift();
      const entry = entries.get(key);
      if (!entry || entry.state !== 'pending' || entry.active) continue;
      entry.active = true;
      inflight += 1;
      entry.picture.onload = () => loaded(key, entry);
      entry.picture.onerror = () => failed(key, entry);
      entry.picture.src = entry.url;
    }
  }

  return {
    request(key, url) {
      const existing = entries.get(key);
      if (existing) {
        touch(key, existing);
        return existing.picture;
      }
      const entry = { picture: createPicture(), url, state: 'pending', attempts: 0, active: false, timer: null };
      entries.set(key, entry);
      waiting.push(key);
      evict();
      pump();
      return entry.picture;
    },
    image(key) {
      const entry = entries.get(key);
      if (!entry) return null;
      touch(key, entry);
      return entry.state === 'ready' ? entry.picture : null;
    },
    state(key) {
      return entries.get(key)?.state ?? null;
    },
    retry(key, url) {
      const entry = entries.get(key);
      if (!entry || entry.state !== 'error') return false;
      if (url !== undefined) entry.url = url;
      entry.state = 'pending';
      entry.attempts = 0;
      waiting.push(key);
      pump();
      return true;
    },
    retain(keys) {
      protectedKeys = new Set(keys);
      const waitingSet = new Set(waiting);
      waiting = waiting.filter((key) => {
        if (protectedKeys.has(key)) return true;
        const entry = entries.get(key);
        if (entry) {
          entries.delete(key);
          abort(entry);
        }
        return false;
      });
      for (const [key, entry] of [...entries]) {
        if (entry.state !== 'pending' || protectedKeys.has(key) || waitingSet.has(key)) continue;
        entries.delete(key);
        abort(entry);
      }
      pump();
    },
    clear() {
      for (const entry of entries.values()) if (entry.state === 'pending') abort(entry);
      entries.clear();
      waiting = [];
      protectedKeys = new Set();
      inflight = 0;
    },
    get size() {
      return entries.size;
    },
    get pending() {
      let timers = 0;
      for (const entry of entries.values()) if (entry.timer !== null) timers += 1;
      return waiting.length + inflight + timers;
    },
    get inflight() {
      return inflight;
    },
  };
}

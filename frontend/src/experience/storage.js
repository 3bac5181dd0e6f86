// Local storage that never throws: a blocked or full storage reads as absent
// and drops writes, so the defaults apply.

function localStore() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readStoredValue(key) {
  try {
    const value = localStore()?.getItem(key);
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}

export function writeStoredValue(key, value) {
  try {
    localStore()?.setItem(key, String(value));
  } catch {
    // A failed write only loses the preference.
  }
}

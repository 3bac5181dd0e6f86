// Pure readings of library cards: sync labels, update times, the export file
// name and the merge of a next page into the shown cards.

export function syncLabel(status) {
  if (status === 'synced') return 'Cloud synced';
  if (status === 'pending') return 'Cloud operation pending';
  if (status === 'failed') return 'Sync needs attention';
  return 'Saved on this device';
}

export function updateInstant(text) {
  const value = String(text ?? '').trim();
  let time;
  const epoch = /^epoch-ms:(\d+)$/.exec(value);
  if (epoch) time = Number(epoch[1]);
  else if (/^\d+$/.test(value)) time = Number(value);
  else time = Date.parse(value);
  if (!Number.isFinite(time)) return null;
  if (!epoch && time < 10_000_000_000) time *= 1000;
  return Number.isFinite(time) && !Number.isNaN(new Date(time).getTime()) ? time : null;
}

export function readUpdateTime(text) {
  if (!String(text ?? '').trim()) return 'Not yet synchronized';
  const time = updateInstant(text);
  return time === null ? 'Update time unavailable' : `Updated ${new Date(time).toLocaleString()}`;
}

// The file a loadout is exported to. Besides the characters no file name may
// hold, the name loses "..", leading dots and trailing spaces, so a download
// can never name a folder above or a hidden file.
export function downloadName(name) {
  // Format controls (bidi overrides, zero-width marks) go, so the name shows
  // as it reads; the cut counts code points, never halving a surrogate pair.
  const replaced = [...String(name ?? '')]
    .filter((char) => !/\p{Cf}/u.test(char))
    .map((char) => (char.charCodeAt(0) < 32 || '<>:"/\\|?*'.includes(char) ? '_' : char))
    .slice(0, 80)
    .join('');
  let base = replaced
    .replace(/\.{2,}/g, '_')
    .replace(/^\.+/, '')
    .replace(/ +$/, '');
  if (!base) base = 'loadout';
  return `${base}.tarnock-loadout.json`;
}

// Cards already shown keep their place and take the newer content.
export function mergeCards(shown, next) {
  const merged = [...shown];
  const index = new Map(merged.map((card, position) => [card.id, position]));
  for (const card of next) {
    if (index.has(card.id)) merged[index.get(card.id)] = card;
    else {
      index.set(card.id, merged.length);
      merged.push(card);
    }
  }
  return merged;
}

// The update sheet's pure parts: the release notes' layout, the download
// progress texts and the background check schedule.

export const FIRST_CHECK_DELAY_MS = 10000;
export const CHECK_INTERVAL_MS = 14400000;
export const FOCUS_CHECK_AFTER_MS = 3600000;

const BULLET = /^[-•*]\s+/u;

// Lines become paragraphs, and runs of "-", "•" or "*" lines one bullet list:
// [{kind: 'paragraph', text}] and [{kind: 'list', items: [text…]}].
export function parseUpdateNotes(notes) {
  const blocks = [];
  let list = null;
  for (const raw of String(notes ?? '').split(/\r?\n/)) {
    const line = raw.trim();
    if (!line) continue;
    const bullet = line.match(BULLET);
    if (bullet) {
      if (!list) {
        list = { kind: 'list', items: [] };
        blocks.push(list);
      }
      list.items.push(line.slice(bullet[0].length));
    } else {
      list = null;
      blocks.push({ kind: 'paragraph', text: line });
    }
  }
  return blocks;
}

const bytes = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const megabytes = (value) => (Math.max(0, value) / 1048576).toFixed(1);

export const INSTALLING_TEXT = 'Installing… Roost will restart in a moment.';

// {percent, text} for a `roost://update-progress` payload.
export function progressView(payload) {
  const downloaded = bytes(payload?.downloaded);
  const total = bytes(payload?.total);
  const percent = total <= 0 ? 0 : Math.min(100, Math.max(0, Math.round((downloaded / total) * 100)));
  let text;
  if (total > 0 && downloaded >= total) text = INSTALLING_TEXT;
  else if (total > 0) text = `Downloading… ${megabytes(Math.min(downloaded, total))} of ${megabytes(total)} MB`;
  else text = `Downloading… ${megabytes(downloaded)} MB`;
  return { percent, text };
}

// Runs `check()` 10 s after the start, then every 4 hours, and at once when
// the window gains focus an hour or more after the last scheduled check.
export function startUpdateSchedule({ check, setTimer, clearTimer, now, onFocus }) {
  let lastCheck = now();
  let timer = null;
  let stopped = false;

  const run = () => {
    lastCheck = now();
    check();
  };
  const schedule = (delay) => {
    timer = setTimer(() => {
      timer = null;
      if (stopped) return;
      run();
      schedule(CHECK_INTERVAL_MS);
    }, delay);
  };
  schedule(FIRST_CHECK_DELAY_MS);
  const removeFocus = onFocus(() => {
    if (!stopped && now() - lastCheck >= FOCUS_CHECK_AFTER_MS) run();
  });

  return () => {
    if (stopped) return;
    stopped = true;
    if (timer !== null) clearTimer(timer);
    timer = null;
    removeFocus();
  };
}

// The update sheet's notes layout, progress texts and check schedule.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  CHECK_INTERVAL_MS,
  FIRST_CHECK_DELAY_MS,
  parseUpdateNotes,
  progressView,
  startUpdateSchedule,
} from '../src/experience/update-sheet-model.js';

describe('parseUpdateNotes', { timeout: 10000 }, () => {
  it('groups bullet lines into one list between paragraphs', () => {
    assert.deepEqual(parseUpdateNotes('Faster maps\r\n- Fixed the pill\n\n* Added notes\nThanks'), [
      { kind: 'paragraph', text: 'Faster maps' },
      { kind: 'list', items: ['Fixed the pill', 'Added notes'] },
      { kind: 'paragraph', text: 'Thanks' },
    ]);
  });

  it('needs white space after the marker and trims every line', () => {
    assert.deepEqual(parseUpdateNotes('  •\tOne  \n-two\n<b>three</b>'), [
      { kind: 'list', items: ['One'] },
      { kind: 'paragraph', text: '-two' },
      { kind: 'paragraph', text: '<b>three</b>' },
    ]);
    assert.deepEqual(parseUpdateNotes(null), []);
  });
});

describe('progressView', { timeout: 10000 }, () => {
  const cases = [
    [{ downloaded: 524288, total: 0 }, 0, 'Downloading… 0.5 MB'],
    [{ downloaded: 1048576, total: 4194304 }, 25, 'Downloading… 1.0 of 4.0 MB'],
    [{ downloaded: 5000000, total: 4194304 }, 100, 'Installing… Roost will restart in a moment.'],
    [{ downloaded: 'x', total: null }, 0, 'Downloading… 0.0 MB'],
    [{ downloaded: -5, total: 100 }, 0, 'Downloading… 0.0 of 0.0 MB'],
    [undefined, 0, 'Downloading… 0.0 MB'],
  ];
  for (const [payload, percent, text] of cases) {
    it(`${JSON.stringify(payload)} reads "${text}"`, () => assert.deepEqual(progressView(payload), { percent, text }));
  }
});

describe('startUpdateSchedule', { timeout: 10000 }, () => {
  function harness() {
    let now = 0;
    let focus = null;
    const timers = new Map();
    let nextId = 1;
    const checks = [];
    const stop = startUpdateSchedule({
      check: () => checks.push(now),
      setTimer: (callback, ms) => {
        const id = nextId++;
        timers.set(id, { at: now + ms, callback });
        return id;
      },
      clearTimer: (id) => timers.delete(id),
      now: () => now,
      onFocus: (listener) => {
        focus = listener;
        return () => {
          focus = null;
        };
      },
    });
    const advance = (ms) => {
      const until = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].callback();
      }
      now = until;
    };
    return { checks, advance, focus: () => focus?.(), stop, timers, hasFocus: () => focus !== null };
  }

  it('checks 10 s after the start, then every 4 hours', () => {
    const h = harness();
    h.advance(FIRST_CHECK_DELAY_MS - 1);
    assert.deepEqual(h.checks, []);
    h.advance(1);
    h.advance(2 * CHECK_INTERVAL_MS);
    assert.deepEqual(h.checks, [10000, 10000 + CHECK_INTERVAL_MS, 10000 + 2 * CHECK_INTERVAL_MS]);
  });

  it('checks on focus only an hour after the last check', () => {
    const h = harness();
    h.advance(FIRST_CHECK_DELAY_MS);
    h.advance(59 * 60000);
    h.focus();
    assert.equal(h.checks.length, 1);
    h.advance(2 * 60000);
    h.focus();
    assert.equal(h.checks.length, 2);
    h.focus();
    assert.equal(h.checks.length, 2);
  });

  it('stops its timer and focus listener', () => {
    const h = harness();
    h.stop();
    assert.equal(h.timers.size, 0);
    assert.equal(h.hasFocus(), false);
    h.advance(CHECK_INTERVAL_MS);
    assert.deepEqual(h.checks, []);
  });
});

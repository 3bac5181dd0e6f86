// The one slow beat that the loops lasting as long as a state does step on: the
// rail's accent while a room is online, the room pill's beacon, the waiting
// update's heartbeat, the working game link's dot and the rings of open
// requests on the map. Where the page is drawn in software a CSS loop makes
// the engine draw frame after frame for as long as it runs, steps or not; a
// beat that writes two attributes on the root every two seconds repaints those
// few small places once a beat and nothing in between.
//
// The beat runs only while someone needs it (`needAmbientBeat`), pauses while
// the window is hidden or unfocused and is off under reduced motion (the
// attributes gone, so every place shows its resting look).
//
//   :root[data-ambient-beat]   0 to 3, one step every two seconds (8 s a cycle)
//   :root[data-ambient-pulse]  present for a short moment every third beat (6 s)
import { runAmbientLoop } from './motion-policy.js';

export const BEAT_MS = 2000;
export const PULSE_MS = 600;
const PHASES = 4;
const PULSE_EVERY = 3;

function beatLoop(root) {
  let count = 0;
  let timer = null;
  let pulseTimer = null;
  const endPulse = () => {
    if (pulseTimer !== null) clearTimeout(pulseTimer);
    pulseTimer = null;
    root.removeAttribute('data-ambient-pulse');
  };
  const step = () => {
    root.setAttribute('data-ambient-beat', String(count % PHASES));
    if (count % PULSE_EVERY === 0) {
      root.setAttribute('data-ambient-pulse', '');
      pulseTimer = setTimeout(endPulse, PULSE_MS);
    }
    count = (count + 1) % (PHASES * PULSE_EVERY);
    timer = setTimeout(step, BEAT_MS);
  };
  const pause = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    endPulse();
  };
  return {
    play() {
      if (timer === null) step();
    },
    pause,
    kill() {
      pause();
      root.removeAttribute('data-ambient-beat');
    },
  };
}

const needs = new Set();
let stopLoop = null;

// `key` (any value, one per user) needs the beat or no longer does.
export function needAmbientBeat(key, needed) {
  const had = needs.size > 0;
  if (needed) needs.add(key);
  else needs.delete(key);
  if (!had && needs.size > 0) {
    const root = globalThis.document?.documentElement;
    if (root) stopLoop = runAmbientLoop(() => beatLoop(root));
  } else if (had && needs.size === 0) {
    stopLoop?.();
    stopLoop = null;
  }
}

// The new-request chime: a short 660 Hz sine blip, synthesised on the spot so
// no sound file ships with the page. The audio context is made (or resumed)
// only when the user turns sound on, which browsers allow from a click.

export const CHIME_HZ = 660;
export const CHIME_PEAK = 0.045;
const FLOOR = 0.0001;
const RISE_S = 0.012;
const FALL_S = 0.16;
const STOP_S = 0.17;

function defaultContext() {
  const Context = window.AudioContext ?? window.webkitAudioContext;
  if (typeof Context !== 'function') throw new Error('no audio');
  return new Context();
}

// makeContext: a factory for the audio context (the page's own by default).
export function createChime(makeContext = defaultContext) {
  let context = null;

  return {
    // Answers whether sound can play; a failure leaves sound off.
    async enable() {
      try {
        if (!context) context = makeContext();
        if (context.state === 'suspended') await context.resume();
        return true;
      } catch {
        return false;
      }
    },
    play() {
      if (!context) return;
      try {
        const t = context.currentTime;
        const oscillator = context.createOscillator();
        const gain = context.createGain();
        oscillator.type = 'sine';
        oscillator.frequency.setValueAtTime(CHIME_HZ, t);
        gain.gain.setValueAtTime(FLOOR, t);
        gain.gain.exponentialRampToValueAtTime(CHIME_PEAK, t + RISE_S);
        gain.gain.exponentialRampToValueAtTime(FLOOR, t + FALL_S);
        oscillator.connect(gain);
        gain.connect(context.destination);
        oscillator.start(t);
        oscillator.stop(t + STOP_S);
      } catch {
        // A chime that cannot play changes nothing else.
      }
    },
    close() {
      const closing = context;
      context = null;
      try {
        closing?.close?.()?.catch?.(() => {});
      } catch {
        // Already closed.
      }
    },
  };
}

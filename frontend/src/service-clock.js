// The services' time. The native side learns from the services' answers how
// far this computer's clock is off and hands the offset over with every
// session view; whatever a service stamped (a squad post's end, an
// invitation's, a room item's time) is compared with this time, not with
// the local clock, so a clock set hours wrong shows the same ages.
let offsetMs = 0;

// From a session view: its `serviceClockOffsetMs`, zero when it has none.
export function followServiceClock(view) {
  const offset = view && typeof view === 'object' ? view.serviceClockOffsetMs : undefined;
  offsetMs = Number.isFinite(offset) ? offset : 0;
}

export const serviceNow = () => Date.now() + offsetMs;

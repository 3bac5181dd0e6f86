// The line a page shows when the desktop app loaded it in place of one whose
// web process ended: the shell tells the page once, on request, why it ended
// and whether the page was loaded again where it was or the window went back
// to its first page. Everything the native side holds (rooms, drafts, the
// sign-in) was kept, so the line only says what the user saw go.
import { desktop } from '../bridge.js';

const reasons = {
  crashed: 'The page stopped unexpectedly',
  out_of_memory: 'The page ran out of memory',
  ended: 'The page was ended',
};

// `firstPage` names where the window goes back to ("Home").
export function pageRecoveryMessage(recovery, firstPage) {
  if (!recovery || typeof recovery !== 'object') return null;
  const reason = reasons[recovery.reason] ?? reasons.crashed;
  if (recovery.step === 'first_page') return `${reason} again on the same page, so ${firstPage} was opened instead.`;
  return `${reason} and was loaded again.`;
}

// Answers the line for this page, or null (always null outside the app).
export async function readPageRecovery(firstPage) {
  try {
    return pageRecoveryMessage(await desktop.pageRecovery(), firstPage);
  } catch {
    return null;
  }
}

// Failures of the shell's own flows: announced in the live region and shown
// in the result bar, so sighted users see them too.
import { announce } from '../dom.js';

export const DESKTOP_UNAVAILABLE = 'Desktop service unavailable.';

export function failureMessage(error, fallback) {
  if (error && typeof error === 'object' && typeof error.message === 'string' && error.message.trim()) {
    return error.message;
  }
  return fallback;
}

export function reportDesktopError(error) {
  const message = failureMessage(error, DESKTOP_UNAVAILABLE);
  announce(message);
  try {
    window.dispatchEvent(new CustomEvent('tarnock:result', { detail: { message, kind: 'error' } }));
  } catch {
    // Without a result bar the live region still carries the text.
  }
}

// The texts the Account page shows for a failed account command. The error's
// own message is never shown: a known code has its sentence here, any other
// code the game link's prompt for it.
import { gameLinkPrompt } from '../experience.js';

export const ACCOUNT_ERROR_TEXTS = Object.freeze({
  signed_out: 'Sign in with Steam to see live stats.',
  busy: 'An account action is already running. One moment.',
  finishing: 'The connection is being saved.',
  superseded: 'That action was replaced by a newer one.',
  needs_relink: 'Your game connection expired. Open Steam and close TARNOCK so Roost can reconnect.',
  storage: 'Local account data could not be updated.',
  storage_unavailable: 'Local account data could not be updated.',
  invalid_response: 'The account service returned an unusable response.',
  invalid_link_attempt: 'The connection attempt expired. Try again.',
  // The Steam sign-in's own failures: nothing retries a sign-in by itself.
  auth_browser: 'Your browser did not open for the Steam sign-in. Check that a default web browser is set, then press Sign in with Steam again.',
  auth_listener: 'Steam sign-in could not start on this computer. Press Sign in with Steam to try again.',
  auth_failed: 'Steam sign-in did not complete. Press Sign in with Steam to try again.',
});

export function accountErrorText(error, fallback) {
  const code = error !== null && typeof error === 'object' ? error.code : undefined;
  if (typeof code !== 'string') return fallback;
  if (Object.hasOwn(ACCOUNT_ERROR_TEXTS, code)) return ACCOUNT_ERROR_TEXTS[code];
  const prompt = gameLinkPrompt(code);
  return `${prompt.headline}. ${prompt.detail}`;
}

// The voice vocabulary of the front end, without any user interface: the
// provider labels, the error texts, whether the preferred voice is ready,
// the lines around the room's Voice button, Discord's application link, the
// password line and the sentence for channels a server change left behind.
// The Account page and the Bastion page import it.

export const DISCORD_LINK_POLL_MS = 2000;
export const DISCORD_LINK_POLL_ATTEMPTS = Math.round(120000 / DISCORD_LINK_POLL_MS);

export const VOICE_PROVIDERS = Object.freeze(['discord', 'teamspeak', 'matrix']);

const LABELS = Object.freeze({ discord: 'Discord', teamspeak: 'TeamSpeak', matrix: 'Matrix' });

/* global __ROOST_DISCORD_IMAGE_ORIGIN__ */
// The host of Discord's avatar pictures, a build setting listed in the page's
// picture sources.
const DISCORD_IMAGE_ORIGIN =
  typeof __ROOST_DISCORD_IMAGE_ORIGIN__ === 'string' ? __ROOST_DISCORD_IMAGE_ORIGIN__.replace(/\/+$/, '') : '';
const DISCORD_WEB_CHANNEL = /^https:\/\/discord\.com\/channels\/(\d+)\/(\d+)$/;

export function providerLabel(provider) {
  return Object.hasOwn(LABELS, provider) ? LABELS[provider] : String(provider);
}

export function errorCode(error) {
  return error !== null && typeof error === 'object' && typeof error.code === 'string' ? error.code : null;
}

const SHARED_TEXTS = {
  signed_out: 'Sign in with Steam to use this feature.',
  unauthorized: 'Sign in with Steam to use this feature.',
  desktop_unavailable: 'This action requires the TARNOCK ROOST desktop app.',
  not_a_member: 'Join this bastion before opening voice.',
  room_not_found: 'This bastion no longer exists.',
  no_squad: 'Join a squad first — squad voice needs one.',
  bad_scope: 'That voice scope is invalid.',
  bad_code: 'That room code is invalid.',
  bad_body: 'That request was malformed — try again.',
  rate_limited: 'Too many requests — try again in a minute.',
};

const DISCORD_TEXTS = Object.freeze({
  ...SHARED_TEXTS,
  discord_unavailable: "Discord isn't available right now — try again shortly.",
  discord_error: "Discord couldn't set up the channel — try again shortly.",
});

const NO_SERVER_TEXT = 'Nobody in this bastion has added a voice server yet.';

const VOICE_TEXTS = Object.freeze({
  ...SHARED_TEXTS,
  no_server: NO_SERVER_TEXT,
  provider_error: 'The voice server refused the request.',
  bad_provider: 'That voice provider is invalid.',
  bad_room_code: 'That room code is invalid.',
  unreachable: 'That server could not be reached.',
  unavailable: "Voice servers aren't available right now — try again shortly.",
  voice_unavailable: "Voice servers aren't available right now — try again shortly.",
});

const SAVE_TEXTS = Object.freeze({
  unreachable: 'That server could not be reached. Check the address and port.',
  unauthorized: 'That server rejected the credentials.',
  invalid: 'Check those server details and try again.',
});

const messageOf = (error) =>
  error !== null && typeof error === 'object' && typeof error.message === 'string' && error.message ? error.message : '';

export function discordErrorText(error, fallback) {
  const code = errorCode(error);
  if (code !== null && Object.hasOwn(DISCORD_TEXTS, code)) return DISCORD_TEXTS[code];
  return messageOf(error) || fallback;
}

export function voiceErrorText(error, fallback) {
  const code = errorCode(error);
  if (code === 'no_server') return messageOf(error) || NO_SERVER_TEXT;
  if (code !== null && Object.hasOwn(VOICE_TEXTS, code)) return VOICE_TEXTS[code];
  return fallback;
}

export function voiceSaveErrorText(error, fallback) {
  const code = errorCode(error);
  if (code !== null && Object.hasOwn(SAVE_TEXTS, code)) return SAVE_TEXTS[code];
  return voiceErrorText(error, fallback);
}

const isObject = (value) => value !== null && typeof value === 'object';

export function preferredVoice(servers, discordReady) {
  const provider = isObject(servers) && typeof servers.preferred === 'string' ? servers.preferred : 'discord';
  if (provider === 'discord') return { provider, ready: discordReady ?? null };
  if (!isObject(servers)) return { provider, ready: null };
  return { provider, ready: isObject(servers[provider]) };
}

export function addServerText(provider) {
  return `Add a ${providerLabel(provider)} server on the Account page`;
}

export function voiceHint(servers, discordReady, roomCode, lastOpened) {
  const { provider, ready } = preferredVoice(servers, discordReady);
  if (isObject(lastOpened) && lastOpened.provider === provider && lastOpened.code === roomCode) {
    return String(lastOpened.text ?? '');
  }
  if (ready === false) {
    return provider === 'discord'
      ? 'Connect Discord on the Account page to open voice channels.'
      : `${addServerText(provider)} to open voice channels.`;
  }
  return '';
}

export function preferenceHint(servers) {
  if (!isObject(servers) || servers.preferred !== 'discord') return null;
  const saved = isObject(servers.teamspeak) ? 'teamspeak' : isObject(servers.matrix) ? 'matrix' : null;
  if (!saved) return null;
  return `Using Discord. Change Preferred voice on the Account page to use ${providerLabel(saved)}.`;
}

const listLength = (value) => (Array.isArray(value) ? value.length : 0);

export function matrixMissingText(channel) {
  if (!isObject(channel) || channel.provider !== 'matrix' || listLength(channel.missing) === 0) return null;
  const linked = listLength(channel.linked);
  const total = linked + listLength(channel.missing);
  return `${linked} of ${total} connected — ask the others to add their Matrix ID on the Account page`;
}

export function discordMissingText(channel) {
  if (!isObject(channel) || !Number.isFinite(channel.missing) || channel.missing <= 0) return null;
  const linked = listLength(channel.linked);
  return `${linked} of ${linked + channel.missing} connected — ask the others to Connect Discord`;
}

export function passwordLine(password) {
  return typeof password === 'string' && password !== '' ? `Password: ${password}` : null;
}

export function channelsNotRemovedText(list) {
  if (!Array.isArray(list) || list.length === 0) return null;
  const names = list.map((channel) => String(channel?.name ?? '')).join(', ');
  const reasons = list.map((channel) => channel?.reason);
  if (reasons.every((reason) => reason === 'insecure')) {
    return `Channels on the old http server were not touched: ${names}. Remove them there by hand.`;
  }
  if (reasons.every((reason) => reason === 'insecure' || reason === 'stale')) {
    return `Channels on an earlier server were not touched: ${names}. Remove them there by hand.`;
  }
  return `${list.length} channel(s) could not be removed on the server: ${names}. Remove them there by hand.`;
}

const nonEmpty = (value) => (typeof value === 'string' && value !== '' ? value : null);

export function discordHandle(user) {
  const name = isObject(user) ? (nonEmpty(user.globalName) ?? nonEmpty(user.username)) : null;
  return name === null ? null : `@${name}`;
}

export function discordAvatarUrl(user) {
  if (!isObject(user) || !nonEmpty(user.id) || !nonEmpty(user.avatar)) return null;
  return `${DISCORD_IMAGE_ORIGIN}/avatars/${encodeURIComponent(user.id)}/${encodeURIComponent(user.avatar)}.png`;
}

// Opens a Discord channel: Discord's own web link is first offered to the
// Discord application; if that fails, or the link has another form, the link
// itself is opened, unless the attempt is no longer current. Answers true
// when the application did not take the channel and its web link was opened
// in its place, so the page can say where the channel is.
export async function openDiscordLink(open, url, isCurrent = () => true) {
  const match = DISCORD_WEB_CHANNEL.exec(String(url));
  if (match) {
    try {
      await open(`discord://-/channels/${match[1]}/${match[2]}`);
      return false;
    } catch {
      // The application is not there: the web link follows.
    }
  }
  if (!isCurrent()) return false;
  await open(url);
  return Boolean(match);
}

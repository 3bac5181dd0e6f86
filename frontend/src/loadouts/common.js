// What every loadout view shares: the texts of failures, the sentence form of
// native messages, the visibility labels, and the memory of the newest
// account generation with the builder view staged for it.
import { desktop } from '../bridge.js';

// Through the desktop's clipboard, which takes a copy after awaited commands
// too; answers whether the text is there.
export async function copyText(text) {
  try {
    await desktop.copyText(text);
    return true;
  } catch {
    return false;
  }
}

export const fallbackErrorText = 'Loadouts are unavailable right now.';

export function errorText(error) {
  if (error && typeof error === 'object' && typeof error.message === 'string' && error.message) return error.message;
  if (typeof error === 'string' && error.trim()) return error;
  return fallbackErrorText;
}

// Native texts arrive as fragments ("saved draft"); the page shows them as
// sentences.
export function sentence(text) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed) return '';
  const first = trimmed[0].toUpperCase() + trimmed.slice(1);
  return /[.!?]$/.test(first) ? first : `${first}.`;
}

const visibilityTexts = {
  private: ['Private draft', 'Private draft — only you, on your own devices.'],
  unlisted: ['Unlisted link', 'Unlisted link — anyone you send the link to can view it.'],
  public: ['Public community snapshot', 'Public community snapshot — listed in Community for every player.'],
};

const visibilityEntry = (value) => visibilityTexts[value] ?? visibilityTexts.public;
export const visibilityLabel = (value) => visibilityEntry(value)[0];
export const visibilityDescription = (value) => visibilityEntry(value)[1];
export const VISIBILITIES = Object.freeze(['private', 'unlisted', 'public']);

export const capitalised = (word) => {
  const text = String(word ?? '');
  return text ? text[0].toUpperCase() + text.slice(1) : text;
};

// Module-wide memory: the newest account generation seen, the builder view
// staged for it, and whoever wants to hear that the account changed (the
// library lists reset their memories).
let newestGeneration = null;
let staged = null;
const generationListeners = new Set();

// Answers true when `generation` is newer than every one seen before.
export function noteGeneration(generation) {
  if (!Number.isSafeInteger(generation)) return false;
  if (newestGeneration !== null && generation <= newestGeneration) return false;
  newestGeneration = generation;
  staged = null;
  for (const listener of generationListeners) listener(generation);
  return true;
}

export const currentGeneration = () => newestGeneration;
export const isCurrentGeneration = (generation) => newestGeneration !== null && generation === newestGeneration;

export function onGenerationChange(listener) {
  generationListeners.add(listener);
  return () => generationListeners.delete(listener);
}

export function stageBuilderView(view, generation) {
  noteGeneration(generation);
  if (!isCurrentGeneration(generation)) return false;
  staged = { generation, view };
  return true;
}

export function takeStagedView() {
  const taken = staged;
  staged = null;
  return taken;
}

// Splits "medic, , logistics " into ["medic", "logistics"].
export const splitList = (text) =>
  String(text ?? '')
    .split(',')
    .map((part) => part.trim())
    .filter(Boolean);

export const formatNumber = (value) => Number(value).toLocaleString();
export const formatKg = (value) => Number(value ?? 0).toFixed(2);

// Freshness labels of the intelligence feeds: where the data came from (the
// data service, the last saved copy, or the copy shipped with the app) and
// how old it is.
import { buildElement } from '../dom.js';
import { errorState, errorText } from '../states.js';

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// A number (or a text that reads as a positive number) is a Unix time, in
// seconds below 1e12 and in milliseconds from there; any other text is parsed
// as a date. Answers a Date or null.
export function stampDate(stamp) {
  if (stamp === null || stamp === undefined || stamp === '') return null;
  let value = stamp;
  if (typeof value === 'string' && /^\s*\d+(\.\d+)?\s*$/.test(value) && Number(value) > 0) value = Number(value);
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return null;
    const date = new Date(value < 1e12 ? value * 1000 : value);
    return Number.isNaN(date.getTime()) ? null : date;
  }
  if (typeof value !== 'string') return null;
  // A bare date is that day, not midnight UTC shown in another day.
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value.trim());
  const date = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

// "7 Sep"; a stamp without a date is shown as it is.
export function stampDay(stamp) {
  const date = stampDate(stamp);
  if (!date) return String(stamp);
  return `${date.getDate()} ${MONTHS[date.getMonth()]}`;
}

const hasStamp = (stamp) => stamp !== null && stamp !== undefined && stamp !== '';

export function provenanceSummary(provenance, stamp) {
  const on = (text) => (hasStamp(stamp) ? `${text} from ${stampDay(stamp)}` : text);
  const origin = provenance?.origin;
  // The shipped snapshot is always there after a failed fetch: it says it is built in.
  if (origin === 'bundled') return on('Built-in data');
  if (provenance?.refreshError) return on('Showing saved data');
  if (origin === 'live') return on('Live data');
  if (origin === 'saved') return on('Saved data');
  return on('Built-in data');
}

export function sourceStrip(provenance, stamp) {
  const strip = buildElement('div', [['class', 'v2-source-strip']]);
  strip.append(buildElement('span', [['text', provenanceSummary(provenance, stamp)]]));
  if (hasStamp(stamp)) {
    const date = stampDate(stamp);
    strip.append(buildElement('span', [['text', `Recorded ${date ? date.toLocaleString() : String(stamp)}`]]));
  }
  if (provenance?.refreshError) strip.append(buildElement('span', [['text', 'A fresh copy could not be fetched']]));
  return strip;
}

export function sourceDetails(provenance, stamp, extra = []) {
  const details = buildElement('details', [['class', 'roost-source-details']]);
  details.append(
    buildElement('summary', [], [buildElement('span', [['text', provenanceSummary(provenance, stamp)]])]),
    sourceStrip(provenance, stamp),
    ...extra,
  );
  return details;
}

// A feed fails only when every source failed, and its text joins each
// source's reason ("The server answered with status 503.; bundled feed:
// …"). Users read one sentence; the reasons wait under the source details.
const joinedReasons = /; (?=bundled [a-z]+: )/;
const bundledReason = /^bundled [a-z]+: /;

export function feedErrorState(title, error, retry) {
  const reasons = errorText(error).split(joinedReasons);
  if (reasons.length < 2) return errorState(title, error, retry);
  const card = errorState(title, 'The data service could not answer, and no copy kept on this computer holds this data.', retry);
  const lines = reasons.map((reason, index) =>
    buildElement('span', [['text', bundledReason.test(reason) ? `Built-in copy: ${reason.replace(bundledReason, '')}` : index === 0 ? `Data service: ${reason}` : reason]]));
  card.append(
    buildElement('details', [['class', 'roost-source-details']], [
      buildElement('summary', [], [buildElement('span', [['text', 'Source details']])]),
      buildElement('div', [['class', 'v2-source-strip']], lines),
    ]),
  );
  return card;
}

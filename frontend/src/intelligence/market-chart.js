// The market chart's geometry: the price axis's "nice" ticks, the left
// margin its labels need, the chart box for the window, and the horizontal
// position of each observation.

export const AXIS_FONT_PX = 13;
export const CHART_BOTTOM_GAP = 44;
export const CHART_DEFAULT_W = 900;
export const CHART_DEFAULT_H = 326;
export const CHART_MIN_H = 196;
export const CHART_MAX_H = 340;
export const CHART_TOP = 24;
export const CHART_RIGHT = 22;
export const MARKET_READOUT_IDLE = 'Point at the chart, or focus it and use the arrow keys, to read a date and price.';

// Ticks over [low, high] with a target of five intervals.
export function niceTicks(low, high) {
  if (!Number.isFinite(low) || !Number.isFinite(high)) return [];
  if (low === high) return [low];
  const raw = (high - low) / 5;
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  const ratio = raw / magnitude;
  const step = (ratio > 5 ? 10 : ratio > 2 ? 5 : ratio > 1 ? 2 : 1) * magnitude;
  const decimals = Math.max(0, -Math.floor(Math.log10(step)));
  const ticks = [];
  const first = Math.floor(low / step) * step;
  const last = Math.ceil(high / step) * step;
  for (let value = first; value <= last + step / 2; value += step) {
    ticks.push(Number((Math.round(value / step) * step).toFixed(decimals)));
  }
  return ticks;
}

export function axisMargin(labels, fontPx = AXIS_FONT_PX) {
  const longest = labels.reduce((max, label) => Math.max(max, String(label).length), 0);
  return Math.ceil(16 + longest * fontPx * 0.58 + 10);
}

export function chartBox(width, viewportHeight, readoutBottom) {
  const w = Number.isFinite(width) && width >= 360 ? Math.round(width) : CHART_DEFAULT_W;
  const room = viewportHeight - readoutBottom - CHART_BOTTOM_GAP;
  const h = Number.isFinite(room) ? Math.min(CHART_MAX_H, Math.max(CHART_MIN_H, Math.round(room))) : CHART_DEFAULT_H;
  return { w, h };
}

export function marketPositions(points) {
  if (!points.length) return [];
  const first = points[0].timestamp;
  const span = Math.max(1, points[points.length - 1].timestamp - first);
  return points.map((point) => Math.min(1, Math.max(0, (point.timestamp - first) / span)));
}

// The user's number and date formats, as toLocaleString() and
// toLocaleDateString() give them, from one formatter each: WebKit builds a
// new formatter on every such call, which a redrawn range makes hundreds of.
const numberFormat = new Intl.NumberFormat();
const dateFormat = new Intl.DateTimeFormat();

export const formatNumber = (value) => numberFormat.format(value);

export function formatDate(timestamp) {
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? 'Invalid Date' : dateFormat.format(date);
}

export function marketPointLabel(point) {
  return `${formatDate(point.timestamp)} · Price ${formatNumber(Math.round(point.price))} per Gold Bar`;
}

export const RANGES = [
  ['1m', '1 month'],
  ['3m', '3 months'],
  ['1y', '1 year'],
  ['all', 'all time'],
];

export const rangeName = (key) => RANGES.find(([k]) => k === key)?.[1] ?? key;

// "▲ +2.5% over 1 year", "▼ -2.1% over 1 year", or "Change unavailable".
export function changeText(change, range) {
  if (change === null || change === undefined || !Number.isFinite(change)) return 'Change unavailable';
  const percent = (change * 100).toFixed(1);
  return change >= 0 ? `▲ +${percent}% over ${rangeName(range)}` : `▼ ${percent}% over ${rangeName(range)}`;
}

// The market view: the Gold Bars price history as a chart that the pointer
// and the arrow keys read, the recent observations, and the vendor catalog
// reference with the user's own sell-back observations.
import { desktop } from '../bridge.js';
import { buildElement, headingRow, writeText } from '../dom.js';
import { drawStroke, loadCatalog, tweenNumber } from '../experience.js';
import { chartSkeleton, emptyState, lanesSkeleton } from '../states.js';
import { feedErrorState, sourceDetails } from './freshness.js';
import {
  AXIS_FONT_PX,
  CHART_BOTTOM_GAP,
  CHART_RIGHT,
  CHART_TOP,
  MARKET_READOUT_IDLE,
  RANGES,
  axisMargin,
  changeText,
  chartBox,
  formatDate,
  formatNumber,
  marketPointLabel,
  marketPositions,
  niceTicks,
} from './market-chart.js';
import { createObservationPanel } from './sell-observations.js';

const svgNs = 'http://www.w3.org/2000/svg';
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const CATALOG_SEARCH_MS = 220;

function svg(tag, attributes = {}) {
  const element = document.createElementNS(svgNs, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  return element;
}

const grouped = (value) => formatNumber(Math.round(value));

function dateLabel(timestamp, range) {
  const date = new Date(timestamp);
  return range === '1m' || range === '3m'
    ? `${date.getDate()} ${MONTHS[date.getMonth()]}`
    : `${MONTHS[date.getMonth()]} ${date.getFullYear()}`;
}

// The chart of the points (at least two) in a w × h box.
function priceChart(points, range, w, h, readout) {
  const prices = points.map((p) => p.price);
  const low = Math.min(...prices);
  const high = Math.max(...prices);
  const ticks = niceTicks(low, high);
  let top = ticks.length ? ticks[ticks.length - 1] : high;
  let bottom = ticks.length ? ticks[0] : low;
  if (top - bottom < 1) top = bottom + 1;
  const span = top - bottom;
  const margin = axisMargin(ticks.map(grouped), AXIS_FONT_PX);
  const plotW = w - margin - CHART_RIGHT;
  const plotBottom = h - CHART_BOTTOM_GAP;
  const xs = marketPositions(points).map((f) => margin + f * plotW);
  const y = (price) => CHART_TOP + ((top - price) / span) * (h - CHART_TOP - CHART_BOTTOM_GAP);

  const chart = svg('svg', {
    class: 'v2-market-chart',
    viewBox: `0 0 ${w} ${h}`,
    role: 'img',
    tabindex: 0,
    'aria-label': `Gold Bars price over ${range}. Focus this chart and use the arrow keys to read each observation.`,
  });
  for (const tick of [...ticks].reverse()) {
    const ty = y(tick);
    chart.append(
      svg('line', { class: 'chart-grid', x1: margin, x2: w - CHART_RIGHT, y1: ty.toFixed(1), y2: ty.toFixed(1) }),
    );
    const label = svg('text', { class: 'chart-axis', x: margin - 10, y: (ty + 4).toFixed(1), 'text-anchor': 'end', 'font-size': AXIS_FONT_PX });
    label.textContent = grouped(tick);
    chart.append(label);
  }
  const first = points[0].timestamp;
  const last = points[points.length - 1].timestamp;
  let previous = null;
  [0, 1 / 3, 2 / 3, 1].forEach((fraction, i) => {
    const text = dateLabel(first + (last - first) * fraction, range);
    if (text === previous) return;
    previous = text;
    const label = svg('text', {
      class: 'chart-date',
      x: (margin + fraction * plotW).toFixed(1),
      y: h - 14,
      'text-anchor': ['start', 'middle', 'middle', 'end'][i],
      'font-size': AXIS_FONT_PX,
    });
    label.textContent = text;
    chart.append(label);
  });
  const line = points.map((p, i) => `${i ? 'L' : 'M'}${xs[i].toFixed(1)} ${y(p.price).toFixed(1)}`).join(' ');
  chart.append(svg('path', { class: 'chart-area', d: `${line} L${w - CHART_RIGHT} ${plotBottom} L${margin} ${plotBottom} Z` }));
  const stroke = svg('path', { class: 'chart-line', d: line, fill: 'none' });
  chart.append(stroke);
  const rule = svg('line', { class: 'chart-cursor-rule', x1: 0, x2: 0, y1: CHART_TOP, y2: plotBottom, opacity: 0 });
  const dot = svg('circle', { class: 'chart-cursor-dot', cx: 0, cy: 0, r: 5, opacity: 0 });
  chart.append(rule, dot);

  let highlighted = -1;
  const show = (index) => {
    highlighted = index;
    const x = xs[index].toFixed(1);
    rule.setAttribute('x1', x);
    rule.setAttribute('x2', x);
    dot.setAttribute('cx', x);
    dot.setAttribute('cy', y(points[index].price).toFixed(1));
    rule.setAttribute('opacity', 1);
    dot.setAttribute('opacity', 1);
    writeText(readout, marketPointLabel(points[index]));
  };
  const hide = () => {
    highlighted = -1;
    rule.setAttribute('opacity', 0);
    dot.setAttribute('opacity', 0);
    writeText(readout, MARKET_READOUT_IDLE);
  };
  chart.addEventListener('pointermove', (event) => {
    const box = chart.getBoundingClientRect();
    if (!box.width) return;
    const x = ((event.clientX - box.left) / box.width) * w;
    let best = 0;
    for (let i = 1; i < xs.length; i++) if (Math.abs(xs[i] - x) < Math.abs(xs[best] - x)) best = i;
    if (best !== highlighted) show(best);
  });
  chart.addEventListener('pointerleave', hide);
  chart.addEventListener('blur', hide);
  chart.addEventListener('keydown', (event) => {
    let next;
    if (event.key === 'ArrowRight') next = highlighted < 0 ? 0 : Math.min(points.length - 1, highlighted + 1);
    else if (event.key === 'ArrowLeft') next = highlighted < 0 ? 0 : Math.max(0, highlighted - 1);
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = points.length - 1;
    else return;
    event.preventDefault();
    show(next);
  });
  return { chart, stroke };
}

function categoryText(item) {
  const raw = String(item.category || item.tab || '').replace(/^Item\.Category\./, '');
  return raw
    .split('.')
    .join(' ')
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2');
}

function sellText(observation) {
  const price = formatNumber(Number(observation.sellPrice));
  return observation.scope === 'per-unit' ? `${price} · per unit` : `${price} · per stack of ${formatNumber(Number(observation.quantity))}`;
}

function table(headings, rows, className) {
  const head = headingRow(headings, rows);
  const element = buildElement('table', [['class', `v2-table${className ? ` ${className}` : ''}`]], [
    buildElement('thead', [], [head]),
    buildElement('tbody', [], rows),
  ]);
  return buildElement('div', [['class', 'v2-table-wrap']], [element]);
}

// The vendor catalog reference section, kept across range changes.
function catalogSection(view) {
  const rows = buildElement('div', [['class', 'v2-market-catalog-rows']]);
  const search = buildElement('input', [
    ['class', 'v2-input v2-market-catalog-search'],
    ['type', 'search'],
    ['maxlength', 96],
    ['placeholder', 'Search catalog items'],
    ['aria-label', 'Search vendor catalog'],
  ]);
  const section = buildElement('section', [['class', 'v2-market-catalog']], [
    buildElement('h2', [['text', 'Vendor catalog reference']]),
    buildElement('p', [['class', 'v2-source-note'], ['text', 'Listed vendor prices from the local catalog. Sell prices are not published by this source.']]),
    search,
    rows,
  ]);
  let lastPage = null;
  const draw = () => {
    if (!lastPage) return;
    const listed = (lastPage.items ?? []).filter((item) => item.inVendor === true);
    if (!listed.length) {
      rows.replaceChildren(buildElement('p', [['class', 'v2-source-note'], ['text', 'No vendor-listed items matched. A missing price remains Unknown.']]));
      return;
    }
    const total = Number(lastPage.total ?? listed.length);
    const note = `Showing ${formatNumber(listed.length)} of ${formatNumber(total)} vendor-listed catalog item${total === 1 ? '' : 's'} · source ${lastPage.sourceVersion ?? 'Unknown'}`;
    const body = listed.map((item) => {
      const latest = view.panel.latest(item.slug);
      return buildElement('tr', [['data-slug', item.slug ?? '']], [
        buildElement('td', [], [buildElement('strong', [['text', item.name ?? item.slug ?? 'Unknown']]), buildElement('small', [['text', item.subcategory || item.tab || '']])]),
        buildElement('td', [['text', categoryText(item)]]),
        buildElement('td', [['class', 'is-number'], ['text', Number.isFinite(item.price) ? formatNumber(item.price) : 'Price unavailable']]),
        buildElement('td', [], latest
          ? [buildElement('strong', [['text', sellText(latest)]]), buildElement('small', [['text', latest.kind === 'user-verified' ? 'User verified' : 'Imported observation']])]
          : ['Not observed']),
      ]);
    });
    const parts = [buildElement('p', [['class', 'v2-source-note'], ['text', note]]), table(['Item', 'Category', 'Listed vendor price', 'Observed sell-back'], body, 'v2-market-catalog-table')];
    if (lastPage.nextCursor) {
      const more = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-quiet v2-market-catalog-more'], ['text', 'Load next 24']]);
      more.addEventListener('click', () => load(search.value.trim(), lastPage.nextCursor));
      parts.push(more);
    }
    rows.replaceChildren(...parts);
  };
  const load = (text, cursor) => {
    const counter = ++view.catalogCounter;
    rows.replaceChildren(lanesSkeleton(2, 'Loading vendor catalog'));
    const query = { availability: 'vendor', text, limit: 24 };
    if (cursor) query.cursor = cursor;
    desktop.catalogQuery(query).then(
      (page) => {
        if (view.disposed || counter !== view.catalogCounter) return;
        lastPage = page;
        view.panel.setCatalogItems(page?.items ?? []);
        draw();
      },
      (error) => {
        if (view.disposed || counter !== view.catalogCounter) return;
        rows.replaceChildren(buildElement('p', [['class', 'v2-source-note is-error'], ['text', error?.message || 'The source could not be read.']]));
      },
    );
  };
  search.addEventListener('input', () => {
    clearTimeout(view.searchTimer);
    view.searchTimer = setTimeout(() => load(search.value.trim()), CATALOG_SEARCH_MS);
  });
  view.panel = createObservationPanel({ onChange: draw, loadCatalog });
  section.append(view.panel.element);
  load('');
  return section;
}

// Shows `parts` above the catalog section. The section stays where it is in
// the body rather than being taken out and put back, so a range change does
// not make the browser build the catalog's table and panel anew.
function showAboveCatalog(body, catalog, parts) {
  if (catalog.parentNode !== body) body.replaceChildren(catalog);
  for (const node of [...body.childNodes]) if (node !== catalog) node.remove();
  catalog.before(...parts);
}

export function marketView(body, view) {
  view.range = '1y';
  view.historyCounter = 0;
  view.catalogCounter = 0;
  view.lastCurrent = null;
  const catalog = catalogSection(view);

  const load = () => {
    const counter = ++view.historyCounter;
    const range = view.range;
    showAboveCatalog(body, catalog, [chartSkeleton('Loading market history')]);
    desktop.intelligenceMarket(range).then(
      (result) => {
        if (view.disposed || counter !== view.historyCounter) return;
        draw(result?.data ?? {});
      },
      (error) => {
        if (view.disposed || counter !== view.historyCounter) return;
        showAboveCatalog(body, catalog, [buildElement('div', [['class', 'roost-well']], [feedErrorState('Market unavailable', error, load)])]);
      },
    );
  };

  const draw = (data) => {
    const answered = data.range ?? view.range;
    const bar = buildElement('div', [['class', 'v2-range-bar'], ['role', 'group'], ['aria-label', 'Market range']]);
    for (const [key, name] of RANGES) {
      const selected = key === view.range;
      const button = buildElement('button', [
        ['type', 'button'],
        ['class', `v2-button v2-range${selected ? ' is-selected' : ''}`],
        ['data-range', key],
        ['aria-pressed', selected ? 'true' : 'false'],
        ['aria-label', `Market range: ${name}`],
        ['text', key],
      ]);
      button.addEventListener('click', () => {
        view.range = key;
        load();
      });
      bar.append(button);
    }
    const price = buildElement('strong', [['class', 'roost-market-price']]);
    const change = buildElement('span', [['class', 'roost-market-change'], ['text', changeText(data.change, answered)]]);
    const head = buildElement('div', [['class', 'roost-market-head']], [
      buildElement('span', [['text', 'Last observed price per Gold Bar']]),
      price,
      change,
    ]);
    const readout = buildElement('p', [['class', 'roost-market-readout'], ['role', 'status'], ['text', MARKET_READOUT_IDLE]]);
    const points = Array.isArray(data.points) ? data.points : [];
    const chartHolder = buildElement('div', [['class', 'v2-market-chart-wrap']]);
    const recent = points.slice(-30).reverse().map((point) =>
      buildElement('tr', [], [
        buildElement('td', [['text', formatDate(point.timestamp)]]),
        buildElement('td', [['class', 'is-number'], ['text', formatNumber(Number(point.price))]]),
      ]));
    const recentSection = buildElement('section', [['class', 'v2-market-table']], [
      buildElement('h2', [['text', 'Recent observations']]),
      table(['Date', 'Gold Bars price'], recent),
    ]);
    showAboveCatalog(body, catalog, [bar, sourceDetails(data.provenance, data.updatedAt), head, readout, chartHolder, recentSection]);

    if (data.current === null || data.current === undefined) {
      price.textContent = 'Unknown';
    } else {
      tweenNumber(price, view.lastCurrent ?? data.current, data.current);
      view.lastCurrent = data.current;
    }
    if (points.length < 2) {
      chartHolder.replaceChildren(buildElement('div', [['class', 'roost-well']], [emptyState('Market range unavailable', 'This range has too few observations to draw.')]));
      return;
    }
    const { w, h } = chartBox(body.clientWidth, window.innerHeight, readout.getBoundingClientRect().bottom);
    const { chart, stroke } = priceChart(points, answered, w, h, readout);
    chartHolder.replaceChildren(chart);
    drawStroke(stroke);
  };

  load();
  return () => {
    clearTimeout(view.searchTimer);
    view.panel?.cleanup();
  };
}

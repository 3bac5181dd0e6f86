// The replay timeline and squad coverage of the room column's "Replay &
// coverage" panel. While a past frame is selected the page is read-only and
// the map and feed show the frame's room; every selection carries the view's
// generations and revision so the native side can refuse one made on an
// outdated timeline.
import { desktop, subscribeDesktop } from '../bridge.js';
import { buildElement, rebuildWhenChanged, writeText } from '../dom.js';
import { errorText, showResult } from './dock.js';

const SLIDER_SETTLE_MS = 120;

export function offsetLabel(offsetMs) {
  if (offsetMs === null || offsetMs === undefined || !Number.isFinite(offsetMs)) return 'Now';
  return `−${Math.round(Math.abs(offsetMs) / 1000)} s`;
}

// Whether `next` is older than `shown` (and so must not replace it).
export function olderToolsView(next, shown) {
  if (!shown) return false;
  if (next.accountGeneration !== shown.accountGeneration) return next.accountGeneration < shown.accountGeneration;
  if (next.roomGeneration !== shown.roomGeneration) return next.roomGeneration < shown.roomGeneration;
  return next.revision < shown.revision;
}

const capital = (text) => String(text ?? '').charAt(0).toUpperCase() + String(text ?? '').slice(1);
const colourPattern = /^#[0-9a-fA-F]{3,8}$/;

// page: {host (the panel), banner host, setReadOnly(flag), setReplay(room), setStatus(text), root (the page section)}
export function createReplayPanel(page) {
  let disposed = false;
  let view = null;
  let localIndex = null;
  let requests = 0;
  let sliderTimer = 0;
  let inRoom = false;
  let reportedReadOnly = false;
  let reportedKey = '';
  let unlisten = null;

  const liveDot = buildElement('span', [['class', 'v2-bn-live'], ['text', '● Live']]);
  const returnLive = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-bn-return'], ['hidden', true]], ['Return to live']);
  const offset = buildElement('span', [['class', 'v2-bn-offset'], ['text', 'Now']]);
  const slider = buildElement('input', [['type', 'range'], ['min', '0'], ['max', '0'], ['step', '1'], ['aria-label', 'Replay position'], ['aria-valuetext', 'Now']]);
  const ticks = buildElement('div', [['class', 'v2-bn-ticks']]);
  const previous = buildElement('button', [['type', 'button'], ['aria-label', 'Previous replay frame']], ['Previous']);
  const next = buildElement('button', [['type', 'button'], ['aria-label', 'Next replay frame']], ['Next']);
  const note = buildElement('p', [['class', 'v2-bn-note v2-bn-timeline-note']]);
  const cards = buildElement('div', [['class', 'v2-bn-coverage']]);
  const coverageStatus = buildElement('p', [['class', 'v2-bn-note v2-bn-coverage-status']]);
  const modelNote = buildElement('p', [['class', 'v2-bn-note v2-bn-coverage-note']]);
  const capture = buildElement('p', [['class', 'v2-bn-note v2-bn-capture']]);
  page.host.append(
    buildElement('section', [], [
      buildElement('h4', [['text', 'Timeline']]),
      buildElement('div', [['class', 'v2-bn-row']], [liveDot, returnLive, offset]),
      slider, ticks, buildElement('div', [['class', 'v2-bn-row']], [previous, next]), note,
    ]),
    buildElement('section', [], [buildElement('h4', [['text', 'Squad coverage']]), cards, coverageStatus, modelNote, capture]),
  );
  const bannerText = buildElement('span');
  const bannerReturn = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-bn-return']], ['Return to live']);
  const banner = buildElement('div', [['class', 'v2-bn-rewind'], ['role', 'status'], ['hidden', true]], [bannerText, bannerReturn]);
  page.bannerHost.prepend(banner);

  const frames = () => (inRoom && view ? view.frames ?? [] : []);
  const sliderWorks = () => frames().length >= 2 && (view?.availableSpanMs ?? 0) > 0;
  const rewound = () => Boolean(inRoom && view && (view.mode === 'rewind' || view.readOnly));
  function selectedIndex() {
    const list = frames();
    if (list.length === 0) return 0;
    let index = localIndex;
    if (index === null) {
      const at = list.findIndex((frame) => frame.timestampMs === view.selectedTimestampMs);
      index = view.selectedTimestampMs === null || at < 0 ? list.length - 1 : at;
    }
    return Math.min(Math.max(0, index), list.length - 1);
  }

  // A room's every operation brings a new tools view: only what it changed
  // is written, and the ticks and cards are built again only when they differ.
  const setAttribute = (element, name, value) => {
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
  };

  function render() {
    const list = frames();
    const works = sliderWorks();
    const index = selectedIndex();
    setAttribute(slider, 'max', String(Math.max(0, list.length - 1)));
    if (slider.value !== String(index)) slider.value = String(index);
    slider.disabled = !works;
    previous.disabled = !works || index === 0;
    next.disabled = !works || index >= list.length - 1;
    const label = offsetLabel(localIndex !== null ? list[localIndex]?.offsetMs : view?.selectedOffsetMs);
    writeText(offset, label);
    setAttribute(slider, 'aria-valuetext', label);
    const back = rewound();
    liveDot.hidden = back;
    returnLive.hidden = !back;
    let noteText = '';
    if (!inRoom) noteText = 'Join a room to record a replay timeline.';
    else if (!works) noteText = 'History records the last 60 seconds on this map and resets when the map or round changes. Nothing recorded yet.';
    writeText(note, noteText);
    note.hidden = !noteText;
    const marks = works ? list.flatMap((frame, i) => (frame.hasActivity ? [(i / (list.length - 1)) * 100] : [])) : [];
    rebuildWhenChanged(ticks, marks, () => marks.map((left) => {
      const tick = buildElement('span', [['class', 'v2-bn-tick']]);
      tick.style.left = `${left}%`;
      return tick;
    }));
    banner.hidden = !back;
    writeText(bannerText, `Viewing replay · ${offsetLabel(view?.selectedOffsetMs)} · read-only`);
    page.root.classList.toggle('is-rewound', back);
    const coverage = inRoom && view ? view.coverage ?? [] : [];
    rebuildWhenChanged(cards, coverage, () => coverage.map((card) => {
      const head = buildElement('div', [['class', 'v2-bn-card-head']]);
      if (typeof card.color === 'string' && colourPattern.test(card.color)) {
        // A checked colour goes in as an attribute of a drawn swatch, never into style text.
        const swatch = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        swatch.setAttribute('class', 'v2-bn-swatch');
        swatch.setAttribute('viewBox', '0 0 10 10');
        swatch.setAttribute('aria-hidden', 'true');
        const fill = document.createElementNS('http://www.w3.org/2000/svg', 'rect');
        fill.setAttribute('width', '10');
        fill.setAttribute('height', '10');
        fill.setAttribute('fill', card.color);
        swatch.append(fill);
        head.append(swatch);
      }
      head.append(buildElement('strong', [['text', String(card.label ?? '')]]));
      const bands = buildElement('div', [['class', 'v2-bn-bands']], (card.bands ?? []).map((band) => buildElement('span', [
        ['class', `v2-bn-band is-${['covered', 'thin', 'gap'].includes(band.state) ? band.state : 'unknown'}`],
        ['title', `${band.label} · ${capital(band.state)} · ${band.coveredKits} covered · ${band.unknownKits} unknown`],
        ['text', `${band.nearM}–${band.farM} m`],
      ])));
      return buildElement('article', [['class', 'v2-bn-coverage-card']], [
        head,
        buildElement('p', [['text', `${card.members} members · ${card.sharedKits} shared kits · ${card.modeledKits} modelled · ${card.unknownKits} unknown`]]),
        bands, buildElement('p', [['text', String(card.summary ?? '')]]),
      ]);
    }));
    writeText(coverageStatus, inRoom ? String(view?.coverageStatus ?? '') : 'Squad coverage is available inside a room.');
    writeText(modelNote, coverage.length ? `Model note: ${view.coverageQualification}` : '');
    writeText(capture, view?.capture ? `Capture: ${view.capture.status} — ${view.capture.message}` : '');

    if (back !== reportedReadOnly) {
      reportedReadOnly = back;
      page.setReadOnly(back);
    }
    const key = back && view?.replay ? `${view.roomGeneration}:${view.revision}` : '';
    if (key !== reportedKey) {
      reportedKey = key;
      page.setReplay(key ? view.replay : null);
    }
  }

  function accept(answer, number) {
    if (disposed || !answer || typeof answer !== 'object' || number < requests) return;
    if (olderToolsView(answer, view)) return;
    if (view && (answer.accountGeneration !== view.accountGeneration || answer.roomGeneration !== view.roomGeneration)) {
      localIndex = null;
      clearTimeout(sliderTimer);
    }
    view = answer;
    render();
  }

  function snapshot() {
    requests += 1;
    const number = requests;
    desktop.roomToolsSnapshot().then((answer) => accept(answer, number), () => {});
  }

  async function selectFrame(index) {
    const frame = frames()[index];
    if (!frame || !view) return;
    requests += 1;
    const number = requests;
    showResult('Replay frame pending…', 'pending');
    try {
      const answer = await desktop.roomToolsSelectFrame(view.accountGeneration, view.roomGeneration, view.revision, frame.timestampMs);
      if (number === requests) localIndex = null;
      accept(answer, number);
      showResult('Replay frame selected.', 'success');
    } catch (error) {
      if (disposed) return;
      if (number === requests) {
        page.setStatus(errorText(error, 'The replay position could not be changed.'));
        localIndex = null;
        clearTimeout(sliderTimer);
        render();
        snapshot();
      }
      showResult(errorText(error, 'The replay frame could not be selected.'), 'error');
    }
  }

  async function selectLive() {
    if (!view) return;
    clearTimeout(sliderTimer);
    requests += 1;
    const number = requests;
    showResult('Returning to live pending…', 'pending');
    try {
      const answer = await desktop.roomToolsSelectLive(view.accountGeneration, view.roomGeneration, view.revision);
      if (number === requests) localIndex = null;
      accept(answer, number);
      showResult('Back to live.', 'success');
    } catch (error) {
      if (disposed) return;
      if (number === requests) {
        page.setStatus(errorText(error, 'The replay position could not be changed.'));
        localIndex = null;
        render();
        snapshot();
      }
      showResult(errorText(error, 'Returning to live failed.'), 'error');
    }
  }

  slider.addEventListener('input', () => {
    localIndex = Number(slider.value);
    render();
    clearTimeout(sliderTimer);
    sliderTimer = setTimeout(() => selectFrame(localIndex), SLIDER_SETTLE_MS);
  });
  const step = (delta) => {
    const from = selectedIndex();
    const to = Math.min(Math.max(0, from + delta), frames().length - 1);
    if (to === from) return;
    localIndex = to;
    clearTimeout(sliderTimer);
    render();
    selectFrame(to);
  };
  previous.addEventListener('click', () => step(-1));
  next.addEventListener('click', () => step(1));
  returnLive.addEventListener('click', selectLive);
  bannerReturn.addEventListener('click', selectLive);

  render();
  snapshot();
  subscribeDesktop('roost://room-tools', (answer) => accept(answer, requests)).then((off) => {
    if (disposed) off();
    else unlisten = off;
  });

  return {
    observeRoom(roomView) {
      const now = Boolean(roomView?.room);
      if (now === inRoom) return;
      inRoom = now;
      if (!now) {
        view = null;
        localIndex = null;
        clearTimeout(sliderTimer);
      }
      render();
      snapshot();
    },
    cleanup() {
      disposed = true;
      clearTimeout(sliderTimer);
      unlisten?.();
      banner.remove();
      page.root.classList.remove('is-rewound');
    },
  };
}

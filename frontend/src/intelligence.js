// The intelligence page: the progression planner, the market, the
// leaderboard and the server status, each from the outside data service as
// the native side serves it (fresh, saved, or built in), always labelled
// with where the data came from and how old it is.
import { buildElement } from './dom.js';
import { animatePageEnter } from './experience.js';
import { leaderboardView } from './intelligence/leaderboard.js';
import { marketView } from './intelligence/market.js';
import { progressionView } from './intelligence/progression.js';
import { statusView } from './intelligence/status.js';

export { provenanceSummary, sourceDetails, sourceStrip } from './intelligence/freshness.js';
export {
  AXIS_FONT_PX,
  CHART_BOTTOM_GAP,
  CHART_DEFAULT_H,
  CHART_DEFAULT_W,
  CHART_MAX_H,
  CHART_MIN_H,
  MARKET_READOUT_IDLE,
  axisMargin,
  chartBox,
  marketPointLabel,
  marketPositions,
  niceTicks,
} from './intelligence/market-chart.js';

export const intelligenceRoutes = Object.freeze(new Set(['progression', 'market', 'leaderboard', 'status']));

const VIEWS = {
  progression: [progressionView, 'Progression', 'Plan from manual role levels using published unlock tables and reward conditions. Linked game snapshots remain separate account observations.'],
  market: [marketView, 'Gold Bars market', 'Gold Bars price history, with source age.'],
  leaderboard: [leaderboardView, 'Leaderboard', 'Browse leaderboard by season and page. Aliases are not account identity.'],
  status: [statusView, 'Server status', 'Only timestamped observations are shown as server status.'],
};

export function renderIntelligence(host, context) {
  const [draw, title, intro] = VIEWS[context?.route] ?? VIEWS.status;
  const view = { disposed: false };
  const body = buildElement('div', [['class', 'v2-intel-body']]);
  const section = buildElement('section', [['class', 'v2-workspace v2-intel'], ['data-intel-view', context?.route in VIEWS ? context.route : 'status']], [
    buildElement('header', [['class', 'v2-page-head']], [
      buildElement('div', [], [buildElement('span', [['class', 'v2-eyebrow'], ['text', 'INTELLIGENCE']]), buildElement('h1', [['text', title]])]),
      buildElement('p', [['class', 'v2-page-intro'], ['text', intro]]),
    ]),
    body,
  ]);
  host.replaceChildren(section);
  animatePageEnter(section);
  const cleanup = draw(body, view);
  return () => {
    view.disposed = true;
    if (typeof cleanup === 'function') cleanup();
  };
}

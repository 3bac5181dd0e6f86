// The About page (route `about`): the installed version with its update
// state, and the credits of the product's data and imagery.
import { desktop, invokeDesktop } from '../bridge.js';
import { buildElement } from '../dom.js';
import { animatePageEnter, checkAndOfferUpdate, checkForUpdate } from '../experience.js';
import { clockText } from './settings-model.js';
import { fetchReleaseList, releaseLookupResult, releaseNotes, trustedDownloadUrl } from './releases.js';

// Where the credits point. They are opened in the system browser on a
// click, never fetched by the page.
const CREDITS = {
  intelligence: { label: 'TARNOCK Intel', href: 'https://intel.tarnock.example/' },
  wiki: { label: 'TARNOCK Wiki', href: 'https://wiki.tarnock.example/' },
  steam: { label: 'TARNOCK on Steam', href: 'https://store.steampowered.example/app/tarnock/' },
  imagery: { label: 'TARNOCK Icon Archive', href: 'https://icons.tarnock.example/' },
  calculator: { label: 'TARNOCK Artillery Calculator', href: 'https://code.tarnock.example/artillery-calculator' },
};

const insideDesktop = () => typeof window !== 'undefined' && typeof window.__ROOST__?.invoke === 'function';

function creditLink({ label, href }) {
  const link = buildElement('a', [['href', href], ['target', '_blank'], ['rel', 'noreferrer noopener'], ['text', label]]);
  link.addEventListener('click', (event) => {
    if (!insideDesktop()) return;
    event.preventDefault();
    desktop.openUrl(link.href).catch(() => {});
  });
  return link;
}

function credit(link, description) {
  return buildElement('p', [['class', 'v2-about-credit']], [creditLink(link), ` — ${description}`]);
}

function creditSection(title, children) {
  return buildElement('section', [['class', 'v2-about-section']], [
    buildElement('h2', [['text', title]]),
    ...children,
  ]);
}

const runningLine = (version, tail) => `You are running TARNOCK ROOST ${version}${tail}`;

export function renderAbout(container) {
  let disposed = false;
  const lookups = new AbortController();

  const running = buildElement('p', [['class', 'v2-about-running'], ['text', 'Reading the installed version...']]);
  const versionSection = buildElement('section', [['class', 'v2-about-section v2-about-version']], [
    buildElement('h2', [['text', 'Version']]),
    running,
  ]);

  const section = buildElement('section', [['class', 'v2-workspace v2-about']], [
    buildElement('header', [['class', 'v2-page-head']], [
      buildElement('h1', [['text', 'About & attribution']]),
      buildElement('p', [
        ['class', 'v2-page-intro'],
        [
          'text',
          'TARNOCK ROOST is a fan-made planning and squad tool. It is not affiliated with or endorsed by Kettleform Studios, the publisher Northgate Interactive or the TARNOCK development team.',
        ],
      ]),
    ]),
    versionSection,
    creditSection('Structured data', [
      credit(
        CREDITS.intelligence,
        'Equipment, progression, market, leaderboard and server records. Each panel shows its own snapshot state; missing values stay Unknown.',
      ),
      credit(CREDITS.wiki, 'Exact-slug equipment renders curated from public item pages.'),
    ]),
    creditSection('Game imagery', [
      credit(CREDITS.steam, 'Official public store backdrop.'),
      credit(CREDITS.imagery, 'Engine-named career and role icons.'),
    ]),
    creditSection('Maps & artillery', [
      credit(
        CREDITS.calculator,
        'Authentic map symbols and pinned community artillery reference samples, retrieved 2026-09-09.',
      ),
      buildElement('p', [
        [
          'text',
          'Calculator source is MIT licensed; its full notice ships with TARNOCK ROOST. Game imagery remains third-party publisher material. TARNOCK ROOST claims no ownership or expanded rights.',
        ],
      ]),
      buildElement('p', [
        [
          'text',
          'Artillery values are planar reference estimates without terrain or flight time. Ozeti distance is unavailable. Zestafona imagery is available while its scale and coordinates remain unverified.',
        ],
      ]),
    ]),
  ]);

  container.replaceChildren(section);
  animatePageEnter(section);

  const lookup = async (version) => releaseLookupResult(await fetchReleaseList({ signal: lookups.signal }), version);
  const safeCheck = async (check, force) => {
    try {
      return await check(force);
    } catch {
      return { checked: false, update: null, error: null };
    }
  };

  async function startVersionFlow() {
    let version;
    try {
      version = await invokeDesktop('roost_app_version');
    } catch {
      if (!disposed) running.textContent = 'The installed version is only reported inside the desktop app.';
      return;
    }
    if (disposed) return;
    version = String(version ?? '').trim();
    running.textContent = runningLine(version, '. Checking for a newer release...');
    const checkedLine = buildElement('p', [['class', 'v2-about-checked']]);
    const checkButton = buildElement('button', [['type', 'button'], ['class', 'v2-button'], ['text', 'Check for updates']]);
    versionSection.append(checkedLine, checkButton);
    let updateBlock = null;

    const showResult = (outcome, found) => {
      updateBlock?.remove();
      updateBlock = null;
      const time = clockText();
      if (!outcome || outcome.checked === false) {
        running.textContent = runningLine(
          version,
          '. The update service could not be reached, so whether a newer one exists is unknown.',
        );
        checkedLine.textContent = `Last tried ${time}`;
        return;
      }
      if (outcome.error) {
        running.textContent = 'Could not check for updates.';
        checkedLine.textContent = `Last tried ${time}`;
        return;
      }
      const update = outcome.update;
      if (!update) {
        running.textContent = runningLine(version, ', which is the latest release.');
        checkedLine.textContent = `Checked ${time}`;
        return;
      }
      const updateVersion = String(update.version ?? '').trim();
      running.textContent = runningLine(version, `. Version ${updateVersion} is ready to install.`);
      checkedLine.textContent = `Checked ${time}`;
      const release = found?.release && found.release.version.trim() === updateVersion ? found.release : null;
      updateBlock = buildUpdateBlock(updateVersion, update, release);
      versionSection.append(updateBlock);
    };

    const buildUpdateBlock = (updateVersion, update, release) => {
      const install = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-primary'], ['text', 'Install update']]);
      const notes = releaseNotes(release, update);
      const download = release?.download ?? {};
      const block = buildElement('div', [['class', 'v2-about-update']], [
        buildElement('p', [['class', 'v2-eyebrow'], ['text', `UPDATE AVAILABLE - ${updateVersion}`]]),
        buildElement('h3', [
          ['text', release && typeof release.name === 'string' && release.name.trim() ? release.name : `TARNOCK ROOST ${updateVersion}`],
        ]),
        release && typeof release.summary === 'string' ? buildElement('p', [['class', 'v2-about-update-summary'], ['text', release.summary]]) : null,
        notes.length ? buildElement('ul', [['class', 'v2-about-update-notes']], notes.map((note) => buildElement('li', [['text', note]]))) : null,
        install,
        release
          ? buildElement('p', [
            ['class', 'v2-about-update-file'],
            ['text', `${String(download.file ?? '')} - ${String(download.sizeMb ?? '')} MB - SHA-256 ${String(download.sha256 ?? '')}`],
          ])
          : null,
      ]);
      // Offered only for an https address on the product's own host.
      let downloadUrl = null;
      install.addEventListener('click', async () => {
        if (disposed) return;
        if (downloadUrl) {
          desktop.openUrl(downloadUrl).catch(() => {});
          return;
        }
        install.disabled = true;
        const outcome = await safeCheck(checkAndOfferUpdate, false);
        if (disposed) return;
        if (!outcome.update && release) {
          const trusted = trustedDownloadUrl(download.url);
          if (trusted) {
            downloadUrl = trusted;
            install.textContent = 'Download from the website';
          }
        }
        install.disabled = false;
      });
      return block;
    };

    checkButton.addEventListener('click', async () => {
      if (disposed) return;
      checkButton.disabled = true;
      checkedLine.textContent = 'Checking…';
      const [found, outcome] = await Promise.all([lookup(version), safeCheck(checkAndOfferUpdate, true)]);
      if (disposed) return;
      showResult(outcome, found);
      checkButton.disabled = false;
    });

    const [found, outcome] = await Promise.all([lookup(version), safeCheck(checkForUpdate, false)]);
    if (disposed) return;
    showResult(outcome, found);
  }

  startVersionFlow();

  return () => {
    if (disposed) return;
    disposed = true;
    lookups.abort();
  };
}

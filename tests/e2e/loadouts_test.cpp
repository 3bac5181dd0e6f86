// The loadout pages in the real program under a private X server, against the
// stand-in service: account A builds a kit on "New loadout" through the
// builder's own panels and item picker, saves it, finds it in "My Loadouts",
// exports it (the file lands in the download folder, private, with the bytes
// the page built), syncs it to the cloud (the service's store shows it),
// makes it a public
// community snapshot (its viewer link, after Apply visibility and after Copy
// viewer link, is on the display's clipboard as another program reads it),
// publishes it and shares it from the builder (Apply sharing: the link is on
// the clipboard again); then account B signs in on the same
// program and opens it from "Community", where the builder shows it read-only
// and the native builder refuses an edit, and B keeps a copy of its own
// through the unsaved-work question. Screenshots of the builder (1440×900,
// its carry plan, 980×660), the two lists, the read-only view and the armory
// are kept in <build>/test-artifacts/loadouts/; each fails on a panel that is
// one flat colour, and the page fails on an item picture that did not load or
// a slot card that cuts off its values or buttons.
//
// The page pauses by fetching /__pause from the service, which a held fault
// rule keeps waiting until the test has done its part (a screenshot, a window
// resize, a look at the service's store).

#include "base/helpers/raw_file.hpp"
#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "e2e/pauses.hpp"
#include "e2e/program_with_service.hpp"
#include "e2e/screenshots.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Under the build tree, not in the test's own ProgramFolder, so the pictures judge_shot keeps lie
// in a fixed place that can be opened after a run.
fs::path const artifacts = fs::path(ROOST_BINARY_DIR) / "test-artifacts" / "loadouts";

// This text goes unescaped into a single-quoted string of the page script, so it must hold no
// apostrophe or backslash. It also names the exported file, and stored_kit finds the loadout by
// it, so a change here carries through to those checks by itself.
constexpr char const* kit_name = "Pathfinder Kit E2E";
// Kept as text from end to end. Read as a JSON number into a double it would lose digits: values
// of this size lie 16 apart there, so 76561190000000101 would come back as 76561190000000096 and
// the owner check would compare the wrong account.
constexpr char const* alpha_sid = "76561190000000101";
// Placed unescaped both in the sign-in JSON and in the page script, so it needs plain characters.
// The page waits for exactly this text in the top bar, and the Community card must carry it after
// "By".
constexpr char const* alpha_name = "Alpha Tester";
constexpr char const* bravo_sid = "76561190000000202";
constexpr char const* bravo_name = "Bravo Tester";

// The page's helpers: the bridge module (for the one edit the page does not
// offer), bounded waits on the page's own timers, element finders, the pause,
// and the checks of pictures and panels. `SERVICE` is the service's address.
constexpr char const* page_helpers = R"JS(
  const service = 'SERVICE';
  const poll = () => new Promise((r) => setTimeout(r, 10));
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const statusText = () => document.querySelector('.v2-builder-status')?.textContent ?? '';
  const dialogStatus = () => document.querySelector('dialog[open] [role=status]')?.textContent ?? '';
  const until = async (what, check, ms = 15000) => {
    for (const end = performance.now() + ms * timeScale; performance.now() < end; await poll()) {
      const value = check();
      if (value) return value;
    }
    throw new Error(`timed out waiting for ${what} (hash: ${location.hash}; status: ${statusText()}; dialog: ${dialogStatus()})`);
  };
  const preload = () => [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/bridge-'));
  await until('the bridge', () => preload() && window.__ROOST__);
  const bridge = await import(preload().href);

  const pause = async (name, extra = {}) => {
    await painted();
    const query = new URLSearchParams({ name, ...extra });
    await fetch(`${service}/__pause?${query}`, { mode: 'no-cors' }).catch(() => {});
  };
  const resize = async (width, height) => {
    await pause('resize', { width: String(width), height: String(height) });
    await until(`a ${width}×${height} window`, () => innerWidth === width && innerHeight === height);
  };

  const byText = (root, selector, text) =>
    [...(root?.querySelectorAll(selector) ?? [])].find((e) => e.textContent.trim() === text) ?? null;
  const button = (root, text) => byText(root, 'button', text);
  const slot = (key) => document.querySelector(`.v2-slot-card[data-slot="${key}"]`);
  const configLine = (card, label) =>
    [...(card?.querySelectorAll('.v2-config-line') ?? [])].find((l) => l.querySelector('.v2-config-label')?.textContent === label) ?? null;
  const openDialog = (selector) => document.querySelector(`${selector}[open]`);
  const card = (name) =>
    [...document.querySelectorAll('.v2-library-card')].find((c) => c.querySelector('h2')?.textContent === name) ?? null;

  // Opens the picker with `open`, searches for `name` as a user types it and
  // chooses the record of that name.
  const pick = async (open, name) => {
    await until('the last picker closed', () => !openDialog('dialog.v2-picker'));
    open();
    const picker = await until('the item picker', () => openDialog('dialog.v2-picker'));
    const search = picker.querySelector('input[type=search]');
    search.value = name;
    search.dispatchEvent(new Event('input', { bubbles: true }));
    const choice = await until(`the choice ${name}`, () =>
      [...picker.querySelectorAll('.v2-picker-choice')].find((b) => b.getAttribute('aria-label') === `Choose ${name}`));
    choice.click();
    return picker;
  };

  const inView = (element) => {
    const r = element.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;
  };
  // Pictures the page tried and lost: an <img> that finished without pixels,
  // and frames in view that gave up on every source.
  const brokenPictures = () => [
    ...[...document.images].filter((i) => i.complete && i.naturalWidth === 0 && i.getAttribute('src'))
      .map((i) => `img ${i.getAttribute('src')}`),
    ...[...document.querySelectorAll('[data-picture="none"]')].filter(inView)
      .map((f) => `no picture in ${f.closest('[data-slot], .v2-picker-choice, .v2-armory-card, .v2-armory-row, article')?.textContent.slice(0, 40)}`),
  ];
  // Waits until every picture frame in view has settled (shown or given up)
  // and every <img> in view has finished.
  const picturesSettled = (frames) => until('the pictures in view', () =>
    [...document.querySelectorAll(frames)].filter(inView).every((f) => f.dataset.picture) &&
    [...document.images].filter(inView).every((i) => i.complete));
  const shown = (e) => getComputedStyle(e).display !== 'none' && e.getClientRects().length > 0;
  // What a slot card cuts off at this window size: a value squeezed out of
  // sight, a button hanging past the card's edge.
  const clipped = () => {
    const out = [];
    for (const card of document.querySelectorAll('.v2-slot-card')) {
      const box = card.getBoundingClientRect();
      for (const b of card.querySelectorAll('button')) {
        const r = b.getBoundingClientRect();
        if (shown(b) && (r.right > box.right + 1 || r.left < box.left - 1)) out.push(`${card.dataset.slot}: ${b.getAttribute('aria-label') ?? b.textContent} past the card`);
      }
      for (const v of card.querySelectorAll('.v2-config-value')) {
        const width = v.getBoundingClientRect().width;
        if (shown(v) && v.textContent && width < 48) out.push(`${card.dataset.slot}: "${v.textContent}" in ${Math.round(width)} px`);
      }
    }
    return out;
  };
  // The panels in view, clipped to the window, as "x,y,w,h;…" for the test;
  // a strip of 40 px or less at an edge may hold nothing but padding.
  const panelRects = (selector) => [...document.querySelectorAll(selector)].filter(inView).map((e) => {
    const r = e.getBoundingClientRect();
    const x0 = Math.max(0, Math.ceil(r.left)), y0 = Math.max(0, Math.ceil(r.top));
    const x1 = Math.min(innerWidth, Math.floor(r.right)), y1 = Math.min(innerHeight, Math.floor(r.bottom));
    return `${x0},${y0},${x1 - x0},${y1 - y0}`;
  }).filter((rect) => rect.split(',').slice(2).every((n) => Number(n) > 40)).join(';');
  // Without the focus a caret stops blinking, so the window settles.
  const shot = async (name, selector) => {
    document.activeElement?.blur?.();
    await painted();
    await pause('shot', { shot: name, width: String(innerWidth), height: String(innerHeight), panels: panelRects(selector) });
  };

  // Sign-in and sign-out through the top bar's account button. The shell's
  // own session check at load may overtake a sign-in, which then fails as
  // stale (a notice in the result bar) and is asked for again.
  const notices = [];
  window.addEventListener('tarnock:result', (event) => notices.push(event.detail));
  const accountName = () => document.querySelector('.v2-account-name')?.textContent;
  const signIn = async (name) => {
    for (let i = 0; accountName() !== name; i += 1) {
      if (i === 5) throw new Error(`no sign-in as ${name}: ${JSON.stringify(notices.slice(-3))}`);
      const before = notices.length;
      (await until('the account button', () => document.querySelector('.v2-account'))).click();
      await until(`${name} in the top bar`, () => accountName() === name || notices.length > before, 30000);
    }
  };
  const signOut = async () => {
    document.querySelector('.v2-account').click();
    const item = await until('the account menu', () => button(document.querySelector('.v2-account-menu'), 'Sign out'));
    item.click();
    await until('the signed-out top bar', () => accountName() === 'Connect Steam');
  };
)JS";

// Account A builds, saves, syncs and publishes; account B views it read-only.
constexpr char const* journey = R"JS(
  const kit = 'KIT';
  const facts = {};
  // The shell itself, not the static frame the page shows while it loads:
  // its account button, and a route drawn (after its listeners are in place).
  await until('the shell', () => document.querySelector('.v2-shell .v2-account') && document.querySelector('.v2-stage > .v2-route-host'));
  await resize(1440, 900);
  await signIn('ALPHA');

  // --- A builds a kit on New loadout through the panels -------------------
  location.hash = '#/new-loadout';
  const firstName = await until('the builder', () => document.querySelector('.v2-builder-name'));
  firstName.value = kit;
  firstName.dispatchEvent(new Event('change'));
  await until('the name round-trip', () => {
    const input = document.querySelector('.v2-builder-name');
    return input !== firstName && input.value === kit;
  });

  await pick(() => button(slot('primary'), 'Choose').click(), 'A-91');
  await until('A-91 as primary', () => slot('primary')?.querySelector('h3')?.textContent === 'A-91');
  await pick(() => button(slot('backpack'), 'Choose').click(), 'Field Backpack');
  await until('the backpack', () => slot('backpack')?.querySelector('h3')?.textContent === 'Field Backpack');
  await pick(() => button(configLine(slot('primary'), 'Magazine'), 'Change').click(), 'STANAG 20 RND Magazine');
  await until('the magazine', () => configLine(slot('primary'), 'Magazine')?.querySelector('.v2-config-value')?.textContent === 'STANAG 20 RND Magazine');

  const picker = await pick(() => button(configLine(slot('primary'), 'Loaded rounds'), 'Change').click(), '5.56mm Standard (FMJ)');
  const form = await until('the rounds form', () => document.querySelector('dialog.v2-form-dialog[open]:not(.v2-picker)'));
  form.querySelector('input[name=rounds]').value = '20';
  button(form, 'Load rounds').click();
  await until('the loaded rounds', () =>
    configLine(slot('primary'), 'Loaded rounds')?.querySelector('.v2-config-value')?.textContent === '5.56mm Standard (FMJ) · 20');
  await until('the picker closed after the rounds', () => !picker.isConnected);

  await pick(() => button(document.querySelector('.v2-builder-panel.is-carry'), 'Add carried item').click(), 'Bandage');
  const bandage = () => [...document.querySelectorAll('.v2-stack-row')].find((r) => r.querySelector('strong')?.textContent === 'Bandage');
  await until('the bandage stack', bandage);
  for (const quantity of ['2', '3']) {
    bandage().querySelector('button[aria-label="Increase Bandage quantity"]').click();
    await until(`${quantity} bandages`, () => bandage()?.querySelector('.v2-stack-quantity')?.textContent === quantity);
  }
  button(document.querySelector('.v2-builder-toolbar'), 'Auto arrange').click();
  await until('the stack placed on a compartment', () => document.querySelector('.v2-board-tile') && /column 1, row 1/.test(bandage()?.textContent ?? ''));

  button(document.querySelector('.v2-builder-decisions'), 'Save draft').click();
  await until('the saved draft', () => /saved on this device/i.test(statusText()) && button(document.querySelector('.v2-builder-decisions'), 'Saved')?.disabled);
  facts.saved = {
    status: statusText(),
    equipped: [...document.querySelectorAll('.v2-slot-card.is-filled h3')].map((h) => h.textContent),
    tile: document.querySelector('.v2-board-tile')?.getAttribute('aria-label'),
  };

  const builderPanels = '.v2-builder-head, .v2-builder-panel, .v2-review, .v2-builder-totals';
  await picturesSettled('.v2-thumb:not(.is-empty)');
  facts.brokenBuilder = brokenPictures();
  facts.thumbs = [...document.querySelectorAll('.v2-slot-card.is-filled .v2-thumb')].map((t) => t.dataset.picture ?? 'pending');
  facts.clipped = clipped();
  await shot('builder-1440x900', builderPanels);
  // The carry plan just below the sticky header.
  const stage = document.querySelector('.v2-stage');
  stage.scrollBy(0, document.querySelector('.v2-builder-panel.is-carry').getBoundingClientRect().top -
    document.querySelector('.v2-builder-head').getBoundingClientRect().bottom - 12);
  await shot('builder-carry-1440x900', builderPanels);
  stage.scrollTo(0, 0);
  await resize(980, 660);
  await picturesSettled('.v2-thumb:not(.is-empty)');
  facts.brokenBuilder.push(...brokenPictures());
  facts.clipped.push(...clipped());
  await shot('builder-980x660', builderPanels);
  await resize(1440, 900);

  // --- My Loadouts: find it, sync it, make it public, publish ----------------
  location.hash = '#/my-loadouts';
  await until('the card in My Loadouts', () => card(kit));
  await until('the card picture', () => card(kit).querySelector('img.is-render')?.complete);
  facts.cardPicture = card(kit).querySelector('img.is-render').naturalWidth > 0;
  facts.brokenLibrary = brokenPictures();
  await shot('library-1440x900', '.v2-library-head, .v2-library-tools, .v2-library-card');

  // Export: the page says so once the file is written; the test compares the
  // file with the bytes the page built from the same export.
  const exportNote = () => card(kit)?.querySelector('.v2-library-card-note')?.textContent ?? '';
  button(card(kit), 'Export').click();
  await until('the export note', () => /\S/.test(exportNote()));
  const exported = await bridge.invokeDesktop('roost_library_export', { id: card(kit).dataset.id });
  facts.exported = { note: exportNote(), text: typeof exported === 'string' ? exported : JSON.stringify(exported) };

  const manage = async () => {
    button(card(kit), 'Manage').click();
    return until('the manage dialog', () => openDialog('dialog.v2-manage'));
  };
  let dialog = await manage();
  button(dialog, 'Sync private draft').click();
  await until('the synced card', () => !dialog.isConnected && /Cloud synced/.test(card(kit)?.textContent ?? ''));
  await pause('synced');

  dialog = await manage();
  const visibility = dialog.querySelector('select[aria-label="Sharing visibility"]');
  visibility.value = 'public';
  visibility.dispatchEvent(new Event('change'));
  button(dialog, 'Apply visibility').click();
  await until('the public card', () => /Public community snapshot/.test(card(kit)?.querySelector('.v2-library-visibility')?.textContent ?? ''));
  // The viewer link the dialog shows is on the desktop's clipboard, after two
  // awaited commands; the test reads it there and puts something else in.
  const manageStatus = () => (dialog.isConnected ? dialog.querySelector('.v2-library-status')?.textContent ?? '' : 'closed');
  const viewerLink = () => dialog.querySelector('input[aria-label="Viewer link"]')?.value ?? '';
  await until('the visibility answer', () => /Visibility set to/.test(manageStatus()) || !dialog.isConnected);
  facts.visibility = { status: manageStatus(), link: dialog.isConnected ? viewerLink() : '' };
  await pause('clipboard', { step: 'visibility' });
  if (dialog.isConnected) {
    button(dialog, 'Copy viewer link').click();
    await until('the viewer link', () => /^Viewer link ready\. \S/.test(manageStatus()));
    facts.viewer = { status: manageStatus(), link: viewerLink() };
    await pause('clipboard', { step: 'viewer' });
    button(dialog, 'Close').click();
  }
  await until('the manage dialog closed', () => !dialog.isConnected);

  dialog = await manage();
  const publish = [...dialog.querySelectorAll('button')].find((b) => /^Publish (snapshot|changes)$/.test(b.textContent));
  publish.click();
  await until('the published snapshot', () => !dialog.isConnected || /\S/.test(dialog.querySelector('.v2-library-status')?.textContent ?? ''));
  facts.published = dialog.isConnected ? `failed: ${dialog.querySelector('.v2-library-status').textContent}` : card(kit)?.querySelector('.v2-library-card-note')?.textContent;
  if (dialog.isConnected) button(dialog, 'Close').click();

  // The builder's own sharing puts the link on the clipboard as well.
  await until('the manage dialog closed', () => !dialog.isConnected);
  button(card(kit), 'Edit').click();
  const shareToggle = await until('the Share button', () => button(document.querySelector('.v2-builder-toolbar'), 'Share'));
  shareToggle.click();
  const sharing = await until('the sharing panel', () => document.querySelector('.v2-builder-panel.is-sharing:not([hidden])'));
  const shareChoice = sharing.querySelector('select[aria-label="Loadout visibility"]');
  shareChoice.value = 'public';
  shareChoice.dispatchEvent(new Event('change'));
  button(sharing, 'Apply sharing').click();
  await until('the shared link', () => /link copied|copy failed|could not|no link/i.test(statusText()), 30000);
  facts.sharing = { status: statusText(), link: sharing.querySelector('input[aria-label="Share link"]')?.value ?? '' };
  await pause('clipboard', { step: 'sharing' });

  // --- B signs in on the same program and views it from Community ------------
  // From the home page, so B's My Loadouts below is drawn afresh for B.
  location.hash = '#/home';
  await until('the home page', () => document.querySelector('.v2-shell')?.dataset.route === 'home' && !document.querySelector('.v2-library'));
  await signOut();
  await signIn('BRAVO');
  location.hash = '#/my-loadouts';
  await until("B's own library", () => document.querySelector('.v2-library[data-kind="mine"]'));
  facts.bravoMine = [...document.querySelectorAll('.v2-library-card h2')].map((h) => h.textContent);

  location.hash = '#/community';
  await until('the community card', () => document.querySelector('.v2-library[data-kind="community"]') && card(kit));
  facts.community = {
    status: card(kit).querySelector('.v2-library-card-status')?.textContent,
    visibility: card(kit).querySelector('.v2-library-visibility')?.textContent,
    primary: await until('the primary fact', () => {
      const value = card(kit).querySelector('.v2-library-facts dd')?.textContent;
      return value && value !== 'Unknown' ? value : null;
    }),
    actions: [...card(kit).querySelectorAll('.v2-library-actions button')].map((b) => b.textContent),
    picture: (await until('the community card picture', () => {
      const image = card(kit).querySelector('img.is-render');
      return image?.complete && image;
    })).naturalWidth > 0,
  };
  facts.brokenLibrary.push(...brokenPictures());
  await shot('community-1440x900', '.v2-library-head, .v2-library-tools, .v2-library-card');
  button(card(kit), 'View').click();
  const readOnly = await until('the read-only builder', () => document.querySelector('section.v2-builder.is-read-only'));
  const body = readOnly.querySelector('.v2-builder-body');
  facts.readOnly = {
    name: readOnly.querySelector('.v2-builder-name').value,
    nameDisabled: readOnly.querySelector('.v2-builder-name').disabled,
    equipped: [...readOnly.querySelectorAll('.v2-slot-card.is-filled h3')].map((h) => h.textContent),
    enabledInBody: [...body.querySelectorAll('button, input, select, textarea')].filter((c) => !c.disabled).length,
    buttonsShownInBody: [...body.querySelectorAll('button')].filter(shown).map((b) => b.textContent),
    toolbar: [...readOnly.querySelectorAll('.v2-builder-toolbar button')].filter(shown).map((b) => b.textContent),
    status: statusText(),
  };
  // The page offers no edit; the native builder refuses one sent anyway.
  facts.refusedEdit = await bridge.desktop.builderApply({ type: 'setName', name: 'Taken over' })
    .then(() => 'applied', (error) => `${error?.code}: ${error?.message}`);
  await picturesSettled('.v2-thumb:not(.is-empty)');
  facts.brokenReadOnly = brokenPictures();
  await shot('builder-read-only-1440x900', builderPanels);

  // The one thing the read-only view offers: an editable copy of B's own.
  button(readOnly.querySelector('.v2-builder-decisions'), 'Save a copy to My Loadouts').click();
  const copy = await until('the editable copy', () => document.querySelector('section.v2-builder:not(.is-read-only)'));
  facts.copy = { name: copy.querySelector('.v2-builder-name').value, status: statusText() };
  // The copy is not stored yet: leaving asks first, and "Save and continue" stores it.
  location.hash = '#/my-loadouts';
  const unsaved = await until('the unsaved-work question', () =>
    [...document.querySelectorAll('dialog[open]')].find((d) => /Save this loadout first\?/.test(d.textContent)));
  facts.unsavedQuestion = unsaved.querySelector('p:not(.v2-eyebrow)')?.textContent;
  button(unsaved, 'Save and continue').click();
  await until("B's library with the copy", () => document.querySelector('.v2-library[data-kind="mine"]') && document.querySelector('.v2-library-card'));
  facts.bravoAfterCopy = [...document.querySelectorAll('.v2-library-card h2')].map((h) => h.textContent);

  // --- The armory -------------------------------------------------------------
  location.hash = '#/armory';
  await until('the armory results', () => document.querySelector('.v2-armory-results .v2-armory-picture'), 30000);
  await picturesSettled('.v2-armory-picture');
  facts.armoryLine = document.querySelector('.v2-armory-count')?.textContent ?? '';
  facts.armoryPictures = [...document.querySelectorAll('.v2-armory-picture')].filter(inView).map((f) => f.dataset.picture);
  facts.brokenArmory = brokenPictures();
  await shot('armory-1440x900', '.v2-armory-controls, .v2-armory-results');
  // Scrolled: the sticky controls over the cards passing beneath them.
  document.querySelector('.v2-stage').scrollBy(0, 420);
  await picturesSettled('.v2-armory-picture');
  facts.brokenArmory.push(...brokenPictures());
  await shot('armory-scrolled-1440x900', '.v2-armory-controls, .v2-armory-results');
  return facts;
)JS";

// Puts values in place of the upper-case marks in a script, e.g. 'KIT' becomes 'Pathfinder Kit
// E2E'. The match is case-sensitive and takes no heed of word borders, so a mark must not turn up
// inside other script text, and it must not be empty, or the search would keep matching.
std::string filled(std::string script, std::map<std::string, std::string> const& values) {
    // The map yields its keys in sorted order (ALPHA, BRAVO, KIT), and a later key is also
    // searched for inside values put in earlier, so no value may contain a later mark. Within one
    // key the search resumes behind the inserted value, so a value that contains its own key does
    // not loop.
    for (auto const& [key, value] : values)
        for (auto at = script.find(key); at != std::string::npos; at = script.find(key, at + value.size()))
            script.replace(at, key.size(), value);
    return script;
}

// Reads a whole number from a pause's query. A missing key and text that atoi cannot read both
// give 0, so a shot sent without its width fails the size comparison in judge_shot instead of
// throwing.
int number(std::map<std::string, std::string> const& query, std::string const& key) {
    auto it = query.find(key);
    return it == query.end() ? 0 : std::atoi(it->second.c_str());
}

// "x,y,w,h;…" as rectangles.
std::vector<std::array<int, 4>> rectangles(std::string const& text) {
    // For "0,0,1440,96;12,108,300,200" the first ';' is at 11, so the first piece is the 11
    // characters before it and the next search starts at 12. That one finds no ';', takes the rest
    // and ends the loop. Empty text gives no rectangles, and a trailing ';' adds none.
    std::vector<std::array<int, 4>> out;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find(';', start);
        auto piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::array<int, 4> r{};
        // A piece that does not yield four numbers is dropped without a failure here; judge_shot's
        // demand for at least two panels notices when too little is left.
        if (std::sscanf(piece.c_str(), "%d,%d,%d,%d", &r[0], &r[1], &r[2], &r[3]) == 4)
            out.push_back(r);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// The value at `path` inside `value`, or null.
json::Value const* at(json::Value const& value, std::initializer_list<char const*> path) {
    // The walk hands back a pointer into the caller's value, so it holds only as long as that
    // value lives unchanged. Once a step is missing or lands on something other than an object,
    // the pointer stays null for the remaining keys. An empty path gives the value itself.
    json::Value const* here = &value;
    for (auto const* key : path)
        here = here && here->is_object() ? here->find(key) : nullptr;
    return here;
}

// Text at the path, or "" when it is absent or not a string. Two absent texts therefore compare
// equal, which is why the link checks in the test also demand that a link starts with "http" or
// that a status text is exact.
std::string text_at(json::Value const& value, std::initializer_list<char const*> path) {
    auto const* here = at(value, path);
    return here && here->is_string() ? here->as_string() : "";
}

// An absent or non-boolean value counts as false, so a fact the page did not report fails an
// EXPECT_TRUE instead of slipping through.
bool flag_at(json::Value const& value, std::initializer_list<char const*> path) {
    auto const* here = at(value, path);
    return here && here->is_bool() && here->as_bool();
}

// The fallback is -1 and not 0 because the test expects a count of 0 enabled controls: with 0 as
// the fallback, a missing count would look like a pass.
double number_at(json::Value const& value, std::initializer_list<char const*> path) {
    auto const* here = at(value, path);
    return here && here->is_number() ? here->as_number().as_double() : -1;
}

// Strings of the array at the path. An entry that is not a string becomes "?", so it keeps its
// place in the count and spoils the comparison; an undefined picture state, for instance, is null
// in JSON and arrives here as "?". A missing array and an empty one both come back empty.
std::vector<std::string> texts_at(json::Value const& value, std::initializer_list<char const*> path) {
    std::vector<std::string> out;
    if (auto const* here = at(value, path); here && here->is_array())
        for (auto const& entry : here->as_array())
            out.push_back(entry.is_string() ? entry.as_string() : "?");
    return out;
}

// The text on the display's clipboard, read as any other program reads it;
// then the clipboard holds `replacement`, so the next copy must put its own.
std::string take_clipboard(char const* replacement) {
    // A static, so GTK is set up on the first call and later calls reuse the outcome.
    // gtk_init_check reports a missing display by returning false, where gtk_init would end the
    // whole test process.
    static bool const opened = gtk_init_check(nullptr, nullptr);
    if (!opened)
        return "<no display>";
    // CLIPBOARD is the selection that explicit copy commands use; the one that follows a mouse
    // selection is PRIMARY and would not show what the page copied.
    auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Waits for the clipboard's owner to deliver the text, running the GTK main loop meanwhile.
    // The result is null when there is no text to be had, otherwise a string this function owns;
    // it is copied into out before g_free, which accepts null.
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    std::string out = text ? text : "<empty>";
    g_free(text);
    // Takes over the clipboard, with -1 meaning that the text ends at its terminating zero. If the
    // page's next copy did nothing, the next read would give this replacement and not the link
    // left from the step before, so three steps that may share one link are still told apart.
    gtk_clipboard_set_text(clipboard, replacement, -1);
    return out;
}

// Runs the program on a thread of its own while the test's thread acts as the page's partner.
// start launches the script; serve watches the service's request log for a pause, lets the test's
// handler do its part and releases the page; the facts the script returns are judged after the
// program has ended. SetUp must have put the hold rule, the sign-ins and the folders in place
// before start, because the program picks them up from its first moments on.
class LoadoutsApp : public test::ProgramWithService {
protected:
    // Prepares both sides before any program runs: first the service with its hold rule and the
    // two queued sign-ins, then the files of the program's private folder.
    void SetUp() override {
        start_service(30s);
        // A skip or fatal failure inside start_service returns only from that function, so it has
        // to be asked for here; the lines below need a running service.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Has to be in force before the program starts, or the first pause would be answered at
        // once and the page would run on. The rule persists because the script pauses many times
        // and serve releases the same rule id after each of them.
        auto rule = control(http::Method::Post, "/__control/faults",
                            R"({"path":"/__pause","method":"GET","hold":true,"persist":true})");
        // The id goes into the release address that serve posts to.
        m_rule = MUST(json::decode_text<json::Value>(rule)).find("id")->as_string();
        // The first sign-in is A's, the second B's.
        for (auto [sid, name] : {std::pair{alpha_sid, alpha_name}, std::pair{bravo_sid, bravo_name}})
            control(http::Method::Post, "/__control/signin",
                    fmt::format(R"({{"sid":"{}","name":"{}"}})", sid, name));

        // bin is put at the front of the program's PATH and config becomes its XDG_CONFIG_HOME,
        // both in start.
        fs::create_directories(m_folder.path() / "bin");
        fs::create_directories(m_folder.path() / "config");
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before the program can read it. The downloads folder itself is not created
        // here, which is why the test checks that it exists before listing it.
        std::ofstream(m_folder.path() / "config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"" << (m_folder.path() / "downloads").string() << "\"\n";
        // An ofstream creates no folders, so data has to exist already at this point. The doubled
        // braces are fmt's way of writing a single literal brace, and the one plain pair takes the
        // service's address.
        std::ofstream(m_folder.path() / "data" / "settings.json") << fmt::format(
            R"({{"cid":"E2ELoadA","wsBase":"{}","reducedMotion":true}})", m_service->ws_base());
        // The desktop's opener plays the browser of the sign-in page.
        auto opener = m_folder.path() / "bin" / "xdg-open";
        // Stands in for xdg-open: it fetches the address it is given, follows the redirects as a
        // browser would and throws the page away. The trailing & lets the script return at once,
        // so the caller is not held up by the sign-in, and the time limit keeps a stuck fetch from
        // lingering.
        std::ofstream(opener) << "#!/bin/sh\n"
                                 "curl --silent --location --max-time 20 --output /dev/null \"$1\" &\n";
        // A file written through ofstream has no execute permission, and without it the script
        // could not be run as a command. This comes after the write, when the stream is closed.
        fs::permissions(opener, fs::perms::owner_all);
    }

    // Starts the program with the helpers and the given script joined into one text, and returns
    // at once with a future for its result. The thread uses this fixture, so the future must be
    // finished before the fixture goes; the one std::async returns waits in its destructor, which
    // covers a test that leaves early.
    std::future<test::ProgramRun> start(std::string const& script) {
        // The helpers come first because the script uses the constants they declare. SERVICE is
        // replaced in the helpers alone; the script's own marks must be filled in before it is
        // passed here.
        auto full = filled(std::string(page_helpers), {{"SERVICE", m_service->http_base()}}) + script;
        // launch::async is needed. A deferred task would not begin until get(), so serve's
        // wait_for would keep reporting "deferred" and the loop would run into its deadline with
        // no program started. The text is captured by value because the local is gone once start
        // returns.
        return std::async(std::launch::async, [this, full] {
            return m_folder.run(test::program_binary, full, 150,
                                fmt::format("PATH='{0}/bin':\"$PATH\" XDG_CONFIG_HOME='{0}/config' ",
                                            m_folder.path().string()));
        });
    }

    // Answers the page's pauses until the program ends: each pause's query
    // goes to `handle`, and then the page goes on.
    test::ProgramRun serve(std::future<test::ProgramRun>& program,
                           std::function<void(std::map<std::string, std::string> const&)> const& handle) {
        // Somewhat longer than the 150 that start gives the program, so the program's own limit
        // ends a stuck run first and this one serves as the backstop.
        auto const deadline = std::chrono::steady_clock::now() + 170s;
        // The 20 ms wait is also the pace of the polling: the service is asked once per round, and
        // an ending program is noticed without further delay.
        while (program.wait_for(20ms) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the program outlived its own time limit";
                // Leaving the loop does not abandon the program: get() below still blocks until
                // its thread is done.
                break;
            }
            // Asks for pauses logged after the last one handled. A pause appears in the log while
            // its request is still held, which is what makes it possible to act while the page
            // stands still.
            auto answer = json::decode_text<json::Value>(control(
                http::Method::Get, fmt::format("/__control/requests?path=/__pause&after={}", m_seen)));
            auto const* log = answer && answer->is_object() ? answer->find("requests") : nullptr;
            // No new pause yet, or an answer that could not be read: both mean another round, and
            // the deadline bounds how often.
            if (!log || !log->is_array() || log->as_array().empty())
                continue;
            // The front entry is taken as the oldest. The page awaits each pause before it goes
            // on, so one at a time is the normal case; should several be listed, the others come
            // up in later rounds because m_seen moves just past this one.
            auto const& entry = log->as_array().front();
            // Noted before the handler runs, so the same request is not picked up again in the
            // next round.
            m_seen = static_cast<std::uint64_t>(entry.find("seq")->as_number().as_double());
            // The handler runs on this thread and to its end before the release below. In the
            // other order the page could already be changing while its screenshot, clipboard or
            // stored loadout was being looked at.
            handle(test::query_of_target(entry.find("target")->as_string()));
            // Lets the held request finish, so the page's fetch returns. It is reached even when
            // the handler recorded a failed assertion, so a bad screenshot does not leave the page
            // hanging.
            control(http::Method::Post, "/__control/faults/" + m_rule + "/release");
        }
        // Collects the result, and rethrows here whatever the thread threw. A future gives its
        // value once, so serve can be called a single time for each start.
        return program.get();
    }

    // The window once it has stopped changing (two pictures alike in a row;
    // the web view paints a moment after the page's script has gone quiet).
    static std::optional<test::Picture> settled_window(std::string const& name) {
        // Takes pictures one after the other and compares neighbours. The page has already let two
        // frames pass before its pause, but that says nothing about when the window itself shows
        // them.
        auto last = test::window_screenshot("TARNOCK ROOST");
        std::array<int, 4> moving{}; // where the last two pictures differ
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        while (last && std::chrono::steady_clock::now() < deadline) {
            auto next = test::window_screenshot("TARNOCK ROOST");
            // Two equal pictures end the wait. A grab that gives no picture ends it too, with an
            // empty result that judge_shot turns into a failure.
            if (!next || *next == *last)
                return next;
            // Pictures of different size, as in the middle of a resize, have no common pixels to
            // compare; the area found earlier is then left as it was.
            if (next->width == last->width && next->height == last->height) {
                // Starts inside out, with the minimum at the far edge and the maximum at 0, so the
                // first differing pixel sets all four bounds. In a 980×660 picture, differences at
                // (120,40) and then (100,50) turn {980,660,0,0} into {120,40,120,40} and then
                // {100,40,120,50}.
                moving = {next->width, next->height, 0, 0};
                for (int y = 0; y < next->height; ++y)
                    for (int x = 0; x < next->width; ++x)
                        if (next->at(x, y) != last->at(x, y))
                            moving = {std::min(moving[0], x), std::min(moving[1], y), std::max(moving[2], x),
                                      std::max(moving[3], y)};
            }
            // Each picture is compared with the one right before it, not with the first, so a
            // window that changes and then comes to rest still counts as settled.
            last = std::move(next);
        }
        // The area in the message is where the last compared pair differed, which points at the
        // element that keeps moving, such as a caret or an animation.
        ADD_FAILURE() << name << ": the window kept changing between " << moving[0] << "," << moving[1]
                      << " and " << moving[2] << "," << moving[3];
        // The unsettled picture is still handed back, so judge_shot can keep it for whoever looks
        // into the failure.
        return last;
    }

    // Keeps the picture and fails on a panel that is one flat colour.
    void judge_shot(std::map<std::string, std::string> const& query) {
        auto name = query.count("shot") ? query.at("shot") : "unnamed";
        auto picture = settled_window(name);
        // Leaves judge_shot only; serve then releases the page and the journey goes on. The name
        // is missing from m_shots in that case, so the final comparison of the list fails as well.
        ASSERT_TRUE(picture) << name;
        // The page's own innerWidth and innerHeight at the moment of the pause.
        int width = number(query, "width"), height = number(query, "height");
        // Equal sizes also mean that one CSS pixel is one picture pixel, so the page's panel
        // rectangles can be used as picture coordinates without scaling.
        EXPECT_EQ(picture->width, width) << name;
        EXPECT_EQ(picture->height, height) << name;
        // Kept before the panels are judged, so the picture is there to look at when one of them
        // fails.
        test::keep(*picture, artifacts, name, width, height);
        m_shots.push_back(name);
        auto panels = rectangles(query.count("panels") ? query.at("panels") : "");
        // Guards the loop below: were the selector to match nothing, there would be no panel to
        // judge and a blank page would pass.
        EXPECT_GE(panels.size(), 2u) << name << " shows too few panels: " << query.at("panels");
        for (auto [x, y, w, h] : panels) {
            // The rectangle is given by corners here and by size in the query: 12,108,300,200
            // covers 12,108 to 312,308. The page has already cut it to the window, so it stays
            // inside a picture of the expected size.
            auto colours = test::colours_in(*picture, x, y, x + w, y + h, 2);
            // At least five colours are asked for, not two, so a panel that drew a fill and a
            // border but no content still counts as blank.
            EXPECT_GT(colours, 4u) << name << ": the panel at " << x << "," << y << " (" << w << "×" << h
                                   << ") is blank";
        }
    }

    // The service's stored loadout of this kit, or null.
    json::Value stored_kit() {
        // Asks the service itself rather than the page, so the checks rest on what was stored and
        // not on what the page claims. It works during a pause as well as after the program has
        // ended.
        auto all = MUST(json::decode_text<json::Value>(control(http::Method::Get, "/__control/loadouts")));
        // Takes the list either as the whole answer or under "loadouts".
        auto const* list = all.is_array() ? &all : all.find("loadouts");
        if (list && list->is_array())
            for (auto const& entry : list->as_array()) {
                // Entries wrap the loadout, and the name sits in its document. An entry that lacks
                // one of these levels is passed over.
                auto const* loadout = entry.find("loadout");
                auto const* document = loadout ? loadout->find("document") : nullptr;
                auto const* name = document ? document->find("name") : nullptr;
                // The whole name must match, so "Pathfinder Kit E2E copy", the name of B's copy,
                // is not mistaken for A's kit. The loadout is returned as a value because the
                // decoded answer ends with this function.
                if (name && name->is_string() && name->as_string() == kit_name)
                    return *loadout;
            }
        // A null value is not an object, so text_at and flag_at on it give "" and false and the
        // expectations fail with a message instead of a crash.
        return json::Value{};
    }

    // The program's private folder; the thread begun in start uses it, so it has to outlast the
    // run.
    test::ProgramFolder m_folder{"loadouts"};
    // Id of the rule that holds the pauses, set in SetUp and used by serve for the releases.
    std::string m_rule;
    // Sequence number of the last pause handled. It starts at 0, so the first request to the log
    // asks for what came after 0.
    std::uint64_t m_seen = 0;
    // Names of the pictures taken and kept, in the order they came; a shot whose picture failed is
    // not in it.
    std::vector<std::string> m_shots;
};

TEST_F(LoadoutsApp, AKitBuiltSavedSyncedAndPublishedOpensReadOnlyForAnotherAccount) {
    // The marks are filled in here, before start puts the helpers in front of the script. From
    // this line on the program is running and will stop at its first pause, the resize, until
    // serve answers.
    auto program = start(filled(journey, {{"KIT", kit_name}, {"ALPHA", alpha_name}, {"BRAVO", bravo_name}}));
    // Filled while the page waits right after its sync. The same loadout is public by the time the
    // program ends, so the private state can be seen only at that moment.
    json::Value synced;
    std::map<std::string, std::string> clipboard; // by step
    // serve calls this on the test's own thread, so the captured locals need no lock and failures
    // recorded inside belong to this test.
    auto run = serve(program, [&](auto const& query) {
        auto name = query.count("name") ? query.at("name") : "";
        if (name == "resize") {
            // Moves the window to the corner and sizes it in one command. The outcome is not
            // checked here: after the release the page waits for innerWidth and innerHeight to
            // match and throws if they do not.
            test::capture(fmt::format("xdotool search --onlyvisible --name 'TARNOCK ROOST' windowmove 0 0 "
                                      "windowsize {} {} 2>/dev/null",
                                      number(query, "width"), number(query, "height")));
        } else if (name == "shot") {
            judge_shot(query);
        } else if (name == "synced") {
            synced = stored_kit();
        } else if (name == "clipboard") {
            // Read while the page is held, so the next copy cannot overtake it. The text left
            // behind is no link, so it can't satisfy a later step's comparison.
            clipboard[query.count("step") ? query.at("step") : "?"] = take_clipboard("e2e: read");
        } else {
            // A misspelt or nameless pause ends up here as a failure, and it is still released, so
            // the page does not hang on it.
            ADD_FAILURE() << "unknown pause " << name;
        }
    });
    // The checks below read the facts the script returned at its very end. Without a completed run
    // they would be a string of follow-on failures, so the test stops here with the result and the
    // log.
    ASSERT_EQ(run.exit_code, 0) << run.result << "\n" << run.log;
    auto facts = MUST(json::decode_text<json::Value>(run.result));
    auto text = [&](std::initializer_list<char const*> path) { return text_at(facts, path); };
    auto texts = [&](std::initializer_list<char const*> path) { return texts_at(facts, path); };
    using Names = std::vector<std::string>;

    // A's kit, built through the panels and saved on the device.
    EXPECT_EQ(texts({"saved", "equipped"}), (Names{"A-91", "Field Backpack"})) << run.result;
    // The picker adds one bandage and the script presses Increase twice, waiting for 2 and then
    // for 3, so the tile on the board has to show the final count and not the one it was added
    // with.
    EXPECT_EQ(text({"saved", "tile"}), "Bandage, quantity 3") << run.result;
    // One entry for each filled slot, the primary and the backpack. A picture that has not settled
    // is reported as "pending" and one without a source as "none", so both fail here.
    EXPECT_EQ(texts({"thumbs"}), (Names{"shown", "shown"})) << run.result;
    // Gathered at 1440×900 and again at 980×660, so a card that fits the wide window but not the
    // small one shows up.
    EXPECT_EQ(texts({"clipped"}), Names{}) << run.result;
    EXPECT_TRUE(flag_at(facts, {"cardPicture"})) << run.result;
    // Most of these lists join several looks at the page: brokenBuilder has both window sizes,
    // brokenLibrary has My Loadouts and Community, and brokenArmory has the list before and after
    // scrolling.
    for (auto const* broken : {"brokenBuilder", "brokenLibrary", "brokenReadOnly", "brokenArmory"})
        EXPECT_EQ(texts({broken}), Names{}) << broken << " in " << run.result;

    // The export is in the download folder, private, with the page's bytes.
    std::string const export_name = std::string(kit_name) + ".tarnock-loadout.json";
    EXPECT_EQ(text({"exported", "note"}), "Download requested: " + export_name) << run.result;
    std::vector<fs::path> downloads;
    // directory_iterator throws on a missing folder. With this guard an export that wrote nothing
    // is reported by the count below instead.
    if (fs::is_directory(m_folder.path() / "downloads"))
        for (auto const& entry : fs::directory_iterator(m_folder.path() / "downloads"))
            downloads.push_back(entry.path());
    // Exactly one file: the Export button writes it, and the script's second export through the
    // bridge returns its text without adding another. It is an ASSERT because the lines below use
    // downloads[0].
    ASSERT_EQ(downloads.size(), 1u) << "the download folder";
    EXPECT_EQ(downloads[0].filename(), export_name);
    // Compares raw bytes, so a changed line ending or encoding counts as a difference.
    EXPECT_EQ(test::read_raw(downloads[0]), text({"exported", "text"}));
    // Without this, an empty file and an empty export would agree with each other in the
    // comparison above.
    EXPECT_NE(text({"exported", "text"}).find(kit_name), std::string::npos) << run.result;
    // The mask keeps the nine read, write and execute bits, and they must be exactly owner read
    // and write (0600): a bit too many for group or others fails, and so does a missing one.
    EXPECT_EQ(fs::status(downloads[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Synced: the service holds it as A's private loadout; then public and
    // published.
    EXPECT_EQ(text_at(synced, {"owner", "id"}), alpha_sid) << run.result;
    EXPECT_EQ(text_at(synced, {"owner", "name"}), alpha_name);
    // From the copy taken during the pause, before Apply visibility was pressed: syncing alone
    // must not make the loadout visible to others.
    EXPECT_EQ(text_at(synced, {"visibility"}), "private");
    // Fetched afresh after the program has ended, so it shows the final state, to be set against
    // synced.
    auto stored = stored_kit();
    EXPECT_EQ(text_at(stored, {"visibility"}), "public");
    EXPECT_TRUE(flag_at(stored, {"hasPublished"})) << run.result;
    EXPECT_EQ(text({"published"}), "Snapshot published.") << run.result;

    // The viewer link reached the desktop's clipboard after Apply visibility
    // and again after Copy viewer link.
    auto const link = text({"visibility", "link"});
    // Also rules out an empty link, which would equal the empty text that clipboard["visibility"]
    // yields if the pause had not come.
    EXPECT_TRUE(link.starts_with("http")) << run.result;
    EXPECT_TRUE(text({"visibility", "status"}).ends_with(" Viewer link copied.")) << run.result;
    EXPECT_EQ(clipboard["visibility"], link);
    // If the dialog closes by itself after Apply visibility, the script skips the viewer step.
    // Link and clipboard would then both be empty and equal in the check below, so it is this
    // exact status that fails.
    EXPECT_EQ(text({"viewer", "status"}), "Viewer link ready. It is on your clipboard.") << run.result;
    EXPECT_EQ(clipboard["viewer"], text({"viewer", "link"}));
    // The script also stops waiting on "copy failed", "could not" and "no link", so an
    // unsuccessful share arrives here with its own wording and not as a timeout.
    EXPECT_EQ(text({"sharing", "status"}), "Public · link copied.") << run.result;
    EXPECT_TRUE(text({"sharing", "link"}).starts_with("http")) << run.result;
    EXPECT_EQ(clipboard["sharing"], text({"sharing", "link"}));

    // B: none of A's loadouts among its own; A's snapshot in Community,
    // opened read-only, every control of the body off and hidden, and the
    // native builder refusing an edit.
    EXPECT_EQ(texts({"bravoMine"}), Names{}) << run.result;
    EXPECT_TRUE(text({"community", "status"}).starts_with(fmt::format("By {} · ", alpha_name))) << run.result;
    EXPECT_EQ(text({"community", "visibility"}), "Public community snapshot");
    // The script waits until the card shows something other than "Unknown", so this is the
    // resolved item name and not the placeholder.
    EXPECT_EQ(text({"community", "primary"}), "A-91");
    EXPECT_TRUE(flag_at(facts, {"community", "picture"})) << run.result;
    // The exact list matters: Edit, Manage and Export, which A's card offers in My Loadouts, must
    // not appear for B.
    EXPECT_EQ(texts({"community", "actions"}), Names{"View"});
    EXPECT_EQ(text({"readOnly", "name"}), kit_name) << run.result;
    EXPECT_TRUE(flag_at(facts, {"readOnly", "nameDisabled"}));
    EXPECT_EQ(texts({"readOnly", "equipped"}), (Names{"A-91", "Field Backpack"}));
    // Counts buttons, inputs, selects and text areas, hidden ones included, so a control that is
    // out of sight but still enabled fails. A missing count reads as -1 and fails too.
    EXPECT_EQ(number_at(facts, {"readOnly", "enabledInBody"}), 0.0) << run.result;
    EXPECT_EQ(texts({"readOnly", "buttonsShownInBody"}), Names{}) << run.result;
    EXPECT_EQ(texts({"readOnly", "toolbar"}), Names{"Save a copy to My Loadouts"}) << run.result;
    // The edit goes through the bridge, past the disabled controls, so this tests the native side
    // on its own. Had it been accepted, the text would be "applied".
    EXPECT_EQ(text({"refusedEdit"}), "read_only: Copy this published loadout before editing it.")
        << run.result;
    std::string const copy_name = std::string(kit_name) + " copy";
    EXPECT_EQ(text({"copy", "name"}), copy_name) << run.result;
    EXPECT_EQ(text({"copy", "status"}), "Copied to My Loadouts as a private draft.");
    EXPECT_EQ(text({"unsavedQuestion"}),
              fmt::format("Your changes to {} have not been saved yet.", copy_name));
    // This list was empty when B first signed in. Now it holds the copy alone, which shows that
    // "Save and continue" stored it and that A's original did not come along.
    EXPECT_EQ(texts({"bravoAfterCopy"}), Names{copy_name}) << run.result;

    // The armory drew the catalog's records with their pictures.
    EXPECT_NE(text({"armoryLine"}).find(" · equipment database "), std::string::npos) << run.result;
    auto pictures = texts({"armoryPictures"});
    // Needed for the count below: with no pictures at all, 0 equals 0 and the comparison would
    // pass.
    EXPECT_FALSE(pictures.empty()) << run.result;
    // std::count returns a signed number, so the size is converted to match. The pictures are
    // those in view before the list is scrolled.
    EXPECT_EQ(std::count(pictures.begin(), pictures.end(), "shown"), std::ptrdiff_t(pictures.size()))
        << run.result;

    // Compares names and order, so a shot that was skipped, taken twice or left without a picture
    // fails even when the pictures that were taken are fine.
    EXPECT_EQ(m_shots, (Names{"builder-1440x900", "builder-carry-1440x900", "builder-980x660",
                              "library-1440x900", "community-1440x900", "builder-read-only-1440x900",
                              "armory-1440x900", "armory-scrolled-1440x900"}));
}

} // namespace
} // namespace roost

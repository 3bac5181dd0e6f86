/*
 * Supplies a capture run with its log lines, its evidence files and the script that measures the
 * page. One path builds JavaScript: qa_page_evidence_script fills a fixed template with selectors,
 * and qa_reply_text unwraps a web view's reply. The other path starts in the page: a registered
 * command hands a payload to qa_dom_evidence, which checks the launch, route, viewport and size
 * before it stores anything. That write goes through qa_evidence_folder first and qa_write_file
 * second, so the folder is there and private when the file arrives. The log sink is the state
 * shared between calls, and a mutex guards it.
 */
#include "app/qa/qa_evidence.hpp"

#include "app/qa/qa_mode.hpp"
#include "app/qa/qa_pages.hpp"
#include "app/qa/qa_request.hpp"
#include "base/fs.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace roost {

namespace {

// The mutex and the sink live inside functions, so each is built at its first use. A line logged
// while other static objects are still being set up finds them ready, and C++ makes that first
// initialisation thread-safe.
std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a reference to the one shared sink, so it may be read or assigned only while sink_mutex
// is held. An empty function means that no sink is set, and qa_log then writes to the application
// log.
std::function<void(std::string_view)>& sink() {
    static std::function<void(std::string_view)> current;
    return current;
}

// One folder level: made private when missing, and refused unless it is a
// real folder (never a symbolic link) of this user.
std::expected<void, std::string> private_folder(std::filesystem::path const& path) {
    // mkdir makes a single level, so the parent must exist already. EEXIST is let through because
    // the folder may come from an earlier call, but it is also the answer for a plain file or a
    // link of that name; the checks below sort those out.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(std::error_code(errno, std::generic_category()).message());
    // The struct keyword is needed here because stat is also the name of a function.
    struct stat info {};
    // lstat describes the entry itself, where stat would follow a symbolic link and report the
    // folder behind it. With lstat a link fails the S_ISDIR test below.
    if (::lstat(path.c_str(), &info) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()).message());
    // The owner is compared with the effective user, the identity under which the process creates
    // files. This test must come before the chmod, so that the mode is changed only on an entry
    // that passed as a real folder of this user.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return std::unexpected(fmt::format("{} is not a folder of this user", path.string()));
    // Mask 077 picks the group and other bits. A folder found with mode 0755 gives 0755 & 077 =
    // 055, so it is narrowed to 0700; one with 0700 gives 0 and is left alone.
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()).message());
    return {};
}

// The web view's own answer first: checkVisibility knows the content of a
// closed <details>, content-visibility and an opacity of 0 anywhere above.
// Then the box against the viewport, and against every parent that clips
// its overflow up to the element's containing layer (the viewport for a
// fixed element, the top layer for a modal dialog or an open popover).
constexpr std::string_view kPlacementFunction = R"JS(((el) => {
  if (!el || !el.isConnected) return 'missing';
  const r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return 'hidden';
  if (typeof el.checkVisibility === 'function') {
    if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true, contentVisibilityAuto: true })) return 'hidden';
  } else {
    for (let at = el; at; at = at.parentElement) {
      const cs = getComputedStyle(at);
      if (cs.display === 'none' || Number(cs.opacity) === 0) return 'hidden';
    }
    if (getComputedStyle(el).visibility === 'hidden') return 'hidden';
  }
  let left = Math.max(r.left, 0), top = Math.max(r.top, 0);
  let right = Math.min(r.right, innerWidth), bottom = Math.min(r.bottom, innerHeight);
  if (right <= left || bottom <= top) return 'off-screen';
  const layer = (at) => {
    try { if (at.matches(':modal, :popover-open')) return true; } catch (e) { /* older engines */ }
    return getComputedStyle(at).position === 'fixed';
  };
  for (let at = el; at && !layer(at); ) {
    const parent = at.parentElement;
    if (!parent) break;
    const cs = getComputedStyle(parent);
    if (cs.overflowX !== 'visible' || cs.overflowY !== 'visible') {
      const p = parent.getBoundingClientRect();
      if (cs.overflowX !== 'visible') { left = Math.max(left, p.left); right = Math.min(right, p.right); }
      if (cs.overflowY !== 'visible') { top = Math.max(top, p.top); bottom = Math.min(bottom, p.bottom); }
      if (right <= left || bottom <= top) return 'clipped';
    }
    at = parent;
  }
  return 'shown';
}))JS";

// The page evidence document: one function, whose value is the document's
// JSON text, the fields in their documented order.
constexpr std::string_view kPageEvidenceScript = R"JS((() => {
  const q = (s, root = document) => root.querySelector(s);
  const qa = (s, root = document) => [...root.querySelectorAll(s)];
  const text = (el) => (el ? (el.textContent || '').trim() : '');
  const collapse = (s) => s.replace(/\s+/g, ' ');
  const cut = (s, n) => s.slice(0, n);
  // The web view's own answer (the placement probe): an element folded away,
  // hidden or transparent is left out; one drawn off-screen or clipped away
  // by a parent is listed as such.
  const placement = %PLACEMENT%;
  const visible = (el) => ['shown', 'off-screen', 'clipped'].includes(placement(el));
  const box = (el) => {
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return {
      x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height),
      inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
      placement: placement(el),
    };
  };
  const flag = (el, name) => (el ? Boolean(el[name]) : null);
  const globalOr = (name) => (window[name] === undefined ? null : window[name]);
  const label = (el) => el.getAttribute('aria-label') || el.textContent || '';
  const active = document.activeElement;
  let focusVisible = false;
  try { focusVisible = active ? active.matches(':focus-visible') : false; } catch (e) { focusVisible = false; }
  const controls = qa('button,a,input,[tabindex]').filter(visible).slice(0, 160).map((el) => {
    const r = el.getBoundingClientRect();
    return {
      tag: el.tagName.toLowerCase(), label: cut(collapse(label(el).trim()), 120),
      x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height),
      tabIndex: el.tabIndex, placement: placement(el),
    };
  });
  const card = qa(%ITEM_CARD%).find((el) => el.getAttribute('aria-label') === %ITEM_LABEL%);
  let cardHit = null;
  if (card) {
    const r = card.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    cardHit = Boolean(hit && card.contains(hit));
  }
  const preview = q(%PREVIEW%);
  const fontOf = (s) => {
    const el = q(s);
    if (!el) return null;
    const cs = getComputedStyle(el);
    return { family: cs.fontFamily, weight: cs.fontWeight };
  };
  const check = (f) => { try { return document.fonts ? document.fonts.check(f) : null; } catch (e) { return null; } };
  const rows = qa(%P_ROW% + ',' + %P_INVITE_ROW%).filter(visible).slice(0, 60).map((el) => Object.assign(box(el), {
    key: el.getAttribute('data-social-focus-key'),
    kind: el.matches(%P_FRIEND_ROW%) ? 'steam-friend' : el.matches(%P_INVITE_ROW%) ? 'invite' : 'app-player',
    label: cut(collapse(text(el)), 120),
  }));
  const cards = qa(%LFG_CARD%).filter(visible).slice(0, 20).map((el) => Object.assign(box(el), {
    title: cut(text(q(%LFG_TITLE%, el)), 80),
    actions: qa('button', el).filter(visible).map((b) => cut(text(b), 40)),
  }));
  const social = {
    dock: box(q('[data-experience-players]')),
    signedIn: !qa(%P_SIGNED_OUT%).some((el) => (el.textContent || '').includes(%P_SIGN_IN%)),
    discovery: text(q(%P_VISIBILITY%)),
    notice: cut(collapse(text(q('.v2-popout-warning:not([hidden]),.social-inline-error'))), 160),
    playerRows: rows.length,
    lfgCards: cards.length,
    sections: qa(%P_SECTION_TITLE%).filter(visible).map((el) => collapse(text(el))),
    scroll: qa('[data-social-list]').filter(visible).map((el) => ({
      key: el.getAttribute('data-social-list'), scrollTop: Math.round(el.scrollTop),
      scrollHeight: Math.round(el.scrollHeight), clientHeight: Math.round(el.clientHeight),
    })),
    fonts: {
      status: document.fonts ? document.fonts.status : null,
      plexSans: check('14px "IBM Plex Sans"'),
      plexCondensed: check('14px "IBM Plex Sans Condensed"'),
      plexSans600: check('600 14px "Plex Sans"'),
      root: fontOf(%P_ROOT%), name: fontOf(%P_ROW_NAME%), button: fontOf(%P_BUTTON%),
      sectionTitle: fontOf(%P_SECTION_TITLE%), platform: globalOr('__qaPlatformFonts'),
    },
    rows, cards,
  };
  const dialog = q('dialog[open]');
  const nameInput = q(%LOADOUT_NAME%);
  const loadout = {
    root: box(q(%LOADOUT_ROOT%)),
    dialogOutline: dialog ? {
      cls: dialog.className, text: cut(collapse(text(dialog)), 400),
      buttons: qa('button', dialog).filter(visible).map((b) => cut(text(b) || b.getAttribute('aria-label') || '', 40)),
    } : null,
    accountSwitch: globalOr('__qaAccountSwitch'),
    actions: qa(%LOADOUT_ACTIONS% + ' button').map((b) => ({ label: text(b), disabled: b.disabled })),
    configLines: qa(%L_CONFIG_LINE%).filter(visible).map((el) => cut(collapse(text(el)), 120)),
    name: nameInput ? cut(String(nameInput.value), 96) : '',
    status: cut(text(q(%LOADOUT_STATUS%)), 200),
    slots: qa(%L_SLOT_CARD%).filter(visible).map((el) => ({ label: text(q(%L_SLOT_LABEL%, el)), value: text(q(%SLOT_VALUE%, el)), rect: box(el) })),
    stacks: qa(%L_STACK_ROW%).filter(visible).map((el) => ({ label: text(q(%L_STACK_NAME%, el)), text: cut(collapse(text(el)), 160), rect: box(el) })),
    compartments: qa(%L_COMPARTMENT%).filter(visible).map((el) => ({ label: text(q(%L_COMPARTMENT_LABEL%, el)), rect: box(el) })),
    libraryCards: qa(%LIB_CARD%).filter(visible).map((el) => ({
      name: text(q(%LIB_CARD_TITLE%, el)), status: text(q('[role=status]', el)),
      actions: qa('button', el).filter(visible).map((b) => text(b)), rect: box(el),
    })),
  };
  const feed = q(%R_FEED%);
  const feedTexts = (s) => (feed ? qa(s, feed).map((el) => cut(collapse(text(el)), 100)) : []);
  const buttonByText = (t) => qa('button').find((b) => text(b) === t) || null;
  const pill = q(%R_LIVE_PILL%);
  const range = q(%R_RANGE%);
  const banner = q(%R_BANNER%);
  const fitSel = %R_EVENT_ACTIONS% + ',' + %R_CARD_ACTIONS%;
  const hotbar = q(%R_HOTBAR%);
  const ops = q(%R_OPERATIONS%);
  const room = {
    codeLength: text(q(%R_CODE%)).length,
    status: cut(text(q(%R_STATUS%)), 160),
    summary: cut(collapse(text(q(%R_META%))), 160),
    members: qa(%R_MEMBERS%).map((el) => cut(collapse(text(el)), 80)),
    chat: feedTexts(%R_CHAT%), annotations: feedTexts(%R_EVENT%), requests: feedTexts(%R_CARD%),
    feedHeight: feed ? Math.round(feed.getBoundingClientRect().height) : 0,
    objectActionsFit: qa(fitSel).every((el) => {
      const row = el.closest(%R_EVENT% + ',' + %R_CARD%);
      if (!row) return true;
      const a = el.getBoundingClientRect(); const b = row.getBoundingClientRect();
      return a.left >= b.left && a.top >= b.top && a.right <= b.right && a.bottom <= b.bottom;
    }),
    svgShapes: qa(%R_MAP_OBJECT%).length,
    markerNodes: q('.v2-map-markers') ? q('.v2-map-markers').children.length : 0,
    toolStatus: cut(text(q(%R_HINT%)), 160),
    disabled: {
      tool: hotbar ? hotbar.classList.contains(%R_READ_ONLY%) : null,
      chat: flag(q(%R_MESSAGE%), 'disabled'),
      nextRound: flag(buttonByText(%R_NEW_ROUND%), 'disabled'), leave: flag(q(%R_LEAVE%), 'disabled'),
      createSquad: flag(buttonByText(%R_CREATE_SQUAD%), 'disabled'), lock: flag(q(%R_ACCESS%), 'disabled'),
      objectActions: qa(%R_FEED_ACTIONS%).map((b) => b.disabled),
    },
    timeline: {
      offset: text(q(%R_OFFSET%)), livePillHidden: flag(pill, 'hidden'),
      livePillDisplay: pill ? getComputedStyle(pill).display : null,
      returnHidden: flag(q(%R_RETURN%), 'hidden'),
      rangeDisabled: flag(range, 'disabled'), rangeValue: range ? range.value : null, rangeMax: range ? range.max : null,
      ticks: qa(%R_TICK%).length, bannerHidden: flag(banner, 'hidden'), bannerText: cut(text(banner), 120),
      rewoundClass: ops ? ops.classList.contains(%R_REWOUND%) : false,
      note: cut(text(q(%R_TIMELINE_NOTE%)), 160),
    },
    coverage: {
      cards: qa(%R_COVERAGE_CARD%).length, status: cut(text(q(%R_COVERAGE_STATUS%)), 120),
      note: cut(text(q(%R_COVERAGE_NOTE%)), 200), capture: cut(text(q(%R_CAPTURE%)), 160),
      cardText: qa(%R_COVERAGE_CARD%).map((el) => cut(collapse(text(el)), 200)),
    },
    rewindProbe: globalOr('__qaRewind'), staleEventProbe: globalOr('__qaStaleEvent'),
    staleRoomEventProbe: globalOr('__qaStaleRoomEvent'), overlay: globalOr('__qaOverlay'),
    mapTransition: globalOr('__qaMapTransition'),
    artillery: cut(collapse(text(q(%ARTILLERY_GRID%))), 200),
  };
  return JSON.stringify({
    schemaVersion: 1, route: %ROUTE%, scenario: %SCENARIO%,
    requestedPhysical: { width: %WIDTH%, height: %HEIGHT% },
    viewport: { cssWidth: innerWidth, cssHeight: innerHeight, devicePixelRatio },
    hash: location.hash, bodyClass: document.body ? document.body.className : '',
    activeLabel: active ? cut((active.getAttribute('aria-label') || active.textContent || '').trim(), 120) : '',
    activeSocialFocusKey: active ? active.getAttribute('data-social-focus-key') : null,
    focusVisible, controls,
    horizontalOverflow: document.documentElement.scrollWidth > document.documentElement.clientWidth,
    cardHit, preview: box(preview), previewPointerEvents: preview ? getComputedStyle(preview).pointerEvents : null,
    dialog: box(q(%DETAIL%)), optimizerAdopt: globalOr('__qaOptimizerAdopt'),
    social, loadout, room,
  });
})())JS";

// Replaces each occurrence of a mark, working on its own copy of the text. The mark must not be
// empty: an empty one is found at every position, and with a non-empty replacement the loop would
// never end.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    // The search resumes behind the inserted text, so a replacement that contains the mark is not
    // expanded again. Replacing "a" by "aa" in "aba" changes position 0, goes on from 2, changes
    // position 3, and ends with "aabaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// A viewport side: a non-negative JSON integer, else 0.
std::uint64_t viewport_side(json::Value const* viewport, std::string_view key) {
    // The pointer is null when the payload has no viewport at all. Each unusable case returns 0,
    // which lies below the lower limits in qa_dom_evidence, so one range test there also refuses
    // missing and malformed sides.
    if (!viewport || !viewport->is_object())
        return 0;
    auto const* value = viewport->find(key);
    // The order of the tests matters: the pointer is checked before the type, and the type before
    // as_number is called. A side given as the string "1440" or as a fraction such as 1440.5 ends
    // here as 0.
    if (!value || !value->is_number() || !value->as_number().is_integer())
        return 0;
    auto const& number = value->as_number();
    // Numbers of the Signed class are sorted out before unsigned_value is read, so that a negative
    // side cannot turn up as a huge positive one.
    if (number.number_class() == json::NumberClass::Signed)
        return 0;
    return number.unsigned_value();
}

} // namespace

// Hands out a function expression in parentheses that has not been called, so a script can assign
// it to a name or apply it to an element directly. Its answer is one of 'missing', 'hidden',
// 'off-screen', 'clipped' or 'shown'. An element from x 10 to 110 in a clipping parent from 120 to
// 400 gets left 120 and right 110, hence 'clipped'; from 10 to 130 a strip of 10 pixels remains,
// and it counts as 'shown'. The view refers to a constant and stays valid for the whole run.
std::string_view qa_placement_function() {
    return kPlacementFunction;
}

void qa_log(std::string_view line) {
    // A report is one line of the log whatever its texts hold (a page's
    // error, a script quoted in a failure): its line breaks are written as
    // the two characters "\n" and "\r".
    std::string one_line;
    one_line.reserve(line.size());
    // Only line breaks are rewritten. A backslash already in the text is not doubled, so a logged
    // "\n" may stand for a line break or for those two characters, and a reader cannot turn the
    // line back with certainty.
    for (char c : line) {
        if (c == '\n')
            one_line += "\\n";
        else if (c == '\r')
            one_line += "\\r";
        else
            one_line += c;
    }
    // The sink is copied under the lock and called after the lock is released. A sink that itself
    // calls qa_log or qa_set_log_sink would otherwise wait forever on a mutex its own thread
    // holds, and a slow sink would hold up other threads.
    std::function<void(std::string_view)> current;
    {
        std::lock_guard lock(sink_mutex());
        current = sink();
    }
    if (current)
        current(one_line);
    else
        append_app_log(one_line);
}

// Passing an empty function brings back the application log. Because qa_log calls a copy, the
// previous sink may still be running, or be called once more by another thread, after this
// returns; whatever it captured has to outlive such a call.
void qa_set_log_sink(std::function<void(std::string_view)> next) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(next);
}

// Builds the path from the outside in, since private_folder makes one level at a time and needs
// the parent in place. The checks run again on every call, so a folder whose mode was widened
// between two writes is narrowed again. The first failure is returned as text, and levels already
// made stay.
std::expected<std::filesystem::path, std::string> qa_evidence_folder(std::optional<std::string_view> sub) {
    auto data = resolve_data_dir();
    if (auto made = create_private_directories(data); !made)
        return std::unexpected(made.error().message());
    auto folder = data / "qa-captures";
    if (auto own = private_folder(folder); !own)
        return std::unexpected(own.error());
    // The sub-folder gets the same ownership and mode check as its parent. It is meant to be a
    // single folder name: for a nested "a/b" the mkdir fails unless "a" is already there.
    if (sub) {
        folder /= std::string(*sub);
        if (auto own = private_folder(folder); !own)
            return std::unexpected(own.error());
    }
    return folder;
}

std::expected<void, std::string> qa_write_file(std::filesystem::path const& path, std::string_view bytes) {
    // What a run killed mid-write left beside the file goes with the next write of it.
    auto const family = temp_family_of(path);
    // The sweep runs before the write, so it cannot touch the temporary file this write is about
    // to make. Both calls take the same family, which is what ties the leftovers to this one path.
    sweep_stale_temps(family);
    auto written = atomic_replace_file(path, bytes, family);
    // The failure is a record with the system error inside it, hence the doubled error; only the
    // message is passed on. On success the value returned by the replacement is not needed.
    if (!written)
        return std::unexpected(written.error().error.message());
    return {};
}

// Takes off one layer of JSON encoding. The page evidence script yields JSON text as a string, and
// a reply that carries this string encoded reads "{\"a\":1}" with its quotes; it comes out as
// {"a":1}. A reply that does not decode as a string, such as a bare object or null, is returned
// unchanged, so no failure is reported here.
std::string qa_reply_text(std::string const& reply) {
    auto inner = json::decode_text<std::string>(reply);
    return inner ? std::move(*inner) : reply;
}

// Produces the text as a quoted JSON string. That form serves twice: as a string literal inside a
// script, where quotes in a selector must not end the literal, and as the JSON body of a rejected
// command.
std::string qa_literal(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

// The width and height given here are recorded as requestedPhysical, next to the viewport the page
// measures in CSS pixels. The two may differ without any error: at a devicePixelRatio of 2, a
// viewport 1440 physical pixels wide reports a cssWidth of 720.
std::string qa_page_evidence_script(std::string_view route, std::optional<std::string_view> scenario,
                                    std::uint32_t width, std::uint32_t height) {
    // Each mark in the template needs an entry here, because a mark left unfilled makes the whole
    // script a syntax error. Text goes in through qa_literal; the placement function, the two
    // numbers and the null for a missing scenario go in bare, as they have to be code and not
    // strings. The closing % keeps marks apart: "%P_ROW%" does not match the beginning of
    // "%P_ROW_NAME%".
    std::pair<std::string_view, std::string> const fills[] = {
        {"%ROUTE%", qa_literal(route)},
        {"%PLACEMENT%", std::string(qa_placement_function())},
        {"%ITEM_CARD%", qa_literal(qa_page::armory::item_card)},
        {"%ITEM_LABEL%", qa_literal(qa_page::armory::item_label)},
        {"%PREVIEW%", qa_literal(qa_page::armory::preview)},
        {"%DETAIL%", qa_literal(qa_page::armory::detail)},
        {"%LOADOUT_NAME%", qa_literal(qa_page::loadout::name_input)},
        {"%LOADOUT_ACTIONS%", qa_literal(qa_page::loadout::actions)},
        {"%LOADOUT_STATUS%", qa_literal(qa_page::loadout::status)},
        {"%SLOT_VALUE%", qa_literal(qa_page::loadout::slot_value)},
        {"%LFG_TITLE%", qa_literal(qa_page::squad_finder::card_title)},
        {"%P_SIGNED_OUT%", qa_literal(qa_page::players::signed_out)},
        {"%P_SIGN_IN%", qa_literal(qa_page::players::sign_in)},
        {"%P_ROOT%", qa_literal(qa_page::players::root)},
        {"%P_ROW_NAME%", qa_literal(qa_page::players::row_name)},
        {"%P_BUTTON%", qa_literal(qa_page::players::button)},
        {"%P_SECTION_TITLE%", qa_literal(qa_page::players::section_title)},
        {"%P_ROW%", qa_literal(qa_page::players::row)},
        {"%P_FRIEND_ROW%", qa_literal(qa_page::players::friend_row)},
        {"%P_INVITE_ROW%", qa_literal(qa_page::players::invite_row)},
        {"%P_VISIBILITY%", qa_literal(qa_page::players::visibility)},
        {"%LFG_CARD%", qa_literal(qa_page::squad_finder::card)},
        {"%L_CONFIG_LINE%", qa_literal(qa_page::loadout::config_line)},
        {"%L_SLOT_CARD%", qa_literal(qa_page::loadout::slot_card)},
        {"%L_SLOT_LABEL%", qa_literal(qa_page::loadout::slot_label)},
        {"%L_STACK_ROW%", qa_literal(qa_page::loadout::stack_row)},
        {"%L_STACK_NAME%", qa_literal(qa_page::loadout::stack_name)},
        {"%L_COMPARTMENT%", qa_literal(qa_page::loadout::compartment)},
        {"%L_COMPARTMENT_LABEL%", qa_literal(qa_page::loadout::compartment_label)},
        {"%LIB_CARD%", qa_literal(qa_page::library::card)},
        {"%LIB_CARD_TITLE%", qa_literal(qa_page::library::card_title)},
        {"%LOADOUT_ROOT%", qa_literal(fmt::format("{},{},{}", qa_page::routes::new_loadout,
                                                  qa_page::routes::my_loadouts, qa_page::routes::community))},
        {"%R_FEED%", qa_literal(qa_page::room_drive::feed)},
        {"%R_LIVE_PILL%", qa_literal(qa_page::room_drive::live_pill)},
        {"%R_RANGE%", qa_literal(qa_page::room_drive::timeline_range)},
        {"%R_BANNER%", qa_literal(qa_page::room_drive::rewind_banner)},
        {"%R_EVENT_ACTIONS%", qa_literal(qa_page::room_drive::event_actions)},
        {"%R_CARD_ACTIONS%", qa_literal(qa_page::room_drive::card_actions)},
        {"%R_HOTBAR%", qa_literal(qa_page::room::hotbar)},
        {"%R_OPERATIONS%", qa_literal(qa_page::room_drive::operations)},
        {"%R_CODE%", qa_literal(qa_page::room::code)},
        {"%R_STATUS%", qa_literal(qa_page::room::status)},
        {"%R_META%", qa_literal(qa_page::room_drive::head_meta)},
        {"%R_MEMBERS%", qa_literal(qa_page::room::members)},
        {"%R_CHAT%", qa_literal(qa_page::room::chat_item)},
        {"%R_EVENT%", qa_literal(qa_page::room_drive::event)},
        {"%R_CARD%", qa_literal(qa_page::room_drive::card)},
        {"%R_MAP_OBJECT%", qa_literal(qa_page::room::map_object)},
        {"%R_HINT%", qa_literal(qa_page::room_drive::context_hint)},
        {"%R_READ_ONLY%", qa_literal(qa_page::room::read_only)},
        {"%R_MESSAGE%", qa_literal(qa_page::room_drive::message_input)},
        {"%R_NEW_ROUND%", qa_literal(qa_page::room_drive::new_round)},
        {"%R_LEAVE%", qa_literal(qa_page::room_drive::leave)},
        {"%R_CREATE_SQUAD%", qa_literal(qa_page::room_drive::create_squad)},
        {"%R_ACCESS%", qa_literal(qa_page::room_drive::access)},
        {"%R_FEED_ACTIONS%", qa_literal(qa_page::room_drive::feed_actions)},
        {"%R_OFFSET%", qa_literal(qa_page::room_drive::timeline_offset)},
        {"%R_RETURN%", qa_literal(qa_page::room_drive::timeline_return)},
        {"%R_TICK%", qa_literal(qa_page::room_drive::timeline_tick)},
        {"%R_REWOUND%", qa_literal(qa_page::room_drive::rewound)},
        {"%R_TIMELINE_NOTE%", qa_literal(qa_page::room_drive::timeline_note)},
        {"%R_COVERAGE_CARD%", qa_literal(qa_page::room_drive::coverage_card)},
        {"%R_COVERAGE_STATUS%", qa_literal(qa_page::room_drive::coverage_status)},
        {"%R_COVERAGE_NOTE%", qa_literal(qa_page::room_drive::coverage_note)},
        {"%R_CAPTURE%", qa_literal(qa_page::room_drive::capture_row)},
        {"%ARTILLERY_GRID%", qa_literal(qa_page::maps::solution_grid)},
        {"%SCENARIO%", scenario ? qa_literal(*scenario) : "null"},
        {"%WIDTH%", std::to_string(width)},
        {"%HEIGHT%", std::to_string(height)},
    };
    std::string script(kPageEvidenceScript);
    // The entries are applied in table order to the whole script, including the values already put
    // in. A value must therefore not contain the mark of a later entry, or that part of it would
    // be replaced as well.
    for (auto const& [mark, value] : fills)
        script = replace_all(std::move(script), mark, value);
    return script;
}

// Stores a payload sent by the page and returns the path of the file. The checks run from cheap to
// costly, and the two launch checks come first, so outside a capture launch the payload is not
// looked at and no folder is made.
std::expected<std::filesystem::path, std::string> qa_dom_evidence(json::Value const& payload) {
    // 1-2. Only in a capture launch, in a throw-away profile.
    if (!qa_env("BASTION_DATA_DIR") || !qa_env("TARNOCKROOST_QA_CAPTURE_ROUTE"))
        return std::unexpected(std::string("QA capture is disabled"));
    if (!qa_owned_temp_profile())
        return std::unexpected(std::string("QA capture requires an owned temp profile"));
    // 3. The route names the file.
    auto const* route_value = payload.is_object() ? payload.find("route") : nullptr;
    // A payload that is no object, or whose route is missing or not a string, becomes nullopt and
    // is refused just like a route that qa_route_token turns down. The file name uses the token it
    // returns, not the raw text of the page.
    auto route =
        route_value && route_value->is_string() ? qa_route_token(route_value->as_string()) : std::nullopt;
    if (!route)
        return std::unexpected(std::string("invalid QA route"));
    // 4. So does the viewport.
    auto const* viewport = payload.find("viewport");
    // Calling find on the payload without another type test is sound by now: a route was found,
    // and that is possible only in an object.
    auto width = viewport_side(viewport, "width");
    auto height = viewport_side(viewport, "height");
    // All four limits are inclusive, so 640 × 480 and 3840 × 2160 both pass, while 639 × 480 is
    // refused. They differ from the window sizes a capture launch accepts, so a change to one
    // range does not carry over to the other.
    if (width < 640 || width > 3840 || height < 480 || height > 2160)
        return std::unexpected(std::string("invalid QA viewport"));
    // 5-7. The folder, the indented text and its bound.
    auto folder = qa_evidence_folder();
    if (!folder)
        return std::unexpected(folder.error());
    auto text = json::to_pretty_string(payload);
    // The bound applies to the indented text, the bytes that would reach the disk, and a text of
    // exactly that size still passes. By this point the folder has been made, so an oversized
    // payload leaves the folder but no file.
    if (text.size() > kQaEvidenceBound)
        return std::unexpected(std::string("QA evidence exceeded its bound"));
    // 8-9. The file, and its line.
    auto path = *folder / fmt::format("{}-{}x{}.json", *route, width, height);
    // The name consists of route and viewport only, for example a route token followed by
    // "-1440x900.json". A second payload with the same route and size replaces the first file.
    if (auto written = qa_write_file(path, text); !written)
        return std::unexpected(written.error());
    // Logged only after the write has succeeded, so whoever waits for this line in the log can
    // open the file at once.
    qa_log("QA_CAPTURE dom-ok path=" + path.string());
    return path;
}

// The handler decides nothing about whether evidence is allowed; that rests with qa_dom_evidence,
// so the command may be registered in a launch where every call to it is refused.
void register_qa_commands(Dispatcher& dispatcher) {
    dispatcher.add("roost_qa_dom_evidence", [](CommandArgs& args) -> CommandResult {
        auto payload = TRY(args.required<json::Value>("payload"));
        auto stored = qa_dom_evidence(payload);
        // The error is plain text, and the rejection takes JSON, so the text is encoded first. The
        // page then receives a string such as "invalid QA route" with its quotes.
        if (!stored)
            return std::unexpected(Rejection::json(qa_literal(stored.error())));
        // The command result is JSON text, so success without a value is the word null. The path
        // is not returned to the page; it appears in the log line.
        return std::string("null");
    });
}

} // namespace roost

// The catalogue scenarios that settle or drive one page, on a page double:
// each passes only when it ends where it claims (still on its route, on the
// route it moves to, or with the pop-out still drawn) and when every step it
// drives found what it drives and drew what the step is for.

#include "app/qa/qa_scenarios.hpp"
#include "base/json.hpp"
#include "tests/app/qa/page_double.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

namespace roost {
namespace {

using roost::testing::PageDouble;
using namespace std::chrono_literals;

// The page as these scenarios read it.
struct Page {
    // The routes whose page is drawn are kept apart from the hash, so a case can draw one page
    // while the address names another. The defaults describe a squad page on which everything
    // works; each case copies it and changes what it needs.
    std::set<std::string> shown{"find-squad"};
    std::string hash = "#/find-squad";
    // The answer to the script that picks a region: "set", or why it could not be picked, "not
    // found" or "not offered".
    std::string region = "set";
    // Whether an Apply that the page accepts redraws the list.
    bool filtered = true;
    // Whether the armory lists the AK74 card at all. When it is listed, it still appears only
    // after loads_in.
    bool card = true;
    bool focus_held = true;
    bool pop_out = true;
    // The item card's hover opens its preview (drawn or not), which Escape
    // closes; a click opens its detail.
    bool preview_opens = true;
    // Either this or preview_opens being false leaves the preview undrawn.
    bool preview_drawn = true;
    bool detail_drawn = true;
    // The presence switch reads visible until it is clicked, then the other
    // way; the app records the change or keeps what it had.
    bool presence_recorded = true;
    // How long after the run starts the page has its list: the squad list's
    // first answer (until then the page is busy and drops an Apply) and the
    // armory's cards.
    std::chrono::milliseconds loads_in{0};
    // When Apply was last pressed, in time slept on the window's clock; empty until then. It is
    // mutable because answer() is const and still has to remember the press for later scripts.
    mutable std::optional<std::chrono::milliseconds> applied_at;

    // Plays the page by recognising pieces of each script and replying with JSON text. The first
    // branch that matches answers, so a new branch with a broader pattern belongs below the
    // narrower ones. What was drawn or switched is worked out from the mouse and key events
    // recorded in the window, so a scenario that skips a step gets the answers of a page where it
    // did not happen.
    QaScriptReply answer(std::string const& script, PageDouble const& window) const {
        // Strings go out as JSON literals with quotes and escapes, truth values as bare true or
        // false.
        auto quoted = [](std::string const& text) { return json::to_string(json::Value(text)); };
        auto truth = [](bool value) { return std::string(value ? "true" : "false"); };
        // Only the last mouse event counts: after a press or release the pointer no longer passes
        // for hovering.
        auto hovered = !window.mouse.empty() && window.mouse.back().contains("mouseMoved");
        // Any key sent to the window closes the preview for good, since keys are recorded and not
        // taken away.
        auto preview_now = hovered && preview_opens && preview_drawn && window.keys.empty();
        // One release anywhere in the record opens the detail, and it then stays open.
        auto detail_now =
            detail_drawn && std::any_of(window.mouse.begin(), window.mouse.end(),
                                        [](auto const& m) { return m.contains("mouseReleased"); });
        auto switched = std::any_of(window.mouse.begin(), window.mouse.end(),
                                    [](auto const& m) { return m.contains("mouseReleased"); });
        if (script.contains("social-inline-error"))
            return truth(switched);
        // An attribute is read as text, so the reply is the string "true" or "false" and not a
        // JSON truth value.
        if (script.contains("getAttribute('aria-checked')"))
            return quoted(switched ? "false" : "true");
        if (script.contains("invoke('roost_social_snapshot'") ||
            script.contains("__qaSocialSnapshot !== null"))
            return truth(true);
        if (script.contains("__qaSocialSnapshotError === null"))
            return quoted("");
        // The script yields a string that itself holds JSON, so the object is encoded a second
        // time. With presence_recorded false it still says visible after the click, although the
        // switch already reads "false"; that mismatch is what the scenario has to notice.
        if (script == "JSON.stringify(window.__qaSocialSnapshot)")
            return quoted(switched && presence_recorded ? R"({"discovery":"invisible"})"
                                                        : R"({"discovery":"visible"})");
        // The route is searched for with its JSON quotes, so "#/home" cannot match inside a longer
        // route. The answer comes from the drawn routes and not from the hash.
        if (script.contains("data-route") && script.contains("location.hash ===")) {
            for (auto const& route : shown)
                if (script.contains(json::to_string(json::Value("#/" + route))))
                    return truth(true);
            return truth(false);
        }
        if (script == "location.hash")
            return quoted(hash);
        // Loading is measured in time slept on the window's clock. With loads_in at 2500ms the
        // page is busy until the run has slept that long; at 0 it is loaded from the start.
        auto const loaded = window.time.slept >= loads_in;
        if (script.contains("getAttribute('aria-busy') === 'false'"))
            return truth(loaded);
        // Every target is taken to exist except the AK74 card, which must be both listed and
        // loaded.
        if (script.ends_with(") !== null"))
            return truth(!script.contains("Open AK74") || (card && loaded));
        if (script.contains("select.value ="))
            return quoted(region);
        if (script.contains("setAttribute('data-qa-stale'"))
            return truth(true);
        // True only if an Apply was pressed at or after the moment the list loaded. With loads_in
        // at 2500ms, a press at 0ms is lost, and waiting longer does not bring it back. The check
        // for a value comes before the dereference.
        if (script.contains("hasAttribute('data-qa-stale')"))
            return truth(filtered && applied_at && *applied_at >= loads_in);
        if (script.contains("card.focus()"))
            return truth(card && loaded);
        if (script.contains("document.activeElement === window.__qaFocusedCard"))
            return truth(focus_held);
        if (script.contains("v2-players-popout"))
            return truth(pop_out);
        // True when neither the preview nor the detail is drawn, which is how a closed preview
        // shows.
        if (script.contains("querySelectorAll(\".v2-armory-preview"))
            return truth(!preview_now && !detail_now);
        if (script.contains("querySelector(\".v2-armory-preview"))
            return truth(preview_now);
        if (script.contains("querySelector(\"dialog.v2-armory-detail"))
            return truth(detail_now);
        // The point is a string holding JSON as well. A card that is absent or not yet loaded
        // gives "null", which the run reports as "target was not found".
        if (script.contains("JSON.stringify({ x:"))
            return script.contains("Open AK74") && !(card && loaded) ? quoted("null")
                                                                     : quoted(R"({"x":40,"y":30})");
        if (script.contains("window.__qaLastTarget = null")) {
            // Each press overwrites the last one, so a second Apply after the list has loaded
            // makes up for an early one.
            applied_at = window.time.slept;
            return truth(false);
        }
        // A script no branch knows is an error and not a false, so a changed script names itself
        // in the failure. The text is cut to 80 characters to keep that readable.
        return std::unexpected("unexpected script: " + script.substr(0, 80));
    }
};

TEST(QaScenarioEnds, AScenarioPassesOnlyWhereItsEffectIsDrawnAndItEndsWhereItClaims) {
    struct Case {
        char const* what;
        char const* scenario;
        char const* route;
        Page page;
        char const* error; // none: it passes
    };
    Page const on_find_squad;
    // Drawn page and hash change together here: the first makes the run fail, the second supplies
    // the "#/home" in its message.
    Page gone_home = on_find_squad;
    gone_home.shown = {"home"};
    gone_home.hash = "#/home";
    Page no_region = on_find_squad;
    no_region.region = "not found";
    Page no_eu = on_find_squad;
    no_eu.region = "not offered";
    Page unfiltered = on_find_squad;
    unfiltered.filtered = false;
    Page on_armory = on_find_squad;
    // The hash stays "#/find-squad", and the armory cases still pass, because their end is judged
    // by the drawn route.
    on_armory.shown = {"armory"};
    Page no_card = on_armory;
    no_card.card = false;
    Page focus_lost = on_armory;
    focus_lost.focus_held = false;
    Page no_preview = on_armory;
    no_preview.preview_opens = false;
    Page preview_undrawn = on_armory;
    preview_undrawn.preview_drawn = false;
    Page detail_undrawn = on_armory;
    detail_undrawn.detail_drawn = false;
    Page moved = on_find_squad;
    moved.shown = {"community"};
    Page stayed_home = on_find_squad;
    stayed_home.shown = {"home"};
    Page in_pop_out = on_find_squad;
    in_pop_out.hash = "#/players?popout=1";
    Page pop_out_emptied = in_pop_out;
    pop_out_emptied.pop_out = false;
    // Built on the emptied pop-out, so the pop-out is undrawn in both and only the hash differs.
    // That decides between "no longer shows the players page" and "left the players page for
    // #/home".
    Page pop_out_home = pop_out_emptied;
    pop_out_home.hash = "#/home";
    Page presence_unrecorded = in_pop_out;
    presence_unrecorded.presence_recorded = false;
    // The page's list arrives after the run has begun to drive it.
    Page squads_late = on_find_squad;
    squads_late.loads_in = 2500ms;
    Page squads_never = on_find_squad;
    // An hour outlasts the wait for the first list, so this run times out before it gets to Apply.
    squads_never.loads_in = 3600s;
    Page cards_late = on_armory;
    cards_late.loads_in = 2500ms;
    Case const cases[] = {
        {"settled in place", "lfg-20", "find-squad", on_find_squad, nullptr},
        {"settled after the page left", "lfg-20", "find-squad", gone_home,
         "the page left #/find-squad for #/home"},
        {"filtered", "lfg-1", "find-squad", on_find_squad, nullptr},
        {"filtered after the page left", "lfg-1", "find-squad", gone_home,
         "the page left #/find-squad for #/home"},
        {"no region filter", "lfg-1", "find-squad", no_region, "region filter was not found"},
        {"region not offered", "lfg-2", "find-squad", no_eu, "region EU was not offered"},
        {"Apply left the list as it was", "lfg-2", "find-squad", unfiltered,
         "timed out waiting for the squad list filtered to EU"},
        {"filtered once the first list answered", "lfg-1", "find-squad", squads_late, nullptr},
        {"the first list never answered", "lfg-1", "find-squad", squads_never,
         "timed out waiting for the squad list to load"},
        {"focused", "armory-focus", "armory", on_armory, nullptr},
        {"focused once the cards are listed", "armory-focus", "armory", cards_late, nullptr},
        {"no card to focus", "armory-focus", "armory", no_card, "target was not found"},
        {"focus not kept", "armory-focus", "armory", focus_lost, "the item card did not keep the focus"},
        {"previewed", "armory-preview", "armory", on_armory, nullptr},
        {"preview not drawn", "armory-preview", "armory", preview_undrawn,
         "timed out waiting for item preview"},
        {"no card to hover", "armory-preview", "armory", no_card, "target was not found"},
        {"preview escaped", "armory-escape", "armory", on_armory, nullptr},
        {"hover opened nothing to escape", "armory-escape", "armory", no_preview,
         "timed out waiting for item preview"},
        {"no card to escape", "armory-escape", "armory", no_card, "target was not found"},
        {"detail opened", "armory-detail", "armory", on_armory, nullptr},
        {"detail opened once the cards are listed", "armory-detail", "armory", cards_late, nullptr},
        {"preview escaped once the cards are listed", "armory-escape", "armory", cards_late, nullptr},
        {"detail not drawn", "armory-detail", "armory", detail_undrawn, "timed out waiting for item detail"},
        {"no card to open", "armory-detail", "armory", no_card, "target was not found"},
        {"moved to its shortcut", "home-community", "home", moved, nullptr},
        {"shortcut led nowhere", "home-community", "home", stayed_home,
         R"(timed out waiting for #/community to show .v2-library[data-kind="community"])"},
        {"pop-out settled", "players-popout", "players", in_pop_out, nullptr},
        {"pop-out emptied", "players-popout", "players", pop_out_emptied,
         "the pop-out no longer shows the players page"},
        {"pop-out reloaded onto Home", "players-popout", "players", pop_out_home,
         "the pop-out left the players page for #/home"},
        {"presence switched and recorded", "social-visible", "players", in_pop_out, nullptr},
        {"presence switch read, not recorded", "social-visible", "players", presence_unrecorded,
         "the app did not record discovery invisible (it records visible)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window for each case starts with no recorded events and no time slept. The case
        // holds its own copy of the page, so applied_at is not carried over either.
        PageDouble window;
        // The page and the window are captured by reference, so each answer sees the events the
        // scenario has sent so far.
        window.on_script = [&](std::string const& script) { return c.page.answer(script, window); };
        QaCaptureRequest request{nullptr, c.route, std::string(c.scenario), 1440, 900};
        auto ran = dispatch_capture_scenario(request, window, c.scenario);
        if (!c.error) {
            // The message after << is evaluated only when the check fails, so error() is not
            // called on a run that passed.
            EXPECT_TRUE(ran) << ran.error();
            continue;
        }
        // ASSERT guards the error() call below, which needs a failed run.
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), c.error);
    }
}

// Every family's run is held to an end: its route, the route it moves to,
// or the pop-out; a name no family holds has none.
TEST(QaScenarioEnds, EveryScenarioEndsOnItsRouteTheOneItMovesToOrThePopOut) {
    struct Case {
        char const* scenario;
        char const* route;
        std::optional<QaRunEnd> end;
    } const cases[] = {
        {"lfg-20", "find-squad", QaRunEnd{"find-squad"}},
        {"armory-focus", "armory", QaRunEnd{"armory"}},
        {"home-community", "home", QaRunEnd{"community", false, true}},
        {"lfg-join", "find-squad", QaRunEnd{"room", false, true}},
        {"players-popout", "players", QaRunEnd{"players", true, true}},
        {"social-join", "players", QaRunEnd{"players", true, true}},
        {"handoff-ready", "home", QaRunEnd{"home"}},
        {"handoff-cancel", "home", QaRunEnd{"home"}},
        {"handoff-join", "home", QaRunEnd{"room", false, true}},
        {"game-account-connected", "account", QaRunEnd{"account"}},
        {"game-account-home", "account", QaRunEnd{"home"}},
        {"game-account-servers", "account", QaRunEnd{"status"}},
        {"game-account-progression-expired", "account", QaRunEnd{"progression"}},
        {"handoff-nothing", "home", std::nullopt},
        {"game-account-nothing", "account", std::nullopt},
        {"no-such-thing", "home", std::nullopt},
    };
    // The ends are compared whole, flags included; flags left out of a row take their defaults.
    // The first flag is set only in the two pop-out rows, the second also where a run moves to
    // community or room. The account rows that name another route, such as game-account-home, set
    // neither. A known family prefix is not enough: handoff-nothing has no end, just like a name
    // of no family.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.scenario);
        EXPECT_EQ(qa_scenario_end(c.scenario, c.route), c.end);
    }
}

} // namespace
} // namespace roost

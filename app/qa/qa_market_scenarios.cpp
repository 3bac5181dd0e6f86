// The market scenarios: the vendor catalog pages forward and its search
// finds a named row; and the sell-observation workflow end to end: a value
// is not saved until the user ticks that it was seen in the game, it is
// kept across navigation, an edit keeps its observation time, and a price
// import previews without changing anything, then merges with its imported
// provenance.

#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_mode.hpp"
#include "app/qa/qa_pages.hpp"
#include "app/qa/qa_scenarios.hpp"
#include "base/json_decode.hpp"

#include <fmt/format.h>

namespace roost {

namespace {

using namespace std::chrono_literals;
namespace page = qa_page::market;

// Turns C++ text into a JavaScript string literal. Each selector, hash, pattern or row name that a
// script here embeds goes through it, so quotes inside the text cannot end the script's own string
// early.
std::string lit(std::string_view text) {
    return qa_literal(text);
}

// The 'instant' behavior overrides any smooth scrolling set in the page's styles, so the position
// is already final when the script returns. A selector that matches nothing yields false instead
// of throwing. The doubled braces here and below are fmt escapes for single ones.
std::string scroll_to_top(std::string_view selector) {
    return fmt::format("(() => {{ const el = document.querySelector({}); if (el) el.scrollIntoView({{ block: "
                       "'start', behavior: 'instant' }}); return Boolean(el); }})()",
                       lit(selector));
}

// An expression rather than a statement, so that it can run by itself or be embedded in a larger
// wait condition. It yields '' while no row is drawn, which lets callers tell an empty table from
// a real name.
std::string first_row_name() {
    return fmt::format("(() => {{ const el = document.querySelector({}); return el ? el.textContent.trim() : "
                       "''; }})()",
                       lit(page::catalog_row_name));
}

// Assigning the hash moves the page's router without reloading the document, so values kept on
// window survive. The router reacts after the script has returned, so a caller must wait for the
// new page before using it.
std::string set_hash(std::string_view hash) {
    return fmt::format("(() => {{ location.hash = {}; return true; }})()", lit(hash));
}

std::string absent(std::string_view selector) {
    return fmt::format("!document.querySelector({})", lit(selector));
}

// The first stored observation, or null.
std::string stored_first() {
    // The script yields the whole observations array, and callers index it themselves. An absent
    // entry, text that does not parse and a value without an array all come out as null, so
    // conditions test the list before reading l[0].
    return fmt::format(
        "(() => {{ try {{ const v = JSON.parse(localStorage.getItem({}) || 'null'); return v && "
        "Array.isArray(v.observations) ? v.observations : null; }} catch {{ return null; }} }})()",
        lit(page::store_key));
}

// The expression is unanchored and case-sensitive, and is tested against all text below the first
// matching element. A missing element counts as no match, so a wait simply goes on polling.
std::string text_matches(std::string_view selector, std::string_view expression) {
    return fmt::format("(() => {{ const el = document.querySelector({}); return Boolean(el && new "
                       "RegExp({}).test(el.textContent || '')); }})()",
                       lit(selector), lit(expression));
}

QaStep fill(QaWebView& window, std::string_view selector, std::string_view value) {
    return qa_fill_input(window, selector, value, "input");
}

} // namespace

// Each step returns its error at once, so a later step only runs in a page state that an earlier
// wait has proved. The first row's name is carried through the whole run: paging must replace it,
// and searching for it must bring it back.
QaStep run_market_catalog_scenario(QaScenario const& s) {
    auto& w = s.window;
    if (auto rows =
            qa_wait_for(w, fmt::format("document.querySelectorAll({}).length > 0", lit(page::catalog_rows)),
                        "vendor catalog rows", 12000ms);
        !rows)
        return rows;
    // Read before paging, because this name is both what the next page is compared with and what
    // is searched for afterwards.
    auto reply = qa_run_script(w, first_row_name());
    if (!reply)
        return std::unexpected(reply.error());
    // The script's reply arrives as JSON text, so the name has to be decoded before it can be
    // quoted again for later scripts.
    auto first = json::decode_text<std::string>(*reply);
    if (!first)
        return std::unexpected(first.error().to_string());
    if (auto scrolled = qa_run(w, scroll_to_top(page::catalog)); !scrolled)
        return scrolled;
    qa_pause(w, 300ms);
    if (auto stage = qa_stage_evidence(w, s.request, "market-catalog-first-page"); !stage)
        return stage;
    if (auto next = qa_click_button(w, page::catalog, page::next_page); !next)
        return next;
    // With "A" as the first name, '' during a redraw keeps the wait going, "A" means the old page
    // is still there, and "B" ends it. This relies on the two pages starting with different names.
    if (auto moved = qa_wait_for(w,
                                 fmt::format("(() => {{ const n = {}; return n !== '' && n !== {}; }})()",
                                             first_row_name(), lit(*first)),
                                 "next vendor catalog page", 8000ms);
        !moved)
        return moved;
    if (auto searched = fill(w, page::search, *first); !searched)
        return searched;
    // The wait above proved that another name leads the table, so equality here cannot be left
    // over from before the search. The match is exact apart from surrounding blanks.
    if (auto found = qa_wait_for(w, fmt::format("{} === {}", first_row_name(), lit(*first)),
                                 "catalog search rows", 8000ms);
        !found)
        return found;
    qa_pause(w, 600ms);
    return {};
}

// State passes between the steps in two places: the page's localStorage entry, which the checks
// read directly, and window.__qaObservationSaved, which outlives hash navigation. The stored price
// goes from 123 to 456, and only the merge may change it.
QaStep run_market_observations_scenario(QaScenario const& s) {
    auto& w = s.window;
    // 1. It clears the profile's observations: a throw-away profile only.
    if (!qa_owned_temp_profile())
        return std::unexpected(std::string("market QA requires a disposable profile"));
    // 2-5. A fresh market page.
    if (auto reset =
            qa_run(w, fmt::format("(() => {{ localStorage.removeItem({}); location.hash = '#/home'; return "
                                  "true; }})()",
                                  lit(page::store_key)));
        !reset)
        return reset;
    // Clearing storage does not touch a market page that is already drawn. Waiting until its
    // controls are gone makes the next visit build the page anew from the emptied store.
    if (auto left = qa_wait_for(w, absent(page::observations), "market test profile reset", 5000ms); !left)
        return left;
    if (auto shown = qa_run(w, set_hash("#/market")); !shown)
        return shown;
    if (auto ready = qa_wait_for(w,
                                 fmt::format("document.querySelectorAll({}).length > 0 && "
                                             "Boolean(document.querySelector({}))",
                                             lit(page::catalog_rows), lit(page::observations)),
                                 "market observation controls", 12000ms);
        !ready)
        return ready;
    if (auto scrolled = qa_run(w, scroll_to_top(page::observations)); !scrolled)
        return scrolled;
    // 7-13. A new observation, filled in.
    if (auto added = qa_click_button(w, page::observations, page::add); !added)
        return added;
    // With no options yet, selectedIndex is -1 and the next script would record an empty item
    // name.
    if (auto choices = qa_wait_for(w,
                                   fmt::format("(() => {{ const el = document.querySelector({}); return "
                                               "Boolean(el && el.options.length > 0); }})()",
                                               lit(page::item)),
                                   "observation catalog choices", 4000ms);
        !choices)
        return choices;
    if (auto item = qa_run(w, fmt::format("(() => {{ const el = document.querySelector({}); const o = el && "
                                          "el.options[el.selectedIndex]; window.__qaObservationItem = o ? "
                                          "o.text : ''; return true; }})()",
                                          lit(page::item)));
        !item)
        return item;
    // The item itself is left at its preselected choice; only these four text fields are filled.
    for (auto [selector, value] : {std::pair{page::sell_value, std::string_view("123")},
                                   std::pair{page::game_version, std::string_view("QA-only")},
                                   std::pair{page::source_version, std::string_view("Synthetic QA fixture")},
                                   std::pair{page::vendor_context, std::string_view("QA vendor")}})
        if (auto filled = fill(w, selector, value); !filled)
            return filled;
    // 14-15. Not saved while the box is unticked.
    if (auto saved = qa_click_button(w, page::observations, page::save_verified); !saved)
        return saved;
    // The refusal is recognised by its message, so this must be seen before the box is ticked.
    if (auto gate = qa_wait_for(w, text_matches(page::error, page::unverified_error),
                                "explicit observation verification", 2000ms);
        !gate)
        return gate;
    // 16-19. Ticked and saved.
    if (auto ticked =
            qa_run(w, fmt::format("(() => {{ const el = document.querySelector({}); if (el) el.click(); "
                                  "return Boolean(el); }})()",
                                  lit(page::verified)));
        !ticked)
        return ticked;
    // The fields are not filled again, so the refused save must have left them intact. The box was
    // clicked, not set, which ticks it only because it started unticked.
    if (auto saved = qa_click_button(w, page::observations, page::save_verified); !saved)
        return saved;
    // The strict comparison needs the typed "123" to be stored as a number. The length of exactly
    // one also fails if the unticked attempt had left a row of its own.
    if (auto stored =
            qa_wait_for(w,
                        fmt::format("(() => {{ const l = {}; return Boolean(l && l.length === 1 && "
                                    "l[0].sellPrice === 123 && l[0].kind === 'user-verified'); }})()",
                                    stored_first()),
                        "saved verified observation", 3000ms);
        !stored)
        return stored;
    // Taken before the edit, as the reference for its observation time and as the template for the
    // import file. Each read parses storage afresh, so later saves cannot alter this copy.
    if (auto copied =
            qa_run(w, fmt::format("(() => {{ const l = {}; window.__qaObservationSaved = l ? l[0] : null; "
                                  "return true; }})()",
                                  stored_first()));
        !copied)
        return copied;
    // 20-22. Edited and saved unchanged: the observation time stays.
    if (auto edit = qa_click_button(w, page::rows, page::edit); !edit)
        return edit;
    if (auto saved = qa_click_button(w, page::observations, page::save_edit); !saved)
        return saved;
    // The observation time already matches before the edit is saved, so that alone would pass at
    // once. Requiring the form to be gone or hidden shows that the save went through first.
    if (auto stable = qa_wait_for(
            w,
            fmt::format(
                "(() => {{ const f = document.querySelector({}); const hidden = !f || f.hidden || "
                "f.getClientRects().length === 0; const l = {}; const saved = window.__qaObservationSaved; "
                "return Boolean(hidden && l && l[0] && saved && l[0].observedAt === saved.observedAt); "
                "}})()",
                lit(page::form), stored_first()),
            "observation timestamp stable on edit", 3000ms);
        !stable)
        return stable;
    // 23-26. Kept across navigation.
    if (auto home = qa_run(w, set_hash("#/home")); !home)
        return home;
    // Without this wait, the rows of the old page could satisfy the check meant for the redrawn
    // one.
    if (auto left = qa_wait_for(w, absent(page::observations), "leave market", 3000ms); !left)
        return left;
    if (auto back = qa_run(w, set_hash("#/market")); !back)
        return back;
    if (auto kept = qa_wait_for(w, text_matches(page::rows, page::user_verified),
                                "observation survives navigation", 8000ms);
        !kept)
        return kept;
    // 27-28. An import previews and changes nothing yet.
    if (auto chosen = qa_run(w, fmt::format(R"JS((() => {{
  const input = document.querySelector({});
  if (!input) return false;
  const row = Object.assign({{}}, window.__qaObservationSaved, {{ sellPrice: 456 }});
  const text = JSON.stringify({{ schemaVersion: 1, exportedAt: new Date().toISOString(), observations: [row] }});
  const transfer = new DataTransfer();
  transfer.items.add(new File([text], 'qa-prices.json', {{ type: 'application/json' }}));
  input.files = transfer.files;
  input.dispatchEvent(new Event('change', {{ bubbles: true }}));
  return true;
}})())JS",
                                            lit(page::file)));
        !chosen)
        return chosen;
    // The file holds the saved observation with only its price changed. Both halves must hold in
    // the same poll: the preview shows 456 while storage still has 123.
    if (auto preview =
            qa_wait_for(w,
                        fmt::format("(() => {{ const p = document.querySelector({}); const l = {}; "
                                    "return Boolean(p && (p.textContent || '').includes('456') && l && "
                                    "l[0] && l[0].sellPrice === 123); }})()",
                                    lit(page::import_preview), stored_first()),
                        "price import preview without mutation", 4000ms);
        !preview)
        return preview;
    // 29-30. Merged, imported.
    if (auto merged = qa_click_button(w, page::observations, page::merge); !merged)
        return merged;
    // The imported row was copied with kind 'user-verified', so finding 'imported-observation'
    // shows that the page assigns the provenance itself instead of keeping the file's. Storage and
    // the drawn rows must agree in one poll.
    if (auto provenance = qa_wait_for(
            w,
            fmt::format(
                "(() => {{ const l = {}; return Boolean(l && l[0] && l[0].sellPrice === 456 && l[0].kind "
                "=== 'imported-observation') && {}; }})()",
                stored_first(), text_matches(page::rows, page::imported)),
            "import provenance retained", 3000ms);
        !provenance)
        return provenance;
    if (auto scrolled = qa_run(w, scroll_to_top(page::observations)); !scrolled)
        return scrolled;
    // Reached only when every step above has succeeded, so the line stands for all the checks it
    // names.
    qa_log("QA_CAPTURE sell-observations-ok verification-gate persistence edit-timestamp preview "
           "import-provenance");
    return {};
}

} // namespace roost

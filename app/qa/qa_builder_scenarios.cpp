// The loadout scenarios: a complete draft built in the loadout builder,
// saved on the device, found in My Loadouts and reopened; in the cloud
// variant also synced, made public, published, renamed (the community list
// keeps the published snapshot) and signed out (My Loadouts then lists none
// of the account's cards). And the optimizer's first candidate opened in
// New Loadout, proven adopted through the builder's own snapshot.

#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_pages.hpp"
#include "app/qa/qa_scenarios.hpp"
#include "base/time.hpp"

#include <fmt/format.h>

namespace roost {

namespace {

using namespace std::chrono_literals;
namespace page = qa_page::loadout;
namespace library = qa_page::library;

// Selectors, labels and titles pass through here before they go into script text. Helpers below
// with a parameter named `..._expression` insert it as it stands, so their callers pass either
// lit(title) or a page variable such as window.__qaKit.
std::string lit(std::string_view text) {
    return qa_literal(text);
}

// The name input that a re-render replaced carries no stale mark.
std::string mark_name_stale() {
    // In these format strings a doubled brace stands for one brace of the script, and a lone {} is
    // filled from the arguments.
    return fmt::format("(() => {{ const el = document.querySelector({}); if (el) "
                       "el.setAttribute('data-qa-stale', '1'); return Boolean(el); }})()",
                       lit(page::name_input));
}

std::string fresh_name_holds(std::string const& name_expression) {
    // An input that still has the mark does not count, even if it shows the right text. That
    // proves the page drew the name from its own state, and not that the old element merely kept
    // what was typed.
    return fmt::format("[...document.querySelectorAll({})].some((el) => !el.hasAttribute('data-qa-stale') && "
                       "el.value === {})",
                       lit(page::name_input), name_expression);
}

std::string button_in(std::string const& root_expression, std::string_view text) {
    // The trimmed text must match exactly, so a longer label that contains `text` is not taken. A
    // missing root gives null and a missing button undefined, and both count as false in a
    // condition.
    return fmt::format(
        "(() => {{ const root = {}; return root ? [...root.querySelectorAll('button')].find((b) => "
        "(b.textContent || '').trim() === {}) : null; }})()",
        root_expression, lit(text));
}

std::string slot_card(std::string_view label) {
    // Finds the card by its label's exact text. Without a match the expression is undefined, so
    // callers guard it with `card &&` before reading from it.
    return fmt::format("[...document.querySelectorAll({})].find((c) => {{ const l = c.querySelector({}); "
                       "return l && l.textContent.trim() === {}; }})",
                       lit(page::slot_card), lit(page::slot_label), lit(label));
}

std::string config_line(std::string_view label) {
    return fmt::format("[...document.querySelectorAll({})].find((l) => {{ const s = l.querySelector({}); "
                       "return s && s.textContent.trim() === {}; }})",
                       lit(page::config_line), lit(page::config_label), lit(label));
}

std::string config_value(std::string_view label) {
    // A missing line or value reads as '', so callers can append .includes(...) or compare with
    // === without a check for null.
    return fmt::format("(() => {{ const line = {}; const v = line && line.querySelector({}); return v ? "
                       "v.textContent.trim() : ''; }})()",
                       config_line(label), lit(page::config_value));
}

std::string qa_config_line_locator(std::string_view label, std::string_view button) {
    return qa_locator(button_in(config_line(label), button), false);
}

std::string library_card(std::string const& title_expression) {
    // Titles are compared whole, which keeps a draft and its renamed form apart: "QA Pathfinder
    // Kit 42" does not match the card "QA Pathfinder Kit 42 v2". The rename and sign-out checks
    // depend on this.
    return fmt::format("[...document.querySelectorAll({})].find((c) => {{ const h = c.querySelector({}); "
                       "return h && h.textContent.trim() === {}; }})",
                       lit(library::card), lit(library::card_title), title_expression);
}

std::string card_text_matches(std::string const& title_expression, std::string_view text) {
    // Looks for `text` anywhere in the card and is false when the card itself is missing, so it
    // can be polled while the list is still loading.
    return fmt::format("(() => {{ const c = {}; return Boolean(c && c.textContent.includes({})); }})()",
                       library_card(title_expression), lit(text));
}

std::string no_manage_dialog() {
    return fmt::format("!document.querySelector({})", lit(library::manage_dialog));
}

std::string status_has(std::string_view text) {
    return fmt::format("(() => {{ const s = document.querySelector({}); return Boolean(s && "
                       "s.textContent.includes({})); }})()",
                       lit(page::status), lit(text));
}

std::string saved_condition() {
    // Asks for both signs at once: the status text and a disabled button with the saved label
    // among the actions. The status alone could change before the button does.
    return fmt::format("{} && [...document.querySelectorAll({} + ' button')].some((b) => b.disabled && "
                       "b.textContent.trim() === {})",
                       status_has(page::saved_status), lit(page::actions), lit(page::saved));
}

QaStep click(QaWebView& w, std::string const& locator) {
    return qa_click(w, locator);
}

QaStep qa_equip_slot_item(QaWebView& w, std::string_view slot, std::string_view item) {
    // The slot's button is accepted under either label, so the same step works whichever of the
    // two the card shows.
    auto locator = qa_locator(
        fmt::format("(() => {{ const card = {}; return card ? [...card.querySelectorAll('button')].find((b) "
                    "=> ['Choose', 'Change'].includes((b.textContent || '').trim())) : null; }})()",
                    slot_card(slot)),
        false);
    if (auto clicked = click(w, locator); !clicked)
        return clicked;
    qa_pause(w, 180ms);
    // The pick counts as done by what the slot shows, not by the click: the card's value has to
    // contain the item's name, for example "A-91" in the primary slot.
    return qa_pick_catalog_item(
        w, item,
        qa_picked_closes_to(fmt::format(
            "(() => {{ const card = {}; const value = card && card.querySelector({}); return Boolean(value "
            "&& value.textContent.includes({})); }})()",
            slot_card(slot), lit(page::slot_value), lit(item))));
}

// Used twice by build_save_reopen, first after the weapon is equipped and again after the magazine
// has been removed, so it relies only on the magazine line being there.
QaStep qa_set_magazine(QaWebView& w) {
    if (auto clicked = click(w, qa_config_line_locator(page::magazine, "Change")); !clicked)
        return clicked;
    qa_pause(w, 180ms);
    constexpr std::string_view magazine = "STANAG 20 RND Magazine";
    return qa_pick_catalog_item(
        w, magazine,
        qa_picked_closes_to(fmt::format("{}.includes({})", config_value(page::magazine), lit(magazine))));
}

QaStep qa_load_rounds(QaWebView& w) {
    if (auto clicked = click(w, qa_config_line_locator(page::loaded_rounds, "Change")); !clicked)
        return clicked;
    qa_pause(w, 180ms);
    // The rounds' pick asks how many are loaded before the picker closes.
    if (auto picked =
            qa_pick_catalog_item(w, "5.56mm Standard (FMJ)",
                                 fmt::format("Boolean(document.querySelector({}))", lit(page::rounds_input)));
        !picked)
        return picked;
    // Fills the 20 places of the STANAG 20 RND Magazine chosen before. The same number is looked
    // for in the line's value at the end.
    if (auto filled = qa_fill_input(w, page::rounds_input, "20", "input"); !filled)
        return filled;
    if (auto clicked = click(w, qa_locate_button_exact(page::form_dialog, page::load_rounds)); !clicked)
        return clicked;
    // The line is read back after the dialog's button was pressed, so the step ends only when the
    // builder itself shows the loaded count.
    return qa_wait_for(w, fmt::format("{}.includes('20')", config_value(page::loaded_rounds)),
                       "loaded rounds", 4000ms);
}

// A manage dialog already open on the card is the one asked for.
QaStep qa_open_card_manage(QaWebView& w, std::string const& title) {
    // Compares the dialog's heading with the title. A dialog open for another card therefore does
    // not count, and the card's own button is pressed. The same condition serves for the check now
    // and for the wait after the click.
    auto const shown =
        fmt::format("(() => {{ const d = document.querySelector({}); const h = d && "
                    "d.querySelector('h2'); return Boolean(h && h.textContent.trim() === {}); }})()",
                    lit(library::manage_dialog), lit(title));
    // Asked once without waiting, because a closed dialog is a normal answer here. Only a failed
    // script ends the step.
    auto open = qa_run_script(w, shown);
    if (!open)
        return std::unexpected(open.error());
    if (qa_reply_is_true(*open))
        return {};
    if (auto clicked = click(w, qa_locator(button_in(library_card(lit(title)), library::manage), false));
        !clicked)
        return clicked;
    // The dialog opens on the next frame; what follows fills it.
    return qa_wait_for(w, shown, fmt::format("the manage dialog of {}", title), 4000ms);
}

// Syncs the draft, makes it public and publishes it, in that order, each through the card's manage
// dialog. The card is recognised by window.__qaKit, so the caller must have set that variable in
// the same page before.
QaStep qa_share_cloud_draft(QaWebView& w, std::string const& kit) {
    if (auto manage = qa_open_card_manage(w, kit); !manage)
        return manage;
    if (auto clicked = click(w, qa_locate_button_exact(library::manage_dialog, library::sync)); !clicked)
        return clicked;
    // Waits for the dialog to be gone and for the card to say synced. The next step opens the
    // dialog anew and should not find the old one still closing.
    if (auto synced =
            qa_wait_for(w, no_manage_dialog() + " && " + card_text_matches("window.__qaKit", library::synced),
                        "cloud-synced card", 8000ms);
        !synced)
        return synced;
    qa_pause(w, 250ms);
    if (auto manage = qa_open_card_manage(w, kit); !manage)
        return manage;
    // Choosing the value alone does not submit it, so the apply button is pressed next and the
    // card is then watched for the public text.
    if (auto filled = qa_fill_input(w, library::visibility, "public", "change"); !filled)
        return filled;
    if (auto clicked = click(w, qa_locate_button_exact(library::manage_dialog, library::apply_visibility));
        !clicked)
        return clicked;
    if (auto shown = qa_wait_for(w, card_text_matches("window.__qaKit", library::public_snapshot),
                                 "public snapshot", 10000ms);
        !shown)
        return shown;
    // The dialog may or may not still be open after the visibility change. The helper copes with
    // both.
    if (auto manage = qa_open_card_manage(w, kit); !manage)
        return manage;
    // Two labels are possible, "Publish changes" and "Publish snapshot". The anchors in the
    // pattern keep out any other button whose text merely begins with Publish.
    auto publish =
        qa_locator(fmt::format("(() => {{ const d = document.querySelector({}); return d ? "
                               "[...d.querySelectorAll('button')].find((b) => /^Publish "
                               "(changes|snapshot)$/.test((b.textContent || '').trim())) : null; }})()",
                               lit(library::manage_dialog)),
                   false);
    if (auto clicked = click(w, publish); !clicked)
        return clicked;
    // The closing of the dialog is taken as the answer to publishing. What was published is
    // checked later, on the community page.
    return qa_wait_for(w, no_manage_dialog(), "published snapshot acknowledgement", 10000ms);
}

// Renames the draft after publication, saves and syncs it, then checks that the community page
// still lists the old name. It expects the builder to be open on the draft, which is how
// build_save_reopen leaves it.
QaStep qa_rename_published_draft(QaWebView& w, std::string const& kit) {
    auto const renamed = kit + " v2";
    qa_log_step("rename draft after publication");
    // Marked before the new name is typed, so that the wait below accepts only an input the page
    // has drawn since.
    if (auto marked = qa_run(w, mark_name_stale()); !marked)
        return marked;
    if (auto filled = qa_fill_input(w, page::name_input, renamed, "change"); !filled)
        return filled;
    // An enabled button with the save-changes label shows that the builder has noticed the edit.
    // Pressing it earlier could find it still disabled.
    if (auto dirty =
            qa_wait_for(w,
                        fresh_name_holds(lit(renamed)) +
                            fmt::format(" && [...document.querySelectorAll({} + ' button')].some((b) => "
                                        "!b.disabled && b.textContent.trim() === {})",
                                        lit(page::actions), lit(page::save_changes)),
                        "renamed dirty draft", 4000ms);
        !dirty)
        return dirty;
    if (auto clicked = click(w, qa_locate_button_exact(page::actions, page::save_changes)); !clicked)
        return clicked;
    if (auto saved = qa_wait_for(w, saved_condition(), "renamed draft saved", 4000ms); !saved)
        return saved;
    qa_log_step("sync renamed draft");
    // Changing the hash moves between the app's pages without reloading the document, so
    // window.__qaKit and the other variables survive. The trailing `true` gives the script a plain
    // value.
    if (auto moved = qa_run(w, "location.hash='#/my-loadouts'; true"); !moved)
        return moved;
    if (auto listed = qa_wait_for(w, fmt::format("Boolean({})", library_card(lit(renamed))),
                                  "renamed library card", 4000ms);
        !listed)
        return listed;
    if (auto manage = qa_open_card_manage(w, renamed); !manage)
        return manage;
    if (auto clicked = click(w, qa_locate_button_exact(library::manage_dialog, library::sync)); !clicked)
        return clicked;
    // Uses the new title as a literal, because window.__qaKit still holds the name from before the
    // rename.
    if (auto synced =
            qa_wait_for(w, no_manage_dialog() + " && " + card_text_matches(lit(renamed), library::synced),
                        "renamed draft cloud-synced", 8000ms);
        !synced)
        return synced;
    qa_log_step("community still shows the published snapshot");
    if (auto moved = qa_run(w, "location.hash='#/community'; true"); !moved)
        return moved;
    // The old name has to appear first. Without that, the missing new name checked below could
    // just mean that the list had not loaded yet.
    if (auto listed = qa_wait_for(w, fmt::format("Boolean({})", library_card(lit(kit))),
                                  "community snapshot card", 8000ms);
        !listed)
        return listed;
    qa_pause(w, 400ms);
    // Asked once, after the pause has given a late card time to appear. Since titles are compared
    // whole, the old card cannot be mistaken for the renamed one, and a hit means that the private
    // name has become public.
    auto leaked = qa_run_script(w, fmt::format("Boolean({})", library_card(lit(renamed))));
    if (!leaked)
        return std::unexpected(leaked.error());
    if (qa_reply_is_true(*leaked))
        return std::unexpected(
            std::string("published snapshot changed: the renamed private draft is listed publicly"));
    return {};
}

// 1-26 and 28-29: built, saved, listed and reopened; `share` runs between
// the listing and the reopening.
QaStep build_save_reopen(QaScenario const& s, std::string const& kit, bool cloud) {
    auto& w = s.window;
    if (auto ready = qa_wait_for(w, fmt::format("Boolean(document.querySelector({}))", lit(page::name_input)),
                                 "new loadout builder", 4000ms);
        !ready)
        return ready;
    // The mark goes on before the name is filled in, so the round-trip check further down needs a
    // newly drawn input.
    if (auto marked = qa_run(w, mark_name_stale()); !marked)
        return marked;
    // Kept in the page so that later conditions can compare with it directly, also after moving to
    // another route.
    if (auto kept = qa_run(w, fmt::format("window.__qaKit = {}; true", lit(kit))); !kept)
        return kept;
    if (auto filled = qa_fill_input(w, page::name_input, kit, "change"); !filled)
        return filled;
    if (auto named = qa_wait_for(w, fresh_name_holds("window.__qaKit"), "loadout name round-trip", 4000ms);
        !named)
        return named;
    qa_log_step("equip primary A-91");
    // The weapon comes first, because the magazine, rounds and attachment steps that follow work
    // on its configuration.
    if (auto equipped = qa_equip_slot_item(w, page::primary, "A-91"); !equipped)
        return equipped;
    qa_log_step("equip backpack Field Backpack");
    if (auto equipped = qa_equip_slot_item(w, page::backpack, "Field Backpack"); !equipped)
        return equipped;
    qa_log_step("magazine STANAG 20");
    if (auto magazine = qa_set_magazine(w); !magazine)
        return magazine;
    qa_log_step("loaded rounds");
    if (auto rounds = qa_load_rounds(w); !rounds)
        return rounds;
    qa_log_step("expand attachments and exercise reversible weapon configuration removal");
    if (auto clicked = click(w, qa_locate_selector(page::attachments_summary)); !clicked)
        return clicked;
    // A click on the summary only toggles the section, so the `open` attribute is checked before
    // going on.
    if (auto open = qa_wait_for(
            w, fmt::format("Boolean(document.querySelector({} + '[open]'))", lit(page::attachments)),
            "expanded attachments", 2000ms);
        !open)
        return open;
    // First of two removals: the rounds go alone and are then loaded again, so that the second
    // removal starts from a full configuration.
    if (auto clicked = click(w, qa_config_line_locator(page::loaded_rounds, "Remove")); !clicked)
        return clicked;
    if (auto removed = qa_wait_for(
            w, fmt::format("{}.includes({})", config_value(page::loaded_rounds), lit(page::no_ammunition)),
            "loaded rounds removed", 4000ms);
        !removed)
        return removed;
    if (auto rounds = qa_load_rounds(w); !rounds)
        return rounds;
    if (auto clicked = click(w, qa_config_line_locator(page::magazine, "Remove")); !clicked)
        return clicked;
    // Only the magazine was removed, yet both lines must read empty: rounds cannot stay without
    // the magazine that holds them. This is why the rounds were loaded again just before.
    if (auto removed = qa_wait_for(w,
                                   fmt::format("{} === {} && {}.includes({})", config_value(page::magazine),
                                               lit(page::no_magazine), config_value(page::loaded_rounds),
                                               lit(page::no_ammunition)),
                                   "magazine and dependent rounds removed", 4000ms);
        !removed)
        return removed;
    // Restored in order of dependence, magazine before rounds, so the draft that gets saved is
    // complete.
    if (auto magazine = qa_set_magazine(w); !magazine)
        return magazine;
    if (auto rounds = qa_load_rounds(w); !rounds)
        return rounds;
    qa_log_step("add Bandage stack");
    if (auto clicked = click(w, qa_locate_button_exact(page::builder, page::add_carried)); !clicked)
        return clicked;
    qa_pause(w, 180ms);
    // An expression for the stack's row, reused by the picker's check, the increase button, the
    // counter and the final look at the reopened draft. The name must be exactly Bandage, so
    // similarly named items are passed over.
    auto bandage_row = fmt::format("[...document.querySelectorAll({})].find((r) => {{ const n = "
                                   "r.querySelector({}); return n && n.textContent.trim() === 'Bandage'; }})",
                                   lit(page::stack_row), lit(page::stack_name));
    if (auto picked = qa_pick_catalog_item(w, "Bandage", qa_picked_closes_to(bandage_row)); !picked)
        return picked;
    qa_log_step("increase Bandage to 5");
    // The button is matched by how its accessible label begins, so any text after the item's name
    // does not matter.
    auto increase = qa_locator(
        fmt::format("(() => {{ const row = {}; return row ? [...row.querySelectorAll('button')].find((b) => "
                    "(b.getAttribute('aria-label') || '').startsWith('Increase Bandage')) : null; }})()",
                    bandage_row),
        false);
    // Each press counts once the row reads one more.
    for (int quantity = 2; quantity <= 5; ++quantity) {
        if (auto clicked = click(w, increase); !clicked)
            return clicked;
        if (auto counted = qa_wait_for(
                w,
                fmt::format("(() => {{ const row = {}; const q = row && row.querySelector({}); return "
                            "Boolean(q) && q.textContent.trim() === '{}'; }})()",
                            bandage_row, lit(page::stack_quantity), quantity),
                fmt::format("Bandage to read {}", quantity), 4000ms);
            !counted)
            return counted;
    }
    // The stack added by the picker has no place yet: arranging puts it on
    // a compartment board, where the page draws its tile.
    qa_log_step("auto arrange");
    // Without this step the tile looked for next would not exist on any board.
    if (auto clicked = click(w, qa_locate_button_exact(page::actions, page::auto_arrange)); !clicked)
        return clicked;
    // The tile is scrolled into view without animation, so its position is final when the
    // placement function looks at it in the same script. Only the answer 'shown' is accepted. The
    // comma in 'Bandage,' ends the item's name within the label.
    if (auto placed =
            qa_wait_for(w,
                        fmt::format(R"JS((() => {{
  const tile = [...document.querySelectorAll({} + ' ' + {})].find((t) => (t.getAttribute('aria-label') || '').startsWith('Bandage,'));
  if (!tile) return false;
  tile.scrollIntoView({{ block: 'center', inline: 'nearest', behavior: 'instant' }});
  return {}(tile) === 'shown';
}})())JS",
                                    lit(page::compartment), lit(page::placed_tile), qa_placement_function()),
                        "the Bandage stack placed on a compartment board", 4000ms);
        !placed)
        return placed;
    // Either sign is enough, the unsaved status or a button offering to save the draft. Seeing it
    // first means that the saved state awaited below must come from the click.
    if (auto unsaved = qa_wait_for(w,
                                   fmt::format("{} || [...document.querySelectorAll({} + ' "
                                               "button')].some((b) => /Save draft/.test(b.textContent))",
                                               status_has(page::unsaved_status), lit(page::actions)),
                                   "unsaved draft state before save", 2000ms);
        !unsaved)
        return unsaved;
    qa_log_step("save draft");
    if (auto clicked = click(w, qa_locate_button_exact(page::actions, page::save_draft)); !clicked)
        return clicked;
    // The same condition serves for the first save and for the save after the rename.
    if (auto saved = qa_wait_for(w, saved_condition(), "saved draft", 4000ms); !saved)
        return saved;
    qa_log_step("open my loadouts");
    if (auto moved = qa_run(w, "location.hash='#/my-loadouts'; true"); !moved)
        return moved;
    // Looks the card up through window.__qaKit, which also shows that the variable survived the
    // change of route.
    if (auto listed = qa_wait_for(w, fmt::format("Boolean({})", library_card("window.__qaKit")),
                                  "saved library card", 4000ms);
        !listed)
        return listed;
    // The picture is taken before any sharing, so the cloud variant shows the list with the draft
    // in its local state.
    if (auto stage = qa_stage_evidence(
            w, s.request, cloud ? "loadout-cloud-01-populated-my" : "loadout-local-01-populated-my");
        !stage)
        return stage;
    // Sharing happens while My Loadouts is open, since it works on the library card. The edit
    // click below needs that same page.
    if (cloud) {
        qa_log_step("cloud share");
        if (auto shared = qa_share_cloud_draft(w, kit); !shared)
            return shared;
    }
    qa_log_step("reopen via Edit");
    if (auto clicked = click(w, qa_locator(button_in(library_card("window.__qaKit"), library::edit), false));
        !clicked)
        return clicked;
    // Reopening has to bring back both the name and the Bandage quantity of 5. Together they show
    // that the saved draft was loaded and not an empty builder.
    return qa_wait_for(
        w,
        fmt::format("(() => {{ const n = document.querySelector({}); const row = {}; return Boolean(n && "
                    "n.value === window.__qaKit && row && row.textContent.includes('5')); }})()",
                    lit(page::name_input), bandage_row),
        "reopened canonical draft", 4000ms);
}

} // namespace

QaStep run_builder_scenario(QaScenario const& s, bool cloud) {
    auto& w = s.window;
    // The last five digits of the clock keep the names of successive runs apart: a reading that
    // ends in 12345 gives "QA Pathfinder Kit 12345". The numbers repeat after 100 seconds, and
    // leading zeros are dropped.
    auto const kit = fmt::format("QA Pathfinder Kit {}", unix_millis_now() % 100000);
    // The local variant ends here with its result, good or bad. The cloud variant goes on only
    // after a success.
    if (auto built = build_save_reopen(s, kit, cloud); !built || !cloud)
        return built;
    if (auto renamed = qa_rename_published_draft(w, kit); !renamed)
        return renamed;
    if (auto stage = qa_stage_evidence(w, s.request, "loadout-cloud-01-community-snapshot"); !stage)
        return stage;
    qa_log_step("verify private library account isolation after sign out");
    if (auto moved = qa_run(w, "location.hash='#/my-loadouts'; true"); !moved)
        return moved;
    // Already a quoted script literal, ready to be inserted, unlike the plain text of the same
    // name in qa_rename_published_draft.
    auto const renamed = lit(kit + " v2");
    // The card must be seen while signed in. Otherwise its absence after the sign-out would prove
    // nothing.
    if (auto listed = qa_wait_for(
            w, fmt::format("location.hash === '#/my-loadouts' && Boolean({})", library_card(renamed)),
            "signed-in private library card", 8000ms);
        !listed)
        return listed;
    // The sign-out call answers later, so the script returns at once and leaves the outcome in a
    // page variable for the next step to poll. A refusal is stored as 'error:' with up to 160
    // characters and never satisfies that step.
    if (auto out = qa_run(w, R"JS((() => {
  window.__qaAccountSwitch = 'pending';
  window.__ROOST__.invoke('roost_auth_sign_out', {}).then(
    () => { window.__qaAccountSwitch = 'signed-out'; },
    (error) => { window.__qaAccountSwitch = 'error:' + String(error && (error.message || error)).slice(0, 160); });
  return true;
})())JS");
        !out)
        return out;
    if (auto signed_out = qa_wait_for(
            w,
            fmt::format("window.__qaAccountSwitch === 'signed-out' && (document.querySelector({}) || {{ "
                        "textContent: '' }}).textContent.includes({})",
                        lit(qa_page::shell::account), lit(qa_page::shell::signed_out_text)),
            "signed-out account shell", 8000ms);
        !signed_out)
        return signed_out;
    // Checks three things on the same route: the element for an empty list is there, and neither
    // the original nor the renamed title is listed. Requiring the empty element rules out a list
    // that is merely still loading.
    if (auto isolated = qa_wait_for(
            w,
            fmt::format(
                "location.hash === '#/my-loadouts' && Boolean(document.querySelector({})) && !{} && !{}",
                lit(library::empty), library_card(lit(kit)), library_card(renamed)),
            "isolated signed-out My Loadouts", 8000ms);
        !isolated)
        return isolated;
    return qa_stage_evidence(w, s.request, "loadout-cloud-02-signed-out-my");
}

// Follows one suggestion from the optimizer into the builder and confirms it twice, by the page's
// slots and by the app's own snapshot. The candidate's title, kept in the page, ties the two pages
// together.
QaStep run_optimizer_adopt_scenario(QaScenario const& s) {
    namespace optimizer = qa_page::optimizer;
    auto& w = s.window;
    if (auto form = qa_wait_for(w, fmt::format("Boolean(document.querySelector({}))", lit(optimizer::form)),
                                "optimizer form", 6000ms);
        !form)
        return form;
    if (auto clicked = click(w, qa_locate_button_exact(optimizer::form, optimizer::suggest)); !clicked)
        return clicked;
    // Waits for a candidate's title, which is also what the next script reads. The limit is longer
    // than for the form because the suggestions have to be worked out first.
    if (auto listed =
            qa_wait_for(w, fmt::format("Boolean(document.querySelector({}))", lit(optimizer::card_title)),
                        "optimizer candidates", 12000ms);
        !listed)
        return listed;
    // Reads the first candidate's title before the click, because the card is gone once the
    // builder opens. A missing element is stored as empty text.
    if (auto kept = qa_run(w, fmt::format(R"JS((() => {{
  const title = (document.querySelector({}) || {{ textContent: '' }}).textContent.trim();
  window.__qaOptimizerTitle = title;
  window.__qaOptimizerAdopt = {{ title, stage: 'candidate' }};
  return true;
}})())JS",
                                          lit(optimizer::card_title)));
        !kept)
        return kept;
    // An empty stored title counts as false, so the scenario stops here. Otherwise an empty name
    // input in the builder would match it.
    if (auto titled = qa_wait_for(w, "Boolean(window.__qaOptimizerTitle)", "candidate title", 1000ms);
        !titled)
        return titled;
    if (auto stage = qa_stage_evidence(w, s.request, "optimizer-adopt-01-candidate"); !stage)
        return stage;
    if (auto clicked = click(w, qa_locate_button_exact(optimizer::card, optimizer::open)); !clicked)
        return clicked;
    // Both the route and the name must fit. The empty object gives undefined while the input is
    // missing, and that never equals the stored title.
    if (auto adopted =
            qa_wait_for(w,
                        fmt::format("location.hash === '#/new-loadout' && (document.querySelector({}) || "
                                    "{{}}).value === window.__qaOptimizerTitle",
                                    lit(page::name_input)),
                        "adopted optimizer builder", 12000ms);
        !adopted)
        return adopted;
    // The stage is reset to 'pending-snapshot' before the call, and the answer or the error
    // replaces it later. A snapshot without an equipment list counts as 0 items, which the next
    // step refuses.
    if (auto snapshot = qa_run(w, R"JS((() => {
  const title = window.__qaOptimizerTitle;
  window.__qaOptimizerAdopt = { title, stage: 'pending-snapshot' };
  window.__ROOST__.invoke('roost_builder_snapshot', {}).then((view) => {
    const equipment = view && view.document && Array.isArray(view.document.equipment) ? view.document.equipment.length : 0;
    window.__qaOptimizerAdopt = { title, stage: 'adopted', equipment };
  }, (error) => {
    window.__qaOptimizerAdopt = { title, error: String(error && (error.message || error)).slice(0, 160) };
  });
  return true;
})())JS");
        !snapshot)
        return snapshot;
    // The snapshot must list at least one piece of equipment, and at least one slot on the page
    // must show something other than blank or the empty-slot text. Letter case is ignored in that
    // comparison, so a label drawn in capitals is still recognised as empty.
    if (auto equipped = qa_wait_for(
            w,
            fmt::format(
                "(() => {{ const a = window.__qaOptimizerAdopt; return Boolean(a && a.stage === 'adopted' && "
                "a.equipment > 0) && [...document.querySelectorAll({} + ' ' + {})].some((el) => {{ const t = "
                "el.textContent.trim(); return t !== '' && t.toLowerCase() !== {}.toLowerCase(); }}); }})()",
                lit(page::slot_card), lit(page::slot_value), lit(page::empty_slot_text)),
            "canonical adopted equipment", 8000ms);
        !equipped)
        return equipped;
    // Taken last, so the picture shows the builder after the equipment has been confirmed.
    return qa_stage_evidence(w, s.request, "optimizer-adopt-02-builder");
}

} // namespace roost

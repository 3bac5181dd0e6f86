#include "app/qa/qa_scenarios.hpp"

#include "app/qa/overlay_smoke.hpp"
#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_mode.hpp"
#include "app/qa/qa_pages.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <sys/stat.h>
#include <thread>

namespace roost {

namespace {

using namespace std::chrono_literals;
using Runner = QaStep (*)(QaScenario const&);

// --- Locators -------------------------------------------------------------------------------------

std::string presence_switch_locator() {
    return qa_locator(fmt::format("document.querySelector({}) || document.querySelector({})",
                                  qa_literal(qa_page::players::popout_visibility),
                                  qa_literal(qa_page::players::visibility)),
                      true);
}

std::string social_button_locator(std::string_view text) {
    return qa_locator(
        fmt::format("[...document.querySelectorAll({})].find((b) => (b.textContent || '').trim() === {})",
                    qa_literal(qa_page::players::buttons), qa_literal(text)),
        true);
}

std::string item_card_locator() {
    return qa_locator(
        fmt::format("[...document.querySelectorAll({})].find((el) => el.getAttribute('aria-label') === {})",
                    qa_literal(qa_page::armory::item_card), qa_literal(qa_page::armory::item_label)),
        false);
}

// Visible only: a shortcut without a box counts as absent.
std::string home_shortcut_locator(std::string_view title) {
    return fmt::format(R"JS((() => {{
  const el = [...document.querySelectorAll({})].find((s) => {{ const t = s.querySelector({}); return t && t.textContent.trim() === {}; }});
  if (!el) return null;
  el.scrollIntoView({{ block: 'center', inline: 'center', behavior: 'instant' }});
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return null;
  window.__qaLastTarget = el;
  return JSON.stringify({{ x: r.left + r.width / 2, y: r.top + r.height / 2 }});
}})())JS",
                       qa_literal(qa_page::home::shortcut), qa_literal(qa_page::home::shortcut_title),
                       qa_literal(title));
}

std::string window_control_locator(std::string_view control, bool scroll) {
    return fmt::format(
        R"JS((() => {{
  const el = document.querySelector('[{}=' + JSON.stringify({}) + ']');
  if (!el) return null;
  {}const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return null;
  return JSON.stringify({{ x: r.left + r.width / 2, y: r.top + r.height / 2 }});
}})())JS",
        qa_page::shell::window_control_attribute, qa_literal(control),
        scroll ? "el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });\n  " : "");
}

// --- Settle and clicks ----------------------------------------------------------------------------

QaStep settle_only(QaScenario const& s) {
    qa_pause(s.window, 650ms);
    return {};
}

QaStep social_join(QaScenario const& s) {
    if (auto clicked = qa_click(s.window, social_button_locator("Join room")); !clicked)
        return clicked;
    qa_pause(s.window, 900ms);
    return {};
}

QaStep social_visible(QaScenario const& s) {
    if (auto clicked = qa_click(s.window, presence_switch_locator()); !clicked)
        return clicked;
    qa_pause(s.window, 900ms);
    return {};
}

QaStep social_accept(QaScenario const& s) {
    auto reply = qa_run_script(
        s.window,
        fmt::format(
            "(() => {{ const el = document.querySelector({}); return el ? el.textContent.trim() : ''; }})()",
            qa_literal(qa_page::players::visibility)));
    if (!reply)
        return std::unexpected(reply.error());
    auto text = std::string(trim_white_space_end(qa_reply_text(*reply)));
    if (text.find("Visible") == std::string::npos && !text.ends_with("On")) {
        if (auto clicked = qa_click(s.window, presence_switch_locator()); !clicked)
            return clicked;
        qa_pause(s.window, 900ms);
    }
    if (auto clicked = qa_click(s.window, social_button_locator("Accept")); !clicked)
        return clicked;
    qa_pause(s.window, 900ms);
    return {};
}

QaStep players_invisible(QaScenario const& s) {
    if (auto clicked = qa_click(s.window, presence_switch_locator()); !clicked)
        return clicked;
    qa_pause(s.window, 900ms);
    return qa_players_correction(s, false);
}

// --- Squad finder --------------------------------------------------------------------------------

std::string first_button_with_text(std::string_view selector, std::string_view text) {
    return qa_locator(
        fmt::format("[...document.querySelectorAll({})].find((b) => (b.textContent || '').trim() === {})",
                    qa_literal(selector), qa_literal(text)),
        false);
}

QaStep squad_filter(QaScenario const& s, std::string_view region,
                    std::optional<std::string_view> card_button) {
    namespace page = qa_page::squad_finder;
    auto set = qa_run_script(s.window, fmt::format(R"JS((() => {{
  const select = document.querySelector({});
  if (select) {{
    select.value = {};
    select.dispatchEvent(new Event('change', {{ bubbles: true }}));
  }}
  return true;
}})())JS",
                                                   qa_literal(page::region), qa_literal(region)));
    if (!set)
        return std::unexpected(set.error());
    if (auto applied = qa_click(s.window, first_button_with_text(page::filter_buttons, page::apply));
        !applied)
        return applied;
    qa_pause(s.window, 900ms);
    if (!card_button)
        return {};
    if (auto clicked = qa_click(s.window, first_button_with_text(page::card_buttons, *card_button)); !clicked)
        return clicked;
    qa_pause(s.window, 1200ms);
    return {};
}

QaStep lfg_1(QaScenario const& s) {
    return squad_filter(s, "NA", std::nullopt);
}
QaStep lfg_2(QaScenario const& s) {
    return squad_filter(s, "EU", std::nullopt);
}
QaStep lfg_join(QaScenario const& s) {
    return squad_filter(s, "NA", qa_page::squad_finder::join);
}
QaStep lfg_request(QaScenario const& s) {
    return squad_filter(s, "EU", qa_page::squad_finder::request);
}

// --- Account commands in the main window ----------------------------------------------------------

QaStep account_command(QaScenario const& s, std::string_view command) {
    auto main = s.app().window("main");
    if (!main)
        return std::unexpected(std::string("main window unavailable"));
    auto ran = qa_run_script(
        *main,
        fmt::format("(() => {{ window.__ROOST__.invoke({}, {{}}).catch(() => null); return true; }})()",
                    qa_literal(command)));
    if (!ran)
        return std::unexpected(ran.error());
    qa_pause(s.window, 1200ms);
    return {};
}

QaStep social_logout(QaScenario const& s) {
    return account_command(s, "roost_auth_sign_out");
}
QaStep social_refresh(QaScenario const& s) {
    return account_command(s, "roost_auth_refresh");
}

QaStep players_account_switch(QaScenario const& s) {
    if (auto signed_out = account_command(s, "roost_auth_sign_out"); !signed_out)
        return signed_out;
    return qa_players_account_switch_check(s);
}

// --- Item card and home shortcuts by pointer -------------------------------------------------------

QaStep armory_focus(QaScenario const& s) {
    auto ran = qa_run_script(s.window, fmt::format(R"JS((() => {{
  const card = [...document.querySelectorAll({})].find((el) => el.getAttribute('aria-label') === {});
  if (!card) return false;
  card.scrollIntoView({{ block: 'center', inline: 'center', behavior: 'instant' }});
  card.focus();
  return true;
}})())JS",
                                                   qa_literal(qa_page::armory::item_card),
                                                   qa_literal(qa_page::armory::item_label)));
    if (!ran)
        return std::unexpected(ran.error());
    qa_pause(s.window, 220ms);
    return {};
}

enum class PointerPlay : std::uint8_t { Click, Hover, HoverEscape };

QaStep pointer_target(QaScenario const& s, std::string const& locator, PointerPlay play) {
    auto reply = qa_run_script(s.window, locator);
    if (!reply)
        return std::unexpected(reply.error());
    auto point = qa_reply_json(*reply);
    if (!point)
        return std::unexpected(std::string("target was not found"));
    auto const* x = point->is_object() ? point->find("x") : nullptr;
    if (!x || !x->is_number())
        return std::unexpected(std::string("target x missing"));
    auto const* y = point->find("y");
    if (!y || !y->is_number())
        return std::unexpected(std::string("target y missing"));
    double const px = x->as_number().as_double();
    double const py = y->as_number().as_double();
    if (auto moved = qa_dispatch_pointer(s.window, "mouseMoved", px, py, QaButton::None); !moved)
        return moved;
    if (play == PointerPlay::Hover) {
        qa_pause(s.window, 260ms);
        return {};
    }
    if (play == PointerPlay::HoverEscape) {
        qa_pause(s.window, 260ms);
        for (auto type : {"keyDown", "keyUp"})
            if (auto sent = qa_dispatch_escape(s.window, type); !sent)
                return sent;
        qa_pause(s.window, 180ms);
        return {};
    }
    for (auto type : {"mousePressed", "mouseReleased"})
        if (auto sent = qa_dispatch_pointer(s.window, type, px, py, QaButton::Left); !sent)
            return sent;
    qa_pause(s.window, 320ms);
    return {};
}

QaStep armory_detail(QaScenario const& s) {
    return pointer_target(s, item_card_locator(), PointerPlay::Click);
}
QaStep armory_escape(QaScenario const& s) {
    return pointer_target(s, item_card_locator(), PointerPlay::HoverEscape);
}
QaStep armory_preview(QaScenario const& s) {
    return pointer_target(s, item_card_locator(), PointerPlay::Hover);
}
QaStep home_community(QaScenario const& s) {
    return pointer_target(s, home_shortcut_locator(qa_page::home::community), PointerPlay::Click);
}
QaStep home_new_loadout(QaScenario const& s) {
    return pointer_target(s, home_shortcut_locator(qa_page::home::new_loadout), PointerPlay::Click);
}
QaStep home_my_loadouts(QaScenario const& s) {
    return pointer_target(s, home_shortcut_locator(qa_page::home::my_loadouts), PointerPlay::Click);
}

// --- Window chrome --------------------------------------------------------------------------------

// Empties the signal folder of earlier runs' signals: regular "*.signal"
// files only, nothing below it, no link followed.
std::expected<void, std::string> reset_chrome_signals() {
    auto dir = qa_chrome_signal_dir();
    std::error_code ignored;
    for (auto const& entry : std::filesystem::directory_iterator(dir, ignored)) {
        if (entry.path().extension() != ".signal")
            continue;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            std::filesystem::remove(entry.path(), ignored);
    }
    if (auto made = create_private_directories(dir); !made)
        return std::unexpected(made.error().message());
    return {};
}

QaStep window_chrome(QaScenario const& s) {
    auto& clock = s.window.clock();
    if (auto reset = reset_chrome_signals(); !reset)
        return reset;
    auto controls = fmt::format("['minimize', 'maximize', 'close'].every((n) => "
                                "document.querySelector('[{}=' + JSON.stringify(n) + ']'))",
                                qa_page::shell::window_control_attribute);
    if (auto present = qa_wait_for(s.window, controls, "custom window controls", 8000ms); !present)
        return present;
    if (auto ready = qa_write_chrome_signal("ready"); !ready)
        return ready;
    if (auto drag = qa_wait_chrome_signal(clock, "drag-observed", 25000ms); !drag)
        return drag;
    if (auto resize = qa_wait_chrome_signal(clock, "resize-observed", 8000ms); !resize)
        return resize;
    struct Click {
        std::string_view control;
        std::string_view signal;
        std::array<std::string_view, 2> awaited;
    };
    for (auto const& click :
         {Click{"minimize", "minimize-clicked", {"minimized-observed", "minimize-restored"}},
          Click{"maximize", "maximize-clicked", {"maximized-observed", ""}},
          Click{"maximize", "restore-clicked", {"restored-observed", ""}}}) {
        if (auto clicked = qa_click(s.window, window_control_locator(click.control, true)); !clicked)
            return clicked;
        if (auto signal = qa_write_chrome_signal(click.signal); !signal)
            return signal;
        for (auto awaited : click.awaited)
            if (!awaited.empty())
                if (auto seen = qa_wait_chrome_signal(clock, awaited, 8000ms); !seen)
                    return seen;
    }
    if (auto stage = qa_stage_evidence(s.window, s.request, "window-chrome-before-close"); !stage)
        return stage;
    return qa_write_chrome_signal("capture-pending");
}

QaStep room_scenario(QaScenario const& s) {
    return run_room_scenario(s);
}
QaStep overlay_smoke(QaScenario const& s) {
    return overlay_smoke_capture_check(s.request);
}
QaStep loadout_cloud(QaScenario const& s) {
    return run_builder_scenario(s, true);
}
QaStep loadout_local(QaScenario const& s) {
    return run_builder_scenario(s, false);
}
QaStep optimizer_adopt(QaScenario const& s) {
    return run_optimizer_adopt_scenario(s);
}
QaStep players_empty(QaScenario const& s) {
    return run_players_state_scenario(s, "empty");
}
QaStep players_stale(QaScenario const& s) {
    return run_players_state_scenario(s, "stale");
}
QaStep players_error(QaScenario const& s) {
    return run_players_state_scenario(s, "error");
}
QaStep players_cache(QaScenario const& s) {
    return run_players_state_scenario(s, "cache");
}
QaStep players_private(QaScenario const& s) {
    return run_players_state_scenario(s, "private");
}
QaStep players_correction(QaScenario const& s) {
    return qa_players_correction(s, false);
}
QaStep players_focus_refresh(QaScenario const& s) {
    return qa_players_correction(s, true);
}
QaStep players_button_ipc(QaScenario const& s) {
    return qa_players_button_ipc(s);
}
QaStep players_page_two(QaScenario const& s) {
    return run_players_page_two_invisible(s);
}

struct Entry {
    std::string_view name;
    Runner run;
};

// The catalogue.
constexpr std::array kCatalogue = {
    Entry{"lfg-1", lfg_1},
    Entry{"lfg-2", lfg_2},
    Entry{"lfg-20", settle_only},
    Entry{"lfg-join", lfg_join},
    Entry{"room-join", room_scenario},
    Entry{"room-drive", room_scenario},
    Entry{"room-create", room_scenario},
    Entry{"lfg-request", lfg_request},
    Entry{"social-join", social_join},
    Entry{"armory-focus", armory_focus},
    Entry{"window-chrome", window_chrome},
    Entry{"players-empty", players_empty},
    Entry{"players-stale", players_stale},
    Entry{"players-error", players_error},
    Entry{"players-cache", players_cache},
    Entry{"social-accept", social_accept},
    Entry{"social-logout", social_logout},
    Entry{"loadout-cloud", loadout_cloud},
    Entry{"loadout-local", loadout_local},
    Entry{"armory-detail", armory_detail},
    Entry{"armory-escape", armory_escape},
    Entry{"market-catalog", run_market_catalog_scenario},
    Entry{"maps-artillery", room_scenario},
    Entry{"players-popout", settle_only},
    Entry{"social-visible", social_visible},
    Entry{"social-refresh", social_refresh},
    Entry{"armory-preview", armory_preview},
    Entry{"home-community", home_community},
    Entry{"players-private", players_private},
    Entry{"optimizer-adopt", optimizer_adopt},
    Entry{"home-new-loadout", home_new_loadout},
    Entry{"home-my-loadouts", home_my_loadouts},
    Entry{"players-invisible", players_invisible},
    Entry{"players-button-ipc", players_button_ipc},
    Entry{"players-correction", players_correction},
    Entry{"market-observations", run_market_observations_scenario},
    Entry{"native-overlay-smoke", overlay_smoke},
    Entry{"window-chrome-popout", window_chrome},
    Entry{"players-focus-refresh", players_focus_refresh},
    Entry{"players-account-switch", players_account_switch},
    Entry{"players-correction-popout", players_correction},
    Entry{"players-page-two-invisible", players_page_two},
    Entry{"players-focus-refresh-popout", players_focus_refresh},
};

Runner find_runner(std::string_view name) {
    if (name.size() < 5 || name.size() > 28)
        return nullptr;
    for (auto const& entry : kCatalogue)
        if (entry.name.size() == name.size() && entry.name == name)
            return entry.run;
    return nullptr;
}

} // namespace

QaStep dispatch_capture_scenario(QaCaptureRequest const& request, QaWebView& window, std::string_view name) {
    if (name.starts_with("handoff-"))
        return run_handoff_scenario(QaScenario{request, window, name});
    if (name.starts_with("game-account-"))
        return run_game_account_scenario(QaScenario{request, window, name});
    auto run = find_runner(name);
    if (!run)
        return std::unexpected(std::string("unknown scenario"));
    return run(QaScenario{request, window, name});
}

bool qa_scenario_known(std::string_view name) {
    return find_runner(name) != nullptr;
}

QaStep qa_wait_chrome_signal(QaClock& clock, std::string_view label, std::chrono::milliseconds limit) {
    auto path = qa_chrome_signal_dir() / fmt::format("{}.signal", label);
    auto const start = clock.now();
    auto const cap = clock.cap(limit);
    while (true) {
        if (clock.now() - start >= cap)
            return std::unexpected(fmt::format("timed out waiting for chrome signal {}", label));
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
            return {};
        clock.sleep(100ms);
    }
}

void qa_custom_close(std::shared_ptr<QaApp> app, int exit_code) {
    app->clock().sleep(400ms);
    (void)qa_write_chrome_signal("capture-complete");
    auto scenario = qa_env_text("TARNOCKROOST_QA_CAPTURE_SCENARIO");
    auto label = scenario && *scenario == "window-chrome-popout" ? "players" : "main";
    auto window = app->window(label);
    // The close control may end the program before the click's own reply
    // comes back; it then ends with the run's code, not 0.
    app->exit_on_close(exit_code);
    QaStep clicked = window ? qa_click(*window, window_control_locator("close", false))
                            : QaStep(std::unexpected(std::string("chrome window disappeared before close")));
    if (clicked) {
        (void)qa_write_chrome_signal("close-clicked");
        app->exit(exit_code);
        return;
    }
    qa_log("QA_CAPTURE failed: custom close " + clicked.error());
    (void)qa_write_chrome_signal("close-failed");
    app->exit(2);
}

} // namespace roost

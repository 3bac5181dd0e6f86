#pragma once

// The capture scenarios: one catalogue of names, each driving the capture
// window like a player and answering done or its first failed step's text.
// `dispatch_capture_scenario` is the only place that knows every name.

#include "app/qa/qa_page_checks.hpp"
#include "app/qa/qa_request.hpp"
#include "app/qa/qa_steps.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// One scenario's run: the capture request (application, route, size), the
// capture window, and the name as the capture configuration gave it.
struct QaScenario {
    QaCaptureRequest const& request;
    QaWebView& window;
    std::string_view name;

    [[nodiscard]] QaApp& app() const { return *request.app; }
};

// Runs the scenario `name` in `window`; "unknown scenario" for a name the
// catalogue and the families do not hold (nothing is driven then). A
// scenario that passed is then held to its end (`qa_scenario_end`).
QaStep dispatch_capture_scenario(QaCaptureRequest const& request, QaWebView& window, std::string_view name);

// Whether `name` is in the catalogue (the prefixes of later scenario
// families aside).
[[nodiscard]] bool qa_scenario_known(std::string_view name);

// Where a passing run of scenario `name` captured on `route` leaves its
// window: `route` itself, the route it moves to on purpose, or the
// pop-out's page; for the catalogue and the hand-off and game-account
// families alike. Nothing for a name none of them holds.
[[nodiscard]] std::optional<QaRunEnd> qa_scenario_end(std::string_view name, std::string_view route);

// Waits for "{label}.signal" (a file, not a folder) in the chrome signal
// folder: "timed out waiting for chrome signal {label}".
QaStep qa_wait_chrome_signal(QaClock& clock, std::string_view label, std::chrono::milliseconds limit);

// The end of a window-chrome run: clicks the window's own close control
// and ends the application with `exit_code` (2 when the click failed).
void qa_custom_close(std::shared_ptr<QaApp> app, int exit_code);

// The scenario families, each in its own file.
QaStep run_builder_scenario(QaScenario const& scenario, bool cloud);
QaStep run_optimizer_adopt_scenario(QaScenario const& scenario);
QaStep run_players_state_scenario(QaScenario const& scenario, std::string_view state);
QaStep run_players_page_two_invisible(QaScenario const& scenario);
QaStep qa_players_correction(QaScenario const& scenario, bool focus);
QaStep qa_players_button_ipc(QaScenario const& scenario);
QaStep qa_players_account_switch_check(QaScenario const& scenario);
// Waits until the app's own social snapshot records discovery `visible`
// (or invisible): "the app did not record discovery {want} (it records
// {seen})" when it does not within a while.
QaStep qa_wait_recorded_discovery(QaScenario const& scenario, bool visible);
// The room family: "room-create" (makes the room, leaves its code in
// "qa-captures/room-code.txt" and watches the other client's work arrive),
// "room-join" and "room-drive" (join with TARNOCKROOST_QA_ROOM_CODE; the
// driver then works the room like a player), "maps-artillery"; the two
// processes of a room test keep in step through the room signal file.
// Every other name is an "unknown room scenario".
QaStep run_room_scenario(QaScenario const& scenario);
// The drive of the second client once it has joined the room `code`.
QaStep run_room_drive(QaScenario const& scenario, std::string const& code);
// The page condition: the room's member chips read exactly "QA Alpha" and
// "QA Bravo", the two clients of a room test.
[[nodiscard]] std::string room_roster_condition();
// Clicks the tactical map plane at the fractions (x, y) of its box, or at the
// first of four points 0.06 beside it where the map itself lies under the
// pointer; "map plane placement point was obstructed by stage chrome" when
// none does.
QaStep place_on_map_plane(QaWebView& window, double x, double y);
// The room's steps on our Bastion page: the code typed into the home page's
// room form and joined until the room reads "Connected"; a hotbar tool, and
// a chip of its context row (kind "marker" or "request"), pressed until they
// read pressed, the chip given its tool again while it is missing or will
// not press (each miss logged with the hotbar's state); a room panel opened
// by `trigger` (a locator script) unless it is open; the hotbar's state as
// one "QA_CAPTURE stage-state {tag}: …" line of at most 600 characters.
QaStep join_room_from_home(QaWebView& window, std::string_view code);
// Waits until the main window is in a room (room `code` when given):
// "#/room" with the room's status drawn reading "Connected" and the room's
// code reading `code`, else "timed out waiting for {label}" (the code
// itself is never logged).
QaStep qa_wait_room_entered(QaWebView& window, std::optional<std::string_view> code, std::string_view label);
QaStep select_map_tool(QaWebView& window, std::string_view tool);
QaStep select_tool_chip(QaWebView& window, std::string_view kind, std::string_view value);
void log_stage_state(QaWebView& window, std::string_view tag);
QaStep open_room_panel(QaWebView& window, std::string const& trigger, std::string_view panel,
                       std::string_view name);
// The room's download button clicked with the web view's downloads sent to
// "qa-captures/downloads-{mode}"; the first readable JSON file there
// ("*.json", lower case) must be a room plan of `mode` with drawings, and is
// kept as "qa-captures/room-{mode}-export.json". A throw-away profile only.
QaStep check_room_export(QaWebView& window, std::string_view mode);
// The replay export with one delivered ammo request "request-qa" seeded into
// its room's requests (made when missing), as compact JSON text; the
// reader's error, or why the room or its requests cannot take it.
[[nodiscard]] std::expected<std::string, std::string> room_import_document(std::string_view replay_export);
// The kept replay export, seeded, through the room's import dialog: a broken
// file refused, the preview shown, made stale by a room change and
// refreshed, the replacement confirmed, and the room then checked against
// the file ("QA_CAPTURE import-ok …"). A throw-away profile only.
QaStep check_room_import(QaWebView& window);
// Pieces of the room drive: the chat message (sent again with Enter when the
// Send click left it in the input), the map the drive changes to from
// `current` ("bakurani" from "ozeti", else "ozeti"), and the map change with
// the page's probe of room, tools and timeline agreeing on it.
QaStep room_drive_chat(QaWebView& window);
[[nodiscard]] std::string_view room_map_target(std::string_view current);
QaStep room_drive_map_change(QaWebView& window);
QaStep run_market_catalog_scenario(QaScenario const& scenario);
QaStep run_market_observations_scenario(QaScenario const& scenario);

// The room code that the squad service of a hand-off run attaches to its
// fixture posts; no dialog may show it.
inline constexpr std::string_view kQaFixtureRoomCode = "QAFX42";

// Every name that begins "handoff-": the squad hand-off scenarios, in a
// build of the QA application identifier only.
QaStep run_handoff_scenario(QaScenario const& scenario);
// The end of a hand-off scenario captured on `route`, or nothing for a name
// the family lacks.
[[nodiscard]] std::optional<QaRunEnd> handoff_scenario_end(std::string_view name, std::string_view route);

// Every name that begins "game-account-": the game-account link scenarios,
// in a build of the QA application identifier with the complete loopback
// configuration of the game link only.
QaStep run_game_account_scenario(QaScenario const& scenario);
// The end of a game-account scenario (the page it proves last), or nothing
// for a name the family lacks.
[[nodiscard]] std::optional<QaRunEnd> game_account_scenario_end(std::string_view name);

// Whether the game-account scenario `scenario` starts the link with the
// Account page's Connect (all but the one whose linked account connects on
// its own): its capture holds the page's automatic start for the click.
[[nodiscard]] bool game_account_scenario_clicks_connect(std::string_view scenario);

// The named checks of a game-account scenario, with the identifier and the
// scenario's name.
using GameAccountEvidence = std::map<std::string, json::Value>;

// The evidence of a game-account scenario, keys sorted, at most 8192 bytes,
// as "qa-captures/{scenario}-checks.json".
QaStep write_game_account_evidence(std::string_view scenario, GameAccountEvidence const& evidence);

// Exactly four profile metrics, each fitting ({"fits": true}).
[[nodiscard]] bool game_account_metrics_fit(json::Value const& metrics);
// Exactly four measured metrics whose scroll sizes stay within their client
// sizes plus 1 ({"w","sw","h","sh"}).
[[nodiscard]] bool game_account_metric_geometry_fits(json::Value const& metrics);

} // namespace roost

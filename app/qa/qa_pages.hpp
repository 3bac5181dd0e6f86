#pragma once

// What the scenarios look for on each page of the front end: selectors and
// the texts they expect, one table per page. A scenario never spells a
// selector of its own; the page suites check each entry against the page.

#include <array>
#include <optional>
#include <string_view>

namespace roost::qa_page {

namespace home {
inline constexpr std::string_view shortcut = ".v2-shortcut";
inline constexpr std::string_view shortcut_title = "strong";
inline constexpr std::string_view community = "Community";
inline constexpr std::string_view new_loadout = "New Loadout";
inline constexpr std::string_view my_loadouts = "My Loadouts";
inline constexpr std::string_view room_actions = ".v2-room-actions";
inline constexpr std::string_view create_room = "Create Room";
inline constexpr std::string_view room_code_input = ".v2-room-actions input";
inline constexpr std::string_view join = "Join";
} // namespace home

namespace armory {
inline constexpr std::string_view item_card = ".v2-item-card";
inline constexpr std::string_view item_label = "Open AK74";
inline constexpr std::string_view preview = ".v2-armory-preview:not([hidden])";
inline constexpr std::string_view detail = "dialog.v2-armory-detail[open]";
} // namespace armory

namespace loadout {
inline constexpr std::string_view builder = ".v2-builder";
inline constexpr std::string_view name_input = ".v2-builder-name";
inline constexpr std::string_view slot_card = ".v2-slot-card";
inline constexpr std::string_view filled_slot = ".v2-slot-card.is-filled";
inline constexpr std::string_view slot_label = ".v2-slot-label";
inline constexpr std::string_view slot_value = "h3";
inline constexpr std::string_view empty_slot_text = "Empty";
inline constexpr std::string_view primary = "Primary";
inline constexpr std::string_view backpack = "Backpack";
inline constexpr std::string_view config_line = ".v2-config-line";
inline constexpr std::string_view config_label = ".v2-config-label";
inline constexpr std::string_view config_value = ".v2-config-value";
inline constexpr std::string_view magazine = "Magazine";
inline constexpr std::string_view loaded_rounds = "Loaded rounds";
inline constexpr std::string_view no_magazine = "No magazine";
inline constexpr std::string_view no_ammunition = "No ammunition";
inline constexpr std::string_view attachments_summary =
    ".v2-slot-card.is-filled details.v2-attachments summary";
inline constexpr std::string_view attachments = ".v2-slot-card.is-filled details.v2-attachments";
// The picker is a form dialog too; the rounds form is the other one.
inline constexpr std::string_view form_dialog = "dialog.v2-form-dialog:not(.v2-picker)[open]";
inline constexpr std::string_view rounds_input =
    "dialog.v2-form-dialog:not(.v2-picker)[open] input[name=rounds]";
inline constexpr std::string_view load_rounds = "Load rounds";
inline constexpr std::string_view add_carried = "Add carried item";
inline constexpr std::string_view stack_row = ".v2-stack-row";
inline constexpr std::string_view stack_name = "strong";
inline constexpr std::string_view stack_quantity = ".v2-stack-quantity";
// The backpack's compartment boards, the label of each, and the tiles of
// the stacks placed on a board (each labelled "{item}, quantity {n}").
inline constexpr std::string_view compartment = ".v2-board";
inline constexpr std::string_view compartment_label = "header strong";
inline constexpr std::string_view placed_tile = ".v2-board-tile";
inline constexpr std::string_view actions = ".v2-builder-toolbar";
inline constexpr std::string_view auto_arrange = "Auto arrange";
inline constexpr std::string_view save_draft = "Save draft";
// A saved draft with changes.
inline constexpr std::string_view save_changes = "Save";
inline constexpr std::string_view saved = "Saved";
inline constexpr std::string_view status = ".v2-builder-status";
inline constexpr std::string_view unsaved_status = "not yet saved";
inline constexpr std::string_view saved_status = "saved on this device";
inline constexpr std::string_view picker = "dialog.v2-picker[open]";
inline constexpr std::string_view picker_search = "dialog.v2-picker[open] input[type=search]";
// The grid of choices carries aria-busy until the search for the field's
// text has answered.
inline constexpr std::string_view picker_grid = "dialog.v2-picker[open] .v2-picker-grid";
inline constexpr std::string_view picker_item = "dialog.v2-picker[open] .v2-picker-choice";
inline constexpr std::string_view picker_item_name = "dialog.v2-picker[open] .v2-picker-choice strong";
inline constexpr std::string_view picker_note = "dialog.v2-picker[open] .v2-picker-note";
} // namespace loadout

namespace library {
inline constexpr std::string_view card = ".v2-library-card";
inline constexpr std::string_view card_title = "h2";
inline constexpr std::string_view empty = ".v2-library-empty";
inline constexpr std::string_view edit = "Edit";
inline constexpr std::string_view manage = "Manage";
inline constexpr std::string_view manage_dialog = "dialog.v2-manage[open]";
inline constexpr std::string_view sync = "Sync private draft";
inline constexpr std::string_view visibility =
    "dialog.v2-manage[open] select[aria-label='Sharing visibility']";
inline constexpr std::string_view apply_visibility = "Apply visibility";
inline constexpr std::string_view synced = "Cloud synced";
inline constexpr std::string_view public_snapshot = "Public community snapshot";
} // namespace library

namespace optimizer {
inline constexpr std::string_view form = ".v2-optimizer-form";
inline constexpr std::string_view suggest = "Suggest loadouts";
inline constexpr std::string_view card = ".v2-optimizer-card";
inline constexpr std::string_view card_title = ".v2-optimizer-card h2";
inline constexpr std::string_view open = "Open in New Loadout";
} // namespace optimizer

namespace squad_finder {
inline constexpr std::string_view region = ".social-filters select[name=region]";
inline constexpr std::string_view filter_buttons = ".social-filters button";
inline constexpr std::string_view apply = "Apply";
inline constexpr std::string_view card_buttons = ".social-lfg-card button";
inline constexpr std::string_view card = ".social-lfg-card";
inline constexpr std::string_view card_title = ".social-lfg-card-title h3";
inline constexpr std::string_view join = "Join room";
inline constexpr std::string_view request = "Request to join";
// The page's root (aria-busy while a request runs), its list of posts, each
// card's first fact (the post's region), and the list's empty card with the
// words it has for filters that match nothing.
inline constexpr std::string_view root = ".social-lfg-root";
inline constexpr std::string_view list = ".social-lfg-list";
inline constexpr std::string_view card_region = ".social-lfg-facts li:first-child";
inline constexpr std::string_view empty_card = ".roost-state.is-empty";
inline constexpr std::string_view no_match = "No squads match these filters";
} // namespace squad_finder

namespace market {
inline constexpr std::string_view catalog = ".v2-market-catalog";
inline constexpr std::string_view catalog_rows = ".v2-market-catalog-table tbody tr";
inline constexpr std::string_view catalog_row_name = ".v2-market-catalog-table tbody tr strong";
inline constexpr std::string_view next_page = "Load next 24";
inline constexpr std::string_view search = "input[aria-label=\"Search vendor catalog\"]";
inline constexpr std::string_view store_key = "tarnock-roost.market.sell-observations.v1";
inline constexpr std::string_view observations = ".v2-sell-observations";
inline constexpr std::string_view add = "Add observation";
// The form's fields carry no labels of their own; their names tell them apart.
inline constexpr std::string_view form = ".v2-sell-observation-form";
inline constexpr std::string_view item = ".v2-sell-observation-form select[name=slug]";
inline constexpr std::string_view sell_value = ".v2-sell-observation-form input[name=sellPrice]";
inline constexpr std::string_view game_version = ".v2-sell-observation-form input[name=gameVersion]";
inline constexpr std::string_view source_version = ".v2-sell-observation-form input[name=sourceVersion]";
inline constexpr std::string_view vendor_context = ".v2-sell-observation-form input[name=vendorContext]";
inline constexpr std::string_view verified = ".v2-sell-observation-form input[type=checkbox]";
inline constexpr std::string_view save_verified = "Save verified value";
inline constexpr std::string_view save_edit = "Save observation";
inline constexpr std::string_view error = ".v2-sell-observation-error";
// A regular expression.
inline constexpr std::string_view unverified_error = "Check the in-game";
inline constexpr std::string_view rows = ".v2-sell-observation-rows";
inline constexpr std::string_view edit = "Edit";
inline constexpr std::string_view user_verified = "User verified";
inline constexpr std::string_view imported = "Imported observation";
inline constexpr std::string_view file = ".v2-sell-observations input[type=file]";
inline constexpr std::string_view import_preview = ".v2-sell-observation-import";
inline constexpr std::string_view merge = "Merge import";
} // namespace market

namespace maps {
inline constexpr std::string_view plane = ".v2-map-plane";
inline constexpr std::string_view viewport = ".v2-map-viewport";
// What lies over the plane without being the map: a click there places nothing.
inline constexpr std::string_view plane_chrome = ".v2-map-scale";
inline constexpr std::string_view tactical_map = ".v2-tactical-map";
inline constexpr std::string_view head = ".v2-ops-head";
inline constexpr std::string_view artillery = ".v2-ops-artillery";
inline constexpr std::string_view weapon = "Weapon";
inline constexpr std::string_view target = "Target";
inline constexpr std::string_view solution_panel = ".v2-ops-solution";
inline constexpr std::string_view solution_grid = ".v2-ops-grid";
inline constexpr std::string_view terrain_settings = "details.v2-ops-terrain";
inline constexpr std::string_view delta_z =
    "input[aria-label=\"Manual target minus gun elevation in metres\"]";
inline constexpr std::string_view velocity =
    "input[aria-label=\"Measured muzzle velocity in metres per second\"]";
inline constexpr std::string_view vacuum =
    "input[aria-label=\"Show independent ideal-vacuum terrain model\"]";
inline constexpr std::string_view vacuum_model = "g=9.81";
} // namespace maps

namespace room {
// The home page's room form.
inline constexpr std::string_view home_input = ".v2-room-actions input";
inline constexpr std::string_view home_actions = ".v2-room-actions";
inline constexpr std::string_view join = "Join";
inline constexpr std::string_view route = "#/room";
inline constexpr std::string_view status = ".v2-bn-status";
inline constexpr std::string_view connected = "Connected";
// The map's tools: "{hotbar} {tool}[data-tool=…]".
inline constexpr std::string_view hotbar = ".v2-bn-hotbar[aria-label=\"Map tools\"]";
inline constexpr std::string_view tool = "button.v2-bn-tool";
inline constexpr std::string_view read_only = "is-read-only";
// The context row of the chosen tool and its chips: "{chip}[data-{kind}=…]".
inline constexpr std::string_view context = ".v2-bn-context";
inline constexpr std::string_view chip = ".v2-bn-context .v2-bn-chip";
// The room plan file's round trip.
inline constexpr std::string_view export_button = "button[aria-label=\"Download room JSON\"]";
inline constexpr std::string_view import_button = "button[aria-label=\"Import room JSON\"]";
inline constexpr std::string_view import_file = "dialog.v2-plan-dialog[open] input[type=file]";
inline constexpr std::string_view open_dialog = "dialog[open]";
inline constexpr std::string_view invalid_file = "not valid JSON";
inline constexpr std::string_view requests_reopen = "Requests reopen";
inline constexpr std::string_view room_changed = "room changed";
inline constexpr std::string_view refresh_preview = "Refresh preview";
inline constexpr std::string_view replace_plan = "Replace room plan";
inline constexpr std::string_view map_object = ".v2-room-map-object";
inline constexpr std::string_view map_chip = ".v2-bn-mapchip";
// The creator's view of the room: its code, the member chips (each titled
// "squad · view · …"), the feed's annotation events and chat messages, an
// unread request card and the feed's mark-read control.
inline constexpr std::string_view code = "strong.v2-bn-code";
inline constexpr std::string_view members = ".v2-bn-members .v2-bn-chip";
inline constexpr std::string_view command_view = "command";
inline constexpr std::string_view feed_event = ".v2-bn-feed .v2-bn-event";
inline constexpr std::string_view chat_item = ".v2-bn-feed .v2-bn-chat-item";
inline constexpr std::string_view unread_request = ".v2-bn-feed .v2-bn-request.is-unread";
inline constexpr std::string_view mark_read = "button.v2-bn-mark-read";
} // namespace room

// The room drive's controls on the Bastion page, beyond the room steps' own.
namespace room_drive {
inline constexpr std::string_view dock = ".v2-bn-dock";
inline constexpr std::string_view context_input = ".v2-bn-context input";
// Annotations and requests are rows of the feed.
inline constexpr std::string_view feed = ".v2-bn-feed";
inline constexpr std::string_view event = ".v2-bn-event";
inline constexpr std::string_view event_actions =
    ".v2-bn-event .v2-bn-locate, .v2-bn-event .v2-bn-more summary";
inline constexpr std::string_view feed_card = ".v2-bn-feed .v2-bn-request";
inline constexpr std::string_view card = ".v2-bn-request";
// Its actions, the locate button among them, and its "More" menu.
inline constexpr std::string_view card_actions =
    ".v2-bn-request .v2-bn-actions > button, .v2-bn-request .v2-bn-more summary";
inline constexpr std::string_view ammo_request = "AMMO REQUEST";
inline constexpr std::string_view open_status = "OPEN";
// Compared ignoring case.
inline constexpr std::string_view acknowledged_by = "acknowledged by";
inline constexpr std::string_view claimed_by = "CLAIMED BY";
inline constexpr std::string_view delivered = "DELIVERED";
inline constexpr std::string_view acknowledge = "Acknowledge";
inline constexpr std::string_view claim = "Claim";
inline constexpr std::string_view mark_delivered = "Mark delivered";
// Squads and views live in the "Squad & view settings" panel.
inline constexpr std::string_view command_button = "button.v2-bn-settings-button";
inline constexpr std::string_view command_panel = "section.v2-bn-panel[aria-label=\"Squad & view settings\"]";
inline constexpr std::string_view squad_name = "input[aria-label=\"New squad name\"]";
inline constexpr std::string_view create_squad = "Create squad";
inline constexpr std::string_view squad_select = "My squad";
inline constexpr std::string_view view_select = "My room view";
inline constexpr std::string_view adjust = "Adjust";
inline constexpr std::string_view overlay_panel = "section.v2-bn-panel[aria-label=\"Overlay controls\"]";
inline constexpr std::string_view show_overlay = "Show overlay";
inline constexpr std::string_view hide_overlay = "Hide overlay";
inline constexpr std::string_view compact = "Compact";
inline constexpr std::string_view expand = "Expand";
inline constexpr std::string_view click_through = "Click-through";
inline constexpr std::string_view enable_interaction = "Enable interaction";
// The composer is the chat form.
inline constexpr std::string_view message_input = "form.v2-bn-chat input[aria-label=\"Message squad\"]";
inline constexpr std::string_view composer_row = "form.v2-bn-chat";
inline constexpr std::string_view send = "Send";
inline constexpr std::string_view access = "button.v2-bn-access";
// The access button reads "Access {state}".
inline constexpr std::string_view access_state = "button.v2-bn-access .v2-bn-access-state";
inline constexpr std::string_view guests_allowed = "Guests allowed";
inline constexpr std::string_view steam_required = "Steam required";
// The timeline is in the "Replay & coverage" panel.
inline constexpr std::string_view replay = "REPLAY";
inline constexpr std::string_view replay_panel = "section.v2-bn-panel[aria-label=\"Replay and coverage\"]";
inline constexpr std::string_view timeline_range = "input[aria-label=\"Replay position\"]";
inline constexpr std::string_view previous_frame = "Previous replay frame";
inline constexpr std::string_view rewind_banner = ".v2-bn-rewind";
inline constexpr std::string_view operations = ".v2-operations";
inline constexpr std::string_view rewound = "is-rewound";
inline constexpr std::string_view live_pill = ".v2-bn-live";
inline constexpr std::string_view timeline_return = ".v2-bn-replay-host .v2-bn-return";
inline constexpr std::string_view banner_return = ".v2-bn-rewind:not([hidden]) .v2-bn-return";
inline constexpr std::string_view new_round = "NEW ROUND";
inline constexpr std::string_view round_row = ".v2-bn-round";
inline constexpr std::string_view head_meta = ".v2-bn-meta";
// The head reads "{team} · Round {n} · {online} online".
inline constexpr std::string_view round_label = "Round ";
inline constexpr std::string_view map_picker = ".v2-bn-mappicker";
inline constexpr std::string_view map_option = ".v2-bn-mappicker button";
inline constexpr std::string_view leave = "button.v2-bn-leave";
// What the page evidence reads besides: the tool's hint, the feed's request
// actions, the timeline's offset, ticks and note, and the squad coverage.
inline constexpr std::string_view context_hint = ".v2-bn-context .v2-bn-hint";
inline constexpr std::string_view feed_actions = ".v2-bn-feed .v2-bn-actions > button";
inline constexpr std::string_view timeline_offset = ".v2-bn-offset";
inline constexpr std::string_view timeline_tick = ".v2-bn-tick";
inline constexpr std::string_view timeline_note = ".v2-bn-timeline-note";
inline constexpr std::string_view coverage_card = ".v2-bn-coverage-card";
inline constexpr std::string_view coverage_status = ".v2-bn-coverage-status";
inline constexpr std::string_view coverage_note = ".v2-bn-coverage-note";
inline constexpr std::string_view capture_row = ".v2-bn-capture";
inline constexpr std::string_view home_route = "#/home";
} // namespace room_drive

namespace shell {
inline constexpr std::string_view window_control_attribute = "data-window-control";
inline constexpr std::string_view players_button = ".v2-players-button";
inline constexpr std::string_view players_dock = ".v2-social-dock";
inline constexpr std::string_view account = ".v2-account";
inline constexpr std::string_view signed_out_text = "Connect Steam";
// The frame names the route it shows in its data-route attribute; a page
// has mounted once the stage holds the route's host with the page in it.
inline constexpr std::string_view frame = ".v2-shell";
inline constexpr std::string_view route_host = ".v2-stage > .v2-route-host";
} // namespace shell

// The root each route of the main window draws in the route's host (or
// gives the host itself) once its page has mounted; a page that fails to
// mount shows none of them.
namespace routes {
inline constexpr std::string_view home = ".v2-home";
inline constexpr std::string_view armory = ".v2-armory";
inline constexpr std::string_view compare = ".v2-lab";
inline constexpr std::string_view ballistics = ".v2-lab";
inline constexpr std::string_view sniper = ".v2-lab";
inline constexpr std::string_view optimizer = ".v2-lab";
inline constexpr std::string_view tier_list = ".v2-lab";
inline constexpr std::string_view new_loadout = ".v2-builder:not(.v2-loadouts-failed)";
inline constexpr std::string_view my_loadouts = ".v2-library[data-kind=\"mine\"]";
inline constexpr std::string_view community = ".v2-library[data-kind=\"community\"]";
inline constexpr std::string_view progression = ".v2-intel[data-intel-view=\"progression\"]";
inline constexpr std::string_view market = ".v2-intel[data-intel-view=\"market\"]";
inline constexpr std::string_view leaderboard = ".v2-intel[data-intel-view=\"leaderboard\"]";
inline constexpr std::string_view status = ".v2-game-servers";
inline constexpr std::string_view maps = ".v2-operations:not(.is-room)";
inline constexpr std::string_view room = ".v2-operations.is-room";
inline constexpr std::string_view find_squad = ".social-lfg-root";
inline constexpr std::string_view players = ".social-root.social-page";
inline constexpr std::string_view account = ".v2-game-account";
inline constexpr std::string_view settings = ".v2-settings";
inline constexpr std::string_view about = ".v2-about";
} // namespace routes

namespace players {
inline constexpr std::string_view root = ".social-root";
inline constexpr std::string_view section = ".social-section";
inline constexpr std::string_view section_title = ".social-section-title";
inline constexpr std::string_view friends_title = "Steam friends";
inline constexpr std::string_view others_title = "Other app players";
inline constexpr std::string_view row = ".social-player";
inline constexpr std::string_view friend_row = ".social-friend";
inline constexpr std::string_view invite_row = ".social-invite";
inline constexpr std::string_view other_list = "[data-social-list=\"other\"]";
inline constexpr std::string_view load_more = "button[data-social-focus-key=\"load-more\"]";
inline constexpr std::string_view status = ".social-status";
inline constexpr std::string_view own_presence = ".social-own-presence";
inline constexpr std::string_view stale_note = ".social-stale-note";
inline constexpr std::string_view state_error = ".social-state.is-error";
inline constexpr std::string_view inline_error = ".social-inline-error.is-error";
inline constexpr std::string_view steam_state = ".social-steam-state";
inline constexpr std::string_view app_state = ".social-app-state";
inline constexpr std::string_view row_name = ".social-name";
// The signed-out panel and its sign-in action.
inline constexpr std::string_view signed_out = ".social-signin-card";
inline constexpr std::string_view sign_in = "Connect Steam";
inline constexpr std::string_view button = ".social-root .v2-button";
inline constexpr std::string_view visibility = ".social-visibility";
inline constexpr std::string_view popout_visibility = ".social-popout .social-visibility";
inline constexpr std::string_view buttons = ".social-popout button,.social-root button";
inline constexpr std::string_view window_root = ".social-root,[data-experience-players]";
// The pop-out window's own address, the body class of its entry, its
// Players root, and what that root draws once the panel is up: the
// roster's sections (each with its list or its empty text) or the
// signed-out panel.
inline constexpr std::string_view popout_route = "#/players?popout=1";
inline constexpr std::string_view popout_body = "v2-players-window";
inline constexpr std::string_view popout_root = "main.v2-players-popout.social-root";
inline constexpr std::string_view popout_content = ".social-section,.social-signin-card";
// The dock's pop-out control: "Pop out", and "Show window" once the page
// has opened the window (it does not learn that the window was closed).
inline constexpr std::string_view pop_out = ".social-popout-button";
inline constexpr std::string_view empty_friends =
    "No Steam friends are listed\\.|Steam friends are unavailable";
inline constexpr std::string_view empty_others = "No other app players are available\\.";
} // namespace players

namespace game_account {
inline constexpr std::string_view card = ".v2-game-account-card";
inline constexpr std::string_view heading = ".v2-game-account-slot .v2-game-account-title";
inline constexpr std::string_view badge = ".v2-game-account-slot .v2-game-account-badge";
inline constexpr std::string_view queue = ".v2-game-account-slot .v2-game-account-queue";
inline constexpr std::string_view message = ".v2-game-account-slot .v2-game-account-message";
inline constexpr std::string_view metric = ".v2-game-account-metric";
inline constexpr std::string_view profile_name = ".v2-game-account-profile-name";
inline constexpr std::string_view profile_note = ".v2-game-account-profile-note";
inline constexpr std::string_view dialog = "dialog.v2-game-account-dialog[open]";
// The card's own texts: its connect button, its heading while nothing is linked.
inline constexpr std::string_view connect = "Connect";
inline constexpr std::string_view not_connected = "Not connected";
inline constexpr std::string_view cancel = "Cancel";
inline constexpr std::string_view sync = "Sync now";
inline constexpr std::string_view unlink = "Unlink account";
inline constexpr std::string_view keep = "Keep account";
inline constexpr std::string_view syncing = "Updating snapshot\u2026";
inline constexpr std::string_view synced = "Snapshot updated.";
inline constexpr std::string_view sync_unlinked = "Not connected.";
inline constexpr std::string_view sync_failed = "Roost's service did not answer. Roost tries again shortly.";
inline constexpr std::string_view no_profile = "No linked profile";
inline constexpr std::string_view manual_planning = "Manual planning \u00b7 no linked";
// The fixture account as the profile draws it.
inline constexpr std::string_view cash_label = "Cash";
inline constexpr std::string_view gold_label = "Gold bars";
inline constexpr std::string_view mastery_label = "Top role";
inline constexpr std::string_view cash = "10,000";
inline constexpr std::string_view gold = "0";
inline constexpr std::string_view mastery_unknown = "Unknown";
inline constexpr std::string_view manual_labels =
    R"(["Selected role","Manual level","Goal level","Game snapshot"])";
} // namespace game_account

namespace game_servers {
// The first request is the page's "Load servers"; once a region is shown the
// same button reads "Refresh".
inline constexpr std::string_view load = "Load servers";
inline constexpr std::string_view refresh = "Refresh";
inline constexpr std::string_view meta = ".v2-game-servers-meta";
inline constexpr std::string_view message = ".v2-game-servers-message";
inline constexpr std::string_view failure = "did not load";
inline constexpr std::string_view rows = ".v2-game-servers-list tbody tr";
inline constexpr std::string_view table = ".v2-game-servers-list table";
inline constexpr std::string_view table_wrap = ".v2-game-servers-list";
} // namespace game_servers

namespace progression {
inline constexpr std::string_view panel = ".roost-observed-progression";
inline constexpr std::string_view recovery_link = ".roost-observed-recovery a";
inline constexpr std::string_view body = ".v2-intel-body";
inline constexpr std::string_view refresh = "Refresh linked account";
} // namespace progression

struct RouteRoot {
    std::string_view route;
    std::string_view root;
};

inline constexpr std::array kRouteRoots = {
    RouteRoot{"home", routes::home},
    RouteRoot{"armory", routes::armory},
    RouteRoot{"compare", routes::compare},
    RouteRoot{"ballistics", routes::ballistics},
    RouteRoot{"sniper", routes::sniper},
    RouteRoot{"optimizer", routes::optimizer},
    RouteRoot{"tier-list", routes::tier_list},
    RouteRoot{"new-loadout", routes::new_loadout},
    RouteRoot{"my-loadouts", routes::my_loadouts},
    RouteRoot{"community", routes::community},
    RouteRoot{"progression", routes::progression},
    RouteRoot{"market", routes::market},
    RouteRoot{"leaderboard", routes::leaderboard},
    RouteRoot{"status", routes::status},
    RouteRoot{"maps", routes::maps},
    RouteRoot{"room", routes::room},
    RouteRoot{"find-squad", routes::find_squad},
    RouteRoot{"players", routes::players},
    RouteRoot{"account", routes::account},
    RouteRoot{"settings", routes::settings},
    RouteRoot{"about", routes::about},
};

// The page root of `route`, or nothing for a route the main window lacks.
constexpr std::optional<std::string_view> route_root(std::string_view route) {
    for (auto const& entry : kRouteRoots)
        if (entry.route == route)
            return entry.root;
    return std::nullopt;
}

} // namespace roost::qa_page

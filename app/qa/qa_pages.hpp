#pragma once

// What the scenarios look for on each page of the front end: selectors and
// the texts they expect, one table per page. A scenario never spells a
// selector of its own; the page suites check each entry against the page.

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
} // namespace squad_finder

namespace shell {
inline constexpr std::string_view window_control_attribute = "data-window-control";
inline constexpr std::string_view players_button = ".v2-players-button";
inline constexpr std::string_view players_dock = ".v2-social-dock";
inline constexpr std::string_view account = ".v2-account";
inline constexpr std::string_view signed_out_text = "Connect Steam";
} // namespace shell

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
inline constexpr std::string_view button = ".social-root .v2-button";
inline constexpr std::string_view visibility = ".social-visibility";
inline constexpr std::string_view popout_visibility = ".social-popout .social-visibility";
inline constexpr std::string_view buttons = ".social-popout button,.social-root button";
inline constexpr std::string_view window_root = ".social-root,[data-experience-players]";
// The dock's pop-out control: "Pop out", and "Show window" once the page
// has opened the window (it does not learn that the window was closed).
inline constexpr std::string_view pop_out = ".social-popout-button";
inline constexpr std::string_view empty_friends =
    "No Steam friends are listed\\.|Steam friends are unavailable";
inline constexpr std::string_view empty_others = "No other app players are available\\.";
} // namespace players

} // namespace roost::qa_page

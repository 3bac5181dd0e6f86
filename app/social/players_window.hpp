#pragma once

// The Players window: a second web-view window showing only the Players
// panel, and the window question of the refresh task (is either window on
// screen?). Window calls belong to the UI thread, so both post their calls
// there and wait; one posted task does the whole look-up and build or show
// sequence, so two callers never build two windows. A post that the loop
// drops at shutdown counts as not shown and not opened.
//
// Worker threads (never the UI thread, which would wait on itself).

#include "base/command_error.hpp"
#include "shell/shell.hpp"

#include <expected>
#include <stop_token>
#include <string_view>

namespace roost {

inline constexpr std::string_view kPlayersWindowLabel = "players";

// The window as it is built: its page, title and sizes. It draws its own
// title bar, as the main window does.
[[nodiscard]] WindowConfig players_window_config();

// Builds the window when it does not exist; otherwise shows, restores and
// focuses it, in that order, the first failing step answering
// `window_unavailable` with its sentence.
[[nodiscard]] std::expected<void, CommandError> open_players_window(Shell& app);

// True when "main", or else "players", exists, is visible and is not
// minimised (a failed minimised question leaves a visible window shown).
// False when the post is dropped or `stop` is requested first.
[[nodiscard]] bool any_main_window_shown(Shell& app, std::stop_token stop = {});

} // namespace roost

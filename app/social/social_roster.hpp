#pragma once

// The social commands that read rather than change: the current view, a
// page of the roster, and a friends load now (sharing one load with the
// refresh task when both want the list at the same moment).
//
// Worker threads.

#include "app/social/social_state.hpp"
#include "app/social/social_view.hpp"
#include "base/command_error.hpp"
#include "shell/shell.hpp"

#include <expected>
#include <optional>
#include <string>

namespace roost {

// The presence state as the signed-in flag of the core sees it (brought to
// the current account first), emitted and answered.
[[nodiscard]] std::expected<SocialView, CommandError> social_snapshot(Shell& app, DesktopState& desktop,
                                                                      SocialState& social);

// One page merged into the roster by id (a first page replaces it), the
// player's own entry left out while unlisted.
[[nodiscard]] std::expected<SocialView, CommandError>
social_list_roster(Shell& app, DesktopState& desktop, SocialState& social, std::optional<std::string> cursor);

// Loads the friends now, or, when another load began meanwhile, waits for
// that one's outcome; answers the view or the load's error.
[[nodiscard]] std::expected<SocialView, CommandError>
social_refresh_friends(Shell& app, DesktopState& desktop, SocialState& social);

} // namespace roost

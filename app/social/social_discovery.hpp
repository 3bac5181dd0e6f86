#pragma once

// Being listed in the player directory, and the published status.
//
// `social_set_discovery` saves the choice as `presenceVisibility` and then
// lists the player (a new lease, its epoch, a first heartbeat) or unlists
// them (the lease dropped locally at once, then removed at the service).
// It advances `presence_revision` before anything else, so every older
// presence work that still waits on the network drops its answer; its own
// later steps check the revision too and give way to a newer change.
//
// `social_set_status` renews the heartbeat with the status derived from the
// room (the argument is only checked).
//
// Worker threads.

#include "app/social/social_state.hpp"
#include "app/social/social_view.hpp"
#include "base/command_error.hpp"
#include "shell/shell.hpp"

#include <expected>
#include <string_view>

namespace roost {

[[nodiscard]] std::expected<SocialView, CommandError> social_set_discovery(Shell& app, DesktopState& desktop,
                                                                           SocialState& social, bool visible);

[[nodiscard]] std::expected<SocialView, CommandError>
social_set_status(Shell& app, DesktopState& desktop, SocialState& social, std::string_view status);

} // namespace roost

#pragma once

// The commands of the social service: `roost_social_*` and
// `roost_open_players_window`, all asynchronous. Each body takes its
// states and arguments, makes one call into the social area and writes the
// answer; the rules live in the files of this folder.

#include "app/dispatcher.hpp"

namespace roost {

void register_social_commands(Dispatcher& dispatcher);

} // namespace roost

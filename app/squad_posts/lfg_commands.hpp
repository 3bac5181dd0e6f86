#pragma once

// The fourteen `roost_lfg_` commands. Each takes `core` (the desktop state)
// and `state` (the social state), decodes its own arguments and runs one
// body of lfg_actions or lfg_service; every one answers the squad-post view
// (`LfgView`) or its `CommandError`. All are asynchronous.

#include "app/dispatcher.hpp"
#include "base/time.hpp"

namespace roost {

struct LfgCommandOptions {
    // What a join judges a post's expiry by.
    WallClock const* clock = &system_wall_clock();
};

void register_lfg_commands(Dispatcher& dispatcher, LfgCommandOptions options = {});

} // namespace roost

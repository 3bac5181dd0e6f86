#pragma once

// The maps commands: a snapshot, a preview that changes nothing, and the two
// applies, which broadcast `roost://maps` with the view before answering.

#include "app/dispatcher.hpp"

namespace roost {

void register_maps_commands(Dispatcher& dispatcher);

} // namespace roost

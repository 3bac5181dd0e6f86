#pragma once

// The equipment analysis commands and the artillery solver: thin wrappers
// that take DesktopState and the request, make one call into the core and
// hand back its JSON. The analyses are asynchronous (they wait for the
// ballistics data set); the solver is synchronous and reads no shared state.
// Adopting an optimizer candidate is synchronous and answers the builder view.

#include "app/dispatcher.hpp"

namespace roost {

void register_equipment_commands(Dispatcher& dispatcher);

} // namespace roost

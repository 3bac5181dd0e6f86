#pragma once

// The intelligence commands: thin wrappers that take DesktopState and the
// arguments, make one call into the core and hand back its JSON. All six are
// asynchronous; they fetch from the outside data service.
//
// The data service is the build's (ROOST_INTEL_ORIGIN); a QA launch may name
// a loopback origin instead (TARNOCKROOST_QA_INTEL_ORIGIN), so tests reach a
// stand-in service. Any other value of that variable is ignored.

#include "app/dispatcher.hpp"
#include "desktop-core/intelligence/intel_commands.hpp"

namespace roost {

// The build's origin, or in a QA launch a usable TARNOCKROOST_QA_INTEL_ORIGIN.
[[nodiscard]] std::string intel_service_origin(std::string_view configured);

// The program's options: the service origin, the published career table,
// and file work on the runtime's blocking pool.
[[nodiscard]] IntelCommandOptions intel_command_options(AsyncRuntime& runtime);

void register_intelligence_commands(Dispatcher& dispatcher, IntelCommandOptions options);

} // namespace roost

#pragma once

// The desktop commands: thin wrappers that take DesktopState, make one call
// into the core and write its answer. The rules live in desktop-core.

#include "app/dispatcher.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/settings_snapshot.hpp"
#include "app/settings/settings_view.hpp"
#include "desktop-core/service.hpp"

#include <expected>
#include <memory>
#include <string>

namespace roost {

// Builds DesktopState from the loaded settings (the setup hook's first step).
[[nodiscard]] std::expected<std::shared_ptr<DesktopState>, CommandError>
desktop_state_new(Settings const& settings);

// The bootstrap view as the front end reads it.
[[nodiscard]] std::string serialize_bootstrap_view(BootstrapView const& view);

void register_desktop_commands(Dispatcher& dispatcher);

} // namespace roost

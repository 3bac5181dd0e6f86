#pragma once

// The core's settings view (what the pages read of the settings) of a
// settings record, or of the front end's snapshot.

#include "app/settings/settings.hpp"
#include "app/settings/settings_snapshot.hpp"
#include "desktop-core/service.hpp"

namespace roost {

[[nodiscard]] SettingsView settings_view_from(Settings const& settings);
[[nodiscard]] SettingsView settings_view_from(SettingsSnapshot const& snapshot);

} // namespace roost

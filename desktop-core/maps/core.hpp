#pragma once

// The maps operations over DesktopState. The desktop lock is held only to read
// the account generation and owner, never across file work.

#include "base/command_error.hpp"
#include "desktop-core/maps/actions.hpp"
#include "desktop-core/maps/view.hpp"
#include "desktop-core/service.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

namespace roost {

[[nodiscard]] std::expected<MapsView, CommandError> core_maps_snapshot(DesktopState& state);
[[nodiscard]] std::expected<MapsView, CommandError> core_maps_preview(DesktopState& state,
                                                                      std::string_view map);
[[nodiscard]] std::expected<MapsView, CommandError>
core_maps_apply(DesktopState& state, std::optional<std::uint64_t> expected_generation,
                MapsAction const& action);
// The same, with `after_write` run between the write and the last account
// check, where a sign-in or sign-out of another thread may land.
[[nodiscard]] std::expected<MapsView, CommandError>
core_maps_apply(DesktopState& state, std::optional<std::uint64_t> expected_generation,
                MapsAction const& action, std::function<void()> const& after_write);

} // namespace roost

#pragma once

// Auto-pack arranges the personal stacks in the equipped backpack's
// compartments, and then the transport's cargo in its cargo compartments, in
// one undoable step: placed stacks keep their places and the rest go
// first-fit, row by row; what finds no room stays unplaced and is shown as
// overflow. Unlike an edit, it records a step even when nothing moved.

#include "base/command_error.hpp"
#include "desktop-core/builder/core.hpp"
#include "desktop-core/builder/session.hpp"
#include "desktop-core/catalog/catalog.hpp"

#include <expected>
#include <string_view>

namespace roost {

inline constexpr std::string_view builder_packed_status =
    "Carried items arranged in source-declared compartments.";
inline constexpr std::string_view builder_overflow_status = "Items arranged; overflow remains visible.";

[[nodiscard]] std::expected<void, CommandError> arrange_carried_items(BuilderSession& session,
                                                                      Catalog const& catalog);

[[nodiscard]] BuilderViewResult core_builder_auto_pack(DesktopState& state);

} // namespace roost

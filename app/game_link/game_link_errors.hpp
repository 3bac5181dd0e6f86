#pragma once

// The words of the game account link: one sentence per error code, and the
// errors a failed link attempt leaves in the stored state.

#include "base/command_error.hpp"

#include <string>
#include <string_view>

namespace roost {

inline constexpr std::string_view kGameLinkDefaultMessage =
    "Game account connection is unavailable. Please try again later.";

// The code unchanged (exact, case-sensitive lookup) with its sentence, or
// the default sentence for a code the table does not hold.
[[nodiscard]] CommandError game_link_error(std::string_view code);

} // namespace roost

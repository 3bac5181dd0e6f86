#pragma once

// Random texts from the system's secure random source.

#include <cstddef>
#include <optional>
#include <string>

namespace roost {

inline constexpr std::size_t sign_in_state_bytes = 32;

// `sign_in_state_bytes` random bytes in unpadded Base64url (43 characters):
// the single-use state of a sign-in or of a link made in the browser.
// Nothing when the random source cannot be set up.
[[nodiscard]] std::optional<std::string> new_sign_in_state();

} // namespace roost

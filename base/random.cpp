#include "base/random.hpp"

#include "base/text.hpp"

#include <sodium.h>

namespace roost {

std::optional<std::string> new_sign_in_state() {
    // sodium_init is idempotent and thread-safe; once it has succeeded
    // randombytes_buf cannot fail.
    if (sodium_init() < 0)
        return std::nullopt;
    unsigned char bytes[sign_in_state_bytes];
    randombytes_buf(bytes, sizeof bytes);
    std::string state =
        base64url_encode(std::string_view(reinterpret_cast<char const*>(bytes), sizeof bytes));
    sodium_memzero(bytes, sizeof bytes);
    return state;
}

} // namespace roost

#pragma once

// The SHA-256 digests the stand-in publishes beside what it serves (release
// packages, terrain chunks), in the lower-case hex a peer compares.

#include <array>
#include <openssl/sha.h>
#include <string>
#include <string_view>

namespace roost::dev {

[[nodiscard]] inline std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest.data());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (auto byte : digest) {
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 15]);
    }
    return out;
}

} // namespace roost::dev

#pragma once

// The hash behind the asset store's lookup table. The build tool that writes
// the table and the store that reads it must agree on it bit for bit, so it
// lives here, header-only, with no dependency beyond libsodium.
//
// One keyed 128-bit SipHash of the path gives three 32-bit words: the first
// picks a displacement pair, the other two place the path in a slot with it
// ("hash, displace and compress").

#include <array>
#include <cstdint>
#include <cstring>
#include <sodium.h>
#include <string_view>

namespace roost {

using AssetHashKey = std::array<unsigned char, crypto_shorthash_siphashx24_KEYBYTES>;

struct AssetPathHash {
    std::uint32_t bucket;
    std::uint32_t f1;
    std::uint32_t f2;
};

[[nodiscard]] inline AssetPathHash asset_path_hash(AssetHashKey const& key, std::string_view path) {
    unsigned char out[crypto_shorthash_siphashx24_BYTES];
    crypto_shorthash_siphashx24(out, reinterpret_cast<unsigned char const*>(path.data()), path.size(),
                                key.data());
    auto word = [&](int i) {
        return std::uint32_t(out[i * 4]) | std::uint32_t(out[i * 4 + 1]) << 8 |
               std::uint32_t(out[i * 4 + 2]) << 16 | std::uint32_t(out[i * 4 + 3]) << 24;
    };
    return {word(0), word(1), word(2)};
}

// The slot of a path, given the displacement pair its bucket holds.
[[nodiscard]] constexpr std::uint32_t asset_slot(AssetPathHash const& hash, std::uint32_t d1,
                                                 std::uint32_t d2, std::uint32_t slot_count) {
    auto mixed = std::uint64_t(d1) * hash.f1 + d2 + hash.f2;
    return std::uint32_t(mixed % slot_count);
}

} // namespace roost

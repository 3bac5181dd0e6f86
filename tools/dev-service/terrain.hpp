#pragma once

// The terrain height data of the artillery reference, generated in code: per
// map a manifest and four 511 × 511 chunks of little-endian 16-bit heights
// under /releases/assets-v1/data/terrain/<terrain map>/. A control call
// switches every map to a broken variant, so the page's checks can be tried
// against a real server: a chunk shorter than its manifest says, a digest
// that does not match, a manifest of 513 vertices, a chunk `file` that leaves
// the map's folder ("../outside/chunks/…"), and answers that take longer than the page waits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace roost::dev {

struct ServiceContext;

inline constexpr std::string_view terrain_root = "/releases/assets-v1/data/terrain";
inline constexpr int terrain_vertices = 511;
inline constexpr int terrain_chunks_per_side = 2;

enum class TerrainVariant { good, wrong_size, wrong_digest, vertices_513, escape, slow };

[[nodiscard]] std::optional<TerrainVariant> terrain_variant_from(std::string_view name);
// The raw 16-bit height of a vertex, in whole-map vertex coordinates.
[[nodiscard]] std::uint16_t terrain_raw_height(std::string_view terrain_map, int gx, int gy);
[[nodiscard]] std::string terrain_chunk(std::string_view terrain_map, int cx, int cy);
[[nodiscard]] std::string terrain_manifest(std::string_view terrain_map, TerrainVariant variant);

void register_terrain_routes(ServiceContext& context);

} // namespace roost::dev

/*
 * Serves made-up height maps for a fixed set of maps: a manifest describing the grid, and binary
 * chunks computed from a formula on each request. The manifest generates the same chunks to
 * publish their sizes and SHA-256 digests, so the height formula must stay deterministic or the
 * two routes would disagree. A control route picks a variant that spoils one aspect of the answers
 * on purpose, in the manifest, in the chunk body or through a delay rule. That choice is shared by
 * the handlers under one mutex.
 */
#include "tools/dev-service/terrain.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "tools/dev-service/digest.hpp"
#include "tools/dev-service/service.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>

namespace roost::dev {

namespace {

// The routes check ids against this list before computing heights, which matters because the
// height formula reads the first character and so needs a non-empty name.
constexpr std::string_view terrain_maps[] = {"bakurani", "ozeti", "zestafona"};
// Quads lie between vertices, so a row of n vertices spans n - 1 quads.
constexpr int chunk_quads = terrain_vertices - 1;
constexpr double map_side_game_units = 163.2;
// Slower than the page's 8 s limit on every terrain fetch.
constexpr std::uint64_t slow_answer_ms = 9000;

bool known_terrain_map(std::string_view id) {
    for (auto known : terrain_maps)
        if (known == id)
            return true;
    return false;
}

std::optional<int> chunk_index(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters such as "1x", and empty text already fails in
    // from_chars. The range check keeps requests inside the grid the manifest lists.
    if (error != std::errc{} || end != text.data() + text.size() || value < 0 ||
        value >= terrain_chunks_per_side)
        return std::nullopt;
    return value;
}

struct TerrainState {
    std::mutex mutex;
    TerrainVariant variant = TerrainVariant::good;
    // Id of the delay rule added for the slow variant, kept so that the next change can remove it;
    // empty while no such rule is installed.
    std::optional<std::string> slow_rule;
};

// Applied to the 404 answers too, since a browser would otherwise hide even the status from a page
// on another origin.
Response cors(Response response) {
    response.set_header("Access-Control-Allow-Origin", "*");
    return response;
}

} // namespace

std::optional<TerrainVariant> terrain_variant_from(std::string_view name) {
    if (name == "good")
        return TerrainVariant::good;
    if (name == "wrong-size")
        return TerrainVariant::wrong_size;
    if (name == "wrong-digest")
        return TerrainVariant::wrong_digest;
    if (name == "vertices-513")
        return TerrainVariant::vertices_513;
    if (name == "escape")
        return TerrainVariant::escape;
    if (name == "slow")
        return TerrainVariant::slow;
    return std::nullopt;
}

// Gentle hills over a slope: smooth enough that neighbouring vertices differ
// little, different per map so maps cannot be mixed up.
std::uint16_t terrain_raw_height(std::string_view terrain_map, int gx, int gy) {
    // The seed comes from name length and first letter: "bakurani" gives 8 * 0.7 + 1 * 0.05 =
    // 5.65, "ozeti" 4.2 and "zestafona" 7.55. A new id needs a sum of its own to get a different
    // shape.
    double seed =
        static_cast<double>(terrain_map.size()) * 0.7 + static_cast<double>(terrain_map.front() - 'a') * 0.05;
    double side = static_cast<double>(chunk_quads * terrain_chunks_per_side);
    double u = gx / side;
    double v = gy / side;
    // With u and v in 0..1 the wave term stays within ±0.15, so the sum runs from 0 at the lowest
    // to 0.45 + 0.25 + 0.15 + 0.15 = 1 at the highest. The clamp keeps the conversion to 16 bits
    // in range for other inputs and rounding.
    double shape = 0.45 * u + 0.25 * v + 0.15 * std::sin(6.0 * u + seed) * std::cos(5.0 * v - seed) + 0.15;
    shape = std::clamp(shape, 0.0, 1.0);
    return static_cast<std::uint16_t>(std::lround(shape * 65535.0));
}

std::string terrain_chunk(std::string_view terrain_map, int cx, int cy) {
    std::string bytes(static_cast<std::size_t>(terrain_vertices) * terrain_vertices * 2, '\0');
    std::size_t at = 0;
    for (int r = 0; r < terrain_vertices; ++r) {
        for (int c = 0; c < terrain_vertices; ++c) {
            // The last column of chunk cx has the same global index as the first column of cx + 1,
            // and rows work alike, so neighbouring chunks repeat identical border heights and meet
            // without a seam.
            auto raw = terrain_raw_height(terrain_map, cx * chunk_quads + c, cy * chunk_quads + r);
            // Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
            bytes[at++] = static_cast<char>(raw & 0xff);
            bytes[at++] = static_cast<char>(raw >> 8);
        }
    }
    return bytes;
}

std::string terrain_manifest(std::string_view terrain_map, TerrainVariant variant) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("mapId", terrain_map);
    w.member("format", "tarnock-landscape-collision-u16-v1");
    // Only the declared count changes; chunkQuads and the chunk bytes stay as in the good variant.
    w.member_i64("verticesPerSide", variant == TerrainVariant::vertices_513 ? 513 : terrain_vertices);
    w.member_i64("chunkQuads", chunk_quads);
    w.member_i64("chunkXMin", 0);
    w.member_i64("chunkXMax", terrain_chunks_per_side - 1);
    w.member_i64("chunkYMin", 0);
    w.member_i64("chunkYMax", terrain_chunks_per_side - 1);
    // Scales the map's full side onto the full row of quads, so game coordinate 163.2 lands on the
    // last vertex line.
    double quads_per_unit = chunk_quads * terrain_chunks_per_side / map_side_game_units;
    w.member_f64("gameUnitsToLandscapeQuadsX", quads_per_unit);
    w.member_f64("gameUnitsToLandscapeQuadsY", quads_per_unit);
    w.member_i64("globalQuadOffsetX", 0);
    w.member_i64("globalQuadOffsetY", 0);
    w.member_f64("worldZOffsetMeters", -20.0);
    w.member_f64("worldZScaleMetersPerLocalUnit", 1.0);
    w.key("coverage");
    w.begin_object();
    w.member_i64("gameXMin", 0);
    w.member_f64("gameXMax", map_side_game_units);
    w.member_i64("gameYMin", 0);
    w.member_f64("gameYMax", map_side_game_units);
    w.end_object();
    w.key("chunks");
    w.begin_object();
    for (int cy = 0; cy < terrain_chunks_per_side; ++cy) {
        for (int cx = 0; cx < terrain_chunks_per_side; ++cx) {
            std::string name = std::to_string(cx) + "_" + std::to_string(cy) + ".bin";
            std::string chunk = terrain_chunk(terrain_map, cx, cy);
            w.key(std::to_string(cx) + "," + std::to_string(cy));
            w.begin_object();
            // Size and digest stay true for the escape variant, leaving the path as the only thing
            // a client can object to.
            w.member("file",
                     variant == TerrainVariant::escape ? "../outside/chunks/" + name : "chunks/" + name);
            w.member_u64("bytes", chunk.size());
            w.member_i64("minLocalZ", 0);
            w.member_i64("maxLocalZ", 400);
            // Hashing one extra byte yields a well-formed digest that does not match the chunk,
            // while "bytes" remains correct.
            w.member("sha256",
                     variant == TerrainVariant::wrong_digest ? sha256_hex(chunk + "x") : sha256_hex(chunk));
            w.end_object();
        }
    }
    w.end_object();
    w.end_object();
    return out;
}

void register_terrain_routes(ServiceContext& context) {
    auto state = std::make_shared<TerrainState>();
    // Copies the value under the lock and releases it, so generating terrain does not hold up the
    // control route.
    auto variant = [state] {
        std::lock_guard lock(state->mutex);
        return state->variant;
    };
    std::string root(terrain_root);

    context.routes.add("GET", root + "/{map}/manifest.json", [variant](Request& r) {
        auto const& map = r.param("map");
        if (!known_terrain_map(map))
            return cors(Response::error(404, "not_found", "No terrain for that map."));
        return cors(Response::json(200, terrain_manifest(map, variant())));
    });
    context.routes.add("GET", root + "/{map}/chunks/{name}", [variant](Request& r) {
        auto const& map = r.param("map");
        auto const& name = r.param("name");
        auto split = name.find('_');
        if (!known_terrain_map(map) || split == std::string::npos || !name.ends_with(".bin"))
            return cors(Response::error(404, "not_found", "No such terrain chunk."));
        auto cx = chunk_index(std::string_view(name).substr(0, split));
        // The 5 covers the underscore and ".bin": for "1_2.bin" split is 1 and 7 - 1 - 5 leaves
        // one character, "2". The suffix contains no underscore, so the count cannot go below
        // zero.
        auto cy = chunk_index(std::string_view(name).substr(split + 1, name.size() - split - 5));
        if (!cx || !cy)
            return cors(Response::error(404, "not_found", "No such terrain chunk."));
        std::string bytes = terrain_chunk(map, *cx, *cy);
        // One byte short of the size the manifest still declares.
        if (variant() == TerrainVariant::wrong_size)
            bytes.pop_back();
        return cors(Response::text(200, std::move(bytes), "application/octet-stream"));
    });

    Faults* faults = &context.faults;
    context.control_routes.add("POST", "/__control/terrain", [state, faults](Request& r) {
        auto body = json::parse(r.body);
        auto const* name = body && body->is_object() ? body->find("variant") : nullptr;
        auto chosen = name && name->is_string() ? terrain_variant_from(name->as_string()) : std::nullopt;
        // A chosen variant implies that the body parsed as an object, so as_object() is reached
        // only when valid. The size check refuses extra keys.
        if (!chosen || body->as_object().size() != 1)
            return Response::error(
                400, "invalid_request",
                "Send {\"variant\": good, wrong-size, wrong-digest, vertices-513, escape or slow}.");
        std::lock_guard lock(state->mutex);
        state->variant = *chosen;
        // The old rule goes first, so posting "slow" twice leaves one rule. The lock spans removal
        // and adding, or two overlapping posts could each add a rule and lose one id.
        if (state->slow_rule) {
            faults->remove(*state->slow_rule);
            state->slow_rule.reset();
        }
        if (*chosen == TerrainVariant::slow) {
            FaultRule rule;
            rule.path = std::string(terrain_root) + "/*";
            rule.delay_ms = slow_answer_ms;
            state->slow_rule = faults->add(std::move(rule));
        }
        return Response::no_content();
    });
}

} // namespace roost::dev

// The generated terrain data: a manifest the page's reader accepts, chunks
// that match it byte for byte and digest, and each broken variant differing
// from the good one in exactly the way it is named for.

#include "base/json.hpp"
#include "tools/dev-service/service.hpp"
#include "tools/dev-service/terrain.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

namespace {

using roost::dev::TerrainVariant;

// Returns the SHA-256 of the bytes as 64 lowercase hex characters, high nibble first, so a byte
// 0xa7 becomes "a7". The manifest's "sha256" strings are compared with this text directly, so case
// and digit order matter.
std::string hex_digest(std::string const& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest);
    std::string out;
    static constexpr char hex[] = "0123456789abcdef";
    for (auto byte : digest) {
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 15]);
    }
    return out;
}

class DevServiceTerrain : public testing::Test {
protected:
    // Each test gets its own service, so a variant chosen in one test cannot leak into another. A
    // fatal failure here makes gtest skip the test body, which would otherwise dereference a null
    // m_service.
    void SetUp() override {
        auto created = roost::dev::DevService::create({});
        ASSERT_TRUE(created) << created.error();
        m_service = std::move(*created);
    }

    // Hands the request straight to the route table, with no socket involved. The chained
    // assignment runs right to left: path takes the moved string first, then target copies it.
    roost::dev::Response get(std::string path) {
        roost::dev::Request request;
        request.method = "GET";
        request.target = request.path = std::move(path);
        return m_service->context().routes.handle(request);
    }

    // Switches the variant through control_routes, a separate table from the one get() uses. The
    // name is spliced into the JSON unescaped, so it must hold no quote or backslash.
    roost::dev::Response choose(std::string const& variant) {
        roost::dev::Request request;
        request.method = "POST";
        request.target = request.path = "/__control/terrain";
        request.body = R"({"variant":")" + variant + R"("})";
        return m_service->context().control_routes.handle(request);
    }

    // Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions
    // returning void. A body that does not parse is reported and a default Value comes back.
    roost::json::Value manifest(std::string const& map) {
        auto answer = get(std::string(roost::dev::terrain_root) + "/" + map + "/manifest.json");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin").value_or(""), "*");
        auto value = roost::json::parse(answer.body);
        EXPECT_TRUE(value && value->is_object()) << answer.body;
        return value ? std::move(*value) : roost::json::Value();
    }

    std::unique_ptr<roost::dev::DevService> m_service;
};

// An absent or non-string member yields "<missing>" instead of a null dereference, so a comparison
// with a literal fails with a readable message.
std::string text(roost::json::Value const& v, std::string_view key) {
    auto const* m = v.find(key);
    return m && m->is_string() ? m->as_string() : "<missing>";
}

TEST_F(DevServiceTerrain, ChunksMatchTheirManifestEntries) {
    for (std::string map : {"bakurani", "ozeti", "zestafona"}) {
        SCOPED_TRACE(map);
        auto doc = manifest(map);
        EXPECT_EQ(text(doc, "mapId"), map);
        EXPECT_EQ(text(doc, "format"), "tarnock-landscape-collision-u16-v1");
        EXPECT_EQ(doc.find("verticesPerSide")->as_number().as_double(), 511);
        auto const& chunks = doc.find("chunks")->as_object();
        ASSERT_EQ(chunks.size(), 4u);
        for (auto const& [key, entry] : chunks) {
            SCOPED_TRACE(key);
            std::string file = text(entry, "file");
            ASSERT_TRUE(file.starts_with("chunks/")) << file;
            auto chunk = get(std::string(roost::dev::terrain_root) + "/" + map + "/" + file);
            ASSERT_EQ(chunk.status, 200);
            EXPECT_EQ(static_cast<double>(chunk.body.size()), entry.find("bytes")->as_number().as_double());
            // Two bytes for each vertex of a 511 by 511 grid, 522242 bytes in all. This pins the
            // size independently of the manifest, which the line above only checks for agreement
            // with the body.
            EXPECT_EQ(chunk.body.size(), 511u * 511u * 2u);
            EXPECT_EQ(text(entry, "sha256"), hex_digest(chunk.body));
        }
    }
    // Heights vary over the map and differ between maps.
    EXPECT_NE(roost::dev::terrain_raw_height("ozeti", 0, 0),
              roost::dev::terrain_raw_height("ozeti", 900, 700));
    // The same point is sampled on both maps, so the difference can only come from the map name.
    EXPECT_NE(roost::dev::terrain_raw_height("ozeti", 300, 300),
              roost::dev::terrain_raw_height("bakurani", 300, 300));
    // An unknown map and a chunk index beyond the map are both answered with 404.
    EXPECT_EQ(get(std::string(roost::dev::terrain_root) + "/moon/manifest.json").status, 404);
    EXPECT_EQ(get(std::string(roost::dev::terrain_root) + "/ozeti/chunks/2_0.bin").status, 404);
}

TEST_F(DevServiceTerrain, VariantsBreakOneThingEach) {
    std::string const chunk_path = std::string(roost::dev::terrain_root) + "/ozeti/chunks/1_0.bin";
    auto good = manifest("ozeti");
    auto good_chunk = get(chunk_path).body;
    // Returns a pointer into the document it is given. With a temporary manifest it is valid only
    // until the end of the full expression, so the calls below dereference it at once and never
    // store it.
    auto entry = [](roost::json::Value const& doc) { return doc.find("chunks")->find("1,0"); };

    ASSERT_EQ(choose("wrong-size").status, 204);
    // The chunk loses exactly one byte, 522241 instead of 522242, while the manifest still carries
    // the digest of the good chunk.
    EXPECT_EQ(get(chunk_path).body.size() + 1, good_chunk.size());
    EXPECT_EQ(text(*entry(manifest("ozeti")), "sha256"), text(*entry(good), "sha256"));

    ASSERT_EQ(choose("wrong-digest").status, 204);
    // The reverse of the previous variant: the manifest's digest is wrong and the chunk's bytes
    // are untouched.
    EXPECT_NE(text(*entry(manifest("ozeti")), "sha256"), hex_digest(good_chunk));
    EXPECT_EQ(get(chunk_path).body, good_chunk);

    ASSERT_EQ(choose("vertices-513").status, 204);
    EXPECT_EQ(manifest("ozeti").find("verticesPerSide")->as_number().as_double(), 513);

    ASSERT_EQ(choose("escape").status, 204);
    EXPECT_EQ(text(*entry(manifest("ozeti")), "file"), "../outside/chunks/1_0.bin");

    ASSERT_EQ(choose("slow").status, 204);
    // The delay is checked through the fault rules, not by timing a request, which keeps the test
    // fast and independent of machine load.
    auto rules = m_service->context().faults.all_stats();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_TRUE(rules.front().active);
    ASSERT_EQ(choose("good").status, 204);
    // Either outcome counts as switched off: the rule is gone, or it is still listed but inactive.
    EXPECT_TRUE(m_service->context().faults.all_stats().empty() ||
                !m_service->context().faults.all_stats().front().active);
    // Comparing the whole serialised manifest shows that no edit from the earlier variants, be it
    // digest, vertex count or file path, survives the return to "good".
    EXPECT_EQ(roost::json::to_string(manifest("ozeti")), roost::json::to_string(good));

    EXPECT_EQ(choose("sideways").status, 400);
}

} // namespace

// The asset store over the front end this build embeds, the serving rules and
// the pack tool's output.

#include "base/helpers/raw_file.hpp"
#include "config/assets.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sodium.h>
#include <string>

namespace roost {
namespace {

namespace fs = std::filesystem;

// The tests compare this folder with the table compiled into the binary, so both have to come from
// the same build.
fs::path const dist = fs::path(ROOST_BINARY_DIR) / "frontend" / "dist";

using test::read_raw;

// Computes the policy source for some bytes independently of the pack tool: SHA-256, then padded
// base64, wrapped as 'sha256-…' with the single quotes that the policy syntax requires.
std::string fresh_hash_source(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
    // The length macro counts the terminating zero: 32 digest bytes give 44 characters, so the
    // array has 45. That lets b64 be joined below as a C string.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

class EmbeddedAssets : public ::testing::Test {
protected:
    AssetStore store{embedded_asset_table()};
};

TEST_F(EmbeddedAssets, EveryBuiltFileIsStoredByteForByte) {
    std::set<std::string> on_disk;
    for (auto const& item : fs::recursive_directory_iterator(dist)) {
        if (!item.is_regular_file())
            continue;
        // Stored paths start with a slash and use forward slashes, so the relative path is brought
        // into that form before the lookup.
        auto path = "/" + fs::relative(item.path(), dist).generic_string();
        on_disk.insert(path);
        auto bytes = store.get(path);
        ASSERT_TRUE(bytes) << path;
        EXPECT_EQ(*bytes, read_raw(item.path())) << path;
    }
    std::set<std::string> stored;
    for (auto const& entry : store.entries())
        stored.emplace(entry.path);
    // The loop above proves that each file on disk is stored; comparing the sets also catches
    // entries in the table that have no file behind them.
    EXPECT_EQ(stored, on_disk);
    for (auto path : {"/index.html", "/tarnock-roost.png", "/fonts/IBMPlexSans-Regular.woff2",
                      "/fonts/IBMPlexSansCondensed-Bold.woff2", "/fonts/IBMPlex-LICENSE.txt"})
        EXPECT_TRUE(store.find(path)) << path;
}

TEST_F(EmbeddedAssets, NearMissesAreNotStored) {
    for (auto const& entry : store.entries()) {
        std::string path(entry.path);
        std::string upper = path;
        for (auto& c : upper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        // For /a.js the variants are a.js, /a.jsx, /a.js/, /a.j, //a.js, the path with a zero byte
        // added, and /A.JS. The zero byte would slip through a lookup that compared C strings,
        // which end at the first zero.
        for (auto const& miss : {path.substr(1), path + "x", path + "/", path.substr(0, path.size() - 1),
                                 "/" + path, std::string(path).append(1, '\0'), upper}) {
            // Only the upper-case variant can equal the original, when the path has no lower-case
            // letters; the others differ in length.
            if (miss == path)
                continue;
            EXPECT_EQ(store.find(miss), nullptr) << miss;
            EXPECT_FALSE(store.get(miss)) << miss;
        }
    }
    // The store itself has no entry for the root. Turning / into the entry page is the work of
    // serve_asset.
    EXPECT_EQ(store.find(""), nullptr);
    EXPECT_EQ(store.find("/"), nullptr);
}

TEST_F(EmbeddedAssets, ScriptHashesEqualAFreshDigestOfEachModuleInPathOrder) {
    std::vector<std::string> expected;
    // The expected list follows the order of entries(), so script_hashes() must keep that same
    // order for the vectors to match.
    for (auto const& entry : store.entries()) {
        if (entry.path.starts_with("/assets/") && entry.path.ends_with(".js"))
            expected.push_back(fresh_hash_source(*store.get(entry.path)));
    }
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> actual(store.script_hashes().begin(), store.script_hashes().end());
    EXPECT_EQ(actual, expected);
    // The entry page has no inline script or style: its sources are the modules' alone.
    EXPECT_EQ(store.hash_sources("/index.html"), expected);
}

TEST_F(EmbeddedAssets, ServingFallsBackToTheEntryPageOnlyForPathsWithoutAnExtension) {
    struct Case {
        std::string_view request;
        std::optional<std::string_view> served;
        std::vector<std::string> fallbacks;
    };
    // A path without an extension tries itself with .html, then its index.html, then the entry
    // page, and stops at the first hit: /index ends after one step, /players needs all three. The
    // fallbacks list holds the paths tried after the request itself, including the one served. A
    // missing file with an extension yields nothing, so a script request is not answered with
    // HTML.
    Case const cases[] = {
        {"/index.html", "/index.html", {}},
        {"/", "/index.html", {}},
        {"/index", "/index.html", {"/index.html"}},
        {"/players", "/index.html", {"/players.html", "/players/index.html", "/index.html"}},
        {"/bastion/room", "/index.html", {"/bastion/room.html", "/bastion/room/index.html", "/index.html"}},
        {"/assets/missing-abcdefgh.js", std::nullopt, {}},
        {"/catalog-renders/weapons/none.webp", std::nullopt, {}},
        {"/data/missing.json", std::nullopt, {}},
        {"/fonts", "/index.html", {"/fonts.html", "/fonts/index.html", "/index.html"}},
        {"/fonts/", "/index.html", {"/index.html"}},
    };
    for (auto const& c : cases) {
        auto served = serve_asset(store, c.request);
        if (!c.served) {
            EXPECT_FALSE(served) << c.request;
            continue;
        }
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->path, *c.served) << c.request;
        EXPECT_EQ(served->fallbacks, c.fallbacks) << c.request;
        EXPECT_EQ(served->bytes, *store.get(*c.served));
    }
}

TEST(AssetContentTypes, FollowTheExtension) {
    EXPECT_EQ(asset_content_type("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(asset_content_type("/assets/index-AbC_d-12.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(asset_content_type("/assets/experience-x.css"), "text/css; charset=utf-8");
    EXPECT_EQ(asset_content_type("/data/maps/ozeti.layers.json"), "application/json");
    // The background art is WebP under a .jpg name; the web view sniffs pictures itself.
    EXPECT_EQ(asset_content_type("/visuals/tarnock-store-background.jpg"), "image/jpeg");
    EXPECT_EQ(asset_content_type("/map-markers/hi/svg/fob.svg"), "image/svg+xml");
    EXPECT_EQ(asset_content_type("/fonts/IBMPlexSans-Regular.woff2"), "font/woff2");
    // The extension is compared without regard to case.
    EXPECT_EQ(asset_content_type("/NOTICE.TXT"), "text/plain; charset=utf-8");
    EXPECT_EQ(asset_content_type("/no-extension"), "application/octet-stream");
    // Only a dot in the last path segment starts an extension; the one in dir.d does not count.
    EXPECT_EQ(asset_content_type("/dir.d/file"), "application/octet-stream");
}

TEST(AssetPagePolicy, AddsTheHashSourcesToScriptsOnly) {
    std::vector<std::string> hashes{"'sha256-AAA='", "'sha256-BBB='"};
    // Once script-src exists, browsers stop using default-src for scripts, so a newly added
    // directive has to name 'self' again beside the hashes.
    EXPECT_EQ(
        content_security_policy_for_page("default-src 'self'; img-src 'self' data:; font-src 'self'", hashes),
        "default-src 'self'; img-src 'self' data:; font-src 'self'; script-src 'self' 'sha256-AAA=' "
        "'sha256-BBB='");
    // An existing script-src keeps its own sources and gets the hashes at its end. Without hashes,
    // as in the next check, the policy comes back unchanged.
    EXPECT_EQ(content_security_policy_for_page("default-src 'self'; script-src 'self' blob:", hashes),
              "default-src 'self'; script-src 'self' blob: 'sha256-AAA=' 'sha256-BBB='");
    EXPECT_EQ(content_security_policy_for_page("default-src 'self'", {}), "default-src 'self'");
    EXPECT_EQ(content_security_policy_for_page("img-src data:", hashes),
              "img-src data:; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
}

// Runs the pack tool on a folder and returns its two outputs.
std::pair<std::string, std::string> pack(fs::path const& input, fs::path const& stem) {
    // The single quotes let the shell take paths with spaces as one argument each.
    auto command =
        std::string(ROOST_ASSET_PACK) + " '" + input.string() + "' '" + stem.string() + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return {read_raw(fs::path(stem.string() + ".bin")), read_raw(fs::path(stem.string() + ".cpp"))};
}

TEST(AssetPack, ARebuildOfTheSameFilesIsByteIdentical) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders.
    auto tmp = fs::temp_directory_path() / ("roost-asset-pack-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    auto [bin, cpp] = pack(dist, tmp / "a");
    EXPECT_FALSE(bin.empty());
    // The build packed the same files before: the same blob, and the same
    // table but for the path of the blob it embeds.
    fs::path const built = ROOST_EMBEDDED_ASSETS_STEM;
    EXPECT_EQ(bin, read_raw(fs::path(built.string() + ".bin")));
    auto const fresh_blob = (tmp / "a.bin").string();
    // The generated source names its blob by path, so the temporary path is swapped for the
    // build's before comparing. Only the first occurrence is replaced; a second one would make the
    // comparison fail.
    auto const at = cpp.find(fresh_blob);
    ASSERT_NE(at, std::string::npos);
    cpp.replace(at, fresh_blob.size(), built.string() + ".bin");
    EXPECT_EQ(cpp, read_raw(fs::path(built.string() + ".cpp")));
    // The table embedded in this binary was made from the same files.
    AssetStore store(embedded_asset_table());
    // Joining the compressed pieces in table order must give the whole blob, which shows that the
    // entries cover it in order, with no gaps, header or trailing bytes.
    std::string embedded;
    for (auto const& entry : store.entries())
        embedded.append(reinterpret_cast<char const*>(entry.compressed.data()), entry.compressed.size());
    EXPECT_EQ(embedded, bin);
    fs::remove_all(tmp);
}

TEST(AssetPack, FindsInlineScriptsAndStylesOfPages) {
    auto tmp = fs::temp_directory_path() / ("roost-asset-pack-inline-" + std::to_string(::getpid()));
    fs::create_directories(tmp / "in" / "assets");
    // Each temporary stream is closed at the end of its statement, so the files are complete on
    // disk before the pack tool reads them. The upper-case SCRIPT tag checks that tag names match
    // in either case.
    std::ofstream(tmp / "in" / "page.html")
        << "<html><head><style>b{}</style><script src=\"/assets/a.js\"></script></head>"
           "<body><SCRIPT>go()</SCRIPT></body></html>";
    std::ofstream(tmp / "in" / "assets" / "a.js") << "export {};";
    auto [bin, cpp] = pack(tmp / "in", tmp / "out");
    // The hash covers exactly the text between the tags, and it is looked up as plain text in the
    // generated source.
    EXPECT_NE(cpp.find(fresh_hash_source("b{}")), std::string::npos);
    EXPECT_NE(cpp.find(fresh_hash_source("go()")), std::string::npos);
    EXPECT_NE(cpp.find(fresh_hash_source("export {};")), std::string::npos);
    fs::remove_all(tmp);
}

} // namespace
} // namespace roost

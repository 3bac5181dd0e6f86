// The tiles scheme on the headless shell against dev-service: one fetch per
// key however many requests wait for it, the cache on disk, the answers and
// log lines of a failing tile host, and the clearing of older versions.

#include "app/env_guard.hpp"
#include "app/maps/tile_cache.hpp"
#include "app/maps/tiles_scheme.hpp"
#include "app/settings/settings.hpp"
#include "base/helpers/child_process.hpp"
#include "base/json_decode.hpp"
#include "shell/headless_shell.hpp"
#include "support/dev_service_control.hpp"
#include "support/pictures.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sodium.h>
#include <string>
#include <thread>
#include <vector>

namespace roost {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A missing file reads as an empty string, so a comparison with the expected bytes fails instead
// of throwing.
std::string read_all(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, so it is closed and its bytes are written out by the end of the
// statement, before a test asks for the file.
void write_all(fs::path const& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The library's length counts a terminating zero, which the last resize drops: 3 bytes need a
// buffer of 5 and give 4 characters.
std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// A real 64 × 64 JPEG, grown by comments to `size` bytes when that is given,
// with `after_end` bytes past its end marker.
std::string jpeg_of(std::size_t size = 0, std::size_t after_end = 0) {
    static std::string const picture = test::encode_jpeg(64, 64);
    // The given size is the total with the trailing bytes, so it must not be smaller than they
    // are. For example, size 100000 with 3 after the end pads the picture to 99997 and then
    // appends 3. With size 0 the picture keeps its own length and grows by the 3.
    std::string bytes = size == 0 ? picture : test::jpeg_padded_to(picture, size - after_end);
    return bytes.append(after_end, 't');
}

// The first bytes of a JPEG and its end marker: 15 bytes in all.
std::string jpeg_of_15_bytes() {
    return jpeg_of().substr(0, 13) + "\xFF\xD9";
}

// An 8000 × 8000 JPEG with two stray bytes after its start, which a decoder
// skips with a warning.
std::string jpeg_with_stray_bytes() {
    // Encoded once and kept, since later calls can reuse the picture. Low quality, grey and flat
    // content keep the file small in spite of its dimensions.
    static std::string const picture =
        test::encode_jpeg(8000, 8000, {.quality = 10, .grey = true, .flat = true});
    // The string is built from a count because a literal of zero bytes would end at the first one.
    return test::jpeg_after_start(picture, std::string(2, '\0'));
}

std::string png_bytes() {
    static std::string const picture = test::encode_png(64, 64);
    return picture;
}

// A PNG whose animation control declares 2,147,483,647 frames.
std::string animated_png() {
    // The place of the chunk matters: a PNG counts as animated only if its acTL comes before the
    // first IDAT.
    return test::png_with_chunk(png_bytes(), "acTL", test::png_animation_control(0x7FFFFFFF), "IDAT");
}

// Runs the tiles scheme from end to end: the shell takes a request, the runtime looks in the cache
// folder, and a miss goes to the fetch pool, which asks the dev service. Every test gets a fresh
// data folder and cache, while the dev service is shared between tests.
class TileCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& service = test::SharedDevService::get();
        ASSERT_TRUE(service.ok()) << service.error();
        // The service outlives a single test, so its fault rules and its picture counts are reset
        // here; a count left by an earlier test would spoil the exact numbers expected below.
        service.clear();
        service.control(http::Method::Delete, "/__control/pictures");
        // Set before the cache is made, so that the program's data, including the log read by
        // log_lines_with, lands in this test's own folder.
        m_env.set("BASTION_DATA_DIR", m_data.path().string());
        auto settings = settings_default();
        // "ws://127.0.0.1:PORT/" becomes the tile host's http base.
        settings.ws_base = "ws" + service.base().substr(4) + "/";
        m_shell.manage(std::make_shared<SettingsState>(std::move(settings)));
        // The cache gets plain pointers to both pools and does not own them, so they have to live
        // as long as requests can run.
        auto cache = tile_cache_new(
            {.dir = tiles_dir(), .timeout = timeout(), .runtime = &m_runtime, .fetches = &m_fetches});
        ASSERT_TRUE(cache) << cache.error().message;
        m_cache = *cache;
        ASSERT_TRUE(register_tiles_scheme(m_shell, m_cache));
    }

    // The order of the joins matters: runtime tasks hand misses to the fetch pool, so the runtime
    // has to finish before that pool is stopped.
    void TearDown() override {
        test::SharedDevService::get().clear();
        m_runtime.join();
        m_fetches.join();
    }

    // Read by SetUp, when the object is complete, so an override in a derived fixture takes
    // effect. Called from this class's constructor it would not.
    virtual std::chrono::milliseconds timeout() const { return 2s; }

    fs::path tiles_dir() const { return m_data.path() / "tiles"; }

    // Sends one request and waits for it. If no answer comes the test fails and gets status 0,
    // which matches none of the expected codes.
    SchemeResponse load(std::string const& path) {
        auto id = m_shell.request_scheme("tiles://localhost" + path);
        auto answer = m_shell.wait_scheme_answer(id, 20s);
        EXPECT_TRUE(answer) << "no answer for " << path;
        return answer.value_or(SchemeResponse{0, {}, "no answer", {}});
    }

    // The GETs that reached the tile host's picture route for `path`.
    std::uint64_t upstream_gets(std::string const& path) {
        auto answer =
            test::SharedDevService::get().control(http::Method::Get, "/__control/pictures?path=" + path);
        auto value = json::decode_text<json::Value>(answer.body);
        EXPECT_TRUE(value) << answer.body;
        // An unreadable reply has already failed the check above; a readable one without a count
        // reads as 0.
        if (!value || !value->find("gets"))
            return 0;
        auto agents = value->find("userAgents");
        // Every count also checks, in passing, that the requests seen by the host carried the
        // program's user agent.
        if (agents && agents->is_array()) {
            for (auto const& agent : agents->as_array())
                EXPECT_EQ(agent.as_string(), kTileUserAgent) << path;
        }
        return std::uint64_t(value->find("gets")->as_number().as_double());
    }

    // The lock's temporary lives until the end of the statement, so the size is read while the map
    // is still locked.
    std::size_t in_flight_entries() { return m_cache->in_flight.lock()->size(); }

    // Looks for the text anywhere in a line, so whatever the logger puts in front does not matter.
    // A log that does not exist gives no lines.
    std::vector<std::string> log_lines_with(std::string_view text) {
        std::ifstream in(m_data.path() / "tarnockroost.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        }
        return out;
    }

    // Declared first and so destroyed last: the folder is still there while the cache and the
    // pools go away.
    testing::TempDir m_data;
    testing::EnvGuard m_env;
    HeadlessShell m_shell;
    // The program's pools: the fetches end after the runtime hands them misses.
    AsyncRuntime m_fetches{AsyncRuntime::Sizes{.workers = kTileFetchesMax, .blocking = 1}};
    // Uses the default sizes, which the slow-host test relies on when it counts the workers. Being
    // declared after the fetch pool, it is also destroyed before it.
    AsyncRuntime m_runtime;
    std::shared_ptr<TileCache> m_cache;
};

// The host holds the first fetch, ten requests for the same key are started, and one release has
// to answer them all. A second fetch would show up in the count of GETs.
TEST_F(TileCacheTest, ConcurrentRequestsOfOneKeyShareOneFetchAndLaterOnesComeFromTheDisk) {
    auto& service = test::SharedDevService::get();
    std::string const path = "/tiles/bakurani/3/5/2.jpg";
    // The first fetch waits at the host until every request has started.
    auto held = service.fault(R"({"path":")" + path + R"(","method":"GET","hold":true})");
    std::vector<HeadlessShell::SchemeRequestId> ids;
    for (int i = 0; i < 10; ++i)
        ids.push_back(m_shell.request_scheme("tiles://localhost" + path));
    ASSERT_TRUE(service.wait_held(held));
    service.control(http::Method::Post, "/__control/faults/" + held + "/release");
    std::string first;
    for (auto id : ids) {
        auto answer = m_shell.wait_scheme_answer(id, 20s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->content_type, "image/jpeg");
        // The first answer becomes the model for the others, which must match it byte for byte.
        if (first.empty())
            first = answer->body;
        EXPECT_EQ(answer->body, first);
    }
    EXPECT_EQ(upstream_gets(path), 1u);
    // The entry for a key has to go once its waiters are answered, or the map would grow with
    // every tile ever asked for.
    EXPECT_EQ(in_flight_entries(), 0u);
    // In the file's path the leading "tiles" of the key gives way to the version folder; a key
    // under "maps" keeps its folder below v1, as checked further down.
    auto file = tiles_dir() / "v1/bakurani/3/5/2.jpg";
    EXPECT_EQ(read_all(file), first);
    // No part file is left beside it.
    std::vector<std::string> beside;
    for (auto const& entry : fs::directory_iterator(file.parent_path()))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"2.jpg"});

    // A bare map path is the same key; the cache answers it.
    for (auto again : {path, std::string("/bakurani/3/5/2.jpg")}) {
        auto answer = load(again);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, first);
    }
    EXPECT_EQ(upstream_gets(path), 1u);

    // Whole-map pictures live beside the tiles.
    EXPECT_EQ(load("/maps/ozeti.jpg").status, 200);
    EXPECT_EQ(load("/maps/ozeti.jpg").status, 200);
    // Two loads and one GET: the second came from the disk.
    EXPECT_EQ(upstream_gets("/maps/ozeti.jpg"), 1u);
    EXPECT_TRUE(fs::exists(tiles_dir() / "v1/maps/ozeti.jpg"));
}

// Success is shared but failure is not. When the fetch ahead of it fails, a waiter tries for
// itself, so three requests make three GETs and three log lines.
TEST_F(TileCacheTest, WaitersOfAFailingKeyFetchOneAfterAnotherAndEachLogsItsMiss) {
    auto& service = test::SharedDevService::get();
    std::string const path = "/tiles/zesty/2/1/1.jpg";
    service.fault(R"({"path":")" + path + R"(","method":"GET","status":503,"persist":true})");
    std::vector<HeadlessShell::SchemeRequestId> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(m_shell.request_scheme("tiles://localhost" + path));
    for (auto id : ids) {
        auto answer = m_shell.wait_scheme_answer(id, 20s);
        ASSERT_TRUE(answer);
        // The host's 503 does not reach the page as a status. The page sees 404, and the body
        // carries the reason.
        EXPECT_EQ(answer->status, 404);
        EXPECT_EQ(answer->body, "upstream 503 Service Unavailable");
    }
    EXPECT_EQ(service.requests("GET", path).size(), 3u);
    EXPECT_EQ(log_lines_with("tile miss tiles/zesty/2/1/1.jpg <- " + service.base() + path +
                             ": upstream 503 Service Unavailable")
                  .size(),
              3u);
    // The failing way out has to drop the entry as well.
    EXPECT_EQ(in_flight_entries(), 0u);
    EXPECT_FALSE(fs::exists(tiles_dir() / "v1/zesty/2/1/1.jpg"));

    // The failure is not remembered.
    service.clear();
    EXPECT_EQ(load(path).status, 200);
}

TEST_F(TileCacheTest, TheTileHostsFaultsGiveTheirTextsAndStoreNothing) {
    auto& service = test::SharedDevService::get();
    struct Case {
        std::string name;
        std::string rule; // members of the fault rule besides its path
        int status;
        // For status 200 this is the expected content type; otherwise it is the body, which must
        // also appear in the log.
        std::string text_or_type;
    };
    std::string const trailing = jpeg_of(0, 3);
    // The size limit is inclusive: 2097152 bytes pass and 2097153 do not, whether the excess is
    // declared in the header, arrives in chunks without a declared length, or is a real picture.
    // The type comes from the bytes and not from the name, so a PNG under a .jpg key is answered
    // as image/png. Trailing bytes, unreadable dimensions and animations make a picture unusable.
    Case const cases[] = {
        {"not found", R"("status":404)", 404, "upstream 404 Not Found"},
        {"unavailable", R"("status":503)", 404, "upstream 503 Service Unavailable"},
        {"code without a phrase", R"("status":599)", 404, "upstream 599 <unknown status code>"},
        {"no content", R"("status":204,"body":"")", 404, "upstream body is not a usable image"},
        {"declared over 2 MiB", R"("declaredLength":2097153)", 404, "oversized tile"},
        {"chunked over 2 MiB", R"("chunkedBytes":2097153)", 404, "oversized tile"},
        {"exactly 2 MiB", R"("bodyBase64":")" + base64(jpeg_of(kTileMaxBytes)) + "\"", 200, "image/jpeg"},
        {"one byte over 2 MiB", R"("bodyBase64":")" + base64(jpeg_of(kTileMaxBytes + 1)) + "\"", 404,
         "oversized tile"},
        {"not a picture", R"("body":"this is no picture of anything")", 404,
         "upstream body is not a usable image"},
        {"jpeg with three trailing bytes", R"("bodyBase64":")" + base64(trailing) + "\"", 404,
         "upstream body is not a usable image"},
        {"png under a jpg name", R"("bodyBase64":")" + base64(png_bytes()) + "\"", 200, "image/png"},
        {"jpeg whose size cannot be read", R"("bodyBase64":")" + base64(jpeg_with_stray_bytes()) + "\"", 404,
         "upstream body is not a usable image"},
        {"animated png", R"("bodyBase64":")" + base64(animated_png()) + "\"", 404,
         "upstream body is not a usable image"},
        {"animated webp", R"("bodyBase64":")" + base64(test::encode_animated_webp(64, 64, 3)) + "\"", 404,
         "upstream body is not a usable image"},
    };
    int column = 0;
    for (auto const& c : cases) {
        // A column of its own gives each case a fresh key, so a file or a rule from an earlier
        // case cannot answer it. The first one is tiles/ozeti/6/0/7.jpg.
        auto key = "tiles/ozeti/6/" + std::to_string(column++) + "/7.jpg";
        service.fault(R"({"path":"/)" + key + R"(","method":"GET",)" + c.rule + "}");
        auto answer = load("/" + key);
        EXPECT_EQ(answer.status, c.status) << c.name;
        // Cuts the six characters of "tiles/", so tiles/ozeti/6/0/7.jpg is looked for at
        // v1/ozeti/6/0/7.jpg.
        auto file = tiles_dir() / "v1" / fs::path(key.substr(6));
        if (c.status == 200) {
            EXPECT_EQ(answer.content_type, c.text_or_type) << c.name;
            // The page and the disk must get the same bytes, or a later answer from the cache
            // would differ from the first.
            EXPECT_EQ(read_all(file), answer.body) << c.name;
        } else {
            EXPECT_EQ(answer.body, c.text_or_type) << c.name;
            EXPECT_EQ(answer.content_type, "text/plain") << c.name;
            EXPECT_FALSE(fs::exists(file)) << c.name;
            // The line names the key, the full address asked and the reason, and it must appear
            // once: a miss that was retried or logged twice would fail here.
            EXPECT_EQ(log_lines_with("tile miss " + key + " <- " + service.base() + "/" + key + ": " +
                                     c.text_or_type)
                          .size(),
                      1u)
                << c.name;
        }
    }
}

TEST_F(TileCacheTest, AHostPastTheTimeOutGivesTheClientsOwnText) {
    auto& service = test::SharedDevService::get();
    std::string const path = "/maps/zesty-thumb.jpg";
    // The delay of 4 seconds is twice the fixture's timeout, so the client gives up first. Its own
    // text is passed on without the "upstream" prefix that a host's status gets.
    service.fault(R"({"path":")" + path + R"(","method":"GET","delayMs":4000})");
    auto answer = load(path);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "The request timed out.");
    EXPECT_EQ(log_lines_with("tile miss maps/zesty-thumb.jpg <- ").size(), 1u);
}

// A cached file is checked again whenever it is read. A bad one costs one new fetch, and the page
// still gets a picture with status 200.
TEST_F(TileCacheTest, UnusableCachedFilesAreRemovedAndFetchedAgain) {
    struct Case {
        std::string key;
        std::string bytes;
    };
    Case const cases[] = {
        {"tiles/bakurani/1/0/1.jpg", jpeg_of_15_bytes()},
        {"tiles/bakurani/1/1/1.jpg", jpeg_of(0, 3)},
        {"maps/bakurani.jpg", "not a picture, but long enough"},
        {"tiles/bakurani/1/0/0.jpg", jpeg_with_stray_bytes()},
        // Kept by a version that took animations: never answered again.
        {"tiles/bakurani/2/1/3.jpg", animated_png()},
        {"maps/bakurani-thumb.jpg", test::encode_animated_webp(64, 64, 3)},
    };
    for (auto const& c : cases) {
        // Asks the program for the path, so the bad bytes lie exactly where the lookup will read
        // them.
        auto file = tiles_cache_file(tiles_dir(), c.key);
        write_all(file, c.bytes);
        auto answer = load("/" + c.key);
        EXPECT_EQ(answer.status, 200) << c.key;
        EXPECT_EQ(answer.content_type, "image/jpeg") << c.key;
        // The fetched picture has taken the place of the bad file, so the next request will not
        // meet the same bytes.
        EXPECT_EQ(read_all(file), answer.body) << c.key;
        EXPECT_EQ(upstream_gets("/" + c.key), 1u) << c.key;
    }
    // A usable cached picture is answered as it is, with its own type.
    auto file = tiles_cache_file(tiles_dir(), "maps/ozeti-thumb.jpg");
    // A PNG under a .jpg name again: the cached bytes decide both whether the file is usable and
    // which type is answered.
    write_all(file, png_bytes());
    auto answer = load("/maps/ozeti-thumb.jpg");
    EXPECT_EQ(answer.content_type, "image/png");
    EXPECT_EQ(answer.body, png_bytes());
    EXPECT_EQ(upstream_gets("/maps/ozeti-thumb.jpg"), 0u);
}

TEST_F(TileCacheTest, BadPathsAreRefusedBeforeAnythingIsTouched) {
    // This folder is there to be purged by a valid request. That it survives shows that a refused
    // path ends before the cache folder is touched.
    fs::create_directories(tiles_dir() / "v0");
    // In turn: one folder too many, no known folder at all, a step upwards, "maps" below "tiles",
    // and an ending other than .jpg.
    for (auto path :
         {"/tiles/a/b/c/d/e.jpg", "/x.jpg", "/maps/../x.jpg", "/tiles/maps/x.jpg", "/maps/x.png"}) {
        auto answer = load(path);
        EXPECT_EQ(answer.status, 400) << path;
        EXPECT_EQ(answer.body, "bad tile path") << path;
    }
    EXPECT_FALSE(m_cache->purge_started.load());
    EXPECT_TRUE(fs::exists(tiles_dir() / "v0"));
}

// Polls a thread the test cannot join, under a watchdog.
bool eventually(std::function<bool()> done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        // The time is checked after the condition, so the condition is tried at least once even on
        // a very slow machine.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Clearing hangs on the first valid request and not on a fetch. The picture asked for is already
// cached, so the host is never needed.
TEST_F(TileCacheTest, TheFirstValidRequestClearsOlderVersionsEvenWhenTheCacheAnswersIt) {
    write_all(tiles_dir() / "v0/bakurani/0/0/0.jpg", jpeg_of());
    write_all(tiles_dir() / "loose.jpg", jpeg_of());
    // Differs from the current version folder in case alone and must still go. This expects a file
    // system that tells the two names apart.
    fs::create_directories(tiles_dir() / "V1");
    write_all(tiles_dir() / "v1/maps/zesty.jpg", jpeg_of());
    auto answer = load("/maps/zesty.jpg");
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(m_cache->purge_started.load());
    // The flag is already set when the answer arrives, but the removal goes on in the background,
    // so its effect has to be waited for.
    EXPECT_TRUE(eventually([&] {
        return !fs::exists(tiles_dir() / "v0") && !fs::exists(tiles_dir() / "loose.jpg") &&
               !fs::exists(tiles_dir() / "V1");
    }));
    EXPECT_EQ(read_all(tiles_dir() / "v1/maps/zesty.jpg"), jpeg_of());
    EXPECT_EQ(upstream_gets("/maps/zesty.jpg"), 0u);
}

// A write cut short by a crash leaves its part file. The first valid request
// sweeps every folder of the cache for those of ended writers, whichever
// tile they were for, and leaves the tiles and a live process's part files.
TEST_F(TileCacheTest, TheFirstValidRequestSweepsThePartFilesOfCrashedWrites) {
    // A part file's name carries the id of the process that wrote it, and the sweep goes by that.
    // The id of a process that has ended therefore stands for a writer that crashed.
    std::string const ended = std::to_string(test::ended_process_id());
    fs::path const v1 = tiles_dir() / "v1";
    std::vector<fs::path> const crashed = {
        v1 / "bakurani/6/3" / ("9.jpg.part." + ended + ".0.tmp"),
        v1 / "bakurani/6/3" / ("8.jpg.part." + ended + ".4.tmp"),
        v1 / "zesty/2/1" / ("0.jpg.part." + ended + ".0.tmp"),
        v1 / "maps" / ("ozeti.jpg.part." + ended + ".2.tmp"),
        // The one name earlier versions wrote through.
        v1 / "bakurani/6/3/5.jpg.part",
    };
    // Process 1 runs for as long as the system does.
    std::vector<fs::path> const kept = {v1 / "bakurani/6/3/7.jpg", v1 / "bakurani/6/3/9.jpg.part.1.0.tmp",
                                        v1 / "maps/zesty.jpg"};
    for (auto const& path : crashed)
        write_all(path, "cut");
    for (auto const& path : kept)
        write_all(path, jpeg_of());
    // A folder outside the cache behind a link is not swept.
    fs::path const outside = m_data.path() / "outside";
    // The name alone would make this file a target, so what spares it is that the sweep does not
    // walk through the link.
    write_all(outside / ("1.jpg.part." + ended + ".0.tmp"), "not the cache's");
    fs::create_directory_symlink(outside, v1 / "linked");

    // Any valid request starts the sweep. This one is answered from the cache and concerns none of
    // the cut files.
    EXPECT_EQ(load("/maps/zesty.jpg").status, 200);
    EXPECT_TRUE(eventually([&] {
        return std::none_of(crashed.begin(), crashed.end(),
                            [](fs::path const& path) { return fs::exists(path); });
    }));
    for (auto const& path : kept)
        EXPECT_EQ(read_all(path), jpeg_of()) << path;
    EXPECT_TRUE(fs::exists(outside / ("1.jpg.part." + ended + ".0.tmp")));
    EXPECT_EQ(upstream_gets("/maps/zesty.jpg"), 0u);
}

// A tile host that answers long after the page asked.
class SlowTileHostTest : public TileCacheTest {
protected:
    // Longer than the waits in the test below, so that a held fetch ends by being released and not
    // by running out of time.
    std::chrono::milliseconds timeout() const override { return 120s; }

    // The number of requests that the rule is holding at the moment. A reply without it counts as
    // 0, so a caller that polls simply tries again.
    std::uint64_t held(std::string const& rule) {
        auto answer = test::SharedDevService::get().control(http::Method::Get, "/__control/faults/" + rule);
        auto value = json::decode_text<json::Value>(answer.body);
        if (!value || !value->find("held"))
            return 0;
        return std::uint64_t(value->find("held")->as_number().as_double());
    }
};

TEST_F(SlowTileHostTest, HoldsNoCommandWorkerAndAtMostItsFetchSlots) {
    auto& service = test::SharedDevService::get();
    // The star catches every tile of this zoom, and a hundred uses are far more than the eight
    // loads need, so the rule also holds the second batch.
    auto rule = service.fault(R"({"path":"/tiles/bakurani/5/*","method":"GET","hold":true,"times":100})");
    // The map page keeps eight loads in flight.
    std::vector<HeadlessShell::SchemeRequestId> ids;
    for (int i = 0; i < 8; ++i)
        ids.push_back(
            m_shell.request_scheme("tiles://localhost/tiles/bakurani/5/" + std::to_string(i) + "/0.jpg"));
    // Eight loads are asked for, but only as many reach the host as there are fetch slots; the
    // rest wait inside the program.
    ASSERT_TRUE(eventually([&] { return held(rule) == kTileFetchesMax; }));

    // Every command worker is free while the host holds the fetches: as
    // many tasks as there are workers run at once.
    std::size_t const workers = AsyncRuntime::Sizes{}.workers;
    std::atomic<std::size_t> running{0};
    std::atomic<std::size_t> met{0};
    // A meeting point for the workers: a task counts itself and then spins until all of them run
    // at once. If a held fetch occupied even one worker, the last task could not start, the others
    // would give up after 20 seconds, and met would stay at 0. The deadline keeps such a failure
    // from blocking the pool for good.
    for (std::size_t i = 0; i < workers; ++i)
        m_runtime.spawn([&] {
            ++running;
            auto deadline = std::chrono::steady_clock::now() + 20s;
            while (running.load() < workers && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            if (running.load() == workers)
                ++met;
        });
    EXPECT_TRUE(eventually([&] { return met.load() == workers; }));
    // Still the same number: the queued loads did not slip through to the host while the workers
    // were busy.
    EXPECT_EQ(held(rule), kTileFetchesMax);

    // This lets go of the fetches held so far. The freed slots take the waiting loads, which the
    // same rule holds in turn, 8 less 4, so a second release is needed before all can be answered.
    service.control(http::Method::Post, "/__control/faults/" + rule + "/release");
    // The other four reach the host only as slots free.
    ASSERT_TRUE(eventually([&] { return held(rule) == ids.size() - kTileFetchesMax; }));
    service.control(http::Method::Post, "/__control/faults/" + rule + "/release");
    for (auto id : ids) {
        auto answer = m_shell.wait_scheme_answer(id, 60s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
}

TEST_F(TileCacheTest, ACachedTileIsReadOffTheCallersThread) {
    write_all(tiles_dir() / "v1/maps/ozeti.jpg", jpeg_of());
    // Confirms that the planted file is usable, so the direct call below is answered from the
    // disk.
    ASSERT_EQ(load("/maps/ozeti.jpg").status, 200);
    std::atomic<bool> answered{false};
    std::thread::id answered_on;
    std::string body;
    // Calls the handler without the shell, so that the thread which runs the callback can be seen.
    serve_tiles_request(m_shell, "/maps/ozeti.jpg", [&](SchemeResponse answer) {
        answered_on = std::this_thread::get_id();
        body = std::move(answer.body);
        // Set last, after the two plain variables. Once the test reads true from the atomic, both
        // writes are visible to it, so they need no lock.
        answered = true;
    });
    ASSERT_TRUE(eventually([&] { return answered.load(); }));
    // The callback ran on another thread, so the file was not read while the caller waited.
    EXPECT_NE(answered_on, std::this_thread::get_id());
    EXPECT_EQ(body, jpeg_of());
    EXPECT_EQ(upstream_gets("/maps/ozeti.jpg"), 0u);
}

// Needs neither shell nor service: the purge works on a folder alone. It must delete the links
// themselves and leave what they point to.
TEST(TilesPurge, RemovesLinksWithoutFollowingThem) {
    testing::TempDir root;
    auto dir = root.path() / "tiles";
    auto outside = root.path() / "outside";
    write_all(outside / "keep.jpg", "kept");
    write_all(dir / "v1/maps/ozeti.jpg", "current");
    write_all(dir / "v0/a/b/c.jpg", "old");
    fs::create_directory_symlink(outside, dir / "linked-folder");
    fs::create_directories(dir / "v2");
    // The hardest case: the link lies inside a folder that is removed with all its contents.
    // Following it would delete the files outside.
    fs::create_directory_symlink(outside, dir / "v2/inner-link");
    fs::create_symlink(outside / "keep.jpg", dir / "linked-file");
    // Called directly, the purge is finished when it returns, so the folder can be checked at once
    // without polling.
    tiles_purge_stale_versions(dir);

    std::vector<std::string> left;
    for (auto const& entry : fs::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
    // The current version is all that stays; old folders, the linked folder and the linked file
    // are gone from the top level.
    EXPECT_EQ(left, std::vector<std::string>{"v1"});
    EXPECT_EQ(read_all(dir / "v1/maps/ozeti.jpg"), "current");
    EXPECT_EQ(read_all(outside / "keep.jpg"), "kept");

    // A folder that does not exist yet is nothing to do.
    tiles_purge_stale_versions(root.path() / "missing");
}

} // namespace
} // namespace roost

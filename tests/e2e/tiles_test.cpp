// Map pictures in the real program under a private X server: the page loads
// images from tiles://localhost/…, the program fetches each key once from the
// stand-in service and answers later loads from its disk cache; a failing key
// gives the page an error and the log its miss line; the first tile request
// clears an older cache version.

#include "base/http.hpp"
#include "e2e/program_with_service.hpp"

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TilesApp : public test::ProgramWithService {
protected:
    void SetUp() override {
        start_service(10s);
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string ws_base = m_service->http_base();
        ws_base.replace(0, 4, "ws");
        std::ofstream(m_folder / "data" / "settings.json") << fmt::format(R"({{"wsBase":"{}"}})", ws_base);
    }

    test::ProgramFolder m_folder{"tiles"};
};

TEST_F(TilesApp, ThePageLoadsTilesThroughTheSchemeAndEachKeyIsFetchedOnce) {
    fs::create_directories(m_folder / "data" / "tiles" / "v0" / "bakurani");
    control(http::Method::Post, "/__control/faults",
            R"({"path":"/tiles/ozeti/1/1/1.jpg","method":"GET","status":503,"persist":true})");
    // Ten images of one key at once (distinct queries, so the web view asks
    // each time), ten more afterwards, a failing key, a bad path and a
    // layer document from the front end's own store.
    auto run = m_folder.run(test::program_binary, R"JS(
      const load = (src) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
        img.onerror = () => resolve('failed');
        img.src = src;
      });
      const burst = (round) => Promise.all([...Array(10).keys()].map(
        (i) => load(`tiles://localhost/tiles/bakurani/2/1/3.jpg?r=${round}-${i}`)));
      const first = await burst(1);
      const later = await burst(2);
      const picture = await load('tiles://localhost/maps/zesty-thumb.jpg');
      const failing = await load('tiles://localhost/tiles/ozeti/1/1/1.jpg');
      const bad = await load('tiles://localhost/tiles/maps/x.jpg');
      const layers = await fetch('/data/maps/ozeti.layers.json').then((r) => r.json()).then(
        (doc) => typeof doc, (e) => String(e));
      return { first: [...new Set(first)], later: [...new Set(later)], picture, failing, bad, layers };
    )JS",
                            90);
    ASSERT_EQ(run.exit_code, 0) << run.log;
    EXPECT_EQ(run.result,
              R"({"first":["256x256"],"later":["256x256"],"picture":"480x480","failing":"failed",)"
              R"("bad":"failed","layers":"object"})")
        << run.log;
    EXPECT_NE(control(http::Method::Get, "/__control/pictures?path=/tiles/bakurani/2/1/3.jpg")
                  .find(R"("gets":1,"userAgents":["TarnockRoost/1.6.0"])"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(m_folder / "data" / "tiles" / "v1" / "bakurani" / "2" / "1" / "3.jpg"));
    EXPECT_TRUE(fs::exists(m_folder / "data" / "tiles" / "v1" / "maps" / "zesty-thumb.jpg"));
    EXPECT_FALSE(fs::exists(m_folder / "data" / "tiles" / "v0"));
    std::ifstream log(m_folder / "data" / "tarnockroost.log");
    std::string text{std::istreambuf_iterator<char>(log), {}};
    EXPECT_NE(text.find("tile miss tiles/ozeti/1/1/1.jpg <- " + m_service->http_base() +
                        "/tiles/ozeti/1/1/1.jpg: upstream 503 Service Unavailable"),
              std::string::npos)
        << text;
}

} // namespace
} // namespace roost

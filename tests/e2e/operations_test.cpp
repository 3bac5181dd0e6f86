// The operations pages in the real program under a private X server, against
// the stand-in service: the Maps & Artillery page draws its tiles through the
// program's tiles:// scheme and estimates the terrain height from the
// service's published heights; two instances in one room see a marker that
// one of them draws with the Bastion page's own tool on the other's map and
// in its feed. The second instance has an X screen of its own, so its
// pictures show only its window. Screenshots of both routes at two window
// sizes are kept in <build>/test-artifacts/operations/.
//
// A page pauses for a screenshot by fetching /__shot from the service, which
// a held fault rule keeps waiting until the test has taken the picture.

#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "e2e/pauses.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path const artifacts = fs::path(ROOST_BINARY_DIR) / "test-artifacts" / "operations";

// --- Screenshots -------------------------------------------------------------------------------

using test::changed_in;
using test::colours_in;
using test::Picture;
using test::screenshot;

void keep(Picture const& picture, std::string const& name, int width, int height) {
    test::keep(picture, artifacts, name, width, height);
}

struct Area {
    int x = 0, y = 0, w = 0, h = 0;
};

using test::screenshot_when;

// --- The pages ---------------------------------------------------------------------------------

// Shared by every page script beside the pauses: the window sizes and the
// tile queue's figures.
constexpr char const* page_helpers = R"JS(
  // Each window size in turn: the test resizes the window at the first
  // pause and takes its picture at the second, once the tiles are idle.
  const atSizes = async (prefix) => {
    const sizes = [];
    for (const size of ['1440x900', '980x660']) {
      await shot(`resize-${size}`, { size });
      await until(`a ${size} window`, () => `${innerWidth}x${innerHeight}` === size);
      await frames();
      const idle = await until('idle tiles', tilesIdle, 6000);
      sizes.push({ size, visible: idle.visible });
      await shot(`${prefix}-${size}`, mapRect());
    }
    return sizes;
  };
  const mapRect = () => {
    const r = document.querySelector('.v2-map-viewport').getBoundingClientRect();
    return { x: String(Math.round(r.left)), y: String(Math.round(r.top)), w: String(Math.round(r.width)), h: String(Math.round(r.height)) };
  };
  const tilesIdle = () => {
    const d = document.querySelector('.v2-map-tiles')?.dataset;
    return d && Number(d.visible) > 0 && d.queuePending === '0' && d.ready === d.visible ? { ...d } : null;
  };
)JS";

using test::with_service;

class OperationsApp : public test::ProgramWithPauses {
protected:
    void SetUp() override { start_service_with_pauses(30s); }

    void settings(test::ProgramFolder const& folder, std::string const& cid) {
        fs::create_directories(folder.path() / "config");
        std::ofstream(folder.path() / "data" / "settings.json")
            << fmt::format(R"({{"cid":"{}","wsBase":"{}","reducedMotion":true}})", cid, m_service->ws_base());
    }

    // `environment`: more assignments before the program's (as "DISPLAY=':5' ").
    test::ProgramRun run(test::ProgramFolder const& folder, std::string const& script,
                         std::string const& environment = "") {
        return folder.run(
            test::program_binary,
            with_service(std::string(test::page_pauses) + page_helpers, m_service->http_base()) + script, 150,
            fmt::format("XDG_CONFIG_HOME='{}/config' {}", folder.path().string(), environment));
    }

    // The pauses of a page's atSizes(prefix) on `display`: at each size the
    // window is resized, then its picture is kept as "<prefix>-WxH" and the
    // map area must not be one flat colour. `last` runs at the last pause,
    // with its picture, before the page goes on.
    void pictures_at_sizes(std::string const& display, std::string const& prefix,
                           std::function<void(Picture const&)> last = {}) {
        for (auto [width, height] : {std::pair{1440, 900}, std::pair{980, 660}}) {
            at_pause([&](auto const&) { resize_window(display, width, height); });
            at_pause([&](auto const& query) {
                Area map{number(query, "x"), number(query, "y"), number(query, "w"), number(query, "h")};
                EXPECT_GT(map.w, 100) << prefix << " at " << width;
                auto picture = screenshot_when(display, [&](Picture const& now, Picture const* before) {
                    return before && colours_in(now, map.x, map.y, map.x + map.w, map.y + map.h) > 20 &&
                           changed_in(*before, now, map.x, map.y, map.x + map.w, map.y + map.h) == 0;
                });
                ASSERT_TRUE(picture);
                keep(*picture, fmt::format("{}-{}x{}", prefix, width, height), width, height);

                EXPECT_GT(colours_in(*picture, map.x, map.y, map.x + map.w, map.y + map.h), 20u)
                    << "the map area of " << prefix << " is uniform at " << width;
                if (width == 980 && last)
                    last(*picture);
            });
        }
    }
};

// Once the tile queue is idle every visible tile is ready (the page waits
// for exactly that) and the map area is a picture, not one flat colour.
TEST_F(OperationsApp, MapsPageDrawsItsTilesThroughTheScheme) {
    test::ProgramFolder folder{"opsmaps"};
    settings(folder, "E2EOpsMp");
    auto program = std::async(std::launch::async, [&] {
        return run(folder, R"JS(
          await until('the shell', () => document.querySelector('.v2-shell'));
          location.hash = '#/maps';
          const sizes = await atSizes('maps');
          return { sizes, tiles: performance.getEntriesByType('resource').filter((e) => e.name.startsWith('tiles:')).length };
        )JS");
    });
    pictures_at_sizes(std::getenv("DISPLAY"), "maps");
    auto result = program.get();
    ASSERT_EQ(result.exit_code, 0) << result.log << result.result;
    auto value = MUST(json::decode_text<json::Value>(result.result));
    EXPECT_EQ(value.find("sizes")->as_array().size(), 2u) << result.result;
    // The tiles came through the program's scheme from the service.
    EXPECT_NE(control(http::Method::Get, "/__control/pictures?path=/tiles/bakurani/").find("gets"),
              std::string::npos);
}

// The program hands its pages the terrain host (here the service, named by
// the QA launch); with weapon and target placed and no height given, the
// artillery panel reads the manifest and the two chunks the points fall in
// and shows the estimated height difference. A manifest the page refuses
// (513 vertices) leaves the table solution and is fetched again next time.
TEST_F(OperationsApp, ArtilleryPanelEstimatesTheHeightFromTheServicesTerrain) {
    std::string const terrain = "/releases/assets-v1/data/terrain/bakurani";
    control(http::Method::Post, "/__control/terrain", R"({"variant":"vertices-513"})");
    test::ProgramFolder folder{"opsterrain"};
    settings(folder, "E2EOpsTr");
    auto program = std::async(std::launch::async, [&] {
        return run(folder, R"JS(
          performance.setResourceTimingBufferSize(2000);
          await until('the shell', () => document.querySelector('.v2-shell'));
          location.hash = '#/maps';
          await until('the artillery weapons', () => document.querySelector('select[aria-label="Artillery weapon"] option'));
          const mode = (text) => [...document.querySelectorAll('.v2-ops-modes button')].find((b) => b.textContent === text);
          const place = (fx, fy) => {
            const plane = document.querySelector('.v2-map-plane').getBoundingClientRect();
            document.querySelector('.v2-map-viewport').dispatchEvent(new MouseEvent('click',
              { clientX: plane.left + plane.width * fx, clientY: plane.top + plane.height * fy, bubbles: true }));
          };
          const cell = (caption) => [...document.querySelectorAll('.v2-ops-cell')]
            .find((c) => c.firstChild.textContent === caption)?.lastChild.textContent ?? null;
          const fetched = (part) => performance.getEntriesByType('resource').filter((e) => e.name.includes(part)).length;
          // The map is laid out and its view complete before the points go on it.
          await until('idle tiles', tilesIdle, 6000);
          mode('Weapon').click();
          place(0.3, 0.4);
          await until('the weapon marker', () => document.querySelector('.v2-artillery-point.is-weapon'));
          mode('Target').click();
          place(0.7, 0.6);
          await until('the target marker', () => document.querySelector('.v2-artillery-point.is-target'));
          await until('the table solution', () => cell('Distance')?.endsWith(' m'));
          await until('the refused manifest', () => fetched('/manifest.json') === 1);
          await frames();
          const refused = { distance: cell('Distance'), dz: cell('Target ΔZ') };
          await shot('terrain-refused');
          place(0.72, 0.62);
          const dz = await until('the terrain estimate', () => /^-?\d+\.\d m$/.test(cell('Target ΔZ') ?? '') && cell('Target ΔZ'));
          return { refused, dz, distance: cell('Distance'), qualification: document.querySelector('.v2-ops-qualification')?.textContent };
        )JS",
                   fmt::format("TARNOCKROOST_QA_ARTILLERY_ORIGIN='{}' ", m_service->http_base()));
    });
    at_pause([&](auto const&) {
        EXPECT_EQ(requests(terrain + "/manifest.json").size(), 1u);
        control(http::Method::Post, "/__control/terrain", R"({"variant":"good"})");
    });
    auto result = program.get();
    ASSERT_EQ(result.exit_code, 0) << result.log << result.result;
    auto value = MUST(json::decode_text<json::Value>(result.result));
    auto const& refused = *value.find("refused");
    EXPECT_TRUE(refused.find("distance")->as_string().ends_with(" m")) << result.result;
    EXPECT_EQ(refused.find("dz")->as_string(), "Unavailable") << result.result;
    EXPECT_TRUE(value.find("dz")->as_string().ends_with(" m")) << result.result;
    // The refused manifest was not kept, and under it no chunk was asked for:
    // after it, one manifest and the two chunks the points lie in.
    EXPECT_EQ(requests(terrain + "/manifest.json").size(), 2u);
    EXPECT_EQ(requests(terrain + "/chunks/0_0.bin").size(), 1u);
    EXPECT_EQ(requests(terrain + "/chunks/1_1.bin").size(), 1u);
}

// A marks the map with the MARKER tool of its Bastion page; B's map shows it
// (its screenshot changes where the marker is) and B's feed lists it. B has
// an X screen of its own, so nothing of A's window hides it; its Bastion
// page is pictured at both window sizes before the marker comes.
TEST_F(OperationsApp, AMarkerDrawnInOneInstanceAppearsOnTheOther) {
    auto screen = test::Xvfb::start("1600x1000x24");
    ASSERT_TRUE(screen) << screen.error();
    std::string const b_display = screen->display();
    std::string const go = hold("/__go");
    test::ProgramFolder a_folder{"opsA"};
    test::ProgramFolder b_folder{"opsB"};
    settings(a_folder, "E2EOpsAA");
    settings(b_folder, "E2EOpsBB");
    // A waits at /__go until B's map has been pictured without the marker.
    auto a = std::async(std::launch::async, [&] {
        return run(a_folder, R"JS(
          await until('the shell', () => document.querySelector('.v2-shell'));
          location.hash = '#/room';
          const online = () => document.querySelector('.v2-bn-dot.is-online');
          const callsign = await until('the start form', () => document.querySelector('input[aria-label="Your callsign"]'));
          callsign.value = 'Ace';
          // A start that races the shell's own sign-in check is refused as
          // stale; it is tried again a little later.
          for (let i = 0; i < 40 && !online(); i += 1) {
            const create = [...document.querySelectorAll('.v2-bn-start button')].find((b) => b.textContent === 'Create room');
            if (!create) break;
            create.click();
            await until('the answer to the start', () => !create.disabled, 2000);
            if (document.querySelector('.v2-bn-code')?.textContent.match(/^[A-Z0-9]{6}$/)) break;
            await sleep(250);
          }
          await until('an online room', online, 3000);
          await until('a second member', () => /· 2 online/.test(document.querySelector('.v2-bn-meta')?.textContent ?? ''), 6000);
          await fetch(`${service}/__go`, { mode: 'no-cors' }).catch(() => {});
          document.dispatchEvent(new KeyboardEvent('keydown', { key: '2', bubbles: true }));
          const input = await until('the marker label', () => document.querySelector('input[aria-label="Marker label"]'));
          input.value = 'Alpha';
          input.dispatchEvent(new Event('input', { bubbles: true }));
          const plane = document.querySelector('.v2-map-plane').getBoundingClientRect();
          const viewport = document.querySelector('.v2-map-viewport');
          const at = { clientX: plane.left + plane.width * 0.3, clientY: plane.top + plane.height * 0.4, bubbles: true };
          viewport.dispatchEvent(new MouseEvent('click', at));
          await until('the marker on A', () => document.querySelector('.v2-room-map-object.is-marker'), 3000);
          return { code: document.querySelector('.v2-bn-code').textContent };
        )JS");
    });
    // A's room code, from the first frame the room server received.
    std::string const code = first_room_code(20000);
    if (code.size() != 6) {
        auto ra = a.get();
        FAIL() << "A never connected: " << ra.result << "\n" << ra.log;
    }
    auto b = std::async(std::launch::async, [&] {
        return run(b_folder,
                   fmt::format(R"JS(
          await until('the shell', () => document.querySelector('.v2-shell'));
          location.hash = '#/room';
          const online = () => document.querySelector('.v2-bn-dot.is-online');
          const code = await until('the join form', () => document.querySelector('input[aria-label="Room code"]'));
          document.querySelector('input[aria-label="Your callsign"]').value = 'Bee';
          for (let i = 0; i < 40 && !online(); i += 1) {{
            code.value = '{}';
            document.querySelector('.v2-bn-join').requestSubmit();
            const join = document.querySelector('.v2-bn-join button');
            await until('the answer to the join', () => !join.disabled, 2000);
            if (document.querySelector('.v2-bn-code')?.textContent.match(/^[A-Z0-9]{{6}}$/)) break;
            await sleep(250);
          }}
          await until('an online room', online, 3000);
          const sizes = await atSizes('room');
          const marker = await until('the marker on B', () => document.querySelector('.v2-room-map-object.is-marker'), 6000);
          const event = await until('the feed item', () => [...document.querySelectorAll('.v2-bn-event')].find((e) => /placed Alpha/.test(e.textContent)), 3000);
          await until('idle tiles', tilesIdle, 6000);
          // The marker's box may be painted on the room canvas rather than
          // by its element; either way it is centred on its point.
          const layer = marker.parentElement.getBoundingClientRect();
          const cx = layer.left + (layer.width * parseFloat(marker.style.left)) / 100;
          const cy = layer.top + (layer.height * parseFloat(marker.style.top)) / 100;
          await shot('b-after', {{ x: String(Math.round(cx - 15)), y: String(Math.round(cy - 6)), w: '30', h: '12' }});
          return {{ sizes, feed: event.textContent, label: marker.textContent }};
        )JS",
                               code),
                   fmt::format("DISPLAY='{}' ", b_display));
    });
    std::optional<Picture> before;
    pictures_at_sizes(b_display, "room", [&](Picture const& picture) {
        before = picture;
        // Now A may draw.
        EXPECT_TRUE(wait_for_request("/__go")) << "A never got to drawing";
        release(go);
    });
    std::optional<Picture> after;
    auto where = at_pause([&](auto const& query) {
        ASSERT_TRUE(before);
        int x = number(query, "x"), y = number(query, "y"), w = number(query, "w"), h = number(query, "h");
        after = screenshot_when(b_display, [&](Picture const& now, Picture const* last) {
            return last && changed_in(*before, now, x, y, x + w, y + h) > std::size_t(w * h / 4) &&
                   changed_in(*last, now, x - w, y - h, x + 2 * w, y + 2 * h) == 0;
        });
    });
    EXPECT_EQ(where.count("name") ? where.at("name") : "", "b-after");
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_EQ(ra.exit_code, 0) << ra.log << ra.result;
    ASSERT_EQ(rb.exit_code, 0) << rb.log << rb.result;
    auto vb = MUST(json::decode_text<json::Value>(rb.result));
    EXPECT_NE(vb.find("feed")->as_string().find("Ace placed Alpha"), std::string::npos) << rb.result;
    EXPECT_EQ(vb.find("label")->as_string(), "Alpha");
    ASSERT_TRUE(before && after);
    keep(*before, "room-b-before", 980, 660);
    keep(*after, "room-b-after", 980, 660);
    int x = number(where, "x"), y = number(where, "y"), w = number(where, "w"), h = number(where, "h");
    EXPECT_GT(w * h, 0) << "B's marker has no size";
    EXPECT_GT(changed_in(*before, *after, x, y, x + w, y + h), std::size_t(w * h / 4))
        << "B's screen did not change where the marker is";
    // The box has the label box's look: an amber frame around ivory text.
    // Only pixels that came with the marker count, so the map's own amber
    // icons and light tiles do not stand in for it.
    auto near = [](std::array<int, 3> const& rgb, std::array<int, 3> const& to) {
        return std::abs(rgb[0] - to[0]) <= 24 && std::abs(rgb[1] - to[1]) <= 24 &&
               std::abs(rgb[2] - to[2]) <= 24;
    };
    auto light = [](std::array<int, 3> const& rgb) {
        return std::min({rgb[0], rgb[1], rgb[2]}) >= 190 &&
               std::max({rgb[0], rgb[1], rgb[2]}) - std::min({rgb[0], rgb[1], rgb[2]}) <= 40;
    };
    std::array<int, 3> const amber{0xe7, 0x9d, 0x3f};
    std::size_t framed = 0, lettered = 0;
    int const cx = x + w / 2, cy = y + h / 2;
    for (int py = std::max(0, cy - 2 * h); py < std::min(after->height, cy + 2 * h); ++py) {
        for (int px = std::max(0, cx - 3 * w / 2); px < std::min(after->width, cx + 3 * w / 2); ++px) {
            auto now = after->at(px, py), was = before->at(px, py);
            framed += near(now, amber) && !near(was, amber) ? 1 : 0;
            lettered += light(now) && !light(was) ? 1 : 0;
        }
    }
    EXPECT_GE(framed, std::size_t(2 * w)) << "B's marker has no amber frame";
    EXPECT_GE(lettered, std::size_t(8)) << "B's marker has no light text";
}

} // namespace
} // namespace roost

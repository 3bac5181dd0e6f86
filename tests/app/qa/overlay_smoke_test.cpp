// The overlay smoke test: its verdict rows on painted bitmaps of our own (a
// renderer double), its two pictures read back pixel by pixel, and whole
// runs of the real renderer into an unmapped window of a private X server.

#include "app/env_guard.hpp"
#include "app/qa/overlay_smoke.hpp"
#include "app/qa/qa_evidence.hpp"
#include "platform/support/xvfb.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>

namespace roost {
namespace {

constexpr std::uint32_t kClear = 0x00000000;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kAllFlags =
    kExStyleNoActivate | kExStyleLayered | kExStyleToolWindow | kExStyleTopmost;

// A 100 × 100 bitmap: rows [0, painted_rows) opaque white, the rest clear.
OverlayCanvas canvas_of(int painted_rows) {
    OverlayCanvas canvas;
    canvas.resize_and_clear(100, 100);
    for (int y = 0; y < painted_rows; ++y)
        for (int x = 0; x < 100; ++x)
            canvas.pixels[std::size_t(y * 100 + x)] = kWhite;
    return canvas;
}

struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
};

// A file that cannot be opened gives a Picture of size zero, and one that fails while decoding
// keeps its size but has no bytes, so a bad read shows up in the comparisons of the tests.
Picture read_png(std::string const& path, bool rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture out;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return out;
    // Must be set before PNG_IMAGE_SIZE, which depends on the channels of the format: one byte a
    // pixel for grey, three for RGB.
    image.format = rgb ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    out.width = image.width;
    out.height = image.height;
    out.bytes.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr))
        out.bytes.clear();
    return out;
}

// The transparent share is judged first, so a solid canvas reports that although its bottom band
// is painted too. Several rows sit on the limits: 19% painted fails while 20% passes further down,
// and 77 painted rows reach row 76, the first of the 24 in the band, while 76 rows stop just short
// of it.
TEST(OverlaySmoke, EachVerdictRowOnAPaintedBitmap) {
    struct Case {
        std::string name;
        OverlayCanvas canvas;
        std::string error;
    };
    auto one_in_band = canvas_of(50);
    // Row 99, column 7, with the least alpha above zero: the band has to be wholly clear, so one
    // such pixel fails it.
    one_in_band.pixels[99 * 100 + 7] = 0x01000000;
    auto faint = canvas_of(0);
    for (auto& pixel : faint.pixels)
        pixel = 0x1F000000;
    // One clear pixel in 10,000 is 0.01% and prints as 0%, so the share decides and not the mere
    // presence of a clear pixel.
    faint.pixels[0] = kClear;
    std::vector<Case> cases;
    cases.push_back({"empty", OverlayCanvas{}, "empty canvas"});
    cases.push_back({"solid", canvas_of(100),
                     "only 0% fully-transparent pixels \u2014 the overlay would read as a solid block"});
    // The transparent check passes first; nothing reaches the painted alpha.
    cases.push_back({"nothing", canvas_of(0), "only 0% painted pixels \u2014 nothing was drawn"});
    cases.push_back({"faint", std::move(faint),
                     "only 0% fully-transparent pixels \u2014 the overlay would read as a "
                     "solid block"});
    cases.push_back({"barely painted", canvas_of(19), "only 19% painted pixels \u2014 nothing was drawn"});
    cases.push_back({"band", std::move(one_in_band), "1 painted pixels in the bottom 24px clear band"});
    cases.push_back({"band edge", canvas_of(77), "100 painted pixels in the bottom 24px clear band"});
    for (auto const& c : cases) {
        auto verdict = overlay_smoke_verdict(c.canvas, 1.0f, kAllFlags, "/data/overlay.json");
        ASSERT_FALSE(verdict) << c.name;
        EXPECT_EQ(verdict.error(), c.error) << c.name;
    }
    // The 24 clear rows are both the transparent share of 24% and the whole bottom band. 2.25 is
    // exact in binary, so rounding it to one decimal is a tie, which goes to the even digit and
    // gives 2.2.
    auto good = overlay_smoke_verdict(canvas_of(76), 2.25f, kAllFlags, "/data/overlay.json");
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(*good,
              "OVERLAY ok 100x100 render=2.2ms transparent=24% painted=76% exstyle=0x8080088 layered=true "
              "toolwindow=true noactivate=true prefs=/data/overlay.json");
    // Fails for its 5% painted and not for its flags: the next call passes with the same two,
    // which also shows that layered is reported but not required.
    auto opaque = overlay_smoke_verdict(canvas_of(5), 0.0f, kExStyleToolWindow | kExStyleNoActivate, "p");
    EXPECT_FALSE(opaque);
    auto plain = overlay_smoke_verdict(canvas_of(20), 0.04f, kExStyleToolWindow | kExStyleNoActivate, "p");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_NE(plain->find("render=0.0ms"), std::string::npos) << *plain;
    EXPECT_NE(plain->find("exstyle=0x8000080 layered=false toolwindow=true noactivate=true"),
              std::string::npos);
}

TEST(OverlaySmoke, DumpsGiveTheAlphaAsGreyAndTheBitmapOverGreen) {
    testing::TempDir root;
    OverlayCanvas canvas;
    canvas.resize_and_clear(3, 1);
    canvas.pixels = {kClear, kWhite, 0x80400000}; // the last: half alpha, premultiplied red 0x40
    auto base = (root.path() / "dump").string();
    ASSERT_TRUE(overlay_smoke_write_dumps(canvas, base));
    auto alpha = read_png(base + "-alpha.png", false);
    auto over = read_png(base + "-over.png", true);
    ASSERT_EQ(alpha.width, 3u);
    ASSERT_EQ(over.height, 1u);
    EXPECT_EQ(alpha.bytes, (std::vector<std::uint8_t>{0, 255, 128}));
    // 0x40 + (255 − 128) × 40 / 255, (255 − 128) × 120 / 255, (255 − 128) × 40 / 255.
    EXPECT_EQ(over.bytes, (std::vector<std::uint8_t>{40, 120, 40, 255, 255, 255, 83, 59, 19}));
    EXPECT_FALSE(overlay_smoke_write_dumps(canvas, (root.path() / "missing" / "dump").string()));
}

// The members are destroyed in reverse order, so the X server goes first and the environment guard
// last, after the folder.
class OverlaySmokeRun : public ::testing::Test {
protected:
    testing::EnvGuard env;
    testing::TempDir root;
    std::optional<test::Xvfb> xvfb;

    void SetUp() override {
        testing::isolate_data_folders(env, root.path());
        auto server = test::Xvfb::start("1280x800x24");
        ASSERT_TRUE(server) << server.error();
        xvfb.emplace(std::move(*server));
        // Runs that name no display find the private server through this variable.
        env.set("DISPLAY", xvfb->display());
        env.set("BASTION_DATA_DIR", (root.path() / "data").string());
    }
};

TEST_F(OverlaySmokeRun, TheSampleRoomPassesAndItsPicturesAreWritten) {
    env.unset("BASTION_OVERLAY_DUMP");
    auto plain = overlay_smoke_execute();
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(plain->starts_with("OVERLAY ok 520x720 render=")) << *plain;
    EXPECT_NE(plain->find("exstyle=0x8080088 layered=true toolwindow=true noactivate=true prefs=" +
                          (root.path() / "data" / "overlay.json").string()),
              std::string::npos)
        << *plain;
    // The path in the verdict is only reported: a run must not leave a preferences file behind.
    EXPECT_FALSE(std::filesystem::exists(root.path() / "data" / "overlay.json"));

    auto base = (root.path() / "smoke").string();
    auto dumped = overlay_smoke_execute({.dump_base = base});
    ASSERT_TRUE(dumped) << dumped.error();
    auto alpha = read_png(base + "-alpha.png", false);
    EXPECT_EQ(alpha.width, 520u);
    EXPECT_EQ(alpha.height, 720u);
    EXPECT_EQ(read_png(base + "-over.png", true).bytes.size(), 520u * 720u * 3u);

    // A renderer double that paints the whole window: the verdict comes back as the error.
    auto solid = overlay_smoke_execute({.paint = [](OverlayCanvas& c) {
        c.resize_and_clear(520, 720);
        std::fill(c.pixels.begin(), c.pixels.end(), kWhite);
    }});
    ASSERT_FALSE(solid);
    EXPECT_TRUE(solid.error().starts_with("only 0% fully-transparent pixels")) << solid.error();
    // No X server: the window's own error.
    auto nowhere = overlay_smoke_execute({.display = ":9999"});
    EXPECT_FALSE(nowhere);
}

// A success alone does not say whether the smoke test ran. With BASTION_DATA_DIR unset a run would
// be refused, so success for "yes" and for "1 " means the entry did nothing; only exactly 1
// switches it on.
TEST_F(OverlaySmokeRun, StartUpEntryNeedsItsSwitchAndAScratchDataFolder) {
    env.set("TARNOCKROOST_QA_OVERLAY_SMOKE", "yes");
    env.unset("BASTION_DATA_DIR");
    EXPECT_TRUE(overlay_qa_smoke_start());
    env.set("TARNOCKROOST_QA_OVERLAY_SMOKE", "1 ");
    EXPECT_TRUE(overlay_qa_smoke_start());
    env.set("TARNOCKROOST_QA_OVERLAY_SMOKE", "1");
    auto refused = overlay_qa_smoke_start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Overlay QA requires a scratch BASTION_DATA_DIR.");

    env.set("BASTION_DATA_DIR", (root.path() / "data").string());
    env.set("BASTION_OVERLAY_DUMP", (root.path() / "start").string());
    EXPECT_TRUE(overlay_qa_smoke_start());
    // Shows that the smoke test ran this time, with its pictures at the base named by
    // BASTION_OVERLAY_DUMP. file_size throws when the file is missing, which also fails the test.
    EXPECT_GT(std::filesystem::file_size(root.path() / "start-alpha.png"), 0u);
}

TEST_F(OverlaySmokeRun, CaptureCheckWritesBothPicturesAndLeavesTheEnvironmentAlone) {
    std::filesystem::create_directories(root.path() / "data");
    env.set("BASTION_OVERLAY_DUMP", "/elsewhere/dump");
    std::vector<std::string> lines;
    qa_set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
    auto checked = overlay_smoke_capture_check(QaCaptureRequest{.width = 1280, .height = 720});
    // The sink holds a reference to lines, so it has to be taken out before lines goes out of
    // scope. The reset stands ahead of the ASSERT, which returns from the test on a failure.
    qa_set_log_sink({});
    ASSERT_TRUE(checked) << checked.error();
    auto folder = root.path() / "data" / "qa-captures";
    auto alpha = std::filesystem::file_size(folder / "native-overlay-smoke-1280x720-alpha.png");
    auto over = std::filesystem::file_size(folder / "native-overlay-smoke-1280x720-over.png");
    EXPECT_EQ(lines,
              (std::vector<std::string>{fmt::format(
                  "QA_CAPTURE native-overlay-smoke PASS alpha_bytes={} composite_bytes={}", alpha, over)}));
    // The pictures landed in qa-captures although this variable named another place, so the check
    // neither follows it nor changes it.
    EXPECT_STREQ(std::getenv("BASTION_OVERLAY_DUMP"), "/elsewhere/dump");
}

} // namespace
} // namespace roost

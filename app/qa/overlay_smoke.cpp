/*
 * Paints a fixed sample overlay into a window, judges the painted pixels by their alpha and
 * reports one summary line. Both entry points go through overlay_smoke_execute, which starts a
 * thread that creates the window, paints, presents, writes the optional pictures and hands the
 * verdict back through a reply channel. One canvas passes through painting, pictures and verdict.
 * The start-up entry passes the run's error on, while the capture check also looks at the two
 * picture files on disk. The overlay's renderer is kept between runs behind a lock, because each
 * run has a thread of its own.
 */
#include "app/qa/overlay_smoke.hpp"

#include "app/overlay/overlay_paint.hpp"
#include "app/overlay/overlay_room.hpp"
#include "app/qa/qa_bridge.hpp"
#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_mode.hpp"
#include "platform/overlay/overlay_window.hpp"

#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <mutex>
#include <png.h>
#include <pthread.h>
#include <thread>

namespace roost {

namespace {

// Alpha 1 to 31 counts as neither painted nor transparent, so a faint wash helps neither
// percentage.
constexpr std::uint8_t kPaintedAlpha = 0x20;
constexpr std::uint64_t kMinTransparentPercent = 5;
constexpr std::uint64_t kMinPaintedPercent = 20;
// Rows at the bottom in which every pixel must have alpha 0. The verdict's error text spells out
// "24px", so the two have to change together.
constexpr std::int32_t kClearBand = 24;
// The colour parser's fallback, which the sample's line and requests use.
constexpr OverlayColor kSampleBlue{255, 157, 46, 255};
// In R, G, B order, like the bytes of the composited picture.
constexpr std::uint8_t kDumpBackground[3] = {40, 120, 40};

std::uint8_t alpha_of(std::uint32_t pixel) {
    return std::uint8_t(pixel >> 24);
}

std::expected<void, std::string> write_png(std::string const& path, std::vector<std::uint8_t> const& bytes,
                                           std::int32_t width, std::int32_t height, bool rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = rgb ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    // A row stride of 0 tells libpng that the rows are packed without padding, so `bytes` must
    // hold width * height values, or three times that for RGB. On failure libpng leaves its text
    // in `image.message`.
    if (!png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr))
        return std::unexpected(std::string(image.message));
    return {};
}

// The flags of an overlay-layer window: override-redirect (no task bar,
// above the others), never given the focus, and translucent when the
// server offered a 32-bit visual.
std::uint32_t window_exstyle(platform::OverlayWindow const& window) {
    // A translucent window yields 0x8080088, any other 0x8000088.
    return kExStyleTopmost | kExStyleToolWindow | kExStyleNoActivate |
           (window.translucent() ? kExStyleLayered : 0);
}

std::string_view truth(bool value) {
    return value ? "true" : "false";
}

using Verdict = std::expected<std::string, std::string>;

Verdict overlay_smoke_run(OverlaySmokeOptions const& options) {
    auto sample = overlay_smoke_sample();
    auto const& placement = sample.placement;
    auto window = platform::OverlayWindow::create(
        options.display, {placement.x, placement.y, placement.w, placement.h}, false,
        {.title = std::string(kOverlaySmokeTitle), .class_name = std::string(kOverlaySmokeClass)});
    if (!window)
        return std::unexpected(window.error());

    OverlayCanvas canvas;
    // Read before the renderer is fetched, so the first run's time also includes building it, and
    // a run that waits for the lock counts that wait too.
    auto started = std::chrono::steady_clock::now();
    if (options.paint) {
        options.paint(canvas);
    } else {
        // The faces and the font cache are picked once: later runs paint with the same renderer.
        static std::mutex renderer_lock;
        // Static rather than per thread, since each run's thread ends with the run. The lock is
        // held through the paint as well, so two runs never draw with the renderer at once.
        static std::unique_ptr<OverlayRenderer> renderer;
        std::lock_guard lock(renderer_lock);
        if (!renderer)
            renderer = overlay_renderer_new();
        OverlayScaledMap scaled;
        (void)overlay_paint(*renderer, canvas, scaled,
                            OverlayPaintInput{.placement = placement, .room = &sample.room, .map = nullptr});
    }
    // Taken before present(), so the reported time covers painting alone.
    float render_ms =
        std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - started).count();
    (*window)->present(canvas.pixels, canvas.width, canvas.height, overlay_present_alpha(placement.opacity));

    // The pictures are written before the verdict, so a rejected bitmap can still be looked at. A
    // failed write does not change the verdict.
    if (options.dump_base)
        (void)overlay_smoke_write_dumps(canvas, *options.dump_base);
    return overlay_smoke_verdict(canvas, render_ms, window_exstyle(**window),
                                 overlay_data_dir() / "overlay.json");
}

} // namespace

OverlaySmokeSample overlay_smoke_sample() {
    OverlaySmokeSample sample;
    // Fixed values, so that runs are judged on the same 520x720 placement whatever the user's own
    // preferences hold.
    sample.placement = OverlayPrefs{.x = 1380, .y = 60, .w = 520, .h = 720, .opacity = 1.0, .placed = true};
    auto& room = sample.room;
    room.title = "Bravo";
    room.code = "SMOKEA";
    room.member_name = "Actual";
    room.map_label = "Zesty";
    room.shapes.emplace_back(OverlayMarker{.kind_label = "FOB",
                                           .label = "MAIN",
                                           .position = {0.3f, 0.6f},
                                           .color = overlay_parse_hex_color("#57d1ff")});
    // The line starts at the marker's position, (0.3, 0.6), so the two shapes meet on the map.
    room.shapes.emplace_back(
        OverlayPolyline{.points = {{0.3f, 0.6f}, {0.7f, 0.35f}}, .color = kSampleBlue, .width = 3.0f});
    struct Request {
        char const* glyph;
        char const* label;
        float x;
    };
    // The three requests share y 0.5 and differ in x. Glyph and label together make the ids
    // distinct, for example "smoke-A-AMMO".
    for (auto const& r :
         {Request{"A", "AMMO", 0.5f}, Request{"+", "MEDICAL", 0.62f}, Request{"F", "FUEL", 0.4f}})
        room.requests.push_back(OverlayRequestRow{.id = fmt::format("smoke-{}-{}", r.glyph, r.label),
                                                  .glyph = r.glyph,
                                                  .kind_label = r.label,
                                                  .by = "Actual",
                                                  .status_label = "OPEN",
                                                  .age = "2m",
                                                  .ts = 0,
                                                  .position = {r.x, 0.5f},
                                                  .color = kSampleBlue,
                                                  .open = true});
    room.round = 1;
    room.member_count = 3;
    // Agrees with the three requests above, which are all open.
    room.open_count = 3;
    room.unseen_count = 0;
    room.status = 0;
    return sample;
}

Verdict overlay_smoke_verdict(OverlayCanvas const& canvas, float render_ms, std::uint32_t exstyle,
                              Path const& prefs_path) {
    std::uint64_t total = canvas.pixels.size();
    // Must come first, since both percentages below divide by `total`.
    if (total == 0)
        return std::unexpected(std::string("empty canvas"));
    std::uint64_t transparent = 0, painted = 0;
    for (auto pixel : canvas.pixels) {
        transparent += alpha_of(pixel) == 0;
        painted += alpha_of(pixel) >= kPaintedAlpha;
    }
    // Whole-number division rounds down, so a share just under a limit fails. With 520x720 =
    // 374400 pixels, 18720 clear ones give 5 and pass, while 18719 give 4 and are refused.
    auto t = transparent * 100 / total;
    auto p = painted * 100 / total;
    if (t < kMinTransparentPercent)
        return std::unexpected(fmt::format(
            "only {}% fully-transparent pixels \u2014 the overlay would read as a solid block", t));
    if (p < kMinPaintedPercent)
        return std::unexpected(fmt::format("only {}% painted pixels \u2014 nothing was drawn", p));
    std::uint64_t in_band = 0;
    // A canvas 720 high is checked from row 696 to 719. The max() keeps the start at 0 when the
    // canvas is lower than the band, and then every row must be clear. Any alpha above 0 counts
    // here, not just the painted threshold.
    for (std::int32_t y = std::max(0, canvas.height - kClearBand); y < canvas.height; ++y)
        for (std::int32_t x = 0; x < canvas.width; ++x)
            in_band += alpha_of(canvas.at(x, y)) > 0;
    if (in_band > 0)
        return std::unexpected(fmt::format("{} painted pixels in the bottom 24px clear band", in_band));
    return fmt::format(
        "OVERLAY ok {}x{} render={:.1f}ms transparent={}% painted={}% exstyle=0x{:x} layered={} "
        "toolwindow={} noactivate={} prefs={}",
        canvas.width, canvas.height, render_ms, t, p, exstyle, truth(exstyle & kExStyleLayered),
        truth(exstyle & kExStyleToolWindow), truth(exstyle & kExStyleNoActivate), prefs_path.string());
}

std::expected<void, std::string> overlay_smoke_write_dumps(OverlayCanvas const& canvas,
                                                           std::string const& base) {
    // Used as the index range into `canvas.pixels`, so the canvas must hold at least width *
    // height pixels.
    auto count = std::size_t(canvas.width) * std::size_t(canvas.height);
    std::vector<std::uint8_t> grey(count), over(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        auto pixel = canvas.pixels[i];
        unsigned a = alpha_of(pixel);
        grey[i] = std::uint8_t(a);
        // B, G, R in the low bytes, premultiplied.
        unsigned channel[3] = {(pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF};
        // The colour is already multiplied by its alpha, so only the background is weighted. A
        // channel of 64 at alpha 128 over background 40 gives 64 + 127 * 40 / 255 = 83, and a
        // clear pixel gives the background itself. The min() stops a channel larger than its alpha
        // from wrapping past 255.
        for (int c = 0; c < 3; ++c)
            over[i * 3 + c] = std::uint8_t(std::min(255u, channel[c] + (255 - a) * kDumpBackground[c] / 255));
    }
    if (auto done = write_png(base + "-alpha.png", grey, canvas.width, canvas.height, false); !done)
        return done;
    return write_png(base + "-over.png", over, canvas.width, canvas.height, true);
}

std::expected<std::string, std::string> overlay_smoke_execute(OverlaySmokeOptions options) {
    QaReplyChannel<Verdict> verdict;
    std::thread thread;
    try {
        // The closure owns the only sender and its own copy of the options. If the closure goes
        // away without sending, the channel closes and the wait below ends.
        thread = std::thread([sender = verdict.sender(), options = std::move(options)] {
            ::pthread_setname_np(::pthread_self(), "overlay-smoke");
            sender.send(overlay_smoke_run(options));
        });
    } catch (std::system_error const& error) {
        // Reached when the system cannot start a thread. Nothing has to be joined then.
        return std::unexpected(std::string(error.what()));
    }
    // The run has no time limit: it ends with its one paint.
    auto outcome = verdict.wait(std::chrono::hours(24 * 365));
    // The thread must be joined before `thread` is destroyed, or the program would terminate, so
    // this comes ahead of both the error and the normal return.
    thread.join();
    if (!outcome)
        return std::unexpected(std::string("overlay thread died: receiving on a closed channel"));
    // The outer optional tells whether a reply came, the inner expected whether the verdict was
    // good. Only a good verdict is printed, and the error text is left to the caller.
    if (*outcome) {
        std::fputs((**outcome + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    return *outcome;
}

std::expected<void, std::string> overlay_qa_smoke_start() {
    if (!qa_switch_on("TARNOCKROOST_QA_OVERLAY_SMOKE"))
        return {};
    // Checked before anything is painted, so a launch without the folder stops here with an error
    // instead of running.
    if (!qa_env("BASTION_DATA_DIR"))
        return std::unexpected(std::string("Overlay QA requires a scratch BASTION_DATA_DIR."));
    overlay_rect_override_from_env();
    auto ran = overlay_smoke_execute({.dump_base = qa_env_text("BASTION_OVERLAY_DUMP")});
    if (!ran)
        return std::unexpected(ran.error());
    return {};
}

std::expected<void, std::string> overlay_smoke_capture_check(QaCaptureRequest const& request) {
    auto folder = qa_evidence_folder();
    if (!folder)
        return std::unexpected(folder.error());
    // The request's size only names the files. A 1280x720 request gives
    // "native-overlay-smoke-1280x720-alpha.png", while the picture keeps the canvas's own size.
    auto base = (*folder / fmt::format("native-overlay-smoke-{}x{}", request.width, request.height)).string();
    auto ran = overlay_smoke_execute({.dump_base = base});
    if (!ran) {
        qa_log("QA_CAPTURE native-overlay-smoke FAIL " + ran.error());
        return std::unexpected(ran.error());
    }
    // The run does not report a failed picture, so the files are looked up here. The error_code
    // form of file_size reports a missing file without throwing.
    std::error_code error;
    auto alpha = std::filesystem::file_size(base + "-alpha.png", error);
    if (error)
        return std::unexpected("overlay alpha dump missing: " + error.message());
    auto over = std::filesystem::file_size(base + "-over.png", error);
    if (error)
        return std::unexpected("overlay composite dump missing: " + error.message());
    if (alpha == 0 || over == 0)
        return std::unexpected(std::string("native overlay smoke produced an empty dump"));
    qa_log(
        fmt::format("QA_CAPTURE native-overlay-smoke PASS alpha_bytes={} composite_bytes={}", alpha, over));
    return {};
}

} // namespace roost

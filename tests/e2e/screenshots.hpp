#pragma once

// Pictures of the program's window for end-to-end tests under the private X
// server: read with xwd (a 24-bit TrueColor dump), kept as PPM artifacts, and
// the few measures the tests judge them by (how many colours a rectangle
// holds, how much of it changed between two pictures).

#include "e2e/program_run.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace roost::test {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    [[nodiscard]] std::array<int, 3> at(int x, int y) const {
        auto i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    friend bool operator==(Picture const&, Picture const&) = default;
};

inline std::uint32_t xwd_field(std::string const& data, std::size_t at) {
    return (std::uint32_t(std::uint8_t(data[at])) << 24) | (std::uint32_t(std::uint8_t(data[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(data[at + 2])) << 8) | std::uint32_t(std::uint8_t(data[at + 3]));
}

// An xwd dump as a picture, or nothing (and why, in `problem`) when it is not one.
inline std::optional<Picture> parse_xwd(std::string const& dump, std::string& problem) {
    if (dump.size() < 100) {
        problem = fmt::format("xwd gave {} bytes", dump.size());
        return std::nullopt;
    }
    auto header = xwd_field(dump, 0);
    auto width = xwd_field(dump, 16);
    auto height = xwd_field(dump, 20);
    auto byte_order = xwd_field(dump, 28);
    auto bits_per_pixel = xwd_field(dump, 44);
    auto bytes_per_line = xwd_field(dump, 48);
    auto colours = xwd_field(dump, 76);
    std::size_t offset = header + std::size_t(colours) * 12;
    if ((bits_per_pixel != 32 && bits_per_pixel != 24) ||
        dump.size() < offset + std::size_t(bytes_per_line) * height) {
        problem = fmt::format("xwd gave {} bytes of {}-bit pixels", dump.size(), bits_per_pixel);
        return std::nullopt;
    }
    auto step = bits_per_pixel / 8;
    Picture picture{int(width), int(height), std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto const* p =
                reinterpret_cast<std::uint8_t const*>(dump.data() + offset + y * bytes_per_line + x * step);
            std::uint32_t pixel = byte_order == 0 ? (p[0] | (p[1] << 8) | (p[2] << 16))
                                                  : ((p[step - 3] << 16) | (p[step - 2] << 8) | p[step - 1]);
            auto* out = &picture.rgb[(std::size_t(y) * width + x) * 3];
            out[0] = std::uint8_t(pixel >> 16);
            out[1] = std::uint8_t(pixel >> 8);
            out[2] = std::uint8_t(pixel);
        }
    }
    return picture;
}

// The same, with a failure when it is not one.
inline std::optional<Picture> read_xwd(std::string const& dump) {
    std::string problem;
    auto picture = parse_xwd(dump, problem);
    if (!picture)
        ADD_FAILURE() << problem;
    return picture;
}

// The X display to read: `display`, or this process's own.
inline std::string display_or_own(std::string const& display) {
    if (!display.empty())
        return display;
    char const* own = std::getenv("DISPLAY");
    return own ? own : "";
}

// The whole screen of an X display.
inline std::optional<Picture> screenshot(std::string const& display = "") {
    return read_xwd(capture(fmt::format("xwd -root -silent -display '{}'", display_or_own(display))));
}

// One window, found by its title: its own pixels, so page coordinates are
// picture coordinates. A busy machine can take a moment to map a window, or
// change it while xwd reads it, so both are tried again for a while (scaled)
// before the test fails.
inline std::optional<Picture> window_screenshot(std::string const& title, std::string const& display = "") {
    auto const on = display_or_own(display);
    auto const deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(10));
    std::string problem;
    do {
        auto id = capture(fmt::format(
            "DISPLAY='{}' xdotool search --onlyvisible --name '{}' 2>/dev/null | head -n 1", on, title));
        while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
            id.pop_back();
        if (id.empty()) {
            problem = "no visible window named " + title;
        } else if (auto picture =
                       parse_xwd(capture(fmt::format("xwd -silent -display '{}' -id {}", on, id)), problem)) {
            return picture;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << problem;
    return std::nullopt;
}

// Keeps the top-left `width` × `height` of a picture as `<folder>/<name>.ppm`.
inline void keep(Picture const& picture, std::filesystem::path const& folder, std::string const& name,
                 int width, int height) {
    std::filesystem::create_directories(folder);
    width = std::min(width, picture.width);
    height = std::min(height, picture.height);
    std::ofstream out(folder / (name + ".ppm"), std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y)
        out.write(reinterpret_cast<char const*>(&picture.rgb[std::size_t(y) * picture.width * 3]), width * 3);
}

// Distinct colours in a rectangle, counted on a grid of `step` pixels.
inline std::size_t colours_in(Picture const& picture, int x0, int y0, int x1, int y1, int step = 3) {
    std::set<std::array<int, 3>> seen;
    for (int y = std::max(0, y0); y < std::min(picture.height, y1); y += step)
        for (int x = std::max(0, x0); x < std::min(picture.width, x1); x += step)
            seen.insert(picture.at(x, y));
    return seen.size();
}

// How many pixels of a rectangle differ between two pictures.
inline std::size_t changed_in(Picture const& a, Picture const& b, int x0, int y0, int x1, int y1) {
    std::size_t changed = 0;
    for (int y = std::max(0, y0); y < std::min(a.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(a.width, x1); ++x)
            changed += a.at(x, y) != b.at(x, y) ? 1 : 0;
    return changed;
}

} // namespace roost::test

#pragma once

// One setting stretches every cap a test waits under: ROOST_TEST_TIME_SCALE,
// a number of at least 1 (1 when unset or unreadable). ctest hands every test
// the value the build tree was configured with (cmake/Roost.cmake), and the
// same value scales ctest's own time limits, so a busy machine gets longer
// watchdogs without a test ever waiting longer than its state needs.
//
//     auto deadline = std::chrono::steady_clock::now() + test::scaled(20s);

#include <chrono>
#include <cstdlib>

namespace roost::test {

[[nodiscard]] inline double time_scale() {
    static double const scale = [] {
        char const* text = std::getenv("ROOST_TEST_TIME_SCALE");
        if (!text || !*text)
            return 1.0;
        char* end = nullptr;
        double const value = std::strtod(text, &end);
        return end && *end == '\0' && value >= 1.0 && value <= 100.0 ? value : 1.0;
    }();
    return scale;
}

// `cap` stretched by the scale, in milliseconds.
template <class Rep, class Period>
[[nodiscard]] std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> cap) {
    auto const ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(cap);
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms.count() * time_scale()));
}

// A cap in whole seconds (for the `timeout` of a child process).
[[nodiscard]] inline int scaled_seconds(int seconds) {
    return static_cast<int>(seconds * time_scale() + 0.5);
}

} // namespace roost::test

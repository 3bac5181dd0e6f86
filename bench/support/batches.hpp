// Timing in alternating batches, for benchmarks that measure a path and its
// baseline in the same run: the mean seconds of one call over a batch, and
// the median of the batches.

#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace roost::bench {

template <typename F>
double seconds_per_call(F&& call, int calls) {
    auto const start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace roost::bench

// The mean time of one call, for baselines measured beside a benchmark in the
// same run: a first untimed call builds any fixtures, then calls repeat for at
// least half a second and three runs.

#pragma once

#include <chrono>

namespace roost::bench {

template <class F>
double seconds_per_run(F&& run_once) {
    run_once();
    int runs = 0;
    auto const start = std::chrono::steady_clock::now();
    std::chrono::duration<double> spent{};
    while (spent.count() < 0.5 || runs < 3) {
        run_once();
        ++runs;
        spent = std::chrono::steady_clock::now() - start;
    }
    return spent.count() / runs;
}

} // namespace roost::bench

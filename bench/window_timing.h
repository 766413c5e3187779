// SPDX-License-Identifier: GPL-3.0-or-later
// Timing for the window benchmarks: wall time, this thread's processor time
// and the medians the runs report.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace orvalt::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// CPU time of this thread, which also paints (raster engine): on a machine
// shared with other work it shows the window's own cost where wall time
// also counts the waits for a core.
inline double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Per-iteration times, reported as medians and 90th percentile in ms.
class Samples {
  public:
    void Add(double seconds, double cpuSeconds = -1) {
        seconds_.push_back(seconds);
        if (cpuSeconds >= 0) cpuSeconds_.push_back(cpuSeconds);
    }
    void Report(benchmark::State& state) {
        if (seconds_.empty()) return;
        std::sort(seconds_.begin(), seconds_.end());
        state.counters["median_ms"] = 1000.0 * seconds_[seconds_.size() / 2];
        state.counters["p90_ms"] = 1000.0 * seconds_[seconds_.size() * 9 / 10];
        if (!cpuSeconds_.empty()) {
            std::sort(cpuSeconds_.begin(), cpuSeconds_.end());
            state.counters["cpu_median_ms"] = 1000.0 * cpuSeconds_[cpuSeconds_.size() / 2];
        }
    }

  private:
    std::vector<double> seconds_;
    std::vector<double> cpuSeconds_;
};

}  // namespace orvalt::bench

// SPDX-License-Identifier: GPL-3.0-or-later
// Transforms planned on several threads at once, as when a recording is
// copied while the sound card is being copied: every plan must come out
// whole and transform correctly.
#include "real_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using orvalt::audio::RealFft;

TEST(RealFft, PlansMadeOnManyThreadsAtOnceTransformCorrectly) {
    constexpr int Threads = 4;
    constexpr int PlansPerThread = 150;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < PlansPerThread; ++i) {
                // Sizes differ between threads and rounds, so the planner
                // keeps meeting sizes it has not planned yet.
                const int size = 16 << ((t + i) % 9);
                RealFft fft(size);
                float* in = fft.Input();
                std::fill(in, in + size, 0.0F);
                in[1] = 1.0F;  // a delayed impulse: |X[k]|² is 1 at every k
                fft.Execute();
                for (int k = 0; k <= size / 2; ++k) {
                    if (std::abs(fft.Power(k) - 1.0) > 1e-5) {
                        ++wrong;
                        break;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "fft_threads.h"

#include <fftw3.h>

namespace orvalt {

void MakeFftPlanningThreadSafe() {
    // A function-local constant: C++ runs its initialiser exactly once, even
    // when two threads arrive together.
    [[maybe_unused]] static const bool done = [] {
        fftwf_make_planner_thread_safe();
        return true;
    }();
}

}  // namespace orvalt

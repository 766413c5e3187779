// SPDX-License-Identifier: GPL-3.0-or-later
// The copier plans FFTs whenever it estimates the keying speed, not only
// when it is built, and FFTW's planner is not thread-safe by default. The
// window runs a recording copy and a live copy on two threads at once, so
// before either starts a thread FFTW is told to serialise its planning.
#pragma once

namespace orvalt {

// Idempotent; the first call happens before any copier thread of the window starts.
void MakeFftPlanningThreadSafe();

}  // namespace orvalt

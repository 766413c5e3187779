// SPDX-License-Identifier: GPL-3.0-or-later
// A real-input FFT of one size with its own aligned buffers. FFTW runs a plan
// from any thread, but its planner keeps shared state and must be entered by
// one thread at a time; copies run on several threads at once (a recording
// opened while listening), so plans are made and destroyed here under one
// lock, and no caller needs to know about it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

struct fftwf_plan_s;

namespace orvalt::audio {

// Where a spectral peak lies between bins: the offset (-0.5..0.5) of its
// vertex from its bin, by a parabola through the logs of the bin's power (or
// ratio) and its neighbours', each taken as no lower than `least`.
inline double PeakVertex(double below, double at, double above, double least) {
    const double a = std::log(std::max(below, least));
    const double b = std::log(std::max(at, least));
    const double c = std::log(std::max(above, least));
    const double d = a - 2.0 * b + c;
    return d < 0.0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
}

class RealFft {
  public:
    explicit RealFft(int size);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int Size() const { return size_; }
    // Size() samples to transform; Execute() leaves them undefined.
    float* Input() { return in_; }
    void Execute();
    // |X[k]|² of the last transform, for k in 0..Size()/2.
    double Power(int k) const;

  private:
    int size_;
    float* in_ = nullptr;
    float* out_ = nullptr;  // Size()/2 + 1 complex values, interleaved
    fftwf_plan_s* plan_ = nullptr;
};

}  // namespace orvalt::audio

// SPDX-License-Identifier: GPL-3.0-or-later
// A real-input FFT of one size with its own aligned buffers. FFTW runs a plan
// from any thread, but its planner keeps shared state and must be entered by
// one thread at a time; copies run on several threads at once (a recording
// opened while listening), so plans are made and destroyed here under one
// lock, and no caller needs to know about it.
#pragma once

#include <cstddef>

struct fftwf_plan_s;

namespace orvalt::audio {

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

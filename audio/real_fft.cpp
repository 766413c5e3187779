// SPDX-License-Identifier: GPL-3.0-or-later
#include "real_fft.h"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace orvalt::audio {
namespace {

// The one lock around FFTW's planner for the whole program; it guards
// FFTW's own shared state, which exists once per process whatever we do.
std::mutex& PlannerLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

RealFft::RealFft(int size) : size_(size) {
    const std::scoped_lock hold(PlannerLock());
    in_ = fftwf_alloc_real(static_cast<std::size_t>(size));
    out_ = reinterpret_cast<float*>(fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1)));
    plan_ = in_ == nullptr || out_ == nullptr
                ? nullptr
                : fftwf_plan_dft_r2c_1d(size, in_, reinterpret_cast<fftwf_complex*>(out_), FFTW_ESTIMATE);
    if (plan_ == nullptr) {
        fftwf_free(in_);
        fftwf_free(out_);
        throw std::bad_alloc();
    }
}

RealFft::~RealFft() {
    const std::scoped_lock hold(PlannerLock());
    fftwf_destroy_plan(plan_);
    fftwf_free(in_);
    fftwf_free(out_);
}

void RealFft::Execute() { fftwf_execute(plan_); }

double RealFft::Power(int k) const {
    const double re = out_[2 * k];
    const double im = out_[2 * k + 1];
    return re * re + im * im;
}

}  // namespace orvalt::audio

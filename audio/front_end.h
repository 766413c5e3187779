// SPDX-License-Identifier: GPL-3.0-or-later
// The signal path ahead of the keying decoder: decimates the input to a
// working rate of about 6 kHz, finds and tracks the tone with a short-time
// spectrum (peak per frame, weighted straight-line fit over the last seconds,
// so a linear drift is followed without lag), mixes the tone down to complex
// baseband and integrates it in 2 ms steps. It also measures the noise
// floor, so the decoder knows the noise in every baseband step.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvalt::audio {

// Lowest and highest tone looked for, in Hz: the beacon's 300–1500 Hz with
// room for drift over a pass.
inline constexpr double ToneSearchLowHz = 200.0;
inline constexpr double ToneSearchHighHz = 1700.0;

// The noise value of a baseband step that heard nothing: its sound was lost.
inline constexpr float ErasedStep = -1.0F;

class FrontEnd {
  public:
    // takeOutDropouts: runs of digital silence within a noisy signal were
    // inserted (a player's underruns) and are taken out again; times from
    // SecondsAt stay those of the input.
    FrontEnd(double inputRate, bool takeOutDropouts);
    ~FrontEnd();
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;

    void Push(const float* samples, std::size_t n);
    // The input has ended: mix what is left.
    void Flush();

    // Moves the baseband samples produced so far, with the noise variance of
    // each (ErasedStep where the sound was lost),
    // each, to the end of the given vectors.
    void Take(std::vector<std::complex<float>>& baseband, std::vector<float>& noise);

    double BasebandRate() const;
    // Seconds from the start of the input to the start of baseband step k.
    double SecondsAt(std::int64_t k) const;
    // The tone being tracked, or nullopt while none stands out of the noise.
    std::optional<double> Tone() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace orvalt::audio

// SPDX-License-Identifier: GPL-3.0-or-later
// The second stage of the copier, for one tone's channel: finds the keying
// speed from the rhythm of the keying, follows the key-down level, and turns
// every dot-long window into a log-likelihood ratio of key-down against
// key-up (Rician against Rayleigh, with the noise the channel measured and
// the level followed). Windows partly lost count with their heard share only.
// Where the sound fades under the level followed (a satellite's antenna
// turning), the key-down level may be the faded one there, so a mark not
// heard in a fade costs little.
// Where the keying is clear it also learns the sender's timing from the
// lengths of its marks and gaps.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "keying_track.h"
#include "morse.h"

namespace orvalt::audio {

class KeyingEvidence final : public KeyingTrack {
  public:
    // Steps arrive at stepRate from firstStep on.
    KeyingEvidence(double stepRate, std::int64_t firstStep);
    ~KeyingEvidence();
    KeyingEvidence(const KeyingEvidence&) = delete;
    KeyingEvidence& operator=(const KeyingEvidence&) = delete;

    // n more steps and their noise (ErasedStep where nothing was heard).
    void Append(const std::complex<float>* steps, const float* noise, std::size_t n);
    // Estimates the speed where due (not while holdSpeed: a record is being
    // copied) and the ratios as far as the steps allow; at the end of input
    // (final) also those that would wait for more.
    void Update(bool final, bool holdSpeed);
    // Takes the speed found earlier for the same signal.
    void AdoptSpeed(double dotSteps);

    double StepRate() const override;
    bool SpeedKnown() const override;
    double Dot() const override;
    int Window() const override;
    int SpeedVersion() const override;
    // The sender's timing as the clear keying heard so far shows it
    // (textbook timing until then).
    const KeyingTiming& Timing() const override;
    int TimingVersion() const override;

    std::int64_t Begin() const override;
    std::int64_t End() const override;
    std::int64_t LlrEnd() const override;
    float Llr(std::int64_t step) const override;
    double ErasedShare(std::int64_t step, int count) const override;
    bool FadedWithin(std::int64_t step, std::int64_t count) const override;
    float Level(std::int64_t step) const override;
    float Heard(std::int64_t step) const override;

    // Lets go of the steps before this one.
    void ForgetBefore(std::int64_t step);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace orvalt::audio

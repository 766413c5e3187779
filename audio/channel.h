// SPDX-License-Identifier: GPL-3.0-or-later
// One tone's narrow channel: mixes the working signal down at the tone's
// frequency as it moves, sums it into 2 ms steps through a triangular
// window and passes a filter of about ±40 Hz over the steps, so another
// keyed station 150 Hz away or a carrier 120 Hz away no longer reaches the
// keying evidence. Each step carries the noise variance the sums of its
// stretch would have in plain noise, or ErasedStep where the sound was lost
// or a crash covered it.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

#include "front_end.h"

namespace orvalt::audio {

// The noise value of a step that heard nothing usable.
inline constexpr float ErasedStep = -1.0F;

class Channel {
  public:
    // Steps from firstStep on; the front end must still hold their sound.
    Channel(const FrontEnd& front, std::int64_t firstStep);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // The tone's frequency (Hz) at a fractional step.
    using ToneAt = std::function<double(double step)>;

    // Mixes and filters up to (not including) step until, appending the
    // finished steps and their noise; returns the first step appended.
    std::int64_t Run(std::int64_t until, const ToneAt& tone, std::vector<std::complex<float>>& steps,
                     std::vector<float>& noise);

    // The next step Run will append.
    std::int64_t Next() const;
    // Steps the filter looks ahead of the step it finishes.
    static int Lookahead();

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace orvalt::audio

// SPDX-License-Identifier: GPL-3.0-or-later
// What the record decoder and the plain copy read of one tone's keying:
// per fine step the log-likelihood ratio of key-down against key-up of the
// dot window starting there, the key-down level and what each window heard,
// and the speed and the sender's timing they were measured with. The keying
// evidence measures one from sound; a test may build one by hand, to try a
// decision on exactly the keying it means.
#pragma once

#include <cstdint>

#include "morse.h"

namespace orvalt::audio {

// The log-likelihood of a dot window is held within this many nats either
// way: a window that sure is sure enough, and sums stay well-behaved.
inline constexpr float LlrBound = 50.0F;

class KeyingTrack {
  public:
    virtual ~KeyingTrack() = default;

    virtual double StepRate() const = 0;
    virtual bool SpeedKnown() const = 0;
    // Steps per dot, and the whole steps of a dot window.
    virtual double Dot() const = 0;
    virtual int Window() const = 0;
    // Counts the changes of speed and of timing: every ratio may have
    // changed at each.
    virtual int SpeedVersion() const = 0;
    virtual const KeyingTiming& Timing() const = 0;
    virtual int TimingVersion() const = 0;

    virtual std::int64_t Begin() const = 0;   // first step held
    virtual std::int64_t End() const = 0;     // steps heard
    virtual std::int64_t LlrEnd() const = 0;  // ratios known before this step
    virtual float Llr(std::int64_t step) const = 0;
    // Share of the steps step..step+count-1 that heard nothing.
    virtual double ErasedShare(std::int64_t step, int count) const = 0;
    // Whether the sound faded under the key-down level anywhere in the
    // steps step..step+count-1.
    virtual bool FadedWithin(std::int64_t step, std::int64_t count) const = 0;
    // Key-down power over the noise of a dot window near the step.
    virtual float Level(std::int64_t step) const = 0;
    // Power over the noise of the dot window at the step (0 where nothing
    // was heard).
    virtual float Heard(std::int64_t step) const = 0;
};

}  // namespace orvalt::audio

// SPDX-License-Identifier: GPL-3.0-or-later
// The first stage of the copier: takes the input samples as they come,
// marks sound that cannot be evidence (lost samples, digital silence inside a
// noisy signal, broadband static crashes), decimates to a working rate of
// 6-11 kHz and keeps a short-time spectrum of the passband. The spectrum is
// normalised by a slowly followed noise floor per bin, so a keyed tone shows
// as a ratio over 1 wherever the receiver's passband or a codec shapes the
// noise; a common gain, taken each frame as the median ratio over the band,
// follows an AGC's pumping and raises the noise of a crash instead of
// letting it read as key-down. Everything is kept for the last few minutes,
// so a later stage may mix a tone from any time within them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace orvalt::audio {

// Where the sound comes from, as far as the copier must know.
enum class SoundSource {
    // A recording or a receiver's own stream: a run of digital silence stands
    // where sound was lost, so the keying's timing runs on through it.
    Recorded,
    // Live from the sound card, where another program may be playing in: its
    // underruns insert digital silence, which is taken out again so the
    // keying's timing stays whole.
    Live,
};

// The audio passband searched for the beacon, Hz.
inline constexpr double PassbandLowHz = 300.0;
inline constexpr double PassbandHighHz = 2700.0;

// What a short step of the working signal can tell.
enum class StepState : std::uint8_t {
    Heard,
    Lost,   // digital silence inside a noisy signal, or samples that were no sound
    Crash,  // a broadband crash far over the noise
};

// One short-time spectrum of the passband.
struct SpectrumFrame {
    std::int64_t Index = 0;
    // Power over the noise floor's mean for each bin from LowBin() on (1 in
    // plain noise); all 0 where the frame heard nothing.
    std::vector<float> Ratio;
    // The noise mean each bin's Ratio was taken against, in the spectrum's
    // own power units; empty where the frame was not usable. A keyed tone's
    // own sidebands lift it a little in the bins beside the tone, so a
    // tone's power is best weighed against the bins further out.
    std::vector<float> Noise;
    // The common gain of the noise against its floor (1 normally).
    float Gain = 1.0F;
    bool Usable = true;  // neither lost nor a crash
};

class FrontEnd {
  public:
    FrontEnd(double inputRate, SoundSource source);
    ~FrontEnd();
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;

    void Push(const float* samples, std::size_t n);
    // The input has ended: analyses what is left.
    void Flush();

    // Spectrum frames analysed since the last call, in order.
    void TakeFrames(std::vector<SpectrumFrame>& frames);

    double WorkRate() const;
    // Working samples per step (about 2 ms), steps per spectrum hop, and
    // the step at the middle of a frame.
    int StepSamples() const;
    static constexpr int HopSteps = 8;
    static constexpr int FrameSteps = 32;
    static std::int64_t FrameCentreStep(std::int64_t frame) { return frame * HopSteps + FrameSteps / 2; }
    double StepRate() const;
    double BinHz() const;
    int LowBin() const;
    int BinCount() const;  // passband bins in a frame's Ratio

    // Working samples [WorkBegin(), WorkEnd()) are held.
    std::int64_t WorkBegin() const;
    std::int64_t WorkEnd() const;
    const float* Work(std::int64_t from) const;
    // Steps before this have their state and noise known.
    std::int64_t StepsKnown() const;
    StepState StateOf(std::int64_t step) const;
    // Noise variance per working sample near hz at the given step (the
    // median of the floor on both sides of hz, times the frame's gain).
    double NoiseAt(std::int64_t step, double hz) const;

    // Seconds from the start of the input to the start of the step.
    double SecondsAt(std::int64_t step) const;
    // Lets go of everything before the step (no later stage needs it).
    void ForgetBefore(std::int64_t step);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace orvalt::audio

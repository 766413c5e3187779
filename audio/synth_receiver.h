// SPDX-License-Identifier: GPL-3.0-or-later
// The receiver between the beacon and the recording, for the copier's
// tests and benchmarks: fading of the signal alone, white noise at the antenna, a CW
// filter with the shape of a real one, and the receiver's AGC after it. Its
// noise is set by the SNR in the filter, the way an operator reads it; the
// same density in 2500 Hz lies 10·log10(2500 / width) dB lower.
#pragma once

#include <cstdint>
#include <vector>

namespace orvalt::audio::synth {

enum class FilterShape {
    None,     // the whole audio band, as without a CW filter
    Crystal,  // 8 poles, 0.5 dB ripple: steep skirts, ringing
    Soft,     // 4 poles, maximally flat: soft skirts, as an audio filter
};

struct CwFilter {
    FilterShape Shape = FilterShape::None;
    double WidthHz = 500.0;  // between the −3 dB points
    double CentreHz = 700.0;
};

// The presets: width and shape as the filters of transceivers have them.
CwFilter Filter250(double centreHz);
CwFilter Filter500(double centreHz);
CwFilter Filter2400(double centreHz);

enum class AgcKind { None, Fast, Slow, Hang };

enum class FadeKind {
    None,
    Sine,   // the amplitude swings between 1 and 1 − Depth at Hz
    Nulls,  // 20 dB nulls every 3–10 s, as a tumbling satellite's antenna gives
};

struct Fading {
    FadeKind Kind = FadeKind::None;
    double Depth = 0.5;
    double Hz = 0.3;
};

struct Receiver {
    CwFilter Filter;
    AgcKind Agc = AgcKind::None;
    Fading Fade;
};

// The amplitude the fading leaves at each sample, 1 at the peaks.
std::vector<double> FadeGain(const Fading& fade, std::size_t samples, double rate, std::uint64_t seed);

// Filters the sound in place as the receiver's CW filter does.
void ApplyFilter(std::vector<double>& sound, double rate, const CwFilter& filter);

// A receiver's AGC after the filter: fast attack, a decay of 0.1 s (Fast),
// 1 s (Slow) or 0.3 s after a hang of 0.5 s (Hang), 60 dB of gain at most,
// so the noise between marks is lifted as the gain comes back.
void ApplyAgc(std::vector<double>& sound, double rate, AgcKind kind);

// Key-down tone amplitude for an SNR in the filter, when the white noise
// at the antenna has standard deviation sigma at this sample rate (the
// filter's width counting as its bandwidth; 2500 Hz without one).
double ToneAmplitude(double snrInFilterDb, double sigma, double rate, const CwFilter& filter);

// The whole receiver: signal (fading applied to it), plus white noise of
// standard deviation sigma, through the filter and the AGC. Peaks are kept
// under full scale by one scale for the whole sound.
std::vector<float> Receive(std::vector<double> signal, double sigma, double rate, const Receiver& receiver,
                           std::uint64_t seed);

}  // namespace orvalt::audio::synth

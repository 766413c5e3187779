// SPDX-License-Identifier: GPL-3.0-or-later
#include "synth_receiver.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace orvalt::audio::synth {
namespace {

using Complex = std::complex<double>;

// A crystal filter's passband ripple (dB) and its poles per side of the
// band; a soft audio filter's.
constexpr double CrystalRippleDb = 0.5;
// Each prototype pole becomes one section (a conjugate pole pair) in Design, so the crystal filter
// runs four sections and the soft one two.
constexpr int CrystalOrder = 4;
constexpr int SoftOrder = 2;
// A deep null of a tumbling satellite: its depth, and the time it takes
// (the dip is Gaussian in dB with this width), one every 3–10 s.
constexpr double NullDepthDb = 20.0;
// The dip is Gaussian in dB: 0.4 s from a null's centre it is 20·e⁻¹ ≈ 7.4 dB deep.
constexpr double NullWidthSeconds = 0.4;
constexpr double NullEveryMinSeconds = 3.0;
constexpr double NullEveryMaxSeconds = 10.0;

// One section: 1 − z⁻² over 1 + a1 z⁻¹ + a2 z⁻², a zero at DC and one at
// half the rate, so each section is a band-pass of its own.
struct Section {
    // A1 is −2·Re(z) and A2 is |z|² of the section's upper pole; the section has no gain of its
    // own, and ApplyFilter sets the overall gain.
    double A1 = 0.0, A2 = 0.0;
    double S1 = 0.0, S2 = 0.0;  // transposed direct form II state

    // Numerator 1, 0, −1: y = x + S1, then S1 takes S2 − A1·y and S2 takes −x − A2·y; S1 and S2
    // carry over between samples.
    double Run(double x) {
        const double y = x + S1;
        S1 = S2 - A1 * y;
        S2 = -x - A2 * y;
        return y;
    }
    // Evaluates the section's transfer function at z = e^{jω}, used only to normalise the gain.
    Complex Response(double omega) const {
        const Complex z1 = std::polar(1.0, -omega);
        return (1.0 - z1 * z1) / (1.0 + A1 * z1 + A2 * z1 * z1);
    }
};

// The analogue low-pass prototype's poles (1 rad/s at its band edge), and
// how far its −3 dB point lies beyond that edge.
std::vector<Complex> PrototypePoles(FilterShape shape, double& edgeScale) {
    std::vector<Complex> poles;
    if (shape == FilterShape::Crystal) {
        const double epsilon = std::sqrt(std::pow(10.0, CrystalRippleDb / 10.0) - 1.0);
        const double a = std::asinh(1.0 / epsilon) / CrystalOrder;
        for (int k = 1; k <= CrystalOrder; ++k) {
            const double theta = std::numbers::pi * (2 * k - 1) / (2.0 * CrystalOrder);
            poles.emplace_back(-std::sinh(a) * std::sin(theta), std::cosh(a) * std::cos(theta));
        }
        // For the crystal filter this puts the −3 dB point at about 1.093 times the ripple edge;
        // the Butterworth's −3 dB point is the edge itself.
        edgeScale = std::cosh(std::acosh(1.0 / epsilon) / CrystalOrder);
    } else {
        for (int k = 1; k <= SoftOrder; ++k) {
            const double theta = std::numbers::pi * (2 * k + SoftOrder - 1) / (2.0 * SoftOrder);
            poles.push_back(std::polar(1.0, theta));
        }
        edgeScale = 1.0;
    }
    return poles;
}

std::vector<Section> Design(double rate, const CwFilter& filter) {
    double edgeScale = 1.0;
    const std::vector<Complex> prototype = PrototypePoles(filter.Shape, edgeScale);
    // WidthHz counts as the −3 dB width, so it is shrunk to the ripple width; e.g. Filter500 gives
    // a half-width of 500 / 1.093 / 2 ≈ 229 Hz.
    const double half = filter.WidthHz / edgeScale / 2.0;
    // Band edges warped for the bilinear transform.
    const auto warp = [&](double hz) { return 2.0 * rate * std::tan(std::numbers::pi * hz / rate); };
    // The edges are clamped to between 1 Hz and 1 Hz below Nyquist, which keeps the tangent finite
    // and positive.
    const double low = warp(std::max(1.0, filter.CentreHz - half));
    const double high = warp(std::min(rate / 2.0 - 1.0, filter.CentreHz + half));
    // The centre is the geometric mean of the warped edges, the centre the band-pass transform
    // maps to.
    const double w0 = std::sqrt(low * high);
    const double band = high - low;
    std::vector<Section> sections;
    for (const Complex& p : prototype) {
        // Low-pass to band-pass: each pole becomes the roots of s² − p·B·s + w0².
        const Complex b = p * band;
        const Complex root = std::sqrt(b * b - 4.0 * w0 * w0);
        for (const Complex s : {(b + root) / 2.0, (b - root) / 2.0}) {
            // Bilinear transform with sample rate rate: z = (1 + s/2fs) / (1 − s/2fs).
            const Complex z = (1.0 + s / (2.0 * rate)) / (1.0 - s / (2.0 * rate));
            // A1 and A2 depend only on Re(z) and |z|², so the conjugate pole would make the same
            // section.
            if (z.imag() <= 0.0) continue;  // its conjugate's section
            sections.push_back({-2.0 * z.real(), std::norm(z)});
        }
    }
    return sections;
}

}  // namespace

CwFilter Filter250(double centreHz) { return {FilterShape::Crystal, 250.0, centreHz}; }
CwFilter Filter500(double centreHz) { return {FilterShape::Crystal, 500.0, centreHz}; }
CwFilter Filter2400(double centreHz) {
    // An SSB filter's passband is 300–2700 Hz whatever the tone.
    (void)centreHz;
    return {FilterShape::Crystal, 2400.0, 1500.0};
}

// Sine swings between 1 and 1 − Depth from a random start phase. Nulls places dips starting within
// 0–3 s, 3–10 s apart, listed up to 1 s past the end so a null just beyond it still dims the tail.
// Any other kind leaves the gain at 1.
std::vector<double> FadeGain(const Fading& fade, std::size_t samples, double rate, std::uint64_t seed) {
    std::vector<double> gain(samples, 1.0);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit;
    if (fade.Kind == FadeKind::Sine) {
        const double phase = 2.0 * std::numbers::pi * unit(rng);
        for (std::size_t i = 0; i < samples; ++i)
            gain[i] =
                1.0 - fade.Depth * 0.5 *
                          (1.0 - std::cos(2.0 * std::numbers::pi * fade.Hz * static_cast<double>(i) / rate +
                                          phase));
    } else if (fade.Kind == FadeKind::Nulls) {
        const double seconds = static_cast<double>(samples) / rate;
        std::vector<double> nulls;
        for (double t = NullEveryMinSeconds * unit(rng); t < seconds + 1.0;
             t += NullEveryMinSeconds + (NullEveryMaxSeconds - NullEveryMinSeconds) * unit(rng))
            nulls.push_back(t);
        std::size_t next = 0;
        for (std::size_t i = 0; i < samples; ++i) {
            const double t = static_cast<double>(i) / rate;
            while (next + 1 < nulls.size() && nulls[next + 1] < t) ++next;
            double db = 0.0;
            for (std::size_t k = next; k < std::min(nulls.size(), next + 2); ++k) {
                const double x = (t - nulls[k]) / NullWidthSeconds;
                // The deeper dip wins rather than the dips adding; at a null's centre this gives
                // −20 dB, a gain of 0.1.
                db = std::min(db, -NullDepthDb * std::exp(-x * x));
            }
            gain[i] = std::pow(10.0, db / 20.0);
        }
    }
    return gain;
}

// The whole cascade is scaled to unity gain at CentreHz; the input is scaled before the sections,
// whose state runs through the whole sound in order.
void ApplyFilter(std::vector<double>& sound, double rate, const CwFilter& filter) {
    if (filter.Shape == FilterShape::None) return;
    std::vector<Section> sections = Design(rate, filter);
    Complex response = 1.0;
    for (const Section& s : sections) response *= s.Response(2.0 * std::numbers::pi * filter.CentreHz / rate);
    const double scale = 1.0 / std::abs(response);
    for (double& x : sound) {
        double y = x * scale;
        for (Section& s : sections) y = s.Run(y);
        x = y;
    }
}

// A peak detector with a 2 ms attack and a decay of 0.1 s (1 s for Slow, 0.3 s with a 0.5 s hang
// for Hang) sets the gain so its level comes out at Target. The gain never exceeds 1000 because
// the detector is floored at Target × 10⁻³.
void ApplyAgc(std::vector<double>& sound, double rate, AgcKind kind) {
    if (kind == AgcKind::None) return;
    constexpr double AttackSeconds = 0.002;
    constexpr double Target = 0.25;
    constexpr double Floor = Target * 1e-3;  // 60 dB of gain at most
    double decaySeconds = 0.1, hangSeconds = 0.0;
    if (kind == AgcKind::Slow) decaySeconds = 1.0;
    if (kind == AgcKind::Hang) decaySeconds = 0.3, hangSeconds = 0.5;
    // One-pole coefficients; e.g. at 8000 Hz the attack is 1 − e^(−1/16) ≈ 0.061 per sample.
    const double attack = 1.0 - std::exp(-1.0 / (AttackSeconds * rate));
    const double decay = 1.0 - std::exp(-1.0 / (decaySeconds * rate));
    const auto hang = static_cast<std::int64_t>(hangSeconds * rate);
    double detector = Floor;
    // The detector starts at the peak of the first 20 ms, so the opening samples are not boosted
    // by the full floor gain.
    for (std::size_t i = 0; i < std::min(sound.size(), static_cast<std::size_t>(0.02 * rate)); ++i)
        detector = std::max(detector, std::abs(sound[i]));
    std::int64_t held = 0;
    for (double& x : sound) {
        const double magnitude = std::abs(x);
        // A louder sample raises the detector and restarts the hang; a quieter one only lets it
        // decay once the hang has run out.
        if (magnitude > detector) {
            detector += attack * (magnitude - detector);
            held = hang;
        } else if (held > 0) {
            --held;
        } else {
            detector += decay * (magnitude - detector);
        }
        // The gain uses the detector already updated for this same sample.
        x *= Target / std::max(detector, Floor);
    }
}

// Noise of variance σ² is spread over 0 to rate/2, and only the filter's width (2500 Hz without a
// filter) counts. The tone power A²/2 is set to that noise times 10^(snr/10); e.g. σ 0.1, 8000 Hz,
// 500 Hz and 0 dB give A = 0.05.
double ToneAmplitude(double snrInFilterDb, double sigma, double rate, const CwFilter& filter) {
    const double band = filter.Shape == FilterShape::None ? 2500.0 : filter.WidthHz;
    const double noisePower = sigma * sigma * band / (rate / 2.0);
    return std::sqrt(2.0 * noisePower * std::pow(10.0, snrInFilterDb / 10.0));
}

// The order is fading, then noise (so nulls dim only the signal), then filter, AGC and peak limit.
// The fading and the noise take separate generators derived from the same seed.
std::vector<float> Receive(std::vector<double> signal, double sigma, double rate, const Receiver& receiver,
                           std::uint64_t seed) {
    const std::vector<double> gain = FadeGain(receiver.Fade, signal.size(), rate, seed);
    std::mt19937_64 rng(seed ^ 0x5bd1e995ULL);
    std::normal_distribution<double> gauss;
    for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = signal[i] * gain[i] + sigma * gauss(rng);
    ApplyFilter(signal, rate, receiver.Filter);
    ApplyAgc(signal, rate, receiver.Agc);
    double peak = 0.0;
    for (const double x : signal) peak = std::max(peak, std::abs(x));
    // Scaling only lowers the level: a peak of 1.9 gets 0.5, and any peak up to 0.95 is left as it
    // is.
    const double scale = peak > 0.95 ? 0.95 / peak : 1.0;
    std::vector<float> out(signal.size());
    std::transform(signal.begin(), signal.end(), out.begin(),
                   [&](double x) { return static_cast<float>(x * scale); });
    return out;
}

}  // namespace orvalt::audio::synth

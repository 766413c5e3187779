// SPDX-License-Identifier: GPL-3.0-or-later
#include "front_end.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>

#include "real_fft.h"

namespace orvalt::audio {
namespace {

constexpr double TargetWorkingRate = 6000.0;
constexpr double BasebandStepSeconds = 0.002;
// Seconds of spectrum frames behind the mixing point that the tone fit uses.
constexpr double FitHistorySeconds = 3.0;
// Seconds the mixer stays behind the newest spectrum frame, so the fit sees
// a little of the future; kept short for the live copy's delay.
constexpr double MixLookaheadSeconds = 0.1;
// The averaged spectrum's memory; long enough to lift a −12 dB tone clear of
// the noise, short enough to follow a 2 Hz/s drift.
constexpr double AverageSeconds = 2.5;
// Averaged tone bin over the noise floor from which a tone counts as found.
constexpr double ToneFoundRatio = 2.5;
// A frame's peak over the noise floor from which it is taken as key-down.
constexpr double KeyDownRatio = 8.0;
// Without a tone the mixer waits at most this long before it goes on anyway.
constexpr double AcquireWaitSeconds = 12.0;
constexpr double SettleSeconds = 2.0;
constexpr double OutlierHz = 20.0;
// A player that underruns inserts digital silence into the sound, which
// stretches the keying. When asked, runs of exact zeros within a noisy
// signal at least this long are taken out again; longer than the second
// bound, they are the silence of a muted or ended input and stay.
constexpr double DropoutMinSeconds = 0.002;
constexpr double DropoutMaxSeconds = 0.15;
// Digital silence is a dropout only within a noisy signal: noise power per
// working sample (full scale 1) above a few LSB of 16-bit noise, and few
// working samples exactly zero over the last seconds (a keyed tone without
// noise is zero in every gap). Other input keeps all its zeros as heard.
constexpr double DropoutNoiseFloor = 1e-8;
constexpr double SilentShareSeconds = 5.0;
constexpr double SilentShareAtMost = 0.2;
// Spectrum frames averaged before a peak may count as the tone.
constexpr int MinFrames = 12;

struct FrameEstimate {
    double Center = 0.0;  // working-rate sample index
    double Hz = 0.0;
    double Weight = 0.0;
};

}  // namespace

struct FrontEnd::State {
    double inputRate = 0.0;
    int factor = 1;
    double workRate = 0.0;
    std::vector<float> taps;
    std::vector<float> history;    // input samples not yet consumed by the decimator
    std::int64_t nextOutput = 0;   // input index of the next decimated sample (within history base)
    std::int64_t historyBase = 0;  // input index of history[0]

    std::vector<float> work;  // working-rate samples from workBase on
    std::int64_t workBase = 0;
    std::int64_t workEnd = 0;

    int fftSize = 0;
    int hop = 0;
    std::vector<float> window;
    double windowPower = 0.0;
    std::unique_ptr<RealFft> fft;
    std::int64_t nextFrame = 0;  // working index of the next frame's start
    int binLow = 0, binHigh = 0;
    std::vector<double> average;
    double noiseBin = 0.0;  // smoothed per-bin noise power
    int frames = 0;
    std::optional<double> tone;
    int toneBin = -1;
    int toneFrames = 0;  // frames in which a tone stood out
    std::deque<FrameEstimate> estimates;

    std::int64_t mixPos = 0;  // working index of the next sample to mix
    int dump = 1;             // working samples per baseband step
    double phase = 0.0;
    double lastHz = 0.0;
    bool acquired = false;
    std::vector<std::complex<float>> baseband;
    std::vector<float> noise;

    bool takeOutDropouts = false;
    // Working samples lately, and those exactly zero, each decayed over
    // SilentShareSeconds.
    double recentSamples = 0.0;
    double recentZeros = 0.0;
    double recentKeep = 1.0;  // the decay per working sample
    // Zeros held back until their run ends: a dropout to take out, or not.
    std::int64_t heldZeros = 0;
    bool inLongSilence = false;
    // Each dropout taken out: the input index (as fed on) where it was, and
    // all samples taken out up to and including it, so times stay true.
    std::vector<std::pair<std::int64_t, std::int64_t>> removed;

    State(double rate, bool dropouts) : inputRate(rate), takeOutDropouts(dropouts) {
        factor = std::max(1, static_cast<int>(std::floor(rate / TargetWorkingRate)));
        workRate = rate / factor;
        if (factor > 1) {
            // Everything above workRate - 1750 Hz would fold into the tone band.
            const double transition = workRate - 2.0 * 1750.0;
            const double cutoff = 1750.0 + transition / 2.0;
            int n = static_cast<int>(std::ceil(3.3 * rate / transition)) | 1;
            taps.resize(static_cast<std::size_t>(n));
            double sum = 0.0;
            for (int i = 0; i < n; ++i) {
                const double m = i - (n - 1) / 2.0;
                const double x = 2.0 * cutoff / rate;
                const double sinc =
                    m == 0.0 ? x : std::sin(std::numbers::pi * x * m) / (std::numbers::pi * m);
                const double hamming = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
                taps[static_cast<std::size_t>(i)] = static_cast<float>(sinc * hamming);
                sum += sinc * hamming;
            }
            for (float& t : taps) t = static_cast<float>(t / sum);
        } else {
            taps = {1.0f};
        }
        nextOutput = static_cast<std::int64_t>(taps.size()) - 1;

        fftSize = 1;
        while (fftSize < workRate / 7.0) fftSize *= 2;
        hop = fftSize / 2;
        window.resize(static_cast<std::size_t>(fftSize));
        for (int i = 0; i < fftSize; ++i) {
            window[static_cast<std::size_t>(i)] =
                static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / fftSize));
            windowPower += static_cast<double>(window[static_cast<std::size_t>(i)]) *
                           window[static_cast<std::size_t>(i)];
        }
        fft = std::make_unique<RealFft>(fftSize);
        binLow = static_cast<int>(std::ceil(ToneSearchLowHz * fftSize / workRate));
        binHigh =
            std::min(fftSize / 2 - 2, static_cast<int>(std::floor(ToneSearchHighHz * fftSize / workRate)));
        average.assign(static_cast<std::size_t>(fftSize / 2 + 1), 0.0);
        dump = std::max(1, static_cast<int>(std::lround(workRate * BasebandStepSeconds)));
        recentKeep = 1.0 - 1.0 / (SilentShareSeconds * workRate);
    }

    std::int64_t FedOn() const { return historyBase + static_cast<std::int64_t>(history.size()); }

    // Whether digital silence now would be a dropout rather than the signal's own.
    bool NoisySignal() const {
        return recentSamples >= workRate && recentZeros < SilentShareAtMost * recentSamples &&
               noiseBin / windowPower > DropoutNoiseFloor;
    }

    std::int64_t ShortestDropout() const { return static_cast<std::int64_t>(DropoutMinSeconds * inputRate); }
    std::int64_t LongestDropout() const { return static_cast<std::int64_t>(DropoutMaxSeconds * inputRate); }

    // Passes the input on to the decimator, holding a run of zeros back
    // until it is known whether it is a dropout.
    void TakeInput(const float* x, std::size_t n) {
        const auto zerosFrom = [&](std::size_t i) {
            while (i < n && x[i] == 0.0F) ++i;
            return i;
        };
        std::size_t i = 0;
        if (inLongSilence) {
            i = zerosFrom(0);
            Decimate(x, i);
            if (i == n) return;
            inLongSilence = false;
        } else if (heldZeros > 0) {
            i = zerosFrom(0);
            HoldZeros(static_cast<std::int64_t>(i), i < n);
            if (i == n) return;
        }
        // Short runs of zeros, common in quiet 16-bit sound, pass on with the rest.
        std::size_t segment = i;
        while (i < n) {
            if (x[i] != 0.0F) {
                ++i;
                continue;
            }
            const std::size_t end = zerosFrom(i);
            const auto run = static_cast<std::int64_t>(end - i);
            if (end == n || run >= ShortestDropout()) {
                Decimate(x + segment, i - segment);
                HoldZeros(run, end < n);
                segment = end;
            }
            i = end;
        }
        Decimate(x + segment, n - segment);
    }

    // Adds a run of zeros to the held ones; ended: a sound came after it.
    void HoldZeros(std::int64_t run, bool ended) {
        heldZeros += run;
        if (ended) {
            ReleaseZeros(true);
        } else if (heldZeros > LongestDropout()) {
            ReleaseZeros(false);
            inLongSilence = true;
        }
    }

    // The held run has ended (ended) or still goes on; it is taken out only
    // as a whole dropout within a noisy signal.
    void ReleaseZeros(bool ended) {
        if (ended && heldZeros >= ShortestDropout() && heldZeros <= LongestDropout() && NoisySignal()) {
            const std::int64_t before = removed.empty() ? 0 : removed.back().second;
            removed.emplace_back(FedOn(), before + heldZeros);
        } else if (heldZeros > 0) {
            const std::vector<float> zeros(static_cast<std::size_t>(heldZeros), 0.0F);
            Decimate(zeros.data(), zeros.size());
        }
        heldZeros = 0;
    }

    // Samples taken out before input index at (as fed on).
    std::int64_t RemovedBefore(double at) const {
        auto it = std::upper_bound(removed.begin(), removed.end(), at,
                                   [](double x, const auto& r) { return x < static_cast<double>(r.first); });
        return it == removed.begin() ? 0 : std::prev(it)->second;
    }

    void Decimate(const float* x, std::size_t n) {
        history.insert(history.end(), x, x + n);
        const auto ntaps = static_cast<std::int64_t>(taps.size());
        const std::int64_t end = historyBase + static_cast<std::int64_t>(history.size());
        while (nextOutput < end) {
            const float* h = history.data() + (nextOutput - ntaps + 1 - historyBase);
            float acc = 0.0f;
            for (std::int64_t i = 0; i < ntaps; ++i) acc += h[i] * taps[static_cast<std::size_t>(i)];
            work.push_back(acc);
            ++workEnd;
            recentSamples = recentSamples * recentKeep + 1.0;
            recentZeros = recentZeros * recentKeep + (acc == 0.0F ? 1.0 : 0.0);
            nextOutput += factor;
        }
        const std::int64_t keepFrom = nextOutput - ntaps + 1;
        if (keepFrom - historyBase > 65536) {
            history.erase(history.begin(), history.begin() + (keepFrom - historyBase));
            historyBase = keepFrom;
        }
    }

    double BinHz(double bin) const { return bin * workRate / fftSize; }

    void Analyse() {
        while (nextFrame + fftSize <= workEnd) {
            const float* x = work.data() + (nextFrame - workBase);
            float* in = fft->Input();
            for (int i = 0; i < fftSize; ++i) in[i] = x[i] * window[static_cast<std::size_t>(i)];
            fft->Execute();
            std::vector<double> power(static_cast<std::size_t>(fftSize / 2 + 1));
            for (std::size_t k = 0; k < power.size(); ++k) power[k] = fft->Power(static_cast<int>(k));
            std::vector<double> band(power.begin() + binLow, power.begin() + binHigh + 1);
            std::nth_element(band.begin(), band.begin() + static_cast<std::ptrdiff_t>(band.size() / 2),
                             band.end());
            // The median of an exponential variable is ln 2 times its mean.
            const double frameNoise = band[band.size() / 2] / std::numbers::ln2;
            ++frames;
            const double alpha = std::max(hop / (AverageSeconds * workRate), 1.0 / frames);
            noiseBin += alpha * (frameNoise - noiseBin);
            for (std::size_t k = 0; k < power.size(); ++k) average[k] += alpha * (power[k] - average[k]);

            int best = binLow;
            for (int k = binLow; k <= binHigh; ++k)
                if (average[static_cast<std::size_t>(k)] > average[static_cast<std::size_t>(best)]) best = k;
            if (frames >= MinFrames && average[static_cast<std::size_t>(best)] > ToneFoundRatio * noiseBin) {
                ++toneFrames;
                toneBin = best;
                tone = BinHz(best + Vertex(average, best));
            } else if (frames >= MinFrames && toneBin >= 0 &&
                       average[static_cast<std::size_t>(toneBin)] < 1.2 * noiseBin) {
                tone.reset();
            }
            if (toneBin >= 0) {
                int peak = toneBin;
                for (int k = std::max(binLow, toneBin - 3); k <= std::min(binHigh, toneBin + 3); ++k)
                    if (power[static_cast<std::size_t>(k)] > power[static_cast<std::size_t>(peak)]) peak = k;
                const double ratio = power[static_cast<std::size_t>(peak)] / std::max(frameNoise, 1e-30);
                if (ratio > KeyDownRatio) {
                    estimates.push_back({nextFrame + fftSize / 2.0, BinHz(peak + Vertex(power, peak)),
                                         std::min(ratio, 1000.0)});
                }
            }
            nextFrame += hop;
        }
    }

    // Offset of a peak's vertex from its bin, by a parabola through the log powers.
    static double Vertex(const std::vector<double>& p, int k) {
        const double a = std::log(std::max(p[static_cast<std::size_t>(k - 1)], 1e-30));
        const double b = std::log(std::max(p[static_cast<std::size_t>(k)], 1e-30));
        const double c = std::log(std::max(p[static_cast<std::size_t>(k + 1)], 1e-30));
        const double d = a - 2.0 * b + c;
        return d < 0.0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
    }

    // The tone line (Hz at mixStart, Hz per working sample) from the frame
    // estimates around the mixing point.
    std::pair<double, double> ToneLine(double at) {
        const double history = FitHistorySeconds * workRate;
        const double ahead = at + (MixLookaheadSeconds + 0.2) * workRate;
        while (!estimates.empty() && estimates.front().Center < at - history) estimates.pop_front();
        double sw = 0, st = 0, sf = 0, stt = 0, stf = 0;
        double first = at, last = at;
        int used = 0;
        for (const FrameEstimate& e : estimates) {
            if (e.Center > ahead) break;
            // Frames read before the averaged spectrum settled, or caught by
            // another carrier, sit far from the tone and would drag the fit.
            if (tone && std::abs(e.Hz - *tone) > OutlierHz) continue;
            const double t = e.Center - at;
            first = std::min(first, e.Center);
            last = std::max(last, e.Center);
            sw += e.Weight;
            st += e.Weight * t;
            sf += e.Weight * e.Hz;
            stt += e.Weight * t * t;
            stf += e.Weight * t * e.Hz;
            ++used;
        }
        if (sw <= 0.0) return {tone.value_or(lastHz), 0.0};
        const double meanT = st / sw, meanF = sf / sw;
        const double var = stt / sw - meanT * meanT;
        // A slope needs estimates spread over a second or more; a short or
        // thin fit is drawn towards no drift.
        const double prior = 1.0 * workRate * workRate;
        double slope = used >= 6 ? (stf / sw - meanT * meanF) / (var + prior) : 0.0;
        // A satellite's drift stays within a few Hz/s; more is noise in the fit.
        const double maxSlope = 4.0 / workRate;
        slope = std::clamp(slope, -maxSlope, maxSlope);
        // Never extrapolate backwards beyond the first estimate.
        const double from = std::max(at, first) - at;
        return {meanF + slope * (from - meanT), at < first ? 0.0 : slope};
    }

    void Mix(std::int64_t until) {
        if (!acquired) {
            // The first mix uses the fit over what came before, so the tone
            // must have been followed for a while: a weak signal's first
            // estimates are off by several Hz.
            const bool settled = toneFrames * hop >= SettleSeconds * workRate;
            if (!settled && until - mixPos < AcquireWaitSeconds * workRate) return;
            acquired = true;
        }
        until = mixPos + (until - mixPos) / dump * dump;
        // In pieces of about a frame, each with the fit around it.
        const std::int64_t piece = std::max<std::int64_t>(dump, hop / dump * dump);
        while (until - mixPos > piece) MixPiece(mixPos + piece);
        MixPiece(until);
    }

    void MixPiece(std::int64_t until) {
        if (until <= mixPos) return;
        auto [hz, slope] = ToneLine(static_cast<double>(mixPos));
        const double step = 2.0 * std::numbers::pi / workRate;
        const float* x = work.data() + (mixPos - workBase);
        const std::int64_t count = until - mixPos;
        for (std::int64_t i = 0; i < count; i += dump) {
            // Within one 2 ms step the drift is negligible: one rotation per step.
            const double f = hz + slope * (static_cast<double>(i) + dump / 2.0);
            std::complex<double> osc(std::cos(phase), -std::sin(phase));
            const std::complex<double> turn(std::cos(step * f), -std::sin(step * f));
            std::complex<double> acc{0.0, 0.0};
            for (int j = 0; j < dump; ++j) {
                acc += static_cast<double>(x[i + j]) * osc;
                osc *= turn;
            }
            phase += step * f * dump;
            phase = std::fmod(phase, 2.0 * std::numbers::pi);
            baseband.emplace_back(static_cast<float>(acc.real()), static_cast<float>(acc.imag()));
            // Mixing keeps a real white noise's variance; the sum adds it up
            // per step. A step of digital silence within a noisy signal heard
            // nothing: sound was lost there, and it tells neither key-down nor
            // key-up.
            const bool lost = !takeOutDropouts &&
                              std::all_of(x + i, x + i + dump, [](float v) { return v == 0.0F; }) &&
                              NoisySignal();
            noise.push_back(lost ? ErasedStep : static_cast<float>(dump * noiseBin / windowPower));
        }
        lastHz = hz + slope * static_cast<double>(count);
        mixPos = until;
        const std::int64_t keepFrom = std::min(mixPos, nextFrame);
        if (keepFrom - workBase > 65536) {
            work.erase(work.begin(), work.begin() + (keepFrom - workBase));
            workBase = keepFrom;
        }
    }
};

FrontEnd::FrontEnd(double inputRate, bool takeOutDropouts)
    : s_(std::make_unique<State>(inputRate, takeOutDropouts)) {}
FrontEnd::~FrontEnd() = default;

void FrontEnd::Push(const float* samples, std::size_t n) {
    if (s_->takeOutDropouts) {
        s_->TakeInput(samples, n);
    } else {
        s_->Decimate(samples, n);
    }
    s_->Analyse();
    const auto lookahead = static_cast<std::int64_t>(MixLookaheadSeconds * s_->workRate);
    const std::int64_t analysed = s_->nextFrame - s_->hop + s_->fftSize / 2;
    s_->Mix(std::max<std::int64_t>(s_->mixPos, analysed - lookahead));
}

void FrontEnd::Flush() {
    if (s_->heldZeros > 0) s_->ReleaseZeros(false);
    s_->acquired = true;
    s_->Mix(s_->workEnd);
}

void FrontEnd::Take(std::vector<std::complex<float>>& baseband, std::vector<float>& noise) {
    baseband.insert(baseband.end(), s_->baseband.begin(), s_->baseband.end());
    noise.insert(noise.end(), s_->noise.begin(), s_->noise.end());
    s_->baseband.clear();
    s_->noise.clear();
}

double FrontEnd::BasebandRate() const { return s_->workRate / s_->dump; }

double FrontEnd::SecondsAt(std::int64_t k) const {
    const double delay = (static_cast<double>(s_->taps.size()) - 1.0) / 2.0;
    const double fedOn =
        static_cast<double>(k) * s_->dump * s_->factor + (static_cast<double>(s_->taps.size()) - 1.0) - delay;
    return (fedOn + static_cast<double>(s_->RemovedBefore(fedOn))) / s_->inputRate;
}

std::optional<double> FrontEnd::Tone() const { return s_->tone; }

}  // namespace orvalt::audio

// SPDX-License-Identifier: GPL-3.0-or-later
#include "front_end.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

#include "real_fft.h"

namespace orvalt::audio {
namespace {

// The working rate is the input's divided down to no less than this, which
// leaves room above the passband for a short decimation filter.
constexpr double TargetWorkingRate = 8000.0;
constexpr double StepSeconds = 0.002;
// The highest tone the decimation filter keeps whole.
constexpr double KeptHz = PassbandHighHz + 50.0;
// How long everything is held for the later stages: a record and the pause
// around it, with room for a stage that starts again from a record's start.
constexpr double HoldSeconds = 150.0;
// A sample further from zero than this is no sound (a float file's garbage).
constexpr float LargestSample = 64.0F;
// The floor of each bin follows the lower quartile of its power, up by the
// first step and down by the second (nats a frame): a keyed tone, key-down
// for half the time or more, would lift its bin's median to its own level
// and hide itself; its lower quartile stays near the noise. Noise 10 dB up
// is followed within about 6 s.
constexpr double FloorUp = 0.006;
constexpr double FloorDown = 0.018;
// Within the first frames (3 s) the floors start again from a frame when
// this many frames in a row (a quarter of a second) stood far over them.
constexpr int EarlyFrames = 190;
constexpr int LowFloorFrames = 16;
// The lower quartile of noise power is this share of its mean (−ln 0.75),
// and the median ln 2 of it.
constexpr double QuartileShare = 0.28768207245178;
constexpr double MedianOverQuartile = std::numbers::ln2 / QuartileShare;
// A frame whose noise stands this far over its usual gain across the band is
// a crash: its steps carry no evidence.
constexpr double CrashGain = 8.0;
// ...and its median bin is within this share of its loudest one; noise up
// for longer than the last bound is louder noise, not a crash.
constexpr double CrashFlatness = 2e-3;
constexpr double CrashMostSeconds = 0.5;
// The usual gain is the median of the gains of frames that were no crash,
// followed by this many nats a frame. It is 1 in noise whose power spreads
// as a noise's should; a codec at a low rate leaves many bins empty, so its
// lower quartiles sit far under the mean and every frame would read as a
// crash, the floors then never followed.
constexpr double UsualGainStep = 0.03;
// The floor in use is no lower than this share of the loudest bin (−50 dB),
// which is let down by this many nats a second.
constexpr double RelativeFloor = 1e-5;
constexpr double LoudestDecay = 0.7;
// The receiver's passband: bins whose floor lies within this many nats
// (30 dB) of the floor that this share of the bins reach, and this many
// nats (3 dB) over the least floor in use (a station 40 dB over the noise
// per bin puts that 10 dB under the noise); at least this many bins of
// them, else every bin counts: a CW filter 150 Hz wide holds 9 or more,
// more than a keyed tone's own lobe.
constexpr double PassbandDepth = 6.9;
constexpr int BandEveryFrames = 16;
// The bins left out must lie this many nats (20 dB) under the passband's,
// in the median, to be a filter's stopband.
constexpr double StopbandDepth = 4.6;
constexpr double BandTopShare = 0.9;
constexpr double AboveLeast = 0.7;
constexpr std::size_t MinBandBins = 9;
// The upper quartile of noise power over its lower quartile is ln 4 over
// −ln 0.75 (6.8 dB; in nats); a bin spreading by more than the second bound
// (a power ratio, 20 dB: noise pumped by an AGC stays well under it) holds a
// keyed tone, not noise.
constexpr double NoiseSpread = 1.571;
constexpr double MostSpread = 100.0;
// A floor starts at the median of the first frame's bins this far either
// side (17 bins, 270 Hz: a keyed tone's lobe of five cannot lift it, a
// 250 Hz filter's passband can) where that
// lies more than StartSnap nats (10 dB) from the band's median: the median
// of so few bins of noise swings by a few dB, the band's hardly.
constexpr std::ptrdiff_t StartReachBins = 8;
constexpr double StartSnap = 2.3;
// Floors are kept for NoiseAt every this many frames.
constexpr int FloorEvery = 16;
// The noise at a tone comes from bins this far to either side of it (Hz),
// clear of the tone's own keying sidebands.
constexpr double SideNearHz = 45.0;
constexpr double SideFarHz = 150.0;
// The bins beside a bin whose floors bound its own (see ToneFreeFloor).
constexpr int SideNearBin = 2;
constexpr int SideFarBin = 5;
constexpr int SideBins = SideFarBin - SideNearBin + 1;
// Sides whose floors differ by more than this power ratio (6 dB) put the
// tone on a filter's skirt.
constexpr double SkirtRatio = 4.0;
// Power floors in full-scale units, so silence never divides by zero; the
// noise per working sample is taken as no less than −120 dB, below the
// rounding of 16-bit sound.
constexpr double LeastPower = 1e-20;
constexpr double LeastNoise = 1e-12;
// A player that underruns inserts digital silence into the sound, which
// stretches the keying. Live, runs of exact zeros within a noisy signal at
// least this long are taken out again; longer than the second bound, they
// are the silence of a muted or ended input and stay.
constexpr double DropoutMinSeconds = 0.002;
constexpr double DropoutMaxSeconds = 0.15;
// Digital silence is a dropout or lost sound only within a noisy signal:
// noise per working sample above a few LSB of 16-bit sound, and few working
// samples exactly zero over the last seconds (a keyed tone without noise is
// zero in every gap). Other input keeps all its zeros as heard.
constexpr double NoisyFloor = 1e-8;
// ...and where the sound just before the zeros was as loud as the noise, at
// least this share of it: an MP3 decoder gives zeros for a granule that held
// nothing, after its last samples died away to nearly nothing.
constexpr double LostEdgeShare = 0.01;
constexpr double SilentShareSeconds = 5.0;
constexpr double SilentShareAtMost = 0.2;

struct FloorSnapshot {
    std::int64_t Frame = 0;
    std::vector<float> Floor;  // noise mean per passband bin, per working sample
    // The sound had noise: without it, the floors beside a tone are its
    // own splatter, which tells nothing of a filter's skirt.
    bool Noisy = true;
};

// Watches a passband spectrum for sound far over its noise across the whole
// band. Each bin's floor follows the lower quartile of its power; a frame's
// gain is its median bin over those floors; a crash stands far over the gain
// usual lately and covers the band: its median bin near its loudest, where a
// keyed tone, even hard keyed, leaves the median far below its own bin.
// Noise that stays up is no crash but louder noise, which the floors follow.
// Only the bins the receiver lets noise through count for the gain and the
// crash: outside a CW filter the floors lie tens of dB down, near the
// rounding of the sound, and their ratios tell nothing of the noise.
class BandWatch {
  public:
    BandWatch(int bins, int mostCrashFrames)
        : logFloor_(static_cast<std::size_t>(bins), 0.0),
          floor_(static_cast<std::size_t>(bins), 1.0),
          upper_(static_cast<std::size_t>(bins), 1.0),
          inBand_(static_cast<std::size_t>(bins), 1),
          mostCrash_(mostCrashFrames) {}

    const std::vector<double>& LogFloor() const { return logFloor_; }
    // Whether noise comes through at bin k, as the floors tell.
    bool InBand(std::size_t k) const { return inBand_[k] != 0; }

    // Judges a frame of bin powers (none when the frame heard nothing), its
    // floors no lower than least; returns whether it is a crash, and its
    // gain. Sound without noise (a keyed tone whose gaps are digital
    // silence) has no passband to find: every bin counts.
    bool Judge(const std::vector<double>* power, double least, bool noisy, float& gain) {
        gain = 0.0F;
        bool over = false;
        if (power != nullptr) {
            if (!started_ || StartAgain(*power, least)) Start(*power);
            // The floors move a dB or so in BandEveryFrames: the band is
            // found again that often.
            if (!noisy) {
                std::fill(inBand_.begin(), inBand_.end(), 1);
                sinceBand_ = BandEveryFrames;
            } else if (++sinceBand_ >= BandEveryFrames) {
                FindBand(least);
                sinceBand_ = 0;
            }
            ratio_.clear();
            for (std::size_t k = 0; k < power->size(); ++k)
                if (inBand_[k]) ratio_.push_back((*power)[k] / std::max(floor_[k], least));
            const std::size_t mid = ratio_.size() / 2;
            std::nth_element(ratio_.begin(), ratio_.begin() + static_cast<std::ptrdiff_t>(mid), ratio_.end());
            gain = static_cast<float>(ratio_[mid] / MedianOverQuartile);
            if (gain > CrashGain * std::exp(logUsualGain_)) {
                ratio_.clear();
                for (std::size_t k = 0; k < power->size(); ++k)
                    if (inBand_[k]) ratio_.push_back((*power)[k]);
                std::nth_element(ratio_.begin(), ratio_.begin() + static_cast<std::ptrdiff_t>(mid),
                                 ratio_.end());
                const double loudest = *std::max_element(power->begin(), power->end());
                over = ratio_[mid] > CrashFlatness * loudest;
            }
        }
        if (!over) {
            crashRun_ = 0;
            louder_ = false;
        } else if (!louder_ && ++crashRun_ > mostCrash_) {
            louder_ = true;
        }
        const bool crash = over && !louder_;
        if (!crash && gain > 0.0F)
            logUsualGain_ += std::log(gain) > logUsualGain_ ? UsualGainStep : -UsualGainStep;
        return crash;
    }

    // Whether the floors started again at the last frame judged.
    bool TakeRestart() { return std::exchange(restarted_, false); }

    // Follows a frame that was heard and no crash.
    void Follow(const std::vector<double>& power) {
        // Each floor is kept as its logarithm and as a power, stepped alike,
        // so no frame takes a logarithm or an exponential per bin.
        static const double up = std::exp(FloorUp), down = std::exp(-FloorDown);
        for (std::size_t k = 0; k < logFloor_.size(); ++k) {
            const bool overFloor = power[k] > floor_[k];
            logFloor_[k] += overFloor ? FloorUp : -FloorDown;
            floor_[k] *= overFloor ? up : down;
            upper_[k] *= power[k] > upper_[k] ? 1.0 / down : 1.0 / up;
        }
    }

  private:
    // Each floor starts at the first frame's median over the band, not at
    // a bin's own value, which may be a tone; but where the median of the
    // bins around it lies further from the band's than StartSnap, at that:
    // a CW filter's passband and the quiet outside it both lie tens of dB
    // from the band's median, and the floors would take many seconds to
    // get there.
    void Start(const std::vector<double>& power) {
        const auto n = static_cast<std::ptrdiff_t>(power.size());
        std::vector<double> near = power;
        std::nth_element(near.begin(), near.begin() + n / 2, near.end());
        const double band = std::log(near[static_cast<std::size_t>(n / 2)] / MedianOverQuartile);
        for (std::ptrdiff_t k = 0; k < n; ++k) {
            near.assign(power.begin() + std::max<std::ptrdiff_t>(0, k - StartReachBins),
                        power.begin() + std::min(n, k + StartReachBins + 1));
            std::nth_element(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(near.size() / 2),
                             near.end());
            const double own = std::log(near[near.size() / 2] / MedianOverQuartile);
            logFloor_[static_cast<std::size_t>(k)] = std::abs(own - band) > StartSnap ? own : band;
            floor_[static_cast<std::size_t>(k)] = std::exp(logFloor_[static_cast<std::size_t>(k)]);
            upper_[static_cast<std::size_t>(k)] =
                std::exp(logFloor_[static_cast<std::size_t>(k)] + NoiseSpread);
        }
        started_ = true;
    }

    // Whether the floors, early on, have lain far under the sound for
    // frames on end: the first frames heard were a codec's priming or a
    // receiver coming up, not the noise. They start again from the frame.
    bool StartAgain(const std::vector<double>& power, double least) {
        if (judged_ >= EarlyFrames) return false;
        ++judged_;
        ratio_.clear();
        for (std::size_t k = 0; k < power.size(); ++k)
            ratio_.push_back(power[k] / std::max(floor_[k], least));
        const std::size_t mid = ratio_.size() / 2;
        std::nth_element(ratio_.begin(), ratio_.begin() + static_cast<std::ptrdiff_t>(mid), ratio_.end());
        lowRun_ = ratio_[mid] / MedianOverQuartile > CrashGain ? lowRun_ + 1 : 0;
        if (lowRun_ < LowFloorFrames) return false;
        lowRun_ = 0;
        restarted_ = true;
        return true;
    }

    // The bins whose floor lies within PassbandDepth of the passband's
    // usual floor, clear of the least floor in use, and whose power spreads
    // as a noise's does: a clean keyed tone's bins, keyed down and silent
    // by turns, spread by tens of dB and are no passband.
    void FindBand(double least) {
        sorted_ = logFloor_;
        const auto top = static_cast<std::ptrdiff_t>(static_cast<double>(sorted_.size() - 1) * BandTopShare);
        std::nth_element(sorted_.begin(), sorted_.begin() + top, sorted_.end());
        const double edge =
            std::max(sorted_[static_cast<std::size_t>(top)] - PassbandDepth, std::log(least) + AboveLeast);
        std::size_t count = 0;
        for (std::size_t k = 0; k < logFloor_.size(); ++k) {
            inBand_[k] = logFloor_[k] > edge && upper_[k] < MostSpread * floor_[k] ? 1 : 0;
            count += inBand_[k];
        }
        // Sound of silence, or without noise at all, or bins left out that
        // are no stopband (noise an AGC pumps, a floor near the least):
        // every bin then counts.
        if (count < MinBandBins || !Stopband()) std::fill(inBand_.begin(), inBand_.end(), 1);
    }

    // Whether the bins left out lie, in the median, StopbandDepth under the
    // bins kept: a filter's stopband, not noise that merely moves.
    bool Stopband() {
        std::vector<double>& in = sorted_;
        std::vector<double>& out = ratio_;
        in.clear();
        out.clear();
        for (std::size_t k = 0; k < logFloor_.size(); ++k) (inBand_[k] ? in : out).push_back(logFloor_[k]);
        if (out.empty()) return true;
        const auto median = [](std::vector<double>& v) {
            std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        return median(out) < median(in) - StopbandDepth;
    }

    std::vector<double> logFloor_;  // per bin, log of the lower quartile of the power
    std::vector<double> floor_;     // the same as a power
    std::vector<double> upper_;     // per bin, the upper quartile of the power
    std::vector<char> inBand_;      // per bin: noise comes through there
    std::vector<double> ratio_;     // scratch
    std::vector<double> sorted_;    // scratch
    int mostCrash_;
    bool started_ = false;
    bool restarted_ = false;
    int judged_ = 0;                   // frames judged, up to EarlyFrames
    int lowRun_ = 0;                   // early frames in a row far over the floors
    int sinceBand_ = BandEveryFrames;  // frames since the band was found
    double logUsualGain_ = 0.0;
    int crashRun_ = 0;     // frames in a row taken as a crash
    bool louder_ = false;  // the noise has stayed up too long for a crash
};

}  // namespace

struct FrontEnd::State {
    double inputRate = 0.0;
    bool live = false;
    int factor = 1;
    double workRate = 0.0;
    int dump = 1;
    int frameSize = 0;
    int hop = 0;
    int lowBin = 0, binCount = 0;

    // Decimation.
    std::vector<float> taps;
    std::vector<float> history;  // input not yet consumed by the decimator
    std::int64_t historyBase = 0;
    std::int64_t nextOutput = 0;  // input index (as fed on) of the next working sample

    // Input samples that were no sound, as intervals of input index (fed on).
    std::deque<std::pair<std::int64_t, std::int64_t>> bad;

    // Working samples from workBase on.
    std::vector<float> work;
    std::int64_t workBase = 0;
    std::int64_t workEnd = 0;

    // Spectrum.
    std::vector<float> window;
    double windowPower = 0.0;
    std::unique_ptr<RealFft> fft;
    std::int64_t nextFrame = 0;
    std::optional<BandWatch> spectrum;       // the frames' passband bins
    mutable std::vector<double> sideMedian;  // scratch of ToneFreeFloors
    // The floor near a tone last asked for, by snapshot and whole hertz.
    mutable std::int64_t nearFrame = -1;
    mutable std::int64_t nearHz = 0;
    mutable double nearFloor = 0.0;
    double logLoudest = -1e300;  // log of the loudest bin lately, held and let down slowly
    std::vector<SpectrumFrame> fresh;
    std::deque<float> gains;   // per frame from gainBase on
    std::deque<float> leasts;  // the least noise per working sample, per frame likewise
    std::int64_t gainBase = 0;
    std::deque<FloorSnapshot> floors;
    double bandNoise = 0.0;

    // Step states from stateBase on; the steps before StepsKnown are final.
    std::deque<StepState> states;
    std::int64_t stateBase = 0;
    std::int64_t stepsKnown = 0;
    bool flushed = false;
    // Recorded: a run of zero steps, and whether it is lost sound.
    bool inZeroRun = false;
    bool zeroRunLost = false;

    // Zeros lately among the working samples, each decayed over SilentShareSeconds.
    double recentSamples = 0.0;
    double recentZeros = 0.0;
    double recentKeep = 1.0;
    // Live: zeros held back until their run ends, and each dropout taken
    // out (input index as fed on, all samples taken out up to it).
    std::int64_t heldZeros = 0;
    bool inLongSilence = false;
    std::deque<std::pair<std::int64_t, std::int64_t>> removed;
    std::int64_t removedBase = 0;  // taken out before the first entry still held

    State(double rate, SoundSource source) : inputRate(rate), live(source == SoundSource::Live) {
        factor = std::max(1, static_cast<int>(std::floor(rate / TargetWorkingRate)));
        workRate = rate / factor;
        if (factor > 1) {
            // Everything above workRate - KeptHz would fold into the passband.
            const double transition = workRate - 2.0 * KeptHz;
            const double cutoff = KeptHz + transition / 2.0;
            const int n = static_cast<int>(std::ceil(3.3 * rate / transition)) | 1;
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
            taps = {1.0F};
        }
        nextOutput = static_cast<std::int64_t>(taps.size()) - 1;
        dump = std::max(1, static_cast<int>(std::lround(workRate * StepSeconds)));
        hop = HopSteps * dump;
        frameSize = FrameSteps * dump;
        window.resize(static_cast<std::size_t>(frameSize));
        for (int i = 0; i < frameSize; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / frameSize);
            window[static_cast<std::size_t>(i)] = static_cast<float>(w);
            windowPower += w * w;
        }
        fft = std::make_unique<RealFft>(frameSize);
        const double binHz = workRate / frameSize;
        lowBin = static_cast<int>(std::floor(PassbandLowHz / binHz)) - 1;
        const int highBin =
            std::min(frameSize / 2 - 1, static_cast<int>(std::ceil(PassbandHighHz / binHz)) + 1);
        binCount = highBin - lowBin + 1;
        spectrum.emplace(binCount, static_cast<int>(CrashMostSeconds * workRate / hop));
        recentKeep = 1.0 - 1.0 / (SilentShareSeconds * workRate);
    }

    std::int64_t FedOn() const { return historyBase + static_cast<std::int64_t>(history.size()); }

    // Few working samples exactly zero lately: a keyed tone without noise
    // is zero in every gap.
    bool FewZeros() const { return recentZeros < SilentShareAtMost * recentSamples; }

    bool NoisySignal() const { return recentSamples >= workRate && FewZeros() && bandNoise > NoisyFloor; }

    std::int64_t ShortestDropout() const { return static_cast<std::int64_t>(DropoutMinSeconds * inputRate); }
    std::int64_t LongestDropout() const { return static_cast<std::int64_t>(DropoutMaxSeconds * inputRate); }

    // Replaces samples that are no sound by zeros and notes where they were.
    void Take(const float* x, std::size_t n) {
        std::vector<float> clean;
        std::size_t from = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isfinite(x[i]) && std::abs(x[i]) <= LargestSample) continue;
            if (clean.empty()) clean.assign(x, x + n);
            clean[i] = 0.0F;
            const std::int64_t at = FedOn() + heldZeros + static_cast<std::int64_t>(i - from);
            if (!bad.empty() && bad.back().second == at) {
                bad.back().second = at + 1;
            } else {
                bad.emplace_back(at, at + 1);
            }
        }
        const float* use = clean.empty() ? x : clean.data();
        if (live) {
            TakeLive(use, n);
        } else {
            Decimate(use, n);
        }
    }

    // Passes live input on to the decimator, holding a run of zeros back
    // until it is known whether it is a dropout.
    void TakeLive(const float* x, std::size_t n) {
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
            const std::int64_t before = removed.empty() ? removedBase : removed.back().second;
            removed.emplace_back(FedOn(), before + heldZeros);
            // Bad samples noted after the held zeros move back with them.
            for (auto& [a, b] : bad) {
                if (a >= FedOn()) a -= heldZeros, b -= heldZeros;
            }
        } else if (heldZeros > 0) {
            const std::vector<float> zeros(static_cast<std::size_t>(heldZeros), 0.0F);
            Decimate(zeros.data(), zeros.size());
        }
        heldZeros = 0;
    }

    std::int64_t RemovedBefore(double at) const {
        auto it = std::upper_bound(removed.begin(), removed.end(), at,
                                   [](double x, const auto& r) { return x < static_cast<double>(r.first); });
        return it == removed.begin() ? removedBase : std::prev(it)->second;
    }

    void Decimate(const float* x, std::size_t n) {
        history.insert(history.end(), x, x + n);
        const auto ntaps = static_cast<std::int64_t>(taps.size());
        const std::int64_t end = FedOn();
        while (nextOutput < end) {
            const float* h = history.data() + (nextOutput - ntaps + 1 - historyBase);
            // Four running sums, so the products do not wait on each other.
            float part[4] = {0.0F, 0.0F, 0.0F, 0.0F};
            std::int64_t i = 0;
            for (; i + 4 <= ntaps; i += 4)
                for (int j = 0; j < 4; ++j) part[j] += h[i + j] * taps[static_cast<std::size_t>(i + j)];
            for (; i < ntaps; ++i) part[0] += h[i] * taps[static_cast<std::size_t>(i)];
            const float acc = (part[0] + part[1]) + (part[2] + part[3]);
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

    // Input index (as fed on) of working sample w's centre.
    double InputIndexOf(std::int64_t w) const {
        return static_cast<double>(w) * factor + (static_cast<double>(taps.size()) - 1.0) / 2.0;
    }

    // Mean square of the samples that are not zero in the two steps before
    // working sample w.
    double NoiseBefore(std::int64_t w) const {
        double sum = 0.0;
        int count = 0;
        for (std::int64_t v = std::max(workBase, w - 2 * dump); v < w; ++v) {
            const double x = WorkAt(v);
            if (x == 0.0) continue;
            sum += x * x;
            ++count;
        }
        return count == 0 ? 0.0 : sum / count;
    }

    double WorkAt(std::int64_t w) const {
        return w < workEnd ? work[static_cast<std::size_t>(w - workBase)] : 0.0;
    }

    void Analyse(bool final) {
        while (nextFrame * hop + frameSize <= workEnd || (final && nextFrame * hop < workEnd)) {
            const std::int64_t start = nextFrame * hop;
            float* in = fft->Input();
            bool allZero = true;
            for (int i = 0; i < frameSize; ++i) {
                const double v = WorkAt(start + i);
                allZero = allZero && v == 0.0;
                in[i] = static_cast<float>(v) * window[static_cast<std::size_t>(i)];
            }
            fft->Execute();
            SpectrumFrame frame;
            frame.Index = nextFrame;
            frame.Ratio.assign(static_cast<std::size_t>(binCount), 0.0F);
            std::vector<double> power(static_cast<std::size_t>(binCount));
            for (int k = 0; k < binCount; ++k)
                power[static_cast<std::size_t>(k)] = std::max(fft->Power(lowBin + k), LeastPower);
            if (!allZero) {
                const double loudest = *std::max_element(power.begin(), power.end());
                logLoudest = std::max(logLoudest - LoudestDecay * hop / workRate, std::log(loudest));
            }
            float gain = 0.0F;
            const bool crash = spectrum->Judge(allZero ? nullptr : &power,
                                               std::exp(logLoudest) * RelativeFloor, FewZeros(), gain);
            // The noise in use: no lower than far below the loudest tone, so in
            // sound without noise the splatter of a hard-keyed tone or a
            // codec's leftovers read as the faint things they are.
            const double least = std::exp(logLoudest) * RelativeFloor;
            std::vector<double> noiseNow;
            ToneFreeFloors(noiseNow);
            for (double& v : noiseNow) v = std::max(std::exp(v) * MedianOverQuartile * gain, least);
            frame.Gain = gain;
            frame.Usable = !allZero && !crash;
            if (frame.Usable) {
                // Power over the noise's mean, the median of an exponential being ln 2 of it.
                frame.Noise.resize(power.size());
                for (std::size_t k = 0; k < power.size(); ++k) {
                    frame.Ratio[k] = static_cast<float>(power[k] * std::numbers::ln2 / noiseNow[k]);
                    frame.Noise[k] = static_cast<float>(noiseNow[k] / std::numbers::ln2);
                }
                spectrum->Follow(power);
                if (nextFrame % FloorEvery == 0) {
                    // The passband's, not the quiet outside a filter.
                    std::vector<double> sortedNoise;
                    for (std::size_t k = 0; k < noiseNow.size(); ++k)
                        if (spectrum->InBand(k)) sortedNoise.push_back(noiseNow[k]);
                    const std::size_t mid = sortedNoise.size() / 2;
                    std::nth_element(sortedNoise.begin(),
                                     sortedNoise.begin() + static_cast<std::ptrdiff_t>(mid),
                                     sortedNoise.end());
                    bandNoise = sortedNoise[mid] / std::numbers::ln2 / windowPower;
                }
            }
            if (spectrum->TakeRestart()) {
                // The sound before was measured against floors far under
                // it: the new ones, and no gain, stand for it too.
                floors.clear();
                for (float& g : gains) g = g < 0.0F ? -1.0F : 1.0F;
            }
            if (nextFrame % FloorEvery == 0 || floors.empty()) {
                FloorSnapshot snapshot;
                snapshot.Frame = floors.empty() ? gainBase : nextFrame;
                snapshot.Noisy = FewZeros();
                snapshot.Floor.resize(static_cast<std::size_t>(binCount));
                for (int k = 0; k < binCount; ++k)
                    snapshot.Floor[static_cast<std::size_t>(k)] =
                        static_cast<float>(std::exp(spectrum->LogFloor()[static_cast<std::size_t>(k)]) /
                                           QuartileShare / windowPower);
                floors.push_back(std::move(snapshot));
            }
            gains.push_back(crash ? -gain : gain);
            leasts.push_back(static_cast<float>(least / std::numbers::ln2 / windowPower));
            fresh.push_back(std::move(frame));
            ++nextFrame;
            MarkSteps(final);
        }
        if (final) {
            flushed = true;
            MarkSteps(true);
        }
    }

    // The frame whose middle hop holds the step.
    static std::int64_t FrameOf(std::int64_t step) {
        return std::max<std::int64_t>(0, (step - (FrameSteps / 2 - HopSteps / 2)) / HopSteps);
    }

    // Settles the state of every step whose frame is analysed.
    void MarkSteps(bool final) {
        std::int64_t until = FrameCentreStep(nextFrame - 1) + HopSteps / 2;
        if (final) until = std::max(until, (workEnd + dump - 1) / dump);
        until = std::min<std::int64_t>(until, workEnd / dump + (final ? 1 : 0));
        while (stepsKnown < until) {
            const std::int64_t step = stepsKnown++;
            StepState state = StepState::Heard;
            const std::int64_t frame = std::min(FrameOf(step), nextFrame - 1);
            if (frame >= gainBase && gains[static_cast<std::size_t>(frame - gainBase)] < 0.0F)
                state = StepState::Crash;
            // Samples that were no sound, or digital silence inside a noisy
            // signal: a recorder lost the sound there.
            const std::int64_t a = step * dump, b = a + dump;
            const double inFrom = InputIndexOf(a) - static_cast<double>(taps.size()) / 2.0;
            const double inTo = InputIndexOf(b - 1) + static_cast<double>(taps.size()) / 2.0;
            for (const auto& [from, to] : bad)
                if (static_cast<double>(from) < inTo && static_cast<double>(to) > inFrom)
                    state = StepState::Lost;
            if (!live && state == StepState::Heard && b <= workEnd && NoisySignal()) {
                bool zero = true;
                for (std::int64_t w = a; w < b && zero; ++w) zero = WorkAt(w) == 0.0;
                if (zero && !inZeroRun) zeroRunLost = NoiseBefore(a) >= LostEdgeShare * bandNoise;
                inZeroRun = zero;
                if (zero && zeroRunLost) state = StepState::Lost;
            }
            states.push_back(state);
        }
        // Bad intervals wholly behind the settled steps are done with.
        const double settled = InputIndexOf(stepsKnown * dump) - static_cast<double>(taps.size());
        while (!bad.empty() && static_cast<double>(bad.front().second) < settled) bad.pop_front();
    }

    // Each bin's log floor, no higher than the floor of the bins beside it:
    // a tone keyed down much of the time still lifts its own bin's quartile,
    // and would hide itself; beside it, the noise is as it is. The higher of
    // the two sides keeps a filter's edge from reading as a tone.
    void ToneFreeFloors(std::vector<double>& out) const {
        // The median of each run of SideBins floors, by where the run starts.
        const int runs = binCount - SideBins + 1;
        sideMedian.resize(static_cast<std::size_t>(std::max(runs, 0)));
        for (int r = 0; r < runs; ++r) {
            std::array<double, SideBins> v{};
            for (int j = 0; j < SideBins; ++j)
                v[static_cast<std::size_t>(j)] = spectrum->LogFloor()[static_cast<std::size_t>(r + j)];
            std::nth_element(v.begin(), v.begin() + SideBins / 2, v.end());
            sideMedian[static_cast<std::size_t>(r)] = v[SideBins / 2];
        }
        out.resize(static_cast<std::size_t>(binCount));
        for (int k = 0; k < binCount; ++k) {
            double beside = -std::numeric_limits<double>::infinity();
            if (const int left = k - SideFarBin; left >= 0)
                beside = sideMedian[static_cast<std::size_t>(left)];
            if (const int right = k + SideNearBin; right < runs)
                beside = std::max(beside, sideMedian[static_cast<std::size_t>(right)]);
            const double own = spectrum->LogFloor()[static_cast<std::size_t>(k)];
            out[static_cast<std::size_t>(k)] =
                beside == -std::numeric_limits<double>::infinity() ? own : std::min(own, beside);
        }
    }

    // The noise at a tone: the median of the bins on both sides together,
    // so a carrier or a station close on one side takes a few of them, not
    // the median. Where the two sides differ by more than SkirtRatio, the
    // tone stands on a filter's skirt and the median would put its noise
    // many dB off: its own bins' floor then tells, within the two sides'.
    // That floor alone is no measure elsewhere: its keying lifts it a
    // little where it is keyed down much of the time.
    double FloorNear(const FloorSnapshot& snapshot, double hz) const {
        const double binHz = workRate / frameSize;
        const auto median = [](std::vector<float>& values) {
            std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                             values.end());
            return static_cast<double>(values[values.size() / 2]);
        };
        std::vector<float> both, one;
        double low = std::numeric_limits<double>::infinity(), high = 0.0;
        for (const int direction : {-1, 1}) {
            one.clear();
            for (double d = SideNearHz; d <= SideFarHz; d += binHz) {
                const int k = static_cast<int>(std::lround((hz + direction * d) / binHz)) - lowBin;
                if (k >= 0 && k < binCount) one.push_back(snapshot.Floor[static_cast<std::size_t>(k)]);
            }
            both.insert(both.end(), one.begin(), one.end());
            if (one.empty()) continue;
            const double side = median(one);
            low = std::min(low, side);
            high = std::max(high, side);
        }
        if (both.empty()) return 0.0;
        const double around = median(both);
        if (!snapshot.Noisy || !(high > SkirtRatio * low)) return around;
        one.clear();
        const int centre = static_cast<int>(std::lround(hz / binHz)) - lowBin;
        for (int k = centre - 1; k <= centre + 1; ++k)
            if (k >= 0 && k < binCount) one.push_back(snapshot.Floor[static_cast<std::size_t>(k)]);
        return one.empty() ? around : std::clamp(median(one), low, high);
    }

    void Forget(std::int64_t step) {
        const std::int64_t frame = std::max<std::int64_t>(0, FrameOf(step) - 1);
        const std::int64_t keepWork = std::min({frame * hop, step * dump, workEnd});
        // Whole stretches at once, so the copy behind the erase stays rare.
        if (keepWork - workBase > 65536) {
            work.erase(work.begin(), work.begin() + (keepWork - workBase));
            workBase = keepWork;
        }
        while (gainBase < frame && !gains.empty()) {
            gains.pop_front();
            leasts.pop_front();
            ++gainBase;
        }
        while (floors.size() > 1 && floors[1].Frame <= frame) floors.pop_front();
        while (stateBase < step && !states.empty()) {
            states.pop_front();
            ++stateBase;
        }
        const double fed = InputIndexOf(keepWork);
        while (removed.size() > 1 && static_cast<double>(removed[1].first) < fed - inputRate * 10.0) {
            removedBase = removed.front().second;
            removed.pop_front();
        }
    }

    // Lets go of what is older than the hold time even when no stage says so,
    // so memory stays flat over hours of input.
    void Trim() {
        const auto hold = static_cast<std::int64_t>(HoldSeconds * workRate);
        if (workEnd - workBase > hold + static_cast<std::int64_t>(10.0 * workRate))
            Forget((workEnd - hold) / dump);
    }
};

FrontEnd::FrontEnd(double inputRate, SoundSource source) : s_(std::make_unique<State>(inputRate, source)) {}
FrontEnd::~FrontEnd() = default;

void FrontEnd::Push(const float* samples, std::size_t n) {
    s_->Take(samples, n);
    s_->Analyse(false);
    s_->Trim();
}

void FrontEnd::Flush() {
    if (s_->heldZeros > 0) s_->ReleaseZeros(false);
    s_->Analyse(true);
}

void FrontEnd::TakeFrames(std::vector<SpectrumFrame>& frames) {
    for (SpectrumFrame& f : s_->fresh) frames.push_back(std::move(f));
    s_->fresh.clear();
}

double FrontEnd::WorkRate() const { return s_->workRate; }
int FrontEnd::StepSamples() const { return s_->dump; }
double FrontEnd::StepRate() const { return s_->workRate / s_->dump; }
double FrontEnd::BinHz() const { return s_->workRate / s_->frameSize; }
int FrontEnd::LowBin() const { return s_->lowBin; }
int FrontEnd::BinCount() const { return s_->binCount; }
std::int64_t FrontEnd::WorkBegin() const { return s_->workBase; }
std::int64_t FrontEnd::WorkEnd() const { return s_->workEnd; }

const float* FrontEnd::Work(std::int64_t from) const { return s_->work.data() + (from - s_->workBase); }

std::int64_t FrontEnd::StepsKnown() const { return s_->stepsKnown; }

StepState FrontEnd::StateOf(std::int64_t step) const {
    if (step < s_->stateBase || step >= s_->stepsKnown) return StepState::Lost;
    return s_->states[static_cast<std::size_t>(step - s_->stateBase)];
}

double FrontEnd::NoiseAt(std::int64_t step, double hz) const {
    const State& s = *s_;
    const std::int64_t frame = std::min(State::FrameOf(step), s.nextFrame - 1);
    double gain = 1.0, least = LeastNoise;
    if (frame >= s.gainBase && frame < s.gainBase + static_cast<std::int64_t>(s.gains.size())) {
        gain = std::abs(s.gains[static_cast<std::size_t>(frame - s.gainBase)]);
        least = std::max(least, static_cast<double>(s.leasts[static_cast<std::size_t>(frame - s.gainBase)]));
    }
    // The last snapshot taken at or before the frame.
    auto at =
        std::upper_bound(s.floors.begin(), s.floors.end(), frame,
                         [](std::int64_t f, const FloorSnapshot& snapshot) { return f < snapshot.Frame; });
    const FloorSnapshot& snapshot = at == s.floors.begin() ? *at : *std::prev(at);
    // A channel asks at every step for nearly the same frequency: the floor
    // near it is kept for the snapshot and the hertz.
    const auto hzKey = static_cast<std::int64_t>(std::lround(hz));
    if (snapshot.Frame != s.nearFrame || hzKey != s.nearHz) {
        s.nearFrame = snapshot.Frame;
        s.nearHz = hzKey;
        s.nearFloor = s.FloorNear(snapshot, hz);
    }
    return std::max(s.nearFloor * gain, least);
}

double FrontEnd::SecondsAt(std::int64_t step) const {
    const double fed = s_->InputIndexOf(step * s_->dump);
    return (fed + static_cast<double>(s_->RemovedBefore(fed))) / s_->inputRate;
}

void FrontEnd::ForgetBefore(std::int64_t step) { s_->Forget(step); }

}  // namespace orvalt::audio

// SPDX-License-Identifier: GPL-3.0-or-later
#include "keying_evidence.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "channel.h"
#include "explained.h"
#include "real_fft.h"

namespace orvalt::audio {
namespace {

// Dot rates looked for: 12-30 WPM with margin (dot = 1.2 s / WPM).
constexpr double MinDotHz = 9.0;
constexpr double MaxDotHz = 27.0;
// Rhythm line over the median of its neighbourhood from which the speed is believed.
constexpr double SpeedQuality = 12.0;
constexpr double SpeedWindowSeconds = 40.0;
constexpr double FirstSpeedSeconds = 20.0;
constexpr double LeastSpeedSeconds = 3.0;
constexpr double LateSpeedSeconds = 40.0;
constexpr double SpeedChange = 0.015;
constexpr int HarmonicVotes = 2;
constexpr int HarmonicChecks = 8;
constexpr double SpeedEverySeconds = 15.0;
// The dot is refined from mark and gap lengths only where quarter-dot
// windows stand this far over the noise, from this many runs of each, and
// by no more than this share.
constexpr double ClearRatio = 30.0;
constexpr int LeastRuns = 20;
constexpr double MostRefinement = 0.08;
// A later estimate looks this far either side of the speed found.
constexpr double SpeedDrift = 0.15;
// The sender's timing is learnt from keying this clear (key-down power over
// the noise of a dot window, 20 dB: in weaker sound noise cuts the runs),
// over the last SpeedWindowSeconds, from at least TimingRuns of each kind of
// mark and of element gaps and TimingRuns / 2 gaps between characters; a
// timing within TimingChange of the one in use is kept. Gaps longer than
// LongestGapDots are pauses.
constexpr float TimingLevel = 100.0F;
constexpr int TimingRuns = 20;
constexpr double TimingChange = 0.08;
constexpr double LongestGapDots = 25.0;
// The gaps a fade must outlast are learnt where the keying stands this far
// over the noise (16 dB).
constexpr float GapLevel = 40.0F;
// Word gaps last at least this many times the gaps between characters
// (7 over 3 in textbook timing; 11.6 over 5 in Farnsworth spacing).
constexpr double WordOverCharacter = 1.6;
// Level tracking window around a dot, seconds back and ahead.
constexpr double LevelBackSeconds = 3.0;
constexpr double LevelAheadSeconds = 0.05;
constexpr int LevelBlock = 32;
// Between records and in fades the key-down level is what the signal had
// lately, not the local noise: a key-down hypothesis in silence must cost
// what a missing mark costs.
constexpr double HoldSeconds = 20.0;
constexpr float HoldFraction = 0.3F;
// The key-down power over the noise of a dot window is taken as at most this:
// clearer sound is heard as if noise this far under the key-down level were
// added to it.
constexpr double MostDotLevel = 1000.0;
// Fades. The level near a moment is that of the strongest NearTop dot
// windows within half the longest gaps and FadeReachDots either way of it,
// which a fade lowers and a gap between characters or words does not. Where
// it lies under the level followed the sound has faded, surely at a quarter
// of it (6 dB), where the level stands clear of the noise for a fade to show
// and not so clear that faded marks stand clear of it (FadeShowsLevel and
// FadeHeardLevel). Until the sender's gaps are heard, gaps of LongGapDots
// are allowed for; sound faded for longer than LongestFadeSeconds is a pause
// in the keying; where the windows near stand FadeClearLevel (15 dB) over
// the noise, the fade is heard through and changes nothing.
constexpr double FadeReachDots = 2.0;
constexpr int NearTop = 3;
constexpr double NearFadedWholly = 4.0;
constexpr double LongGapDots = 7.0;
constexpr double LongestFadeSeconds = 2.0;
constexpr double FadeClearLevel = 30.0;
// A fade this sure (the keying near at half the level followed, 3 dB) is
// one that may have taken a mark, not the noise in a level's estimate.
constexpr float DeepFade = 0.5F;

// How surely the sound at a moment has faded under the level followed.
double FadeShare(double level, double nearLevel) {
    if (level < FadeShowsLevel || level > FadeHeardLevel || nearLevel >= level) return 0.0;
    return std::min(1.0, std::log(level / nearLevel) / std::log(NearFadedWholly));
}

// log I0(x), after Abramowitz and Stegun 9.8.1 and 9.8.2.
double LogBesselI0(double x) {
    if (x < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return std::log(
            1.0 +
            t * (3.5156229 +
                 t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813))))));
    }
    const double t = 3.75 / x;
    const double p =
        0.39894228 +
        t * (0.01328592 +
             t * (0.00225319 +
                  t * (-0.00157565 +
                       t * (0.00916281 +
                            t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))));
    return x - 0.5 * std::log(x) + std::log(p);
}

}  // namespace

struct KeyingEvidence::State {
    double rate;
    std::vector<std::complex<double>> cum{{0.0, 0.0}};
    std::vector<double> noiseCum{0.0};
    std::vector<std::int64_t> erasedCum{0};
    std::int64_t origin = 0;  // step of cum[0], noiseCum[0] and llr[0]
    std::int64_t len = 0;     // steps appended, counted from the first
    std::int64_t first = 0;
    double lastNoise = 0.0;

    KeyingTiming timing;
    int timingVersion = 0;
    bool timingDue = false;
    std::int64_t lastTimingAt = 0;

    bool speedKnown = false;
    double dot = 0.0;
    int window = 1;
    int version = 0;
    std::int64_t lastSpeedAt = 0;
    int harmonicVotes = 0;   // free estimates in a row at the other harmonic
    int harmonicChecks = 0;  // periodic estimates since the speed was taken

    std::vector<float> localLevel;  // per LevelBlock from levelOrigin on
    std::vector<float> level;       // the same, held up by the recent peak
    std::vector<float> keyNoise;    // per block: the noise of its key-down dot windows
    std::vector<float> nearLevel;   // per block: the level within reach of the longest gaps
    std::vector<float> fadeShare;   // per block: how surely the sound has faded
    std::int64_t fadedBlocks = 0;   // blocks in a row that have
    double longestGap = LongGapDots;
    std::int64_t levelOrigin = 0;  // block of level[0] (blocks count from origin 0)
    std::vector<float> llr;        // from origin on

    State(double r, std::int64_t f) : rate(r), origin(f), len(f), first(f) {
        levelOrigin = f / LevelBlock;
        lastSpeedAt = f;
    }

    std::size_t At(std::int64_t n) const { return static_cast<std::size_t>(n - origin); }

    double Energy(std::int64_t n, int w) const { return std::norm(cum[At(n + w)] - cum[At(n)]); }
    double Noise(std::int64_t n, int w) const {
        return std::max(noiseCum[At(n + w)] - noiseCum[At(n)], 1e-30);
    }
    double Erased(std::int64_t n, int w) const {
        return static_cast<double>(erasedCum[At(n + w)] - erasedCum[At(n)]) / w;
    }
    std::int64_t LlrEnd() const { return origin + static_cast<std::int64_t>(llr.size()); }

    // near: the dot found before; a new estimate then only follows a drift
    // of the speed, never a jump to a harmonic of the rhythm. parity: from
    // the line the marks' parity on the dot grid makes (below); else from
    // the line at the dot rate that every mark's start and end make alike,
    // for senders whose gaps between characters are an even number of dots.
    std::optional<double> EstimateDot(std::int64_t from, std::int64_t to, double near = 0.0,
                                      bool parity = true) const {
        const int w = std::max(2, static_cast<int>(std::lround(0.02 * rate)));
        const std::int64_t count = to - from - 2 * w;
        if (count < static_cast<std::int64_t>(LeastSpeedSeconds * rate)) return std::nullopt;
        int size = 1;
        while (size < 4 * count) size *= 2;
        RealFft fft(size);
        float* in = fft.Input();
        std::vector<double> x(static_cast<std::size_t>(count));
        double mean = 0.0;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t n = from + w + i;
            const double change = Energy(n, w) / Noise(n, w) - Energy(n - w, w) / Noise(n - w, w);
            x[static_cast<std::size_t>(i)] = parity ? change : std::abs(change);
            mean += x[static_cast<std::size_t>(i)];
        }
        mean /= static_cast<double>(count);
        std::fill(in, in + size, 0.0F);
        for (std::int64_t i = 0; i < count; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / count);
            in[i] = static_cast<float>((x[static_cast<std::size_t>(i)] - mean) * hann);
        }
        fft.Execute();
        const auto power = [&](int k) { return fft.Power(k); };
        // Marks and gaps are odd numbers of dots, so in unbroken keying every
        // mark starts on an even dot and ends on an odd one: the signed
        // envelope steps alternate on the dot grid and make a line at half
        // the dot rate, with no other harmonic in 12-30 WPM's range.
        double lowHz = MinDotHz, highHz = MaxDotHz;
        if (near > 0.0) {
            lowHz = rate / near * (1.0 - SpeedDrift);
            highHz = rate / near * (1.0 + SpeedDrift);
        }
        const double lineOverDot = parity ? 0.5 : 1.0;
        const int lo = static_cast<int>(lowHz * lineOverDot * size / rate);
        const int hi = static_cast<int>(highHz * lineOverDot * size / rate) + 1;
        // The envelope's slow swings raise the low end; a line is judged
        // against its neighbourhood (±0.5 Hz, itself left out).
        const int reach = std::max(8, static_cast<int>(0.5 * size / rate));
        const int guard = 3;
        std::vector<double> prefix{0.0};
        for (int k = lo - reach; k <= hi + reach; ++k)
            prefix.push_back(prefix.back() + power(std::max(k, 1)));
        const auto sum = [&](int a, int b) {  // power(a..b-1)
            return prefix[static_cast<std::size_t>(b - (lo - reach))] -
                   prefix[static_cast<std::size_t>(a - (lo - reach))];
        };
        const auto around = [&](int k) {
            return (sum(k - reach, k - guard) + sum(k + guard + 1, k + reach + 1)) / (2.0 * (reach - guard));
        };
        int best = lo;
        double quality = 0.0;
        for (int k = lo; k <= hi; ++k) {
            const double ratio = power(k) / std::max(around(k), 1e-30);
            if (ratio > quality) quality = ratio, best = k;
        }
        // Pauses between records break the alternation, which leaks a line at
        // the dot rate itself; at slow speeds that one is in the band too. A
        // clear line at half the peak is then the real one.
        if (parity && near <= 0.0 && best / 2 - guard > lo) {
            int half = best / 2;
            for (int k = best / 2 - 2; k <= best / 2 + 2; ++k)
                if (power(k) > power(half)) half = k;
            const double ratio = power(half) / std::max(around(half), 1e-30);
            if (ratio >= SpeedQuality && ratio >= 0.2 * quality) best = half, quality = ratio;
        }
        // Without the parity, the envelope's slow swings can make the lowest
        // clear line: a clear line at twice it is the dot rate.
        while (!parity && 2 * best + 2 + guard <= hi) {
            int twice = 2 * best;
            for (int k = 2 * best - 2; k <= 2 * best + 2; ++k)
                if (power(k) > power(twice)) twice = k;
            const double ratio = power(twice) / std::max(around(twice), 1e-30);
            if (ratio < SpeedQuality) break;
            best = twice, quality = ratio;
        }
        if (quality < SpeedQuality) return std::nullopt;
        const double vertex = PeakVertex(power(best - 1), power(best), power(best + 1), 1e-30);
        return rate / ((best + vertex) * rate / size / lineOverDot);
    }

    void SetSpeed(double newDot) {
        dot = newDot;
        harmonicChecks = 0;
        harmonicVotes = 0;
        window = std::max(1, static_cast<int>(std::lround(dot)));
        speedKnown = true;
        ++version;
        timingDue = true;
        ResetLevels();
    }

    // Every level and ratio held is computed again.
    void ResetLevels() {
        llr.clear();
        level.clear();
        keyNoise.clear();
        nearLevel.clear();
        fadeShare.clear();
        fadedBlocks = 0;
        localLevel.clear();
        levelOrigin = origin / LevelBlock;
    }

    void UpdateSpeed(bool final, bool hold) {
        const auto windowSteps = static_cast<std::int64_t>(SpeedWindowSeconds * rate);
        const std::int64_t have = len - origin;
        const std::int64_t from = len - std::min(have, windowSteps);
        if (!speedKnown) {
            const bool enough =
                len - first >= FirstSpeedSeconds * rate || (final && len - first >= LeastSpeedSeconds * rate);
            if (!enough || (!final && len - lastSpeedAt < 5.0 * rate)) return;
            lastSpeedAt = len;
            auto d = EstimateDot(from, len);
            // The parity's line is the surer; only keying that has shown
            // none for a while is timed by the other.
            if (!d && (final || len - first >= LateSpeedSeconds * rate))
                d = EstimateDot(from, len, 0.0, false);
            if (d) SetSpeed(RefineDot(*d, from, len));
            return;
        }
        if (hold || len - lastSpeedAt < SpeedEverySeconds * rate) return;
        lastSpeedAt = len;
        // A speed found at twice the dot or half of it (fading can hide
        // the rhythm's own line at first) is left for the free estimate
        // when that finds the dot at the other one HarmonicVotes times in a
        // row, within the first HarmonicChecks estimates after it was taken.
        if (harmonicChecks < HarmonicChecks) {
            ++harmonicChecks;
            if (const auto free = EstimateDot(from, len)) {
                const double ratio = *free / dot;
                const bool other = std::abs(ratio - 0.5) < 0.05 || std::abs(ratio - 2.0) < 0.2;
                harmonicVotes = other ? harmonicVotes + 1 : 0;
                if (harmonicVotes >= HarmonicVotes) {
                    SetSpeed(RefineDot(*free, from, len));
                    return;
                }
            }
        }
        auto d = EstimateDot(from, len, dot);
        if (d) d = RefineDot(*d, from, len);
        if (d && std::abs(*d / dot - 1.0) > SpeedChange) SetSpeed(*d);
    }

    // In clear sound, the dot from the lengths of the short marks and gaps
    // themselves: a keyer whose gaps are a little longer than its marks
    // (or the reverse) moves the rhythm's line off the dot by a few per
    // cent, while a short mark and a short gap together still last two dots
    // however the window widens the one and narrows the other.
    double RefineDot(double estimate, std::int64_t from, std::int64_t to) const {
        const int w = std::max(1, static_cast<int>(std::lround(estimate / 4.0)));
        std::vector<double> r;
        for (std::int64_t n = from; n + w <= to; ++n) r.push_back(Energy(n, w) / Noise(n, w));
        if (r.size() < 16) return estimate;
        std::vector<double> sorted = r;
        const auto top = static_cast<std::ptrdiff_t>(sorted.size() * 8 / 10);
        std::nth_element(sorted.begin(), sorted.begin() + top, sorted.end());
        const double high = sorted[static_cast<std::size_t>(top)];
        if (high < ClearRatio) return estimate;
        const double threshold = std::sqrt(high);
        double markSum = 0.0, gapSum = 0.0;
        int marks = 0, gaps = 0;
        std::size_t runStart = 0;
        for (std::size_t i = 1; i <= r.size(); ++i) {
            if (i < r.size() && (r[i] > threshold) == (r[i - 1] > threshold)) continue;
            const auto length = static_cast<double>(i - runStart);
            // Runs of about a dot only; the first and last are cut by the window's ends.
            if (runStart > 0 && i < r.size() && length > 0.5 * estimate && length < 1.6 * estimate) {
                if (r[runStart] > threshold) {
                    markSum += length;
                    ++marks;
                } else {
                    gapSum += length;
                    ++gaps;
                }
            }
            runStart = i;
        }
        if (marks < LeastRuns || gaps < LeastRuns) return estimate;
        const double refined = (markSum / marks + gapSum / gaps) / 2.0;
        return std::abs(refined / estimate - 1.0) <= MostRefinement ? refined : estimate;
    }

    static double Median(std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    }

    // The gaps a fade must outlast: all but the longest twentieth of the
    // gaps between characters and words heard. They only grow (a sender
    // that sent long gaps may send them again), and every ratio is computed
    // again with them.
    void LearnLongestGap() {
        std::vector<double> gaps;
        ForEachRun(GapLevel, false, [&](int on, double length) {
            if (on == 0 && length >= 2.0 && length < LongestGapDots) gaps.push_back(length);
        });
        if (static_cast<int>(gaps.size()) < TimingRuns) return;
        std::sort(gaps.begin(), gaps.end());
        const double longest = gaps[gaps.size() * 19 / 20];
        if (longest <= longestGap * (1.0 + TimingChange)) return;
        longestGap = longest;
        ResetLevels();
        ++timingVersion;
    }

    // The runs of key-down (1) and key-up (0) windows within the ratios
    // known lately, where the keying stands `least` over the noise (and has
    // not faded, where unfadedOnly), a window counting as key-down when it
    // overlaps a mark by half or more, so a run lasts as its mark or gap
    // does: each run that began and ended at a change heard clearly (its
    // length whole) goes to take(on, dots).
    template <typename Take>
    void ForEachRun(float least, bool unfadedOnly, Take&& take) const {
        const std::int64_t to = LlrEnd();
        const std::int64_t from = std::max(origin, to - static_cast<std::int64_t>(SpeedWindowSeconds * rate));
        int on = -1;  // the state of the run under way (-1: none yet)
        bool whole = false;
        std::int64_t runStart = from;
        for (std::int64_t n = from; n < to; ++n) {
            if (Erased(n, window) > 0.0 || KeyLevel(n) < least || (unfadedOnly && Faded(n))) {
                on = -1;
                continue;
            }
            const int v = llr[At(n)] > 0.0F ? 1 : 0;
            if (v == on) continue;
            if (whole && on >= 0) take(on, static_cast<double>(n - runStart) / dot);
            whole = on >= 0;
            on = v;
            runStart = n;
        }
    }

    // The timing of the clear keying, unfaded, within the ratios known lately.
    void LearnTiming() {
        std::vector<double> dots, dashes, elementGaps, longGaps;
        ForEachRun(TimingLevel, true, [&](int on, double length) {
            if (on == 1) {
                if (length < 2.0) {
                    dots.push_back(length);
                } else if (length < 6.0) {
                    dashes.push_back(length);
                }
            } else if (length < LongestGapDots) {
                (length < 2.0 ? elementGaps : longGaps).push_back(length);
            }
        });
        if (static_cast<int>(std::min({dots.size(), dashes.size(), elementGaps.size()})) < TimingRuns ||
            static_cast<int>(longGaps.size()) < TimingRuns / 2)
            return;
        KeyingTiming t;
        t.DotMark = Median(dots);
        t.DashMark = Median(dashes);
        t.ElementGap = Median(elementGaps);
        // Gaps between characters and between words: the split of their
        // lengths' logarithms that best parts them in two; groups whose
        // medians lie closer than WordOverCharacter are one, the gaps
        // between characters.
        std::sort(longGaps.begin(), longGaps.end());
        const std::size_t count = longGaps.size();
        std::vector<double> logs(count), sums(count + 1, 0.0);
        for (std::size_t i = 0; i < count; ++i) {
            logs[i] = std::log(longGaps[i]);
            sums[i + 1] = sums[i] + logs[i];
        }
        std::size_t split = count;
        double best = 0.0;
        for (std::size_t i = 1; i < count; ++i) {
            const double a = sums[i] / static_cast<double>(i);
            const double b = (sums[count] - sums[i]) / static_cast<double>(count - i);
            const double between =
                static_cast<double>(i) * static_cast<double>(count - i) * (b - a) * (b - a);
            if (between > best) best = between, split = i;
        }
        std::vector<double> low(longGaps.begin(), longGaps.begin() + static_cast<std::ptrdiff_t>(split));
        std::vector<double> high(longGaps.begin() + static_cast<std::ptrdiff_t>(split), longGaps.end());
        if (high.empty() || Median(high) < WordOverCharacter * Median(low)) {
            low = longGaps;
            high.clear();
        }
        t.CharacterGap = Median(low);
        // A record's word gap stretches cheaply where the sound is clear,
        // and never shrinks: it is taken as the shortest of the word gaps
        // but a few, and no longer than the character gap's textbook
        // distance to it (a model of longer gaps reads characters into the
        // gaps of a sender who sends them shorter now and then).
        const double textbookWord = t.CharacterGap + (WordGapDots - CharacterGapDots);
        t.WordGap = high.size() >= 3 ? std::min(high[high.size() / 10], textbookWord) : textbookWord;
        const auto near = [](double a, double b) { return std::abs(a / b - 1.0) <= TimingChange; };
        if (near(t.DotMark, timing.DotMark) && near(t.DashMark, timing.DashMark) &&
            near(t.ElementGap, timing.ElementGap) && near(t.CharacterGap, timing.CharacterGap) &&
            near(t.WordGap, timing.WordGap))
            return;
        timing = t;
        ++timingVersion;
    }

    float KeyLevel(std::int64_t n) const {
        if (level.empty()) return 0.0F;
        const std::int64_t block = std::clamp<std::int64_t>(n / LevelBlock - levelOrigin, 0,
                                                            static_cast<std::int64_t>(level.size()) - 1);
        return level[static_cast<std::size_t>(block)];
    }

    // The key-down level and noise of the windows in r (ratio and noise
    // each), where there are enough: most of the top 30 % of dot windows are
    // key-down ones.
    static void TopWindows(std::vector<std::pair<double, double>>& r, float& snr, float& noise) {
        if (r.size() < 8) return;
        const auto top = static_cast<std::ptrdiff_t>(r.size() * 7 / 10);
        std::nth_element(r.begin(), r.begin() + top, r.end());
        double sum = 0.0, noiseSum = 0.0;
        for (auto it = r.begin() + top; it != r.end(); ++it) sum += it->first, noiseSum += it->second;
        const auto count = static_cast<double>(r.end() - (r.begin() + top));
        snr = static_cast<float>(std::clamp(sum / count - 1.0, 0.5, 1e15));
        noise = static_cast<float>(noiseSum / count);
    }

    // The key-down level of the strongest dot windows within reach of the
    // longest gaps either way: in a gap between characters or words that
    // reaches the marks around it, in a fade only faded ones.
    std::int64_t NearReach() const { return std::lround((longestGap / 2.0 + FadeReachDots) * dot); }
    float NearLevel(std::int64_t n) const {
        const std::int64_t reach = NearReach();
        const std::int64_t from = std::max(origin, n - reach);
        const std::int64_t to = std::min(len - window, n + reach);
        std::array<double, NearTop> top{};
        for (std::int64_t k = from; k < to; k += std::max(1, window / 2)) {
            if (Erased(k, window) >= 0.5) continue;
            const double y = Energy(k, window) / Noise(k, window);
            if (y > top.front()) {
                top.front() = y;
                std::sort(top.begin(), top.end());
            }
        }
        double sum = 0.0;
        for (const double y : top) sum += y;
        return static_cast<float>(std::max(sum / NearTop - 1.0, 0.5));
    }

    bool Faded(std::int64_t n) const {
        const std::int64_t block = n / LevelBlock - levelOrigin;
        return block >= 0 && block < static_cast<std::int64_t>(fadeShare.size()) &&
               fadeShare[static_cast<std::size_t>(block)] > 0.0F;
    }

    // Whether the sound at step n faded deeply enough (DeepFade) to change
    // what the dot windows there say.
    bool DeeplyFaded(std::int64_t n) const {
        const std::int64_t block = n / LevelBlock - levelOrigin;
        if (block < 0 || block >= static_cast<std::int64_t>(fadeShare.size())) return false;
        const auto b = static_cast<std::size_t>(block);
        return fadeShare[b] >= DeepFade && nearLevel[b] < FadeClearLevel;
    }

    void UpdateLevels(bool final) {
        const std::int64_t nearReach = NearReach();
        const auto back = static_cast<std::int64_t>(LevelBackSeconds * rate);
        const auto ahead = static_cast<std::int64_t>(LevelAheadSeconds * rate);
        const int stride = std::max(1, window / 2);
        std::vector<std::pair<double, double>> r;  // ratio and noise of each window
        while (true) {
            const std::int64_t b = levelOrigin + static_cast<std::int64_t>(level.size());
            const std::int64_t mid = b * LevelBlock + LevelBlock / 2;
            std::int64_t to = mid + ahead;
            if (to + window > len) {
                if (!final || b * LevelBlock >= len) break;
                to = len - window;
            }
            if (mid + nearReach + window > len && !final) break;
            const std::int64_t from = std::max(origin, mid - back);
            r.clear();
            for (std::int64_t n = from; n < to; n += stride) {
                if (Erased(n, window) < 0.5)
                    r.emplace_back(Energy(n, window) / Noise(n, window), Noise(n, window));
            }
            float snr = 0.5F;
            auto noise = static_cast<float>(Noise(std::max(origin, to - window), window));
            TopWindows(r, snr, noise);
            localLevel.push_back(snr);
            const auto hold = static_cast<std::size_t>(HoldSeconds * rate / LevelBlock);
            float recent = 0.0F;
            for (std::size_t i = localLevel.size() > hold ? localLevel.size() - hold : 0;
                 i < localLevel.size(); ++i)
                recent = std::max(recent, localLevel[i]);
            level.push_back(std::max(snr, HoldFraction * recent));
            keyNoise.push_back(noise);
            nearLevel.push_back(NearLevel(mid));
            // Sound faded longer than a fade lasts is a pause in the keying.
            double share = FadeShare(level.back(), nearLevel.back());
            fadedBlocks = share > 0.0 ? fadedBlocks + 1 : 0;
            if (static_cast<double>(fadedBlocks * LevelBlock) > LongestFadeSeconds * rate) share = 0.0;
            fadeShare.push_back(static_cast<float>(share));
        }
        while (LlrEnd() + window <= len) {
            const std::int64_t n = LlrEnd();
            const auto block = static_cast<std::size_t>(n / LevelBlock - levelOrigin);
            if (n / LevelBlock < levelOrigin) {
                llr.push_back(0.0F);
                continue;
            }
            if (block >= level.size()) break;
            // Only the steps that heard something give evidence, each its
            // share: a window lost whole is neither key-down nor key-up.
            // Sound without noise is heard as if noise 30 dB under the key-down
            // level were added: what a codec or a keyer leaves in the gaps then
            // reads as the silence it is, and a hard keyer's own clicks, which
            // lift the measured noise around every short mark, do not weaken
            // the marks they belong to.
            const double heard = 1.0 - Erased(n, window);
            const double noise = Noise(n, window);
            double rho = level[block] * heard;
            double y = Energy(n, window) / noise;
            if (level[block] > MostDotLevel) {
                const double added = level[block] * keyNoise[block] / MostDotLevel;
                const double total = std::max(noise, added);
                rho = MostDotLevel * added / total * heard;
                y = Energy(n, window) / total;
            }
            double v = -rho + LogBesselI0(2.0 * std::sqrt(rho * y));
            // In a fade the key-down level may be the faded one: what a
            // window holds there tells little either way. A fade the marks
            // near still stand clear through is only a lower level, and the
            // edge of a clear mark is no faded mark: it changes nothing.
            const double fade = fadeShare[block];
            if (fade > 0.0 && nearLevel[block] < FadeClearLevel) {
                const double faded = std::min(static_cast<double>(nearLevel[block]), rho) * heard;
                const double u = -faded + LogBesselI0(2.0 * std::sqrt(faded * y));
                const double top = std::max(v, u);
                v = top + std::log((1.0 - fade) * std::exp(v - top) + fade * std::exp(u - top));
                // Nor does a faded window say that the key was up: a reading
                // with fewer marks there must not come out ahead.
                if (v < 0.0) v *= 1.0 - fade;
            }
            llr.push_back(static_cast<float>(
                std::clamp(v, -static_cast<double>(LlrBound), static_cast<double>(LlrBound))));
        }
    }

    void Forget(std::int64_t keep) {
        keep = std::min(keep, LlrEnd());
        if (keep - origin < static_cast<std::int64_t>(30.0 * rate)) return;
        const auto cut = static_cast<std::ptrdiff_t>(keep - origin);
        cum.erase(cum.begin(), cum.begin() + cut);
        noiseCum.erase(noiseCum.begin(), noiseCum.begin() + cut);
        erasedCum.erase(erasedCum.begin(), erasedCum.begin() + cut);
        llr.erase(llr.begin(),
                  llr.begin() + std::min<std::ptrdiff_t>(cut, static_cast<std::ptrdiff_t>(llr.size())));
        origin = keep;
        const std::int64_t keepBlock =
            std::min(keep / LevelBlock, levelOrigin + static_cast<std::int64_t>(level.size()));
        level.erase(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(keepBlock - levelOrigin));
        keyNoise.erase(keyNoise.begin(),
                       keyNoise.begin() + static_cast<std::ptrdiff_t>(keepBlock - levelOrigin));
        nearLevel.erase(nearLevel.begin(),
                        nearLevel.begin() + static_cast<std::ptrdiff_t>(keepBlock - levelOrigin));
        fadeShare.erase(fadeShare.begin(),
                        fadeShare.begin() + static_cast<std::ptrdiff_t>(keepBlock - levelOrigin));
        levelOrigin = keepBlock;
        const auto hold = static_cast<std::size_t>(HoldSeconds * rate / LevelBlock);
        if (localLevel.size() > 2 * hold)
            localLevel.erase(localLevel.begin(), localLevel.end() - static_cast<std::ptrdiff_t>(hold));
    }
};

KeyingEvidence::KeyingEvidence(double stepRate, std::int64_t firstStep)
    : s_(std::make_unique<State>(stepRate, firstStep)) {}
KeyingEvidence::~KeyingEvidence() = default;

void KeyingEvidence::Append(const std::complex<float>* steps, const float* noise, std::size_t n) {
    State& s = *s_;
    for (std::size_t i = 0; i < n; ++i) {
        s.cum.push_back(s.cum.back() + std::complex<double>(steps[i]));
        const bool erased = noise[i] == ErasedStep;
        // A lost step keeps the noise heard last: the channel's filter
        // smears the sound around it into it, and a window's ratio must not
        // grow as its heard share shrinks.
        if (!erased) s.lastNoise = noise[i];
        s.noiseCum.push_back(s.noiseCum.back() + s.lastNoise);
        s.erasedCum.push_back(s.erasedCum.back() + (erased ? 1 : 0));
    }
    s.len += static_cast<std::int64_t>(n);
}

void KeyingEvidence::Update(bool final, bool holdSpeed) {
    State& s = *s_;
    s.UpdateSpeed(final, holdSpeed);
    if (!s.speedKnown) return;
    s.UpdateLevels(final);
    // Learnt as the speed is: when it is found, then now and then, never
    // while a record is being copied.
    if (!holdSpeed && (s.timingDue || s.len - s.lastTimingAt >= SpeedEverySeconds * s.rate)) {
        s.timingDue = false;
        s.lastTimingAt = s.len;
        s.LearnTiming();
        s.LearnLongestGap();
    }
}

void KeyingEvidence::AdoptSpeed(double dotSteps) { s_->SetSpeed(dotSteps); }

double KeyingEvidence::StepRate() const { return s_->rate; }
bool KeyingEvidence::SpeedKnown() const { return s_->speedKnown; }
double KeyingEvidence::Dot() const { return s_->dot; }
int KeyingEvidence::Window() const { return s_->window; }
int KeyingEvidence::SpeedVersion() const { return s_->version; }
const KeyingTiming& KeyingEvidence::Timing() const { return s_->timing; }
int KeyingEvidence::TimingVersion() const { return s_->timingVersion; }
std::int64_t KeyingEvidence::Begin() const { return s_->origin; }
std::int64_t KeyingEvidence::End() const { return s_->len; }
std::int64_t KeyingEvidence::LlrEnd() const { return s_->LlrEnd(); }
float KeyingEvidence::Llr(std::int64_t step) const { return s_->llr[s_->At(step)]; }

double KeyingEvidence::ErasedShare(std::int64_t step, int count) const { return s_->Erased(step, count); }

bool KeyingEvidence::FadedWithin(std::int64_t step, std::int64_t count) const {
    for (std::int64_t n = step; n < step + count; n += LevelBlock)
        if (s_->DeeplyFaded(n)) return true;
    return count > 0 && s_->DeeplyFaded(step + count - 1);
}

float KeyingEvidence::Level(std::int64_t step) const { return s_->level.empty() ? 0.5F : s_->KeyLevel(step); }

float KeyingEvidence::Heard(std::int64_t step) const {
    const State& s = *s_;
    if (s.Erased(step, s.window) >= 0.5) return 0.0F;
    return static_cast<float>(std::max(0.0, s.Energy(step, s.window) / s.Noise(step, s.window) - 1.0));
}

void KeyingEvidence::ForgetBefore(std::int64_t step) { s_->Forget(step); }

}  // namespace orvalt::audio

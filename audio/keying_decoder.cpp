// SPDX-License-Identifier: GPL-3.0-or-later
#include "keying_decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "frame_format.h"
#include "front_end.h"
#include "morse.h"
#include "real_fft.h"

namespace orvalt::audio {
namespace {

constexpr float NegInf = -std::numeric_limits<float>::infinity();
// Dot rates looked for: 12–30 WPM with margin (dot = 1.2 s / WPM).
constexpr double MinDotHz = 9.0;
constexpr double MaxDotHz = 27.0;
// Rhythm line over the median of its band from which the speed is believed.
constexpr double SpeedQuality = 12.0;
constexpr double SpeedWindowSeconds = 40.0;
constexpr double FirstSpeedSeconds = 20.0;
constexpr double SpeedChange = 0.015;
constexpr double SpeedEverySeconds = 15.0;
// Level tracking window around a dot, seconds back and ahead.
constexpr double LevelBackSeconds = 3.0;
constexpr double LevelAheadSeconds = 0.15;
constexpr int LevelBlock = 32;
constexpr double ForgetSeconds = 60.0;
constexpr float PreferEarlier = 0.75f;
constexpr float HeaderFraction = 0.45f;
constexpr double HoldSeconds = 20.0;
constexpr float HoldFraction = 0.3f;
// Fine time steps per dot in the dynamic programmes.
constexpr double StepsPerDot = 6.0;
// States further than this (nats) below the best at a position are dropped.
constexpr float Beam = 40.0f;
// How long after a record's end the copy waits for a better ending.
constexpr double EndMarginSeconds = 0.1;
constexpr double GenericFlushSeconds = 2.0;
// Mean dot log-likelihood ratio a generic character needs to count as keyed.
constexpr double GenericStrength = 4.0;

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

struct Candidate {
    char Symbol = 0;
    int Steps = 0;             // fine steps from this character's start to the next one's
    std::vector<int> Offsets;  // baseband steps from the start to each key-down dot
};

struct PositionModel {
    std::vector<Candidate> Candidates;
    int MinSteps = 0, MaxSteps = 0;
    int Reach = 0;  // baseband steps of ratios needed past the start
};

PositionModel MakePosition(std::string_view symbols, int gapDots, double dot, int step) {
    PositionModel model;
    model.MinSteps = std::numeric_limits<int>::max();
    for (const char symbol : symbols) {
        Candidate c;
        c.Symbol = symbol;
        const std::string_view code = MorseFor(symbol);
        int at = 0;
        for (const char e : code) {
            const int len = e == '-' ? 3 : 1;
            for (int k = 0; k < len; ++k) c.Offsets.push_back(static_cast<int>(std::lround((at + k) * dot)));
            at += len + 1;
        }
        c.Steps = std::max(2, static_cast<int>(std::lround((MorseSpanDots(code) + gapDots) * dot / step)));
        model.MinSteps = std::min(model.MinSteps, c.Steps);
        model.MaxSteps = std::max(model.MaxSteps, c.Steps);
        model.Reach = std::max(model.Reach, c.Offsets.back() + 1);
        model.Candidates.push_back(std::move(c));
    }
    return model;
}

// A growable score row over fine time, starting at Base.
struct Row {
    std::int64_t Base = -1;
    std::vector<float> Score;
    std::vector<std::int64_t> From;
    std::vector<std::int8_t> Pick;

    std::int64_t End() const { return Base + static_cast<std::int64_t>(Score.size()); }
    float At(std::int64_t u) const {
        return (Base < 0 || u < Base || u >= End()) ? NegInf : Score[static_cast<std::size_t>(u - Base)];
    }
    // The first target a row can receive; later sources only reach further.
    void Open(std::int64_t base) {
        if (Base < 0) Base = base;
    }
    void Relax(std::int64_t u, float v, std::int64_t from, int pick) {
        if (Base < 0) Base = u;
        if (u < Base) return;  // targets only move forward; an earlier one has no room
        const auto i = static_cast<std::size_t>(u - Base);
        if (i >= Score.size()) {
            Score.resize(i + 1, NegInf);
            From.resize(i + 1, -1);
            Pick.resize(i + 1, -1);
        }
        if (v > Score[i]) {
            Score[i] = v;
            From[i] = from;
            Pick[i] = static_cast<std::int8_t>(pick);
        }
    }
};

struct HeaderHit {
    std::int64_t End = 0;
    std::int64_t Start = 0;
    float Score = 0.0f;
};

// A character hypothesis waiting for the sound its marks need.
struct Deferred {
    std::size_t Position = 0;
    std::size_t Pick = 0;
    std::int64_t U = 0;
    float Score = 0.0f;
};

struct Track {
    std::vector<Deferred> Waiting;
    std::int64_t StartU = 0;
    std::vector<Row> Rows;      // RecordLength + 1
    std::int64_t Frontier = 0;  // next fine step to process
    std::size_t Lowest = 0;     // rows below this are behind the frontier
    float EndScore = NegInf;
    std::int64_t EndU = -1;
};

}  // namespace

struct KeyingDecoder::State {
    double rate;
    std::vector<std::complex<double>> cum{{0.0, 0.0}};
    std::vector<double> noiseCum{0.0};
    std::vector<std::int64_t> erasedCum{0};  // steps whose sound was lost
    std::int64_t origin = 0;                 // baseband step of cum[0], noiseCum[0] and llr[0]
    std::int64_t levelOrigin = 0;            // block of level[0]
    std::int64_t len = 0;

    bool speedKnown = false;
    double dot = 0.0;  // baseband steps per dot
    int window = 1;    // dot window, whole steps
    int step = 1;      // baseband steps per fine step
    std::int64_t lastSpeedAt = 0;
    std::vector<PositionModel> header;  // RecordHeader positions
    std::vector<PositionModel> record;  // all RecordLength positions

    std::vector<float> localLevel;  // per-dot SNR per LevelBlock, from the window around it
    std::vector<float> level;       // the same, held up by the recent peak
    std::vector<float> llr;         // key-down log-likelihood ratio of the dot window at each step

    // Header search.
    std::vector<Row> hdr;
    std::int64_t hdrCursor = 0;
    std::int64_t hdrScan = 0;
    std::vector<HeaderHit> pending;
    std::int64_t recordEndN = 0;  // baseband step before which nothing starts a record

    std::optional<Track> track;
    std::vector<std::pair<std::int64_t, std::int64_t>> recordSpans;  // baseband steps

    // Generic copy.
    std::int64_t genU = 0;
    bool genOn = false;
    std::int64_t genRun = 0;
    double genStrength = 0.0;
    int genStrengthCount = 0;
    std::string genCode;
    std::int64_t genCharStart = -1;
    std::string genLine;
    std::int64_t genLineStart = -1;

    explicit State(double r) : rate(r) {}

    double Energy(std::int64_t n, int w) const {
        return std::norm(cum[static_cast<std::size_t>(n + w - origin)] -
                         cum[static_cast<std::size_t>(n - origin)]);
    }
    // Share of the steps n..n+w-1 whose sound was lost.
    double Erased(std::int64_t n, int w) const {
        return static_cast<double>(erasedCum[static_cast<std::size_t>(n + w - origin)] -
                                   erasedCum[static_cast<std::size_t>(n - origin)]) /
               w;
    }
    double Noise(std::int64_t n, int w) const {
        return std::max(noiseCum[static_cast<std::size_t>(n + w - origin)] -
                            noiseCum[static_cast<std::size_t>(n - origin)],
                        1e-30);
    }

    std::optional<double> EstimateDot(std::int64_t from, std::int64_t to) const {
        const int w = std::max(2, static_cast<int>(std::lround(0.02 * rate)));
        const std::int64_t count = to - from - 2 * w;
        if (count < static_cast<std::int64_t>(3.0 * rate)) return std::nullopt;
        int size = 1;
        while (size < 4 * count) size *= 2;
        RealFft fft(size);
        float* in = fft.Input();
        std::vector<double> x(static_cast<std::size_t>(count));
        double mean = 0.0;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t n = from + w + i;
            const double a = Energy(n, w) / Noise(n, w);
            const double b = Energy(n - w, w) / Noise(n - w, w);
            x[static_cast<std::size_t>(i)] = a - b;
            mean += x[static_cast<std::size_t>(i)];
        }
        mean /= static_cast<double>(count);
        std::fill(in, in + size, 0.0f);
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
        const int lo = static_cast<int>(MinDotHz / 2.0 * size / rate);
        const int hi = static_cast<int>(MaxDotHz / 2.0 * size / rate) + 1;
        // The envelope's slow swings raise the low end; a line is judged
        // against its neighbourhood (±0.5 Hz, itself left out).
        const int reach = std::max(8, static_cast<int>(0.5 * size / rate));
        const int guard = 3;
        std::vector<double> prefix{0.0};
        for (int k = lo - reach; k <= hi + reach; ++k)
            prefix.push_back(prefix.back() + power(std::max(k, 1)));
        const auto sum = [&](int from, int to) {  // power(from..to-1)
            return prefix[static_cast<std::size_t>(to - (lo - reach))] -
                   prefix[static_cast<std::size_t>(from - (lo - reach))];
        };
        int best = lo;
        double quality = 0.0;
        for (int k = lo; k <= hi; ++k) {
            const double around =
                (sum(k - reach, k - guard) + sum(k + guard + 1, k + reach + 1)) / (2.0 * (reach - guard));
            const double ratio = power(k) / std::max(around, 1e-30);
            if (ratio > quality) quality = ratio, best = k;
        }
        // Pauses between records break the alternation, which leaks a line at
        // the dot rate itself; at slow speeds that one is in the band too. A
        // clear line at half the peak is then the real one.
        if (best / 2 - guard > lo) {
            int half = best / 2;
            for (int k = best / 2 - 2; k <= best / 2 + 2; ++k)
                if (power(k) > power(half)) half = k;
            const double around =
                (sum(half - reach, half - guard) + sum(half + guard + 1, half + reach + 1)) /
                (2.0 * (reach - guard));
            const double ratio = power(half) / std::max(around, 1e-30);
            if (ratio >= SpeedQuality && ratio >= 0.2 * quality) best = half, quality = ratio;
        }
        const double a = std::log(std::max(power(best - 1), 1e-30)),
                     b = std::log(std::max(power(best), 1e-30)),
                     c = std::log(std::max(power(best + 1), 1e-30));
        const double d = a - 2.0 * b + c;
        const double vertex = d < 0.0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
        if (quality < SpeedQuality) return std::nullopt;
        return rate / (2.0 * (best + vertex) * rate / size);
    }

    // A new dot length; the header search restarts at baseband step fromN,
    // and ratios from there on are computed again with the new window.
    void SetSpeed(double newDot, std::int64_t fromN) {
        const int oldStep = step;
        dot = newDot;
        window = std::max(1, static_cast<int>(std::lround(dot)));
        step = std::max(1, static_cast<int>(std::lround(dot / StepsPerDot)));
        header.clear();
        for (std::size_t p = 0; p < RecordHeader.size(); ++p)
            header.push_back(
                MakePosition(RecordHeader.substr(p, 1), p + 1 == RecordHeader.size() ? 7 : 3, dot, step));
        record = header;
        for (const SentGroup& g : SentGroups)
            for (int k = 0; k < g.Width; ++k)
                record.push_back(MakePosition(SentSymbols, k + 1 == g.Width ? 7 : 3, dot, step));
        // The record ends with its last mark; what follows is a long pause.
        record.back() = MakePosition(SentSymbols, 1, dot, step);
        fromN = std::clamp(fromN, origin, LlrEnd());
        llr.resize(static_cast<std::size_t>(fromN - origin));
        hdr.assign(header.size() + 1, Row{});
        hdrCursor = (fromN + step - 1) / step;
        hdrScan = hdrCursor;
        pending.clear();
        genU = genU * oldStep / step;
        speedKnown = true;
    }

    void UpdateSpeed(bool final) {
        const auto windowSteps = static_cast<std::int64_t>(SpeedWindowSeconds * rate);
        if (!speedKnown) {
            const bool enough = len >= FirstSpeedSeconds * rate || (final && len >= 3.0 * rate);
            if (!enough || (!final && len - lastSpeedAt < 5.0 * rate)) return;
            lastSpeedAt = len;
            if (const auto d = EstimateDot(std::max<std::int64_t>(0, len - windowSteps), len))
                SetSpeed(*d, 0);
            return;
        }
        if (track || len - lastSpeedAt < SpeedEverySeconds * rate) return;
        lastSpeedAt = len;
        const auto d = EstimateDot(std::max<std::int64_t>(0, len - windowSteps), len);
        // Past a small change the header search goes back a few header
        // lengths, in case the earlier length made it miss one.
        if (d && std::abs(*d / dot - 1.0) > SpeedChange) {
            SetSpeed(*d, std::max(recordEndN, (hdrScan - 3 * HeaderSteps()) * step));
        }
    }

    void UpdateLevels(bool final) {
        const auto back = static_cast<std::int64_t>(LevelBackSeconds * rate);
        const auto ahead = static_cast<std::int64_t>(LevelAheadSeconds * rate);
        const int stride = std::max(1, window / 2);
        std::vector<double> r;
        while (true) {
            const std::int64_t b = levelOrigin + static_cast<std::int64_t>(level.size());
            const std::int64_t mid = b * LevelBlock + LevelBlock / 2;
            std::int64_t to = mid + ahead;
            if (to + window > len) {
                if (!final || b * LevelBlock >= len) break;
                to = len - window;
            }
            const std::int64_t from = std::max<std::int64_t>(0, mid - back);
            r.clear();
            for (std::int64_t n = from; n < to; n += stride)
                r.push_back(Energy(n, window) / Noise(n, window));
            float snr = 0.5f;
            if (r.size() >= 8) {
                // Most of the top 30 % of dot windows are key-down ones.
                const auto top = static_cast<std::ptrdiff_t>(r.size() * 7 / 10);
                std::nth_element(r.begin(), r.begin() + top, r.end());
                double sum = 0.0;
                for (auto it = r.begin() + top; it != r.end(); ++it) sum += *it;
                const double mean = sum / static_cast<double>(r.end() - (r.begin() + top));
                snr = static_cast<float>(std::clamp(mean - 1.0, 0.5, 1e4));
            }
            localLevel.push_back(snr);
            // Between records and in fades the key-down level is what the
            // transmission had recently, not the local noise: a key-down
            // hypothesis in silence must cost what a missing mark costs.
            const auto hold = static_cast<std::size_t>(HoldSeconds * rate / LevelBlock);
            float recent = 0.0f;
            for (std::size_t i = localLevel.size() > hold ? localLevel.size() - hold : 0;
                 i < localLevel.size(); ++i)
                recent = std::max(recent, localLevel[i]);
            level.push_back(std::max(snr, HoldFraction * recent));
        }
        while (LlrEnd() + window <= len) {
            const std::int64_t n = LlrEnd();
            const auto block = static_cast<std::size_t>(n / LevelBlock - levelOrigin);
            if (block >= level.size()) break;
            // Only the steps that heard something give evidence, each its
            // share: a window lost whole is neither key-down nor key-up.
            const double rho = level[block] * (1.0 - Erased(n, window));
            const double y = Energy(n, window) / Noise(n, window);
            llr.push_back(static_cast<float>(-rho + LogBesselI0(2.0 * std::sqrt(rho * y))));
        }
    }

    std::int64_t LlrEnd() const { return origin + static_cast<std::int64_t>(llr.size()); }
    float Llr(std::int64_t n) const { return llr[static_cast<std::size_t>(n - origin)]; }

    // Drops sound no search, record or generic copy can look at again, so a
    // live copy runs for days in flat memory. Whole stretches go at once.
    void Forget() {
        std::int64_t keep = len - static_cast<std::int64_t>(2.0 * SpeedWindowSeconds * rate);
        if (speedKnown) {
            keep = std::min(keep, (hdrScan - 4 * HeaderSteps()) * step - window);
            keep = std::min(keep, genU * step - window);
            if (track) keep = std::min(keep, (track->StartU - 2) * step - window);
            for (const HeaderHit& h : pending) keep = std::min(keep, h.Start * step - window);
        }
        keep = std::min(keep, LlrEnd() - static_cast<std::int64_t>((LevelBackSeconds + 1.0) * rate));
        if (keep - origin < static_cast<std::int64_t>(ForgetSeconds * rate)) return;
        const auto cut = static_cast<std::ptrdiff_t>(keep - origin);
        cum.erase(cum.begin(), cum.begin() + cut);
        noiseCum.erase(noiseCum.begin(), noiseCum.begin() + cut);
        erasedCum.erase(erasedCum.begin(), erasedCum.begin() + cut);
        llr.erase(llr.begin(), llr.begin() + cut);
        origin = keep;
        const std::int64_t keepBlock =
            std::min(keep / LevelBlock, levelOrigin + static_cast<std::int64_t>(level.size()));
        level.erase(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(keepBlock - levelOrigin));
        levelOrigin = keepBlock;
        const auto hold = static_cast<std::size_t>(HoldSeconds * rate / LevelBlock);
        if (localLevel.size() > 2 * hold)
            localLevel.erase(localLevel.begin(), localLevel.end() - static_cast<std::ptrdiff_t>(hold));
    }

    float Pattern(const Candidate& c, std::int64_t u) const {
        const std::int64_t n = u * step;
        float s = 0.0f;
        for (const int off : c.Offsets) s += Llr(n + off);
        return s;
    }

    // Pattern over the marks heard so far; later ones count as missing.
    float HeardPattern(const Candidate& c, std::int64_t u) const {
        float s = 0.0f;
        for (const int off : c.Offsets)
            if (u * step + off < LlrEnd()) s += Llr(u * step + off);
        return s;
    }

    float HeaderThreshold(std::int64_t u) const {
        const auto block = static_cast<std::size_t>(std::clamp<std::int64_t>(
            u * step / LevelBlock - levelOrigin, 0, static_cast<std::int64_t>(level.size()) - 1));
        int keyed = 0;
        for (const PositionModel& m : header) keyed += static_cast<int>(m.Candidates[0].Offsets.size());
        // A header scores about the per-dot SNR on each of its key-down dots;
        // other keying matches some of them and loses as much on the rest.
        return std::max(20.0f, HeaderFraction * static_cast<float>(keyed) * level[block]);
    }

    void SearchHeaders() {
        const int n = static_cast<int>(header.size());
        while (true) {
            const std::int64_t u = hdrCursor;
            bool dataReady = true;
            for (const PositionModel& m : header) dataReady = dataReady && u * step + m.Reach <= LlrEnd();
            if (!dataReady) break;
            hdr[0].Relax(u, 0.0f, u, 0);
            for (int p = 0; p < n; ++p) {
                const float v = hdr[static_cast<std::size_t>(p)].At(u);
                if (v == NegInf) continue;
                const Candidate& c = header[static_cast<std::size_t>(p)].Candidates[0];
                hdr[static_cast<std::size_t>(p + 1)].Open(u + c.Steps - 1);
                const float s = v + Pattern(c, u);
                const std::int64_t start =
                    p == 0 ? u
                           : hdr[static_cast<std::size_t>(p)]
                                 .From[static_cast<std::size_t>(u - hdr[static_cast<std::size_t>(p)].Base)];
                for (int d = -1; d <= 1; ++d)
                    hdr[static_cast<std::size_t>(p + 1)].Relax(u + c.Steps + d, s, start, 0);
            }
            ++hdrCursor;
            Trim(std::min(u, hdrScan) - 1024);
        }
        const PositionModel& last = header.back();
        const Row& ends = hdr.back();
        // While a record is being copied the scan waits, so headers after it
        // are still found when the sound arrives in one piece.
        while (!track && hdrScan < hdrCursor + last.MinSteps - 1) {
            const std::int64_t v = hdrScan++;
            const float score = ends.At(v);
            // Headers overlapping the real one score above the threshold too,
            // and in a fade a misplaced one over stronger sound can edge past
            // the real one; those lie mostly after it, so the earliest start
            // near the best score within two header lengths wins.
            if (!pending.empty() && v > pending.front().End + 2 * HeaderSteps()) {
                StartPending();
                continue;
            }
            if (score == NegInf || score < HeaderThreshold(v)) continue;
            const std::int64_t start = ends.From[static_cast<std::size_t>(v - ends.Base)];
            if (start * step < recordEndN) continue;
            pending.push_back({v, start, score});
        }
    }

    void StartPending() {
        float top = NegInf;
        for (const HeaderHit& h : pending) top = std::max(top, h.Score);
        const HeaderHit* pick = nullptr;
        for (const HeaderHit& h : pending)
            if (h.Score >= PreferEarlier * top && (pick == nullptr || h.Start < pick->Start ||
                                                   (h.Start == pick->Start && h.Score > pick->Score)))
                pick = &h;
        StartTrack(pick->Start);
        pending.clear();
    }

    std::int64_t HeaderSteps() const {
        std::int64_t steps = 0;
        for (const PositionModel& m : header) steps += m.MinSteps;
        return steps;
    }

    // Drops header rows far behind the cursor; they never receive again.
    void Trim(std::int64_t keep) {
        for (Row& r : hdr) {
            if (r.Base >= 0 && keep - r.Base > 8192) {
                const auto cut = static_cast<std::ptrdiff_t>(keep - r.Base);
                if (cut >= static_cast<std::ptrdiff_t>(r.Score.size())) continue;
                r.Score.erase(r.Score.begin(), r.Score.begin() + cut);
                r.From.erase(r.From.begin(), r.From.begin() + cut);
                r.Pick.erase(r.Pick.begin(), r.Pick.begin() + cut);
                r.Base = keep;
            }
        }
    }

    void StartTrack(std::int64_t start) {
        Track t;
        t.StartU = start;
        t.Rows.assign(record.size() + 1, Row{});
        for (std::int64_t k = -1; k <= 1; ++k)
            t.Rows[0].Relax(std::max<std::int64_t>(0, start + k), 0.0f, -1, -1);
        t.Frontier = t.Rows[0].Base;
        track = std::move(t);
    }

    // Advances the record programme in time order, pruning against the best
    // state at the same moment: every state then explains the same stretch of
    // sound, and a finished record keeps its score through the silence after
    // it. A character whose marks reach past the sound so far waits in a
    // deferred list; its next character starts only after its gap, so the
    // time order holds and the copy stays close behind the live edge.
    // True when the track is done (emitted or dropped).
    bool AdvanceTrack(bool final, std::vector<KeyedItem>& out) {
        Track& t = *track;
        const std::size_t n = record.size();
        Row& ends = t.Rows[n];
        const auto relax = [&](const Deferred& d) {
            const Candidate& cand = record[d.Position].Candidates[d.Pick];
            const float sc = d.Score + Pattern(cand, d.U);
            for (int k = -1; k <= 1; ++k) t.Rows[d.Position + 1].Relax(d.U + cand.Steps + k, sc, d.U, d.Pick);
        };
        const auto ready = [&](const Deferred& d) {
            return d.U * step + record[d.Position].Candidates[d.Pick].Offsets.back() + 1 <= LlrEnd();
        };
        while (true) {
            std::erase_if(t.Waiting, [&](const Deferred& d) {
                if (!ready(d)) return false;
                relax(d);
                return true;
            });
            const std::int64_t u = t.Frontier;
            if (u * step + window > LlrEnd()) break;
            bool blocked = false;
            for (const Deferred& d : t.Waiting)
                blocked = blocked || d.U + record[d.Position].Candidates[d.Pick].Steps - 1 <= u;
            if (blocked) break;
            if (ends.At(u) > t.EndScore) {
                t.EndScore = ends.At(u);
                t.EndU = u;
            }
            float best = t.EndScore;
            std::size_t lo = t.Lowest;
            while (lo < n && t.Rows[lo].Base >= 0 && t.Rows[lo].End() <= u) ++lo;
            t.Lowest = lo;
            // Rows above the first one never reached hold nothing yet.
            std::size_t hi = lo;
            while (hi < n && t.Rows[hi].Base >= 0) ++hi;
            for (std::size_t p = lo; p < hi; ++p) best = std::max(best, t.Rows[p].At(u));
            for (std::size_t p = lo; p < hi; ++p) {
                const float v = t.Rows[p].At(u);
                if (v == NegInf || v < best - Beam) continue;
                const PositionModel& m = record[p];
                t.Rows[p + 1].Open(u + m.MinSteps - 1);
                for (std::size_t c = 0; c < m.Candidates.size(); ++c) {
                    const Deferred d{p, c, u, v};
                    if (ready(d)) {
                        relax(d);
                    } else {
                        t.Waiting.push_back(d);
                    }
                }
            }
            ++t.Frontier;
            bool alive = !t.Waiting.empty();
            for (std::size_t p = lo; p < n && !alive; ++p)
                alive = t.Rows[p].Base >= 0 && t.Frontier < t.Rows[p].End();
            if (!alive && t.EndU < 0 && ends.Base < 0) return true;  // every path died
            if (t.EndU >= 0 &&
                (t.Frontier - t.EndU) * step >= static_cast<std::int64_t>(EndMarginSeconds * rate) &&
                !Contender(t)) {
                Emit(t.EndU, out);
                return true;
            }
        }
        if (final) {
            for (const Deferred& d : t.Waiting) {
                // Marks beyond the end of the sound count as missing.
                const Candidate& cand = record[d.Position].Candidates[d.Pick];
                const float sc = d.Score + HeardPattern(cand, d.U);
                if (d.Position + 1 == n)
                    for (int k = -1; k <= 1; ++k) ends.Relax(d.U + cand.Steps + k, sc, d.U, d.Pick);
            }
            for (std::int64_t u = std::max<std::int64_t>(ends.Base, 0); ends.Base >= 0 && u < ends.End(); ++u)
                if (ends.At(u) > t.EndScore) t.EndScore = ends.At(u), t.EndU = u;
            if (t.EndU >= 0) Emit(t.EndU, out);
            return true;
        }
        const double longest = 100.0 * 17.0 * dot + 10.0 * rate;
        return LlrEnd() > t.StartU * step + static_cast<std::int64_t>(longest);
    }

    // Whether an unfinished path is still level with the finished record: a
    // state not yet processed, or a waiting character whose marks heard so
    // far already bring it there.
    bool Contender(const Track& t) const {
        const std::size_t n = record.size();
        for (std::size_t p = t.Lowest; p <= n; ++p) {
            const Row& r = t.Rows[p];
            for (std::int64_t v = std::max(t.Frontier, r.Base); r.Base >= 0 && v < r.End(); ++v)
                if (r.At(v) > t.EndScore) return true;
        }
        for (const Deferred& d : t.Waiting) {
            if (d.Score + HeardPattern(record[d.Position].Candidates[d.Pick], d.U) > t.EndScore) return true;
        }
        return false;
    }

    void Emit(std::int64_t endU, std::vector<KeyedItem>& out) {
        Track& t = *track;
        const std::size_t n = record.size();
        // Best completion from each state to any end, for the max-marginals.
        std::vector<std::vector<float>> back(n + 1);
        back[n].assign(t.Rows[n].Score.size(), 0.0f);
        const auto backAt = [&](std::size_t p, std::int64_t u) {
            const Row& r = t.Rows[p];
            if (r.Base < 0 || u < r.Base || u >= r.End()) return NegInf;
            return back[p][static_cast<std::size_t>(u - r.Base)];
        };
        std::vector<std::vector<float>> marginal(n, std::vector<float>(10, NegInf));
        for (std::size_t p = n; p-- > 0;) {
            const Row& row = t.Rows[p];
            back[p].assign(row.Score.size(), NegInf);
            const PositionModel& m = record[p];
            for (std::int64_t u = row.Base; row.Base >= 0 && u < row.End(); ++u) {
                const float g = row.At(u);
                if (g == NegInf) continue;
                float best = NegInf;
                for (std::size_t c = 0; c < m.Candidates.size(); ++c) {
                    const float s = HeardPattern(m.Candidates[c], u);
                    float after = NegInf;
                    for (int d = -1; d <= 1; ++d)
                        after = std::max(after, backAt(p + 1, u + m.Candidates[c].Steps + d));
                    if (after == NegInf) continue;
                    best = std::max(best, s + after);
                    marginal[p][c] = std::max(marginal[p][c], g + s + after);
                }
                back[p][static_cast<std::size_t>(u - row.Base)] = best;
            }
        }
        KeyedItem item;
        item.IsRecord = true;
        item.Text.assign(n, '?');
        item.Confidence.assign(n, 0.0);
        std::int64_t u = endU;
        for (std::size_t p = n; p-- > 0;) {
            const Row& next = t.Rows[p + 1];
            const auto i = static_cast<std::size_t>(u - next.Base);
            const int pick = next.Pick[i];
            const PositionModel& m = record[p];
            item.Text[p] = m.Candidates[static_cast<std::size_t>(pick)].Symbol;
            double sum = 0.0;
            const float chosen = marginal[p][static_cast<std::size_t>(pick)];
            for (std::size_t c = 0; c < m.Candidates.size(); ++c)
                if (marginal[p][c] != NegInf) sum += std::exp(static_cast<double>(marginal[p][c] - chosen));
            item.Confidence[p] = (chosen == NegInf || sum <= 0.0) ? 0.0 : std::clamp(1.0 / sum, 0.0, 1.0);
            u = next.From[i];
        }
        item.Start = u * step;
        out.push_back(std::move(item));
        recordSpans.emplace_back(u * step, endU * step);
        recordEndN = endU * step;
    }

    bool GenericOn(std::int64_t u) const {
        const std::int64_t n = std::max<std::int64_t>(0, u * step - window / 2);
        return Llr(n) > 0.0f;
    }

    void GenericCommitChar() {
        if (!genCode.empty()) {
            const char c = CharForMorse(genCode);
            if (c != '\0' && genStrengthCount > 0 && genStrength / genStrengthCount >= GenericStrength) {
                if (genLine.empty()) genLineStart = genCharStart;
                genLine += c;
            }
        }
        genCode.clear();
        genStrength = 0.0;
        genStrengthCount = 0;
        genCharStart = -1;
    }

    void GenericFlush(std::vector<KeyedItem>& out) {
        GenericCommitChar();
        while (!genLine.empty() && genLine.back() == ' ') genLine.pop_back();
        const auto keyed = std::count_if(genLine.begin(), genLine.end(), [](char c) { return c != ' '; });
        if (keyed >= 2) {
            KeyedItem item;
            item.Start = genLineStart * step;
            item.Text = genLine;
            out.push_back(std::move(item));
        }
        genLine.clear();
        genLineStart = -1;
    }

    void Generic(bool final, std::vector<KeyedItem>& out) {
        std::int64_t limit =
            final ? (LlrEnd() + window / 2) / step - 1
                  : hdrCursor - 2 * static_cast<std::int64_t>(header.size()) * (header[0].MaxSteps + 6);
        limit = std::min(limit, (LlrEnd() + window / 2) / step - 1);
        // Sound that may still turn out to be a header stays unread.
        if (!final) limit = std::min(limit, hdrScan - 3 * HeaderSteps());
        if (track) limit = std::min(limit, track->StartU - 1);
        if (!pending.empty()) limit = std::min(limit, pending.front().Start - 1);
        while (genU < limit) {
            bool jumped = false;
            for (const auto& [from, to] : recordSpans) {
                if (genU * step >= from && genU * step < to) {
                    GenericFlush(out);
                    genU = (to + step - 1) / step;
                    genOn = false;
                    genRun = 0;
                    jumped = true;
                }
            }
            if (jumped) continue;
            const bool on = GenericOn(genU);
            if (on != genOn) {
                const double dots = static_cast<double>(genRun) * step / dot;
                if (genOn) {
                    if (dots >= 0.5 && dots < 7.0) genCode += dots < 2.0 ? '.' : '-';
                    if (genCode.size() > 8) genCode.clear();
                } else if (dots >= 2.0) {
                    GenericCommitChar();
                    if (dots >= 5.0 && !genLine.empty() && genLine.back() != ' ') genLine += ' ';
                }
                if (on && genCharStart < 0) genCharStart = genU;
                genOn = on;
                genRun = 0;
            }
            if (on) {
                genStrength += Llr(std::max<std::int64_t>(0, genU * step - window / 2));
                ++genStrengthCount;
            }
            ++genRun;
            if (!on && static_cast<double>(genRun * step) > GenericFlushSeconds * rate && !genLine.empty())
                GenericFlush(out);
            ++genU;
        }
        if (final) GenericFlush(out);
    }
};

KeyingDecoder::KeyingDecoder(double basebandRate) : s_(std::make_unique<State>(basebandRate)) {}
KeyingDecoder::~KeyingDecoder() = default;

void KeyingDecoder::Append(const std::vector<std::complex<float>>& baseband,
                           const std::vector<float>& noise) {
    for (std::size_t i = 0; i < baseband.size(); ++i) {
        s_->cum.push_back(s_->cum.back() + std::complex<double>(baseband[i]));
        const bool erased = noise[i] == ErasedStep;
        s_->noiseCum.push_back(s_->noiseCum.back() + (erased ? 0.0 : noise[i]));
        s_->erasedCum.push_back(s_->erasedCum.back() + (erased ? 1 : 0));
    }
    s_->len += static_cast<std::int64_t>(baseband.size());
}

void KeyingDecoder::Process(bool final, std::vector<KeyedItem>& out) {
    State& s = *s_;
    s.UpdateSpeed(final);
    if (!s.speedKnown) return;
    s.UpdateLevels(final);
    while (true) {
        s.SearchHeaders();
        if (final && !s.track && !s.pending.empty()) s.StartPending();
        if (!s.track || !s.AdvanceTrack(final, out)) break;
        s.track.reset();
    }
    s.Generic(final, out);
    s.Forget();
}

double KeyingDecoder::DotSeconds() const { return s_->speedKnown ? s_->dot / s_->rate : 0.0; }

}  // namespace orvalt::audio

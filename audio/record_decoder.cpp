// SPDX-License-Identifier: GPL-3.0-or-later
#include "record_decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "explained.h"
#include "frame_format.h"
#include "keying_track.h"
#include "morse.h"

namespace orvalt::audio {
namespace {

constexpr float NegInf = -std::numeric_limits<float>::infinity();
// Fine time steps per dot in the dynamic programmes.
constexpr double StepsPerDot = 6.0;
// Each character of a record may start this many fine steps off its
// predecessor's timing: a third of a dot, for an uneven fist (3 % timing
// jitter drifts a character by a sixth of a dot and more). A header gets
// half of that between its characters, but for a word gap: so loose a
// header is found in other stations' CW.
constexpr int CharSlack = 2;
constexpr int HeaderSlack = 1;
// Beyond the slack, the gap before a record's character may stretch by a
// fine step at a time for this price (nats), while the stretched state stays
// within the second bound of the best: a keyer that sends long word gaps, or
// a fist that lags, costs a little per step, not a character read into the gap.
// The bound is wide: the right copy may lie far behind where a dot of noise
// read as an E made a shifted copy cheaper for a while, and only a long
// gap brings it back (the confidences, which stretch freely, found such
// copies 19 nats better than the one given).
constexpr float StretchPrice = 2.0F;
constexpr float StretchBeam = 30.0F;
// A word gap stretches far more cheaply where the sound is clearly key-up
// (a dot window this many nats the key-up side): keyers and generators send
// word gaps of ten dots and more. In noise that freedom costs more than it
// gives.
constexpr float WordStretchPrice = 0.25F;
constexpr float ClearGapLlr = 10.0F;
// A header's word gap may stretch by this share of the sender's word gap
// (to 14 dots after 7) at no price: the header's letters are fixed, so a
// longer gap lets in no other reading.
constexpr double HeaderWordStretch = 1.0;
// A record's word gaps may last up to this many of the sender's (15-dot
// gaps after 7-dot ones); with PauseSeconds of pauses that bounds how long
// a record may take before it is given up.
constexpr double LongWordGaps = 3.0;
constexpr double PauseSeconds = 10.0;
// States further than this (nats) below the best at a moment are dropped.
constexpr float Beam = 60.0F;
// A character of the record being copied counts as decided, for the live
// view, once no reading of the sound within this many nats of the best
// (odds of about one in a million) has another there.
constexpr float DecidedMargin = 14.0F;
// Among header matches close together, the earliest start whose score is
// this share of the best is the header (later ones overlap it).
constexpr float PreferEarlier = 0.75F;
// A header scores about the dot SNR on each of its key-down dots; a match
// needs this share of that before it is weighed against free keying.
constexpr float HeaderFraction = 0.3F;
constexpr float LeastHeaderScore = 15.0F;
// A character free keying explains better is given at most this
// confidence: such characters were measured right 70 to 80 % of the time,
// not the half a 0.5 claimed.
constexpr double UnheardConfidence = 0.7;
// A character's confidence is at most 1 - FadedDoubt × how surely its
// marks, or its neighbours' (a mark lost at its edge cuts one short or adds
// to the next), faded. One that free keying explains better where they
// faded was lost to the fade: a guess, marked so.
constexpr double FadedDoubt = 0.7;
constexpr double LostFaded = 0.5;
constexpr double LostConfidence = 0.3;
// Each record's grouping counts this much less at the next record, and a
// boundary is learnt only between characters copied this sure.
constexpr float GapMemory = 0.8F;
constexpr double SureForGaps = 0.9;
// Votes each way at every boundary before any are heard: the smaller, the
// sooner a sender's own grouping counts.
constexpr float GapPseudoVotes = 0.25F;
// Before a sender's grouping is known, the copy leans towards a word gap
// where the beacon's usual layout has one (the word gaps its logs show), as
// if one record had voted for it there; elsewhere nothing is assumed, since
// a sender with a word gap everywhere would then lose characters. A sender
// whose sure gaps miss that layout at more than this share of at least
// LayoutBoundaries boundaries does not use it, and the leaning is dropped
// for good; any grouping is accepted either way.
constexpr double MostLayoutMisses = 0.2;
constexpr int LayoutBoundaries = 10;
// How long after a record's end the copy waits for a better ending: a
// character gap and the first mark after it. Where sound was lost or faded
// within the record, the longest character with a word gap and the first
// mark after it: a path that read lost sound as more characters than were
// sent ends early, as far back as the first dot of the record's last
// character, and scores as much until the marks after that character and a
// word gap are heard. In weak sound, where a dot may be read into a gap, a
// word gap and the first mark after it; waiting longer there lets noise
// after the record read as one more character.
constexpr double EndMarginPastGapDots = 1.5;
constexpr float ClearLevel = 100.0F;  // key-down power over the noise of a dot window (20 dB)

// A dot window of a mark: steps from the character's start, and its weight.
struct Window {
    int Offset = 0;
    float Weight = 1.0F;
};

// The dot windows that stand for a mark. A dash is weighed at every half
// dot, so at high SNR it cannot stand in for a dot, a gap and a dot (each
// dot reads as key-down for windows overlapping it by half or more).
void AddMarkWindows(const Mark& m, double dot, double startDots, std::vector<Window>& windows) {
    const int count = m.Length > DotDots ? 2 * static_cast<int>(m.Length) - 1 : 1;
    const auto weight = static_cast<float>(m.Length / count);
    for (int k = 0; k < count; ++k) {
        const double at = startDots + m.Start + (count == 1 ? 0.0 : k * (m.Length - 1.0) / (count - 1));
        windows.push_back({static_cast<int>(std::lround(at * dot)), weight});
    }
}

struct Candidate {
    char Symbol = 0;
    int SymbolIndex = 0;
    int Shape = 0;  // the symbol's index in the decoder's table of mark shapes
    bool WordGap = false;
    int Steps = 0;  // fine steps from this character's start to the next one's
    int Marks = 0;
    int Dots = 0;
    int Reach = 0;  // steps of ratios needed past the start
};

struct PositionModel {
    std::vector<Candidate> Candidates;
    int MinSteps = 0;
    int Reach = 0;  // steps of ratios needed past the start
};

// The candidates of one position: each symbol with a character gap and a
// word gap after it (none after the record's last character).
PositionModel MakePosition(std::string_view symbols, bool last, double dot, int step,
                           const KeyingTiming& timing) {
    PositionModel model;
    model.MinSteps = std::numeric_limits<int>::max();
    for (std::size_t s = 0; s < symbols.size(); ++s) {
        const std::string_view code = MorseFor(symbols[s]);
        Candidate c;
        c.Symbol = symbols[s];
        c.SymbolIndex = static_cast<int>(s);
        std::vector<Window> windows;
        for (const Mark& m : MarksOf(code, timing)) {
            AddMarkWindows(m, dot, 0.0, windows);
            ++c.Marks;
            c.Dots += static_cast<int>(std::lround(m.Length));
        }
        for (const Window& w : windows) c.Reach = std::max(c.Reach, w.Offset + 1);
        const std::vector<double> gaps = last ? std::vector<double>{timing.ElementGap}
                                              : std::vector<double>{timing.CharacterGap, timing.WordGap};
        for (std::size_t k = 0; k < gaps.size(); ++k) {
            Candidate g = c;
            g.WordGap = k == 1;
            g.Steps = std::max(
                2, static_cast<int>(std::lround((MorseSpanDots(code, timing) + gaps[k]) * dot / step)));
            model.MinSteps = std::min(model.MinSteps, g.Steps);
            model.Reach = std::max(model.Reach, g.Reach);
            model.Candidates.push_back(std::move(g));
        }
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
    // Relax for the targets u - slack .. u + slack at once.
    void RelaxAround(std::int64_t u, int slack, float v, std::int64_t from, int pick) {
        std::int64_t lo = u - slack;
        const std::int64_t hi = u + slack;
        if (Base < 0) Base = lo;
        lo = std::max(lo, Base);
        if (hi < lo) return;
        const auto top = static_cast<std::size_t>(hi - Base);
        if (top >= Score.size()) {
            Score.resize(top + 1, NegInf);
            From.resize(top + 1, -1);
            Pick.resize(top + 1, -1);
        }
        for (auto i = static_cast<std::size_t>(lo - Base); i <= top; ++i) {
            if (v > Score[i]) {
                Score[i] = v;
                From[i] = from;
                Pick[i] = static_cast<std::int8_t>(pick);
            }
        }
    }
    void TrimBefore(std::int64_t keep) {
        if (Base < 0 || keep - Base <= 8192) return;
        const auto cut = static_cast<std::ptrdiff_t>(std::min<std::int64_t>(keep - Base, End() - Base));
        Score.erase(Score.begin(), Score.begin() + cut);
        From.erase(From.begin(), From.begin() + cut);
        Pick.erase(Pick.begin(), Pick.begin() + cut);
        Base += cut;
    }
};

struct HeaderHit {
    std::int64_t End = 0;
    std::int64_t Start = 0;
    float Score = 0.0F;
};

// A character hypothesis waiting for the sound its marks need.
struct Deferred {
    std::size_t Position = 0;
    std::size_t Pick = 0;
    std::int64_t U = 0;
    float Score = 0.0F;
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

SenderGrouping::SenderGrouping() {
    for (const SentGroup& group : SentGroups)
        if (group.Position >= 2) usualWordGap_[static_cast<std::size_t>(group.Position - 2)] = true;
    SetPriors();
}

void SenderGrouping::Learn(const DecodedRecord& record) {
    for (auto& v : votes_)
        for (float& count : v) count *= GapMemory;
    int heard = 0, missed = 0;
    for (std::size_t p = 0; p + 1 < record.Text.size() && p < votes_.size(); ++p) {
        if (record.Confidence[p] < SureForGaps || record.Confidence[p + 1] < SureForGaps) continue;
        const bool word = record.WordGapBefore[p + 1];
        votes_[p][word ? 1 : 0] += 1.0F;
        ++heard;
        missed += word != usualWordGap_[p] ? 1 : 0;
    }
    if (heard >= LayoutBoundaries && static_cast<double>(missed) > MostLayoutMisses * heard)
        layoutVotes_ = 0.0F;
    SetPriors();
}

void SenderGrouping::SetPriors() {
    for (std::size_t p = 0; p < votes_.size(); ++p) {
        std::array<float, 2> votes = votes_[p];
        if (usualWordGap_[p]) votes[1] += layoutVotes_;
        for (std::size_t k = 0; k < 2; ++k)
            priors_[p][k] =
                std::log((votes[k] + GapPseudoVotes) / (votes[0] + votes[1] + 2.0F * GapPseudoVotes) * 2.0F);
    }
}

struct RecordDecoder::State {
    const KeyingTrack& ev;
    int version = 0;  // the evidence's speed version the models are built for
    double dot = 0.0;
    int step = 1;
    std::vector<PositionModel> header;
    std::vector<PositionModel> record;
    int headerMarks = 0;
    int headerDots = 0;

    // Free keying's marks, and their lengths in fine steps.
    std::vector<Window> freeDot, freeDash;
    int freeDotSteps = 1, freeDashSteps = 3;

    std::vector<Row> hdr;
    std::int64_t hdrCursor = 0;
    std::int64_t hdrScan = 0;
    std::vector<HeaderHit> pending;
    std::int64_t recordEndN = 0;  // step before which nothing starts a record

    std::optional<Track> track;
    std::vector<StepSpan> spans;

    SenderGrouping& grouping;

    std::int64_t longestSteps = 0;  // fine steps of the longest character and its gap
    // Fine steps of the longest record: its longest characters, each with
    // a word gap of LongWordGaps of the sender's.
    std::int64_t longestRecordSteps = 0;
    KeyingTiming timing;
    int timingVersion = -1;
    int freeGapSteps = 1;
    // Half the fine steps a header's word gap may stretch by.
    int headerStretch = 1;

    float GapPrior(std::size_t position, bool wordGap) const { return grouping.Prior(position, wordGap); }

    State(const KeyingTrack& e, SenderGrouping& g) : ev(e), grouping(g) {}

    // Every symbol's marks once, and each symbol's pattern score at each
    // fine step as it is first asked for: the header search and every live
    // position of the record programme ask for the same ones.
    std::string shapeSymbols;
    std::vector<std::vector<Window>> shapes;
    mutable std::vector<float> shapeCache;  // (u - cacheBase) * shapes + shape
    mutable std::int64_t cacheBase = 0;

    float Llr(std::int64_t n) const { return ev.Llr(n); }
    std::int64_t LlrEnd() const { return ev.LlrEnd(); }

    int ShapeOf(char symbol) {
        const std::size_t at = shapeSymbols.find(symbol);
        if (at != std::string::npos) return static_cast<int>(at);
        shapeSymbols += symbol;
        std::vector<Window> windows;
        for (const Mark& m : MarksOf(MorseFor(symbol), timing)) AddMarkWindows(m, dot, 0.0, windows);
        shapes.push_back(std::move(windows));
        return static_cast<int>(shapes.size()) - 1;
    }

    // The shape's score at u; its marks must all have been heard.
    float ShapeScore(int shape, std::int64_t u) const {
        const auto count = static_cast<std::int64_t>(shapes.size());
        if (u < cacheBase || shapeCache.empty()) {
            shapeCache.clear();
            cacheBase = u;
        }
        const auto at = static_cast<std::size_t>((u - cacheBase) * count + shape);
        if (at >= shapeCache.size())
            shapeCache.resize((static_cast<std::size_t>(u - cacheBase) + 256) * shapes.size(), NegInf);
        float& v = shapeCache[at];
        if (v == NegInf) {
            const std::int64_t n = u * step;
            float sum = 0.0F;
            for (const Window& w : shapes[static_cast<std::size_t>(shape)])
                sum += w.Weight * Llr(n + w.Offset);
            v = sum;
        }
        return v;
    }

    void TrimCache(std::int64_t keepU) {
        const auto count = static_cast<std::int64_t>(shapes.size());
        if (keepU - cacheBase < 16384 || count == 0) return;
        const std::int64_t cut =
            std::min<std::int64_t>(keepU - cacheBase, static_cast<std::int64_t>(shapeCache.size()) / count);
        shapeCache.erase(shapeCache.begin(), shapeCache.begin() + static_cast<std::ptrdiff_t>(cut * count));
        cacheBase += cut;
    }

    void Build() {
        version = ev.SpeedVersion();
        timingVersion = ev.TimingVersion();
        timing = ev.Timing();
        dot = ev.Dot();
        step = std::max(1, static_cast<int>(std::lround(dot / StepsPerDot)));
        header.clear();
        headerMarks = headerDots = 0;
        for (std::size_t p = 0; p < RecordHeader.size(); ++p) {
            header.push_back(MakePosition(RecordHeader.substr(p, 1), false, dot, step, timing));
            headerMarks += header.back().Candidates[0].Marks;
            headerDots += header.back().Candidates[0].Dots;
        }
        record = header;
        freeDot.clear();
        freeDash.clear();
        AddMarkWindows({0.0, timing.DotMark}, dot, 0.0, freeDot);
        AddMarkWindows({0.0, timing.DashMark}, dot, 0.0, freeDash);
        freeDotSteps = std::max(1, static_cast<int>(std::lround(timing.DotMark * dot / step)));
        freeDashSteps = static_cast<int>(std::lround(timing.DashMark * dot / step));
        freeGapSteps = std::max(1, static_cast<int>(std::lround(timing.ElementGap * dot / step)));
        headerStretch =
            std::max(1, static_cast<int>(std::lround(HeaderWordStretch * timing.WordGap * dot / step / 2.0)));
        for (int k = static_cast<int>(RecordHeader.size()); k < RecordLength; ++k)
            record.push_back(MakePosition(SentSymbols, k + 1 == RecordLength, dot, step, timing));
        longestSteps = 0;
        longestRecordSteps = 0;
        const auto longWordGap =
            static_cast<std::int64_t>(std::lround(LongWordGaps * timing.WordGap * dot / step));
        for (const PositionModel& m : record) {
            std::int64_t longest = 0;
            for (const Candidate& c : m.Candidates) {
                longestSteps = std::max<std::int64_t>(longestSteps, c.Steps + CharSlack);
                longest = std::max<std::int64_t>(longest, c.Steps);
            }
            longestRecordSteps += longest + longWordGap;
        }
        shapeSymbols.clear();
        shapes.clear();
        shapeCache.clear();
        for (std::vector<PositionModel>* models : {&header, &record})
            for (PositionModel& m : *models)
                for (Candidate& c : m.Candidates) c.Shape = ShapeOf(c.Symbol);
        const std::int64_t from = std::max(recordEndN, ev.Begin());
        hdr.assign(header.size() + 1, Row{});
        hdrCursor = (from + step - 1) / step;
        hdrScan = hdrCursor;
        pending.clear();
        track.reset();
    }

    float Pattern(const Candidate& c, std::int64_t u) const { return ShapeScore(c.Shape, u); }

    // Pattern over the marks heard so far; later ones count as missing.
    float HeardPattern(const Candidate& c, std::int64_t u) const {
        if (u * step + c.Reach <= LlrEnd()) return ShapeScore(c.Shape, u);
        float s = 0.0F;
        for (const Window& w : shapes[static_cast<std::size_t>(c.Shape)])
            if (u * step + w.Offset < LlrEnd()) s += w.Weight * Llr(u * step + w.Offset);
        return s;
    }

    // The best explanation of fine steps [from, to) by free keying: dots and
    // dashes anywhere, at least a dot apart, each paying MarkPrice.
    float FreeScore(std::int64_t from, std::int64_t to) const {
        const std::int64_t n = to - from;
        if (n <= 0) return 0.0F;
        const int gap = freeGapSteps;
        std::vector<float> open(static_cast<std::size_t>(n + 1), NegInf), ended(open);
        open[0] = 0.0F;
        for (std::int64_t i = 0; i <= n; ++i) {
            const auto ii = static_cast<std::size_t>(i);
            if (ended[ii] > NegInf) {
                for (int d = -1; d <= 1; ++d) {
                    const std::int64_t j = i + gap + d;
                    if (j <= n)
                        open[static_cast<std::size_t>(j)] =
                            std::max(open[static_cast<std::size_t>(j)], ended[ii]);
                }
            }
            if (i == n || open[ii] == NegInf) continue;
            open[ii + 1] = std::max(open[ii + 1], open[ii]);
            // A dot or a dash, weighed as the record's own marks are.
            for (const auto& [windows, len] :
                 {std::pair{&freeDot, freeDotSteps}, std::pair{&freeDash, freeDashSteps}}) {
                const std::int64_t at = (from + i) * step;
                if (at < ev.Begin() || at + windows->back().Offset >= LlrEnd()) continue;
                float mark = open[ii] - MarkPrice;
                for (const Window& w : *windows) mark += w.Weight * Llr(at + w.Offset);
                for (int d = -1; d <= 1; ++d) {
                    const std::int64_t j = i + len + d;
                    if (j > i && j <= n)
                        ended[static_cast<std::size_t>(j)] =
                            std::max(ended[static_cast<std::size_t>(j)], mark);
                }
            }
        }
        return std::max(open[static_cast<std::size_t>(n)], ended[static_cast<std::size_t>(n)]);
    }

    std::int64_t HeaderSteps() const {
        std::int64_t steps = 0;
        for (const PositionModel& m : header) steps += m.MinSteps;
        return steps;
    }

    float HeaderThreshold(std::int64_t u) const {
        return std::max(LeastHeaderScore, HeaderFraction * static_cast<float>(headerDots) *
                                              std::min(ev.Level(u * step), LlrBound));
    }

    // Whether the sound at fine step u is clearly key-up, or not heard yet.
    bool GapGoesOn(std::int64_t u) const { return u * step >= LlrEnd() || Llr(u * step) < -ClearGapLlr; }

    // Whether a header match explains its sound better than free keying.
    bool HeaderHeard(const HeaderHit& h) const {
        return HeaderExplained(h.Score, FreeScore(h.Start, h.End), headerMarks, ev.Level(h.End * step));
    }

    void SearchHeaders() {
        const int n = static_cast<int>(header.size());
        while (true) {
            const std::int64_t u = hdrCursor;
            bool dataReady = true;
            for (const PositionModel& m : header) dataReady = dataReady && u * step + m.Reach <= LlrEnd();
            if (!dataReady) break;
            if (u * step >= ev.Begin()) hdr[0].Relax(u, 0.0F, u, 0);
            for (int p = 0; p < n; ++p) {
                const Row& row = hdr[static_cast<std::size_t>(p)];
                const float v = row.At(u);
                if (v == NegInf) continue;
                const std::int64_t start = p == 0 ? u : row.From[static_cast<std::size_t>(u - row.Base)];
                const PositionModel& m = header[static_cast<std::size_t>(p)];
                Row& next = hdr[static_cast<std::size_t>(p + 1)];
                next.Open(u + m.MinSteps - 1);
                const float s = v + Pattern(m.Candidates[0], u);
                for (const Candidate& c : m.Candidates) {
                    // A word gap is long enough for an uneven fist to stretch it by more.
                    const int slack = c.WordGap ? CharSlack : HeaderSlack;
                    next.RelaxAround(u + c.Steps, slack, s, start, 0);
                    // Keyers send word gaps of ten dots and more, the header's
                    // too: where the sound is still clearly key-up as a
                    // textbook word gap ends, the gap may go on.
                    if (c.WordGap && GapGoesOn(u + c.Steps))
                        next.RelaxAround(u + c.Steps + headerStretch, headerStretch, s, start, 0);
                }
            }
            ++hdrCursor;
            for (Row& r : hdr) r.TrimBefore(std::min(u, hdrScan) - 1024);
        }
        const Row& ends = hdr.back();
        const int lastMin = header.back().MinSteps;
        // While a record is being copied the scan waits, so headers after it
        // are still found when the sound arrives in one piece.
        while (!track && hdrScan < hdrCursor + lastMin - 1) {
            const std::int64_t v = hdrScan++;
            if (!pending.empty() && v > pending.front().End + 2 * HeaderSteps()) {
                StartPending();
                continue;
            }
            const float score = ends.At(v);
            if (score == NegInf || score < HeaderThreshold(v)) continue;
            const std::int64_t start = ends.From[static_cast<std::size_t>(v - ends.Base)];
            if (start * step < recordEndN) continue;
            const HeaderHit hit{v, start, score};
            // A match well under one already waiting would never be the one
            // taken: it is not weighed against free keying at all.
            float top = NegInf;
            for (const HeaderHit& h : pending) top = std::max(top, h.Score);
            if (score < PreferEarlier * top) continue;
            if (!HeaderHeard(hit)) continue;
            pending.push_back(hit);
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

    void StartTrack(std::int64_t start) {
        Track t;
        t.StartU = start;
        t.Rows.assign(record.size() + 1, Row{});
        for (std::int64_t k = -1; k <= 1; ++k)
            t.Rows[0].Relax(std::max<std::int64_t>(0, start + k), 0.0F, -1, -1);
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
    bool AdvanceTrack(bool final, std::vector<DecodedRecord>& out) {
        Track& t = *track;
        const std::size_t n = record.size();
        Row& ends = t.Rows[n];
        const auto relax = [&](const Deferred& d) {
            const Candidate& cand = record[d.Position].Candidates[d.Pick];
            const float sc = d.Score + Pattern(cand, d.U) + GapPrior(d.Position, cand.WordGap);
            t.Rows[d.Position + 1].RelaxAround(d.U + cand.Steps, CharSlack, sc, d.U,
                                               static_cast<int>(d.Pick));
        };
        // The sound heard stays the same through one call: what waits now
        // is taken on once, and what is put off below waits for the next call.
        const std::int64_t heard = LlrEnd();
        const auto ready = [&](const Deferred& d) {
            return d.U * step + record[d.Position].Candidates[d.Pick].Reach <= heard;
        };
        const auto targetOf = [&](const Deferred& d) {
            return d.U + record[d.Position].Candidates[d.Pick].Steps - 1;
        };
        std::erase_if(t.Waiting, [&](const Deferred& d) {
            if (!ready(d)) return false;
            relax(d);
            return true;
        });
        // The frontier stops before the first target a waiting character may still reach.
        std::int64_t blocked = std::numeric_limits<std::int64_t>::max();
        for (const Deferred& d : t.Waiting) blocked = std::min(blocked, targetOf(d));
        const std::int64_t window = ev.Window();
        while (true) {
            const std::int64_t u = t.Frontier;
            if (u * step + window > heard || blocked <= u) break;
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
                const float price = p > 0 ? StretchPriceAt(t.Rows[p], p, u) : 0.0F;
                if (p > 0 && v - price >= best - StretchBeam) {
                    // The gap before this character may last a little longer, at a price.
                    Row& row = t.Rows[p];
                    const auto i = static_cast<std::size_t>(u - row.Base);
                    row.Relax(u + 1, v - price, row.From[i], row.Pick[i]);
                }
                const PositionModel& m = record[p];
                t.Rows[p + 1].Open(u + m.MinSteps - 1);
                for (std::size_t c = 0; c < m.Candidates.size(); ++c) {
                    const Deferred d{p, c, u, v};
                    if (ready(d)) {
                        relax(d);
                    } else {
                        t.Waiting.push_back(d);
                        blocked = std::min(blocked, targetOf(d));
                    }
                }
            }
            ++t.Frontier;
            bool alive = !t.Waiting.empty();
            for (std::size_t p = lo; p < n && !alive; ++p)
                alive = t.Rows[p].Base >= 0 && t.Frontier < t.Rows[p].End();
            if (!alive && t.EndU < 0 && ends.Base < 0) {
                Reject(t);
                return true;  // every path died
            }
            if (t.EndU >= 0 && static_cast<double>((t.Frontier - t.EndU) * step) >= EndMargin(t) * dot &&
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
                    for (int k = -CharSlack; k <= CharSlack; ++k)
                        ends.Relax(d.U + cand.Steps + k, sc, d.U, static_cast<int>(d.Pick));
            }
            for (std::int64_t u = std::max<std::int64_t>(ends.Base, 0); ends.Base >= 0 && u < ends.End(); ++u)
                if (ends.At(u) > t.EndScore) t.EndScore = ends.At(u), t.EndU = u;
            if (t.EndU >= 0) {
                Emit(t.EndU, out);
            } else {
                Reject(t);
            }
            return true;
        }
        // A record takes at most its longest characters with long word
        // gaps, and its pauses.
        const auto longest =
            longestRecordSteps * step + static_cast<std::int64_t>(PauseSeconds * ev.StepRate());
        if (LlrEnd() > t.StartU * step + longest) {
            Reject(t);
            return true;
        }
        return false;
    }

    // The price of stretching by a fine step the gap before character p at
    // u, as the character before it chose that gap.
    float StretchPriceAt(const Row& row, std::size_t p, std::int64_t u) const {
        const int pick = row.Pick[static_cast<std::size_t>(u - row.Base)];
        const bool word = pick >= 0 && record[p - 1].Candidates[static_cast<std::size_t>(pick)].WordGap;
        // Past the ratios known (a state the programme reached ahead of the
        // sound), the gap is not yet heard clear.
        const bool clear = u * step < LlrEnd() && Llr(u * step) < -ClearGapLlr;
        return word && clear ? WordStretchPrice : StretchPrice;
    }

    double EndMargin(const Track& t) const {
        const std::int64_t from = std::max(t.StartU * step, ev.Begin());
        const auto count = static_cast<int>(std::min<std::int64_t>(t.EndU * step, ev.End()) - from);
        if (count > 0 && (ev.ErasedShare(from, count) > 0.0 || ev.FadedWithin(from, count)))
            return static_cast<double>(longestSteps * step) / dot + EndMarginPastGapDots;
        const bool weak = ev.Level(t.EndU * step) < ClearLevel;
        return (weak ? timing.WordGap : timing.CharacterGap) + EndMarginPastGapDots;
    }

    // Whether an unfinished path is still level with the finished record.
    bool Contender(const Track& t) const {
        const std::size_t n = record.size();
        for (std::size_t p = t.Lowest; p <= n; ++p) {
            const Row& r = t.Rows[p];
            for (std::int64_t v = std::max(t.Frontier, r.Base); r.Base >= 0 && v < r.End(); ++v)
                if (r.At(v) > t.EndScore) return true;
        }
        for (const Deferred& d : t.Waiting)
            if (d.Score + HeardPattern(record[d.Position].Candidates[d.Pick], d.U) > t.EndScore) return true;
        return false;
    }

    // The characters that every reading of the sound so far within
    // DecidedMargin of the best shares. The readings are those whose last
    // character ended within the longest character's time before the
    // frontier, each weighed against the best that ended at the same moment;
    // they are followed back together until they meet in one state, and the
    // characters before it are decided. Whether the whole is a record is
    // only decided at its end.
    // What Decided gave last, for the record it gave it for: a reading that
    // comes within the margin again for a while unsettles characters already
    // shown without changing them, and the text shown must not shrink then.
    mutable std::string shown;
    mutable std::int64_t shownFor = -1;

    std::string Decided() const {
        const std::int64_t start = track ? track->StartU : (pending.empty() ? -1 : pending.front().Start);
        std::string now = AgreedNow();
        if (start != shownFor || shown.compare(0, now.size(), now) != 0) shown = std::move(now);
        shownFor = start;
        return shown;
    }

    std::string AgreedNow() const {
        // A header heard waits a while for an earlier one before its record
        // is copied: it is all that is decided then.
        if (!track) return pending.empty() ? std::string() : std::string(RecordHeader);
        const Track& t = *track;
        const std::size_t n = record.size();
        const std::int64_t last = t.Frontier - 1;
        const std::int64_t first = last - longestSteps;
        std::vector<std::vector<std::int64_t>> live(n + 1);
        // A finished record keeps its score through the silence after it.
        const auto finished = [&](std::int64_t u) {
            return t.EndU >= 0 && t.EndU <= u ? t.EndScore : NegInf;
        };
        for (std::int64_t u = std::max(first, t.StartU - CharSlack); u <= last; ++u) {
            float best = finished(u);
            for (std::size_t p = 0; p <= n; ++p) best = std::max(best, t.Rows[p].At(u));
            if (best == NegInf) continue;
            for (std::size_t p = 0; p <= n; ++p)
                if (t.Rows[p].At(u) >= best - DecidedMargin) live[p].push_back(u);
            if (finished(u) >= best - DecidedMargin) live[n].push_back(t.EndU);
        }
        std::size_t lowest = n + 1;
        for (std::size_t p = 0; p <= n; ++p)
            if (!live[p].empty()) lowest = std::min(lowest, p);
        if (lowest > n) return {};
        std::vector<std::int64_t> states;
        std::size_t p = n;
        for (;; --p) {
            states.insert(states.end(), live[p].begin(), live[p].end());
            std::sort(states.begin(), states.end());
            states.erase(std::unique(states.begin(), states.end()), states.end());
            if (p == 0 || (p <= lowest && states.size() == 1)) break;
            const Row& r = t.Rows[p];
            for (std::int64_t& u : states) u = r.From[static_cast<std::size_t>(u - r.Base)];
        }
        if (p == 0 || states.size() != 1) return {};
        // Back from the one state to the record's start.
        std::string text(p, ' ');
        std::vector<bool> wordGapAfter(p, false);
        std::int64_t u = states.front();
        for (std::size_t q = p; q > 0; --q) {
            const Row& r = t.Rows[q];
            const auto i = static_cast<std::size_t>(u - r.Base);
            const Candidate& c = record[q - 1].Candidates[static_cast<std::size_t>(r.Pick[i])];
            text[q - 1] = c.Symbol;
            wordGapAfter[q - 1] = c.WordGap;
            u = r.From[i];
        }
        std::string heard;
        for (std::size_t q = 0; q < p; ++q) {
            if (q > 0 && wordGapAfter[q - 1]) heard += ' ';
            heard += text[q];
        }
        return heard;
    }

    // A record that could not be finished: headers within it may still be
    // found, from just after its start.
    void Reject(const Track& t) { recordEndN = std::max(recordEndN, (t.StartU + 1) * step); }

    void Emit(std::int64_t endU, std::vector<DecodedRecord>& out) {
        Track& t = *track;
        const std::size_t n = record.size();
        // Best completion from each state to any end, for the max-marginals.
        std::vector<std::vector<float>> back(n + 1);
        back[n].assign(t.Rows[n].Score.size(), 0.0F);
        const auto backAt = [&](std::size_t p, std::int64_t u) {
            const Row& r = t.Rows[p];
            if (r.Base < 0 || u < r.Base || u >= r.End()) return NegInf;
            return back[p][static_cast<std::size_t>(u - r.Base)];
        };
        std::vector<std::vector<float>> marginal(n, std::vector<float>(SentSymbols.size(), NegInf));
        // The best completion from row p + 1 within the slack of each step,
        // from nearBase on.
        std::vector<float> near;
        std::int64_t nearBase = 0;
        const auto nearAt = [&](std::int64_t v) {
            if (v < nearBase || v >= nearBase + static_cast<std::int64_t>(near.size())) return NegInf;
            return near[static_cast<std::size_t>(v - nearBase)];
        };
        for (std::size_t p = n; p-- > 0;) {
            const Row& row = t.Rows[p];
            back[p].assign(row.Score.size(), NegInf);
            const PositionModel& m = record[p];
            const Row& next = t.Rows[p + 1];
            near.clear();
            if (next.Base >= 0) {
                nearBase = next.Base - CharSlack;
                near.assign(static_cast<std::size_t>(next.End() - next.Base + 2 * CharSlack), NegInf);
                for (std::size_t i = 0; i < near.size(); ++i)
                    for (int d = -CharSlack; d <= CharSlack; ++d)
                        near[i] =
                            std::max(near[i], backAt(p + 1, nearBase + static_cast<std::int64_t>(i) + d));
            }
            // Later steps first: a state may go on to the next step by a
            // stretched gap.
            for (std::int64_t u = row.End() - 1; row.Base >= 0 && u >= row.Base; --u) {
                const float g = row.At(u);
                if (g == NegInf) continue;
                float best = p > 0 ? backAt(p, u + 1) - StretchPriceAt(row, p, u) : NegInf;
                for (const Candidate& c : m.Candidates) {
                    const float after = nearAt(u + c.Steps);
                    if (after == NegInf) continue;
                    const float s = HeardPattern(c, u) + GapPrior(p, c.WordGap);
                    best = std::max(best, s + after);
                    float& mm = marginal[p][static_cast<std::size_t>(c.SymbolIndex)];
                    mm = std::max(mm, g + s + after);
                }
                back[p][static_cast<std::size_t>(u - row.Base)] = best;
            }
        }
        DecodedRecord item;
        item.Text.assign(n, '?');
        item.Confidence.assign(n, 0.0);
        item.WordGapBefore.assign(n, false);
        std::vector<std::int64_t> starts(n + 1, 0);
        std::vector<float> scores(n, 0.0F);
        std::vector<const Candidate*> picks(n, nullptr);
        std::int64_t u = endU;
        starts[n] = endU;
        for (std::size_t p = n; p-- > 0;) {
            const Row& next = t.Rows[p + 1];
            const auto i = static_cast<std::size_t>(u - next.Base);
            const Candidate& c = record[p].Candidates[static_cast<std::size_t>(next.Pick[i])];
            picks[p] = &c;
            item.Text[p] = c.Symbol;
            if (p + 1 < n) item.WordGapBefore[p + 1] = c.WordGap;
            double sum = 0.0;
            const float chosen = marginal[p][static_cast<std::size_t>(c.SymbolIndex)];
            for (const float v : marginal[p])
                if (v != NegInf) sum += std::exp(static_cast<double>(v - chosen));
            item.Confidence[p] = (chosen == NegInf || sum <= 0.0) ? 0.0 : std::clamp(1.0 / sum, 0.0, 1.0);
            u = next.From[i];
            starts[p] = u;
            scores[p] = HeardPattern(c, u);
        }
        item.Start = starts[0] * step;
        item.End = endU * step;
        // Weighed against free keying: the whole stretch, and each character.
        int marks = 0;
        int unheard = 0;
        int lost = 0;
        float total = 0.0F;
        std::vector<double> faded(n, 0.0);
        for (std::size_t p = 0; p < n; ++p) {
            const std::int64_t at = starts[p] * step;
            double heard = 0.0, weight = 0.0;
            for (const Window& w : shapes[static_cast<std::size_t>(picks[p]->Shape)]) {
                // The character may sit a little off its marks (its slack):
                // the best-placed window says what was heard.
                float best = 0.0F;
                for (int k = -CharSlack; k <= CharSlack; ++k)
                    best = std::max(best, ev.Heard(at + w.Offset + k * step));
                heard += w.Weight * best;
                weight += w.Weight;
            }
            const double share = weight > 0.0 ? MarksFaded(ev.Level(at), heard / weight) : 0.0;
            for (std::size_t q = p > 0 ? p - 1 : 0; q <= std::min(n - 1, p + 1); ++q)
                faded[q] = std::max(faded[q], share);
        }
        for (std::size_t p = 0; p < n; ++p) {
            marks += picks[p]->Marks;
            total += scores[p];
            const std::int64_t charEnd =
                starts[p] +
                static_cast<std::int64_t>(
                    std::lround(MorseSpanDots(MorseFor(picks[p]->Symbol), timing) * dot / step)) +
                1;
            const float free = FreeScore(starts[p], std::min(charEnd, starts[p + 1]));
            item.Confidence[p] = std::min(item.Confidence[p], 1.0 - FadedDoubt * faded[p]);
            if (!CharacterExplained(scores[p], free)) {
                if (faded[p] >= LostFaded) {
                    ++lost;
                    item.Confidence[p] = std::min(item.Confidence[p], LostConfidence);
                } else {
                    ++unheard;
                    item.Confidence[p] = std::min(item.Confidence[p], UnheardConfidence);
                }
            }
        }
        const float free = FreeScore(starts[0], endU);
        if (!RecordExplained(total, free, marks, unheard, lost, n)) {
            Reject(t);
            return;
        }
        grouping.Learn(item);
        recordEndN = item.End;
        spans.push_back({item.Start, item.End});
        if (spans.size() > 64) spans.erase(spans.begin());
        out.push_back(std::move(item));
    }
};

RecordDecoder::RecordDecoder(const KeyingTrack& evidence, SenderGrouping& grouping)
    : s_(std::make_unique<State>(evidence, grouping)) {}
RecordDecoder::~RecordDecoder() = default;

void RecordDecoder::Process(bool final, std::vector<DecodedRecord>& out) {
    State& s = *s_;
    if (!s.ev.SpeedKnown()) return;
    if (s.header.empty() || s.version != s.ev.SpeedVersion() || s.timingVersion != s.ev.TimingVersion())
        s.Build();
    while (true) {
        s.SearchHeaders();
        if (final && !s.track && !s.pending.empty()) s.StartPending();
        if (!s.track || !s.AdvanceTrack(final, out)) break;
        s.track.reset();
    }
    s.TrimCache(NeededFrom() / s.step - 1);
}

bool RecordDecoder::Busy() const { return s_->track.has_value(); }

std::int64_t RecordDecoder::PendingStart() const {
    const State& s = *s_;
    if (s.track) return s.track->StartU * s.step;
    if (!s.pending.empty()) return s.pending.front().Start * s.step;
    return -1;
}

std::int64_t RecordDecoder::SettledBefore() const {
    const State& s = *s_;
    if (s.header.empty()) return s.ev.Begin();
    std::int64_t settled = (s.hdrScan - 3 * s.HeaderSteps()) * s.step;
    if (const std::int64_t p = PendingStart(); p >= 0) settled = std::min(settled, p);
    return settled;
}

std::int64_t RecordDecoder::NeededFrom() const {
    const State& s = *s_;
    if (s.header.empty()) return s.ev.Begin();
    std::int64_t keep = (s.hdrScan - 4 * s.HeaderSteps()) * s.step - s.ev.Window();
    if (const std::int64_t p = PendingStart(); p >= 0) keep = std::min(keep, p - 2 * s.step - s.ev.Window());
    return keep;
}

const std::vector<StepSpan>& RecordDecoder::Records() const { return s_->spans; }

std::string RecordDecoder::Decided() const { return s_->Decided(); }

}  // namespace orvalt::audio

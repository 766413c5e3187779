// SPDX-License-Identifier: GPL-3.0-or-later
#include "plausibility.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "frame_view.h"

namespace orvalt {

namespace {

constexpr int CounterModulus = 1000;

int DivisorOf(int channel) { return ChannelTable[static_cast<std::size_t>(channel)].Divisor; }

bool IsTemperature(int channel) { return ChannelTable[static_cast<std::size_t>(channel)].SignPosition != 0; }

// The group's range in steps (1 / divisor).
int LowestStep(int channel) { return IsTemperature(channel) ? -99 : 0; }
int HighestStep(int channel) { return IsTemperature(channel) ? 99 : 999; }

double StepValue(int channel, double steps) { return steps / DivisorOf(channel); }

// The steps of a value inside its group's range: a whole number there, as
// decoding divides it.
int StepsOf(int channel, double value) { return static_cast<int>(std::lround(value * DivisorOf(channel))); }

// Not a number is outside every range: no group reads as one, and the
// history must never count it.
bool Outside(double value, double low, double high) { return !(value >= low && value <= high); }

// "1,234": thousands grouped with what is not the decimal separator.
std::string CountText(int count, std::string_view decimalSeparator) {
    const std::string digits = std::to_string(count);
    const std::string_view group = decimalSeparator == "," ? "." : ",";
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += group;
        text += digits[i];
    }
    return text;
}

std::string WithUnit(std::string text, int channel) {
    const std::string_view unit = ChannelTable[static_cast<std::size_t>(channel)].Unit;
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text;
}

std::string RangeText(int channel, double low, double high, std::string_view decimalSeparator) {
    return ValueText(low, decimalSeparator) + " to " + WithUnit(ValueText(high, decimalSeparator), channel);
}

// The value at a 0-based rank among the kept steps of one channel.
class StepWalk {
  public:
    StepWalk(const std::uint16_t* counts, int slots) : counts_(counts), slots_(slots) {}

    // The slot holding the value of rank `rank`, walking on from the last
    // call; ranks must not go down.
    int SlotOfRank(int rank) {
        while (slot_ < slots_ && seen_ + counts_[slot_] <= rank) seen_ += counts_[slot_++];
        return slot_;
    }

  private:
    const std::uint16_t* counts_;
    int slots_;
    int slot_ = 0;
    int seen_ = 0;  // values in the slots before slot_
};

// Four times the median absolute deviation, in steps, of values whose median
// is twiceMedian / 2 slots: the deviations are walked outward from the median
// in ascending order, merging the slots above it with those below.
int FourTimesMad(const std::uint16_t* counts, int slots, int count, int twiceMedian) {
    const int lowRank = (count - 1) / 2;
    const int highRank = count / 2;
    int up = (twiceMedian + 1) / 2;  // the first slot at or above the median
    int down = up - 1;
    int seen = 0;
    int lowDeviation = -1;
    while (up < slots || down >= 0) {
        // Deviations in half steps, so a median between two slots stays whole.
        const int upDeviation = up < slots ? 2 * up - twiceMedian : -1;
        const int downDeviation = down >= 0 ? twiceMedian - 2 * down : -1;
        const bool takeUp = downDeviation < 0 || (upDeviation >= 0 && upDeviation <= downDeviation);
        const int slot = takeUp ? up++ : down--;
        const int deviation = takeUp ? upDeviation : downDeviation;
        seen += counts[slot];
        if (lowDeviation < 0 && seen > lowRank) lowDeviation = deviation;
        if (seen > highRank) return lowDeviation + deviation;
    }
    return 0;  // count was 0
}

std::optional<UsualRange> RangeOf(int channel, const std::uint16_t* counts, int slots, int offset,
                                  int count) {
    if (count < LeastHistory) return std::nullopt;
    StepWalk walk(counts, slots);
    const int twiceMedian = walk.SlotOfRank((count - 1) / 2) + walk.SlotOfRank(count / 2);
    const double mad = FourTimesMad(counts, slots, count, twiceMedian) / 4.0;
    const double halfWidth =
        std::max(SpreadFactor * NormalMadScale * mad, static_cast<double>(LeastHalfWidthSteps));
    const double median = twiceMedian / 2.0 - offset;
    // Snapped inward to whole steps, so the range names values the channel
    // can show, and kept within what its group can hold.
    const double low = std::max(std::ceil(median - halfWidth), static_cast<double>(LowestStep(channel)));
    const double high = std::min(std::floor(median + halfWidth), static_cast<double>(HighestStep(channel)));
    return UsualRange{StepValue(channel, low), StepValue(channel, high), StepValue(channel, median), count};
}

// A counter frame as the run sees it.
struct CounterFrame {
    std::array<int, 3> Digits{};  // -1 where the character is doubtful
    bool Firm = false;
    int Value = 0;  // meaningful when Firm
};

CounterFrame FrameOf(const CounterReading& reading) {
    CounterFrame frame;
    frame.Firm = true;
    for (std::size_t k = 0; k < frame.Digits.size(); ++k) {
        const int digit = SymbolDigit(reading.Characters[k]);
        const bool doubtful = digit < 0 || ((reading.Doubts >> k) & 1U) != 0;
        frame.Digits[k] = doubtful ? -1 : digit;
        frame.Firm = frame.Firm && !doubtful;
    }
    if (frame.Firm) frame.Value = 100 * frame.Digits[0] + 10 * frame.Digits[1] + frame.Digits[2];
    return frame;
}

// Steps forward from one counter to another, 0..999: 999 to 000 is one.
int Forward(int from, int to) { return ((to - from) % CounterModulus + CounterModulus) % CounterModulus; }

int Wrapped(int counter) { return ((counter % CounterModulus) + CounterModulus) % CounterModulus; }

// How many steps the counter should take between two frames of the pass.
class RunClock {
  public:
    RunClock(std::span<const CounterReading> readings, const std::vector<CounterFrame>& frames) {
        // Times count only when every frame has one and they rise; a log
        // whose records share one stamp tells no gaps.
        times_.reserve(readings.size());
        for (const CounterReading& reading : readings) {
            if (!reading.Utc || (!times_.empty() && *reading.Utc <= times_.back())) {
                times_.clear();
                return;
            }
            times_.push_back(*reading.Utc);
        }
        std::vector<double> periods;
        int previous = -1;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (!frames[i].Firm) continue;
            if (previous >= 0 &&
                Forward(frames[static_cast<std::size_t>(previous)].Value, frames[i].Value) == 1)
                periods.push_back(
                    static_cast<double>(times_[i] - times_[static_cast<std::size_t>(previous)]));
            previous = static_cast<int>(i);
        }
        if (periods.empty()) {
            times_.clear();
            return;
        }
        // The median, so one miscopy that happens to step by one cannot set it.
        const auto middle = periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2);
        std::nth_element(periods.begin(), middle, periods.end());
        period_ = *middle;
    }

    bool Timed() const { return !times_.empty(); }

    // Whether `steps` forward steps fit frames i < j exactly: by the times,
    // within half a step and 5 % of a long gap, for a period that drifts a
    // little; by the order, one step per frame, no frame missed.
    bool Fits(int i, int j, int steps) const {
        if (!Timed()) return steps == j - i;
        const double expected = Steps(i, j);
        return steps >= 1 && std::fabs(steps - expected) < 0.5 + 0.05 * expected;
    }

    // The whole steps the run predicts between frames i < j.
    int PredictedSteps(int i, int j) const {
        return Timed() ? static_cast<int>(std::lround(Steps(i, j))) : j - i;
    }

    // Whether `steps` forward steps between frames i < j contradict the run.
    // Without times frames may have been missed, so only a counter that does
    // not move on, or moves on further than a pass can lose, does.
    bool Contradicts(int i, int j, int steps) const {
        if (Timed()) return !Fits(i, j, steps);
        return steps < j - i || steps > j - i + MostFramesMissed;
    }

  private:
    double Steps(int i, int j) const {
        return static_cast<double>(times_[static_cast<std::size_t>(j)] -
                                   times_[static_cast<std::size_t>(i)]) /
               period_;
    }

    std::vector<std::int64_t> times_;  // empty when the order alone counts
    double period_ = 0.0;
};

// The nearest firm frames around a frame.
struct Neighbours {
    int Left = -1;
    int FarLeft = -1;
    int Right = -1;
    int FarRight = -1;
};

CounterVerdict Assess(const std::vector<CounterFrame>& frames, const RunClock& clock, int b,
                      const Neighbours& n) {
    const auto value = [&](int i) { return frames[static_cast<std::size_t>(i)].Value; };
    // Two firm neighbours on one side that step as the run says form a run.
    const bool leftRun =
        n.FarLeft >= 0 && clock.Fits(n.FarLeft, n.Left, Forward(value(n.FarLeft), value(n.Left)));
    const bool rightRun =
        n.FarRight >= 0 && clock.Fits(n.Right, n.FarRight, Forward(value(n.Right), value(n.FarRight)));
    // Neighbours on both sides that step as the run says prove every frame between.
    const bool bracket =
        n.Left >= 0 && n.Right >= 0 && clock.Fits(n.Left, n.Right, Forward(value(n.Left), value(n.Right)));
    const auto fromLeft = [&] { return Wrapped(value(n.Left) + clock.PredictedSteps(n.Left, b)); };
    const auto fromRight = [&] { return Wrapped(value(n.Right) - clock.PredictedSteps(b, n.Right)); };

    // What the neighbours prove; with times one run side does, without them
    // only a bracket does, since frames may be missed on either side.
    std::optional<int> proven;
    if (bracket) {
        proven = fromLeft();
    } else if (clock.Timed() && (leftRun || rightRun)) {
        if (leftRun && rightRun) {
            if (fromLeft() == fromRight()) proven = fromLeft();
        } else {
            proven = leftRun ? fromLeft() : fromRight();
        }
    }

    CounterVerdict verdict;
    verdict.Expected = proven;
    if (!verdict.Expected && leftRun) verdict.Expected = fromLeft();
    if (!verdict.Expected && rightRun) verdict.Expected = fromRight();

    const CounterFrame& frame = frames[static_cast<std::size_t>(b)];
    if (!frame.Firm) {
        if (!proven) return verdict;
        const std::array<int, 3> digits{*proven / 100, *proven / 10 % 10, *proven % 10};
        bool agrees = true;
        for (std::size_t k = 0; k < digits.size(); ++k)
            agrees = agrees && (frame.Digits[k] < 0 || frame.Digits[k] == digits[k]);
        if (agrees) {
            verdict.Inferred = proven;
        } else {
            verdict.BreaksRun = true;
        }
        return verdict;
    }

    const bool fitsLeft = n.Left >= 0 && clock.Fits(n.Left, b, Forward(value(n.Left), frame.Value));
    const bool fitsRight = n.Right >= 0 && clock.Fits(b, n.Right, Forward(frame.Value, value(n.Right)));
    if (bracket) {
        verdict.BreaksRun = !(fitsLeft && fitsRight);
        return verdict;
    }
    const bool contradicted =
        (leftRun && clock.Contradicts(n.Left, b, Forward(value(n.Left), frame.Value))) ||
        (rightRun && clock.Contradicts(b, n.Right, Forward(frame.Value, value(n.Right))));
    // A counter that continues a neighbour starts or ends a run of its own:
    // another pass, or a reset, rather than a miscopy.
    verdict.BreaksRun = contradicted && !fitsLeft && !fitsRight;
    return verdict;
}

}  // namespace

ValueRange GroupRange(int channel) {
    return {StepValue(channel, LowestStep(channel)), StepValue(channel, HighestStep(channel))};
}

ChannelHistory::ChannelHistory()
    : steps_(static_cast<std::size_t>(ChannelCount) * HistoryDepth),
      stepCounts_(static_cast<std::size_t>(ChannelCount) * StepSlots) {}

void ChannelHistory::Take(const ChannelValues& values, std::uint32_t doubtMask) {
    for (int channel = 0; channel < ChannelCount; ++channel) {
        if (!HasUsualRange(channel) || ((doubtMask >> channel) & 1U) != 0) continue;
        const auto c = static_cast<std::size_t>(channel);
        const ValueRange group = GroupRange(channel);
        if (Outside(values[c], group.Low, group.High)) continue;
        std::int16_t* ring = &steps_[c * HistoryDepth];
        std::uint16_t* counts = &stepCounts_[c * StepSlots];
        if (count_[c] == HistoryDepth) {
            --counts[ring[next_[c]] + StepOffset];
        } else {
            ++count_[c];
        }
        const int steps = StepsOf(channel, values[c]);
        ring[next_[c]] = static_cast<std::int16_t>(steps);
        ++counts[steps + StepOffset];
        next_[c] = (next_[c] + 1) % HistoryDepth;
    }
}

int ChannelHistory::Count(int channel) const { return count_[static_cast<std::size_t>(channel)]; }

ChannelRanges ChannelHistory::Ranges() const {
    ChannelRanges ranges;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        if (!HasUsualRange(channel)) continue;
        const auto c = static_cast<std::size_t>(channel);
        ranges[c] = RangeOf(channel, &stepCounts_[c * StepSlots], StepSlots, StepOffset, count_[c]);
    }
    return ranges;
}

std::uint32_t UnusualMask(const ChannelValues& values, const ChannelRanges* ranges) {
    std::uint32_t mask = 0;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const auto c = static_cast<std::size_t>(channel);
        const ValueRange group = GroupRange(channel);
        bool unusual = Outside(values[c], group.Low, group.High);
        if (!unusual && ranges != nullptr && (*ranges)[c])
            unusual = Outside(values[c], (*ranges)[c]->Low, (*ranges)[c]->High);
        mask |= static_cast<std::uint32_t>(unusual) << channel;
    }
    return mask;
}

std::string UnusualTooltip(int channel, double value, const ChannelRanges* ranges,
                           std::string_view decimalSeparator) {
    const ValueRange group = GroupRange(channel);
    if (Outside(value, group.Low, group.High)) {
        return "Unusual: outside what its group can hold (" +
               RangeText(channel, group.Low, group.High, decimalSeparator) + ")";
    }
    if (ranges == nullptr) return {};
    const std::optional<UsualRange>& usual = (*ranges)[static_cast<std::size_t>(channel)];
    if (!usual || !Outside(value, usual->Low, usual->High)) return {};
    return "Unusual: outside the usual " + RangeText(channel, usual->Low, usual->High, decimalSeparator) +
           " (median " + WithUnit(ValueText(usual->Median, decimalSeparator), channel) + " of " +
           CountText(usual->Count, decimalSeparator) + " recent values)";
}

std::vector<CounterVerdict> AssessCounterRun(std::span<const CounterReading> readings) {
    std::vector<CounterFrame> frames;
    frames.reserve(readings.size());
    for (const CounterReading& reading : readings) frames.push_back(FrameOf(reading));
    const RunClock clock(readings, frames);

    const int count = static_cast<int>(frames.size());
    std::vector<Neighbours> neighbours(frames.size());
    // Two sweeps find every frame's two nearest firm frames on each side.
    Neighbours seen;
    for (int i = 0; i < count; ++i) {
        neighbours[static_cast<std::size_t>(i)].Left = seen.Left;
        neighbours[static_cast<std::size_t>(i)].FarLeft = seen.FarLeft;
        if (frames[static_cast<std::size_t>(i)].Firm) {
            seen.FarLeft = seen.Left;
            seen.Left = i;
        }
    }
    for (int i = count - 1; i >= 0; --i) {
        neighbours[static_cast<std::size_t>(i)].Right = seen.Right;
        neighbours[static_cast<std::size_t>(i)].FarRight = seen.FarRight;
        if (frames[static_cast<std::size_t>(i)].Firm) {
            seen.FarRight = seen.Right;
            seen.Right = i;
        }
    }

    std::vector<CounterVerdict> verdicts;
    verdicts.reserve(frames.size());
    for (int i = 0; i < count; ++i)
        verdicts.push_back(Assess(frames, clock, i, neighbours[static_cast<std::size_t>(i)]));
    return verdicts;
}

std::string CounterRunTooltip(const CounterReading& reading, const CounterVerdict& verdict) {
    if (verdict.Inferred) {
        std::string copied;
        for (const char c : reading.Characters) {
            if (c == '\0') continue;  // the line ended before it
            if (c == NonAsciiPosition) {
                copied += "\xEF\xBF\xBD";  // U+FFFD: one character beyond ASCII
            } else {
                copied += c;
            }
        }
        return "* inferred: copied \"" + copied + "\"; the neighbours' run gives " +
               std::to_string(*verdict.Inferred);
    }
    if (verdict.BreaksRun && verdict.Expected) {
        return "Breaks the frame count run: the neighbours give " + std::to_string(*verdict.Expected);
    }
    return {};
}

std::string InferredCounterText(int counter) { return std::to_string(counter) + "*"; }

}  // namespace orvalt

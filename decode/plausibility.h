// SPDX-License-Identifier: GPL-3.0-or-later
// Which decoded values can be trusted. A value outside what its group can
// hold at all, or far outside what the channel has shown over its recent
// history, is unusual; the frame counter's run through a pass tells a
// miscopied counter and gives the counter a doubtful copy must have held.
// Pure computation, no I/O: the window, the archive and the CSV share it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame_format.h"

namespace orvalt {

// Both bounds inclusive, in the channel's unit.
struct ValueRange {
    double Low;
    double High;
};

// The values a channel's group can hold with every character a digit or
// cut letter: 0..999 over the divisor; -99..99 for a temperature with its
// sign digit; 0..999 for the three status digits of channel 3. channel must
// lie in 0..ChannelCount - 1.
ValueRange GroupRange(int channel);

// How many recent values a channel's history keeps: about a month of
// copies at four to six passes a day, so the usual range follows the
// seasons while one bad pass cannot move it.
inline constexpr int HistoryDepth = 4096;
// How far back a history reaches: long enough for a few hundred passes'
// worth of values, short enough to follow the seasons.
inline constexpr std::int64_t RecentHistorySeconds = 28 * 24 * 3600;

// A channel gets no usual range from fewer values: a handful of passes sees
// only some of the orbit, and the spread of a few dozen values is too
// uncertain to judge by.
inline constexpr int LeastHistory = 200;

// The usual range is the median ± SpreadFactor robust standard deviations
// (1.4826 × the median absolute deviation, which equals the standard
// deviation for normal noise and ignores a few wild values). Normal noise
// leaves ±4 of them 6 times in 100,000; the orbit's swing widens the spread
// but is bounded, so it stays well inside. A year of synthetic passes
// (bench/plausibility_bench.cpp) gets 0.02 false marks per 1,000 values with
// 4 and catches three in four randomly miscopied groups; 3 would catch a few
// more but mark 0.6 per 1,000, too close to the goal of at most 1 in 1,000
// once real data's heavier tails come in.
inline constexpr double SpreadFactor = 4.0;
inline constexpr double NormalMadScale = 1.4826;

// The half-width never falls below this many steps (1 / divisor): a channel
// that barely moves has a median absolute deviation of 0, and its last digit
// may still toggle by a step or two; a miscopied digit moves it further.
inline constexpr int LeastHalfWidthSteps = 3;

// Whether a channel is judged by its history: not the three counters, which
// grow and wrap, nor the two switch status channels, whose values are
// settings rather than measurements.
constexpr bool HasUsualRange(int channel) { return channel >= 5 && channel < ChannelCount; }

// A channel's usual range, snapped to the values the channel can take, and
// what it was drawn from.
struct UsualRange {
    double Low = 0.0;
    double High = 0.0;
    double Median = 0.0;
    int Count = 0;  // values it was drawn from
};

using ChannelRanges = std::array<std::optional<UsualRange>, ChannelCount>;

// The most recent HistoryDepth values of every judged channel, fed in time
// order. Values are kept as whole steps with a count per step, so memory is
// fixed (about 300 KB) and Ranges() costs a walk over those counts, not a sort.
class ChannelHistory {
  public:
    ChannelHistory();

    // Takes one record's values. Doubtful channels (bit c of doubtMask) and
    // values outside their group's range, which cannot be true, are left out.
    void Take(const ChannelValues& values, std::uint32_t doubtMask);

    // Values kept for a channel, at most HistoryDepth.
    int Count(int channel) const;

    // A usual range for every judged channel with at least LeastHistory values.
    ChannelRanges Ranges() const;

  private:
    // A channel's step counts are indexed by step + StepOffset, so the
    // temperatures' negative steps fit.
    static constexpr int StepOffset = 99;
    static constexpr int StepSlots = 999 + StepOffset + 1;

    static_assert(HistoryDepth <= 65535, "a step's count must fit its 16 bits");

    std::vector<std::int16_t> steps_;        // HistoryDepth per channel, a ring
    std::vector<std::uint16_t> stepCounts_;  // StepSlots per channel
    std::array<int, ChannelCount> count_{};
    std::array<int, ChannelCount> next_{};  // where the ring writes next
};

// Bit c set when channel c lies outside its group's range or, where ranges
// are given and hold one for it, outside its usual range. With no ranges
// (nullptr, or none for the channel) only the group's range applies.
std::uint32_t UnusualMask(const ChannelValues& values, const ChannelRanges* ranges);

// Why a channel's value is unusual, for its tooltip, e.g.
// "Unusual: outside the usual 11.8 to 12.4 V (median 12.1 V of 1,234 recent values)" or
// "Unusual: outside what its group can hold (0 to 99.9 V)". Empty when the
// value is not unusual.
std::string UnusualTooltip(int channel, double value, const ChannelRanges* ranges,
                           std::string_view decimalSeparator = ".");

// The frame counter, channel 0, as one frame of a pass holds it.
struct CounterReading {
    // Positions 11 to 13 of the normalised record: digits, cut letters or
    // anything a bad copy left; '\0' where the line ended before, and
    // NonAsciiPosition for a character beyond ASCII.
    std::array<char, 3> Characters{};
    // Bit k set: character k was marked doubtful by a copy from sound. A
    // character that is no digit or cut letter is doubtful anyway.
    std::uint8_t Doubts = 0;
    // The frame's reception time in UTC seconds, when known.
    std::optional<std::int64_t> Utc;
};

struct CounterVerdict {
    // The frame's firm digits contradict what its neighbours prove.
    bool BreaksRun = false;
    // The counter the run predicts for the frame, when it predicts one.
    std::optional<int> Expected;
    // For a counter with doubtful characters: the value the neighbours'
    // run proves and that agrees with every firm digit. Shown as inferred,
    // never in place of the copy.
    std::optional<int> Inferred;
};

// The counter goes up by one per frame, modulo 1000. Without times a pass
// copy may still miss this many frames in a row between two it holds: a pass
// lasts up to about 20 minutes, which is at most 60 frames at one every 20 s.
inline constexpr int MostFramesMissed = 60;

// The verdict on every frame of one pass, given in time order. Missed
// frames are normal. Where every frame has a time and the times rise, the
// frame period is taken from neighbouring frames that step by exactly one
// and a gap is expected to hold round(Δt / period) steps; otherwise only the
// order counts. A frame breaks the run only when its neighbours on one side
// form a run it contradicts and it does not continue either neighbour, or
// when the neighbours on both sides prove its value: a collection of
// unrelated records marks nothing.
std::vector<CounterVerdict> AssessCounterRun(std::span<const CounterReading> frames);

// The counter's line in channel 0's tooltip: "Breaks the frame count run:
// the neighbours give 124", or "* inferred: copied "1?4"; the neighbours' run
// gives 124" for an inferred one; empty otherwise.
std::string CounterRunTooltip(const CounterReading& reading, const CounterVerdict& verdict);

// What the value box shows for an inferred counter: "124*", which fits the
// box; its tooltip says what the star means.
std::string InferredCounterText(int counter);

}  // namespace orvalt

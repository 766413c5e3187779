// SPDX-License-Identifier: GPL-3.0-or-later
// What the copier saw, as a picture of the passband over time: the level of
// each cell over the noise floor, the tone it followed, the tones it
// considered and where it copied records. Made from the spectrum frames the
// copier analyses anyway, during the copy, so showing it costs no second pass.
#pragma once

#include <cstdint>
#include <vector>

namespace orvalt::audio {

// A tone at a moment, seconds from the start of the sound.
struct TonePoint {
    double Seconds = 0.0;
    double Hz = 0.0;
};

// Where a record was copied: from its first character's start to its last
// character's end, on the tone it was copied from.
struct RecordSpan {
    double StartSeconds = 0.0;
    double EndSeconds = 0.0;
    double Hz = 0.0;
};

struct Waterfall {
    // The picture covers 0 Hz to TopHz.
    static constexpr double TopHz = 3000.0;
    // The level scale: a cell's Levels value v stands for v * DbPerLevel dB
    // over the noise floor (0: at or under it, 255: LevelTopDb or more).
    static constexpr double LevelTopDb = 40.0;
    static constexpr double DbPerLevel = LevelTopDb / 255.0;

    double RowSeconds = 0.0;  // time one row stands for
    double ColumnHz = 0.0;    // width of one column; column c is centred on (c + 0.5) * ColumnHz
    int Columns = 0;
    // The row number (counted from the start of the sound) of Levels' first
    // row: a live picture keeps only its last minute.
    std::int64_t FirstRow = 0;
    std::vector<std::uint8_t> Levels;  // row after row, Columns cells each
    // The tone followed for the beacon, at most one point a row.
    std::vector<TonePoint> Track;
    // Every tone the copier considered, where it was first confirmed.
    std::vector<TonePoint> Candidates;
    // The records copied, in time order.
    std::vector<RecordSpan> Records;

    std::int64_t Rows() const { return Columns > 0 ? static_cast<std::int64_t>(Levels.size()) / Columns : 0; }
    // Seconds from the start of the sound to the start of row r (absolute row number).
    double RowStart(std::int64_t row) const { return static_cast<double>(row) * RowSeconds; }

    // Adds rows and marks made later (a live delta, or the rest of a copy):
    // rows continue this picture's, marks are appended. Keeps only the rows
    // of the last keepSeconds when keepSeconds > 0, and the marks in them.
    void Append(const Waterfall& later, double keepSeconds = 0.0);
};

}  // namespace orvalt::audio

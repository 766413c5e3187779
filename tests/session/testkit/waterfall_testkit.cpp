// SPDX-License-Identifier: GPL-3.0-or-later
#include "waterfall_testkit.h"

#include <algorithm>
#include <cmath>

namespace orvalt::testkit {
namespace {

// A small generator of its own, so every run and platform draws the same.
class Draws {
  public:
    // Builds the synthetic waterfall the header declares from its own generator, so a seed fixes
    // every level. The seed is mixed into a 64-bit state that each draw advances by a multiply and
    // an add. Each draw keeps the top 53 bits and divides them by 2^53, giving a value in [0, 1).
    // MakeSyntheticWaterfall lays out the record spans, then fills each row from noise, carrier
    // and keyed beacon, adding a track point per beacon row, and ends with the candidate tones.
    // Every draw comes in a fixed order, so one more draw shifts all the later ones.
    explicit Draws(std::uint32_t seed) : state_(seed * 2654435761ULL + 1) {}
    double Uniform() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }

  private:
    std::uint64_t state_;
};

// Rounds decibels to the nearest level step and clamps to 0..255, so anything below zero dB shows
// as 0.
std::uint8_t Level(double db) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(db / audio::Waterfall::DbPerLevel), 0L, 255L));
}

}  // namespace

double BeaconHz(const SyntheticPass& pass, double seconds) {
    // Doppler's S curve: fastest change at the middle of the pass.
    const double t = std::clamp(seconds / pass.Seconds, 0.0, 1.0);
    // Dividing by tanh(3) makes s run from exactly 0 at the start to 1 at the end and 0.5
    // mid-pass; with the defaults the tone is 1380, 1180 and 980 Hz at those points.
    const double s = 0.5 + 0.5 * std::tanh(6.0 * (t - 0.5)) / std::tanh(3.0);
    return pass.BeaconStartHz + s * (pass.BeaconEndHz - pass.BeaconStartHz);
}

audio::Waterfall MakeSyntheticWaterfall(const SyntheticPass& pass) {
    audio::Waterfall w;
    w.RowSeconds = pass.RowSeconds;
    w.Columns = pass.Columns;
    w.ColumnHz = audio::Waterfall::TopHz / pass.Columns;
    // Rounded up, so a part row at the end still counts; 600 s at 0.25 s gives 2400 rows.
    const auto rows = static_cast<std::int64_t>(std::ceil(pass.Seconds / pass.RowSeconds));
    w.Levels.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(pass.Columns));
    Draws draws(pass.Seed);
    const int carrierColumn = static_cast<int>(pass.CarrierHz / w.ColumnHz);

    // Records while the beacon is heard: from 5 % to 95 % of the sound.
    for (double start = 0.05 * pass.Seconds; start + pass.RecordSeconds <= 0.95 * pass.Seconds;
         start += pass.RecordEverySeconds) {
        const double end = start + pass.RecordSeconds;
        // With the defaults the spans start at 30, 70 and so on up to 510 s, 13 spans, each on the
        // tone at its middle.
        w.Records.push_back({start, end, BeaconHz(pass, (start + end) / 2)});
    }
    // Half-open: a row at a span's end lies outside it.
    const auto inRecord = [&w](double seconds) {
        return std::any_of(w.Records.begin(), w.Records.end(), [seconds](const audio::RecordSpan& r) {
            return seconds >= r.StartSeconds && seconds < r.EndSeconds;
        });
    };

    for (std::int64_t r = 0; r < rows; ++r) {
        std::uint8_t* row = &w.Levels[static_cast<std::size_t>(r) * static_cast<std::size_t>(pass.Columns)];
        // Each row is judged at its middle.
        const double seconds = w.RowStart(r) + pass.RowSeconds / 2;
        // The floor: cells over it by an exponential amount, most of a few dB.
        for (int c = 0; c < pass.Columns; ++c) row[c] = Level(-2.5 * std::log(1.0 - draws.Uniform()) - 1.0);
        // The carrier stands at 20 to 22 dB in its column and 8 dB in the next, in every row.
        row[carrierColumn] = std::max(row[carrierColumn], Level(20.0 + 2.0 * draws.Uniform()));
        row[carrierColumn + 1] = std::max(row[carrierColumn + 1], Level(8.0));
        const double t = seconds / pass.Seconds;
        // Outside 3 % to 97 % of the sound there is no beacon and no track point.
        if (t < 0.03 || t > 0.97) continue;
        // Keyed: a row holds sound three times in four inside a record.
        const double hz = BeaconHz(pass, seconds);
        // 12 dB at the edges of the pass, rising to 28 dB at its middle.
        const double strength = 12.0 + 16.0 * std::sin(3.14159265 * t);
        // Outside a span a row is still keyed one time in ten.
        const bool keyed = inRecord(seconds) ? draws.Uniform() < 0.75 : draws.Uniform() < 0.1;
        if (keyed) {
            const int column = static_cast<int>(hz / w.ColumnHz);
            row[column] = std::max(row[column], Level(strength + 2.0 * draws.Uniform()));
            // Spills into the neighbour on the side nearer the tone, 9 dB weaker.
            const int side = hz - column * w.ColumnHz < w.ColumnHz / 2 ? column - 1 : column + 1;
            row[side] = std::max(row[side], Level(strength - 9.0));
        }
        // The track follows the tone in every beacon row, keyed or not.
        w.Track.push_back({seconds, hz});
    }
    // The carrier at 2 s and the beacon as it first sounds at 3.5 % of the pass.
    w.Candidates = {{2.0, pass.CarrierHz}, {0.035 * pass.Seconds, BeaconHz(pass, 0.035 * pass.Seconds)}};
    for (int k = 1; k <= 4; ++k) {
        // Four more at 30, 50, 70 and 90 % of the sound less 7 s, the odd ones 1400 Hz higher.
        const double seconds = pass.Seconds * (0.1 + 0.2 * k) - 7.0;
        w.Candidates.push_back({seconds, 300.0 + 600.0 * draws.Uniform() + (k % 2) * 1400.0});
    }
    // Sorted by time.
    std::sort(w.Candidates.begin(), w.Candidates.end(),
              [](const audio::TonePoint& a, const audio::TonePoint& b) { return a.Seconds < b.Seconds; });
    return w;
}

std::vector<int> NumberRecords(const audio::Waterfall& waterfall, int first) {
    std::vector<int> numbers(waterfall.Records.size());
    // The numbers follow the spans' order, with first given to span 0.
    for (std::size_t k = 0; k < numbers.size(); ++k) numbers[k] = first + static_cast<int>(k);
    return numbers;
}

}  // namespace orvalt::testkit

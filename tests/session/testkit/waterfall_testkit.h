// SPDX-License-Identifier: GPL-3.0-or-later
// A waterfall such as the copier makes of a pass, built by hand: a speckled
// noise floor, a steady carrier, the beacon's keyed tone drifting down with
// Doppler and strongest mid-pass, the tone followed, the tones considered
// and a record span every RecordEverySeconds while the beacon is heard.
#pragma once

#include <cstdint>
#include <vector>

#include "waterfall.h"

namespace orvalt::testkit {

struct SyntheticPass {
    double Seconds = 600.0;
    double RowSeconds = 0.25;
    int Columns = 190;
    double CarrierHz = 2210.0;
    double BeaconStartHz = 1380.0;  // at the start of the sound
    double BeaconEndHz = 980.0;     // at its end
    double RecordSeconds = 30.0;    // one record's length
    double RecordEverySeconds = 40.0;
    std::uint32_t Seed = 1;
};

// The beacon's tone at a moment of the pass.
double BeaconHz(const SyntheticPass& pass, double seconds);

audio::Waterfall MakeSyntheticWaterfall(const SyntheticPass& pass);

// Record numbers from `first` on, one for each of the picture's spans.
std::vector<int> NumberRecords(const audio::Waterfall& waterfall, int first = 1);

}  // namespace orvalt::testkit

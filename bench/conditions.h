// SPDX-License-Identifier: GPL-3.0-or-later
// Test sound for the copier's accuracy benchmark: named conditions, each
// making deterministic recordings with the records sent in them. Two signal
// models that share no code make the beacon sound (the project's generator,
// and a second one of its own), CW generators from Debian packages make a
// third kind, and sound without the beacon counts the records made up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "synth.h"

namespace orvalt::bench {

// One recording: samples in memory, or a file to open as a user would.
struct TestSound {
    std::vector<float> Samples;  // mono; empty when File is set
    double SampleRate = 8000.0;
    std::filesystem::path File;
    // The records sent, in order, 100 characters each; none for sound
    // without the beacon.
    std::vector<std::string> Records;
    double Seconds = 0.0;  // length of the sound
};

struct Condition {
    std::string Name;   // unique, for the benchmark's name: "status_one_group_m6"
    std::string Label;  // for the table: "status as one group, −6 dB"
    // Character error rate goal in percent; negative for none. Sound
    // without the beacon has the goal of no record at all.
    double GoalPercent = -1.0;
    int Trials = 3;
    // Makes trial k; scratch is a private folder for files.
    std::function<TestSound(int trial, const std::filesystem::path& scratch)> Make;
};

// How the sender groups the 100 characters (see synth.h): the text layout
// only, shared by every model.
using audio::synth::Grouping;
using audio::synth::Regroup;

std::vector<Condition> FirstModelConditions();
std::vector<Condition> SecondModelConditions();
std::vector<Condition> ThirdPartyConditions();

}  // namespace orvalt::bench

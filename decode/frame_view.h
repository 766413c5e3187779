// SPDX-License-Identifier: GPL-3.0-or-later
// Display texts of one stored record: value texts and channel 3's sentence.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "frame_store.h"

namespace orvalt {

struct StatusTextRow {
    int Digit;  // 1, 2 or 3
    int Value;
    std::string_view Text;
};

extern const std::array<StatusTextRow, 12> StatusTextTable;

// Plain decimal, 15 significant digits, trailing zeros dropped; negative zero
// gives "0". The caller passes the user's locale decimal separator.
std::string ValueText(double x, std::string_view decimalSeparator = ".");

// Channel 3's display text for its value v (0..999).
std::string StatusSentence(double v);

struct FrameTexts {
    std::array<std::string, ChannelCount> BoxTexts;
    std::string RawLine;
};

// The 30 box texts and the raw line of record n (1..100).
FrameTexts ShowFrame(std::int16_t n, const FrameStore& store, std::string_view decimalSeparator = ".");

}  // namespace orvalt

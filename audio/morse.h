// SPDX-License-Identifier: GPL-3.0-or-later
// The ITU Morse alphabet and its timing, shared by the keyer of the test
// signals, the record decoder and the plain copy. Pure lookups, no state.
#pragma once

#include <string_view>
#include <vector>

namespace orvalt::audio {

// Morse timing in dots: a dash is three dots, the gap inside a character
// one, between characters three and between words seven.
inline constexpr int DotDots = 1;
inline constexpr int DashDots = 3;
inline constexpr int ElementGapDots = 1;
inline constexpr int CharacterGapDots = 3;
inline constexpr int WordGapDots = 7;

// The code of a character ('.' and '-'), upper or lower case; empty for a
// character that has none.
std::string_view MorseFor(char c);

// The character a dot/dash string stands for, or '\0' when none does.
char CharForMorse(std::string_view code);

// Length in dots of a character's marks and the gaps between them (no
// trailing gap), a dash lasting dashDots.
double MorseSpanDots(std::string_view code, double dashDots = DashDots);

// How a sender keys, in dots of its speed (a dot and the gap after it last
// two). Textbook timing by default; a keyer may weight its marks (longer
// marks, shorter gaps, or the reverse), lengthen its dashes, or space its
// characters and words further apart than its marks (Farnsworth spacing).
struct KeyingTiming {
    double DotMark = DotDots;
    double DashMark = DashDots;
    double ElementGap = ElementGapDots;
    double CharacterGap = CharacterGapDots;
    double WordGap = WordGapDots;
};

// One mark of a character: where it starts and how long it lasts, in dots
// from the character's start.
struct Mark {
    double Start = 0.0;
    double Length = 0.0;
};

// The marks of a character's code, a dash lasting dashDots.
std::vector<Mark> MarksOf(std::string_view code, double dashDots = DashDots);
// The marks of a character's code as a sender with that timing keys them,
// and their span.
std::vector<Mark> MarksOf(std::string_view code, const KeyingTiming& timing);
double MorseSpanDots(std::string_view code, const KeyingTiming& timing);

}  // namespace orvalt::audio

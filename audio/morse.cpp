// SPDX-License-Identifier: GPL-3.0-or-later
#include "morse.h"

#include <array>
#include <utility>

namespace orvalt::audio {
namespace {

// MorseFor and CharForMorse both scan this table from the front, so each lookup is linear in its
// 54 entries.
constexpr std::array<std::pair<char, std::string_view>, 54> Codes = {{
    {'A', ".-"},     {'B', "-..."},   {'C', "-.-."},   {'D', "-.."},     {'E', "."},       {'F', "..-."},
    {'G', "--."},    {'H', "...."},   {'I', ".."},     {'J', ".---"},    {'K', "-.-"},     {'L', ".-.."},
    {'M', "--"},     {'N', "-."},     {'O', "---"},    {'P', ".--."},    {'Q', "--.-"},    {'R', ".-."},
    {'S', "..."},    {'T', "-"},      {'U', "..-"},    {'V', "...-"},    {'W', ".--"},     {'X', "-..-"},
    {'Y', "-.--"},   {'Z', "--.."},   {'0', "-----"},  {'1', ".----"},   {'2', "..---"},   {'3', "...--"},
    {'4', "....-"},  {'5', "....."},  {'6', "-...."},  {'7', "--..."},   {'8', "---.."},   {'9', "----."},
    {'.', ".-.-.-"}, {',', "--..--"}, {'?', "..--.."}, {'\'', ".----."}, {'!', "-.-.--"},  {'/', "-..-."},
    {'(', "-.--."},  {')', "-.--.-"}, {'&', ".-..."},  {':', "---..."},  {';', "-.-.-."},  {'=', "-...-"},
    {'+', ".-.-."},  {'-', "-....-"}, {'_', "..--.-"}, {'"', ".-..-."},  {'$', "...-..-"}, {'@', ".--.-."},
}};

}  // namespace

std::string_view MorseFor(char c) {
    // Only ASCII a–z are folded to upper case; any other character is matched exactly as given.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const auto& [ch, code] : Codes) {
        if (ch == c) return code;
    }
    // A character absent from the table, such as a space, gets an empty view.
    return {};
}

char CharForMorse(std::string_view code) {
    // An empty or unknown code matches no entry and yields '\0'.
    for (const auto& [ch, c] : Codes) {
        if (c == code) return ch;
    }
    return '\0';
}

std::vector<Mark> MarksOf(std::string_view code, const KeyingTiming& timing) {
    std::vector<Mark> marks;
    // Marks follow one another: each one starts after the previous mark's length plus one element
    // gap. With textbook timing ".-" gives {0,1} and {2,3}.
    double at = 0.0;
    for (const char e : code) {
        const double length = e == '-' ? timing.DashMark : timing.DotMark;
        marks.push_back({at, length});
        at += length + timing.ElementGap;
    }
    return marks;
}

double MorseSpanDots(std::string_view code, const KeyingTiming& timing) {
    const std::vector<Mark> marks = MarksOf(code, timing);
    // The span ends where the last mark ends, so the gap added after it is left out: ".-" spans
    // 2+3 = 5 dots, and an empty code spans 0.
    return marks.empty() ? 0.0 : marks.back().Start + marks.back().Length;
}

std::vector<Mark> MarksOf(std::string_view code, double dashDots) {
    // Only the dash length changes; the dot and the gaps keep their textbook defaults.
    KeyingTiming timing;
    timing.DashMark = dashDots;
    return MarksOf(code, timing);
}

double MorseSpanDots(std::string_view code, double dashDots) {
    KeyingTiming timing;
    timing.DashMark = dashDots;
    return MorseSpanDots(code, timing);
}

}  // namespace orvalt::audio

// SPDX-License-Identifier: GPL-3.0-or-later
#include "morse.h"

#include <array>
#include <utility>

namespace orvalt::audio {
namespace {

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
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const auto& [ch, code] : Codes) {
        if (ch == c) return code;
    }
    return {};
}

char CharForMorse(std::string_view code) {
    for (const auto& [ch, c] : Codes) {
        if (c == code) return ch;
    }
    return '\0';
}

std::vector<Mark> MarksOf(std::string_view code, double dashDots) {
    std::vector<Mark> marks;
    double at = 0.0;
    for (const char e : code) {
        const double length = e == '-' ? dashDots : DotDots;
        marks.push_back({at, length});
        at += length + ElementGapDots;
    }
    return marks;
}

double MorseSpanDots(std::string_view code, double dashDots) {
    const std::vector<Mark> marks = MarksOf(code, dashDots);
    return marks.empty() ? 0.0 : marks.back().Start + marks.back().Length;
}

}  // namespace orvalt::audio

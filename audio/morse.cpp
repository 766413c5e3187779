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

int MorseSpanDots(std::string_view code) {
    int dots = 0;
    for (const char e : code) dots += e == '-' ? 3 : 1;
    return code.empty() ? 0 : dots + static_cast<int>(code.size()) - 1;
}

}  // namespace orvalt::audio

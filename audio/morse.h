// SPDX-License-Identifier: GPL-3.0-or-later
// The ITU Morse alphabet as dot/dash strings, shared by the keyer and the
// generic copier. Pure lookups, no state.
#pragma once

#include <string_view>

namespace orvalt::audio {

// The code of a character ('.' and '-'), upper or lower case; empty for a
// character that has none.
std::string_view MorseFor(char c);

// The character a dot/dash string stands for, or '\0' when none does.
char CharForMorse(std::string_view code);

// Length in dots of a character's marks and the gaps between them (no
// trailing gap): a dot 1, a dash 3, each inner gap 1.
int MorseSpanDots(std::string_view code);

}  // namespace orvalt::audio

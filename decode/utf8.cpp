// SPDX-License-Identifier: GPL-3.0-or-later
#include "utf8.h"

namespace orvalt {

std::size_t Utf8CharacterLength(std::string_view text, std::size_t pos) {
    // A position at or past the end gives 0; CharacterBytes then steps one byte.
    if (pos >= text.size()) return 0;
    const auto at = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = at(pos);
    if (lead < 0x80) return 1;

    std::size_t length = 0;
    unsigned low = 0x80;   // range of the byte after the lead, which rules out
    unsigned high = 0xBF;  // overlong forms, surrogates and code points above U+10FFFF
    // 0xC0 and 0xC1 would start only overlong two-byte forms. 0x80..0xBF are continuation bytes
    // and 0xF5..0xFF start nothing. All of these fall to the final else and give 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0, a second byte below A0 would be an overlong form under U+0800. Capping the
        // byte after ED at 9F rules out the surrogates U+D800..U+DFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0, a byte of at least 90 rules out forms under U+10000. After F4, a cap of 8F
        // keeps the code point at or below U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A character cut off by the end of the text gives 0.
    if (text.size() - pos < length) return 0;
    if (at(pos + 1) < low || at(pos + 1) > high) return 0;
    // Beyond the second byte, only the 10xxxxxx continuation form is checked.
    for (std::size_t k = 2; k < length; ++k) {
        if ((at(pos + k) & 0xC0U) != 0x80U) return 0;
    }
    return length;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = Utf8CharacterLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string Latin1ToUtf8(std::string_view text) {
    std::string utf8;
    // Each Latin-1 byte takes one UTF-8 byte below 0x80 and two above, so twice the size is always
    // enough.
    utf8.reserve(text.size() * 2);
    // The cast to unsigned char keeps bytes above 0x7F from sign-extending into huge code points.
    for (const char c : text) AppendUtf8(utf8, static_cast<unsigned char>(c));
    return utf8;
}

void AppendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        // For example, U+00E9 (233) gives 0xC0|3 = C3, then 0x80|0x29 = A9.
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

std::string_view CharacterSpan(std::string_view text, std::size_t first, std::size_t count) {
    std::size_t pos = 0;
    // Positions are counted with CharacterBytes, so a malformed byte takes one position, as in the
    // record decoding.
    for (std::size_t k = 0; k < first && pos < text.size(); ++k) pos += CharacterBytes(text, pos);
    // A first position at or past the end gives an empty view.
    if (pos >= text.size()) return {};
    std::size_t end = pos;
    for (std::size_t k = 0; k < count && end < text.size(); ++k) end += CharacterBytes(text, end);
    return text.substr(pos, end - pos);
}

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
// The few UTF-8 facts the decoder and its writers need: where a character
// ends, whether a text is UTF-8 at all, and Latin-1 for the texts that are not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvalt {

// Length of the well-formed UTF-8 character that starts at pos, or 0 where the
// bytes there start none (overlong forms and surrogates included).
std::size_t Utf8CharacterLength(std::string_view text, std::size_t pos);

// The bytes one character position takes at pos: a well-formed character
// whole, else a single byte, as a text in an 8-bit code page would count it.
inline std::size_t CharacterBytes(std::string_view text, std::size_t pos) {
    const std::size_t length = Utf8CharacterLength(text, pos);
    return length == 0 ? 1 : length;
}

bool IsValidUtf8(std::string_view text);

// A text may open with U+FEFF (an editor's byte-order mark), which is no part
// of its first line.
inline constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
inline std::string_view WithoutByteOrderMark(std::string_view text) {
    return text.starts_with(ByteOrderMark) ? text.substr(ByteOrderMark.size()) : text;
}

// Every Latin-1 byte is the code point of the same number.
std::string Latin1ToUtf8(std::string_view text);

void AppendUtf8(std::string& out, std::uint32_t codePoint);

// The bytes of `count` character positions starting at the 0-based character
// position `first`; shorter where the text ends first.
std::string_view CharacterSpan(std::string_view text, std::size_t first, std::size_t count);

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
#include "record_line.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "diagnostics.h"
#include "header_scan.h"
#include "utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvalt {

namespace {

constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

HeaderMatcher::State HeaderMatcher::Feed(std::string_view part, std::size_t& at) {
    for (std::size_t k = 0; k < part.size(); ++k) {
        const char c = part[k];
        if (c == ' ') continue;
        if (UpperCaseChar(c) != RecordHeader[matched_]) {
            at = k;
            return State::NoRecord;
        }
        if (++matched_ == RecordHeader.size()) {
            at = k + 1;
            return State::Record;
        }
    }
    at = part.size();
    return State::Open;
}

std::size_t RecordHeaderEnd(std::string_view line) {
    HeaderMatcher matcher;
    std::size_t at = 0;
    return matcher.Feed(line, at) == HeaderMatcher::State::Record ? at : std::string_view::npos;
}

bool IsBlankText(std::string_view text) { return std::all_of(text.begin(), text.end(), IsBlank); }

bool IsDoubtLine(std::string_view line) {
    if (line.empty() || line.front() != '~') return false;
    const std::string_view marks = line.substr(1);
    return marks.find_first_not_of(" 0123456789") == std::string_view::npos &&
           marks.find_first_of("0123456789") != std::string_view::npos;
}

std::vector<DoubtMark> DoubtMarks(std::string_view doubtLine) {
    std::vector<DoubtMark> marks;
    if (!IsDoubtLine(doubtLine)) return marks;
    for (std::size_t column = 1; column < doubtLine.size(); ++column) {
        const char c = doubtLine[column];
        if (c >= '0' && c <= '9') marks.push_back({column, c - '0'});
    }
    return marks;
}

bool HoldsHeaderAfterText(std::string_view line) {
    // The header can start only at its first letter, after the line's first
    // byte, and only where the rest of the line has room for all its letters;
    // a test of every byte for it cost more than all the rest of the ingest.
    if (line.size() <= RecordHeader.size()) return false;
    const std::size_t lastStart = line.size() - RecordHeader.size();
    std::size_t k = 1;
#if defined(__SSE2__)
    // 16 bytes at a time (see HeaderStartMask).
    constexpr std::size_t Block = 16;
    constexpr std::size_t Reach = Block + 2;  // the bytes one test reads
    const auto candidates = [&line](std::size_t at) { return HeaderStartMask(line.data() + at); };
    const auto anyHeader = [&line](std::size_t at, unsigned hits) {
        for (; hits != 0; hits &= hits - 1) {
            if (RecordHeaderEnd(line.substr(at + static_cast<std::size_t>(std::countr_zero(hits)))) !=
                std::string_view::npos)
                return true;
        }
        return false;
    };
    for (; k + Reach <= line.size(); k += Block) {
        if (anyHeader(k, candidates(k))) return true;
    }
    if (k <= lastStart && line.size() >= Reach + 1) {
        // The last starts in one test that reads up to the line's end, its
        // starts already tested left out.
        const std::size_t at = line.size() - Reach;
        return anyHeader(at, candidates(at) & (~0U << (k - at)));
    }
#endif
    // What is left, or the whole line where there is no SSE2.
    for (; k <= lastStart; ++k) {
        if (UpperCaseChar(line[k]) == RecordHeader.front() &&
            RecordHeaderEnd(line.substr(k)) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

namespace {

// The normalised record behind headerEnd, one byte per position, in buffer.
// Decoding reads no further than RecordLength positions, so the normalised
// record lives on the stack and costs no allocation.
// Room for a first stretch of the line read without a bound test.
constexpr std::size_t Stretch = 2 * RecordLength;
using PositionBuffer = std::array<char, RecordLength + Stretch>;

#if defined(__SSE2__)
// The groups of a record, three positions each, behind the header.
constexpr std::size_t Groups = (RecordLength - RecordHeader.size()) / 3;
static_assert(RecordHeader.size() + 3 * Groups == RecordLength);

// The layout nearly every record line has, all ASCII: a blank, then a group
// of three, 30 times (" TAU TTV ..."). Its positions are three bytes in four,
// copied in groups, where the compaction takes the bytes one at a time and
// cost as much as all the rest of a row. False, with the positions left
// alone, for any other layout.
bool CopyUsualLayout(std::string_view rest, PositionBuffer& buffer) {
    constexpr std::size_t Span = 4 * Groups;
    constexpr std::size_t Block = 16;
    if (rest.size() < Span) return false;
    // Upper-cased here 16 bytes at a time; room for the last group's copy.
    std::array<char, Span + 1> upper;
    const __m128i blank = _mm_set1_epi8(' ');
    for (const std::size_t at : {0, 16, 32, 48, 64, 80, 96, 104}) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest.data() + at));
        // Every fourth byte a blank, from the first on, and no other.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, blank)) != 0x1111) return false;
        const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('a' - 1)),
                                            _mm_cmplt_epi8(bytes, _mm_set1_epi8('z' + 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(upper.data() + at),
                         _mm_sub_epi8(bytes, _mm_and_si128(lower, _mm_set1_epi8('a' - 'A'))));
    }
    static_assert(Span - Block == 104 && Span % 4 == 0);
    upper[Span] = ' ';
    // Four bytes a copy, the fourth overwritten by the next group.
    for (std::size_t group = 0; group < Groups; ++group)
        std::memcpy(buffer.data() + RecordHeader.size() + 3 * group, upper.data() + 4 * group + 1, 4);
    return true;
}
#endif

std::string_view RecordPositions(std::string_view line, std::size_t headerEnd, PositionBuffer& buffer) {
    std::copy(RecordHeader.begin(), RecordHeader.end(), buffer.begin());
    std::size_t length = RecordHeader.size();
    const std::string_view rest = line.substr(headerEnd);
    unsigned char high = 0;
    for (const char c : rest) high |= static_cast<unsigned char>(c);
#if defined(__SSE2__)
    if (high < 0x80 && CopyUsualLayout(rest, buffer)) return {buffer.data(), RecordLength};
#endif
    if (high < 0x80) {
        // The usual line, all ASCII: a blank takes no room, every other
        // character one position, with no branch on which it is.
        const std::string_view first = rest.substr(0, Stretch);
        for (const char c : first) {
            buffer[length] = UpperCaseChar(c);
            length += c != ' ' ? 1 : 0;
        }
        for (std::size_t i = first.size(); i < rest.size() && length < RecordLength; ++i) {
            buffer[length] = UpperCaseChar(rest[i]);
            length += rest[i] != ' ' ? 1 : 0;
        }
        return {buffer.data(), std::min<std::size_t>(length, RecordLength)};
    }
    for (std::size_t i = 0; i < rest.size() && length < RecordLength;) {
        const char c = rest[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            buffer[length] = UpperCaseChar(c);
            length += c != ' ' ? 1 : 0;
            ++i;
        } else {
            buffer[length++] = NonAsciiPosition;
            i += CharacterBytes(rest, i);
        }
    }
    return {buffer.data(), length};
}

}  // namespace

ChannelReadings ReadRecordLine(std::string_view line, std::size_t headerEnd) {
    PositionBuffer buffer;
    return ReadPositions(RecordPositions(line, headerEnd, buffer));
}

ChannelReadings ReadRecordLine(std::string_view line, std::size_t headerEnd, std::uint32_t& doubts) {
    PositionBuffer buffer;
    const std::string_view positions = RecordPositions(line, headerEnd, buffer);
    std::uint32_t readDoubts = 0;
    const ChannelReadings readings = ReadPositions(positions, readDoubts);
    // A character beyond ASCII is one position however many bytes it takes,
    // and a blank between such bytes may join them: the full diagnosis
    // counts those; every other line is judged by its readings.
    doubts =
        positions.find(NonAsciiPosition) == std::string_view::npos ? readDoubts : DiagnosedDoubtMask(line);
    return readings;
}

std::uint32_t TextDoubtMask(std::string_view line, std::size_t headerEnd) {
    std::uint32_t doubts = 0;
    ReadRecordLine(line, headerEnd, doubts);
    return doubts;
}

ChannelValues DecodeRecordValues(std::string_view line, std::size_t headerEnd) {
    PositionBuffer buffer;
    return DecodePositions(RecordPositions(line, headerEnd, buffer));
}

}  // namespace orvalt

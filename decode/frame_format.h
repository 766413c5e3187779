// SPDX-License-Identifier: GPL-3.0-or-later
// Beacon record format: the channel catalogue and the decoding of one
// normalised record line into 30 channel values. Pure computation, no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvalt {

inline constexpr int ChannelCount = 30;

// The header every record line starts with, once normalised.
inline constexpr std::string_view RecordHeader = "CAS9DFHDFH";

// Length of a complete normalised record; decoding reads nothing beyond it.
inline constexpr int RecordLength = 100;

// One row of the channel catalogue. Positions are 1-based in the normalised
// line. Divisor 1 means the decoded integer is the value. SignPosition 0 means
// the channel has no sign group.
struct ChannelInfo {
    std::string_view Name;
    std::string_view Unit;
    int Position = 0;
    int Width = 0;
    int Divisor = 1;
    int SignPosition = 0;
};

// Channel 3 is special: three single status characters at 20, 21, 22 that
// form one 3-digit number. Its row carries Position 20, Width 3.
inline constexpr int StatusChannel = 3;

extern const std::array<ChannelInfo, ChannelCount> ChannelTable;

// The Morse cut-number letters and the digit each stands for. The digits 4
// and 6 have no letter and are sent as themselves.
inline constexpr std::string_view CutLetters = "TAUVEBDN";
inline constexpr std::string_view CutLetterDigits = "01235789";

// The symbol the beacon sends for each digit 0..9: its cut letter, or the
// digit itself where it has none.
inline constexpr std::string_view SentSymbols = "TAUV4E6BDN";

// The digit a cut letter stands for, or -1 for any other character.
constexpr int CutLetterDigit(char c) {
    const auto at = CutLetters.find(c);
    return at == std::string_view::npos ? -1 : CutLetterDigits[at] - '0';
}

// The digit a digit or cut letter stands for, or -1 for any other character.
constexpr int SymbolDigit(char c) { return (c >= '0' && c <= '9') ? c - '0' : CutLetterDigit(c); }

// One group as the beacon sends it, behind the header and a word space:
// 1-based position in the normalised line and width.
struct SentGroup {
    int Position = 0;
    int Width = 0;
};

inline constexpr int SentGroupCount = 32;

// The groups of a record in sending order: channels 0 to 2, the three status
// digits of channel 3 one by one, then every other channel whole, a sign digit
// and its magnitude sent as one group of three.
extern const std::array<SentGroup, SentGroupCount> SentGroups;

// The record in the grouping logs show: header, a blank, the groups of the
// channel layout separated by blanks. record is a normalised record; a short
// one gives the groups it reaches.
std::string GroupedRecord(std::string_view record);

// Whether a digit read from a sign group makes its temperature negative.
constexpr bool SignDigitIsNegative(int digit) { return digit > 2; }

// Whether a channel has a unit label in the grid (channel 3 has none).
constexpr bool HasUnitLabel(int channel) { return channel != StatusChannel; }

using ChannelValues = std::array<double, ChannelCount>;

// Turns a group of digits and cut-number letters into an integer; never fails.
std::int32_t DecodeCutDigits(std::string_view group);

// Stands for a non-ASCII character where positions are counted: one
// position that is neither a digit, a cut letter, a sign nor a blank.
inline constexpr char NonAsciiPosition = '\x80';

// Decodes positions 11 to 100 of a normalised line into the 30 values.
// Positions count characters: a UTF-8 character is one position.
ChannelValues DecodeChannelValues(std::string_view currentLine);

// What decoding read for one channel: the group's integer, the divisor and
// the sign. Value() is the channel value; writers that print many values
// format the integer directly instead, which gives the same text.
struct ChannelReading {
    std::int32_t Integer = 0;
    int Divisor = 1;
    bool Negative = false;  // a sign digit above 2; on a zero it gives -0
    // A position of its group or sign held no digit or cut letter, or lay
    // beyond the end of the line: the channel is doubtful.
    bool Doubtful = false;

    double Value() const {
        double value = Integer;
        if (Divisor != 1) value /= Divisor;
        return Negative ? value * -1.0 : value;
    }
};

using ChannelReadings = std::array<ChannelReading, ChannelCount>;

// The 30 readings of a line that already holds one byte per position, with
// every non-ASCII character stood for by NonAsciiPosition.
ChannelReadings ReadPositions(std::string_view positions);
// The same, and their doubtful channels (DoubtMaskOf).
ChannelReadings ReadPositions(std::string_view positions, std::uint32_t& doubts);

ChannelValues ValuesOf(const ChannelReadings& readings);

// The doubtful channels of the readings, bit c for channel c.
std::uint32_t DoubtMaskOf(const ChannelReadings& readings);

// Their values.
ChannelValues DecodePositions(std::string_view positions);

// Upper-cases ASCII a-z only; every other byte passes unchanged.
std::string UpperCase(std::string_view text);

// The same for one character.
constexpr char UpperCaseChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// The normalised line: upper case, every space character removed. Bytes
// that a removed space kept apart stay apart: a continuation byte right
// after a space, which can only be a lone byte, becomes 0xFF where it would
// otherwise join the byte before it into one UTF-8 character.
std::string NormaliseLine(std::string_view piece);

// The same into an existing string, reusing its capacity.
void NormaliseLineInto(std::string_view piece, std::string& line);

}  // namespace orvalt

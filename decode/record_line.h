// SPDX-License-Identifier: GPL-3.0-or-later
// What makes a line of text a record line, and the decoding of one: the
// header match (blanks skipped, letters in any case), the blank-line test,
// and the 30 values read at character positions. The window's ingest and the
// batch decoder both cut their lines and ask these.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "frame_format.h"

namespace orvalt {

// Matches the header against a line that may arrive in parts.
class HeaderMatcher {
  public:
    enum class State { Open, Record, NoRecord };

    // Goes on with the next part of the line. On Record, `at` is where the
    // header ends in this part; on NoRecord, where the mismatch stands; on
    // Open the whole part matched and the header is not complete yet.
    State Feed(std::string_view part, std::size_t& at);

  private:
    std::size_t matched_ = 0;  // header characters matched so far
};

// Where the header ends in a line that starts with it, else npos.
std::size_t RecordHeaderEnd(std::string_view line);

// Whether the text holds nothing but blanks (space, tab, CR, LF, VT, FF).
bool IsBlankText(std::string_view text);

// Whether a line is a copy's doubt line: "~", then only blanks and digits,
// at least one digit (see FrameRecord::DoubtLine).
bool IsDoubtLine(std::string_view line);

// The marks of a doubt line: for each digit its column (0-based, in
// characters of the record line above) and the confidence it gives, the
// digit d meaning d×10 to d×10+9 per cent.
struct DoubtMark {
    std::size_t Column = 0;
    int Tenths = 0;
};
std::vector<DoubtMark> DoubtMarks(std::string_view doubtLine);

// Whether a line that is no record holds the header after other text, as a
// log with a time stamp before each record does.
bool HoldsHeaderAfterText(std::string_view line);

// The values of a record line whose header ends at headerEnd. The line may be
// in any letter case; blanks are left out and every other character, a
// non-ASCII one included, takes one position.
ChannelValues DecodeRecordValues(std::string_view line, std::size_t headerEnd);

// The readings behind those values, for writers that print them.
ChannelReadings ReadRecordLine(std::string_view line, std::size_t headerEnd);
// The same, and the channels the line itself makes doubtful (stray
// characters, cut short), as DiagnoseChannels tells them: bit c for channel c.
// orvalt-decode asks this of millions of records.
ChannelReadings ReadRecordLine(std::string_view line, std::size_t headerEnd, std::uint32_t& doubts);
std::uint32_t TextDoubtMask(std::string_view line, std::size_t headerEnd);

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
// The records of a text as the archive takes them: each record line with its
// reception time from the text's time stamps and where the text came from.
#pragma once

#include <string_view>
#include <vector>

#include "archive.h"

namespace orvalt {

enum class StampedLines {
    Passed,   // a time stamp before the header makes no record (the window)
    Records,  // it makes that record at that time (orvalt-decode)
};

// Lines end at LF, CR LF or a lone CR. The records' views point into text. A
// copy's doubt line right below a record goes with it.
// A time from the text's stamps counts as `stampSource` (a stamp, or the
// audio clock for a copy from sound).
std::vector<NewRecord> ArchiveRecordsOfText(std::string_view text, std::string_view origin,
                                            TimeSource stampSource = TimeSource::Stamp,
                                            StampedLines stamped = StampedLines::Records);

}  // namespace orvalt

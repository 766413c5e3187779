// SPDX-License-Identifier: GPL-3.0-or-later
// The records of a text as the archive takes them: each record line with its
// reception time from the text's time stamps and where the text came from.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive.h"
#include "reception_time.h"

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

// The same for a text read piece by piece, so a log of any size is archived
// in batches without being held whole: lines end as above across pieces, and
// a record waits for the line after it, which may be its doubt line.
class ArchiveTextReader {
  public:
    ArchiveTextReader(std::string origin, TimeSource stampSource = TimeSource::Stamp,
                      StampedLines stamped = StampedLines::Records);

    void Feed(std::string_view bytes);
    // The text has ended: its last line counts though it has no line end.
    void End();
    // Records complete and not taken yet.
    std::size_t Ready() const;
    // Those records; their views stay valid until the next Take.
    std::vector<NewRecord> Take();

  private:
    struct Held {
        std::string Line;
        std::string DoubtLine;
        std::optional<ReceptionTime> Time;
    };
    void TakeLine(std::string_view line);

    std::string origin_;
    TimeSource stampSource_;
    StampedLines stamped_;
    ReceptionTimeTracker clock_;
    std::string carry_;             // the line begun and not yet ended
    bool started_ = false;          // past a byte-order mark
    bool doubtsMayFollow_ = false;  // the last record held may still get its doubt line
    std::deque<Held> held_;
    std::deque<Held> taken_;
};

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
// A record copied from sound, as one value from the copier to the box and to
// the archive: its line as heard, the doubt of each character, its UTC time,
// how good that time is and where it came from. The text form is for the box
// and for files; the archive takes the value itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive.h"
#include "copy_format.h"
#include "diagnostics.h"
#include "reception_time.h"

namespace orvalt::session {

struct CopiedRecord {
    std::string Line;       // the record as heard, blanks where word gaps were
    std::string DoubtLine;  // its doubt line for people, or empty
    CharacterDoubts Doubts{};
    // The copier's confidence in each character in percent, by position of
    // the normalised record: finer than the doubt digits, it weighs the
    // characters when copies of one frame are combined.
    CharacterPercent Percent{};
    std::optional<ReceptionTime> Time;
    TimeSource Source = TimeSource::AudioClock;
    std::string Origin;  // a file name, "sound card", "standard input"

    // The time line (when the time is known), the record and its doubt line,
    // each ended by "\n": what a copy's text holds for it.
    std::string Text() const;
    // The value as the archive takes it; valid while this record lives.
    NewRecord ForArchive() const;
};

// A record item of a copy whose sound began at startUtc (fractions of a
// second count: a live copy starts at any moment); its time is the whole
// second its first character falls in, as the text form writes it.
CopiedRecord MakeCopiedRecord(const audio::CopiedItem& item, double startUtc, TimeSource source,
                              std::string origin);

}  // namespace orvalt::session

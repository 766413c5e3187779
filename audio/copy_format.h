// SPDX-License-Identifier: GPL-3.0-or-later
// What the copier hands out (beacon records and other text, in time order)
// and their text form, which the ingest reads back:
//   2024-05-01T12:34:56Z
//   CAS9DFHDFH TAU VEB ...
//   ~              4   7
// A doubt line follows a record when any of its characters is below
// DoubtThreshold; digit d in column k marks the record line's column k as
// copied with d*10 % to d*10+9 % confidence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.h"

namespace orvalt::audio {

// Below this a character is marked. In the benchmark sweeps at 0.9 a clean
// copy (−6 dB and better) carries no marks, and at −12 dB about 7 % of the
// characters are marked, among them four in five of the wrong ones; lower
// thresholds let more errors through unmarked, higher ones mark mostly
// right characters.
inline constexpr double DoubtThreshold = 0.9;

struct CopiedItem {
    enum class Kind { Record, Text };
    Kind Type = Kind::Text;
    // Seconds from the start of the recording to the first character.
    double OffsetSeconds = 0.0;
    // A record: the RecordLength characters, header first. Text: as heard.
    std::string Text;
    // A record: one confidence 0..1 per character; empty for text.
    std::vector<double> Confidence;
    // A record: whether a word gap was heard before each character (the
    // first has none); empty when the grouping is not known.
    std::vector<bool> WordGapBefore;
    // Seconds from the start of the recording to the end of the last character.
    double EndSeconds = 0.0;
    // The tone it was copied from (Hz), in the middle of its keying.
    double ToneHz = 0.0;
};

// The record in the grouping logs show (one owner, in the decoder).
using orvalt::GroupedRecord;

// A copied record as it was heard: a blank wherever a word gap was heard,
// or in GroupedRecord's layout when the grouping is not known.
std::string HeardRecord(const CopiedItem& record);

// Column of each record character in HeardRecord's line.
std::vector<int> RecordColumns(const CopiedItem& record);

// The doubt line for a copied record, or empty when no character is doubtful.
std::string DoubtLine(const CopiedItem& record);

// The same marks as a value, by record position: what DoubtLine writes,
// read back by CopyCharacterDoubts.
CharacterDoubts CharacterDoubtsOf(const CopiedItem& record);

// Put before a line of other text that begins with the record header, so
// that reading the copy back takes no record from it.
inline constexpr std::string_view PlainCopyPrefix = "(plain copy) ";

// The whole copy as text, every line ending in "\n". A record whose time
// is unknown (a start past year 9999, say) gets no time line.
std::string FormatCopy(const std::vector<CopiedItem>& items, std::int64_t startUtc);

}  // namespace orvalt::audio

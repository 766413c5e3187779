// SPDX-License-Identifier: GPL-3.0-or-later
// Reception diagnostics: which channel groups of a record line were cut short
// or held characters that are neither digits nor cut-number letters, and the
// texts the window shows for them. Reads the same normalised line as
// DecodeChannelValues and leaves the decoding itself alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_format.h"
#include "frame_store.h"
#include "reception_time.h"

namespace orvalt {

// One group of a channel as the line holds it.
struct GroupCheck {
    int Position = 0;  // 1-based in the normalised line
    int Width = 0;
    // The characters of the group that the line holds: Width of them unless
    // the line ends inside the group (fewer) or before it (none).
    std::string Received;
    int ReceivedLength = 0;  // in characters
    // Each character that is neither a digit nor a cut-number letter, once,
    // in order of first appearance: its UTF-8 bytes, or a lone byte that
    // starts no well-formed UTF-8 character.
    std::vector<std::string> Stray;
    // What decoding made of the group: DecodeCutDigits of it; for channel 3
    // the three characters each read alone (0..999); for a sign the digit.
    std::int32_t ReadAs = 0;

    bool CutShort() const { return ReceivedLength < Width; }
    bool Missing() const { return Width > 0 && ReceivedLength == 0; }
    bool Doubtful() const { return CutShort() || !Stray.empty(); }
};

// A character a copy from sound was unsure of.
struct CopyDoubt {
    int Position = 0;       // 1-based in the normalised line
    std::string Character;  // as received
    int Tenths = 0;         // sure to d×10..d×10+9 per cent
};

struct ChannelDiagnosis {
    int Channel = 0;
    GroupCheck Group;                // channel 3: its three status characters
    std::optional<GroupCheck> Sign;  // channels 20 to 23 only
    std::vector<CopyDoubt> CopyDoubts;

    bool CutShort() const { return Group.CutShort() || (Sign && Sign->CutShort()); }
    bool HasStray() const { return !Group.Stray.empty() || (Sign && !Sign->Stray.empty()); }
    bool Doubtful() const { return CutShort() || HasStray() || !CopyDoubts.empty(); }
};

using RecordDiagnosis = std::array<ChannelDiagnosis, ChannelCount>;

// The diagnosis of every channel of a normalised line (CurrentLine).
RecordDiagnosis DiagnoseChannels(std::string_view currentLine);

// The same for a stored record, from its raw line and the doubt line of its
// copy from sound. A record that was never filled (empty raw line) came from
// no line and is diagnosed clean.
RecordDiagnosis DiagnoseRecord(const FrameRecord& record);

// Channels whose value is doubtful, ascending.
std::vector<int> DoubtfulChannels(const RecordDiagnosis& diagnosis);

// The confidence digit a copy's doubt line gives each position of the
// normalised record (index 0 for position 1); NoDoubt where it gives none.
inline constexpr std::uint8_t NoDoubt = 0xFF;
using CharacterDoubts = std::array<std::uint8_t, RecordLength>;
// A copier's confidence in each character, 0 to 100 percent, where known.
inline constexpr std::uint8_t UnknownPercent = 0xFF;
using CharacterPercent = std::array<std::uint8_t, RecordLength>;
CharacterDoubts CopyCharacterDoubts(std::string_view rawLine, std::string_view doubtLine);

// The channels holding a marked character, bit c for channel c: what a copy's
// doubts add to the text's own (DiagnosedDoubtMask of the line alone).
std::uint32_t CharacterDoubtMask(const CharacterDoubts& doubts);

// A channel as the grid labels it; the two status channels, which share a
// name, with their numbers.
std::string ChannelName(int channel);

// The doubtful channels of a record line as written and of the doubt line a
// copy from sound put below it, as the window shows them red: bit c for
// channel c, by the full diagnosis. Without a doubt line, TextDoubtMask
// (record_line.h) gives the same quicker.
std::uint32_t DiagnosedDoubtMask(std::string_view line, std::string_view doubtLine = {});

// "VU 5V Voltage; IHU Temperature": every channel of the mask by name.
std::string ChannelNamesOfMask(std::uint32_t mask);

// Tooltip text for a channel's value box, one line per doubtful group, e.g.
// group "5X3": X is not a digit or cut letter; read as 5
// Empty when the channel is clean.
std::string DiagnosisTooltip(const ChannelDiagnosis& channel);

// The window's quality line about the shown record and the whole text,
// e.g. "record 3: 2 doubtful channels (VU 5V Voltage, IHU Temperature) · 1 line without header passed
// over". Lines that hold the header after other text are always told, since
// they are records the text seems to hold but that were not read; the rest is
// told only while the text holds records. A shown record outside
// 1..frameCount is not from the current text, so only the lines are told then.
// With the shown record's reception time the line starts "record 12 ·
// 2024-05-01 10:14:07 UTC", even for a clean record. When the text is what
// putting time stamps on lines of their own left, the lines that still hold
// the header after other text are what that could not mend, and are told so.
// A timeNote (where a recording's start time came from) follows the time in
// brackets.
std::string QualityLine(int shownRecord, int frameCount, const RecordDiagnosis& shown,
                        const IngestResult& ingest,
                        const std::optional<ReceptionTime>& shownTime = std::nullopt,
                        bool stampsMoved = false, std::string_view timeNote = {});

}  // namespace orvalt

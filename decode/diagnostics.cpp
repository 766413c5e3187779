// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics.h"

#include <algorithm>
#include <cstdio>

#include "record_line.h"
#include "utf8.h"

namespace orvalt {

namespace {

// U+00B7 MIDDLE DOT, in UTF-8.
constexpr std::string_view PartSeparator = " \xC2\xB7 ";
// A quality line names this many doubtful channels and counts the rest.
constexpr std::size_t MostNamed = 3;

// position is 1-based while CharacterSpan takes a 0-based start, hence the minus one. For "5X3" of
// width 3 this gives ReceivedLength 3, Stray {"X"}, and ReadAs as DecodeCutDigits reads the group.
GroupCheck CheckGroup(std::string_view line, int position, int width) {
    GroupCheck group;
    group.Position = position;
    group.Width = width;
    // Positions count characters: a non-ASCII character is one position, as
    // in an 8-bit code page, so it disturbs only its own group.
    group.Received =
        CharacterSpan(line, static_cast<std::size_t>(position - 1), static_cast<std::size_t>(width));

    const std::string_view received = group.Received;
    // The step goes by whole characters, so a multi-byte character adds one to ReceivedLength, not
    // one per byte.
    for (std::size_t i = 0; i < received.size();) {
        const std::size_t length = CharacterBytes(received, i);
        const std::string_view character = received.substr(i, length);
        i += length;
        ++group.ReceivedLength;
        // Only a one-byte character can pass as a digit or cut letter; a negative SymbolDigit
        // marks a stray one.
        if (length == 1 && SymbolDigit(character.front()) >= 0) continue;
        // The linear search keeps each stray character once, in order of first appearance: "XYX"
        // gives {"X", "Y"}.
        if (std::find(group.Stray.begin(), group.Stray.end(), character) == group.Stray.end()) {
            group.Stray.emplace_back(character);
        }
    }
    group.ReadAs = DecodeCutDigits(received);
    return group;
}

ChannelDiagnosis DiagnoseChannel(std::string_view line, int channel) {
    const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
    ChannelDiagnosis diagnosis;
    diagnosis.Channel = channel;
    diagnosis.Group = CheckGroup(line, info.Position, info.Width);
    // SignPosition 0 marks a channel without a sign, and its Sign stays empty.
    if (info.SignPosition != 0) diagnosis.Sign = CheckGroup(line, info.SignPosition, 1);
    return diagnosis;
}

// The group as the tooltip quotes it: a control character as its Unicode
// control picture (a tab would look like a blank), a byte that starts no
// UTF-8 character as U+FFFD.
std::string DisplayGroup(std::string_view received) {
    std::string shown;
    for (std::size_t i = 0; i < received.size();) {
        const std::size_t length = Utf8CharacterLength(received, i);
        const auto byte = static_cast<unsigned char>(received[i]);
        // A byte that starts no UTF-8 character gives length 0. It is shown as U+FFFD and the scan
        // moves on one byte, so the loop cannot stall.
        if (length == 0) {
            AppendUtf8(shown, 0xFFFD);
            ++i;
            continue;
        }
        // Control bytes 0x00 to 0x1F map onto the control pictures from U+2400, so a tab (0x09)
        // becomes U+2409. DEL has its own picture, U+2421.
        if (byte < 0x20) {
            AppendUtf8(shown, 0x2400 + byte);
        } else if (byte == 0x7F) {
            AppendUtf8(shown, 0x2421);
        } else {
            shown.append(received.substr(i, length));
        }
        i += length;
    }
    return shown;
}

std::string StrayName(std::string_view character) {
    const auto byte = static_cast<unsigned char>(character.front());
    char name[16];
    // Common blanks get words, other control bytes a code such as "U+0007", and a lone high byte
    // "byte 0xC3". A multi-byte character is quoted as it is, and the 16-byte buffer holds the
    // longest of these codes.
    if (character.size() == 1) {
        switch (byte) {
            case '\t':
                return "tab";
            case '\n':
                return "line feed";
            case '\r':
                return "carriage return";
            case ' ':
                return "space";
            default:
                break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(byte));
            return name;
        }
        if (byte >= 0x80) {
            std::snprintf(name, sizeof name, "byte 0x%02X", static_cast<unsigned>(byte));
            return name;
        }
    }
    return std::string(character);
}

std::string StrayClause(const std::vector<std::string>& stray) {
    std::string clause;
    for (std::size_t k = 0; k < stray.size(); ++k) {
        // Commas between the names and "and" before the last: "X, Y and Z", or "X and Y" for two.
        if (k > 0) clause += k + 1 == stray.size() ? " and " : ", ";
        clause += StrayName(stray[k]);
    }
    clause += stray.size() == 1 ? " is not a digit or cut letter" : " are not digits or cut letters";
    return clause;
}

std::string GroupLine(const GroupCheck& group, bool isSign) {
    const std::string label = isSign ? "sign" : "group";
    // A sign only decides plus or minus; its digit means nothing to the reader.
    const std::string readAs =
        isSign ? (SignDigitIsNegative(group.ReadAs) ? "negative" : "positive") : std::to_string(group.ReadAs);
    // A missing group is told before anything else, since there is nothing to quote and no stray
    // characters.
    if (group.Missing()) return label + " missing: the line ends before it; read as " + readAs;

    std::string line = label + " \"" + DisplayGroup(group.Received) + "\": ";
    // A group can be both cut short and hold stray characters, and the comma joins the two: group
    // "5X": cut short (2 of 3 characters), X is not a digit or cut letter; read as 5.
    if (group.CutShort()) {
        line += "cut short (" + std::to_string(group.ReceivedLength) + " of " + std::to_string(group.Width) +
                " characters)";
        if (!group.Stray.empty()) line += ", ";
    }
    if (!group.Stray.empty()) line += StrayClause(group.Stray);
    return line + "; read as " + readAs;
}

// The channels as the grid labels them, the first few of a long list only:
// "VU 5V Voltage, IHU Temperature" or "AGC Voltage, RF Transmit Power, RF
// reflected Power and 11 more". The two status channels share a name, so
// their numbers tell them apart.
std::string ChannelNames(const std::vector<int>& channels) {
    std::string list;
    const std::size_t shown = std::min(channels.size(), MostNamed);
    for (std::size_t k = 0; k < shown; ++k) {
        if (k > 0) list += ", ";
        list += ChannelName(channels[k]);
    }
    // With MostNamed 3 and five channels, three names are listed and then "and 2 more".
    if (shown < channels.size()) list += " and " + std::to_string(channels.size() - shown) + " more";
    return list;
}

// The channel whose group or sign holds a position, or -1 (the header).
int ChannelAt(int position) {
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
        // The group covers Position up to Position + Width - 1. Channels are searched in table
        // order and the first match wins.
        if ((position >= info.Position && position < info.Position + info.Width) ||
            position == info.SignPosition) {
            return channel;
        }
    }
    return -1;
}

// A doubt line marks columns of the record line as written; blanks there
// are no positions, every other character is one. Calls take(position,
// character, tenths) for every mark under a character.
template <class Take>
void ForEachCopyDoubt(std::string_view line, std::string_view doubtLine, Take take) {
    // column counts every character, blanks included, while position counts only non-blanks. Marks
    // are taken in order as the walk reaches their column; a mark under a blank is used up without
    // calling take. Line "A B" with a mark at column 2 gives position 2, "B".
    const std::vector<DoubtMark> marks = DoubtMarks(doubtLine);
    std::size_t column = 0;
    int position = 0;
    auto mark = marks.begin();
    for (std::size_t i = 0; i < line.size() && mark != marks.end(); ++column) {
        const std::size_t bytes = CharacterBytes(line, i);
        const std::string_view character = line.substr(i, bytes);
        i += bytes;
        if (character != " ") ++position;
        if (mark->Column != column) continue;
        if (character != " ") take(position, character, mark->Tenths);
        ++mark;
    }
}

void AddCopyDoubts(const FrameRecord& record, RecordDiagnosis& diagnosis) {
    ForEachCopyDoubt(record.RawLine, record.DoubtLine,
                     [&](int position, std::string_view character, int tenths) {
                         // A doubt in the header belongs to no channel and is dropped.
                         const int channel = ChannelAt(position);
                         if (channel >= 0) {
                             diagnosis[static_cast<std::size_t>(channel)].CopyDoubts.push_back(
                                 {position, std::string(character), tenths});
                         }
                     });
}

}  // namespace

RecordDiagnosis DiagnoseChannels(std::string_view currentLine) {
    RecordDiagnosis diagnosis;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        diagnosis[static_cast<std::size_t>(channel)] = DiagnoseChannel(currentLine, channel);
    }
    // Channel 3's three status characters are read as decoding reads them:
    // each a digit of its own.
    diagnosis[StatusChannel].Group.ReadAs =
        static_cast<std::int32_t>(DecodeChannelValues(currentLine)[StatusChannel]);
    return diagnosis;
}

RecordDiagnosis DiagnoseRecord(const FrameRecord& record) {
    // Only the channel numbers are set here. Every group keeps Width 0, so no channel is cut
    // short, stray or doubtful.
    if (record.RawLine.empty()) {
        RecordDiagnosis clean;
        for (int channel = 0; channel < ChannelCount; ++channel) {
            clean[static_cast<std::size_t>(channel)].Channel = channel;
        }
        return clean;
    }
    // The raw line is the upper-cased piece, so normalising it again gives
    // the line that was decoded.
    RecordDiagnosis diagnosis = DiagnoseChannels(NormaliseLine(record.RawLine));
    AddCopyDoubts(record, diagnosis);
    return diagnosis;
}

CharacterDoubts CopyCharacterDoubts(std::string_view rawLine, std::string_view doubtLine) {
    CharacterDoubts doubts;
    // Every position starts as NoDoubt. A mark outside 1..RecordLength is ignored, which keeps the
    // index in bounds.
    doubts.fill(NoDoubt);
    ForEachCopyDoubt(rawLine, doubtLine, [&](int position, std::string_view, int tenths) {
        if (position >= 1 && position <= RecordLength)
            doubts[static_cast<std::size_t>(position - 1)] = static_cast<std::uint8_t>(tenths);
    });
    return doubts;
}

std::uint32_t CharacterDoubtMask(const CharacterDoubts& doubts) {
    std::uint32_t mask = 0;
    for (std::size_t k = 0; k < doubts.size(); ++k) {
        if (doubts[k] == NoDoubt) continue;
        // k is a 0-based index, while ChannelAt takes a 1-based position.
        const int channel = ChannelAt(static_cast<int>(k) + 1);
        if (channel >= 0) mask |= 1U << channel;
    }
    return mask;
}

std::string ChannelName(int channel) {
    const std::string_view name = ChannelTable[static_cast<std::size_t>(channel)].Name;
    const auto sameName = std::count_if(ChannelTable.begin(), ChannelTable.end(),
                                        [&](const ChannelInfo& info) { return info.Name == name; });
    // A name held by more than one table entry gets the channel number in brackets, as "Name (3)".
    return sameName > 1 ? std::string(name) + " (" + std::to_string(channel) + ")" : std::string(name);
}

std::uint32_t DiagnosedDoubtMask(std::string_view line, std::string_view doubtLine) {
    FrameRecord record;
    // The line is upper-cased first because DiagnoseRecord normalises a raw line that is stored
    // upper-cased.
    record.RawLine = UpperCase(line);
    record.DoubtLine = doubtLine;
    std::uint32_t mask = 0;
    for (const int channel : DoubtfulChannels(DiagnoseRecord(record))) mask |= 1U << channel;
    return mask;
}

std::string ChannelNamesOfMask(std::uint32_t mask) {
    std::string names;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        if (((mask >> channel) & 1U) == 0) continue;
        if (!names.empty()) names += "; ";
        names += ChannelName(channel);
    }
    return names;
}

std::vector<int> DoubtfulChannels(const RecordDiagnosis& diagnosis) {
    std::vector<int> channels;
    for (const ChannelDiagnosis& channel : diagnosis) {
        if (channel.Doubtful()) channels.push_back(channel.Channel);
    }
    return channels;
}

std::string DiagnosisTooltip(const ChannelDiagnosis& channel) {
    std::string tooltip;
    for (const CopyDoubt& doubt : channel.CopyDoubts) {
        if (!tooltip.empty()) tooltip += '\n';
        // Tenths 7 reads "70–79 % confidence"; the bytes are an en dash in UTF-8.
        tooltip += "\"" + doubt.Character + "\" copied from sound with " + std::to_string(doubt.Tenths * 10) +
                   "\xE2\x80\x93" + std::to_string(doubt.Tenths * 10 + 9) + " % confidence";
    }
    // In line order: a temperature's sign stands before its magnitude.
    if (channel.Sign && channel.Sign->Doubtful()) {
        if (!tooltip.empty()) tooltip += '\n';
        tooltip += GroupLine(*channel.Sign, true);
    }
    if (channel.Group.Doubtful()) {
        if (!tooltip.empty()) tooltip += '\n';
        tooltip += GroupLine(channel.Group, false);
    }
    return tooltip;
}

std::string QualityLine(int shownRecord, int frameCount, const RecordDiagnosis& shown,
                        const IngestResult& ingest, const std::optional<ReceptionTime>& shownTime,
                        bool stampsMoved, std::string_view timeNote) {
    std::string line;
    const auto addPart = [&line](const std::string& part) {
        if (!line.empty()) line += PartSeparator;
        line += part;
    };
    // The record part appears only when the shown record lies in 1..frameCount.
    if (frameCount > 0 && shownRecord >= 1 && shownRecord <= frameCount) {
        const std::vector<int> doubtful = DoubtfulChannels(shown);
        std::string doubt;
        if (!doubtful.empty()) {
            const bool cutShort = std::any_of(shown.begin(), shown.end(),
                                              [](const ChannelDiagnosis& c) { return c.CutShort(); });
            doubt = std::to_string(doubtful.size()) +
                    (doubtful.size() == 1 ? " doubtful channel (" : " doubtful channels (") +
                    ChannelNames(doubtful) + ")" + (cutShort ? ", line cut short" : "");
        }
        const std::string record = "record " + std::to_string(shownRecord);
        // With a time the parts read "record 12 · time · doubts" even for a clean record. Without
        // a time the record is named only when it is doubtful, as "record 3: 2 doubtful channels
        // (…)".
        if (shownTime) {
            addPart(record);
            addPart(timeNote.empty() ? WindowTime(*shownTime)
                                     : WindowTime(*shownTime) + " (" + std::string(timeNote) + ")");
            if (!doubt.empty()) addPart(doubt);
        } else if (!doubt.empty()) {
            addPart(record + ": " + doubt);
        }
    }
    // Passed-over lines are told only while the text holds records, unlike the two counts below.
    if (frameCount > 0 && ingest.PassedOverLines > 0) {
        const std::size_t n = ingest.PassedOverLines;
        addPart(std::to_string(n) +
                (n == 1 ? " line without header passed over" : " lines without header passed over"));
    }
    if (ingest.StampedRecordLines > 0) {
        const std::size_t n = ingest.StampedRecordLines;
        addPart(std::to_string(n) + (n == 1 ? " record has" : " records have") +
                " a time stamp before the header: right-click the box, \"Put time stamps on lines of their "
                "own\"");
    }
    // The header-after-text count includes the stamped record lines, which are told above, so they
    // are taken off. With 5 and 2 the part reads "3 lines hold the header after other text".
    if (ingest.HeaderAfterTextLines > ingest.StampedRecordLines) {
        const std::size_t n = ingest.HeaderAfterTextLines - ingest.StampedRecordLines;
        const char* verb = n == 1 ? (stampsMoved ? " line still holds" : " line holds")
                                  : (stampsMoved ? " lines still hold" : " lines hold");
        addPart(std::to_string(n) + verb + " the header after other text");
    }
    return line;
}

}  // namespace orvalt

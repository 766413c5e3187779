// SPDX-License-Identifier: GPL-3.0-or-later
#include "copy_format.h"

#include <algorithm>
#include <cmath>

#include "frame_format.h"
#include "reception_time.h"
#include "record_line.h"

namespace orvalt::audio {

namespace {

// Whether a blank stands before each character of the record's line.
std::vector<bool> BlankBefore(const CopiedItem& record) {
    if (record.WordGapBefore.size() == record.Text.size()) return record.WordGapBefore;
    std::vector<bool> blank(record.Text.size(), false);
    for (const SentGroup& group : SentGroups)
        if (static_cast<std::size_t>(group.Position - 1) < blank.size())
            blank[static_cast<std::size_t>(group.Position - 1)] = true;
    return blank;
}

}  // namespace

std::vector<int> RecordColumns(const CopiedItem& record) {
    const std::vector<bool> blank = BlankBefore(record);
    std::vector<int> columns(record.Text.size());
    int column = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0 && blank[i]) ++column;
        columns[i] = column++;
    }
    return columns;
}

std::string HeardRecord(const CopiedItem& record) {
    const std::vector<bool> blank = BlankBefore(record);
    std::string line;
    for (std::size_t i = 0; i < record.Text.size(); ++i) {
        if (i > 0 && blank[i]) line += ' ';
        line += record.Text[i];
    }
    return line;
}

std::string DoubtLine(const CopiedItem& record) {
    const std::vector<double>& confidence = record.Confidence;
    const std::vector<int> columns = RecordColumns(record);
    std::string line;
    for (std::size_t i = 0; i < confidence.size() && i < columns.size(); ++i) {
        const double c = confidence[i];
        // Column 0 holds the '~' itself, so the first header character is never marked.
        if (c >= DoubtThreshold || columns[i] < 1) continue;
        const int digit = std::clamp(static_cast<int>(std::floor(c * 10.0)), 0, 9);
        const auto col = static_cast<std::size_t>(columns[i]);
        if (line.size() <= col) line.resize(col + 1, ' ');
        line[col] = static_cast<char>('0' + digit);
    }
    if (!line.empty()) line[0] = '~';
    return line;
}

CharacterDoubts CharacterDoubtsOf(const CopiedItem& record) {
    CharacterDoubts doubts;
    doubts.fill(NoDoubt);
    const std::vector<double>& confidence = record.Confidence;
    // The first character stands in column 0, under the doubt line's '~', so
    // it is never marked there either.
    for (std::size_t i = 1; i < confidence.size() && i < doubts.size(); ++i) {
        if (confidence[i] >= DoubtThreshold) continue;
        doubts[i] =
            static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::floor(confidence[i] * 10.0)), 0, 9));
    }
    return doubts;
}

std::string FormatCopy(const std::vector<CopiedItem>& items, std::int64_t startUtc) {
    std::string out;
    for (const CopiedItem& item : items) {
        if (item.Type == CopiedItem::Kind::Record) {
            const auto at = startUtc + static_cast<std::int64_t>(std::floor(item.OffsetSeconds));
            if (AppendUtcText(out, at, UtcForm::Iso)) out += '\n';
            out += HeardRecord(item) + "\n";
            const std::string doubt = DoubtLine(item);
            if (!doubt.empty()) out += doubt + "\n";
        } else {
            // Keying the record decoder refused may still begin with the
            // header: as text it would be read back as a record that was
            // never copied, so it is written as what it is.
            if (RecordHeaderEnd(item.Text) != std::string_view::npos) out += PlainCopyPrefix;
            out += item.Text + "\n";
        }
    }
    return out;
}

}  // namespace orvalt::audio

// SPDX-License-Identifier: GPL-3.0-or-later
#include "csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

#include "frame_view.h"
#include "record_line.h"
#include "utf8.h"

namespace orvalt {

namespace {

constexpr std::string_view RowEnd = "\r\n";

constexpr bool NeedsQuotes(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

// Above this many hundredths the fast path below gives way to ValueText.
constexpr double FastHundredthsLimit = 1e12;

// ValueText(x, ".") without its general formatting, for the values decoding
// yields: whole hundredths. When x is the double nearest to h / 100 and h has
// at most 13 digits, rounding x to 15 significant digits gives h / 100 back,
// so the text is the same. Any other value goes through ValueText itself.
void AppendValueText(std::string& out, double x) {
    if (x == 0.0) {  // negative zero included, as in ValueText
        out += '0';
        return;
    }
    const double scaled = x * 100.0;
    if (std::fabs(scaled) < FastHundredthsLimit) {
        // Rounded half away from zero; the test below rejects a wrong guess.
        const auto hundredths = static_cast<long long>(scaled + (scaled < 0 ? -0.5 : 0.5));
        if (static_cast<double>(hundredths) / 100.0 == x) {
            char text[32];
            char* end = text;
            if (hundredths < 0) *end++ = '-';
            const unsigned long long magnitude =
                static_cast<unsigned long long>(hundredths < 0 ? -hundredths : hundredths);
            end = std::to_chars(end, text + sizeof text, magnitude / 100).ptr;
            const auto fraction = static_cast<unsigned>(magnitude % 100);
            if (fraction != 0) {
                *end++ = '.';
                *end++ = static_cast<char>('0' + fraction / 10);
                if (fraction % 10 != 0) *end++ = static_cast<char>('0' + fraction % 10);
            }
            out.append(text, end);
            return;
        }
    }
    out += ValueText(x, ".");
}

// The raw line as one field: upper-cased, taken as Latin-1 where it is not
// UTF-8, a NUL byte written as U+FFFD (a NUL in a CSV file breaks the tools
// that read it), quoted where it needs it. Written straight into out.
void AppendRawLineField(std::string& out, std::string_view line) {
    const bool utf8 = IsValidUtf8(line);
    const bool quoted = std::any_of(line.begin(), line.end(), NeedsQuotes);
    if (quoted) out += '"';
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\0') {
            AppendUtf8(out, 0xFFFD);
        } else if (byte >= 0x80 && !utf8) {
            AppendUtf8(out, byte);
        } else {
            out += UpperCaseChar(c);
            if (quoted && c == '"') out += '"';
        }
    }
    if (quoted) out += '"';
}

// The status sentence of every status number as a CSV field, made once:
// the sentence of each row would otherwise be built anew.
void AppendStatusField(std::string& out, double value) {
    static const std::array<std::string, 1000> fields = [] {
        std::array<std::string, 1000> made;
        for (std::size_t v = 0; v < made.size(); ++v)
            AppendCsvField(made[v], StatusSentence(static_cast<double>(v)));
        return made;
    }();
    if (value >= 0.0 && value < 1000.0 && value == std::floor(value)) {
        out += fields[static_cast<std::size_t>(value)];
    } else {
        AppendCsvField(out, StatusSentence(value));
    }
}

std::string ErrorText(int error) { return std::generic_category().message(error); }

}  // namespace

std::array<std::string, CsvColumnCount> CsvHeaderCells() {
    std::array<std::string, CsvColumnCount> cells;
    std::size_t column = 0;
    cells[column++] = "Record";
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
        std::string name(info.Name);
        const bool sharesName =
            std::count_if(ChannelTable.begin(), ChannelTable.end(),
                          [&info](const ChannelInfo& other) { return other.Name == info.Name; }) > 1;
        if (sharesName) name += " (" + std::to_string(channel) + ")";
        if (!info.Unit.empty()) name += " [" + std::string(info.Unit) + "]";
        cells[column++] = name;
        if (channel == StatusChannel) cells[column++] = name + " text";
    }
    cells[column] = "Raw line";
    return cells;
}

std::string CsvHeaderRow() {
    std::string row;
    for (const std::string& cell : CsvHeaderCells()) {
        if (!row.empty()) row += ',';
        AppendCsvField(row, cell);
    }
    row += RowEnd;
    return row;
}

void AppendCsvField(std::string& out, std::string_view text) {
    if (std::none_of(text.begin(), text.end(), NeedsQuotes)) {
        out += text;
        return;
    }
    out += '"';
    for (std::size_t start = 0;;) {
        const std::size_t mark = text.find('"', start);
        if (mark == std::string_view::npos) {
            out += text.substr(start);
            break;
        }
        out += text.substr(start, mark + 1 - start);
        out += '"';
        start = mark + 1;
    }
    out += '"';
}

void AppendCsvRecordRow(std::string& out, std::uint64_t recordNumber, const ChannelValues& values,
                        std::string_view rawLine) {
    char number[24];
    out.append(number, std::to_chars(number, number + sizeof number, recordNumber).ptr);
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const double value = values[static_cast<std::size_t>(channel)];
        out += ',';
        AppendValueText(out, value);
        if (channel == StatusChannel) {
            out += ',';
            AppendStatusField(out, value);
        }
    }
    out += ',';
    AppendRawLineField(out, rawLine);
    out += RowEnd;
}

void AppendCsvRecordRow(std::string& out, std::uint64_t recordNumber, const FrameRecord& record) {
    AppendCsvRecordRow(out, recordNumber, record.Values, record.RawLine);
}

std::string CsvRecordRow(std::uint64_t recordNumber, const FrameRecord& record) {
    std::string row;
    AppendCsvRecordRow(row, recordNumber, record);
    return row;
}

std::string FormatCsv(const FrameStore& store) {
    std::string csv = CsvHeaderRow();
    const int count = std::clamp<int>(store.FrameCount, 0, FrameStoreCapacity);
    for (int n = 1; n <= count; ++n) AppendCsvRecordRow(csv, static_cast<std::uint64_t>(n), store.Record(n));
    return csv;
}

std::string DefaultCsvPath(const std::string& programFolder) {
    return programFolder + '/' + std::string(CsvFileName);
}

std::string FormatCsvOfText(std::string_view text, int* records) {
    std::string csv = CsvHeaderRow();
    int count = 0;
    constexpr std::string_view lineBreak = "\r\n";
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(lineBreak, start), text.size());
        const std::string_view line = text.substr(start, end - start);
        const std::size_t headerEnd = RecordHeaderEnd(line);
        if (headerEnd != std::string_view::npos) {
            ++count;
            AppendCsvRecordRow(csv, static_cast<std::uint64_t>(count), DecodeRecordValues(line, headerEnd),
                               line);
        }
        start = end + lineBreak.size();
    }
    if (records != nullptr) *records = count;
    return csv;
}

CsvResult WriteCsvFile(const std::string& path, std::string_view text, const AtomicFileCalls& calls) {
    CsvResult result;
    result.Path = path;
    int records = 0;
    const int error = WriteFileAtomically(path, FormatCsvOfText(text, &records), calls);
    if (error != 0) {
        result.Error = ErrorText(error);
        return result;
    }
    result.Written = true;
    result.Records = records;
    return result;
}

std::string CsvStatusText(const CsvResult& result) {
    if (!result.Written) return result.Path + " could not be written: " + result.Error;
    return result.Path + " has been written (" + std::to_string(result.Records) +
           (result.Records == 1 ? " record)" : " records)");
}

}  // namespace orvalt

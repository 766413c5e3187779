// SPDX-License-Identifier: GPL-3.0-or-later
#include "csv.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "diagnostics.h"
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
// Writes ValueText(x, ".") at p for the values decoding yields, whole
// hundredths, and returns the end; nullptr for any other value, which then
// goes through ValueText itself. When x is the double nearest to h / 100 and
// h has at most 13 digits, rounding x to 15 significant digits gives h / 100
// back, so the text is the same. At most 16 characters.
char* WriteHundredths(char* p, double x) {
    if (x == 0.0) {  // negative zero included, as in ValueText
        *p++ = '0';
        return p;
    }
    const double scaled = x * 100.0;
    if (!(std::fabs(scaled) < FastHundredthsLimit)) return nullptr;
    // Rounded half away from zero; the test below rejects a wrong guess.
    const auto hundredths = static_cast<long long>(scaled + (scaled < 0 ? -0.5 : 0.5));
    if (static_cast<double>(hundredths) / 100.0 != x) return nullptr;
    if (hundredths < 0) *p++ = '-';
    const auto magnitude = static_cast<unsigned long long>(hundredths < 0 ? -hundredths : hundredths);
    p = std::to_chars(p, p + 16, magnitude / 100).ptr;
    const auto fraction = static_cast<unsigned>(magnitude % 100);
    if (fraction != 0) {
        *p++ = '.';
        *p++ = static_cast<char>('0' + fraction / 10);
        if (fraction % 10 != 0) *p++ = static_cast<char>('0' + fraction % 10);
    }
    return p;
}

// The raw line as one field: upper-cased, taken as Latin-1 where it is not
// UTF-8, a NUL byte written as U+FFFD (a NUL in a CSV file breaks the tools
// that read it), quoted where it needs it. Written straight into out.
void AppendRawLineField(std::string& out, std::string_view line) {
    // The usual record line is printable ASCII with nothing to quote. Both
    // loops are simple enough for the compiler to run many bytes a step.
    unsigned char special = 0;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        special |= static_cast<unsigned char>((byte < 0x20) | (byte >= 0x7F) | (byte == '"') | (byte == ','));
    }
    if (special == 0) {
        const std::size_t at = out.size();
        out.resize(at + line.size());
        auto* p = reinterpret_cast<unsigned char*>(out.data() + at);
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            *p++ =
                static_cast<unsigned char>(byte - ((static_cast<unsigned char>(byte - 'a') < 26) ? 32 : 0));
        }
        return;
    }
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

// Channel 3's status sentence as a CSV field, made once for each status
// number: the sentence of each row would otherwise be built anew.
const std::array<std::string, 1000>& StatusFields() {
    static const std::array<std::string, 1000> fields = [] {
        std::array<std::string, 1000> made;
        for (std::size_t v = 0; v < made.size(); ++v) {
            AppendCsvField(made[v], StatusSentence(static_cast<double>(v)));
        }
        return made;
    }();
    return fields;
}

// None for a value that is no whole status number; the caller then builds it.
std::optional<std::string_view> StatusField(double value) {
    if (value >= 0.0 && value < 1000.0 && value == std::floor(value))
        return StatusFields()[static_cast<std::size_t>(value)];
    return std::nullopt;
}

// The same for a reading, whose whole number is at hand as an integer.
std::optional<std::string_view> StatusField(const ChannelReading& reading) {
    if (reading.Divisor == 1 && !reading.Negative && reading.Integer >= 0 && reading.Integer < 1000)
        return StatusFields()[static_cast<std::size_t>(reading.Integer)];
    return StatusField(reading.Value());
}

}  // namespace

std::array<std::string, CsvColumnCount> CsvHeaderCells() {
    std::array<std::string, CsvColumnCount> cells;
    std::size_t column = 0;
    cells[column++] = "Record";
    cells[column++] = "Time (UTC)";
    cells[column++] = "Source";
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
    cells[column++] = "Doubtful channels";
    cells[column++] = "Raw line";
    cells[column++] = "Copies";
    cells[column] = "Unusual channels";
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

namespace {

// ValueText(reading.Value(), ".") written from the integer itself: the
// value is that integer over 1, 10 or 100, which ValueText gives exactly.
// Nullptr for a divisor it does not know. At most 16 characters.
// Whole numbers below 1000, the usual magnitude of a group, from a table.
struct SmallNumber {
    char Digits[3];
    std::uint8_t Length;
};
constexpr std::array<SmallNumber, 1000> SmallNumbers = [] {
    std::array<SmallNumber, 1000> table{};
    for (unsigned n = 0; n < table.size(); ++n) {
        SmallNumber& entry = table[n];
        entry.Length = n >= 100 ? 3 : n >= 10 ? 2 : 1;
        unsigned rest = n;
        for (int k = entry.Length - 1; k >= 0; --k) {
            entry.Digits[k] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
    }
    return table;
}();

char* WriteWhole(char* p, std::uint32_t n) {
    if (n >= SmallNumbers.size()) return std::to_chars(p, p + 16, n).ptr;
    const SmallNumber& entry = SmallNumbers[n];
    std::copy(entry.Digits, entry.Digits + 3, p);  // always three: the row has room
    return p + entry.Length;
}

char* WriteReading(char* p, const ChannelReading& reading) {
    if (reading.Integer == 0) {  // negative zero included, as in ValueText
        *p++ = '0';
        return p;
    }
    if ((reading.Integer < 0) != reading.Negative) *p++ = '-';
    const auto magnitude =
        static_cast<std::uint32_t>(reading.Integer < 0 ? 0U - static_cast<std::uint32_t>(reading.Integer)
                                                       : static_cast<std::uint32_t>(reading.Integer));
    // Each divisor spelled out, so the divisions are by constants.
    switch (reading.Divisor) {
        case 1:
            return WriteWhole(p, magnitude);
        case 10: {
            p = WriteWhole(p, magnitude / 10);
            if (const std::uint32_t tenths = magnitude % 10; tenths != 0) {
                *p++ = '.';
                *p++ = static_cast<char>('0' + tenths);
            }
            return p;
        }
        case 100: {
            p = WriteWhole(p, magnitude / 100);
            if (const std::uint32_t hundredths = magnitude % 100; hundredths != 0) {
                *p++ = '.';
                *p++ = static_cast<char>('0' + hundredths / 10);
                if (hundredths % 10 != 0) *p++ = static_cast<char>('0' + hundredths % 10);
            }
            return p;
        }
        default:
            return nullptr;
    }
}

// WriteReading for a reading of a divisor known when compiling whose whole
// units stay below 1000, as those of every group of three do: the sign and the fraction are written always
// and kept or not by how far p moves, so that no branch waits on the digits, which differ from row to row.
// Any other reading goes through WriteReading.
template <int Divisor>
[[gnu::always_inline]] inline char* WriteChannelReading(char* p, const ChannelReading& reading) {
    const auto magnitude =
        static_cast<std::uint32_t>(reading.Integer < 0 ? 0U - static_cast<std::uint32_t>(reading.Integer)
                                                       : static_cast<std::uint32_t>(reading.Integer));
    if (reading.Divisor != Divisor || magnitude / Divisor >= SmallNumbers.size())
        return WriteReading(p, reading);
    *p = '-';
    p += static_cast<std::size_t>(reading.Integer != 0 && (reading.Integer < 0) != reading.Negative);
    const SmallNumber& whole = SmallNumbers[magnitude / Divisor];
    // Always three, one by one: the row has room, and a copy call would cost
    // more than the bytes.
    p[0] = whole.Digits[0];
    p[1] = whole.Digits[1];
    p[2] = whole.Digits[2];
    p += whole.Length;
    if constexpr (Divisor == 10) {
        const std::uint32_t tenths = magnitude % 10;
        p[0] = '.';
        p[1] = static_cast<char>('0' + tenths);
        p += 2 * static_cast<std::size_t>(tenths != 0);
    } else if constexpr (Divisor == 100) {
        const std::uint32_t hundredths = magnitude % 100;
        p[0] = '.';
        p[1] = static_cast<char>('0' + hundredths / 10);
        p[2] = static_cast<char>('0' + hundredths % 10);
        p += static_cast<std::size_t>(hundredths != 0) * (2 + static_cast<std::size_t>(hundredths % 10 != 0));
    } else {
        static_assert(Divisor == 1);
    }
    return p;
}

char* WriteValue(char* p, double value) { return WriteHundredths(p, value); }
// Written where each channel is written, so each test of the divisor always
// goes the same way.
[[gnu::always_inline]] inline char* WriteValue(char* p, const ChannelReading& reading) {
    switch (reading.Divisor) {
        case 1:
            return WriteChannelReading<1>(p, reading);
        case 10:
            return WriteChannelReading<10>(p, reading);
        case 100:
            return WriteChannelReading<100>(p, reading);
        default:
            return WriteReading(p, reading);
    }
}
// A reading of the usual record and, after channel 3, its status sentence,
// each after a comma. `usual` turns false where the reading's divisor is one
// WriteValue does not know or the sentence would reach statusLimit.
template <std::size_t Channel>
[[gnu::always_inline]] inline char* WriteUsualReading(char* p, const ChannelReading& reading,
                                                      const char* statusLimit, bool& usual) {
    *p++ = ',';
    char* const end = WriteValue(p, reading);
    if (end == nullptr) {
        usual = false;
        return p;
    }
    p = end;
    if constexpr (Channel == StatusChannel) {
        *p++ = ',';
        const std::optional<std::string_view> field = StatusField(reading);
        if (!field || field->size() >= static_cast<std::size_t>(statusLimit - p)) {
            usual = false;
            return p;
        }
        p = std::copy(field->begin(), field->end(), p);
    }
    return p;
}

// All readings of a record written at p one after the other, with the write
// position in a register all the way: the general loop keeps it in memory
// for the long ways it may take, and each value waited there on the one
// before. Nullptr, and what was written no part of the row, when a reading
// needs a long way.
template <std::size_t... Channels>
char* WriteUsualReadings(char* p, const ChannelReadings& readings, const char* statusLimit,
                         std::index_sequence<Channels...>) {
    bool usual = true;
    ((p = WriteUsualReading<Channels>(p, readings[Channels], statusLimit, usual)), ...);
    return usual ? p : nullptr;
}

double ValueOf(double value) { return value; }
double ValueOf(const ChannelReading& reading) { return reading.Value(); }

// A row up to its last value and the comma after it, for values or readings
// alike.
template <typename Values>
void AppendHead(std::string& out, std::uint64_t recordNumber, const std::optional<ReceptionTime>& time,
                const Values& values, std::string_view source) {
    // The numbers are gathered on the stack and appended at once: appending
    // them one by one cost more than all the decoding, and orvalt-decode
    // writes millions of rows. A value the fast path does not take (none
    // that decoding yields) flushes what is gathered and goes the long way.
    char numbers[1536];  // a source of up to 256 bytes, 30 values, a status sentence
    // The status sentence leaves room for the values after it.
    const char* const statusLimit = numbers + sizeof numbers - 32 * 17;
    char* p = std::to_chars(numbers, numbers + 24, recordNumber).ptr;
    *p++ = ',';
    const auto flush = [&] {
        out.append(numbers, p);
        p = numbers;
    };
    if (time) {
        flush();
        AppendCsvTime(out, time);
    }
    *p++ = ',';
    // A file's name, as it usually is, goes in with the numbers.
    if (source.size() <= 256 && std::none_of(source.begin(), source.end(), NeedsQuotes)) {
        p = std::copy(source.begin(), source.end(), p);
    } else {
        flush();
        AppendCsvField(out, source);
    }
    char* usual = nullptr;
    if constexpr (std::is_same_v<Values, ChannelReadings>) {
        usual = WriteUsualReadings(p, values, statusLimit, std::make_index_sequence<ChannelCount>{});
    }
    if (usual != nullptr) {
        p = usual;
    } else {
        for (int channel = 0; channel < ChannelCount; ++channel) {
            const auto& value = values[static_cast<std::size_t>(channel)];
            *p++ = ',';
            if (char* end = WriteValue(p, value)) {
                p = end;
            } else {
                flush();
                out += ValueText(ValueOf(value), ".");
            }
            if (channel == StatusChannel) {
                *p++ = ',';
                const std::optional<std::string_view> field = StatusField(value);
                if (field && field->size() < static_cast<std::size_t>(statusLimit - p)) {
                    p = std::copy(field->begin(), field->end(), p);
                } else {
                    flush();
                    AppendCsvField(out, StatusSentence(ValueOf(value)));
                }
            }
        }
    }
    *p++ = ',';
    flush();
}

// AppendCsvField(out, ChannelNamesOfMask(mask)), the names written straight
// into out: building the list as a string of its own cost an allocation or
// two for every doubtful row.
void AppendChannelsField(std::string& out, std::uint32_t doubtful) {
    static const std::array<std::string, ChannelCount> names = [] {
        std::array<std::string, ChannelCount> made;
        for (int channel = 0; channel < ChannelCount; ++channel)
            made[static_cast<std::size_t>(channel)] = ChannelName(channel);
        return made;
    }();
    // "; " needs no quotes, so the field does only where a name does.
    static const bool anyQuoted = std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return std::any_of(name.begin(), name.end(), NeedsQuotes);
    });
    if (anyQuoted) {
        AppendCsvField(out, ChannelNamesOfMask(doubtful));
        return;
    }
    const char* separator = "";
    for (std::uint32_t rest = doubtful & ((1U << ChannelCount) - 1); rest != 0; rest &= rest - 1) {
        out += separator;
        out += names[static_cast<std::size_t>(std::countr_zero(rest))];
        separator = "; ";
    }
}

void AppendTail(std::string& out, std::uint32_t doubtful, std::string_view rawLine,
                const CsvRowMarks& marks) {
    if (doubtful != 0) AppendChannelsField(out, doubtful);
    out += ',';
    AppendRawLineField(out, rawLine);
    out += ',';
    if (marks.Copies > 0) {
        char digits[12];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, marks.Copies).ptr);
    }
    out += ',';
    if (marks.Unusual != 0) AppendChannelsField(out, marks.Unusual);
    out += RowEnd;
}

// The doubts of a record line and of the copy's doubt line below it.
std::uint32_t DoubtsOf(std::string_view line, std::size_t headerEnd, std::string_view doubtLine) {
    return doubtLine.empty() ? TextDoubtMask(line, headerEnd) : DiagnosedDoubtMask(line, doubtLine);
}

}  // namespace

void AppendCsvRecordRow(std::string& out, std::uint64_t recordNumber,
                        const std::optional<ReceptionTime>& time, const ChannelValues& values,
                        std::string_view rawLine, const CsvRowOrigin& origin) {
    AppendHead(out, recordNumber, time, values, origin.Source);
    AppendTail(out, origin.Doubtful, rawLine, origin.Marks);
}

void AppendCsvRecordRow(std::string& out, std::uint64_t recordNumber,
                        const std::optional<ReceptionTime>& time, const ChannelReadings& readings,
                        std::string_view rawLine, const CsvRowOrigin& origin) {
    AppendHead(out, recordNumber, time, readings, origin.Source);
    AppendTail(out, origin.Doubtful, rawLine, origin.Marks);
}

void AppendCsvRecordHead(std::string& out, std::uint64_t recordNumber,
                         const std::optional<ReceptionTime>& time, const ChannelReadings& readings,
                         std::string_view source) {
    AppendHead(out, recordNumber, time, readings, source);
}

void AppendCsvRecordTail(std::string& out, std::uint32_t doubtful, std::string_view rawLine,
                         const CsvRowMarks& marks) {
    AppendTail(out, doubtful, rawLine, marks);
}

void AppendCsvRecordRow(std::string& out, std::uint64_t recordNumber, const FrameRecord& record,
                        std::string_view source) {
    const std::uint32_t doubtful =
        record.RawLine.empty() ? 0 : DiagnosedDoubtMask(record.RawLine, record.DoubtLine);
    AppendCsvRecordRow(out, recordNumber, record.Time, record.Values, record.RawLine, {source, doubtful});
}

void AppendCsvChannelsField(std::string& out, std::uint32_t mask) {
    if (mask != 0) AppendChannelsField(out, mask);
}

std::string CsvRecordRow(std::uint64_t recordNumber, const FrameRecord& record, std::string_view source) {
    std::string row;
    AppendCsvRecordRow(row, recordNumber, record, source);
    return row;
}

std::string FormatCsv(const FrameStore& store, std::string_view source) {
    std::string csv = CsvHeaderRow();
    const int count = std::clamp<int>(store.FrameCount, 0, FrameStoreCapacity);
    for (int n = 1; n <= count; ++n)
        AppendCsvRecordRow(csv, static_cast<std::uint64_t>(n), store.Record(n), source);
    return csv;
}

std::string DefaultCsvPath(const std::string& programFolder) {
    return programFolder + '/' + std::string(CsvFileName);
}

std::string FormatCsvOfText(std::string_view text, std::string_view source, int* records) {
    std::string csv = CsvHeaderRow();
    int count = 0;
    constexpr std::string_view lineBreak = "\r\n";
    ReceptionTimeTracker clock;
    // A record's row waits for the line below it, which may be its copy's
    // doubt line.
    std::string_view pending;
    std::size_t pendingHeaderEnd = 0;
    const auto finish = [&](std::string_view doubtLine) {
        if (pending.empty()) return;
        AppendCsvRecordTail(csv, DoubtsOf(pending, pendingHeaderEnd, doubtLine), pending);
        pending = {};
    };
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(lineBreak, start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + lineBreak.size();
        if (!pending.empty() && IsDoubtLine(line)) {
            finish(line);
            continue;
        }
        finish({});
        const TrackedLine tracked = clock.Feed(line);
        const std::size_t headerEnd = RecordHeaderEnd(line);
        if (headerEnd != std::string_view::npos) {
            ++count;
            AppendCsvRecordHead(csv, static_cast<std::uint64_t>(count), tracked.Time,
                                ReadRecordLine(line, headerEnd), source);
            pending = line;
            pendingHeaderEnd = headerEnd;
        }
    }
    finish({});
    if (records != nullptr) *records = count;
    return csv;
}

CsvResult WriteCsvFile(const std::string& path, std::string_view text, std::string_view source,
                       const AtomicFileCalls& calls) {
    CsvResult result;
    result.Path = path;
    int records = 0;
    const AtomicFileResult written =
        ReplaceFileAtomically(path, FormatCsvOfText(text, source, &records), calls);
    if (!written.Written()) {
        result.Error = written.Error;
        return result;
    }
    result.Written = true;
    result.Records = records;
    return result;
}

std::string CsvStatusText(const CsvResult& result) {
    if (!result.Written) return result.Path + " could not be written: " + result.Error;
    std::string text = result.Path + " has been written (" + std::to_string(result.Records) +
                       (result.Records == 1 ? " record)" : " records)");
    if (!result.Incomplete.empty()) text += ", but " + result.Incomplete;
    return text;
}

}  // namespace orvalt

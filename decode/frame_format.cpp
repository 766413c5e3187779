// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "utf8.h"

namespace orvalt {

// constexpr here so the decoder below works on compile-time positions.
constexpr std::array<ChannelInfo, ChannelCount> ChannelTable = {{
    {"CW Frame TX Count", "", 11, 3, 1, 0},
    {"RC Command RX Count", "", 14, 3, 1, 0},
    {"IHU Reset Counter", "", 17, 3, 1, 0},
    {"Device Switch Status", "", 20, 3, 1, 0},
    {"Device Switch Status", "", 23, 3, 1, 0},
    {"12V Power Supply Voltgage", "V", 26, 3, 10, 0},
    {"VU 12V Current", "mA", 29, 3, 1, 0},
    {"VU 5V Voltage", "V", 32, 3, 100, 0},
    {"VU 3.8V Voltage", "V", 35, 3, 100, 0},
    {"VU 3.3V Voltage", "V", 38, 3, 100, 0},
    {"VU 3.3V Voltage 1", "V", 41, 3, 100, 0},
    {"VU 3.8V Current", "mA", 44, 3, 1, 0},
    {"Transmitter 3.8V Current", "mA", 47, 3, 1, 0},
    {"Receiver 3.8V Current", "mA", 50, 3, 1, 0},
    {"AGC Voltage", "V", 53, 3, 100, 0},
    {"RF Transmit Power", "mW", 56, 3, 1, 0},
    {"RF reflected Power", "mW", 59, 3, 1, 0},
    {"Thermoelect Power Volt 1", "V", 62, 3, 100, 0},
    {"Thermoelect Power Volt 2", "V", 65, 3, 100, 0},
    {"UHF TX PA Temperature", "C", 68, 3, 1, 0},
    {"VHF RX Temperature", "C", 72, 2, 1, 71},
    {"IHU Temperature", "C", 75, 2, 1, 74},
    {"Thermoelect Pwr Temp 1", "C", 78, 2, 1, 77},
    {"Thermoelect Pwr Temp 2", "C", 81, 2, 1, 80},
    {"Sat Primary Bus Voltage", "V", 83, 3, 10, 0},
    {"Sat Load Total Current", "A", 86, 3, 100, 0},
    {"Solar Array Current", "A", 89, 3, 100, 0},
    {"Battery Charging Current", "A", 92, 3, 100, 0},
    {"Battery Discharge Current", "A", 95, 3, 100, 0},
    {"+5.3V Supply Voltage", "V", 98, 3, 100, 0},
}};

constexpr std::array<SentGroup, SentGroupCount> SentGroups = [] {
    std::array<SentGroup, SentGroupCount> groups{};
    std::size_t n = 0;
    for (const ChannelInfo& info : ChannelTable) {
        if (info.Position == ChannelTable[StatusChannel].Position) {
            for (int k = 0; k < info.Width; ++k) groups[n++] = {info.Position + k, 1};
        } else if (info.SignPosition != 0) {
            groups[n++] = {info.SignPosition, info.Width + 1};
        } else {
            groups[n++] = {info.Position, info.Width};
        }
    }
    return groups;
}();

std::string GroupedRecord(std::string_view record) {
    std::string line(record.substr(0, RecordHeader.size()));
    for (const SentGroup& group : SentGroups) {
        const auto at = static_cast<std::size_t>(group.Position - 1);
        if (at >= record.size()) break;
        line += ' ';
        line += record.substr(at, static_cast<std::size_t>(group.Width));
    }
    return line;
}

namespace {

// A cut-number letter stands for a digit; every other byte stands for itself.
constexpr std::array<char, 256> MakeCutTable() {
    std::array<char, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>(i);
    for (std::size_t k = 0; k < CutLetters.size(); ++k) {
        table[static_cast<unsigned char>(CutLetters[k])] = CutLetterDigits[k];
    }
    return table;
}
constexpr std::array<char, 256> CutTable = MakeCutTable();

// The digit a byte stands for after the letter replacement, or -1 for a byte
// that is neither a digit nor a cut letter.
constexpr std::array<std::int8_t, 256> MakeDigitTable() {
    std::array<std::int8_t, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const char c = CutTable[i];
        table[i] = static_cast<std::int8_t>(c >= '0' && c <= '9' ? c - '0' : -1);
    }
    return table;
}
constexpr std::array<std::int8_t, 256> DigitTable = MakeDigitTable();

constexpr int DigitOf(char c) { return DigitTable[static_cast<unsigned char>(c)]; }

constexpr bool IsSkippedBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

constexpr int DecimalDigit(int c) { return (c >= '0' && c <= '9') ? c - '0' : -1; }

constexpr int HexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr int OctalDigit(int c) { return (c >= '0' && c <= '7') ? c - '0' : -1; }

// Walks a group as the number reader sees it: cut letters already replaced by
// their digits, blanks left out wherever they stand.
class GroupReader {
  public:
    explicit GroupReader(std::string_view group) : group_(group) {}

    // The next meaningful character, or -1 at the end of the group.
    int Peek() {
        while (pos_ < group_.size() && IsSkippedBlank(group_[pos_])) ++pos_;
        if (pos_ >= group_.size()) return -1;
        return static_cast<unsigned char>(CutTable[static_cast<unsigned char>(group_[pos_])]);
    }
    void Advance() { ++pos_; }

  private:
    std::string_view group_;
    std::size_t pos_ = 0;
};

// Magnitudes saturate here, well above the int32 range, so long digit runs
// cannot overflow before the final clamp.
constexpr std::uint64_t MagnitudeCap = std::uint64_t{1} << 40;

constexpr std::uint64_t Accumulate(std::uint64_t value, int base, int digit) {
    if (value >= MagnitudeCap) return MagnitudeCap;
    return value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
}

constexpr std::int32_t ClampSigned(std::uint64_t magnitude, bool negative) {
    constexpr std::uint64_t maxPositive = std::numeric_limits<std::int32_t>::max();
    if (negative) {
        if (magnitude > maxPositive) return std::numeric_limits<std::int32_t>::min();
        return -static_cast<std::int32_t>(magnitude);
    }
    return static_cast<std::int32_t>(magnitude > maxPositive ? maxPositive : magnitude);
}

template <typename DigitValue>
std::int32_t ReadRadix(GroupReader& reader, int base, DigitValue digitOf) {
    std::uint64_t value = 0;
    for (int d = digitOf(reader.Peek()); d >= 0; d = digitOf(reader.Peek())) {
        value = Accumulate(value, base, d);
        reader.Advance();
    }
    return ClampSigned(value, false);
}

std::int32_t ReadGeneral(std::string_view group) {
    GroupReader reader(group);
    int c = reader.Peek();
    if (c == '&') {
        reader.Advance();
        const int kind = reader.Peek();
        reader.Advance();
        if (kind == 'H') return ReadRadix(reader, 16, HexDigit);
        if (kind == 'O') return ReadRadix(reader, 8, OctalDigit);
        return 0;
    }

    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        reader.Advance();
        c = reader.Peek();
    }

    std::uint64_t whole = 0;
    bool anyDigit = false;
    bool inFraction = false;
    int firstFractionDigit = -1;  // decides the rounding together with the rest
    bool nonZeroAfterFirst = false;
    for (;; reader.Advance(), c = reader.Peek()) {
        const int d = DecimalDigit(c);
        if (d >= 0) {
            anyDigit = true;
            if (!inFraction) {
                whole = Accumulate(whole, 10, d);
            } else if (firstFractionDigit < 0) {
                firstFractionDigit = d;
            } else if (d != 0) {
                nonZeroAfterFirst = true;
            }
        } else if (c == '.' && !inFraction) {
            inFraction = true;
        } else {
            break;
        }
    }
    if (!anyDigit) return 0;

    // Nearest integer, a half going to the even neighbour; decided on the
    // decimal digits themselves so no binary fraction can tip it.
    const bool roundUp =
        firstFractionDigit > 5 || (firstFractionDigit == 5 && (nonZeroAfterFirst || (whole & 1U) != 0));
    if (roundUp) whole += 1;
    return ClampSigned(whole, negative);
}

}  // namespace

std::int32_t DecodeCutDigits(std::string_view group) {
    // Fast path for the usual group: nothing but digits and cut letters. Nine
    // digits always fit, so only longer groups need the saturating reader.
    if (group.size() > 9) return ReadGeneral(group);
    std::int32_t value = 0;
    for (const char c : group) {
        const int d = DigitOf(c);
        if (d < 0) return ReadGeneral(group);
        value = value * 10 + d;
    }
    return value;
}

namespace {

std::string_view GroupAt(std::string_view line, int position, int width) {
    const auto start = static_cast<std::size_t>(position - 1);
    if (start >= line.size()) return {};
    return line.substr(start, static_cast<std::size_t>(width));
}

// DecodeCutDigits of the group at a fixed position. A whole group of digits
// and cut letters, the usual case, is read straight from the line; any other
// makes `doubtful` true.
template <int Position, int Width>
std::int32_t DecodeGroupAt(std::string_view line, bool& doubtful) {
    constexpr auto start = static_cast<std::size_t>(Position - 1);
    if (line.size() >= start + Width) {
        std::int32_t value = 0;
        bool whole = true;
        for (std::size_t k = 0; k < Width; ++k) {
            const int d = DigitOf(line[start + k]);
            whole = whole && d >= 0;
            value = value * 10 + d;
        }
        if (whole) return value;
    }
    doubtful = true;
    return DecodeCutDigits(GroupAt(line, Position, Width));
}

template <std::size_t Channel>
ChannelReading ReadChannel(std::string_view line) {
    constexpr ChannelInfo info = ChannelTable[Channel];
    bool doubtful = false;
    if constexpr (Channel == StatusChannel) {
        // Three single status characters, each one decimal digit.
        const std::int32_t status = 100 * DecodeGroupAt<info.Position, 1>(line, doubtful) +
                                    10 * DecodeGroupAt<info.Position + 1, 1>(line, doubtful) +
                                    DecodeGroupAt<info.Position + 2, 1>(line, doubtful);
        return {status, 1, false, doubtful};
    } else {
        ChannelReading reading{DecodeGroupAt<info.Position, info.Width>(line, doubtful), info.Divisor, false};
        if constexpr (info.SignPosition != 0) {
            reading.Negative = SignDigitIsNegative(DecodeGroupAt<info.SignPosition, 1>(line, doubtful));
        }
        reading.Doubtful = doubtful;
        return reading;
    }
}

template <std::size_t... Channels>
ChannelReadings ReadChannels(std::string_view line, std::index_sequence<Channels...>) {
    return {ReadChannel<Channels>(line)...};
}

// ReadChannel for a record that is whole, its positions digits and cut
// letters only, so no channel is doubtful. A position that holds neither
// makes `bad` negative, and the caller then reads the record the long way.
template <std::size_t Channel>
ChannelReading ReadWholeChannel(std::string_view positions, int& bad) {
    constexpr ChannelInfo info = ChannelTable[Channel];
    constexpr auto start = static_cast<std::size_t>(info.Position - 1);
    if constexpr (Channel == StatusChannel) {
        // Three single status characters, each one decimal digit.
        const int hundreds = DigitOf(positions[start]);
        const int tens = DigitOf(positions[start + 1]);
        const int ones = DigitOf(positions[start + 2]);
        bad |= hundreds | tens | ones;
        return {100 * hundreds + 10 * tens + ones, 1, false, false};
    } else {
        std::int32_t integer = 0;
        for (std::size_t k = 0; k < info.Width; ++k) {
            const int d = DigitOf(positions[start + k]);
            bad |= d;
            integer = integer * 10 + d;
        }
        ChannelReading reading{integer, info.Divisor, false, false};
        if constexpr (info.SignPosition != 0) {
            const int sign = DigitOf(positions[static_cast<std::size_t>(info.SignPosition - 1)]);
            bad |= sign;
            reading.Negative = SignDigitIsNegative(sign);
        }
        return reading;
    }
}

// Into the caller's readings: they are too large to copy for every record.
template <std::size_t... Channels>
void ReadWholeChannels(std::string_view positions, int& bad, ChannelReadings& readings,
                       std::index_sequence<Channels...>) {
    ((readings[Channels] = ReadWholeChannel<Channels>(positions, bad)), ...);
}

// Every channel divisor other than 1 is 10 or 100, and a whole group of up to
// three digits reads 0..999: its value is a load from one of these tables,
// divided when compiling with the same rounding, not a division at run time.
// 1024 entries, so the index can be masked (see WholeGroupValue).
template <int Divisor>
constexpr std::array<double, 1024> MakeQuotients() {
    std::array<double, 1024> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<double>(i) / Divisor;
    return table;
}
constexpr std::array<double, 1024> Tenths = MakeQuotients<10>();
constexpr std::array<double, 1024> Hundredths = MakeQuotients<100>();
static_assert(Tenths[3] == 3.0 / 10 && Hundredths[999] == 999.0 / 100);

// The value of a channel whose group positions hold digits or cut letters
// only. A position that holds neither makes `bad` negative, and the caller
// then throws the value away; the mask keeps even that index in the table.
template <std::size_t Channel>
double WholeGroupValue(std::string_view positions, int& bad) {
    constexpr ChannelInfo info = ChannelTable[Channel];
    static_assert(info.Width <= 3 && (info.Divisor == 1 || info.Divisor == 10 || info.Divisor == 100));
    int integer = 0;
    for (std::size_t k = 0; k < info.Width; ++k) {
        const int d = DigitOf(positions[info.Position - 1 + k]);
        bad |= d;
        integer = integer * 10 + d;
    }
    const auto index = static_cast<std::size_t>(integer) & 1023U;
    double value = integer;
    if constexpr (info.Divisor == 10) value = Tenths[index];
    if constexpr (info.Divisor == 100) value = Hundredths[index];
    if constexpr (info.SignPosition != 0) {
        const int sign = DigitOf(positions[info.SignPosition - 1]);
        bad |= sign;
        if (SignDigitIsNegative(sign)) value *= -1.0;
    }
    return value;
}

template <std::size_t... Channels>
ChannelValues WholeGroupValues(std::string_view positions, int& bad, std::index_sequence<Channels...>) {
    return {WholeGroupValue<Channels>(positions, bad)...};
}

}  // namespace

ChannelValues ValuesOf(const ChannelReadings& readings) {
    ChannelValues values;
    for (std::size_t channel = 0; channel < values.size(); ++channel)
        values[channel] = readings[channel].Value();
    return values;
}

std::uint32_t DoubtMaskOf(const ChannelReadings& readings) {
    std::uint32_t mask = 0;
    for (std::size_t channel = 0; channel < readings.size(); ++channel)
        mask |= static_cast<std::uint32_t>(readings[channel].Doubtful) << channel;
    return mask;
}

ChannelReadings ReadPositions(std::string_view positions) {
    return ReadChannels(positions, std::make_index_sequence<ChannelCount>{});
}

ChannelReadings ReadPositions(std::string_view positions, std::uint32_t& doubts) {
    ChannelReadings readings;
    // The usual record, whole and made of digits and cut letters only, is
    // read without a test per group, and has no doubtful channel.
    int bad = -1;
    if (positions.size() >= RecordLength) {
        bad = 0;
        ReadWholeChannels(positions, bad, readings, std::make_index_sequence<ChannelCount>{});
    }
    if (bad >= 0) {
        doubts = 0;
    } else {
        readings = ReadPositions(positions);
        doubts = DoubtMaskOf(readings);
    }
    return readings;
}

ChannelValues DecodePositions(std::string_view positions) {
    if (positions.size() >= RecordLength) {
        // The usual record, whole and made of digits and cut letters only, is
        // read without a test per group; one test at the end covers them all.
        int bad = 0;
        const ChannelValues values =
            WholeGroupValues(positions, bad, std::make_index_sequence<ChannelCount>{});
        if (bad >= 0) return values;
    }
    return ValuesOf(ReadPositions(positions));
}

ChannelValues DecodeChannelValues(std::string_view currentLine) {
    const std::string_view decoded =
        currentLine.substr(0, std::min<std::size_t>(currentLine.size(), 4 * RecordLength));
    // All bytes ORed, without an early exit, so the compiler can take many at once.
    unsigned char high = 0;
    for (const char c : decoded) high |= static_cast<unsigned char>(c);
    if (high < 0x80) return DecodePositions(currentLine);
    // Positions count characters: a UTF-8 character takes one, as it would
    // in an 8-bit code page, standing for a byte that is no digit or sign.
    std::array<char, RecordLength> buffer;
    std::size_t length = 0;
    for (std::size_t i = 0; i < currentLine.size() && length < buffer.size(); ++length) {
        const std::size_t bytes = CharacterBytes(currentLine, i);
        buffer[length] = bytes == 1 ? currentLine[i] : NonAsciiPosition;
        i += bytes;
    }
    return DecodePositions({buffer.data(), length});
}

std::string UpperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = UpperCaseChar(c);
    return upper;
}

void NormaliseLineInto(std::string_view piece, std::string& line) {
    line.resize(piece.size());
    std::size_t length = 0;
    unsigned char high = 0;
    for (const char c : piece) {
        line[length] = UpperCaseChar(c);
        length += c != ' ' ? 1 : 0;
        high |= static_cast<unsigned char>(c);
    }
    line.resize(length);
    // Only a line with a removed space and bytes beyond ASCII can hold bytes
    // that the space kept apart; the usual line is done in the one pass above.
    if (length == piece.size() || high < 0x80) return;
    length = 0;
    bool afterSpace = false;
    for (const char c : piece) {
        if (c == ' ') {
            afterSpace = true;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        const bool continuation = byte >= 0x80 && byte < 0xC0;
        const bool joins = length > 0 && static_cast<unsigned char>(line[length - 1]) >= 0x80;
        line[length++] = afterSpace && continuation && joins ? '\xFF' : UpperCaseChar(c);
        afterSpace = false;
    }
}

std::string NormaliseLine(std::string_view piece) {
    std::string line;
    NormaliseLineInto(piece, line);
    return line;
}

}  // namespace orvalt

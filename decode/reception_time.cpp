// SPDX-License-Identifier: GPL-3.0-or-later
#include "reception_time.h"

#include "record_line.h"

#include <algorithm>
#include <array>

#include "frame_format.h"

namespace orvalt {

namespace {

constexpr int SecondsPerHour = 3600;
// A date-less time this far before the previous one has passed midnight.
constexpr int RollOverSeconds = 12 * SecondsPerHour;
// Offsets in use run from UTC-12:00 (Baker Island) to UTC+14:00 (Line
// Islands); anything beyond is a slip of the pen, not a zone.
constexpr int LowestOffset = -12 * SecondsPerHour;
constexpr int HighestOffset = 14 * SecondsPerHour;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : Days[month - 1];
}

// Days since 1970-01-01 of a valid proleptic Gregorian date, counted in
// 400-year eras of 146097 days starting on 1 March, so the leap day is the
// last of its year (H. Hinnant, "chrono-Compatible Low-Level Date Algorithms").
constexpr std::int64_t DaysOfDate(int year, int month, int day) {
    const int y = year - (month <= 2);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return std::int64_t{era} * 146097 + dayOfEra - 719468;
}

constexpr std::int64_t FirstDay = DaysOfDate(FirstYear, 1, 1);
constexpr std::int64_t LastDay = DaysOfDate(LastYear, 12, 31);
constexpr std::int64_t FirstUtc = FirstDay * SecondsPerDay;
constexpr std::int64_t LastUtc = LastDay * SecondsPerDay + SecondsPerDay - 1;
static_assert(DaysOfDate(1970, 1, 1) == 0 && DaysOfDate(2000, 3, 1) == 11017);
static_assert(FirstUtc == -62135596800 && LastUtc == 253402300799);

bool InRange(std::int64_t utc) { return utc >= FirstUtc && utc <= LastUtc; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsStampCloser(char c) { return c == ']' || c == ':' || c == '-'; }

// A forward-only reader over one line; every Read* leaves the position
// unchanged when it fails, so alternatives can be tried in turn.
class Scanner {
  public:
    explicit Scanner(std::string_view text, std::size_t pos = 0) : text_(text), pos_(pos) {}

    std::size_t Pos() const { return pos_; }
    void Seek(std::size_t pos) { pos_ = pos; }
    bool AtEnd() const { return pos_ >= text_.size(); }
    bool AtBlankOrEnd() const { return AtEnd() || IsBlank(text_[pos_]); }
    // Where a stamp may end: before a blank, the end, or what logging
    // programs close a stamp with ("[10:12:33]", "10:12:33: ", "10:12:33 - ").
    bool AtStampEnd() const { return AtBlankOrEnd() || IsStampCloser(text_[pos_]); }

    std::size_t SkipBlanks() {
        const std::size_t start = pos_;
        while (!AtEnd() && IsBlank(text_[pos_])) ++pos_;
        return pos_ - start;
    }

    bool Take(char c) {
        if (AtEnd() || UpperCaseChar(text_[pos_]) != c) return false;
        ++pos_;
        return true;
    }

    bool TakeWord(std::string_view word) {
        if (text_.size() - pos_ < word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (UpperCaseChar(text_[pos_ + k]) != word[k]) return false;
        }
        pos_ += word.size();
        return true;
    }

    // Exactly count digits, whatever follows them.
    std::optional<int> Digits(int count) {
        if (text_.size() - pos_ < static_cast<std::size_t>(count)) return std::nullopt;
        int value = 0;
        for (int k = 0; k < count; ++k) {
            const char c = text_[pos_ + static_cast<std::size_t>(k)];
            if (!IsDigit(c)) return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += static_cast<std::size_t>(count);
        return value;
    }

    // Any number of digits, read for their presence only: how many, and
    // whether one was not 0.
    std::size_t SkipDigits(bool& nonZero) {
        const std::size_t start = pos_;
        for (; !AtEnd() && IsDigit(text_[pos_]); ++pos_) nonZero = nonZero || text_[pos_] != '0';
        return pos_ - start;
    }

    // Between minDigits and maxDigits digits, and no more digits after them.
    std::optional<int> Number(int minDigits, int maxDigits) {
        int value = 0;
        int count = 0;
        std::size_t at = pos_;
        while (at < text_.size() && IsDigit(text_[at])) {
            if (++count > maxDigits) return std::nullopt;
            value = value * 10 + (text_[at] - '0');
            ++at;
        }
        if (count < minDigits) return std::nullopt;
        pos_ = at;
        return value;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// YYYY-MM-DD; nullopt (position kept) when absent or no real date.
std::optional<std::int64_t> ReadDate(Scanner& in) {
    const std::size_t start = in.Pos();
    const auto year = in.Number(4, 4);
    std::optional<int> month, day;
    if (year && in.Take('-')) month = in.Number(2, 2);
    if (month && in.Take('-')) day = in.Number(2, 2);
    std::optional<std::int64_t> days;
    if (day) days = DaysFromCivil(*year, *month, *day);
    if (!days) in.Seek(start);
    return days;
}

struct ClockTime {
    int SecondsOfDay = 0;     // 0..86400
    bool LeapSecond = false;  // written :60, read as :59
};

// HH:MM or HH:MM:SS with optional fraction of any length (dropped).
std::optional<ClockTime> ReadTimeOfDay(Scanner& in) {
    const std::size_t start = in.Pos();
    const auto fail = [&]() -> std::optional<ClockTime> {
        in.Seek(start);
        return std::nullopt;
    };
    const auto hours = in.Number(1, 2);
    if (!hours || *hours > 24 || !in.Take(':')) return fail();
    const auto minutes = in.Number(2, 2);
    if (!minutes || *minutes > 59) return fail();
    int seconds = 0;
    bool fraction = false;
    const std::size_t beforeSeconds = in.Pos();
    if (in.Take(':') && in.AtBlankOrEnd()) {
        in.Seek(beforeSeconds);  // "10:12: CAS9...": the colon closes the stamp
    } else if (in.Pos() > beforeSeconds) {
        const auto read = in.Number(2, 2);
        if (!read || *read > 60) return fail();
        seconds = *read;
        const std::size_t beforeFraction = in.Pos();
        if ((in.Take('.') || in.Take(',')) && in.SkipDigits(fraction) == 0) in.Seek(beforeFraction);
    }
    // 24:00 closes the day; nothing lies after it.
    if (*hours == 24 && (*minutes > 0 || seconds > 0 || fraction)) return fail();
    // Seconds since the epoch give every day 86400 seconds, so a leap second
    // has no count of its own: it is read as the second before it, which
    // keeps it in its day and in order. Whether it ends a UTC day needs the
    // zone; ReadStamp checks that.
    const bool leap = seconds == 60;
    return ClockTime{*hours * SecondsPerHour + *minutes * 60 + (leap ? 59 : seconds), leap};
}

// Z, UTC or (with a date) a numeric offset, each ending at a blank or the
// end; blanks before it allowed. Offset in seconds east of UTC; nullopt (and
// position kept) when no suffix is there, an invalid offset included.
std::optional<int> ReadZone(Scanner& in, bool offsetAllowed) {
    const std::size_t start = in.Pos();
    in.SkipBlanks();
    if ((in.TakeWord("UTC") || in.Take('Z')) && in.AtStampEnd()) return 0;
    in.Seek(start);
    in.SkipBlanks();
    const bool east = in.Take('+');
    if (offsetAllowed && (east || in.Take('-'))) {
        // +HH, +HH:MM or +HHMM.
        const auto hours = in.Digits(2);
        std::optional<int> minutes = 0;
        if (hours && !in.AtBlankOrEnd()) {
            in.Take(':');
            minutes = in.Number(2, 2);
        }
        if (hours && minutes && *minutes <= 59 && in.AtStampEnd()) {
            const int offset = (east ? 1 : -1) * (*hours * SecondsPerHour + *minutes * 60);
            if (offset >= LowestOffset && offset <= HighestOffset) return offset;
        }
    }
    in.Seek(start);
    return std::nullopt;
}

// A stamp at the scanner's position: a date and a time, or a time alone.
std::optional<TimeStamp> ReadStamp(Scanner& in) {
    const std::size_t start = in.Pos();
    TimeStamp stamp;
    stamp.Day = ReadDate(in);
    if (stamp.Day && !in.Take('T') && in.SkipBlanks() == 0) {
        in.Seek(start);
        return std::nullopt;
    }
    const auto fail = [&]() -> std::optional<TimeStamp> {
        in.Seek(start);
        return std::nullopt;
    };
    const auto time = ReadTimeOfDay(in);
    if (!time) return fail();
    stamp.SecondsOfDay = time->SecondsOfDay;
    if (const auto zone = ReadZone(in, stamp.Day.has_value())) stamp.OffsetSeconds = *zone;
    if (!in.AtStampEnd()) return fail();
    // Leap seconds are inserted only as the last second of a UTC day.
    const std::int64_t utcSecondOfDay = stamp.SecondsOfDay - stamp.OffsetSeconds;
    if (time->LeapSecond && (utcSecondOfDay + SecondsPerDay) % SecondsPerDay != SecondsPerDay - 1)
        return fail();
    if (stamp.Day && !InRange(stamp.Utc())) return fail();
    return stamp;
}

void AppendDigits(std::string& out, std::int64_t value, int width) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 || count < width);
    while (count > 0) out += digits[--count];
}

void AppendClock(std::string& out, int secondsOfDay) {
    AppendDigits(out, secondsOfDay / SecondsPerHour, 2);
    out += ':';
    AppendDigits(out, secondsOfDay / 60 % 60, 2);
    out += ':';
    AppendDigits(out, secondsOfDay % 60, 2);
}

bool StartsWithHeader(std::string_view text) { return RecordHeaderEnd(text) != std::string_view::npos; }

}  // namespace

int ReceptionTime::SecondsOfDay() const {
    // The remainder, not seconds_ - Day() * SecondsPerDay, which overflows
    // near the ends of the range.
    const std::int64_t remainder = seconds_ % SecondsPerDay;
    return static_cast<int>(remainder < 0 ? remainder + SecondsPerDay : remainder);
}

std::int64_t ReceptionTime::Day() const { return FloorDiv(seconds_, SecondsPerDay); }

std::optional<std::int64_t> DaysFromCivil(int year, int month, int day) {
    if (year < FirstYear || year > LastYear || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return std::nullopt;
    return DaysOfDate(year, month, day);
}

std::optional<CivilDate> CivilFromDays(std::int64_t day) {
    if (day < FirstDay || day > LastDay) return std::nullopt;
    // DaysOfDate backwards: the era, the day within it, then the year from
    // 1 March and the month, whose lengths repeat in fives from March.
    const std::int64_t shifted = day + 719468;
    const std::int64_t era = FloorDiv(shifted, 146097);
    const auto dayOfEra = static_cast<int>(shifted - era * 146097);
    const int yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int shiftedMonth = (5 * dayOfYear + 2) / 153;
    CivilDate date;
    date.Day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    date.Month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    date.Year = static_cast<int>(era * 400) + yearOfEra + (date.Month <= 2);
    return date;
}

std::optional<std::int64_t> UtcFromCivil(int year, int month, int day, int hour, int minute, int second) {
    const auto days = DaysFromCivil(year, month, day);
    const bool leap = hour == 23 && minute == 59 && second == 60;  // as in ReadTimeOfDay
    if (!days || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || (second > 59 && !leap))
        return std::nullopt;
    return *days * SecondsPerDay + hour * SecondsPerHour + minute * 60 + std::min(second, 59);
}

std::optional<TimeStamp> ParseTimeStampLine(std::string_view line) {
    Scanner in(line);
    in.SkipBlanks();
    auto stamp = ReadStamp(in);
    in.SkipBlanks();
    if (!stamp || !in.AtEnd()) return std::nullopt;
    return stamp;
}

namespace {

// What ReadStamp and the blanks around a stamp line take: Take and TakeWord
// compare upper-cased ASCII, so each letter in both cases.
constexpr std::array<bool, 256> MakeStampCharacters() {
    std::array<bool, 256> table{};
    for (const char c : std::string_view("0123456789 \t-:.,+TtZzUuCc"))
        table[static_cast<unsigned char>(c)] = true;
    return table;
}
constexpr std::array<bool, 256> StampCharacters = MakeStampCharacters();

}  // namespace

bool MayBeTimeStampLine(std::string_view line) {
    // A stamp ends in a digit (of its time, fraction or offset), a Z or the C
    // of UTC, and only blanks follow it: that alone turns most chatter away,
    // for it ends in words.
    std::size_t rest = line.size();
    while (rest > 0 && IsBlank(line[rest - 1])) --rest;
    if (rest == 0) return false;
    const char last = line[rest - 1];
    if (!IsDigit(last) && UpperCaseChar(last) != 'Z' && UpperCaseChar(last) != 'C') return false;
    // Then the last eight bytes, all of them without a branch each, and the
    // rest where they pass.
    constexpr std::size_t Tail = 8;
    if (rest >= Tail) {
        bool fits = true;
        for (std::size_t k = rest - Tail; k < rest; ++k)
            fits &= StampCharacters[static_cast<unsigned char>(line[k])];
        if (!fits) return false;
        rest -= Tail;
    }
    for (std::size_t k = 0; k < rest; ++k) {
        if (!StampCharacters[static_cast<unsigned char>(line[k])]) return false;
    }
    return true;
}

std::optional<LeadingStamp> SplitLeadingStamp(std::string_view line) {
    Scanner in(line);
    in.SkipBlanks();
    const bool bracketed = in.Take('[');
    if (bracketed) in.SkipBlanks();
    const std::size_t stampStart = in.Pos();
    const auto stamp = ReadStamp(in);
    if (!stamp) return std::nullopt;
    const std::size_t stampEnd = in.Pos();
    // A bracket closes the stamp by itself; after a bare stamp, or one closed
    // by a colon or a dash, a blank must stand between it and the record, so
    // that "10:12:33-..." or "10:12:33:..." is not taken for a stamp and a
    // record.
    std::size_t blanks = in.SkipBlanks();
    if (bracketed) {
        if (!in.Take(']')) return std::nullopt;
        in.SkipBlanks();
        blanks = 1;
    } else if (in.Take(':') || in.Take('-')) {
        blanks = in.SkipBlanks();
    }
    if (blanks == 0 || in.AtEnd()) return std::nullopt;
    return LeadingStamp{*stamp, in.Pos(), stampStart, stampEnd};
}

std::optional<std::int64_t> FindDate(std::string_view line) {
    for (std::size_t at = 0; at + 10 <= line.size(); ++at) {
        if (at > 0 && IsDigit(line[at - 1])) continue;
        Scanner in(line, at);
        if (const auto day = ReadDate(in); day && (in.AtEnd() || !IsDigit(line[in.Pos()]))) return day;
    }
    return std::nullopt;
}

ReceptionTime ReceptionTimeTracker::Resolve(const TimeStamp& stamp) {
    if (stamp.Day) {
        const auto time = ReceptionTime::FromUtc(stamp.Utc());
        carriedDay_ = time.Day();
        previousSecondOfDay_ = time.SecondsOfDay();
        return time;
    }
    if (!carriedDay_) return ReceptionTime::TimeOfDay(stamp.SecondsOfDay % SecondsPerDay);
    if (previousSecondOfDay_ && stamp.SecondsOfDay < *previousSecondOfDay_ - RollOverSeconds) ++*carriedDay_;
    // Through FromUtc, so 24:00 becomes the next day's midnight.
    const auto time = ReceptionTime::FromUtc(*carriedDay_ * SecondsPerDay + stamp.SecondsOfDay);
    carriedDay_ = time.Day();
    previousSecondOfDay_ = time.SecondsOfDay();
    return time;
}

LineTimeReading ReceptionTimeTracker::Read(std::string_view line) {
    LineTimeReading reading;
    // Every stamp starts with a digit, or a bracket before one; most lines of
    // a log are records or chatter that do not, and need no stamp parsing.
    const std::size_t first = line.find_first_not_of(" \t");
    const bool digitFirst =
        first != std::string_view::npos && ((line[first] >= '0' && line[first] <= '9') || line[first] == '[');
    if (digitFirst) {
        // Most lines of a decoder log are a stamp and then other text, a signal
        // report or chatter. Text after the stamp rules out a time-stamp line, so
        // when no record follows the stamp, this one reading settles the line:
        // its stamp's date is the first date in it, the one FindDate below takes.
        const auto leading = SplitLeadingStamp(line);
        const bool recordAfter = leading && StartsWithHeader(line.substr(leading->RestStart));
        if (leading && leading->Stamp.Day && !recordAfter) {
            reading.LineEffect = LineTimeReading::Effect::NewDate;
            reading.NewDay = *leading->Stamp.Day;
            return reading;
        }
        if (const auto stamp = ParseTimeStampLine(line)) {
            reading.LineKind = TrackedLine::Kind::TimeStamp;
            reading.LineEffect = LineTimeReading::Effect::Stamp;
            reading.Stamp = *stamp;
            return reading;
        }
        if (recordAfter) {
            // The latest time the log told: later records carry it, as they
            // would had the stamp stood on a line of its own.
            reading.LineKind = TrackedLine::Kind::Record;
            reading.LineEffect = LineTimeReading::Effect::Stamp;
            reading.Stamp = leading->Stamp;
            reading.RecordStart = leading->RestStart;
            return reading;
        }
    } else if (StartsWithHeader(line)) {
        reading.LineKind = TrackedLine::Kind::Record;
        return reading;
    }
    if (const auto day = FindDate(line)) {
        // A line naming a date opens a new section of the log (a pass
        // header): later times take its date, and a stamp from before it
        // no longer tells when the next records came.
        reading.LineEffect = LineTimeReading::Effect::NewDate;
        reading.NewDay = *day;
    }
    return reading;
}

TrackedLine ReceptionTimeTracker::Apply(const LineTimeReading& reading) {
    TrackedLine tracked;
    tracked.LineKind = reading.LineKind;
    tracked.RecordStart = reading.RecordStart;
    switch (reading.LineEffect) {
        case LineTimeReading::Effect::None:
            if (reading.LineKind == TrackedLine::Kind::Record) tracked.Time = current_;
            break;
        case LineTimeReading::Effect::NewDate:
            carriedDay_ = reading.NewDay;
            previousSecondOfDay_.reset();
            current_.reset();
            break;
        case LineTimeReading::Effect::Stamp:
            current_ = Resolve(reading.Stamp);
            tracked.Time = current_;
            break;
    }
    return tracked;
}

TrackedLine ReceptionTimeTracker::Feed(std::string_view line) { return Apply(Read(line)); }

std::string PutStampsOnOwnLines(std::string_view text, std::size_t* moved) {
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t count = 0;
    while (true) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        const auto leading = SplitLeadingStamp(line);
        if (leading && StartsWithHeader(line.substr(leading->RestStart))) {
            // The stamp alone, its indent kept and its bracket or colon left
            // off, so the line reads as a time-stamp line.
            out += line.substr(0, line.find_first_not_of(" \t"));
            out += line.substr(leading->StampStart, leading->StampEnd - leading->StampStart);
            out += '\n';
            out += line.substr(leading->RestStart);
            ++count;
        } else {
            out += line;
        }
        if (end == std::string_view::npos) break;
        out += '\n';
        text.remove_prefix(end + 1);
    }
    if (moved != nullptr) *moved = count;
    return out;
}

bool AppendUtcText(std::string& out, std::int64_t utc, UtcForm form) {
    if (!InRange(utc)) return false;
    const auto time = ReceptionTime::FromUtc(utc);
    const CivilDate date = *CivilFromDays(time.Day());
    AppendDigits(out, date.Year, 4);
    out += '-';
    AppendDigits(out, date.Month, 2);
    out += '-';
    AppendDigits(out, date.Day, 2);
    out += form == UtcForm::Iso ? 'T' : ' ';
    AppendClock(out, time.SecondsOfDay());
    if (form == UtcForm::Iso) out += 'Z';
    if (form == UtcForm::Window) out += " UTC";
    return true;
}

std::string UtcText(std::int64_t utc, UtcForm form) {
    std::string out;
    AppendUtcText(out, utc, form);
    return out;
}

void AppendCsvTime(std::string& out, const std::optional<ReceptionTime>& time) {
    if (!time) return;
    if (time->HasDate()) {
        AppendUtcText(out, time->UtcSeconds(), UtcForm::Iso);
    } else {
        AppendClock(out, time->SecondsOfDay());
    }
}

std::string CsvTime(const std::optional<ReceptionTime>& time) {
    std::string out;
    AppendCsvTime(out, time);
    return out;
}

std::string WindowTime(const ReceptionTime& time) {
    std::string out;
    if (time.HasDate()) return AppendUtcText(out, time.UtcSeconds(), UtcForm::Window) ? out : "time unknown";
    AppendClock(out, time.SecondsOfDay());
    out += " UTC (no date)";
    return out;
}

TimeBoundArgument ParseTimeBound(std::string_view argument, TimeBound bound) {
    TimeBoundArgument result;
    Scanner in(argument);
    in.SkipBlanks();
    if (const auto day = ReadDate(in)) {
        in.SkipBlanks();
        if (in.AtEnd()) {
            result.Utc = bound == TimeBound::Since ? *day * SecondsPerDay : (*day + 1) * SecondsPerDay - 1;
            return result;
        }
        in.Seek(0);
        in.SkipBlanks();
        const auto stamp = ReadStamp(in);
        in.SkipBlanks();
        if (stamp && stamp->Day && in.AtEnd()) {
            result.Utc = stamp->Utc();
            return result;
        }
    }
    // Appended piece by piece: GCC 12 warns falsely about "literal" + string.
    result.Error.append(1, '"').append(argument);
    result.Error.append("\" is no date or date-time; expected e.g. 2024-05-01 or 2024-05-01T10:12:33Z");
    return result;
}

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
#include "reception_time.h"

#include "record_line.h"

#include <chrono>

#include "frame_format.h"

namespace orvalt {

namespace {

constexpr int SecondsPerHour = 3600;
// A date-less time this far before the previous one has passed midnight.
constexpr int RollOverSeconds = 12 * SecondsPerHour;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A forward-only reader over one line; every Read* leaves the position
// unchanged when it fails, so alternatives can be tried in turn.
class Scanner {
  public:
    explicit Scanner(std::string_view text, std::size_t pos = 0) : text_(text), pos_(pos) {}

    std::size_t Pos() const { return pos_; }
    void Seek(std::size_t pos) { pos_ = pos; }
    bool AtEnd() const { return pos_ >= text_.size(); }
    bool AtBlankOrEnd() const { return AtEnd() || IsBlank(text_[pos_]); }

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

// HH:MM or HH:MM:SS with optional fraction; seconds of the day.
std::optional<int> ReadTimeOfDay(Scanner& in) {
    const std::size_t start = in.Pos();
    const auto fail = [&]() -> std::optional<int> {
        in.Seek(start);
        return std::nullopt;
    };
    const auto hours = in.Number(1, 2);
    if (!hours || *hours > 23 || !in.Take(':')) return fail();
    const auto minutes = in.Number(2, 2);
    if (!minutes || *minutes > 59) return fail();
    int seconds = 0;
    if (in.Take(':')) {
        const auto read = in.Number(2, 2);
        if (!read || *read > 59) return fail();
        seconds = *read;
        const std::size_t beforeFraction = in.Pos();
        if ((in.Take('.') || in.Take(',')) && !in.Number(1, 9)) in.Seek(beforeFraction);
    }
    return *hours * SecondsPerHour + *minutes * 60 + seconds;
}

// Z, UTC or (with a date) a numeric offset, each ending at a blank or the
// end; blanks before it allowed. Offset in seconds east of UTC; nullopt (and
// position kept) when no suffix is there, an invalid offset included.
std::optional<int> ReadZone(Scanner& in, bool offsetAllowed) {
    const std::size_t start = in.Pos();
    in.SkipBlanks();
    if ((in.TakeWord("UTC") || in.Take('Z')) && in.AtBlankOrEnd()) return 0;
    in.Seek(start);
    in.SkipBlanks();
    const bool east = in.Take('+');
    if (offsetAllowed && (east || in.Take('-'))) {
        const auto hours = in.Number(2, 2);
        std::optional<int> minutes = 0;
        if (hours && !in.AtBlankOrEnd()) {
            in.Take(':');
            minutes = in.Number(2, 2);
        }
        if (hours && minutes && *hours <= 23 && *minutes <= 59 && in.AtBlankOrEnd()) {
            const int offset = *hours * SecondsPerHour + *minutes * 60;
            return east ? offset : -offset;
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
    const auto time = ReadTimeOfDay(in);
    if (!time) {
        in.Seek(start);
        return std::nullopt;
    }
    stamp.SecondsOfDay = *time;
    if (const auto zone = ReadZone(in, stamp.Day.has_value())) stamp.OffsetSeconds = *zone;
    if (!in.AtBlankOrEnd()) {
        in.Seek(start);
        return std::nullopt;
    }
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

void AppendDate(std::string& out, std::int64_t day, char separator) {
    using namespace std::chrono;
    const year_month_day date{sys_days{days{day}}};
    AppendDigits(out, static_cast<int>(date.year()), 4);
    out += '-';
    AppendDigits(out, static_cast<unsigned>(date.month()), 2);
    out += '-';
    AppendDigits(out, static_cast<unsigned>(date.day()), 2);
    out += separator;
}

bool StartsWithHeader(std::string_view text) { return RecordHeaderEnd(text) != std::string_view::npos; }

}  // namespace

int ReceptionTime::SecondsOfDay() const {
    return static_cast<int>(seconds_ - FloorDiv(seconds_, SecondsPerDay) * SecondsPerDay);
}

std::int64_t ReceptionTime::Day() const { return FloorDiv(seconds_, SecondsPerDay); }

std::optional<std::int64_t> DaysFromCivil(int year, int month, int day) {
    using namespace std::chrono;
    if (month < 1 || day < 1) return std::nullopt;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok()) return std::nullopt;
    return sys_days{date}.time_since_epoch().count();
}

std::optional<TimeStamp> ParseTimeStampLine(std::string_view line) {
    Scanner in(line);
    in.SkipBlanks();
    auto stamp = ReadStamp(in);
    in.SkipBlanks();
    if (!stamp || !in.AtEnd()) return std::nullopt;
    return stamp;
}

std::optional<LeadingStamp> SplitLeadingStamp(std::string_view line) {
    Scanner in(line);
    in.SkipBlanks();
    const auto stamp = ReadStamp(in);
    if (!stamp || in.SkipBlanks() == 0 || in.AtEnd()) return std::nullopt;
    return LeadingStamp{*stamp, in.Pos()};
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
    if (!carriedDay_) return ReceptionTime::TimeOfDay(stamp.SecondsOfDay);
    if (previousSecondOfDay_ && stamp.SecondsOfDay < *previousSecondOfDay_ - RollOverSeconds) ++*carriedDay_;
    previousSecondOfDay_ = stamp.SecondsOfDay;
    return ReceptionTime::FromUtc(*carriedDay_ * SecondsPerDay + stamp.SecondsOfDay);
}

TrackedLine ReceptionTimeTracker::Feed(std::string_view line) {
    TrackedLine tracked;
    // Every stamp starts with a digit; most lines of a log are records or
    // chatter that do not, and need no stamp parsing.
    const std::size_t first = line.find_first_not_of(" \t");
    const bool digitFirst = first != std::string_view::npos && line[first] >= '0' && line[first] <= '9';
    if (digitFirst) {
        if (const auto stamp = ParseTimeStampLine(line)) {
            current_ = Resolve(*stamp);
            tracked.LineKind = TrackedLine::Kind::TimeStamp;
            tracked.Time = current_;
            return tracked;
        }
        if (const auto leading = SplitLeadingStamp(line);
            leading && StartsWithHeader(line.substr(leading->RestStart))) {
            tracked.LineKind = TrackedLine::Kind::Record;
            tracked.RecordStart = leading->RestStart;
            tracked.Time = Resolve(leading->Stamp);
            return tracked;
        }
    } else if (StartsWithHeader(line)) {
        tracked.LineKind = TrackedLine::Kind::Record;
        tracked.Time = current_;
        return tracked;
    }
    if (const auto day = FindDate(line)) {
        // A line naming a date opens a new section of the log (a pass
        // header): later times take its date, and a stamp from before it
        // no longer tells when the next records came.
        carriedDay_ = day;
        previousSecondOfDay_.reset();
        current_.reset();
    }
    return tracked;
}

std::string PutStampsOnOwnLines(std::string_view text, std::size_t* moved) {
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t count = 0;
    while (true) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        const auto leading = SplitLeadingStamp(line);
        if (leading && StartsWithHeader(line.substr(leading->RestStart))) {
            std::string_view stamp = line.substr(0, leading->RestStart);
            while (!stamp.empty() && (stamp.back() == ' ' || stamp.back() == '\t')) stamp.remove_suffix(1);
            out += stamp;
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

void AppendCsvTime(std::string& out, const std::optional<ReceptionTime>& time) {
    if (!time) return;
    if (time->HasDate()) AppendDate(out, time->Day(), 'T');
    AppendClock(out, time->SecondsOfDay());
    if (time->HasDate()) out += 'Z';
}

std::string CsvTime(const std::optional<ReceptionTime>& time) {
    std::string out;
    AppendCsvTime(out, time);
    return out;
}

std::string WindowTime(const ReceptionTime& time) {
    std::string out;
    if (time.HasDate()) AppendDate(out, time.Day(), ' ');
    AppendClock(out, time.SecondsOfDay());
    out += time.HasDate() ? " UTC" : " UTC (no date)";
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

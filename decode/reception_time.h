// SPDX-License-Identifier: GPL-3.0-or-later
// Reception times of records: the time stamps operators and logging programs
// write around beacon records, read from text lines, carried from line to line
// as a log is read, and formatted for the CSV file and the window. Times are
// UTC unless a stamp names an offset. The one place that turns calendar dates
// into days and back; the audio side and the windows use it too. Pure
// computation, no clock and no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalt {

inline constexpr std::int64_t SecondsPerDay = 86400;

// a / b rounded towards minus infinity: the day of a time before 1970 too.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Dates are written with four-digit years, and year 0 would be 1 BC: a time
// outside these years is refused where it is read and never formatted.
inline constexpr int FirstYear = 1;
inline constexpr int LastYear = 9999;

// A reception time in whole seconds (fractions of a second are dropped). Either
// a UTC instant, when the date is known, or only a UTC time of day, when no
// date was seen; the second kind says so through HasDate().
class ReceptionTime {
  public:
    static ReceptionTime FromUtc(std::int64_t secondsSinceEpoch) {
        return ReceptionTime(secondsSinceEpoch, true);
    }
    // secondsOfDay must lie in 0..86399.
    static ReceptionTime TimeOfDay(int secondsOfDay) { return ReceptionTime(secondsOfDay, false); }

    bool HasDate() const { return hasDate_; }
    // Seconds since 1970-01-01T00:00:00Z; meaningful only with a date.
    std::int64_t UtcSeconds() const { return seconds_; }
    // 0..86399, with or without a date.
    int SecondsOfDay() const;
    // Days since 1970-01-01; meaningful only with a date.
    std::int64_t Day() const;

    friend bool operator==(const ReceptionTime&, const ReceptionTime&) = default;

  private:
    ReceptionTime(std::int64_t seconds, bool hasDate) : seconds_(seconds), hasDate_(hasDate) {}

    std::int64_t seconds_ = 0;
    bool hasDate_ = false;
};

struct CivilDate {
    int Year = 1970;
    int Month = 1;  // 1..12
    int Day = 1;    // 1..31

    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 of a calendar date, or nullopt when the date does not
// exist (2024-02-30, month 13) or its year lies outside FirstYear..LastYear.
std::optional<std::int64_t> DaysFromCivil(int year, int month, int day);

// The calendar date of a day counted from 1970-01-01, or nullopt when its year
// lies outside FirstYear..LastYear.
std::optional<CivilDate> CivilFromDays(std::int64_t day);

// Seconds since the epoch of a UTC date and time of day, or nullopt for a
// field out of range. A leap second, 23:59:60, is taken as 23:59:59.
std::optional<std::int64_t> UtcFromCivil(int year, int month, int day, int hour, int minute, int second);

// A time stamp as written, before a date is carried into it.
struct TimeStamp {
    std::optional<std::int64_t> Day;  // days since 1970-01-01 when the stamp holds a date
    // Seconds of the day as written, then moved to UTC by the stamp's offset:
    // with a date the offset may move the day, so Utc() holds the instant.
    // 0..86400: 24:00 is the end of the day, the next day's midnight.
    int SecondsOfDay = 0;
    int OffsetSeconds = 0;  // east of UTC, -12:00..+14:00; 0 for Z, UTC or no suffix

    // The UTC instant; only for a stamp with a date.
    std::int64_t Utc() const { return *Day * SecondsPerDay + SecondsOfDay - OffsetSeconds; }
};

// A line that holds only a time stamp, blanks around it allowed:
// 2024-05-01T10:12:33Z, 2024-05-01 10:12:33, ... UTC, ...+02:00, ...+0200,
// fractional seconds, 10:12:33, 10:12, 10:12Z, 10:12:33 UTC; 24:00 for the
// end of the day and 23:59:60 UTC for a leap second. nullopt when the line
// holds anything else or a value out of range (25:00, 10:61, 2024-02-30,
// +15:00, a UTC year outside FirstYear..LastYear).
std::optional<TimeStamp> ParseTimeStampLine(std::string_view line);

// False for a line that holds a character no time-stamp line holds (one
// other than blanks, digits and the marks and letters of dates, times and
// zones): ParseTimeStampLine would refuse it. A reader that asks this first
// parses only the lines that may be stamps; chatter mostly shows itself in
// its last few characters, where the test starts.
bool MayBeTimeStampLine(std::string_view line);

// A time stamp that opens a line and is followed by more text, as logging
// programs write it: bare and followed by at least one blank ("09:41:35
// CAS9DFHDFH ..."), in square brackets ("[2024-05-04 10:01:03] CAS9..."), or
// closed by a colon or a dash and a blank ("10:02:05Z: CAS9...", "10:02:05 -
// CAS9..."). The stamp, where the rest starts (its first non-blank byte) and
// where the stamp itself lies, without bracket, colon or dash.
struct LeadingStamp {
    TimeStamp Stamp;
    std::size_t RestStart = 0;
    std::size_t StampStart = 0;
    std::size_t StampEnd = 0;
};
std::optional<LeadingStamp> SplitLeadingStamp(std::string_view line);

// The first calendar date YYYY-MM-DD anywhere in the line that is not part of
// a longer run of digits, e.g. in "2024-05-01 pass at 10:12 UTC".
std::optional<std::int64_t> FindDate(std::string_view line);

// What the tracker made of one line.
struct TrackedLine {
    enum class Kind {
        Other,      // neither a stamp line nor a record
        TimeStamp,  // a line holding only a time stamp
        Record,     // a record line, with or without a leading stamp
    };
    Kind LineKind = Kind::Other;
    // For a stamp line its time; for a record the record's time, when known.
    std::optional<ReceptionTime> Time;
    // For a record: where the record itself starts in the line, after a
    // leading stamp and its blanks; 0 when it had none.
    std::size_t RecordStart = 0;
};

// What one line says about time, read without the lines above it: what the
// tracker below does with it follows from this and its own state alone.
struct LineTimeReading {
    enum class Effect {
        None,     // the tracker stays as it was
        NewDate,  // a date outside any stamp the tracker resolves: everything before is forgotten
        Stamp,    // a stamp line's stamp, or a record's leading stamp, to resolve
    };
    TrackedLine::Kind LineKind = TrackedLine::Kind::Other;
    Effect LineEffect = Effect::None;
    TimeStamp Stamp;          // for Effect::Stamp
    std::int64_t NewDay = 0;  // for Effect::NewDate, days since the epoch
    std::size_t RecordStart = 0;
};

// Follows a log line by line and tells the time of each record line: its own
// leading stamp if it has one, else the latest time told above it, by a
// time-stamp line or by a record's own leading stamp. So a log reads the same
// whether its stamps stand before the records or on lines of their own. The
// latest date seen on any line is carried into stamps without one; a
// date-less time more than 12 hours before the previous one under the same
// carried date has passed midnight and moves to the next day.
class ReceptionTimeTracker {
  public:
    // Feed each line in order, without its line end. The same as
    // Apply(Read(line)).
    TrackedLine Feed(std::string_view line);

    // The two halves of Feed, for a reader that skips lines: after a line
    // whose effect is NewDate the tracker no longer depends on any line
    // before it, and a line whose effect is None may be left out.
    static LineTimeReading Read(std::string_view line);
    TrackedLine Apply(const LineTimeReading& reading);

    // The time a record line without its own stamp would get now.
    const std::optional<ReceptionTime>& Current() const { return current_; }

  private:
    ReceptionTime Resolve(const TimeStamp& stamp);

    std::optional<std::int64_t> carriedDay_;  // days since the epoch
    std::optional<int> previousSecondOfDay_;  // of the last time under carriedDay_
    std::optional<ReceptionTime> current_;
};

// How an instant is written.
enum class UtcForm {
    Iso,     // 2024-05-01T10:12:33Z: the CSV file and copies of recordings
    Window,  // 2024-05-01 10:12:33 UTC
    Table,   // 2024-05-01 10:12:33, in a column headed UTC
};

// Appends an instant (seconds since the epoch) in the given form and returns
// true, or appends nothing and returns false when its year lies outside
// FirstYear..LastYear: such a time, say from an archive edited by hand, is
// unknown. Allocates nothing once the string's capacity suffices.
bool AppendUtcText(std::string& out, std::int64_t utc, UtcForm form);
// The same as a string, empty for an unknown time.
std::string UtcText(std::int64_t utc, UtcForm form = UtcForm::Iso);

// CSV form: 2024-05-01T10:12:33Z, or 10:12:33 when the date is unknown, or
// empty when there is no time or its year is out of range. Appends to a
// reused string without allocating once its capacity suffices.
void AppendCsvTime(std::string& out, const std::optional<ReceptionTime>& time);
std::string CsvTime(const std::optional<ReceptionTime>& time);

// The window's form: "2024-05-01 10:14:07 UTC", or "10:14:07 UTC (no date)",
// or "time unknown" when the year is out of range.
std::string WindowTime(const ReceptionTime& time);

// The bound a --since or --until argument names, in UTC seconds, both bounds
// inclusive. An ISO date alone means the start of that day for --since and
// its last second for --until, so "--until 2024-05-01" keeps all of that day;
// a date-time (T or blank between, optional seconds, Z, UTC or offset) means
// that second. Error holds a one-line message when the argument is no date.
enum class TimeBound { Since, Until };
// Every line (lines end at LF) that holds a time stamp before the header
// (in any form SplitLeadingStamp takes) becomes two: the stamp alone on a
// line of its own, then the record, so the ingest reads the record at that
// time. *moved counts them.
std::string PutStampsOnOwnLines(std::string_view text, std::size_t* moved = nullptr);

struct TimeBoundArgument {
    std::optional<std::int64_t> Utc;
    std::string Error;
};
TimeBoundArgument ParseTimeBound(std::string_view argument, TimeBound bound);

}  // namespace orvalt

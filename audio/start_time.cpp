// SPDX-License-Identifier: GPL-3.0-or-later
#include "start_time.h"

#include <sys/stat.h>

#include <cmath>
#include <string>

namespace orvalt::audio {
namespace {

// Reads exactly n digits at pos; advances pos on success.
std::optional<int> Digits(std::string_view s, std::size_t& pos, std::size_t n) {
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    pos += n;
    return v;
}

bool Expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// Days from 1970-01-01 to a civil date (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    static constexpr int MonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
        second > 60 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > MonthDays[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second;
}

std::optional<std::int64_t> ParseSatnogsName(std::string_view name) {
    constexpr std::string_view Prefix = "satnogs_";
    if (name.substr(0, Prefix.size()) != Prefix) return std::nullopt;
    std::size_t pos = Prefix.size();
    const std::size_t idStart = pos;
    while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9') ++pos;
    if (pos == idStart || !Expect(name, pos, '_')) return std::nullopt;
    const auto y = Digits(name, pos, 4);
    if (!y || !Expect(name, pos, '-')) return std::nullopt;
    const auto mo = Digits(name, pos, 2);
    if (!mo || !Expect(name, pos, '-')) return std::nullopt;
    const auto d = Digits(name, pos, 2);
    if (!d || !Expect(name, pos, 'T')) return std::nullopt;
    const auto h = Digits(name, pos, 2);
    if (!h || !Expect(name, pos, '-')) return std::nullopt;
    const auto mi = Digits(name, pos, 2);
    if (!mi || !Expect(name, pos, '-')) return std::nullopt;
    const auto s = Digits(name, pos, 2);
    // An extension must follow directly; anything else is another naming.
    if (!s || pos >= name.size() || name[pos] != '.' || pos + 1 == name.size()) return std::nullopt;
    return UtcSeconds(*y, *mo, *d, *h, *mi, *s);
}

std::optional<std::int64_t> ParseMetadataDate(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::size_t pos = 0;
    const auto y = Digits(text, pos, 4);
    if (!y || !Expect(text, pos, '-')) return std::nullopt;
    const auto mo = Digits(text, pos, 2);
    if (!mo || !Expect(text, pos, '-')) return std::nullopt;
    const auto d = Digits(text, pos, 2);
    if (!d) return std::nullopt;
    int h = 0, mi = 0, s = 0;
    int offsetSeconds = 0;
    if (pos < text.size()) {
        if (text[pos] != 'T' && text[pos] != ' ') return std::nullopt;
        ++pos;
        const auto hh = Digits(text, pos, 2);
        if (!hh || !Expect(text, pos, ':')) return std::nullopt;
        const auto mm = Digits(text, pos, 2);
        if (!mm) return std::nullopt;
        h = *hh;
        mi = *mm;
        if (Expect(text, pos, ':')) {
            const auto ss = Digits(text, pos, 2);
            if (!ss) return std::nullopt;
            s = *ss;
            if (Expect(text, pos, '.')) {
                const std::size_t fracStart = pos;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
                if (pos == fracStart) return std::nullopt;
            }
        }
        const std::string_view zone = text.substr(pos);
        if (zone == "Z" || zone == "UTC" || zone == " UTC" || zone.empty()) {
        } else if (zone[0] == '+' || zone[0] == '-') {
            std::size_t zp = 1;
            const auto oh = Digits(zone, zp, 2);
            if (!oh) return std::nullopt;
            Expect(zone, zp, ':');
            const auto om = Digits(zone, zp, 2);
            if (!om || zp != zone.size() || *oh > 14 || *om > 59) return std::nullopt;
            offsetSeconds = (zone[0] == '+' ? 1 : -1) * (*oh * 3600 + *om * 60);
        } else {
            return std::nullopt;
        }
    }
    const auto local = UtcSeconds(*y, *mo, *d, h, mi, s);
    if (!local) return std::nullopt;
    return *local - offsetSeconds;
}

std::int64_t StartFromModification(std::int64_t modifiedUtc, double durationSeconds) {
    return static_cast<std::int64_t>(std::floor(static_cast<double>(modifiedUtc) - durationSeconds));
}

RecordingStart RecordingStartUtc(const std::filesystem::path& path, const RecordingInfo& info) {
    if (const auto fromName = ParseSatnogsName(path.filename().string())) {
        return {*fromName, StartSource::FileName};
    }
    if (info.Date) {
        if (const auto fromDate = ParseMetadataDate(*info.Date)) return {*fromDate, StartSource::Metadata};
    }
    struct stat st {};
    const std::int64_t modified = ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
    return {StartFromModification(modified, info.DurationSeconds()), StartSource::ModificationTime};
}

}  // namespace orvalt::audio

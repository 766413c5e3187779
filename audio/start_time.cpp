// SPDX-License-Identifier: GPL-3.0-or-later
#include "start_time.h"

#include <sys/stat.h>

#include <cmath>
#include <string>

#include "reception_time.h"

namespace orvalt::audio {
namespace {

// Reads exactly n digits at pos; advances pos on success.
std::optional<int> Digits(std::string_view s, std::size_t& pos, std::size_t n) {
    // Returns nullopt, with pos left where it was, if fewer than n characters remain or any of
    // them is not an ASCII digit; with n at most 4 the value stays below 10000.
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

// Consumes the character only when it matches, so a failed check leaves pos unchanged.
bool Expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

// Reads the fields strictly left to right and gives up at the first mismatch; e.g.
// "satnogs_1234_2024-05-04T10-01-03.ogg" skips the id 1234 and passes 2024, 5, 4, 10, 1, 3 to
// UtcFromCivil, which judges whether the numbers form a valid time.
std::optional<std::int64_t> ParseSatnogsName(std::string_view name) {
    constexpr std::string_view Prefix = "satnogs_";
    if (name.substr(0, Prefix.size()) != Prefix) return std::nullopt;
    std::size_t pos = Prefix.size();
    const std::size_t idStart = pos;
    while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9') ++pos;
    // The id needs at least one digit and must be followed directly by '_'.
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
    return UtcFromCivil(*y, *mo, *d, *h, *mi, *s);
}

// Each '_' in turn is tried as the start of the stamp, so a program name that itself holds '_'
// only costs failed attempts; e.g. in "SDRSharp_20240504_100103Z_435575000Hz_AF.wav" the first '_'
// already yields 2024-05-04 10:01:03.
std::optional<std::int64_t> ParseRecorderName(std::string_view name) {
    // The stamp follows the program's name, which may hold '_' itself.
    for (std::size_t at = name.find('_'); at != std::string_view::npos; at = name.find('_', at + 1)) {
        std::size_t pos = at + 1;
        const auto y = Digits(name, pos, 4);
        // Each field is read only when the one before it succeeded, so a failed field stops the
        // chain; the next attempt restarts from the following '_', whatever pos holds.
        const auto mo = y ? Digits(name, pos, 2) : std::nullopt;
        const auto d = mo ? Digits(name, pos, 2) : std::nullopt;
        if (!d || !Expect(name, pos, '_')) continue;
        const auto h = Digits(name, pos, 2);
        const auto mi = h ? Digits(name, pos, 2) : std::nullopt;
        const auto s = mi ? Digits(name, pos, 2) : std::nullopt;
        // The Z must be followed by '_' or '.', so a name that ends at the Z, or has other text
        // after it, is not taken.
        if (!s || !Expect(name, pos, 'Z') || pos >= name.size() || (name[pos] != '_' && name[pos] != '.'))
            continue;
        return UtcFromCivil(*y, *mo, *d, *h, *mi, *s);
    }
    return std::nullopt;
}

// Only trailing line ends and spaces are cut; leading blanks are left for ParseTimeStampLine to
// accept or refuse.
std::optional<std::int64_t> ParseMetadataDate(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    const auto stamp = ParseTimeStampLine(text);
    // A stamp whose Day is unset is refused, as is text that is no stamp at all.
    if (!stamp || !stamp->Day) return std::nullopt;
    return stamp->Utc();
}

// Floors the difference; e.g. modified 1000000 with 12.5 s of sound gives floor(999987.5) =
// 999987.
std::int64_t StartFromModification(std::int64_t modifiedUtc, double durationSeconds) {
    return static_cast<std::int64_t>(std::floor(static_cast<double>(modifiedUtc) - durationSeconds));
}

// The sources are tried in a fixed order (SatNOGS name, recorder name, metadata date, modification
// time), and the first that parses wins.
RecordingStart RecordingStartUtc(const std::filesystem::path& path, const RecordingInfo& info) {
    const std::string name = path.filename().string();
    if (const auto fromName = ParseSatnogsName(name)) return {*fromName, StartSource::FileName};
    if (const auto fromName = ParseRecorderName(name)) return {*fromName, StartSource::FileName};
    if (info.Date) {
        if (const auto fromDate = ParseMetadataDate(*info.Date)) return {*fromDate, StartSource::Metadata};
    }
    struct stat st {};
    // If stat fails, the modification time counts as 0, so a 60 s recording gets a start of -60,
    // still labelled ModificationTime.
    const std::int64_t modified = ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
    return {StartFromModification(modified, info.DurationSeconds()), StartSource::ModificationTime};
}

}  // namespace orvalt::audio

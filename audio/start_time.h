// SPDX-License-Identifier: GPL-3.0-or-later
// When a recording started (UTC, seconds since the epoch): from a SatNOGS
// file name, else the file's date metadata, else its modification time minus
// its length. The parsing functions are pure; RecordingStartUtc does the I/O.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "audio_file.h"

namespace orvalt::audio {

// "satnogs_<id>_<YYYY-MM-DDTHH-MM-SS>.<ext>" (the observation start, UTC).
std::optional<std::int64_t> ParseSatnogsName(std::string_view fileName);

// A date metadata text: "YYYY-MM-DD", optionally followed by 'T' or a blank
// and "HH:MM[:SS[.fff]]", optionally followed by 'Z', "UTC" or an offset
// "+HH:MM" / "+HHMM". Without a zone the time is taken as UTC.
std::optional<std::int64_t> ParseMetadataDate(std::string_view text);

// The start from the modification time and the length, rounded down.
std::int64_t StartFromModification(std::int64_t modifiedUtc, double durationSeconds);

// Seconds since the epoch of a proleptic Gregorian UTC date and time; nullopt
// for fields out of range.
std::optional<std::int64_t> UtcSeconds(int year, int month, int day, int hour, int minute, int second);

enum class StartSource { FileName, Metadata, ModificationTime };

struct RecordingStart {
    std::int64_t Utc = 0;
    StartSource Source = StartSource::ModificationTime;
};

// The cascade above for an opened recording; info supplies the metadata date
// and the duration.
RecordingStart RecordingStartUtc(const std::filesystem::path& path, const RecordingInfo& info);

}  // namespace orvalt::audio

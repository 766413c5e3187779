// SPDX-License-Identifier: GPL-3.0-or-later
// When a recording started (UTC, seconds since the epoch): from a SatNOGS or
// recorder file name, else the file's date metadata, else its modification
// time minus its length. The parsing functions are pure; RecordingStartUtc
// does the I/O. Dates are read and checked by decode's reception_time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "audio_file.h"

namespace orvalt::audio {

// "satnogs_<id>_<YYYY-MM-DDTHH-MM-SS>.<ext>" (the observation start, UTC).
std::optional<std::int64_t> ParseSatnogsName(std::string_view fileName);

// "<program>_<YYYYMMDD>_<HHMMSS>Z_<frequency>_<AF|RF>.<ext>" as SDR# and
// HDSDR write them, e.g. "SDRSharp_20240504_100103Z_435575000Hz_AF.wav".
// Only with the Z: without it the time is the computer's local time, whose
// zone the name does not tell.
std::optional<std::int64_t> ParseRecorderName(std::string_view fileName);

// A date metadata text: a date and a time as a time-stamp line holds them
// (see ParseTimeStampLine), line ends after it allowed, e.g.
// "2024-05-01T12:34:56Z" or "2024-05-01 14:34:56 +0200". Without a zone the
// time is taken as UTC. A date alone is no start time: recorders write it in
// local time, so midnight could be a day off.
std::optional<std::int64_t> ParseMetadataDate(std::string_view text);

// The start from the modification time and the length, rounded down.
std::int64_t StartFromModification(std::int64_t modifiedUtc, double durationSeconds);

enum class StartSource {
    FileName,  // a SatNOGS or recorder name with a UTC time
    Metadata,
    ModificationTime,
};

struct RecordingStart {
    std::int64_t Utc = 0;
    StartSource Source = StartSource::ModificationTime;
};

// The cascade above for an opened recording; info supplies the metadata date
// and the duration.
RecordingStart RecordingStartUtc(const std::filesystem::path& path, const RecordingInfo& info);

}  // namespace orvalt::audio

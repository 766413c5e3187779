// SPDX-License-Identifier: GPL-3.0-or-later
// Frames back to the community by the Simple Downlink Share Convention: the
// form fields a frame is posted with, and the station's position as the
// convention writes it ("59.34W", "06.12S"), also from a Maidenhead locator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalt::net {

inline constexpr const char* SatnogsTelemetryUrl = "https://db.satnogs.org/api/telemetry/";

struct StationPosition {
    double Latitude = 0.0;   // degrees, north positive
    double Longitude = 0.0;  // degrees, east positive
};

// The centre of a Maidenhead locator's square (2, 4, 6 or 8 characters);
// nullopt for anything else.
std::optional<StationPosition> FromLocator(const std::string& locator);

// "LAT,LON" in degrees ("59.34,-6.12"); nullopt when out of range.
std::optional<StationPosition> ParsePosition(const std::string& text);

// The most characters a callsign is taken with.
inline constexpr std::size_t LongestCallsign = 20;

// Letters, digits, '/' and '-', as callsigns with a portable or SSID part
// are written; at most LongestCallsign of them.
bool IsCallsign(const std::string& text);

struct SidsFrame {
    int NoradId = 0;
    std::string Callsign;
    std::int64_t StartUtc = 0;  // the record's start
    std::string Record;         // the record as copied, blanks removed
    StationPosition Position;
};

// The fields of the POST: noradID, source, timestamp (ISO 8601 with
// milliseconds and Z), frame (the record's bytes as upper-case hex),
// locator = longLat, longitude and latitude with E/W and N/S, version.
std::vector<std::pair<std::string, std::string>> SidsFields(const SidsFrame& frame,
                                                            const std::string& version);

}  // namespace orvalt::net

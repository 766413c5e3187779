// SPDX-License-Identifier: GPL-3.0-or-later
// The SatNOGS Network API's observations: the listing's query, its pages
// (a Link header's rel="next", or a JSON object with "next" and "results"),
// and what an observation says of its recording and its station.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalt::net {

inline constexpr const char* SatnogsNetworkUrl = "https://network.satnogs.org";
inline constexpr int Xw3NoradId = 50466;

struct ObservationQuery {
    int NoradId = Xw3NoradId;
    std::int64_t SinceUtc = 0;
    std::optional<std::int64_t> UntilUtc;
    std::vector<long> Stations;  // none: every station
    std::string Status;          // "good", "unknown"; empty for all
};

// The first page's address: <base>/api/observations/?satellite__norad_cat_id=…
// with the values escaped. One address a station, since the API takes one.
std::vector<std::string> ObservationsUrls(const std::string& base, const ObservationQuery& query);

struct Observation {
    std::int64_t Id = 0;
    std::int64_t StartUtc = 0;
    std::int64_t EndUtc = 0;
    long StationId = 0;
    std::string StationName;
    std::optional<double> Latitude, Longitude, Altitude;
    // The recording: its payload, or the archive's copy where that is gone.
    std::string RecordingUrl;
    std::string Status;
};

struct ObservationPage {
    std::vector<Observation> Observations;
    std::string Next;   // the next page's address, or empty
    std::string Error;  // the page could not be read: why
};

// One page of the listing: its body, and its Link header where there was one.
ObservationPage ParseObservationPage(const std::string& body, const std::string& linkHeader);

// The rel="next" address of a Link header, or empty.
std::string NextLink(const std::string& linkHeader);

// "2024-05-01T10:12:00Z" (fractions and "+00:00" allowed) as UTC seconds.
std::optional<std::int64_t> ParseIsoUtc(const std::string& text);
std::string IsoUtc(std::int64_t utc);

}  // namespace orvalt::net

// SPDX-License-Identifier: GPL-3.0-or-later
// The network's recordings in: lists a satellite's SatNOGS observations,
// downloads each recording to the cache (one request at a time), copies them
// on every core while the next one downloads, and adds each one's records to
// the archive as its station's copy, noting the observation so a fetch again
// skips it. One bad observation never stops the run; every outcome is told.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive.h"
#include "satnogs_api.h"

namespace orvalt::session {

struct SatnogsFetch {
    std::string Network = net::SatnogsNetworkUrl;
    net::ObservationQuery Query;
    std::filesystem::path Cache;
    std::string Token;   // never written anywhere
    std::string CaFile;  // certificates to trust instead of the system's; empty for those
    unsigned Jobs = 1;
    long StallSeconds = 60;
    // Waits on a 429 or a passing failure; tests record instead of sleeping.
    std::function<void(double seconds)> Sleep;
};

struct ObservationOutcome {
    enum class Kind { Copied, NoBeacon, Failed, Skipped };
    std::int64_t Id = 0;
    std::string Station;  // "SV1IYO-UHF (station 1866)"
    Kind What = Kind::Failed;
    std::size_t Records = 0;
    std::string Why;  // of a failure: "HTTP 404 Not Found", "timed out", "not audio: …"
    // Of any outcome: why earlier tries of its download failed.
    std::vector<std::string> Retries;
};

struct FetchSummary {
    std::size_t Listed = 0;
    std::size_t Downloaded = 0;
    std::size_t Copied = 0;
    std::size_t Records = 0;
    std::size_t NoBeacon = 0;
    std::size_t Failed = 0;
    std::size_t Skipped = 0;
    std::vector<ObservationOutcome> Failures;
    // What failed for a while and went through when tried again:
    // "the observation list: HTTP 429 Too Many Requests", "observation 5 (…): cut short at …".
    std::vector<std::string> TriedAgain;
    AddCounts Archived;
    // The listing itself failed: why (the observations before are kept).
    std::string ListError;

    bool AnyFailed() const { return Failed > 0 || !ListError.empty(); }
};

// $XDG_CACHE_HOME/orvalt/satnogs when XDG_CACHE_HOME is absolute, else
// $HOME/.cache/orvalt/satnogs; empty when neither helps.
std::filesystem::path DefaultSatnogsCache(const std::string& xdgCacheHome, const std::string& home);

// The Source of a station's records: "SV1IYO-UHF (SatNOGS station 1866)".
std::string StationSource(const net::Observation& observation);

// Runs the fetch into the archive; `told` hears each observation's outcome
// as it is known, and `cancelled` stops the run between observations.
FetchSummary FetchObservations(const SatnogsFetch& fetch, Archive& archive, std::int64_t nowUtc,
                               const std::function<void(const ObservationOutcome&)>& told = {},
                               const std::function<bool()>& cancelled = {});

// "12 observations listed, 10 downloaded, 9 copied (14 records), 1 without
// beacon, 2 failed, 0 skipped as already archived." and a line a failure:
// "observation 123 (SV1IYO-UHF (SatNOGS station 1866)) failed: HTTP 404 Not Found",
// and one for each try that failed before one went through: "tried again
// after observation 5 (…): cut short at 1000 of 2000 bytes".
std::string FetchSummaryText(const FetchSummary& summary);

}  // namespace orvalt::session

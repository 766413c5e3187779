// SPDX-License-Identifier: GPL-3.0-or-later
// Frames back to the community: posts the frames this station copied itself
// (from its own recordings or its own listening, never another station's
// copy or pasted text) to a server of the Simple Downlink Share Convention,
// each noted in the archive once the server took it, so none is sent twice
// and what a server refused or never answered is tried again next time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive.h"
#include "satnogs_api.h"
#include "sids.h"

namespace orvalt::session {

struct SidsShare {
    std::string Server = net::SatnogsTelemetryUrl;
    int NoradId = net::Xw3NoradId;
    std::string Callsign;
    net::StationPosition Position;
    // Frames with a doubtful character are held back unless this is set.
    bool Doubtful = false;
    // Only tells what would be sent.
    bool DryRun = false;
    TimeRange Range;
    std::string CaFile;  // certificates to trust instead of the system's; empty for those
    long StallSeconds = 60;
};

struct ShareSummary {
    std::size_t Sent = 0;
    std::size_t HeldBack = 0;    // with a doubtful character
    std::size_t SentBefore = 0;  // noted as sent to this server
    std::size_t Failed = 0;
    std::vector<std::string> Failures;  // "2024-05-01T10:12:00Z: HTTP 503 Service Unavailable"
    std::string Error;                  // reading the archive failed: why
    std::string DryRun;                 // each POST that would be made, a line each

    bool AnyFailed() const { return Failed > 0 || !Error.empty(); }
};

// Whether a copy is this station's own: copied from sound here, not from a
// network recording (its origin names a SatNOGS station or file) or text.
bool IsOwnCopy(std::string_view origin, TimeSource source);

ShareSummary ShareFrames(const SidsShare& share, Archive& archive, std::int64_t nowUtc,
                         const std::function<bool()>& cancelled = {});

// "12 frames sent, 3 held back as doubtful, 40 sent before, 1 failed." and a
// line a failure.
std::string ShareSummaryText(const ShareSummary& summary);

}  // namespace orvalt::session

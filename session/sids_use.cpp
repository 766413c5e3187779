// SPDX-License-Identifier: GPL-3.0-or-later
#include "sids_use.h"

#include <algorithm>

#include "diagnostics.h"
#include "frame_format.h"
#include "http_client.h"

namespace orvalt::session {

namespace {

// The one copy of an archived record chosen for sharing: its time, its normalised frame, and
// whether any of its characters is doubtful.
struct Candidate {
    std::int64_t Time = 0;
    std::string Frame;  // normalised
    bool Doubtful = false;
};

// An empty doubt span counts as no doubt.
bool AnyDoubt(std::span<const std::uint8_t> doubts) {
    return std::any_of(doubts.begin(), doubts.end(), [](std::uint8_t d) { return d != NoDoubt; });
}

}  // namespace

// Only copies timed by the audio clock or by a file date can be the station's own. An origin
// naming a SatNOGS station in parentheses, or a file named like satnogs_use's cache files
// ("satnogs_…"), is excluded.
bool IsOwnCopy(std::string_view origin, TimeSource source) {
    if (source != TimeSource::AudioClock && source != TimeSource::FileDate) return false;
    return origin.find("(SatNOGS station ") == std::string_view::npos && !origin.starts_with("satnogs_");
}

ShareSummary ShareFrames(const SidsShare& share, Archive& archive, std::int64_t nowUtc,
                         const std::function<bool()>& cancelled) {
    ShareSummary summary;
    // Read first, then post: the posts never wait on an open read.
    std::vector<Candidate> candidates;
    {
        // Every candidate is gathered and the cursor closed in this block before any post, so no
        // read stays open during network waits.
        ArchiveResult<RecordCursor> cursor = archive.Records(share.Range);
        if (!cursor) {
            summary.Error = cursor.Error();
            return summary;
        }
        while (cursor->Next()) {
            const ArchivedRecord& frame = cursor->Record();
            std::optional<Candidate> best;
            // The first acceptable copy is kept; a later one replaces it only when the kept one is
            // doubtful and the later one is not. A copy whose normalised line is not RecordLength
            // long or lacks RecordHeader is dropped.
            const auto consider = [&](std::int64_t time, std::string_view origin, TimeSource source,
                                      std::string_view line, std::span<const std::uint8_t> doubts) {
                if (!IsOwnCopy(origin, source)) return;
                Candidate c{time, NormaliseLine(line), AnyDoubt(doubts)};
                if (c.Frame.size() != RecordLength || !c.Frame.starts_with(RecordHeader)) return;
                if (!best || (best->Doubtful && !c.Doubtful)) best = std::move(c);
            };
            // A record with a single copy carries that copy's fields itself; only records with
            // more copies need them fetched.
            if (frame.Copies <= 1) {
                consider(frame.Time, frame.Origin, frame.Source, frame.RawLine, frame.CharacterDoubts);
            } else {
                const ArchiveResult<std::vector<ArchivedCopy>> copies = archive.CopiesOf(frame);
                if (!copies) {
                    summary.Error = copies.Error();
                    return summary;
                }
                for (const ArchivedCopy& copy : copies.Value())
                    consider(copy.Time, copy.Origin, copy.Source, copy.RawLine, copy.CharacterDoubts);
            }
            if (best) candidates.push_back(std::move(*best));
        }
        // A cursor that failed partway sends nothing at all, not even the candidates already
        // found.
        if (!cursor->Error().empty()) {
            summary.Error = cursor->Error();
            return summary;
        }
    }

    net::HttpOptions options;
    options.CaFile = share.CaFile;
    options.StallSeconds = share.StallSeconds;
    net::HttpClient http(std::move(options));
    for (const Candidate& c : candidates) {
        if (cancelled && cancelled()) break;
        // The check is by server, time and frame, so the same frame is sent again to a different
        // server.
        const ArchiveResult<bool> sent = archive.WasShared(share.Server, c.Time, c.Frame);
        if (!sent) {
            summary.Error = sent.Error();
            return summary;
        }
        if (sent.Value()) {
            ++summary.SentBefore;
            continue;
        }
        // Doubt is checked after WasShared, so a doubtful frame that was already sent counts as
        // SentBefore, not HeldBack.
        if (c.Doubtful && !share.Doubtful) {
            ++summary.HeldBack;
            continue;
        }
        net::SidsFrame frame;
        frame.NoradId = share.NoradId;
        frame.Callsign = share.Callsign;
        frame.StartUtc = c.Time;
        frame.Record = c.Frame;
        frame.Position = share.Position;
        const auto fields = net::SidsFields(frame, ORVALT_VERSION);
        // A dry run counts as sent but notes nothing, so a later real run still posts these
        // frames.
        if (share.DryRun) {
            summary.DryRun += "POST " + share.Server + " " + net::FormEncode(fields) + "\n";
            ++summary.Sent;
            continue;
        }
        const net::HttpResponse answer = http.PostForm(share.Server, fields);
        // Only a 2xx answer with no transport error is noted; anything else stays unnoted and is
        // tried again on the next run.
        if (answer.Error.empty() && answer.Status >= 200 && answer.Status < 300) {
            const ArchiveResult<bool> noted = archive.NoteShared(share.Server, c.Time, c.Frame, nowUtc);
            if (!noted) {
                // Sent but not noted: stop, so the rest is not sent unnoted too.
                summary.Error = noted.Error();
                // The server did take this frame, so it counts as sent even though the run stops
                // here.
                ++summary.Sent;
                return summary;
            }
            ++summary.Sent;
        } else {
            ++summary.Failed;
            // The failure line is the frame's UTC time, then either "HTTP <status>" or the
            // client's error text.
            summary.Failures.push_back(
                net::IsoUtc(c.Time) + ": " +
                (answer.Error.empty() ? "HTTP " + std::to_string(answer.Status) : answer.Error));
        }
    }
    return summary;
}

std::string ShareSummaryText(const ShareSummary& s) {
    std::string text = std::to_string(s.Sent) + (s.Sent == 1 ? " frame" : " frames") + " sent, " +
                       std::to_string(s.HeldBack) + " held back as doubtful, " +
                       std::to_string(s.SentBefore) + " sent before, " + std::to_string(s.Failed) +
                       " failed.";
    for (const std::string& failure : s.Failures) text += "\nframe of " + failure;
    if (!s.Error.empty()) text += "\n" + s.Error;
    return text;
}

}  // namespace orvalt::session

// SPDX-License-Identifier: GPL-3.0-or-later
#include "satnogs_use.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "copied_record.h"
#include "http_client.h"
#include "recording_use.h"

namespace orvalt::session {

namespace {

using Kind = ObservationOutcome::Kind;

// The recording's kind from its address ("….ogg"), for the cache's name.
std::string Extension(const std::string& url) {
    // The query and fragment are cut off first, so "…/rec.OGG?dl=1" is judged by "…/rec.OGG"
    // alone.
    std::string path = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return ".ogg";
    std::string ext = path.substr(dot);
    // The extension, dot included, must be 2 to 6 characters with only letters or digits after the
    // dot: ".wav" and ".flac" pass, while "." or ".tar-gz" fall back to ".ogg".
    const bool plain =
        ext.size() >= 2 && ext.size() <= 6 &&
        std::all_of(ext.begin() + 1, ext.end(), [](unsigned char c) { return std::isalnum(c); });
    if (!plain) return ".ogg";
    // Lower-cased so that ".OGG" and ".ogg" give the same cache file name.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// "satnogs_<id>_<YYYY-MM-DDTHH-MM-SS>.ogg": the name the network gives its
// recordings, from which the copy takes the observation's start.
std::string CacheName(const net::Observation& observation) {
    // The colons of the ISO time become dashes, so the whole name has only characters that are
    // common in file names.
    std::string time = net::IsoUtc(observation.StartUtc);
    time.pop_back();  // the Z
    std::replace(time.begin(), time.end(), ':', '-');
    return "satnogs_" + std::to_string(observation.Id) + "_" + time + Extension(observation.RecordingUrl);
}

// A downloaded recording waiting for a worker to copy it; its download's retry messages travel
// with it so that the final outcome can still report them.
struct CopyJob {
    net::Observation Observation;
    std::filesystem::path File;
    std::vector<std::string> Retries;  // of its download
};

// The result a worker hands back to the calling thread, which alone writes to the archive.
struct CopyDone {
    CopyJob Job;
    RecordingOutcome Copy;
};

}  // namespace

// An empty result makes FetchObservations stop with a ListError before any request, because it
// refuses an empty Cache.
std::filesystem::path DefaultSatnogsCache(const std::string& xdgCacheHome, const std::string& home) {
    if (!xdgCacheHome.empty() && xdgCacheHome.front() == '/')
        return std::filesystem::path(xdgCacheHome) / "orvalt" / "satnogs";
    if (!home.empty()) return std::filesystem::path(home) / ".cache" / "orvalt" / "satnogs";
    return {};
}

// Station 7 with no name gives "SatNOGS station 7"; with the name "X" it gives "X (SatNOGS station
// 7)".
std::string StationSource(const net::Observation& observation) {
    const std::string station = "SatNOGS station " + std::to_string(observation.StationId);
    return observation.StationName.empty() ? station : observation.StationName + " (" + station + ")";
}

FetchSummary FetchObservations(const SatnogsFetch& fetch, Archive& archive, std::int64_t nowUtc,
                               const std::function<void(const ObservationOutcome&)>& told,
                               const std::function<bool()>& cancelled) {
    FetchSummary summary;
    // Each outcome is counted once, by its kind, and only failures are kept whole. Every retry
    // message is prefixed with its observation and station. Only take and archiveCopy call this,
    // and both run on the calling thread, so the summary needs no lock.
    const auto tell = [&](ObservationOutcome outcome) {
        switch (outcome.What) {
            case Kind::Copied:
                ++summary.Copied;
                break;
            case Kind::NoBeacon:
                ++summary.NoBeacon;
                break;
            case Kind::Skipped:
                ++summary.Skipped;
                break;
            case Kind::Failed:
                ++summary.Failed;
                summary.Failures.push_back(outcome);
                break;
        }
        summary.Records += outcome.Records;
        for (const std::string& why : outcome.Retries)
            summary.TriedAgain.push_back("observation " + std::to_string(outcome.Id) + " (" +
                                         outcome.Station + "): " + why);
        if (told) told(outcome);
    };
    std::error_code error;
    std::filesystem::create_directories(fetch.Cache, error);
    // An empty Cache is refused here even when creating the directories reported no error.
    if (error || fetch.Cache.empty()) {
        summary.ListError = "cannot make the download folder " + fetch.Cache.string() +
                            (error ? ": " + error.message() : std::string());
        return summary;
    }

    net::HttpOptions options;
    options.Token = fetch.Token;
    options.CaFile = fetch.CaFile;
    options.StallSeconds = fetch.StallSeconds;
    options.Sleep = fetch.Sleep;
    // One client serves both the listing and the downloads, so requests go out one at a time.
    net::HttpClient http(std::move(options));

    // Copies run on their own threads while the next recording downloads;
    // the archive is written here only, between downloads.
    std::mutex mutex;
    // The mutex guards waiting, done, busy and closing; both the workers and drain wait on this
    // one condition variable.
    std::condition_variable changed;
    std::deque<CopyJob> waiting;
    std::deque<CopyDone> done;
    std::size_t busy = 0;
    bool closing = false;
    // A Jobs of 0 still gets one worker.
    const unsigned jobs = std::max(1U, fetch.Jobs);
    std::vector<std::thread> workers;
    for (unsigned k = 0; k < jobs; ++k) {
        workers.emplace_back([&] {
            std::unique_lock lock(mutex);
            while (true) {
                changed.wait(lock, [&] { return closing || !waiting.empty(); });
                // Waking with closing set but jobs still queued, a worker keeps copying; it exits
                // only when the queue is empty, so every queued download is copied.
                if (waiting.empty()) return;
                CopyJob job = std::move(waiting.front());
                waiting.pop_front();
                // busy counts a job while the lock is released, so drain's conditions still see a
                // copy in flight after it has left the queue.
                ++busy;
                lock.unlock();
                RecordingOutcome copy = CopyRecordingFile(job.File);
                lock.lock();
                --busy;
                done.push_back({std::move(job), std::move(copy)});
                // notify_all wakes the caller waiting in drain as well as idle workers.
                changed.notify_all();
            }
        });
    }

    const auto archiveCopy = [&](CopyDone& item) {
        ObservationOutcome outcome;
        outcome.Id = item.Job.Observation.Id;
        outcome.Station = StationSource(item.Job.Observation);
        outcome.Retries = item.Job.Retries;
        // A copy that failed without an error message is reported as "cancelled".
        if (!item.Copy.Copied()) {
            // The outcome's What stays at its default, Failed, on every early return in this
            // lambda.
            outcome.Why = item.Copy.Error.empty() ? std::string("cancelled") : item.Copy.Error;
            tell(std::move(outcome));
            return;
        }
        const std::string source = StationSource(item.Job.Observation);
        std::vector<NewRecord> batch;
        for (CopiedRecord& record : item.Copy.Records) record.Origin = source;
        for (const CopiedRecord& record : item.Copy.Records) batch.push_back(record.ForArchive());
        ObservationNote note;
        note.Network = fetch.Network;
        note.Id = item.Job.Observation.Id;
        note.StationId = item.Job.Observation.StationId;
        note.StationName = item.Job.Observation.StationName;
        note.Latitude = item.Job.Observation.Latitude;
        note.Longitude = item.Job.Observation.Longitude;
        note.Altitude = item.Job.Observation.Altitude;
        note.StartUtc = item.Job.Observation.StartUtc;
        note.Records = batch.size();
        // A recording cut at its source keeps the records before the cut, but
        // is not noted as done: it is told, and tried again next time.
        const bool whole = item.Copy.Warning.empty();
        // The note goes in only for a whole copy, so a cut one adds its records, but
        // HasObservation stays false and the next run downloads it again.
        const ArchiveResult<AddCounts> added = archive.Add(batch, nowUtc, whole ? &note : nullptr);
        if (!added) {
            // If the archive refuses the batch, the file is kept in the cache and the outcome
            // counts as failed.
            outcome.Why = added.Error();
            tell(std::move(outcome));
            return;
        }
        summary.Archived += added.Value();
        outcome.Records = batch.size();
        if (!whole) {
            // A cut copy stays a failure with its warning as the reason, but its records still
            // count in the totals.
            outcome.Why = item.Copy.Warning;
        } else {
            // A whole recording that gave no records is counted as NoBeacon, not as Copied.
            outcome.What = batch.empty() ? Kind::NoBeacon : Kind::Copied;
            std::error_code ignored;
            std::filesystem::remove(item.Job.File, ignored);  // noted in the archive: not needed again
        }
        tell(std::move(outcome));
    };
    // Archives what the copies finished; waits while `until` says so.
    const auto drain = [&](const std::function<bool()>& until) {
        // Finished copies are archived with the lock released, so workers can push more meanwhile.
        // `until` is checked under the lock and after each wake, so a spurious wake-up only loops
        // again.
        std::unique_lock lock(mutex);
        while (true) {
            while (!done.empty()) {
                CopyDone item = std::move(done.front());
                done.pop_front();
                lock.unlock();
                archiveCopy(item);
                lock.lock();
            }
            if (!until()) return;
            changed.wait(lock);
        }
    };
    // Memory stays bounded: downloads run at most a few recordings ahead of the copies.
    const std::size_t ahead = 2 * static_cast<std::size_t>(jobs);

    const auto take = [&](const net::Observation& observation) {
        ++summary.Listed;
        ObservationOutcome outcome;
        outcome.Id = observation.Id;
        outcome.Station = StationSource(observation);
        // The archive is asked before downloading, so an observation already noted costs no
        // request.
        const ArchiveResult<bool> known = archive.HasObservation(fetch.Network, observation.Id);
        if (!known) {
            outcome.Why = known.Error();
            tell(std::move(outcome));
            return;
        }
        if (known.Value()) {
            outcome.What = Kind::Skipped;
            tell(std::move(outcome));
            return;
        }
        if (observation.RecordingUrl.empty()) {
            outcome.Why = "the observation has no recording";
            tell(std::move(outcome));
            return;
        }
        // The name depends only on the observation, so a download tried again on a later run
        // overwrites the same file.
        const std::filesystem::path file = fetch.Cache / CacheName(observation);
        const net::DownloadOutcome download = http.Download(observation.RecordingUrl, file);
        if (!download.Ok) {
            outcome.Why = download.Error;
            outcome.Retries = download.Retries;
            tell(std::move(outcome));
            return;
        }
        ++summary.Downloaded;
        // Before queueing, finished copies are archived, and the caller blocks while the workers
        // are too far behind.
        drain([&] { return waiting.size() + busy >= ahead; });
        std::lock_guard lock(mutex);
        waiting.push_back({observation, file, download.Retries});
        changed.notify_all();
    };

    for (const std::string& first : net::ObservationsUrls(fetch.Network, fetch.Query)) {
        std::string url = first;
        // Cancelling stops the listing between pages and between observations; recordings already
        // downloaded are still copied and archived below.
        while (!url.empty() && !(cancelled && cancelled())) {
            const net::HttpResponse answer = http.Get(url);
            for (const std::string& why : answer.Retries)
                summary.TriedAgain.push_back("the observation list: " + why);
            // A failed page ends this URL and, through the check after the loop, all later ones;
            // observations taken so far stay in the archive.
            if (!answer.Error.empty()) {
                summary.ListError = "listing the observations failed: " + answer.Error;
                break;
            }
            const net::ObservationPage page =
                net::ParseObservationPage(answer.Body, answer.Header("link").value_or(""));
            if (!page.Error.empty()) {
                summary.ListError = "listing the observations failed: " + page.Error;
                break;
            }
            for (const net::Observation& observation : page.Observations) {
                if (cancelled && cancelled()) break;
                take(observation);
            }
            url = page.Next;
        }
        if (!summary.ListError.empty()) break;
    }
    {
        std::lock_guard lock(mutex);
        // closing is set under the lock so no worker can miss the wake-up between its check and
        // its wait.
        closing = true;
        changed.notify_all();
    }
    // Waits until nothing is queued or being copied, archiving results as they come. When this
    // returns, done is empty and no worker still has a job.
    drain([&] { return !waiting.empty() || busy > 0; });
    for (std::thread& worker : workers) worker.join();
    // Archives, without waiting, anything left after the workers have joined.
    drain([] { return false; });
    return summary;
}

std::string FetchSummaryText(const FetchSummary& s) {
    // count(1, "record", "records") gives "1 record"; count(0, …) gives "0 records".
    const auto count = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string text = count(s.Listed, "observation", "observations") + " listed, " +
                       std::to_string(s.Downloaded) + " downloaded, " + std::to_string(s.Copied) +
                       " copied (" + count(s.Records, "record", "records") + "), " +
                       std::to_string(s.NoBeacon) + " without beacon, " + std::to_string(s.Failed) +
                       " failed, " + std::to_string(s.Skipped) + " skipped as already archived.";
    // Cut copies appear here as failures with their warning, since their outcome keeps the Failed
    // kind.
    for (const ObservationOutcome& failure : s.Failures)
        text += "\nobservation " + std::to_string(failure.Id) + " (" + failure.Station +
                ") failed: " + failure.Why;
    for (const std::string& again : s.TriedAgain) text += "\ntried again after " + again;
    if (!s.ListError.empty()) text += "\n" + s.ListError;
    return text;
}

}  // namespace orvalt::session

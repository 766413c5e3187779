// SPDX-License-Identifier: GPL-3.0-or-later
// Copies the recording files orvalt-decode was given on several threads,
// ahead of the reader, which takes each copy in the order the files were
// given, so the output is the same on any number of threads. Copiers on
// different threads run side by side; a copy not yet taken holds its
// records and waterfall, so the copies run at most a few files ahead.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "recording_use.h"

namespace orvalt {

class RecordingJobs {
  public:
    // files: those to copy, in order; threads: at least 1.
    RecordingJobs(std::vector<std::filesystem::path> files, unsigned threads, std::optional<double> toneHz);
    ~RecordingJobs();
    RecordingJobs(const RecordingJobs&) = delete;
    RecordingJobs& operator=(const RecordingJobs&) = delete;

    std::size_t Count() const { return files_.size(); }
    // The copy of files[k], each taken once; waits for it, calling `waiting`
    // about every half second meanwhile with how many copies are done.
    session::RecordingOutcome Take(std::size_t k, const std::function<void(std::size_t done)>& waiting = {});

  private:
    void Work();

    std::vector<std::filesystem::path> files_;
    std::optional<double> toneHz_;
    std::size_t ahead_;  // copies done or under way beyond the one taken next
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<session::RecordingOutcome>> done_;
    std::size_t next_ = 0;      // the next file a worker starts
    std::size_t taken_ = 0;     // files taken by the reader, or passed
    std::size_t finished_ = 0;  // copies done
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace orvalt

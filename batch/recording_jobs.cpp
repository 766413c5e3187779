// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording_jobs.h"

#include <chrono>
#include <utility>

namespace orvalt {

// ahead_ is twice the thread count, so 3 threads allow files up to taken_ + 6 to be started; done_
// holds one empty slot per file.
RecordingJobs::RecordingJobs(std::vector<std::filesystem::path> files, unsigned threads,
                             std::optional<double> toneHz)
    : files_(std::move(files)), toneHz_(toneHz), ahead_(2 * std::max(1U, threads)), done_(files_.size()) {
    // No more workers than files; with no files none start.
    const unsigned count = std::min<std::size_t>(std::max(1U, threads), files_.size());
    for (unsigned t = 0; t < count; ++t) workers_.emplace_back([this] { Work(); });
}

RecordingJobs::~RecordingJobs() {
    {
        // stopping_ is set under the lock so no worker can miss it between its check and its wait.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // A copy under way is not cut short; join waits for it.
    for (std::thread& worker : workers_) worker.join();
}

void RecordingJobs::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // A copy starts only a few files ahead of the reader, so memory
        // stays bounded however many files there are.
        changed_.wait(lock,
                      [this] { return stopping_ || next_ >= files_.size() || next_ < taken_ + ahead_; });
        if (stopping_ || next_ >= files_.size()) return;
        const std::size_t k = next_++;
        // The copy runs unlocked so other workers and Take go on meanwhile.
        lock.unlock();
        session::RecordingOutcome copy = session::CopyRecordingFile(files_[k], {}, toneHz_);
        lock.lock();
        done_[k] = std::move(copy);
        ++finished_;
        changed_.notify_all();
    }
}

session::RecordingOutcome RecordingJobs::Take(std::size_t k,
                                              const std::function<void(std::size_t done)>& waiting) {
    std::unique_lock lock(mutex_);
    // Files before k count as passed, so workers may start beyond them even if they are never
    // taken.
    taken_ = std::max(taken_, k);
    changed_.notify_all();
    while (!done_[k]) {
        if (waiting) waiting(finished_);
        // The timeout lets waiting run about twice a second even when no copy finishes.
        changed_.wait_for(lock, std::chrono::milliseconds(500));
    }
    session::RecordingOutcome copy = std::move(*done_[k]);
    done_[k].reset();
    taken_ = std::max(taken_, k + 1);
    changed_.notify_all();
    return copy;
}

}  // namespace orvalt

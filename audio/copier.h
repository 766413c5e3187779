// SPDX-License-Identifier: GPL-3.0-or-later
// Copying the beacon from sound: a streaming copier for live input and the
// whole-file and raw-PCM copies built on it, so all three copy alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_file.h"
#include "copy_format.h"
#include "front_end.h"

namespace orvalt::audio {

// Streaming copier: feed it sound in chunks of any size; it returns the
// records and text completed so far, a record within about a second of its
// last character. One copier belongs to one thread at a time; copiers on
// different threads run side by side. It composes the stages: the front
// end, the tone search, and for each keyed tone a channel, its keying
// evidence, a record decoder and a plain copy.
class StreamCopier {
  public:
    explicit StreamCopier(double sampleRate, SoundSource source = SoundSource::Recorded);
    ~StreamCopier();
    StreamCopier(const StreamCopier&) = delete;
    StreamCopier& operator=(const StreamCopier&) = delete;

    std::vector<CopiedItem> Feed(const float* samples, std::size_t n);
    // The input has ended: copies what waited for more sound.
    std::vector<CopiedItem> Finish();

    double SampleRate() const { return rate_; }
    // RMS level of the last chunk fed, dB relative to full scale (−inf for silence).
    double LevelDbfs() const { return levelDbfs_; }
    // The tone being copied in Hz, or nullopt while none is found.
    std::optional<double> ToneHz() const;
    // The dot length in seconds once the speed is known (WPM = 1.2 / dot), else 0.
    double DotSeconds() const;

  private:
    std::vector<CopiedItem> Collect(bool final);

    double rate_;
    double levelDbfs_ = -std::numeric_limits<double>::infinity();
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

struct CopyResult {
    // Empty when the sound could be read; else a one-line reason, and
    // nothing was copied.
    std::string Error;
    // Empty when the recording was whole; else a one-line reason why its
    // sound stopped early (a file cut short, damaged data, a failed read).
    // Items then hold what was copied before that.
    std::string Warning;
    bool Cancelled = false;
    std::vector<CopiedItem> Items;  // in time order
    // Of the sound read.
    double DurationSeconds = 0.0;
};

// Fraction done 0..1; returning false cancels the copy.
using CopyProgress = std::function<bool(double fraction)>;

// Copies a whole source block by block, up to its end or the point where it
// stopped early.
CopyResult CopySource(SampleSource& source, const CopyProgress& progress = {});

// Opens a recording (see RecordingFile) and copies it.
CopyResult CopyRecording(const std::filesystem::path& path, const CopyProgress& progress = {});

// Raw 16-bit little-endian mono samples at the given rate from a descriptor.
CopyResult CopyRawPcm(int fd, double sampleRate, const CopyProgress& progress = {});

}  // namespace orvalt::audio

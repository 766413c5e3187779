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
#include "waterfall.h"

namespace orvalt::audio {

// What the copier hears at the moment, for a live display.
struct LiveView {
    // The record being copied: its characters as far as every reading of the
    // sound nearly as likely as the best agrees on them, header first, a
    // blank at each word gap heard; the header alone while a header heard
    // waits for its record to be copied. Empty when no record is under way.
    // The record may still be dropped as a whole at its end, when it proves
    // to be no record.
    std::string Record;
    // Of the tone followed (see ToneHz): its speed once known, and its
    // key-down power over the noise in 2500 Hz, in dB, once it has keyed
    // for a few seconds.
    std::optional<double> Wpm;
    std::optional<double> SnrDb;
    // RMS level of the last chunk fed, dB relative to full scale (−inf for silence).
    double LevelDbfs = -std::numeric_limits<double>::infinity();
    std::optional<double> ToneHz;
    bool Locked = false;  // only the signal near a chosen tone is followed
};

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
    // The tone followed in Hz, or nullopt while none is found: the tone of
    // the records given, else the one with a record under way, else the
    // keyed tone that keyed most over the last seconds.
    std::optional<double> ToneHz() const;
    // The dot length in seconds once the speed is known (WPM = 1.2 / dot), else 0.
    double DotSeconds() const;

    // Follows only the signal near hz, as it drifts or moves with Doppler,
    // with nullopt the whole passband again. A copy under way on a tone near
    // hz goes on; the others end.
    void LockTone(std::optional<double> hz);
    // The frequency given to LockTone, or nullopt while searching.
    std::optional<double> LockedHz() const;

    // The waterfall made since the last call; its rows continue those of the
    // last call. Rows and marks not taken are kept for the last two minutes.
    Waterfall TakeWaterfall();

    // On the copier's thread, as Feed; cheap enough (tens of microseconds)
    // to ask several times a second.
    LiveView Now() const;

  private:
    std::vector<CopiedItem> Collect(bool final);

    double rate_;
    std::int64_t fed_ = 0;  // samples fed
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
    // The waterfall of all the sound read.
    Waterfall Picture;
    // The speed of the keying followed at the end, words a minute; 0 when
    // none was found.
    double Wpm = 0.0;
};

struct CopyOptions {
    // Copy only the signal near this tone (Hz), following its drift; nullopt
    // searches the passband.
    std::optional<double> ToneHz;
};

// Fraction done 0..1; returning false cancels the copy.
using CopyProgress = std::function<bool(double fraction)>;

// Copies a whole source block by block, up to its end or the point where it
// stopped early.
CopyResult CopySource(SampleSource& source, const CopyProgress& progress = {},
                      const CopyOptions& options = {});

// Opens a recording (see RecordingFile) and copies it.
CopyResult CopyRecording(const std::filesystem::path& path, const CopyProgress& progress = {},
                         const CopyOptions& options = {});

// Raw 16-bit little-endian mono samples at the given rate from a descriptor.
CopyResult CopyRawPcm(int fd, double sampleRate, const CopyProgress& progress = {},
                      const CopyOptions& options = {});

}  // namespace orvalt::audio

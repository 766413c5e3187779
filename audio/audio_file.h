// SPDX-License-Identifier: GPL-3.0-or-later
// Reading recordings: tells a file's format by its content and opens it with
// the MP3 reader (libmpg123) or libsndfile (WAV, FLAC, OGG/Vorbis and the
// rest), mixes every frame down to mono and hands it out in blocks, so a
// long recording is never held whole. A recording cut short or damaged part
// way gives the sound before the damage and says so at the end. Also reads
// raw 16-bit little-endian mono PCM from a file descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalt::audio {

inline constexpr double MinSampleRate = 8000.0;
inline constexpr double MaxSampleRate = 192000.0;

struct RecordingInfo {
    double SampleRate = 0.0;
    int Channels = 0;
    // As the file announces it; 0 when it does not (a pipe, an Ogg stream
    // without its end), an estimate for an MP3 without an encoder header.
    std::int64_t Frames = 0;
    // The date metadata (SF_STR_DATE, an ID3 date) as stored, when the file has one.
    std::optional<std::string> Date;

    double DurationSeconds() const { return SampleRate > 0 ? static_cast<double>(Frames) / SampleRate : 0.0; }
};

// A source of mono float samples in blocks.
class SampleSource {
  public:
    virtual ~SampleSource() = default;
    virtual double SampleRate() const = 0;
    // Total frames when known in advance, else 0 (a pipe).
    virtual std::int64_t Frames() const = 0;
    // Up to maxFrames mono samples into out; 0 at the end. A read failure
    // sets error and returns 0.
    virtual std::size_t Read(float* out, std::size_t maxFrames, std::string& error) = 0;
    // Once Read gave 0: a one-line reason when the sound stopped before the
    // recording's own end (a file cut short, damaged data); empty when it
    // was whole. The sound before it was read as usual.
    virtual std::string CutShort() const { return {}; }
};

class RecordingReader;

// An opened recording file.
class RecordingFile : public SampleSource {
  public:
    ~RecordingFile() override;
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // The opened file, or nullptr with a one-line error text in error
    // ("<file name>: reason").
    static std::unique_ptr<RecordingFile> Open(const std::filesystem::path& path, std::string& error);
    // A recording arriving through a pipe (a FIFO, standard input), read as
    // it comes: WAV and the other formats libsndfile reads from a pipe, and
    // MP3. fd stays the caller's; name is for messages.
    static std::unique_ptr<RecordingFile> OpenPipe(int fd, const std::string& name, std::string& error);

    const RecordingInfo& Info() const { return info_; }
    double SampleRate() const override { return info_.SampleRate; }
    std::int64_t Frames() const override { return info_.Frames; }
    std::size_t Read(float* out, std::size_t maxFrames, std::string& error) override;
    std::string CutShort() const override { return cutShort_; }

  private:
    RecordingFile() = default;
    std::unique_ptr<RecordingReader> reader_;
    RecordingInfo info_;
    std::string name_;
    std::int64_t delivered_ = 0;
    std::string cutShort_;
};

// Raw signed 16-bit little-endian mono samples from a descriptor (a pipe
// from an SDR program). The descriptor stays owned by the caller.
class RawPcmSource : public SampleSource {
  public:
    RawPcmSource(int fd, double sampleRate) : fd_(fd), rate_(sampleRate) {}
    double SampleRate() const override { return rate_; }
    std::int64_t Frames() const override { return 0; }
    std::size_t Read(float* out, std::size_t maxFrames, std::string& error) override;

  private:
    int fd_;
    double rate_;
    // An odd byte left from the previous read, waiting for its partner.
    std::optional<unsigned char> pendingByte_;
    // Reused by every read, so hours of sound keep memory flat.
    std::vector<unsigned char> bytes_;
};

// The one-line error for a rate outside 8–192 kHz, or empty when it is fine.
std::string CheckSampleRate(double rate);

// Whether the first bytes of a file or pipe are those of a sound format (a
// recording, maybe a broken one) rather than text.
bool LooksLikeSound(std::string_view head);

// Whether a file is a recording, by the one rule every reader shares: it is
// when the sound library opens it; it is one that cannot be read when its
// first bytes are a sound format's and no text (they hold a NUL byte, as
// every sound header does), so a broken recording is told as such while a
// log that happens to open with "RIFF" or "FORM" stays a log. Anything
// else is text.
bool IsRecording(const std::filesystem::path& path);
// The same rule for the first bytes waiting in a pipe.
bool HeadIsRecording(std::string_view head);

// The first bytes (up to maxBytes) waiting in a pipe, left in it for the
// reader that follows, so a recording and text can be told apart before
// either is read. Waits for the writer's first bytes; empty when it closes
// without writing; nullopt when fd is no pipe.
std::optional<std::string> PeekPipe(int fd, std::size_t maxBytes);

}  // namespace orvalt::audio

// SPDX-License-Identifier: GPL-3.0-or-later
// Reading recordings: opens a file by its content through libsndfile (WAV,
// FLAC, OGG/Vorbis, MP3 and whatever else it knows), mixes every frame down
// to mono and hands it out in blocks, so a long recording is never held whole.
// Also reads raw 16-bit little-endian mono PCM from a file descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvalt::audio {

inline constexpr double MinSampleRate = 8000.0;
inline constexpr double MaxSampleRate = 192000.0;

struct RecordingInfo {
    double SampleRate = 0.0;
    int Channels = 0;
    std::int64_t Frames = 0;
    // The date metadata (SF_STR_DATE) as stored, when the file has one.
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
};

// An opened recording file.
class RecordingFile : public SampleSource {
  public:
    ~RecordingFile() override;
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // The opened file, or nullptr with a one-line error text in error.
    static std::unique_ptr<RecordingFile> Open(const std::filesystem::path& path, std::string& error);

    const RecordingInfo& Info() const { return info_; }
    double SampleRate() const override { return info_.SampleRate; }
    std::int64_t Frames() const override { return info_.Frames; }
    std::size_t Read(float* out, std::size_t maxFrames, std::string& error) override;

  private:
    RecordingFile() = default;
    struct Handle;
    std::unique_ptr<Handle> handle_;
    RecordingInfo info_;
    std::string name_;
    std::int64_t delivered_ = 0;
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
};

// The one-line error for a rate outside 8–192 kHz, or empty when it is fine.
std::string CheckSampleRate(double rate);

}  // namespace orvalt::audio

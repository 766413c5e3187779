// SPDX-License-Identifier: GPL-3.0-or-later
// MPEG audio (MP3: MPEG-1, 2 and 2.5, layer III, and layers I and II) through
// libmpg123 in its feed mode, so a file and a pipe read alike: ID3v2 in
// front, an encoder's Xing/Info/LAME header (whose length and encoder delay
// it honours) and an ID3v1 tag at the end are all taken in stride. Channels
// are mixed to mono by libmpg123.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio_file.h"
#include "recording_reader.h"

namespace orvalt::audio {

class Mp3Reader final : public RecordingReader {
  public:
    ~Mp3Reader() override;
    Mp3Reader(const Mp3Reader&) = delete;
    Mp3Reader& operator=(const Mp3Reader&) = delete;

    // Reads from fd, which the reader closes when ownsFd. fileSize is the
    // file's length in bytes, or -1 for a pipe. Decodes up to the first frame
    // and fills info (rate, channels, frames when known, the ID3 date);
    // nullptr with the reason (no file name) in error.
    static std::unique_ptr<Mp3Reader> Open(int fd, bool ownsFd, std::int64_t fileSize, RecordingInfo& info,
                                           std::string& error);

    std::size_t Read(float* out, std::size_t maxFrames) override;
    std::string StoppedEarly() const override { return stopped_; }

  private:
    Mp3Reader() = default;
    struct Decoder;
    // Feeds the next chunk of the input; false at its end or on a read error.
    bool FeedMore();
    void Finish();

    std::unique_ptr<Decoder> decoder_;
    int fd_ = -1;
    bool ownsFd_ = false;
    bool inputEnded_ = false;
    bool finished_ = false;
    // The length from an encoder's header, which is exact, else 0.
    std::int64_t exactFrames_ = 0;
    std::int64_t delivered_ = 0;
    long rate_ = 0;
    std::string stopped_;
};

}  // namespace orvalt::audio

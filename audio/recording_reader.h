// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder behind a RecordingFile: libsndfile or the MP3 reader. Each
// hands out mono samples and, at the end, says whether the sound stopped
// before the recording's own end, so the copy keeps what came before.
#pragma once

#include <cstddef>
#include <string>

namespace orvalt::audio {

class RecordingReader {
  public:
    virtual ~RecordingReader() = default;
    // Up to maxFrames mono samples into out; 0 at the end.
    virtual std::size_t Read(float* out, std::size_t maxFrames) = 0;
    // Once Read gave 0: why the sound stopped early ("the file ends inside an
    // MP3 frame"), or empty when the recording was whole.
    virtual std::string StoppedEarly() const = 0;
};

}  // namespace orvalt::audio

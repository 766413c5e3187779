// SPDX-License-Identifier: GPL-3.0-or-later
// The fourth stage of the copier, for one tone: keying that is not a record
// (a call between records, a station's QSO) copied as ordinary Morse text by
// hard decisions on the keying evidence, a line at each long pause.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "record_decoder.h"

namespace orvalt::audio {

class KeyingTrack;

struct PlainText {
    std::int64_t Start = 0;  // step of the first mark
    std::int64_t End = 0;    // step after the last mark
    std::string Text;
};

class PlainCopy {
  public:
    explicit PlainCopy(const KeyingTrack& evidence);
    ~PlainCopy();
    PlainCopy(const PlainCopy&) = delete;
    PlainCopy& operator=(const PlainCopy&) = delete;

    // Copies up to (not including) step until, passing over the records'
    // stretches; at the end of input (final) also the line begun.
    void Process(std::int64_t until, const std::vector<StepSpan>& records, bool final,
                 std::vector<PlainText>& out);
    // The step the copy has reached.
    std::int64_t Reached() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace orvalt::audio

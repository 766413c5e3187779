// SPDX-License-Identifier: GPL-3.0-or-later
// Makes the copier's waterfall from the spectrum frames its front end makes
// anyway: pools a row's frames per bin, turns them into the picture's levels
// and holds rows and marks until they are taken. What nobody takes is kept
// for the last KeepSeconds only, so a live copier's memory stays flat.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "front_end.h"
#include "waterfall.h"

namespace orvalt::audio {

class WaterfallMaker {
  public:
    // Rows last about this long: four a second draw a pass of ten minutes
    // in 2,400 rows, and a character of 22 WPM still shows in one or two.
    static constexpr double TargetRowSeconds = 0.25;
    // Rows and marks not taken are kept for this long.
    static constexpr double KeepSeconds = 120.0;

    // binHz, lowBin and binCount describe the frames' Ratio; frameRate is
    // frames a second, frame f's middle lying at (f + centreFrames) / frameRate.
    WaterfallMaker(double binHz, int lowBin, int binCount, double frameRate, double centreFrames);

    // Pools a frame (frames come in order); returns the row it completed
    // by starting the next one, or -1.
    std::int64_t Add(const SpectrumFrame& frame);
    // Frames whose middle lies after this (seconds) are no longer pooled:
    // the silence a copier hears after the end of its input is no sound.
    void EndAt(double seconds) { endFrame_ = seconds * frameRate_ - centreFrames_; }
    // Closes the row under way at the end of the input; returns it, or -1.
    std::int64_t Finish();

    double RowSeconds() const { return pending_.RowSeconds; }
    // The (fractional) frame at the middle of a row.
    double MiddleFrame(std::int64_t row) const;

    void AddTrack(const TonePoint& point);
    void AddCandidate(const TonePoint& point);
    // Records are kept in time order, though they are copied out of it.
    void AddRecord(const RecordSpan& span);

    // Rows completed and marks made since the last call.
    Waterfall Take();

  private:
    void CloseRow();
    void Trim();

    int lowBin_;
    double frameRate_;
    int framesPerRow_;
    double centreFrames_;
    double endFrame_ = std::numeric_limits<double>::infinity();
    Waterfall pending_;
    // The row under way: the frames' ratios summed per bin.
    std::int64_t row_ = -1;
    bool open_ = false;  // a frame fell in row_
    std::vector<float> sum_;
    int usable_ = 0;
};

}  // namespace orvalt::audio

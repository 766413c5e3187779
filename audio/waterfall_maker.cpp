// SPDX-License-Identifier: GPL-3.0-or-later
#include "waterfall_maker.h"

#include <algorithm>
#include <cmath>

namespace orvalt::audio {

WaterfallMaker::WaterfallMaker(double binHz, int lowBin, int binCount, double frameRate, double centreFrames)
    : lowBin_(lowBin),
      frameRate_(frameRate),
      framesPerRow_(std::max(1, static_cast<int>(std::lround(TargetRowSeconds * frameRate)))),
      centreFrames_(centreFrames),
      sum_(static_cast<std::size_t>(binCount), 0.0F) {
    pending_.RowSeconds = framesPerRow_ / frameRate;
    pending_.ColumnHz = binHz;
    // Columns up to the picture's top, the last one reaching over it when
    // the bins do not divide it.
    pending_.Columns = static_cast<int>(std::ceil(Waterfall::TopHz / binHz - 1e-9));
}

double WaterfallMaker::MiddleFrame(std::int64_t row) const {
    return (static_cast<double>(row) + 0.5) * framesPerRow_ - centreFrames_;
}

std::int64_t WaterfallMaker::Add(const SpectrumFrame& frame) {
    if (static_cast<double>(frame.Index) > endFrame_) return -1;
    // A frame belongs to the row its middle falls in.
    const auto row = static_cast<std::int64_t>(
        std::floor((static_cast<double>(frame.Index) + centreFrames_) / framesPerRow_));
    std::int64_t completed = -1;
    if (row_ < 0) {
        row_ = row;
        pending_.FirstRow = row;
    } else if (row > row_ && open_) {
        completed = row_;
        CloseRow();
        // Rows no frame fell in (none, as frames come) stay quiet.
        while (row_ < row) {
            pending_.Levels.resize(pending_.Levels.size() + static_cast<std::size_t>(pending_.Columns), 0);
            ++row_;
        }
        Trim();
    }
    open_ = true;
    if (frame.Usable) {
        for (std::size_t k = 0; k < sum_.size() && k < frame.Ratio.size(); ++k) sum_[k] += frame.Ratio[k];
        ++usable_;
    }
    return completed;
}

std::int64_t WaterfallMaker::Finish() {
    if (!open_) return -1;
    const std::int64_t completed = row_;
    CloseRow();
    Trim();
    return completed;
}

void WaterfallMaker::CloseRow() {
    // The mean ratio, not the largest: plain noise then sits at 0 dB with
    // little spread, and a weak keyed tone stands out of it over a row, as
    // it does to the copier. The largest of a row's frames would lift the
    // noise by about 5 dB and speckle it, and bring a weak tone no higher.
    const int columns = pending_.Columns;
    const std::size_t base = pending_.Levels.size();
    pending_.Levels.resize(base + static_cast<std::size_t>(columns), 0);
    if (usable_ > 0) {
        const auto bins = static_cast<int>(sum_.size());
        const float scale = 1.0F / static_cast<float>(usable_);
        // Column c spans [c, c + 1) columns' widths of hertz, half of bin c's
        // and half of bin c + 1's: it gets the mean of those held.
        for (int c = 0; c < columns; ++c) {
            float power = 0.0F;
            int count = 0;
            for (const int bin : {c, c + 1}) {
                const int k = bin - lowBin_;
                if (k < 0 || k >= bins) continue;
                power += sum_[static_cast<std::size_t>(k)] * scale;
                ++count;
            }
            if (count == 0 || power <= 0.0F) continue;
            const double db = 10.0 * std::log10(static_cast<double>(power) / count);
            pending_.Levels[base + static_cast<std::size_t>(c)] =
                static_cast<std::uint8_t>(std::clamp(std::lround(db / Waterfall::DbPerLevel), 0L, 255L));
        }
    }
    std::fill(sum_.begin(), sum_.end(), 0.0F);
    usable_ = 0;
    open_ = false;
    ++row_;
}

void WaterfallMaker::Trim() {
    const auto keepRows = static_cast<std::int64_t>(std::ceil(KeepSeconds / pending_.RowSeconds));
    // Trimmed a few seconds' rows at a time, so the rows left are not moved at every row.
    if (pending_.Rows() <= keepRows) return;
    const std::int64_t drop = pending_.Rows() - keepRows + keepRows / 16;
    pending_.Levels.erase(pending_.Levels.begin(),
                          pending_.Levels.begin() + static_cast<std::ptrdiff_t>(drop * pending_.Columns));
    pending_.FirstRow += drop;
    const double from = pending_.RowStart(pending_.FirstRow);
    std::erase_if(pending_.Track, [from](const TonePoint& p) { return p.Seconds < from; });
    std::erase_if(pending_.Candidates, [from](const TonePoint& p) { return p.Seconds < from; });
    std::erase_if(pending_.Records, [from](const RecordSpan& r) { return r.EndSeconds < from; });
}

void WaterfallMaker::AddTrack(const TonePoint& point) { pending_.Track.push_back(point); }

void WaterfallMaker::AddCandidate(const TonePoint& point) { pending_.Candidates.push_back(point); }

void WaterfallMaker::AddRecord(const RecordSpan& span) {
    const auto at = std::upper_bound(
        pending_.Records.begin(), pending_.Records.end(), span,
        [](const RecordSpan& a, const RecordSpan& b) { return a.StartSeconds < b.StartSeconds; });
    pending_.Records.insert(at, span);
}

Waterfall WaterfallMaker::Take() {
    Waterfall taken = std::move(pending_);
    pending_ = Waterfall{};
    pending_.RowSeconds = taken.RowSeconds;
    pending_.ColumnHz = taken.ColumnHz;
    pending_.Columns = taken.Columns;
    pending_.FirstRow = taken.FirstRow + taken.Rows();
    return taken;
}

}  // namespace orvalt::audio

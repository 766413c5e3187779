// SPDX-License-Identifier: GPL-3.0-or-later
#include "waterfall.h"

#include <algorithm>
#include <cmath>

namespace orvalt::audio {

// Appending to an empty picture (Columns 0) first takes the later picture's row length, column
// width, column count and first row. When the column counts still differ, no rows are added and
// only the marks are appended.
void Waterfall::Append(const Waterfall& later, double keepSeconds) {
    if (Columns == 0) {
        RowSeconds = later.RowSeconds;
        ColumnHz = later.ColumnHz;
        Columns = later.Columns;
        FirstRow = later.FirstRow;
    }
    if (later.Columns == Columns) {
        // Rows continue where this picture's end; a gap (rows forgotten by
        // the maker) is left as quiet rows so times stay right.
        const std::int64_t next = FirstRow + Rows();
        if (later.FirstRow > next && Columns > 0) {
            Levels.resize(Levels.size() + static_cast<std::size_t>((later.FirstRow - next) * Columns), 0);
        }
        // Rows of later that this picture already holds are skipped. For example, FirstRow 10 with
        // 5 rows gives next 15; a later picture from row 13 with 4 rows gives skip 2, so only its
        // rows 15 and 16 are added. After a gap is filled, skip is 0.
        const std::int64_t skip = std::max<std::int64_t>(0, FirstRow + Rows() - later.FirstRow);
        if (skip < later.Rows()) {
            Levels.insert(Levels.end(), later.Levels.begin() + static_cast<std::ptrdiff_t>(skip * Columns),
                          later.Levels.end());
        }
    }
    Track.insert(Track.end(), later.Track.begin(), later.Track.end());
    Candidates.insert(Candidates.end(), later.Candidates.begin(), later.Candidates.end());
    Records.insert(Records.end(), later.Records.begin(), later.Records.end());
    // Trimming needs a positive keep time and a known row length and width; otherwise every row
    // and mark is kept.
    if (keepSeconds <= 0.0 || RowSeconds <= 0.0 || Columns == 0) return;
    // For example, keepSeconds 120 with RowSeconds 0.25 keeps 480 rows, and any rows before them
    // are dropped.
    const auto keepRows = static_cast<std::int64_t>(std::ceil(keepSeconds / RowSeconds));
    const std::int64_t drop = Rows() - keepRows;
    if (drop > 0) {
        Levels.erase(Levels.begin(), Levels.begin() + static_cast<std::ptrdiff_t>(drop * Columns));
        FirstRow += drop;
    }
    // Marks are dropped when they lie before the first kept row's start. A record stays as long as
    // its end lies in the kept rows, even if its start does not.
    const double from = RowStart(FirstRow);
    std::erase_if(Track, [from](const TonePoint& p) { return p.Seconds < from; });
    std::erase_if(Candidates, [from](const TonePoint& p) { return p.Seconds < from; });
    std::erase_if(Records, [from](const RecordSpan& r) { return r.EndSeconds < from; });
}

}  // namespace orvalt::audio

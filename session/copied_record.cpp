// SPDX-License-Identifier: GPL-3.0-or-later
#include "copied_record.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvalt::session {

std::string CopiedRecord::Text() const {
    std::string text;
    // The time line is written only when there is a time with a date that can be formatted;
    // otherwise the text starts with the record line.
    if (Time && Time->HasDate() && AppendUtcText(text, Time->UtcSeconds(), UtcForm::Iso)) text += '\n';
    text += Line + '\n';
    if (!DoubtLine.empty()) text += DoubtLine + '\n';
    return text;
}

NewRecord CopiedRecord::ForArchive() const {
    NewRecord record;
    record.Line = Line;
    record.Time = Time;
    record.Source = Source;
    record.Origin = Origin;
    record.Doubts = Doubts;
    record.Percent = Percent;
    return record;
}

CopiedRecord MakeCopiedRecord(const audio::CopiedItem& item, double startUtc, TimeSource source,
                              std::string origin) {
    CopiedRecord record;
    record.Line = audio::HeardRecord(item);
    record.DoubtLine = audio::DoubtLine(item);
    record.Doubts = audio::CharacterDoubtsOf(item);
    record.Percent.fill(UnknownPercent);
    // Positions past the shorter of the two arrays keep UnknownPercent. Confidences are clamped to
    // 0..1 and rounded: 0.874 gives 87, 1.3 gives 100 and -0.2 gives 0.
    for (std::size_t i = 0; i < item.Confidence.size() && i < record.Percent.size(); ++i) {
        record.Percent[i] =
            static_cast<std::uint8_t>(std::lround(std::clamp(item.Confidence[i], 0.0, 1.0) * 100));
    }
    // floor keeps the whole second the first character falls in: a start of 100.7 plus an offset
    // of 2.5 gives 103.
    const double at = std::floor(startUtc + item.OffsetSeconds);
    // A time no text could hold (past year 9999, say) is no time.
    if (std::string probe; std::isfinite(at) && std::abs(at) < 1e15 &&
                           AppendUtcText(probe, static_cast<std::int64_t>(at), UtcForm::Iso)) {
        record.Time = ReceptionTime::FromUtc(static_cast<std::int64_t>(at));
    }
    record.Source = source;
    record.Origin = std::move(origin);
    return record;
}

}  // namespace orvalt::session

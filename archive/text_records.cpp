// SPDX-License-Identifier: GPL-3.0-or-later
#include "text_records.h"

#include "reception_time.h"
#include "record_line.h"
#include "utf8.h"

namespace orvalt {

namespace {

// What one line of a text, read in order, is to the archive: a record (its
// line from the header on, and its time), the doubt line of the record just
// above (whose columns it marks as written), or nothing.
struct LineRead {
    enum class Kind { Nothing, Record, DoubtLine } What = Kind::Nothing;
    std::string_view Line;
    std::optional<ReceptionTime> Time;
};
// Works out what one line is. A doubt line counts only right after a record that began at column
// 0, since only then is the flag set, so a stamped record never gets one. Any other line clears
// the flag.
LineRead ReadLine(std::string_view line, ReceptionTimeTracker& clock, bool& doubtsMayFollow,
                  StampedLines stamped) {
    if (doubtsMayFollow && IsDoubtLine(line)) {
        doubtsMayFollow = false;
        return {LineRead::Kind::DoubtLine, line, std::nullopt};
    }
    doubtsMayFollow = false;
    const TrackedLine tracked = clock.Feed(line);
    if (tracked.LineKind != TrackedLine::Kind::Record) return {};
    // A RecordStart above 0 means a time stamp came before the header. With Passed, that line
    // yields nothing.
    if (tracked.RecordStart > 0 && stamped == StampedLines::Passed) return {};
    doubtsMayFollow = tracked.RecordStart == 0;
    return {LineRead::Kind::Record, line.substr(tracked.RecordStart), tracked.Time};
}

}  // namespace

std::vector<NewRecord> ArchiveRecordsOfText(std::string_view text, std::string_view origin,
                                            TimeSource stampSource, StampedLines stamped) {
    std::vector<NewRecord> records;
    ReceptionTimeTracker clock;
    text = WithoutByteOrderMark(text);
    bool doubtsMayFollow = false;
    while (!text.empty()) {
        // Splits at LF, CR LF or a lone CR. For example, "a\r\nb" gives end 1 and crLf true, so 3
        // bytes are removed and "b" is left.
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos) {
            text = {};
        } else {
            const bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
            text.remove_prefix(end + (crLf ? 2 : 1));
        }
        const LineRead read = ReadLine(line, clock, doubtsMayFollow, stamped);
        // records is never empty here, because a DoubtLine is only returned after a record has set
        // doubtsMayFollow.
        if (read.What == LineRead::Kind::DoubtLine) records.back().DoubtLine = read.Line;
        if (read.What == LineRead::Kind::Record)
            records.push_back({read.Line, read.Time, stampSource, origin, {}});
    }
    return records;
}

ArchiveTextReader::ArchiveTextReader(std::string origin, TimeSource stampSource, StampedLines stamped)
    : origin_(std::move(origin)), stampSource_(stampSource), stamped_(stamped) {}

void ArchiveTextReader::Feed(std::string_view bytes) {
    carry_.append(bytes);
    std::string_view text = carry_;
    if (!started_) {
        // A piece that is shorter than the byte-order mark and could still be its start waits for
        // more bytes before the mark is judged.
        if (text.size() < ByteOrderMark.size() && ByteOrderMark.starts_with(text)) return;
        text = WithoutByteOrderMark(text);
        started_ = true;
    }
    for (;;) {
        const std::size_t end = text.find_first_of("\r\n");
        // A CR that ends the piece may be the first half of a CR LF.
        if (end == std::string_view::npos || (text[end] == '\r' && end + 1 == text.size())) break;
        // end + 1 is in range because the check above stops at a CR that is the last byte.
        const bool crLf = text[end] == '\r' && text[end + 1] == '\n';
        TakeLine(text.substr(0, end));
        text.remove_prefix(end + (crLf ? 2 : 1));
    }
    // text is a suffix of carry_, so the size difference is what the loop consumed. Only the
    // unfinished line stays.
    carry_.erase(0, carry_.size() - text.size());
}

void ArchiveTextReader::End() {
    std::string_view text = carry_;
    if (!started_) text = WithoutByteOrderMark(text);
    started_ = true;
    // A final CR was held back in Feed while waiting for a possible LF. Here it just ends the
    // line.
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (!text.empty()) TakeLine(text);
    carry_.clear();
    // Clearing the flag lets Ready release the last record.
    doubtsMayFollow_ = false;
}

void ArchiveTextReader::TakeLine(std::string_view line) {
    const LineRead read = ReadLine(line, clock_, doubtsMayFollow_, stamped_);
    if (read.What == LineRead::Kind::DoubtLine) held_.back().DoubtLine.assign(read.Line);
    if (read.What == LineRead::Kind::Record) held_.push_back({std::string(read.Line), {}, read.Time});
}

std::size_t ArchiveTextReader::Ready() const {
    // The newest record is held back while its doubt line may still arrive. For example, 3 held
    // with the flag set gives 2.
    return held_.size() - (doubtsMayFollow_ && !held_.empty() ? 1 : 0);
}

std::vector<NewRecord> ArchiveTextReader::Take() {
    // Records move into taken_ so the returned views point at strings that live until this clear
    // on the next Take.
    taken_.clear();
    const std::size_t ready = Ready();
    for (std::size_t k = 0; k < ready; ++k) {
        taken_.push_back(std::move(held_.front()));
        held_.pop_front();
    }
    std::vector<NewRecord> records;
    records.reserve(taken_.size());
    for (const Held& held : taken_)
        records.push_back({held.Line, held.Time, stampSource_, origin_, held.DoubtLine});
    return records;
}

}  // namespace orvalt

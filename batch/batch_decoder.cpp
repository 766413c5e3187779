// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch_decoder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "csv.h"
#include "diagnostics.h"
#include "utf8.h"

namespace orvalt {

namespace {

// Where the next line end of bytes starts (an LF or a CR), or npos.
std::size_t NextLineEnd(std::string_view bytes) {
    const void* lineFeed = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t lf = lineFeed == nullptr
                               ? bytes.size()
                               : static_cast<std::size_t>(static_cast<const char*>(lineFeed) - bytes.data());
    const void* cr = std::memchr(bytes.data(), '\r', lf);
    if (cr != nullptr) return static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data());
    return lineFeed == nullptr ? std::string_view::npos : lf;
}

}  // namespace

BatchDecoder::BatchDecoder(std::string& out) : out_(out) {}

void BatchDecoder::Feed(std::string_view bytes) {
    if (afterCr_ && !bytes.empty()) {
        afterCr_ = false;
        if (bytes.front() == '\n') bytes.remove_prefix(1);  // the LF of a CR LF cut by the chunk
    }
    while (!bytes.empty()) {
        const std::size_t end = NextLineEnd(bytes);
        if (end == std::string_view::npos) {
            KeepPendingLine();
            CarryPart(bytes);
            return;
        }
        if (open_) {
            CarryPart(bytes.substr(0, end));
            EndCarriedLine();
        } else {
            // The usual case: the whole line lies in this chunk and is read in place.
            TakeLine(bytes.substr(0, end));
        }
        std::size_t next = end + 1;
        if (bytes[end] == '\r') {
            if (next == bytes.size()) {
                afterCr_ = true;
            } else if (bytes[next] == '\n') {
                ++next;
            }
        }
        bytes.remove_prefix(next);
    }
    KeepPendingLine();
}

void BatchDecoder::KeepPendingLine() {
    if (!rowPending_ || pendingView_.data() == pendingLine_.data()) return;
    pendingLine_.assign(pendingView_);
    pendingView_ = pendingLine_;
}

void BatchDecoder::EndOfInput() {
    if (open_) EndCarriedLine();
    FinishRow({});
    afterCr_ = false;
}

void BatchDecoder::FinishRow(std::string_view doubtLine) {
    if (!rowPending_) return;
    const std::uint32_t doubts =
        doubtLine.empty() ? pendingDoubts_ : DiagnosedDoubtMask(pendingView_, doubtLine);
    AppendCsvRecordTail(out_, doubts, pendingView_);
    rowPending_ = false;
}

void BatchDecoder::TakeLine(std::string_view line) {
    if (rowPending_ && IsDoubtLine(line)) {
        FinishRow(line);
        return;
    }
    FinishRow({});
    // A time stamp before the header, as many decoder logs write, makes the
    // rest of the line the record at that time.
    const TrackedLine tracked = clock_.Feed(line);
    if (tracked.LineKind == TrackedLine::Kind::Record) line.remove_prefix(tracked.RecordStart);
    const std::size_t headerEnd = RecordHeaderEnd(line);
    if (headerEnd != std::string_view::npos) {
        ++records_;
        // A long line is written once into exactly the room it needs.
        if (line.size() > out_.capacity() - out_.size()) out_.reserve(out_.size() + line.size() + 4096);
        std::uint32_t doubts = 0;
        const ChannelReadings readings = ReadRecordLine(line, headerEnd, doubts);
        AppendCsvRecordHead(out_, records_, tracked.Time, readings, source_);
        if (line.size() > MostPendingLine || tracked.RecordStart > 0) {
            // No copy's doubt line marks a line like this one.
            AppendCsvRecordTail(out_, doubts, line);
            return;
        }
        rowPending_ = true;
        pendingView_ = line;
        pendingDoubts_ = doubts;
    } else if (tracked.LineKind == TrackedLine::Kind::TimeStamp || IsDoubtLine(line)) {
        // A time line tells when the records below came; a doubt line belongs
        // to the record above. Neither is chatter.
    } else if (HoldsHeaderAfterText(line)) {
        ++headerAfterTextLines_;
    } else if (!IsBlankText(line)) {
        ++passedOverLines_;
    }
}

void BatchDecoder::CarryPart(std::string_view part) {
    open_ = true;
    if (carryState_ == HeaderMatcher::State::Open) {
        std::size_t at = 0;
        carryState_ = carryHeader_.Feed(part, at);
    }
    // A line that is no record is kept only as long as it may hold the header
    // after other text; past a megabyte it is taken as chatter.
    if (carryState_ == HeaderMatcher::State::NoRecord && carry_.size() + part.size() > MostCarriedChatter) {
        carryNonBlank_ = carryNonBlank_ || !IsBlankText(carry_) || !IsBlankText(part);
        carry_.clear();
        carry_.shrink_to_fit();
        carryState_ = HeaderMatcher::State::NoRecord;
        chatterOnly_ = true;
        return;
    }
    if (chatterOnly_) {
        carryNonBlank_ = carryNonBlank_ || !IsBlankText(part);
        return;
    }
    // Grown by a quarter at a time rather than doubled: while it grows, the
    // old and the new buffer live at once, and a line of 100 MB would
    // otherwise need three times its size.
    const std::size_t needed = carry_.size() + part.size();
    if (needed > carry_.capacity())
        carry_.reserve(std::max(needed, carry_.capacity() + carry_.capacity() / 4));
    carry_.append(part);
}

void BatchDecoder::EndCarriedLine() {
    if (chatterOnly_) {
        if (carryNonBlank_) ++passedOverLines_;
    } else {
        TakeLine(carry_);
        KeepPendingLine();
    }
    open_ = false;
    carry_.clear();
    carryHeader_ = HeaderMatcher();
    carryState_ = HeaderMatcher::State::Open;
    carryNonBlank_ = false;
    chatterOnly_ = false;
}

bool FdWriter::Flush() {
    std::string_view pending = buffer_;
    while (error_ == 0 && !pending.empty()) {
        const ssize_t written = ::write(fd_, pending.data(), pending.size());
        if (written < 0) {
            if (errno != EINTR) error_ = errno;
            continue;
        }
        if (written == 0) {
            error_ = EIO;  // no progress and no reason given
            continue;
        }
        pending.remove_prefix(static_cast<std::size_t>(written));
    }
    buffer_.clear();
    return error_ == 0;
}

int DecodeStream(int fd, BatchDecoder& decoder, FdWriter& writer, std::span<char> buffer) {
    bool atStart = true;
    std::size_t kept = 0;  // bytes at the start that may still be a byte order mark
    int error = 0;
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data() + kept, buffer.size() - kept);
        if (count < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        std::string_view bytes(buffer.data(), kept + static_cast<std::size_t>(count));
        if (atStart) {
            // A pipe may hand over the mark a byte at a time.
            if (count > 0 && bytes.size() < ByteOrderMark.size() && ByteOrderMark.starts_with(bytes)) {
                kept = bytes.size();
                continue;
            }
            atStart = false;
            kept = 0;
            if (bytes.starts_with(ByteOrderMark)) bytes.remove_prefix(ByteOrderMark.size());
        }
        decoder.Feed(bytes);
        writer.FlushIfFull();
        if (count == 0 || writer.Error() != 0) break;
    }
    decoder.EndOfInput();
    return error;
}

}  // namespace orvalt

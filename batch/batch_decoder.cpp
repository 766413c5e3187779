// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch_decoder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "csv.h"
#include "frame_format.h"

namespace orvalt {

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool HasNonBlank(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return !IsBlank(c); });
}

std::string_view WithoutTrailingCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

BatchDecoder::BatchDecoder(std::string& out) : out_(out) {}

BatchDecoder::Header BatchDecoder::MatchHeader(std::string_view part, std::size_t& matched,
                                               std::size_t& stop) {
    for (std::size_t k = 0; k < part.size(); ++k) {
        const char c = part[k];
        if (c == ' ') continue;
        if (UpperCaseChar(c) != RecordHeader[matched]) {
            stop = k;
            return Header::NoRecord;
        }
        if (++matched == RecordHeader.size()) return Header::Record;
    }
    return Header::Open;
}

void BatchDecoder::Feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const void* lineFeed = std::memchr(bytes.data(), '\n', bytes.size());
        if (lineFeed == nullptr) {
            CarryPart(bytes);
            return;
        }
        const auto length = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - bytes.data());
        if (open_) {
            CarryPart(bytes.substr(0, length));
            EndCarriedLine(true);
        } else {
            // The usual case: the whole line lies in this chunk and is read in place.
            TakeLine(WithoutTrailingCr(bytes.substr(0, length)));
        }
        bytes.remove_prefix(length + 1);
    }
}

void BatchDecoder::EndOfInput() {
    // A CR at the very end has no LF after it, so it stays in the line.
    if (open_) EndCarriedLine(false);
}

void BatchDecoder::TakeLine(std::string_view line) {
    std::size_t matched = 0;
    std::size_t stop = 0;
    const Header header = MatchHeader(line, matched, stop);
    if (header == Header::Record) {
        IngestTelemetryText(line, *store_);
        if (store_->FrameCount == 1) {
            ++records_;
            AppendCsvRecordRow(out_, records_, store_->Record(1));
            return;
        }
    }
    // Before `stop` the line holds only spaces and header letters.
    const bool nonBlank = matched > 0 || (header == Header::NoRecord && HasNonBlank(line.substr(stop)));
    if (nonBlank) ++passedOverLines_;
}

void BatchDecoder::CarryPart(std::string_view part) {
    open_ = true;
    if (carryHeader_ == Header::NoRecord) {
        // No record: only whether it is blank still matters, not its text.
        carryNonBlank_ = carryNonBlank_ || HasNonBlank(part);
        return;
    }
    if (carryHeader_ == Header::Open) {
        std::size_t stop = 0;
        carryHeader_ = MatchHeader(part, carryMatched_, stop);
        if (carryHeader_ == Header::NoRecord) {
            carryNonBlank_ = carryMatched_ > 0 || HasNonBlank(part.substr(stop));
            carry_.clear();
            return;
        }
    }
    carry_.append(part);
}

void BatchDecoder::EndCarriedLine(bool byLineFeed) {
    if (carryHeader_ == Header::NoRecord) {
        if (carryNonBlank_) ++passedOverLines_;
    } else {
        const std::string_view line = carry_;
        TakeLine(byLineFeed ? WithoutTrailingCr(line) : line);
    }
    open_ = false;
    carry_.clear();
    carryHeader_ = Header::Open;
    carryMatched_ = 0;
    carryNonBlank_ = false;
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

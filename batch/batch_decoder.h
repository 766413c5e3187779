// SPDX-License-Identifier: GPL-3.0-or-later
// The batch decoder's streaming core: bytes in, CSV rows out, one line at a
// time through the window's own record-line rules, with no limit on the
// number of records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "reception_time.h"
#include "record_line.h"

namespace orvalt {

// Cuts its input into lines and appends a CSV row to out for every line that
// carries the header, numbering the records on across inputs. LF, CR LF and a
// lone CR end a line, as in the window's box. Feed takes chunks of any size; a
// line is kept whole only while it may still be a record, so memory grows with
// the longest record line, not with the input.
class BatchDecoder {
  public:
    explicit BatchDecoder(std::string& out);

    void Feed(std::string_view bytes);
    // Ends a last line that had no line end, as the end of a file does.
    void EndOfInput();
    // Where the records that follow come from, for the CSV's Source column.
    void SetSource(std::string source) { source_ = std::move(source); }

    std::uint64_t Records() const { return records_; }
    // Lines without the header that hold at least one non-blank character.
    std::uint64_t PassedOverLines() const { return passedOverLines_; }
    // Lines passed over that hold the header after other text.
    std::uint64_t HeaderAfterTextLines() const { return headerAfterTextLines_; }

  private:
    void TakeLine(std::string_view line);
    // Ends the row of the record on the line before, with the doubts of the
    // copy's doubt line when this is one.
    void FinishRow(std::string_view doubtLine);
    // Copies the waiting record's line before the bytes it lies in go.
    void KeepPendingLine();
    void CarryPart(std::string_view part);
    void EndCarriedLine();

    std::string& out_;
    std::string source_;
    // A record's row waits for the next line, which may be its copy's doubt
    // line: its line (no longer than a record line ever is; a longer one is
    // finished at once), read in place while the bytes it lies in last, and
    // the doubts its text shows.
    static constexpr std::size_t MostPendingLine = 4096;
    bool rowPending_ = false;
    std::string_view pendingView_;
    std::string pendingLine_;
    std::uint32_t pendingDoubts_ = 0;
    std::uint64_t records_ = 0;
    std::uint64_t passedOverLines_ = 0;
    std::uint64_t headerAfterTextLines_ = 0;
    ReceptionTimeTracker clock_;  // the time of the records, from the stamps

    // A CR ended the last chunk: an LF that opens the next one belongs to it.
    bool afterCr_ = false;
    // A line begun in an earlier chunk. It is kept while it may be a record,
    // or may hold the header after other text; a line that is neither is
    // only remembered as blank or not.
    bool open_ = false;
    std::string carry_;
    // A line that is no record is kept up to this size, to be searched for
    // the header after other text; beyond it, it counts as chatter.
    static constexpr std::size_t MostCarriedChatter = std::size_t{1} << 20;
    bool chatterOnly_ = false;
    HeaderMatcher carryHeader_;
    HeaderMatcher::State carryState_ = HeaderMatcher::State::Open;
    bool carryNonBlank_ = false;
};

// Buffered output to a file descriptor that keeps the first write error.
class FdWriter {
  public:
    explicit FdWriter(int fd) : fd_(fd) {}

    std::string& Buffer() { return buffer_; }
    // Writes the buffer out and empties it; after a failure nothing more is
    // written. Returns whether everything so far went out.
    bool Flush();
    void FlushIfFull() {
        if (buffer_.size() >= FlushThreshold) Flush();
    }
    int Error() const { return error_; }

  private:
    // Large enough that writes cost little, small enough for the memory goal.
    static constexpr std::size_t FlushThreshold = std::size_t{256} << 10;

    int fd_;
    std::string buffer_;
    int error_ = 0;
};

// Reads fd to its end in chunks of buffer's size (at least 3 bytes), drops a UTF-8 byte order
// mark at its start and feeds the rest to the decoder, flushing the writer
// after every chunk; then ends the input's last line. Returns 0, or the errno
// of a failed read (what was read before it is decoded). Stops early when the
// writer fails.
int DecodeStream(int fd, BatchDecoder& decoder, FdWriter& writer, std::span<char> buffer);

}  // namespace orvalt

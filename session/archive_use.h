// SPDX-License-Identifier: GPL-3.0-or-later
// The archive as both programs use it: which file, opened to add to or to
// read, records added from a text or as copied values, and the result worded
// the same for the status line and for standard error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "archive.h"
#include "copied_record.h"
#include "text_records.h"

namespace orvalt::session {

// XDG_DATA_HOME and HOME as this process sees them.
ArchiveEnvironment ProcessEnvironment();

// The archive conf.ini names (configured), else the default in the user's data.
ArchiveResult<std::filesystem::path> ChooseArchiveFile(const std::string& configured,
                                                       const ArchiveEnvironment& environment);

// Opened to add to, made on first use. A file of a newer schema is refused,
// "nothing added: …", rather than opened read-only to fail at the add.
ArchiveResult<Archive> OpenToAdd(const std::filesystem::path& file);
// Opened to read only; a missing file is "<file>: no archive there", not made.
ArchiveResult<Archive> OpenToRead(const std::filesystem::path& file);

// "3 records added, 1 already archived", and where copies joined frames
// already there ", 2 frames improved by other copies".
std::string AddedText(const AddCounts& counts);

// Records come in batches of at most this many, each its own transaction, so
// a log of any size is added without being held whole.
inline constexpr std::size_t AddBatchRecords = 20000;

// Adds the records of a text fed piece by piece (a log of any size, or a
// whole text at once). Counts sum over the batches; an error stops the adds
// and the batches added before it stay.
class TextArchiver {
  public:
    TextArchiver(Archive& archive, std::string origin, TimeSource stampSource, StampedLines stamped,
                 std::int64_t nowUtc);

    // An empty text on success, else what went wrong with the archive.
    std::string Feed(std::string_view piece);
    std::string End();
    const AddCounts& Counts() const { return counts_; }

  private:
    std::string AddReady();

    Archive& archive_;
    ArchiveTextReader reader_;
    std::int64_t now_;
    AddCounts counts_;
};

// Adds a whole text's records.
ArchiveResult<AddCounts> AddText(Archive& archive, std::string_view text, std::string origin,
                                 TimeSource stampSource, StampedLines stamped, std::int64_t nowUtc);

// Adds copied records as they are: their times, sources and doubts.
ArchiveResult<AddCounts> AddCopies(Archive& archive, std::span<const CopiedRecord> records,
                                   std::int64_t nowUtc);

}  // namespace orvalt::session

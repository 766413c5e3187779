// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive_use.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace orvalt::session {

// An unset variable is passed on as an empty string, never as a null pointer.
ArchiveEnvironment ProcessEnvironment() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    return {dataHome != nullptr ? dataHome : "", home != nullptr ? home : ""};
}

ArchiveResult<std::filesystem::path> ChooseArchiveFile(const std::string& configured,
                                                       const ArchiveEnvironment& environment) {
    // A configured name is taken as given, with no check that it exists or can be written. Only an
    // empty setting falls back to the default, and that lookup can itself fail.
    if (!configured.empty()) return std::filesystem::path(configured);
    return DefaultArchivePath(environment);
}

ArchiveResult<Archive> OpenToAdd(const std::filesystem::path& file) {
    ArchiveResult<Archive> archive = Archive::Open(file);
    // The refusal comes here, before any add is tried: a read-only archive's own notice is passed
    // on after "nothing added: ". A failed open is returned unchanged.
    if (archive && archive->ReadOnly())
        return ArchiveResult<Archive>::Failure("nothing added: " + archive->Notice());
    return archive;
}

ArchiveResult<Archive> OpenToRead(const std::filesystem::path& file) {
    std::error_code error;
    // Checked first so that opening to read never creates a file. With an error_code, exists also
    // returns false when it cannot tell, so that case reads as no archive too.
    if (!std::filesystem::exists(file, error)) {
        return ArchiveResult<Archive>::Failure(file.string() + ": no archive there");
    }
    return Archive::OpenForReading(file);
}

std::string AddedText(const AddCounts& counts) {
    std::string text = std::to_string(counts.Added);
    // Only the added count changes its noun with the number. The improved part appears only when
    // nonzero: counts 3, 1, 2 give "3 records added, 1 already archived, 2 frames improved by
    // other copies".
    text += counts.Added == 1 ? " record added, " : " records added, ";
    text += std::to_string(counts.AlreadyArchived);
    text += " already archived";
    if (counts.Improved > 0) {
        text += ", ";
        text += std::to_string(counts.Improved);
        text += counts.Improved == 1 ? " frame improved by another copy" : " frames improved by other copies";
    }
    return text;
}

TextArchiver::TextArchiver(Archive& archive, std::string origin, TimeSource stampSource, StampedLines stamped,
                           std::int64_t nowUtc)
    : archive_(archive), reader_(std::move(origin), stampSource, stamped), now_(nowUtc) {}

std::string TextArchiver::AddReady() {
    // Take hands over the records the reader has ready, and an empty batch adds nothing. On
    // failure the archive's text is returned and counts_ keeps only the earlier batches.
    const std::vector<NewRecord> records = reader_.Take();
    if (records.empty()) return {};
    const ArchiveResult<AddCounts> added = archive_.Add(records, now_);
    if (!added) return added.Error();
    counts_ += added.Value();
    return {};
}

std::string TextArchiver::Feed(std::string_view piece) {
    reader_.Feed(piece);
    // An add happens only once AddBatchRecords are ready, which keeps memory bounded. A smaller
    // remainder waits for the next piece or for End.
    return reader_.Ready() >= AddBatchRecords ? AddReady() : std::string();
}

std::string TextArchiver::End() {
    // After End, whatever the reader holds is added, however few records that is.
    reader_.End();
    return AddReady();
}

ArchiveResult<AddCounts> AddText(Archive& archive, std::string_view text, std::string origin,
                                 TimeSource stampSource, StampedLines stamped, std::int64_t nowUtc) {
    TextArchiver archiver(archive, std::move(origin), stampSource, stamped, nowUtc);
    std::string error = archiver.Feed(text);
    // End runs only when Feed succeeded. Any error drops the counts from the result, although the
    // batches added before it stay in the archive.
    if (error.empty()) error = archiver.End();
    if (!error.empty()) return ArchiveResult<AddCounts>::Failure(std::move(error));
    return archiver.Counts();
}

ArchiveResult<AddCounts> AddCopies(Archive& archive, std::span<const CopiedRecord> records,
                                   std::int64_t nowUtc) {
    std::vector<NewRecord> batch;
    batch.reserve(records.size());
    // Each NewRecord is built from its record, and the batch lives until Add returns. ForArchive's
    // values rely on that.
    for (const CopiedRecord& record : records) batch.push_back(record.ForArchive());
    return archive.Add(batch, nowUtc);
}

}  // namespace orvalt::session

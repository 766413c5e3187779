// SPDX-License-Identifier: GPL-3.0-or-later
// The record archive: every decoded record ever added, kept in one SQLite file
// with its reception time, raw line, values, doubt marks and origin. Adds are
// whole or absent (one transaction each, WAL journal), duplicates of an
// archived record are recognised, and reads stream in time order. The chart's
// history comes from pre-aggregated buckets so a channel over years of records
// reads a few thousand rows. No clock, no environment and no global state: the
// caller passes the file, the time of an add and the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "diagnostics.h"
#include "frame_format.h"
#include "reception_time.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvalt {

namespace archive_store {
class BucketCheck;
}

// The schema this program writes; a file with a higher one is opened read-only.
// Version 2 keeps the doubt of each character a copy from sound gave; version
// 3 keeps every copy of a frame and the frame's combined reading; version 4
// notes the network observations copied into it. An older
// file is read as it is and upgraded in place by its first add.
// Version 4 notes the network observations copied into it.
inline constexpr int ArchiveSchemaVersion = 4;

// A value or a one-line message saying what went wrong.
template <class T>
class ArchiveResult {
  public:
    ArchiveResult(T value) : state_(std::move(value)) {}
    static ArchiveResult Failure(std::string message) { return ArchiveResult(Message{std::move(message)}); }

    bool Ok() const { return state_.index() == 0; }
    explicit operator bool() const { return Ok(); }
    T& Value() { return std::get<0>(state_); }
    const T& Value() const { return std::get<0>(state_); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }
    // Empty when Ok().
    const std::string& Error() const {
        static const std::string none;
        return Ok() ? none : std::get<1>(state_).Text;
    }

  private:
    struct Message {
        std::string Text;
    };
    explicit ArchiveResult(Message message) : state_(std::move(message)) {}

    std::variant<T, Message> state_;
};

// The two variables the default location depends on, as the caller read them.
struct ArchiveEnvironment {
    std::string XdgDataHome;
    std::string Home;
};

// $XDG_DATA_HOME/orvalt/archive.sqlite when XDG_DATA_HOME is an absolute path,
// else $HOME/.local/share/orvalt/archive.sqlite; an error when neither helps.
ArchiveResult<std::filesystem::path> DefaultArchivePath(const ArchiveEnvironment& environment);

// How a record's archived time was found. The numbers are stored.
enum class TimeSource : std::uint8_t {
    Stamp = 0,           // a time stamp with its date
    StampDateAdded = 1,  // a stamp without date; the date is the one of the add
    AudioClock = 2,      // the sound's own clock: the sound card's, or a recording's stated start
    Added = 3,           // nothing known: the time the record was added
    FileDate = 4,        // a recording's start guessed from its file's date
};

// Whether a time of this source was read from the text or the sound itself,
// and how good it is: a lower rank is better.
bool TimeIsHeard(TimeSource source);
// Where a time that is not the text's own full stamp came from, as the CSV's
// Source column adds it in brackets ("start time guessed from the file's
// date"); empty for a stamp.
std::string_view TimeSourceNote(TimeSource source);
int TimeRank(TimeSource source);

// One record to add. Line is the record from its header on, as received;
// what it decodes to and which channels are doubtful is worked out here.
struct NewRecord {
    std::string_view Line;
    std::optional<ReceptionTime> Time;
    TimeSource Source = TimeSource::Stamp;  // Stamp, AudioClock or FileDate; ignored without Time
    std::string_view Origin;                // a file name, "paste", "sound card"
    // A copy from sound's doubt line below the record ("~" and a confidence
    // digit under each character it was unsure of), as written; or empty.
    std::string_view DoubtLine = {};
    // A copied record handed over as a value: the confidence digit of each
    // character, used instead of a doubt line.
    std::optional<CharacterDoubts> Doubts = std::nullopt;
    // And the copier's confidence in percent, where it gives one; kept so
    // copies of one frame weigh their characters finely.
    std::optional<CharacterPercent> Percent = std::nullopt;
};

// A network observation whose recording was copied: noted with its records,
// in the same transaction, so a fetch again skips it.
struct ObservationNote {
    std::string Network;  // the API's base address
    std::int64_t Id = 0;
    long StationId = 0;
    std::string StationName;
    std::optional<double> Latitude, Longitude, Altitude;
    std::int64_t StartUtc = 0;
    std::size_t Records = 0;
};

struct AddCounts {
    std::size_t Added = 0;  // copies kept: new frames and new copies of frames
    std::size_t AlreadyArchived = 0;
    std::size_t NotRecords = 0;  // lines whose normalised form lacks the header
    // Frames another copy joined (see SameFrameSeconds in frame_copies.h).
    std::size_t Improved = 0;

    AddCounts& operator+=(const AddCounts& other) {
        Added += other.Added;
        AlreadyArchived += other.AlreadyArchived;
        NotRecords += other.NotRecords;
        Improved += other.Improved;
        return *this;
    }
};

// A record counts as already archived when a copy with the same 90
// characters after the header (normalised) is archived at most this many
// seconds away; when either time is only a guess (not heard, see
// TimeIsHeard), at most the second many. The better of the two times is kept.
// A record that is not the same but reads like an archived frame (see
// SameFrame in frame_copies.h) joins that frame as another copy.
inline constexpr std::int64_t DuplicateWindowSeconds = 60;
inline constexpr std::int64_t GuessedDuplicateWindowSeconds = 3 * 3600;

// Both bounds inclusive, UTC seconds; an absent bound is open.
struct TimeRange {
    std::optional<std::int64_t> Since;
    std::optional<std::int64_t> Until;
};

// One archived record as a cursor shows it. The views stay valid until the
// cursor moves on.
struct ArchivedRecord {
    std::int64_t Time = 0;  // UTC seconds
    TimeSource Source = TimeSource::Stamp;
    std::string_view RawLine;
    ChannelValues Values{};
    std::uint32_t DoubtMask = 0;  // bit c set: channel c doubtful
    std::string_view Origin;
    // The confidence digit of each character a copy from sound was unsure of
    // (NoDoubt elsewhere); empty when it marked none or the record came from text.
    std::span<const std::uint8_t> CharacterDoubts;
    // How many copies the frame's reading combines, and for more than one
    // how many of them read each character of the normalised record so
    // (empty for one).
    int Copies = 1;
    std::span<const std::uint8_t> Agreeing;
    // Channels whose value looked unusual against the channel's history and
    // its group's range when the frame was archived, bit c for channel c.
    std::uint32_t UnusualMask = 0;
    // What names the frame in the file, with Time (see CopiesOf).
    std::int64_t Key = 0;

    bool Doubtful(int channel) const { return (DoubtMask >> channel) & 1U; }
};

// One copy of an archived frame as it was added.
struct ArchivedCopy {
    std::int64_t Time = 0;
    TimeSource Source = TimeSource::Stamp;
    std::string Origin;
    std::string RawLine;
    ChannelValues Values{};
    std::uint32_t DoubtMask = 0;
    // Its confidence digits where it was unsure (NoDoubt elsewhere); empty
    // for a copy from text or one that marked nothing.
    std::vector<std::uint8_t> CharacterDoubts;
};

// Streams records in time order, one row at a time; the row is reused, so a
// read costs no allocation per record. Keeps the archive's connection open
// while it lives.
class RecordCursor {
  public:
    RecordCursor(RecordCursor&& other) noexcept;
    RecordCursor& operator=(RecordCursor&& other) noexcept;
    ~RecordCursor();

    // Moves to the next record; false at the end or on an error (see Error).
    bool Next();
    const ArchivedRecord& Record() const { return row_; }
    // Empty unless reading stopped on an error, or found at the end that
    // records it should have given could not be read (a damaged file: the
    // records read are still right).
    const std::string& Error() const { return error_; }

  private:
    friend class Archive;
    RecordCursor(std::shared_ptr<sqlite3> db, sqlite3_stmt* statement, std::vector<std::string> origins,
                 std::filesystem::path file, TimeRange range,
                 std::unique_ptr<archive_store::BucketCheck> check);

    std::shared_ptr<sqlite3> db_;
    sqlite3_stmt* statement_ = nullptr;
    std::vector<std::string> origins_;  // by origin id
    std::filesystem::path file_;
    TimeRange range_;  // the statement reads whole buckets around it
    std::unique_ptr<archive_store::BucketCheck> check_;
    ArchivedRecord row_;
    std::string error_;
};

// Consecutive records with no gap longer than the pass gap.
struct Pass {
    std::int64_t Start = 0;
    std::int64_t End = 0;
    std::size_t Records = 0;
    std::size_t Copies = 0;            // of its records together
    std::vector<std::string> Origins;  // in order of first appearance
};

inline constexpr std::int64_t DefaultPassGapSeconds = 600;

// One pixel column of the history chart.
struct EnvelopeColumn {
    bool HasData = false;
    double Min = 0;
    double Max = 0;
    bool Doubtful = false;  // a record in the column has the channel doubtful
    bool Unusual = false;   // a record in the column has the channel unusual
};

// One open archive file. Use an Archive (and its cursors) from one thread at
// a time; other threads and processes open their own.
class Archive {
  public:
    // Opens the archive file, making it and its parent folders on first use.
    // A file that is no archive, damaged or of an unknown kind is refused and
    // left untouched; one of a newer schema is opened read-only (Notice says
    // why).
    static ArchiveResult<Archive> Open(const std::filesystem::path& file);
    // Opens an existing archive for reading only: nothing is made or
    // changed, and a file in a folder this user cannot write is read too.
    // Notice is empty unless the schema is newer.
    static ArchiveResult<Archive> OpenForReading(const std::filesystem::path& file);

    Archive(Archive&&) noexcept = default;
    Archive& operator=(Archive&&) noexcept = default;
    ~Archive();

    const std::filesystem::path& File() const { return file_; }
    bool ReadOnly() const { return readOnly_; }
    // The schema version of the file as it stands.
    int Schema() const { return schema_; }
    // Why an archive opened to add to is read-only; empty otherwise.
    const std::string& Notice() const { return notice_; }

    // Adds a batch in one transaction: all of it or, on an error, none.
    // nowUtc is the time of the add: records without a time take it, and a
    // time without date takes the date that puts it closest before it.
    // With a note, the observation they were copied from is noted with them.
    ArchiveResult<AddCounts> Add(std::span<const NewRecord> batch, std::int64_t nowUtc,
                                 const ObservationNote* note = nullptr);
    // Whether the observation was noted by an add.
    ArchiveResult<bool> HasObservation(const std::string& network, std::int64_t id) const;
    // Whether the copy of `time` reading `frame` (normalised) was shared
    // with the server; and noting that it was, at nowUtc.
    ArchiveResult<bool> WasShared(const std::string& server, std::int64_t time,
                                  const std::string& frame) const;
    ArchiveResult<bool> NoteShared(const std::string& server, std::int64_t time, const std::string& frame,
                                   std::int64_t nowUtc);

    ArchiveResult<RecordCursor> Records(const TimeRange& range = {}) const;
    // Every copy of a frame a cursor gave, in the order they were added; a
    // frame of one copy gives itself.
    ArchiveResult<std::vector<ArchivedCopy>> CopiesOf(const ArchivedRecord& frame) const;
    ArchiveResult<std::uint64_t> Count(const TimeRange& range = {}) const;
    // The time of the latest record in range; nullopt when it holds none.
    ArchiveResult<std::optional<std::int64_t>> Latest(const TimeRange& range = {}) const;

    ArchiveResult<std::vector<Pass>> Passes(const TimeRange& range = {},
                                            std::int64_t maxGapSeconds = DefaultPassGapSeconds) const;

    // Minimum and maximum of one channel (0..29) in each of `columns` equal
    // slices of [t0, t1]. Where a column spans at least one bucket the
    // buckets are read, each placed in the column of its middle, so a value
    // may show up to half a column from its own; narrower columns and the
    // ends of the range read the records themselves.
    ArchiveResult<std::vector<EnvelopeColumn>> Envelope(int channel, std::int64_t t0, std::int64_t t1,
                                                        int columns) const;

    // SQLite's full integrity check: "ok", or what it found.
    ArchiveResult<std::string> IntegrityCheck() const;

  private:
    Archive(std::filesystem::path file, std::shared_ptr<sqlite3> db, bool readOnly, std::string notice);

    std::filesystem::path file_;
    std::shared_ptr<sqlite3> db_;
    bool readOnly_ = false;
    int schema_ = ArchiveSchemaVersion;
    std::string notice_;
};

}  // namespace orvalt

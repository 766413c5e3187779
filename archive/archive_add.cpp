// SPDX-License-Identifier: GPL-3.0-or-later
// The writing half of the archive: adding records, the duplicate rule, the
// copies of one frame and the upgrade of older files. Open and the schema of
// a new file live in archive.cpp, reading in archive_read.cpp.
#include "archive.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "archive_store.h"
#include "diagnostics.h"
#include "frame_copies.h"
#include "plausibility.h"
#include "record_line.h"

namespace orvalt {

namespace {

using namespace archive_store;

// A time stamp without date is taken as the latest such time no later than
// this after the add, which allows for a slow clock at the receiving station.
constexpr std::int64_t ClockSlackSeconds = 600;

constexpr std::size_t BodyLength = RecordLength - RecordHeader.size();

// The steps from each older schema to the next, in order; each runs once,
// inside the transaction of the add that finds the file at its version.
struct Upgrade {
    int From;
    const char* Sql;
    const char* MoreSql = nullptr;
};
constexpr Upgrade Upgrades[] = {
    // The doubt of each character a copy from sound marked; none for older rows.
    {1, "ALTER TABLE record ADD COLUMN confidence BLOB"},
    // Copies of one frame; every older record is a frame of one copy.
    {2,
     "ALTER TABLE record ADD COLUMN copies INTEGER NOT NULL DEFAULT 1;"
     "ALTER TABLE record ADD COLUMN agree BLOB;"
     "ALTER TABLE record ADD COLUMN unusual INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE envelope_bucket ADD COLUMN unusual INTEGER NOT NULL DEFAULT 0;",
     CopyTableSql},
    // The network observations copied, and the copies shared.
    {3, NetworkTablesSql},
};

// The normalised 90 characters after the header, or nullopt for no record.
std::optional<std::string_view> Body(std::string_view normalised) {
    if (!normalised.starts_with(RecordHeader)) return std::nullopt;
    return normalised.substr(RecordHeader.size(), BodyLength);
}

// FNV-1a: a cheap key that lets the duplicate check find candidates by index;
// equal keys are confirmed by comparing the bodies.
std::int64_t BodyKey(std::string_view body) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : body) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return static_cast<std::int64_t>(hash);
}

struct Bucket {
    std::int64_t Records = 0;
    std::uint32_t Doubt = 0;
    std::uint32_t Unusual = 0;
    Extent Range{};

    void Take(const ChannelValues& values, std::uint32_t doubt, std::uint32_t unusual) {
        Unusual |= unusual;
        for (std::size_t c = 0; c < values.size(); ++c) {
            Range.Min[c] = Records == 0 ? values[c] : std::min(Range.Min[c], values[c]);
            Range.Max[c] = Records == 0 ? values[c] : std::max(Range.Max[c], values[c]);
        }
        ++Records;
        Doubt |= doubt;
    }
    void Merge(const Bucket& other) {
        if (other.Records == 0) return;
        for (std::size_t c = 0; c < ChannelCount; ++c) {
            Range.Min[c] = Records == 0 ? other.Range.Min[c] : std::min(Range.Min[c], other.Range.Min[c]);
            Range.Max[c] = Records == 0 ? other.Range.Max[c] : std::max(Range.Max[c], other.Range.Max[c]);
        }
        Records += other.Records;
        Doubt |= other.Doubt;
        Unusual |= other.Unusual;
    }
};

// The archived time and its source for a record added at nowUtc.
std::pair<std::int64_t, TimeSource> ArchivedTime(const NewRecord& record, std::int64_t nowUtc) {
    if (!record.Time) return {nowUtc, TimeSource::Added};
    if (record.Time->HasDate()) {
        const bool fromSound =
            record.Source == TimeSource::AudioClock || record.Source == TimeSource::FileDate;
        return {record.Time->UtcSeconds(), fromSound ? record.Source : TimeSource::Stamp};
    }
    const std::int64_t latest = nowUtc + ClockSlackSeconds;
    std::int64_t time = FloorDiv(latest, SecondsPerDay) * SecondsPerDay + record.Time->SecondsOfDay();
    if (time > latest) time -= SecondsPerDay;
    return {time, TimeSource::StampDateAdded};
}

class Transaction {
  public:
    explicit Transaction(sqlite3* db) : db_(db) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (!sqlite3_get_autocommit(db_)) Execute(db_, "ROLLBACK");
    }

  private:
    sqlite3* db_;
};

// A copy as the archive keeps it: the record row of a frame of one copy, or
// a copy row.
struct StoredCopy {
    std::int64_t Time = 0;
    TimeSource Source = TimeSource::Stamp;
    std::int64_t Origin = 0;
    std::string Line;
    std::string Normalised;
    bool Heard = false;
    CharacterDoubts Doubts = FrameCopy::NoDoubts();
    CharacterPercent Percent = FrameCopy::NoDoubts();
    bool InCopyTable = false;

    FrameCopy View() const { return {Normalised, Heard, Doubts, Percent}; }
    void TakeConfidence(std::span<const unsigned char> blob) {
        Doubts = DoubtsOf(blob);
        Percent = PercentOf(blob);
    }
    // The confidence column's bytes for it, in buffer; empty for a copy from text.
    std::span<const unsigned char> Confidence(std::array<unsigned char, 2 * DoubtBytes>& buffer) const {
        if (!Heard) return {};
        std::ranges::copy(Doubts, buffer.begin());
        const bool fine = std::ranges::any_of(Percent, [](std::uint8_t p) { return p != UnknownPercent; });
        if (fine) std::ranges::copy(Percent, buffer.begin() + DoubtBytes);
        return std::span<const unsigned char>(buffer).first(fine ? 2 * DoubtBytes : DoubtBytes);
    }
};

// A line's own doubtful channels, as the window finds them.
std::uint32_t TextDoubts(std::string_view line) { return TextDoubtMask(line, RecordHeaderEnd(line)); }

// One add's work inside its transaction: the statements it needs, the
// buckets it touched and its counts.
class Adder {
  public:
    Adder(sqlite3* db, const std::filesystem::path& file, std::int64_t nowUtc)
        : db_(db),
          file_(file),
          now_(nowUtc),
          findSame_(db,
                    "SELECT time, time_source, raw_line FROM record WHERE body_key = ?1 AND time BETWEEN ?2 "
                    "AND ?3 AND copies = 1"),
          findSameCopy_(db,
                        "SELECT rowid, time, time_source, raw_line, frame_time, frame_key FROM copy "
                        "WHERE body_key = ?1 AND time BETWEEN ?2 AND ?3"),
          retime_(db,
                  "UPDATE OR IGNORE record SET time = ?1, time_source = ?2, origin = ?3 "
                  "WHERE time = ?4 AND body_key = ?5"),
          retimeCopy_(db, "UPDATE copy SET time = ?1, time_source = ?2, origin = ?3 WHERE rowid = ?4"),
          nearby_(db,
                  "SELECT time, body_key, time_source, raw_line, confidence, copies FROM record "
                  "WHERE time BETWEEN ?1 AND ?2"),
          frameRow_(db,
                    "SELECT time_source, origin, raw_line, confidence, copies FROM record "
                    "WHERE time = ?1 AND body_key = ?2"),
          frameCopies_(db,
                       "SELECT time, time_source, origin, raw_line, confidence FROM copy "
                       "WHERE frame_time = ?1 AND frame_key = ?2 ORDER BY rowid"),
          dropFrame_(db, "DELETE FROM record WHERE time = ?1 AND body_key = ?2"),
          insert_(db,
                  "INSERT OR IGNORE INTO record(time, body_key, time_source, origin, doubt, raw_line, "
                  "vals, confidence, copies, agree, unusual) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"),
          insertCopy_(
              db,
              "INSERT INTO copy(frame_time, frame_key, time, body_key, time_source, origin, raw_line, "
              "confidence) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"),
          moveCopies_(
              db, "UPDATE copy SET frame_time = ?1, frame_key = ?2 WHERE frame_time = ?3 AND frame_key = ?4"),
          findOrigin_(db, "SELECT id FROM origin WHERE name = ?1"),
          insertOrigin_(db, "INSERT INTO origin(name) VALUES (?1)"),
          readBucket_(
              db,
              "SELECT records, doubt, extent, unusual FROM envelope_bucket WHERE width = ?1 AND start = ?2"),
          writeBucket_(
              db,
              "INSERT OR REPLACE INTO envelope_bucket(width, start, records, doubt, extent, unusual) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
          countRecords_(db, "SELECT count(*) FROM record WHERE time BETWEEN ?1 AND ?2") {}

    bool Prepared() const {
        for (const Statement* statement :
             {&findSame_, &findSameCopy_, &retime_, &retimeCopy_, &nearby_, &frameRow_, &frameCopies_,
              &dropFrame_, &insert_, &insertCopy_, &moveCopies_, &findOrigin_, &insertOrigin_, &readBucket_,
              &writeBucket_, &countRecords_}) {
            if (!statement->Prepared()) return false;
        }
        return true;
    }

    // Judges the batch's values against the channels' history, before any
    // of it is taken: the archive's records before it, then the batch itself
    // in time order, a pass at a time. False on a failed read.
    bool Judge(std::span<const NewRecord> batch);
    // False on an SQLite failure; Problem() then names anything more than
    // SQLite's own message. index: the record's place in the judged batch.
    bool Take(const NewRecord& record, std::size_t index);
    // Writes the buckets of everything taken.
    bool Finish();

    AddCounts Counts() {
        counts_.Improved = improved_.size();
        return counts_;
    }
    const std::string& Problem() const { return problem_; }

  private:
    using FrameId = std::pair<std::int64_t, std::int64_t>;  // time, body key

    std::optional<std::int64_t> OriginId(std::string_view name);
    // An identical copy within the duplicate window: counted, and its time
    // improved where this one's is better. Nullopt on a failure.
    std::optional<bool> TakeIfArchived(const std::string& body, std::int64_t key, std::int64_t time,
                                       TimeSource source, std::string_view origin);
    // The frame a copy reads like, if any, in found; false on a failure.
    bool SameFrameNearby(const FrameCopy& copy, std::int64_t time, TimeSource copySource,
                         std::optional<FrameId>& found);
    // The copies a frame holds now.
    bool LoadCopies(const FrameId& frame, std::vector<StoredCopy>& copies);
    // Writes a frame again from its copies (one of them maybe new), under
    // the time of its best copy and the key of its combined reading.
    // joined: a new copy is among them.
    bool Rewrite(const FrameId& frame, std::vector<StoredCopy>& copies, bool joined);
    bool InsertFrame(std::int64_t time, std::int64_t key, const StoredCopy& best, std::string_view line,
                     const CharacterDoubts& doubts, int copies, const std::uint8_t* agreeing,
                     const ChannelValues& values, std::uint32_t doubt);
    void MarkStale(std::int64_t time) {
        for (const std::int64_t width : BucketWidths) stale_.emplace(width, BucketStart(time, width));
    }

    sqlite3* db_;
    const std::filesystem::path& file_;
    std::int64_t now_;
    Statement findSame_, findSameCopy_, retime_, retimeCopy_, nearby_, frameRow_, frameCopies_, dropFrame_,
        insert_, insertCopy_, moveCopies_, findOrigin_, insertOrigin_, readBucket_, writeBucket_,
        countRecords_;

    AddCounts counts_;
    std::unordered_map<std::string, std::int64_t> origins_;
    std::map<std::pair<std::int64_t, std::int64_t>, Bucket> buckets_;
    // Buckets a record left, joined or changed in: counted again whole once
    // every record is in.
    std::set<std::pair<std::int64_t, std::int64_t>> stale_;
    std::set<FrameId> improved_;
    // Per record of the batch: its values, doubtful channels and which
    // ranges judge it (an index into ranges_).
    std::vector<ChannelValues> values_;
    std::vector<std::uint32_t> doubts_;
    std::vector<std::uint32_t> rangesOf_;
    std::vector<ChannelRanges> ranges_;
    std::size_t current_ = 0;
    std::string problem_;
    std::string normalised_;
    std::string candidate_;
};

std::optional<std::int64_t> Adder::OriginId(std::string_view name) {
    if (const auto known = origins_.find(std::string(name)); known != origins_.end()) return known->second;
    findOrigin_.Reset();
    findOrigin_.Bind(1, name);
    std::int64_t id = 0;
    const int code = findOrigin_.Step();
    if (code == SQLITE_ROW) {
        id = findOrigin_.Int(0);
    } else if (code == SQLITE_DONE) {
        insertOrigin_.Reset();
        insertOrigin_.Bind(1, name);
        if (insertOrigin_.Step() != SQLITE_DONE) return std::nullopt;
        id = sqlite3_last_insert_rowid(db_);
    } else {
        return std::nullopt;
    }
    origins_.emplace(std::string(name), id);
    return id;
}

std::optional<bool> Adder::TakeIfArchived(const std::string& body, std::int64_t key, std::int64_t time,
                                          TimeSource source, std::string_view origin) {
    const auto window = [&](TimeSource archived) {
        return TimeIsHeard(source) && TimeIsHeard(archived) ? DuplicateWindowSeconds
                                                            : GuessedDuplicateWindowSeconds;
    };
    // A frame of one copy: the record row is the copy.
    findSame_.Reset();
    findSame_.Bind(1, key);
    findSame_.Bind(2, time - GuessedDuplicateWindowSeconds);
    findSame_.Bind(3, time + GuessedDuplicateWindowSeconds);
    std::optional<std::pair<std::int64_t, TimeSource>> same;
    for (int code = findSame_.Step(); !same; code = findSame_.Step()) {
        if (code == SQLITE_DONE) break;
        if (code != SQLITE_ROW) return std::nullopt;
        const std::int64_t at = findSame_.Int(0);
        const auto archived = static_cast<TimeSource>(findSame_.Int(1));
        if (at < time - window(archived) || at > time + window(archived)) continue;
        candidate_ = NormaliseLine(findSame_.Text(2));
        if (Body(candidate_) == body) same.emplace(at, archived);
    }
    if (same) {
        ++counts_.AlreadyArchived;
        if (TimeRank(source) >= TimeRank(same->second) || same->first == time) return true;
        // The copy archived before has a worse time: it takes this one.
        const auto id = OriginId(origin);
        if (!id) return std::nullopt;
        retime_.Reset();
        retime_.Bind(1, time);
        retime_.Bind(2, static_cast<std::int64_t>(source));
        retime_.Bind(3, *id);
        retime_.Bind(4, same->first);
        retime_.Bind(5, key);
        if (retime_.Step() != SQLITE_DONE) return std::nullopt;
        if (sqlite3_changes(db_) == 0) return true;
        MarkStale(same->first);
        MarkStale(time);
        return true;
    }

    // A copy among the copies of a frame.
    findSameCopy_.Reset();
    findSameCopy_.Bind(1, key);
    findSameCopy_.Bind(2, time - GuessedDuplicateWindowSeconds);
    findSameCopy_.Bind(3, time + GuessedDuplicateWindowSeconds);
    std::optional<std::int64_t> copyRow;
    std::int64_t copyTime = 0;
    TimeSource copySource = TimeSource::Stamp;
    FrameId frame;
    for (int code = findSameCopy_.Step(); !copyRow; code = findSameCopy_.Step()) {
        if (code == SQLITE_DONE) break;
        if (code != SQLITE_ROW) return std::nullopt;
        const std::int64_t at = findSameCopy_.Int(1);
        const auto archived = static_cast<TimeSource>(findSameCopy_.Int(2));
        if (at < time - window(archived) || at > time + window(archived)) continue;
        candidate_ = NormaliseLine(findSameCopy_.Text(3));
        if (Body(candidate_) != body) continue;
        copyRow = findSameCopy_.Int(0);
        copyTime = at;
        copySource = archived;
        frame = {findSameCopy_.Int(4), findSameCopy_.Int(5)};
    }
    if (!copyRow) return false;
    ++counts_.AlreadyArchived;
    if (TimeRank(source) >= TimeRank(copySource) || copyTime == time) return true;
    const auto id = OriginId(origin);
    if (!id) return std::nullopt;
    retimeCopy_.Reset();
    retimeCopy_.Bind(1, time);
    retimeCopy_.Bind(2, static_cast<std::int64_t>(source));
    retimeCopy_.Bind(3, *id);
    retimeCopy_.Bind(4, *copyRow);
    if (retimeCopy_.Step() != SQLITE_DONE) return std::nullopt;
    // The frame may take the better time.
    std::vector<StoredCopy> copies;
    if (!LoadCopies(frame, copies) || !Rewrite(frame, copies, false)) return std::nullopt;
    return true;
}

bool Adder::SameFrameNearby(const FrameCopy& copy, std::int64_t time, TimeSource copySource,
                            std::optional<FrameId>& found) {
    nearby_.Reset();
    found.reset();
    // A time that is only a guess (the time of the add, a file's date, a
    // date taken from the add) says nothing of which frame a copy is: a log
    // without stamps puts all its records at one second.
    if (!TimeIsHeard(copySource)) return true;
    nearby_.Bind(1, time - SameFrameSeconds);
    nearby_.Bind(2, time + SameFrameSeconds);
    int foundAgreeing = 0;
    std::int64_t foundDistance = 0;
    int code = SQLITE_ROW;
    for (code = nearby_.Step(); code == SQLITE_ROW; code = nearby_.Step()) {
        const std::int64_t at = nearby_.Int(0);
        const auto source = static_cast<TimeSource>(nearby_.Int(2));
        if (!TimeIsHeard(source)) continue;
        NormaliseLineInto(nearby_.Text(3), candidate_);
        const auto confidence = nearby_.Blob(4);
        const FrameCopy frame{candidate_, nearby_.Int(5) > 1 || HeardCopy(!confidence.empty(), source),
                              DoubtsOf(confidence), PercentOf(confidence)};
        const std::int64_t distance = at > time ? at - time : time - at;
        // Two frames cannot start closer than one takes to send: copies
        // timed by the sound within that are one frame, whatever their
        // counters read (a copier is least sure of a record's first
        // characters).
        const bool oneSending = source == TimeSource::AudioClock && copySource == TimeSource::AudioClock &&
                                distance <= OneFrameSeconds;
        if (!oneSending && !CountersAgree(copy, frame)) continue;
        const Agreement agreement = AgreeingCharacters(copy, frame);
        if (!Enough(agreement)) continue;
        const int agreeing = agreement.Alike;
        if (!found || agreeing > foundAgreeing || (agreeing == foundAgreeing && distance < foundDistance)) {
            found = FrameId{at, nearby_.Int(1)};
            foundAgreeing = agreeing;
            foundDistance = distance;
        }
    }
    return code == SQLITE_DONE;
}

bool Adder::LoadCopies(const FrameId& frame, std::vector<StoredCopy>& copies) {
    frameRow_.Reset();
    frameRow_.Bind(1, frame.first);
    frameRow_.Bind(2, frame.second);
    if (frameRow_.Step() != SQLITE_ROW) return false;
    if (frameRow_.Int(4) <= 1) {
        StoredCopy& copy = copies.emplace_back();
        copy.Time = frame.first;
        copy.Source = static_cast<TimeSource>(frameRow_.Int(0));
        copy.Origin = frameRow_.Int(1);
        copy.Line = frameRow_.Text(2);
        copy.Normalised = NormaliseLine(copy.Line);
        const auto confidence = frameRow_.Blob(3);
        copy.Heard = HeardCopy(!confidence.empty(), copy.Source);
        copy.TakeConfidence(confidence);
        return true;
    }
    frameCopies_.Reset();
    frameCopies_.Bind(1, frame.first);
    frameCopies_.Bind(2, frame.second);
    int code = SQLITE_ROW;
    for (code = frameCopies_.Step(); code == SQLITE_ROW; code = frameCopies_.Step()) {
        StoredCopy& copy = copies.emplace_back();
        copy.Time = frameCopies_.Int(0);
        copy.Source = static_cast<TimeSource>(frameCopies_.Int(1));
        copy.Origin = frameCopies_.Int(2);
        copy.Line = frameCopies_.Text(3);
        copy.Normalised = NormaliseLine(copy.Line);
        const auto confidence = frameCopies_.Blob(4);
        copy.Heard = HeardCopy(!confidence.empty(), copy.Source);
        copy.TakeConfidence(confidence);
        copy.InCopyTable = true;
    }
    return code == SQLITE_DONE;
}

bool Adder::InsertFrame(std::int64_t time, std::int64_t key, const StoredCopy& best, std::string_view line,
                        const CharacterDoubts& doubts, int copies, const std::uint8_t* agreeing,
                        const ChannelValues& values, std::uint32_t doubt) {
    const std::uint32_t unusual =
        UnusualMask(values, ranges_.empty() ? nullptr : &ranges_[rangesOf_[current_]]) & ~doubt;
    insert_.Reset();
    insert_.Bind(1, time);
    insert_.Bind(2, key);
    insert_.Bind(3, static_cast<std::int64_t>(best.Source));
    insert_.Bind(4, best.Origin);
    insert_.Bind(5, static_cast<std::int64_t>(doubt));
    insert_.Bind(6, line);
    insert_.BindBlob(7, values.data(), ValuesBytes);
    // A copy from sound keeps its confidences even where it marked nothing:
    // they weigh its characters when another copy comes.
    std::array<unsigned char, 2 * DoubtBytes> buffer{};
    if (copies == 1) {
        const auto confidence = best.Confidence(buffer);
        if (!confidence.empty()) insert_.BindBlob(8, confidence.data(), confidence.size());
    } else if (AnyMarked(doubts)) {
        insert_.BindBlob(8, doubts.data(), doubts.size());
    }
    insert_.Bind(9, static_cast<std::int64_t>(copies));
    if (agreeing != nullptr) insert_.BindBlob(10, agreeing, RecordLength);
    insert_.Bind(11, static_cast<std::int64_t>(unusual));
    if (insert_.Step() != SQLITE_DONE) return false;
    if (sqlite3_changes(db_) == 0) return true;  // the caller tells
    for (const std::int64_t width : BucketWidths) {
        buckets_[{width, BucketStart(time, width)}].Take(values, doubt, unusual);
    }
    return true;
}

bool Adder::Rewrite(const FrameId& frame, std::vector<StoredCopy>& copies, bool joined) {
    std::vector<FrameCopy> views;
    views.reserve(copies.size());
    for (const StoredCopy& copy : copies) views.push_back(copy.View());
    const CombinedReading combined = CombineCopies(views);

    // The frame keeps the best time of its copies, the earliest added
    // among equals.
    std::size_t timed = 0;
    for (std::size_t k = 1; k < copies.size(); ++k) {
        if (TimeRank(copies[k].Source) < TimeRank(copies[timed].Source)) timed = k;
    }
    const std::string line =
        combined.SameAsClosest ? copies[combined.Closest].Line : GroupedRecord(combined.Normalised);
    NormaliseLineInto(line, candidate_);
    const std::int64_t key = BodyKey(*Body(candidate_));
    const FrameId next{copies[timed].Time, key};

    dropFrame_.Reset();
    dropFrame_.Bind(1, frame.first);
    dropFrame_.Bind(2, frame.second);
    if (dropFrame_.Step() != SQLITE_DONE) return false;
    StoredCopy framed = copies[timed];
    framed.Heard = true;  // a combined reading carries its confidences
    // Red in the window is red here: the text's own doubts and those of the
    // combination.
    if (!InsertFrame(next.first, next.second, framed, line, combined.Doubts, static_cast<int>(copies.size()),
                     combined.Agreeing.data(), DecodeChannelValues(candidate_),
                     TextDoubts(line) | CharacterDoubtMask(combined.Doubts))) {
        return false;
    }
    if (sqlite3_changes(db_) == 0) {
        problem_ = "archive " + Quoted(file_) +
                   ": two frames read alike at the same second; nothing was added, the file is left as it is";
        return false;
    }
    MarkStale(frame.first);
    MarkStale(next.first);
    // A frame joined twice in one add counts once.
    if (improved_.erase(frame) > 0 || joined) improved_.insert(next);

    moveCopies_.Reset();
    moveCopies_.Bind(1, next.first);
    moveCopies_.Bind(2, next.second);
    moveCopies_.Bind(3, frame.first);
    moveCopies_.Bind(4, frame.second);
    if (moveCopies_.Step() != SQLITE_DONE) return false;
    for (StoredCopy& copy : copies) {
        if (copy.InCopyTable) continue;
        const auto body = Body(copy.Normalised);
        insertCopy_.Reset();
        insertCopy_.Bind(1, next.first);
        insertCopy_.Bind(2, next.second);
        insertCopy_.Bind(3, copy.Time);
        insertCopy_.Bind(4, BodyKey(body.value_or(std::string_view())));
        insertCopy_.Bind(5, static_cast<std::int64_t>(copy.Source));
        insertCopy_.Bind(6, copy.Origin);
        insertCopy_.Bind(7, copy.Line);
        std::array<unsigned char, 2 * DoubtBytes> buffer{};
        const auto confidence = copy.Confidence(buffer);
        if (!confidence.empty()) insertCopy_.BindBlob(8, confidence.data(), confidence.size());
        if (insertCopy_.Step() != SQLITE_DONE) return false;
        copy.InCopyTable = true;
    }
    return true;
}

bool Adder::Judge(std::span<const NewRecord> batch) {
    values_.assign(batch.size(), ChannelValues{});
    doubts_.assign(batch.size(), 0);
    rangesOf_.assign(batch.size(), 0);
    std::vector<std::pair<std::int64_t, std::size_t>> order;  // time, index
    order.reserve(batch.size());
    for (std::size_t k = 0; k < batch.size(); ++k) {
        const NewRecord& record = batch[k];
        NormaliseLineInto(record.Line, normalised_);
        if (!normalised_.starts_with(RecordHeader)) continue;
        values_[k] = DecodeChannelValues(normalised_);
        // Red in the window is red here: the text's own doubts and those of
        // the copy from sound.
        doubts_[k] = record.Doubts              ? TextDoubts(record.Line) | CharacterDoubtMask(*record.Doubts)
                     : record.DoubtLine.empty() ? TextDoubts(record.Line)
                                                : DiagnosedDoubtMask(record.Line, record.DoubtLine);
        order.emplace_back(ArchivedTime(record, now_).first, k);
    }
    if (order.empty()) return true;
    std::ranges::sort(order);

    ChannelHistory history;
    Statement before(
        db_, "SELECT vals, doubt FROM record WHERE time BETWEEN ?1 AND ?2 ORDER BY time DESC LIMIT ?3");
    if (!before.Prepared()) return false;
    const std::int64_t first = order.front().first;
    before.Bind(1, first - RecentHistorySeconds);
    before.Bind(2, first - 1);
    before.Bind(3, static_cast<std::int64_t>(HistoryDepth));
    std::vector<std::pair<ChannelValues, std::uint32_t>> earlier;
    int code = SQLITE_ROW;
    for (code = before.Step(); code == SQLITE_ROW; code = before.Step()) {
        const auto bytes = before.Blob(0);
        if (bytes.size() != ValuesBytes) continue;
        ChannelValues values{};
        std::memcpy(values.data(), bytes.data(), ValuesBytes);
        earlier.emplace_back(values, static_cast<std::uint32_t>(before.Int(1)));
    }
    if (code != SQLITE_DONE) return false;
    for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) history.Take(it->first, it->second);

    // Each pass is judged by what came before it, its own records not
    // among them.
    std::size_t passStart = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k == 0 || order[k].first - order[k - 1].first > DefaultPassGapSeconds) {
            for (; passStart < k; ++passStart) {
                const std::size_t index = order[passStart].second;
                history.Take(values_[index], doubts_[index]);
            }
            ranges_.push_back(history.Ranges());
        }
        rangesOf_[order[k].second] = static_cast<std::uint32_t>(ranges_.size() - 1);
    }
    return true;
}

bool Adder::Take(const NewRecord& record, std::size_t index) {
    current_ = index;
    normalised_ = NormaliseLine(record.Line);
    const auto body = Body(normalised_);
    if (!body) {
        ++counts_.NotRecords;
        return true;
    }
    const auto [time, source] = ArchivedTime(record, now_);
    const std::int64_t key = BodyKey(*body);
    const std::string bodyText(*body);

    const auto archived = TakeIfArchived(bodyText, key, time, source, record.Origin);
    if (!archived) return false;
    if (*archived) return true;

    const auto origin = OriginId(record.Origin);
    if (!origin) return false;
    StoredCopy copy;
    copy.Time = time;
    copy.Source = source;
    copy.Origin = *origin;
    copy.Line = record.Line;
    copy.Normalised = normalised_;
    copy.Heard = record.Doubts.has_value() || !record.DoubtLine.empty() || HeardCopy(false, source);
    copy.Doubts = record.Doubts ? *record.Doubts : CopyCharacterDoubts(record.Line, record.DoubtLine);
    if (record.Percent) copy.Percent = *record.Percent;

    std::optional<FrameId> frame;
    if (!SameFrameNearby(copy.View(), time, source, frame)) return false;
    if (frame) {
        std::vector<StoredCopy> copies;
        if (!LoadCopies(*frame, copies)) return false;
        copies.push_back(std::move(copy));
        if (!Rewrite(*frame, copies, true)) return false;
        ++counts_.Added;
        return true;
    }

    if (!InsertFrame(time, key, copy, copy.Line, copy.Doubts, 1, nullptr, values_[index], doubts_[index]))
        return false;
    // Same time and key: the same record (keys of different bodies colliding
    // at the same second is not a practical case).
    if (sqlite3_changes(db_) == 0) {
        ++counts_.AlreadyArchived;
        return true;
    }
    ++counts_.Added;
    return true;
}

bool Adder::Finish() {
    for (auto& [where, bucket] : buckets_) {
        if (stale_.contains(where)) continue;
        readBucket_.Reset();
        readBucket_.Bind(1, where.first);
        readBucket_.Bind(2, where.second);
        const int code = readBucket_.Step();
        if (code == SQLITE_ROW) {
            Bucket stored;
            stored.Records = readBucket_.Int(0);
            stored.Doubt = static_cast<std::uint32_t>(readBucket_.Int(1));
            stored.Unusual = static_cast<std::uint32_t>(readBucket_.Int(3));
            const auto extent = readBucket_.Blob(2);
            if (extent.size() == sizeof(Extent)) {
                std::memcpy(&stored.Range, extent.data(), sizeof(Extent));
                bucket.Merge(stored);
            }
        } else if (code != SQLITE_DONE) {
            return false;
        }
        writeBucket_.Reset();
        writeBucket_.Bind(1, where.first);
        writeBucket_.Bind(2, where.second);
        writeBucket_.Bind(3, bucket.Records);
        writeBucket_.Bind(4, static_cast<std::int64_t>(bucket.Doubt));
        writeBucket_.BindBlob(5, &bucket.Range, sizeof(Extent));
        writeBucket_.Bind(6, static_cast<std::int64_t>(bucket.Unusual));
        if (writeBucket_.Step() != SQLITE_DONE) return false;
        // The records of every stretch written to must be as many as its
        // bucket says: SQLite may write into a damaged file without a word.
        if (where.first != BucketCheck::Width) continue;
        countRecords_.Reset();
        countRecords_.Bind(1, where.second);
        countRecords_.Bind(2, BucketLast(where.second, BucketCheck::Width));
        if (countRecords_.Step() != SQLITE_ROW) return false;
        if (countRecords_.Int(0) != bucket.Records) {
            problem_ = "archive " + Quoted(file_) +
                       " is damaged: its records and their index disagree; nothing was added, "
                       "the file is left as it is";
            return false;
        }
    }
    if (stale_.empty()) return true;

    Statement bucketRecords(db_, "SELECT vals, doubt, unusual FROM record WHERE time BETWEEN ?1 AND ?2");
    Statement dropBucket(db_, "DELETE FROM envelope_bucket WHERE width = ?1 AND start = ?2");
    if (!bucketRecords.Prepared() || !dropBucket.Prepared()) return false;
    for (const auto& [width, start] : stale_) {
        Bucket bucket;
        bucketRecords.Reset();
        bucketRecords.Bind(1, start);
        bucketRecords.Bind(2, BucketLast(start, width));
        ChannelValues values{};
        int code = SQLITE_ROW;
        for (code = bucketRecords.Step(); code == SQLITE_ROW; code = bucketRecords.Step()) {
            const auto bytes = bucketRecords.Blob(0);
            if (bytes.size() != ValuesBytes) continue;
            std::memcpy(values.data(), bytes.data(), ValuesBytes);
            bucket.Take(values, static_cast<std::uint32_t>(bucketRecords.Int(1)),
                        static_cast<std::uint32_t>(bucketRecords.Int(2)));
        }
        if (code != SQLITE_DONE) return false;
        Statement& write = bucket.Records == 0 ? dropBucket : writeBucket_;
        write.Reset();
        write.Bind(1, width);
        write.Bind(2, start);
        if (bucket.Records > 0) {
            write.Bind(3, bucket.Records);
            write.Bind(4, static_cast<std::int64_t>(bucket.Doubt));
            write.BindBlob(5, &bucket.Range, sizeof(Extent));
            write.Bind(6, static_cast<std::int64_t>(bucket.Unusual));
        }
        if (write.Step() != SQLITE_DONE) return false;
    }
    return true;
}

}  // namespace

ArchiveResult<bool> Archive::NoteShared(const std::string& server, std::int64_t time,
                                        const std::string& frame, std::int64_t nowUtc) {
    using Result = ArchiveResult<bool>;
    // An empty add brings an older file up to the schema that has the table.
    if (schema_ < 4) {
        const ArchiveResult<AddCounts> upgraded = Add({}, nowUtc);
        if (!upgraded) return Result::Failure(upgraded.Error());
    }
    if (readOnly_) return Result::Failure("nothing noted: " + notice_);
    Statement insert(db_.get(),
                     "INSERT OR IGNORE INTO shared(server, time, frame, sent) VALUES (?1, ?2, ?3, ?4)");
    if (insert.Prepared()) {
        insert.Bind(1, server);
        insert.Bind(2, time);
        insert.Bind(3, frame);
        insert.Bind(4, nowUtc);
        if (insert.Step() == SQLITE_DONE) return true;
    }
    return Result::Failure(SqliteMessage(db_.get(), file_, "noting a frame shared"));
}

ArchiveResult<AddCounts> Archive::Add(std::span<const NewRecord> batch, std::int64_t nowUtc,
                                      const ObservationNote* note) {
    using Result = ArchiveResult<AddCounts>;
    if (readOnly_) return Result::Failure("nothing added: " + notice_);
    sqlite3* db = db_.get();
    constexpr std::string_view doing = "adding records (nothing was added)";

    Transaction transaction(db);
    if (!Execute(db, "BEGIN IMMEDIATE")) return Result::Failure(SqliteMessage(db, file_, doing));
    // Another program may have upgraded the file since it was opened.
    const auto version = QueryInt(db, "PRAGMA user_version");
    if (!version) return Result::Failure(SqliteMessage(db, file_, doing));
    int schema = static_cast<int>(*version);
    if (schema > ArchiveSchemaVersion) {
        return Result::Failure("nothing added: archive " + Quoted(file_) + " has schema version " +
                               std::to_string(schema) + ", newer than this program's " +
                               std::to_string(ArchiveSchemaVersion));
    }
    for (const Upgrade& step : Upgrades) {
        if (step.From != schema) continue;
        const std::string next = "PRAGMA user_version = " + std::to_string(step.From + 1);
        if (!Execute(db, step.Sql) || (step.MoreSql && !Execute(db, step.MoreSql)) ||
            !Execute(db, next.c_str()))
            return Result::Failure(SqliteMessage(db, file_, "upgrading the archive (nothing was added)"));
        schema = step.From + 1;
    }

    Adder adder(db, file_, nowUtc);
    if (!adder.Prepared()) return Result::Failure(SqliteMessage(db, file_, doing));
    const auto fail = [&] {
        return Result::Failure(adder.Problem().empty() ? SqliteMessage(db, file_, doing) : adder.Problem());
    };
    if (!adder.Judge(batch)) return fail();
    for (std::size_t k = 0; k < batch.size(); ++k) {
        if (!adder.Take(batch[k], k)) return fail();
    }
    if (!adder.Finish()) return fail();
    if (note != nullptr) {
        Statement insert(
            db,
            "INSERT OR REPLACE INTO observation(network, id, station_id, station_name, latitude, "
            "longitude, altitude, start, records, archived) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
            "?9, ?10)");
        if (!insert.Prepared()) return fail();
        insert.Bind(1, note->Network);
        insert.Bind(2, note->Id);
        insert.Bind(3, static_cast<std::int64_t>(note->StationId));
        insert.Bind(4, note->StationName);
        const auto bindOptional = [&](int at, const std::optional<double>& value) {
            if (value) {
                sqlite3_bind_double(insert.Get(), at, *value);
            } else {
                sqlite3_bind_null(insert.Get(), at);
            }
        };
        bindOptional(5, note->Latitude);
        bindOptional(6, note->Longitude);
        bindOptional(7, note->Altitude);
        insert.Bind(8, note->StartUtc);
        insert.Bind(9, static_cast<std::int64_t>(note->Records));
        insert.Bind(10, nowUtc);
        if (insert.Step() != SQLITE_DONE) return fail();
    }
    if (!Execute(db, "COMMIT")) return fail();
    schema_ = schema;
    return adder.Counts();
}

}  // namespace orvalt

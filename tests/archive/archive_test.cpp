// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive.h"
#include "diagnostics.h"
#include "text_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "archive_testkit.h"

namespace orvalt {
namespace {

using testkit::BaseTime;
using testkit::RecordLine;

// An archived record kept after the cursor moved on.
struct Row {
    // Copies every field it keeps out of the cursor's current record into owned members, so a Row
    // stays valid after the cursor advances; CharacterDoubts and UnusualMask are not carried over.
    explicit Row(const ArchivedRecord& record)
        : Time(record.Time),
          Source(record.Source),
          RawLine(record.RawLine),
          Values(record.Values),
          DoubtMask(record.DoubtMask),
          Origin(record.Origin) {}
    // Reads bit `channel` of DoubtMask; with a mask of 1U << 7 only channel 7 answers true, and
    // channels must stay below 32 for the shift to be defined.
    bool Doubtful(int channel) const { return (DoubtMask >> channel) & 1U; }

    std::int64_t Time;
    TimeSource Source;
    std::string RawLine;
    ChannelValues Values;
    // One bit per channel, set when the channel is doubtful.
    std::uint32_t DoubtMask;
    std::string Origin;
};

// An archive of its own in a fresh folder.
class ArchiveTest : public ::testing::Test {
  protected:
    // Gives each test its own archive file; a fatal failure here stops the test body from running,
    // so Store() never dereferences an empty optional.
    void SetUp() override {
        // An empty folder path would make File() a bare relative name in the working folder.
        ASSERT_FALSE(folder_.Path().empty());
        auto opened = Archive::Open(File());
        ASSERT_TRUE(opened) << opened.Error();
        // archive_ is only filled once Open has succeeded.
        archive_.emplace(std::move(opened.Value()));
    }

    std::filesystem::path File() const { return folder_.Path() / "archive.sqlite"; }
    Archive& Store() { return *archive_; }

    // Adds one record whose stamp time is also the time of the add. On failure it records a
    // non-fatal failure and returns all-zero counts, so a caller's count check fails as well.
    AddCounts AddOne(const std::string& line, std::int64_t time, std::string_view origin = "paste") {
        const NewRecord record{line, ReceptionTime::FromUtc(time), TimeSource::Stamp, origin};
        auto added = Store().Add(std::span(&record, 1), time);
        EXPECT_TRUE(added) << added.Error();
        return added ? added.Value() : AddCounts{};
    }

    // With the default empty range every record is read, in ascending time as the round-trip test
    // expects.
    std::vector<Row> ReadAll(const TimeRange& range = {}) {
        std::vector<Row> rows;
        auto cursor = Store().Records(range);
        EXPECT_TRUE(cursor) << cursor.Error();
        if (!cursor) return rows;
        while (cursor->Next()) rows.emplace_back(cursor->Record());
        // Next() returning false means either the end or a failure; an empty Error() tells them
        // apart.
        EXPECT_EQ(cursor->Error(), "");
        return rows;
    }

    testkit::TempFolder folder_;
    std::optional<Archive> archive_;
};

struct PathCase {
    const char* Name;
    ArchiveEnvironment Environment;
    // The cases' expected paths show the first environment field used as the data folder and the
    // second as home.
    std::string Expected;  // empty: an error
};

class DefaultArchivePathTest : public ::testing::TestWithParam<PathCase> {};

// For the failing case the error text must name HOME, so the message points at what to set.
TEST_P(DefaultArchivePathTest, ChoosesLocation) {
    const auto path = DefaultArchivePath(GetParam().Environment);
    if (GetParam().Expected.empty()) {
        EXPECT_FALSE(path);
        EXPECT_NE(path.Error().find("HOME"), std::string::npos) << path.Error();
        return;
    }
    ASSERT_TRUE(path) << path.Error();
    EXPECT_EQ(path.Value(), GetParam().Expected);
}

// An absolute data folder is used as given, with orvalt/archive.sqlite appended; a relative one is
// ignored like an empty one, falling back to home plus .local/share; with neither set Open has no
// place to go.
const PathCase PathCases[] = {
    {"XdgDataHome", {"/data/me", "/home/me"}, "/data/me/orvalt/archive.sqlite"},
    {"RelativeXdgIgnored", {"data", "/home/me"}, "/home/me/.local/share/orvalt/archive.sqlite"},
    {"HomeOnly", {"", "/home/me"}, "/home/me/.local/share/orvalt/archive.sqlite"},
    {"Neither", {"", ""}, ""},
};
INSTANTIATE_TEST_SUITE_P(Environments, DefaultArchivePathTest, ::testing::ValuesIn(PathCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Folders a and b do not exist yet, so Open must create the parents; the inner scope closes the
// first archive before it is opened again.
TEST(ArchiveOpenTest, MakesParentFoldersAndReopens) {
    testkit::TempFolder folder;
    const auto file = folder.Path() / "a" / "b" / "archive.sqlite";
    {
        auto archive = Archive::Open(file);
        ASSERT_TRUE(archive) << archive.Error();
        EXPECT_FALSE(archive->ReadOnly());
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    auto again = Archive::Open(file);
    ASSERT_TRUE(again) << again.Error();
    EXPECT_FALSE(again->ReadOnly());
    // A second, clean open reports no notice.
    EXPECT_EQ(again->Notice(), "");
}

// One path lies under a regular file and the other is an existing folder; both must fail with a
// one-line error naming the temporary folder.
TEST(ArchiveOpenTest, RefusesPlaceThatCannotHoldIt) {
    testkit::TempFolder folder;
    // The temporary stream writes and closes the file at the end of this statement.
    std::ofstream(folder.Path() / "plain") << "a file";
    std::filesystem::create_directory(folder.Path() / "folder");
    for (const auto& file : {folder.Path() / "plain" / "archive.sqlite", folder.Path() / "folder"}) {
        const auto archive = Archive::Open(file);
        EXPECT_FALSE(archive) << file;
        EXPECT_NE(archive.Error().find(folder.Path().string()), std::string::npos) << archive.Error();
        EXPECT_EQ(archive.Error().find('\n'), std::string::npos);
    }
}

// One case of the same record added twice, a given number of seconds apart.
struct DuplicateCase {
    const char* Name;
    std::int64_t Offset;  // seconds after the archived record
    bool Added;
};

class DuplicateRuleTest : public ArchiveTest, public ::testing::WithParamInterface<DuplicateCase> {};

// The same line is added twice with Stamp times; the counts and the number of stored rows show
// whether the second was taken as new or as already archived.
TEST_P(DuplicateRuleTest, SameRecordNearbyIsNotAddedAgain) {
    const std::string line = RecordLine(1);
    ASSERT_EQ(AddOne(line, BaseTime).Added, 1U);
    const AddCounts second = AddOne(line, BaseTime + GetParam().Offset);
    EXPECT_EQ(second.Added, GetParam().Added ? 1U : 0U);
    EXPECT_EQ(second.AlreadyArchived, GetParam().Added ? 0U : 1U);
    EXPECT_EQ(ReadAll().size(), GetParam().Added ? 2U : 1U);
}

// The cases bound the window: 59 or 60 seconds either way is a duplicate, 61 seconds either way is
// a new record.
const DuplicateCase DuplicateCases[] = {
    {"Before61sNew", -61, true},      {"Before59sDuplicate", -59, false}, {"SameSecondDuplicate", 0, false},
    {"After59sDuplicate", 59, false}, {"After60sDuplicate", 60, false},   {"After61sNew", 61, true},
};
INSTANTIATE_TEST_SUITE_P(Gaps, DuplicateRuleTest, ::testing::ValuesIn(DuplicateCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A time that is only a guess (the time of the add, a recording's file date,
// a stamp's date taken from the add) does not tell two copies of one record
// apart within hours; the better time is kept (stamp, the sound's clock, a
// dateless stamp, the file date, the time of the add).
struct SourceDuplicateCase {
    const char* Name;
    TimeSource First;
    TimeSource Second;
    std::int64_t Offset;  // seconds from the first to the second
    bool Added;
    TimeSource Kept;  // of the one archived copy, when not added
};

// Adds records with guessed times to check the looser duplicate match between sources.
class SourceDuplicateTest : public ArchiveTest, public ::testing::WithParamInterface<SourceDuplicateCase> {
  protected:
    // A record of the source at `time`; one added or with a dateless stamp
    // is added at that time.
    AddCounts Add(const std::string& line, TimeSource source, std::int64_t time) {
        // An Added record gets no reception time at all, leaving the archive to use the time of
        // the add.
        std::optional<ReceptionTime> at = ReceptionTime::FromUtc(time);
        if (source == TimeSource::Added) at.reset();
        if (source == TimeSource::StampDateAdded)
            at = ReceptionTime::TimeOfDay(static_cast<int>(time % SecondsPerDay));
        const NewRecord record{line, at, source, "log.txt"};
        auto added = Store().Add(std::span(&record, 1), time);
        EXPECT_TRUE(added) << added.Error();
        return added ? added.Value() : AddCounts{};
    }
};

// Runs each source pair, with another record between the two copies of the line.
TEST_P(SourceDuplicateTest, GuessedTimesMatchWithinHoursAndTheBetterIsKept) {
    const SourceDuplicateCase& c = GetParam();
    const std::string line = RecordLine(11);
    const std::string other = RecordLine(12);
    ASSERT_EQ(Add(line, c.First, BaseTime + 7200).Added, 1U);
    // This other record, 100 s after the first copy, sits between the two copies, so the match has
    // to look past a neighbour.
    ASSERT_EQ(Add(other, TimeSource::Stamp, BaseTime + 7300).Added, 1U);
    EXPECT_EQ(Add(line, c.Second, BaseTime + 7200 + c.Offset).Added, c.Added ? 1U : 0U);
    const auto rows = ReadAll();
    ASSERT_EQ(rows.size(), c.Added ? 3U : 2U);
    if (!c.Added) {
        const auto kept =
            std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.RawLine == line; });
        ASSERT_NE(kept, rows.end());
        EXPECT_EQ(kept->Source, c.Kept);
        // When the first copy's source is kept its time stays; otherwise the record moves to the
        // second copy's time. In StampAfterAddedTakesItsTime the offset is -5400, so the kept
        // stamp lands at BaseTime + 1800.
        EXPECT_EQ(kept->Time, BaseTime + 7200 + (c.Kept == c.First ? 0 : c.Offset));
    }
    // The buckets follow a record that moved: reads check their counts.
    const auto passes = Store().Passes();
    EXPECT_TRUE(passes) << passes.Error();
}

// Guessed times match across 120 s, 300 s, 3600 s and even 5400 s, whereas two stamps 7200 s apart
// stay two records, as do two adds four hours apart.
const SourceDuplicateCase SourceDuplicateCases[] = {
    {"AddedTwiceTwoMinutesApart", TimeSource::Added, TimeSource::Added, 120, false, TimeSource::Added},
    {"FileDateFiveMinutesLater", TimeSource::FileDate, TimeSource::FileDate, 300, false,
     TimeSource::FileDate},
    {"StampAfterAddedTakesItsTime", TimeSource::Added, TimeSource::Stamp, -5400, false, TimeSource::Stamp},
    {"AddedAfterStampKeepsTheStamp", TimeSource::Stamp, TimeSource::Added, 3600, false, TimeSource::Stamp},
    {"SoundClockOverFileDate", TimeSource::FileDate, TimeSource::AudioClock, 300, false,
     TimeSource::AudioClock},
    {"DatelessStampOverAdded", TimeSource::Added, TimeSource::StampDateAdded, 200, false,
     TimeSource::StampDateAdded},
    {"TwoStampsTwoHoursApart", TimeSource::Stamp, TimeSource::Stamp, 7200, true, TimeSource::Stamp},
    {"TwoAddsFourHoursApart", TimeSource::Added, TimeSource::Added, 4 * 3600, true, TimeSource::Added},
};
INSTANTIATE_TEST_SUITE_P(Sources, SourceDuplicateTest, ::testing::ValuesIn(SourceDuplicateCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A copy from sound marks the characters it was unsure of on the line below
// the record; the archive keeps each mark and makes its channel doubtful, as
// the window shows it.
TEST_F(ArchiveTest, CopyDoubtsAreKeptPerCharacter) {
    const std::string line = RecordLine(21);
    // Position 32 (channel 7) sure to 70-79 %, position 5 (the header) 40-49 %.
    std::string doubt = "~" + std::string(30, ' ') + "7";
    // Index 4 falls in the header, where no channel lies.
    doubt.replace(4, 1, "4");
    // Each record follows its own date-time line; only the first record is followed by a doubt
    // line.
    const std::string text =
        "2024-05-01T00:00:00Z\n" + line + "\n" + doubt + "\n2024-05-01T00:01:00Z\n" + RecordLine(22) + "\n";
    // The doubt line is attached to the record above it rather than read as a record, so two
    // records come back.
    const auto records = ArchiveRecordsOfText(text, "sound card", TimeSource::AudioClock);
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].DoubtLine, doubt);
    EXPECT_EQ(records[1].DoubtLine, "");
    ASSERT_TRUE(Store().Add(records, BaseTime));

    auto cursor = Store().Records();
    ASSERT_TRUE(cursor) << cursor.Error();
    ASSERT_TRUE(cursor->Next());
    const ArchivedRecord& marked = cursor->Record();
    EXPECT_EQ(marked.RawLine, line);
    // Only channel 7's bit is set; the header mark at index 4 lands in CharacterDoubts alone.
    EXPECT_EQ(marked.DoubtMask, 1U << 7);
    // One entry per record character, NoDoubt wherever the doubt line had a blank.
    ASSERT_EQ(marked.CharacterDoubts.size(), static_cast<std::size_t>(RecordLength));
    for (std::size_t k = 0; k < marked.CharacterDoubts.size(); ++k) {
        const std::uint8_t expected = k == 31 ? 7 : k == 4 ? 4 : NoDoubt;
        EXPECT_EQ(marked.CharacterDoubts[k], expected) << k;
    }
    ASSERT_TRUE(cursor->Next());
    EXPECT_EQ(cursor->Record().DoubtMask, 0U);
    // A record with no doubt line stores no per-character entries at all.
    EXPECT_TRUE(cursor->Record().CharacterDoubts.empty());
}

// A log read piece by piece gives what it gives read whole, wherever the
// pieces end: inside a byte-order mark, between CR and LF, between a record
// and its doubt line.
TEST(ArchiveTextReaderTest, PiecesOfAnySizeReadAsTheWhole) {
    // The three lines are distinct so none of them is dropped as a duplicate.
    const std::string a = RecordLine(31), b = RecordLine(32), c = RecordLine(33);
    const std::string doubt = "~" + std::string(30, ' ') + "7";
    // The texts cover a byte-order mark with CRLF and no final line end, bare CR line ends with
    // the date and time on separate lines, a time written before a record, a blank line, and empty
    // text.
    const std::vector<std::string> texts = {
        "\xEF\xBB\xBF"
        "2024-05-01T10:00:00Z\r\n" +
            a + "\r\n" + doubt + "\r\n" + b,
        "2024-05-01\r09:00\r" + a + "\r" + doubt + "\r10:00:00 " + b + "\r\n" + c + "\r\n",
        a + "\n\n" + b + "\n" + doubt + "\n",
        "",
    };
    using Row = std::tuple<std::string, std::string, std::string>;
    // Turns records into comparable tuples; gtest can compare and print these when a read differs.
    const auto rows = [](const std::vector<NewRecord>& records) {
        std::vector<Row> out;
        for (const NewRecord& record : records)
            out.emplace_back(std::string(record.Line), CsvTime(record.Time), std::string(record.DoubtLine));
        return out;
    };
    for (const std::string& text : texts) {
        const std::vector<Row> whole = rows(ArchiveRecordsOfText(text, "log.txt"));
        // Piece sizes 1 to 7 split the three-byte mark, each CR LF pair and each record from its
        // doubt line somewhere.
        for (std::size_t piece = 1; piece <= 7; ++piece) {
            ArchiveTextReader reader("log.txt");
            std::vector<Row> read;
            for (std::size_t at = 0; at < text.size(); at += piece) {
                reader.Feed(std::string_view(text).substr(at, piece));
                // Records are drained after every piece, so one is expected only once it can be
                // finished.
                for (const Row& row : rows(reader.Take())) read.push_back(row);
            }
            // End() releases the record held back at the end, such as the last one in the first
            // text, which has no line end.
            reader.End();
            for (const Row& row : rows(reader.Take())) read.push_back(row);
            EXPECT_EQ(read, whole) << "pieces of " << piece << " in: " << text;
        }
    }
}

// The duplicate rule matches records by their normalised body, not by the exact text added.
TEST_F(ArchiveTest, DuplicateRuleComparesNormalisedBodyOnly) {
    const std::string line = RecordLine(2);
    ASSERT_EQ(AddOne(line, BaseTime).Added, 1U);
    // Upper-cased, blanks removed: the same record however it was copied.
    std::string spaced = "cas9 dfhdfh";
    // Appended piece by piece: GCC 12 at -O3 warns falsely about "literal" + string.
    for (std::size_t at = RecordHeader.size(); at < line.size(); at += 3)
        spaced.append(" ").append(line, at, 3);
    // The spaced copy comes 10 s after the first, inside the 60 s window, so only the normalising
    // makes it count as already archived.
    EXPECT_EQ(AddOne(spaced, BaseTime + 10).AlreadyArchived, 1U);
    // One character different: another record.
    std::string other = line;
    // Flipping between '1' and '2' always changes the last character, whatever it was.
    other.back() = other.back() == '1' ? '2' : '1';
    EXPECT_EQ(AddOne(other, BaseTime + 10).Added, 1U);
}

// Duplicates are also found within a single batch: the third entry repeats the first 30 s later.
TEST_F(ArchiveTest, BatchCountsNewDuplicateAndNonRecordLines) {
    const std::string first = RecordLine(3);
    const std::string second = RecordLine(4);
    const std::vector<NewRecord> batch = {
        {first, ReceptionTime::FromUtc(BaseTime), TimeSource::Stamp, "log.txt"},
        {second, ReceptionTime::FromUtc(BaseTime + 30), TimeSource::Stamp, "log.txt"},
        {first, ReceptionTime::FromUtc(BaseTime + 30), TimeSource::Stamp, "log.txt"},
        {"599 TNX", ReceptionTime::FromUtc(BaseTime + 40), TimeSource::Stamp, "log.txt"},
    };
    const auto added = Store().Add(batch, BaseTime + 100);
    ASSERT_TRUE(added) << added.Error();
    // First and second are new, the repeat is already archived and the last line is not a record:
    // 2, 1 and 1.
    EXPECT_EQ(added->Added, 2U);
    EXPECT_EQ(added->AlreadyArchived, 1U);
    EXPECT_EQ(added->NotRecords, 1U);
}

TEST_F(ArchiveTest, RoundTripKeepsEveryFieldInTimeOrder) {
    // Ten hours into BaseTime's day; this is the time of the add for the whole batch.
    constexpr std::int64_t now = BaseTime + 10 * 3600;
    const std::string stamped = RecordLine(10);
    // The second argument marks channel 7 doubtful, as the expected mask of 1U << 7 shows.
    const std::string heard = RecordLine(11, 7);
    const std::string dateless = RecordLine(12);
    const std::string untimed = RecordLine(13);
    // The batch is out of time order on purpose, so the read must sort it.
    const std::vector<NewRecord> batch = {
        {heard, ReceptionTime::FromUtc(BaseTime + 200), TimeSource::AudioClock, "sound card"},
        {stamped, ReceptionTime::FromUtc(BaseTime + 100), TimeSource::Stamp, "pass.log"},
        {untimed, std::nullopt, TimeSource::Stamp, "paste"},
        {dateless, ReceptionTime::TimeOfDay(9 * 3600), TimeSource::Stamp, "paste"},
    };
    ASSERT_TRUE(Store().Add(batch, now));

    const auto rows = ReadAll();
    ASSERT_EQ(rows.size(), 4U);
    struct Expected {
        std::int64_t Time;
        TimeSource Source;
        const std::string& Line;
        std::string_view Origin;
        std::uint32_t Doubt;
    };
    // The untimed stamp comes back as Added at `now`, and the time of day 9 h becomes
    // StampDateAdded on the add's day, so those two sort last.
    const Expected expected[] = {
        {BaseTime + 100, TimeSource::Stamp, stamped, "pass.log", 0},
        {BaseTime + 200, TimeSource::AudioClock, heard, "sound card", 1U << 7},
        {BaseTime + 9 * 3600, TimeSource::StampDateAdded, dateless, "paste", 0},
        {now, TimeSource::Added, untimed, "paste", 0},
    };
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rows[k].Time, expected[k].Time);
        EXPECT_EQ(rows[k].Source, expected[k].Source);
        EXPECT_EQ(rows[k].RawLine, expected[k].Line);
        EXPECT_EQ(rows[k].Origin, expected[k].Origin);
        EXPECT_EQ(rows[k].DoubtMask, expected[k].Doubt);
        // The stored values equal a fresh decode of the same line.
        EXPECT_EQ(rows[k].Values, DecodeChannelValues(expected[k].Line));
    }
}

struct DatelessCase {
    const char* Name;
    int SecondsOfDay;
    std::int64_t Expected;  // archived time
};

class DatelessTimeTest : public ArchiveTest, public ::testing::WithParamInterface<DatelessCase> {};

// Added at 10:00 on BaseTime's day: the stamp's latest occurrence up to ten
// minutes after the add.
TEST_P(DatelessTimeTest, TakesDateOfTheAdd) {
    const std::string line = RecordLine(20);
    const NewRecord record{line, ReceptionTime::TimeOfDay(GetParam().SecondsOfDay), TimeSource::Stamp,
                           "paste"};
    ASSERT_TRUE(Store().Add(std::span(&record, 1), BaseTime + 10 * 3600));
    const auto rows = ReadAll();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].Time, GetParam().Expected);
    EXPECT_EQ(rows[0].Source, TimeSource::StampDateAdded);
}

// Added at 10:00: 09:00 and 10:05 (within ten minutes ahead) fall on the same day, while 23:00 is
// taken as yesterday, 23 h - 86400 s = -3600 s from BaseTime.
const DatelessCase DatelessCases[] = {
    {"EarlierToday", 9 * 3600, BaseTime + 9 * 3600},
    {"FewMinutesAhead", 10 * 3600 + 300, BaseTime + 10 * 3600 + 300},
    {"LaterMeansYesterday", 23 * 3600, BaseTime - 3600},
};
INSTANTIATE_TEST_SUITE_P(Stamps, DatelessTimeTest, ::testing::ValuesIn(DatelessCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct RangeCase {
    const char* Name;
    TimeRange Range;
    std::vector<std::int64_t> Expected;  // offsets from BaseTime
};

class RangeTest : public ArchiveTest, public ::testing::WithParamInterface<RangeCase> {};

// Records sit at offsets 0, 100, 200 and 300; Count must agree with the rows the cursor yields.
TEST_P(RangeTest, ReadsBetweenInclusiveBounds) {
    // Each offset gives a different line, so none is a duplicate.
    for (const std::int64_t offset : {0, 100, 200, 300})
        ASSERT_EQ(AddOne(RecordLine(offset), BaseTime + offset).Added, 1U);
    std::vector<std::int64_t> offsets;
    for (const auto& row : ReadAll(GetParam().Range)) offsets.push_back(row.Time - BaseTime);
    EXPECT_EQ(offsets, GetParam().Expected);
    const auto count = Store().Count(GetParam().Range);
    ASSERT_TRUE(count);
    EXPECT_EQ(count.Value(), GetParam().Expected.size());
}

// Both bounds are inclusive: 100 onward keeps 100, and 1 to 299 keeps only 100 and 200.
const RangeCase RangeCases[] = {
    {"Everything", {}, {0, 100, 200, 300}},
    {"SinceInclusive", {BaseTime + 100, std::nullopt}, {100, 200, 300}},
    {"UntilInclusive", {std::nullopt, BaseTime + 200}, {0, 100, 200}},
    {"Between", {BaseTime + 1, BaseTime + 299}, {100, 200}},
    {"Empty", {BaseTime + 301, std::nullopt}, {}},
};
INSTANTIATE_TEST_SUITE_P(Ranges, RangeTest, ::testing::ValuesIn(RangeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Passes merge the copies of several stations.
TEST_F(ArchiveTest, TwoStationsOfOnePassMergeIntoOnePass) {
    // Station B copied the same records 5 s later, missed the first and got
    // one more; a second pass follows after more than ten minutes.
    std::vector<std::string> lines;
    for (int k = 0; k < 6; ++k) lines.push_back(RecordLine(100 + k));
    std::vector<NewRecord> stationA;
    std::vector<NewRecord> stationB;
    for (int k = 0; k < 5; ++k) {
        stationA.push_back(
            {lines[k], ReceptionTime::FromUtc(BaseTime + k * 120), TimeSource::Stamp, "a.log"});
    }
    for (int k = 1; k < 6; ++k) {
        stationB.push_back(
            {lines[k], ReceptionTime::FromUtc(BaseTime + k * 120 + 5), TimeSource::Stamp, "b.log"});
    }
    const std::string later = RecordLine(200);
    // At BaseTime + 1206, 601 s after B's last record, just past the gap that ends a pass.
    stationB.push_back(
        {later, ReceptionTime::FromUtc(BaseTime + 5 * 120 + 5 + 601), TimeSource::Stamp, "b.log"});

    ASSERT_EQ(Store().Add(stationA, BaseTime)->Added, 5U);
    const auto merged = Store().Add(stationB, BaseTime);
    ASSERT_TRUE(merged) << merged.Error();
    EXPECT_EQ(merged->Added, 2U);
    EXPECT_EQ(merged->AlreadyArchived, 4U);

    const auto passes = Store().Passes();
    ASSERT_TRUE(passes) << passes.Error();
    ASSERT_EQ(passes->size(), 2U);
    EXPECT_EQ(passes.Value()[0].Start, BaseTime);
    EXPECT_EQ(passes.Value()[0].End, BaseTime + 5 * 120 + 5);
    EXPECT_EQ(passes.Value()[0].Records, 6U);
    // A pass lists every origin that gave it a record.
    EXPECT_EQ(passes.Value()[0].Origins, (std::vector<std::string>{"a.log", "b.log"}));
    EXPECT_EQ(passes.Value()[1].Start, BaseTime + 5 * 120 + 5 + 601);
    EXPECT_EQ(passes.Value()[1].Records, 1U);
    EXPECT_EQ(passes.Value()[1].Origins, (std::vector<std::string>{"b.log"}));
}

// Gaps of 600 s and 601 s: the first keeps the pass, the second starts a new one.
TEST_F(ArchiveTest, PassGapOfExactlyTheLimitKeepsOnePass) {
    AddOne(RecordLine(1), BaseTime);
    AddOne(RecordLine(2), BaseTime + 600);
    AddOne(RecordLine(3), BaseTime + 1201);
    const auto passes = Store().Passes();
    ASSERT_TRUE(passes);
    ASSERT_EQ(passes->size(), 2U);
    EXPECT_EQ(passes.Value()[0].Records, 2U);
}

// The envelope worked out from the records themselves.
std::vector<EnvelopeColumn> BruteEnvelope(const std::vector<Row>& rows, int channel, std::int64_t t0,
                                          std::int64_t t1, int columns) {
    // Each record goes to column floor((time - t0) * columns / span), where span counts t1 itself;
    // with t0 = 0, t1 = 5999 and 10 columns, time 5999 gives 9.998 and so column 9.
    std::vector<EnvelopeColumn> envelope(static_cast<std::size_t>(columns));
    const double span = static_cast<double>(t1 - t0) + 1.0;
    for (const auto& row : rows) {
        if (row.Time < t0 || row.Time > t1) continue;
        auto& cell = envelope[static_cast<std::size_t>(static_cast<double>(row.Time - t0) * columns / span)];
        const double value = row.Values[static_cast<std::size_t>(channel)];
        // The first value seen in a cell sets both Min and Max.
        cell.Min = cell.HasData ? std::min(cell.Min, value) : value;
        cell.Max = cell.HasData ? std::max(cell.Max, value) : value;
        cell.HasData = true;
        cell.Doubtful = cell.Doubtful || row.Doubtful(channel);
    }
    return envelope;
}

// Column width and start offset for one envelope case.
struct EnvelopeCase {
    const char* Name;
    std::int64_t ColumnWidth;  // seconds
    std::int64_t Start;        // offset of t0 from BaseTime
};

class EnvelopeTest : public ArchiveTest, public ::testing::WithParamInterface<EnvelopeCase> {};

// Columns that are whole numbers of buckets, starting on a bucket edge, give
// exactly the envelope of the records, whichever bucket width is read.
TEST_P(EnvelopeTest, MatchesRecords) {
    constexpr int columns = 10;
    constexpr int channel = 5;
    const std::int64_t t0 = BaseTime + GetParam().Start;
    // t1 is inclusive, so the range spans exactly `columns` widths.
    const std::int64_t t1 = t0 + columns * GetParam().ColumnWidth - 1;
    // Forty records a column, every seventh doubtful in the channel; some
    // gaps leave columns empty, and records just outside must not count.
    std::vector<std::string> lines;
    std::vector<NewRecord> batch;
    // Forty steps per column; with 600 s columns each step is 15 s.
    const std::int64_t step = GetParam().ColumnWidth / 40;
    // Starting three steps before t0 and running three steps past t1 places records just outside
    // the range.
    for (std::int64_t time = t0 - 3 * step; time <= t1 + 3 * step; time += step) {
        // Columns 3 and 4 are left empty.
        if (time >= t0 + 3 * GetParam().ColumnWidth && time < t0 + 5 * GetParam().ColumnWidth) continue;
        // The million offset keeps n positive for the records before t0, and each time gives a
        // different line; every n divisible by 7 makes the channel doubtful.
        const auto n = static_cast<std::uint64_t>(time - t0 + 1000000);
        lines.push_back(RecordLine(n, n % 7 == 0 ? channel : -1));
    }
    std::size_t k = 0;
    // Walks the same times as the first loop, so lines[k] pairs with the time it was made for.
    for (std::int64_t time = t0 - 3 * step; time <= t1 + 3 * step; time += step) {
        if (time >= t0 + 3 * GetParam().ColumnWidth && time < t0 + 5 * GetParam().ColumnWidth) continue;
        batch.push_back({lines[k++], ReceptionTime::FromUtc(time), TimeSource::Stamp, "paste"});
    }
    ASSERT_EQ(Store().Add(batch, BaseTime)->Added, batch.size());

    const auto envelope = Store().Envelope(channel, t0, t1, columns);
    ASSERT_TRUE(envelope) << envelope.Error();
    // The expected envelope is rebuilt from every stored row, the outside ones included, which
    // BruteEnvelope drops.
    const auto expected = BruteEnvelope(ReadAll(), channel, t0, t1, columns);
    ASSERT_EQ(envelope->size(), expected.size());
    for (std::size_t c = 0; c < expected.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(envelope.Value()[c].HasData, expected[c].HasData);
        EXPECT_EQ(envelope.Value()[c].Min, expected[c].Min);
        EXPECT_EQ(envelope.Value()[c].Max, expected[c].Max);
        EXPECT_EQ(envelope.Value()[c].Doubtful, expected[c].Doubtful);
    }
    EXPECT_FALSE(envelope.Value()[3].HasData);
    EXPECT_TRUE(envelope.Value()[0].HasData);
}

// A 600 s width with a 77 s start checks a narrow range off the bucket edges; the larger widths
// check wider columns.
const EnvelopeCase EnvelopeCases[] = {
    {"NarrowerThanBucketsReadsRecords", 600, 0},
    {"NarrowRangeOffEdgeReadsRecords", 600, 77},
    {"QuarterHourBuckets", 3600, 0},
    {"FourHourBuckets", 28800, 0},
    {"TwoDayBuckets", 172800, 0},
};
INSTANTIATE_TEST_SUITE_P(Widths, EnvelopeTest, ::testing::ValuesIn(EnvelopeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Records that lie in the edge buckets but outside the range must not reach the envelope.
TEST_F(ArchiveTest, EnvelopeRangeOffBucketEdgesLeavesOutsideRecords) {
    // Extreme records inside the first and last buckets but outside the range.
    const std::int64_t t0 = BaseTime + 100;
    // Neither t0 nor t1 lies on a whole hour, so the first and last buckets stick out past the
    // range.
    const std::int64_t t1 = BaseTime + 10 * 3600 - 100;
    const int channel = 0;
    // Fills the channel's whole field, which starts at the 1-based Position, with one repeated
    // digit.
    const auto withGroup = [&](std::string line, char digit) {
        const auto& info = ChannelTable[channel];
        line.replace(static_cast<std::size_t>(info.Position - 1), static_cast<std::size_t>(info.Width),
                     static_cast<std::size_t>(info.Width), digit);
        return line;
    };
    std::vector<std::string> lines;
    std::vector<std::int64_t> times;
    // A record every 300 s puts several in each of the ten columns of about 3580 s.
    for (std::int64_t time = t0; time <= t1; time += 300) {
        lines.push_back(withGroup(RecordLine(static_cast<std::uint64_t>(time)), '5'));
        times.push_back(time);
    }
    const std::string low = withGroup(RecordLine(1), '0');
    const std::string high = withGroup(RecordLine(2), '9');
    lines.push_back(low);
    // 50 s before t0 and 50 s after t1: outside the range, but sharing the edge buckets.
    times.push_back(t0 - 50);
    lines.push_back(high);
    times.push_back(t1 + 50);
    std::vector<NewRecord> batch;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        batch.push_back({lines[k], ReceptionTime::FromUtc(times[k]), TimeSource::Stamp, "paste"});
    }
    ASSERT_TRUE(Store().Add(batch, BaseTime));

    const auto envelope = Store().Envelope(channel, t0, t1, 10);
    ASSERT_TRUE(envelope) << envelope.Error();
    const double lowValue = DecodeChannelValues(low)[channel];
    const double highValue = DecodeChannelValues(high)[channel];
    for (const auto& column : envelope.Value()) {
        ASSERT_TRUE(column.HasData);
        // A Min at lowValue or a Max at highValue would mean an outside record was counted.
        EXPECT_GT(column.Min, lowValue);
        EXPECT_LT(column.Max, highValue);
    }
}

// A value far outside its channel's history is marked unusual when it is
// archived, in the record and in the chart's buckets; its neighbours within
// the history are not.
TEST_F(ArchiveTest, ValuesFarFromTheirHistoryAreMarkedUnusual) {
    // Writes three digits at index 28; 1000 + 100 gives "1100", and dropping the first digit
    // leaves "100", so values 0 to 999 come out zero-padded.
    const auto withCurrent = [](std::uint64_t seed, int milliamperes) {
        std::string line = RecordLine(seed);
        line.replace(28, 3, std::to_string(1000 + milliamperes).substr(1));  // channel 6
        return line;
    };
    std::vector<std::string> lines;
    std::vector<NewRecord> history;
    // 400 history values cycling through 100, 101 and 102 mA, 30 s apart.
    for (int k = 0; k < 400; ++k) lines.push_back(withCurrent(1000 + k, 100 + k % 3));
    for (int k = 0; k < 400; ++k) {
        history.push_back({lines[static_cast<std::size_t>(k)], ReceptionTime::FromUtc(BaseTime + 30 * k),
                           TimeSource::Stamp, "history.log"});
    }
    ASSERT_TRUE(Store().Add(history, BaseTime));
    // One day later, past the history's last record.
    const std::int64_t later = BaseTime + 86400;
    const std::string wild = withCurrent(5000, 900);
    const std::string usual = withCurrent(5001, 101);
    const std::vector<NewRecord> pass = {
        {wild, ReceptionTime::FromUtc(later), TimeSource::Stamp, "pass.log"},
        {usual, ReceptionTime::FromUtc(later + 30), TimeSource::Stamp, "pass.log"}};
    ASSERT_TRUE(Store().Add(pass, later));

    // The range read gives the wild record first, then the usual one 30 s later.
    auto cursor = Store().Records({later, later + 60});
    ASSERT_TRUE(cursor) << cursor.Error();
    ASSERT_TRUE(cursor->Next());
    EXPECT_EQ(cursor->Record().UnusualMask & (1U << 6), 1U << 6);
    ASSERT_TRUE(cursor->Next());
    EXPECT_EQ(cursor->Record().UnusualMask & (1U << 6), 0U);
    std::uint32_t earlier = 0;
    auto all = Store().Records({BaseTime, later - 1});
    while (all && all->Next()) earlier |= all->Record().UnusualMask;
    EXPECT_EQ(earlier & (1U << 6), 0U) << "the history's own values are usual";

    // Over two days with 1 and 4 columns, some column has to carry the unusual mark.
    for (const int columns : {1, 4}) {
        const auto envelope = Store().Envelope(6, later - 86400, later + 86399, columns);
        ASSERT_TRUE(envelope) << envelope.Error();
        bool marked = false;
        for (const EnvelopeColumn& column : envelope.Value()) marked = marked || column.Unusual;
        EXPECT_TRUE(marked) << columns << " columns";
    }
}

// Rejected: channel 30, a negative channel, zero columns, and an end before the start.
TEST_F(ArchiveTest, EnvelopeRefusesBadArguments) {
    EXPECT_FALSE(Store().Envelope(30, BaseTime, BaseTime + 10, 10));
    EXPECT_FALSE(Store().Envelope(-1, BaseTime, BaseTime + 10, 10));
    EXPECT_FALSE(Store().Envelope(0, BaseTime, BaseTime + 10, 0));
    EXPECT_FALSE(Store().Envelope(0, BaseTime + 10, BaseTime, 10));
}

}  // namespace
}  // namespace orvalt

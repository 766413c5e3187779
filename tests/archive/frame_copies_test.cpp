// SPDX-License-Identifier: GPL-3.0-or-later
// Copies of one frame: when two copies are one frame, how the frame reads
// from its copies, and how the archive keeps them.
#include "frame_copies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive.h"
#include "archive_testkit.h"

namespace orvalt {
namespace {

using testkit::BaseTime;
using testkit::RecordLine;

constexpr std::size_t At(int position) { return static_cast<std::size_t>(position - 1); }

// The record with its digits written as the beacon sends them (cut letters).
std::string Sent(const std::string& line) {
    std::string sent = line;
    for (std::size_t k = RecordHeader.size(); k < sent.size(); ++k) {
        sent[k] = SentSymbols[static_cast<std::size_t>(sent[k] - '0')];
    }
    return sent;
}

std::string WithCharacter(std::string line, int position, char c) {
    line[At(position)] = c;
    return line;
}

// A copy described for a table: its line, whether it was heard, and its
// marked characters (position, confidence digit).
struct CopyRow {
    std::string Line;
    bool Heard = true;
    std::vector<std::pair<int, std::uint8_t>> Marks = {};
    // The copier's confidence in percent at some positions.
    std::vector<std::pair<int, std::uint8_t>> Percents = {};

    FrameCopy View() const {
        FrameCopy copy{Line, Heard};
        for (const auto& [position, digit] : Marks) copy.Doubts[At(position)] = digit;
        for (const auto& [position, percent] : Percents) copy.Percent[At(position)] = percent;
        return copy;
    }
};

const std::string Base = RecordLine(7);
char Other(char digit) { return digit == '9' ? '0' : static_cast<char>(digit + 1); }
// Channel 5 (positions 26-28) read wrong, its middle character lost ("1?1").
const std::string GroupMiscopied = WithCharacter(
    WithCharacter(WithCharacter(Base, 26, Other(Base[At(26)])), 27, '?'), 28, Other(Base[At(28)]));

struct SameFrameCase {
    const char* Name;
    CopyRow A;
    CopyRow B;
    bool Same;
};

class SameFrameTest : public ::testing::TestWithParam<SameFrameCase> {};

TEST_P(SameFrameTest, DecidesByCounterAndAgreement) {
    EXPECT_EQ(SameFrame(GetParam().A.View(), GetParam().B.View()), GetParam().Same);
    EXPECT_EQ(SameFrame(GetParam().B.View(), GetParam().A.View()), GetParam().Same);
}

// The first n body positions after the counter read as a digit the record
// has nowhere near them, so no lining up finds them alike.
std::string Differing(int n) {
    std::string line = Base;
    char absent = '0';
    while (line.substr(At(12), static_cast<std::size_t>(n) + 6).find(absent) != std::string::npos) ++absent;
    for (int k = 0; k < n; ++k) line[At(14 + k)] = absent;
    return line;
}

// The first n body positions after the counter lost: in doubt.
std::string Lost(int n) {
    std::string line = Base;
    for (int k = 0; k < n; ++k) line[At(14 + k)] = '?';
    return line;
}

// The character at position 30 lost and a '7' gained before position 60, as
// a copier running two characters into one and splitting another does: the
// characters between are shifted by one.
std::string LostAndGained() {
    std::string line = Base;
    line.insert(At(60), 1, '7');
    line.erase(At(30), 1);
    return line;
}

const SameFrameCase SameFrameCases[] = {
    {"Identical", {Base}, {Base}, true},
    {"DigitsAndCutLettersAlike", {Base, false}, {Sent(Base)}, true},
    {"OneGroupMiscopied", {Base}, {GroupMiscopied}, true},
    {"TenCharactersDifferAt80Agreeing", {Base}, {Differing(10)}, true},
    {"ElevenCharactersDifferAt79Agreeing", {Base}, {Differing(11)}, false},
    {"CounterDiffersFirm", {Base}, {WithCharacter(Base, 13, Other(Base[At(13)]))}, false},
    {"CounterDiffersWhereMarked",
     {Base},
     {WithCharacter(Base, 13, Other(Base[At(13)])), true, {{13, 4}}},
     true},
    {"CounterDiffersWhereNoDigit", {Base}, {WithCharacter(Base, 12, '?')}, true},
    {"CounterDiffersInTextCopies",
     {Base, false},
     {WithCharacter(Base, 11, Other(Base[At(11)])), false},
     false},
    {"CharacterLostAndGained", {Base}, {LostAndGained()}, true},
    // Characters in doubt are no evidence against: eleven marked ones still
    // agree, but a copy mostly in doubt joins nothing.
    {"ElevenDifferInDoubt",
     {Base},
     {Differing(11),
      true,
      {{14, 3}, {15, 3}, {16, 3}, {17, 3}, {18, 3}, {19, 3}, {20, 3}, {21, 3}, {22, 3}, {23, 3}, {24, 3}}},
     true},
    {"ThirtyOneLostOrInDoubt", {Base}, {Lost(31)}, false},
    {"OtherRecord", {Base}, {RecordLine(8)}, false},
    {"CutShort", {Base}, {Base.substr(0, 85)}, false},
};
INSTANTIATE_TEST_SUITE_P(Copies, SameFrameTest, ::testing::ValuesIn(SameFrameCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct CombineCase {
    const char* Name;
    std::vector<CopyRow> Copies;
    std::string Reading;  // the combined normalised record
    // Positions expected in doubt, and the count of agreeing copies at them
    // (every other body position: all copies agree, none in doubt).
    std::vector<int> Doubtful;
    std::vector<std::pair<int, int>> Agreeing;
};

class CombineTest : public ::testing::TestWithParam<CombineCase> {};

TEST_P(CombineTest, ReadsEachCharacterByItsSummedConfidence) {
    std::vector<FrameCopy> copies;
    for (const CopyRow& copy : GetParam().Copies) copies.push_back(copy.View());
    const CombinedReading combined = CombineCopies(copies);
    EXPECT_EQ(combined.Normalised, GetParam().Reading);
    for (int position = 1; position <= RecordLength; ++position) {
        const bool doubtful = std::ranges::find(GetParam().Doubtful, position) != GetParam().Doubtful.end();
        EXPECT_EQ(combined.Doubts[At(position)] != NoDoubt, doubtful) << "position " << position;
        int agreeing = static_cast<int>(copies.size());
        for (const auto& [at, count] : GetParam().Agreeing) {
            if (at == position) agreeing = count;
        }
        EXPECT_EQ(combined.Agreeing[At(position)], agreeing) << "position " << position;
    }
}

const std::string Wrong27 = WithCharacter(Base, 27, Other(Base[At(27)]));
const std::string Wrong27Again = WithCharacter(Base, 27, Other(Other(Base[At(27)])));

const CombineCase CombineCases[] = {
    {"AgreeingCopies", {{Base}, {Base}}, Base, {}, {}},
    {"LettersKeptAsTheSurestCopyWroteThem", {{Base, false}, {Sent(Base)}}, Sent(Base), {}, {}},
    // A copy unsure of a group loses it to one that is sure.
    {"DifferInOneGroup",
     {{GroupMiscopied, true, {{26, 3}, {27, 1}, {28, 4}}}, {Base}},
     Base,
     {},
     {{26, 1}, {27, 1}, {28, 1}}},
    // Two sure copies that disagree: a tie, in doubt either way.
    {"TieOfSureCopies", {{Base}, {Wrong27}}, Base, {27}, {{27, 1}}},
    {"TieOfTextCopies", {{Base, false}, {Wrong27, false}}, Base, {27}, {{27, 1}}},
    // Where the copier said how sure it was, the surer of two sure copies
    // wins, still in doubt so close.
    {"PercentSettlesSureCopies",
     {{Wrong27, true, {}, {{27, 91}}}, {Base, true, {}, {{27, 99}}}},
     Base,
     {27},
     {{27, 1}}},
    // Two against one outweigh it.
    {"MajorityOfThree", {{Wrong27}, {Base}, {Base}}, Base, {}, {{27, 2}}},
    // Three readings, one each: in doubt.
    {"ThreeWaySplit", {{Base}, {Wrong27}, {Wrong27Again}}, Base, {27}, {{27, 1}}},
    // A text copy is one vote of middling confidence: less than a sure
    // character from sound, more than a doubtful one, though not by enough
    // to be sure.
    {"SureSoundOutweighsText", {{Wrong27, false}, {Base}}, Base, {}, {{27, 1}}},
    {"TextOutweighsDoubtfulSound", {{Base, false}, {Wrong27, true, {{27, 3}}}}, Base, {27}, {{27, 1}}},
    // Copies in doubt that read alike make the character likelier: 75 % and
    // 75 % make 94 %, no longer in doubt; 45 % and 35 % stay in doubt.
    {"DoubtfulCopiesAgreeing", {{Base, true, {{30, 7}}}, {Base, true, {{30, 7}}}}, Base, {}, {}},
    {"WeakCopiesAgreeingStayInDoubt", {{Base, true, {{30, 4}}}, {Base, true, {{30, 3}}}}, Base, {30}, {}},
    // A position no copy read as a digit keeps what was written.
    {"NoDigitAnywhere",
     {{WithCharacter(Base, 40, '?')}, {WithCharacter(Base, 40, '?')}},
     WithCharacter(Base, 40, '?'),
     {},
     {}},
    // The lost character comes back and the gained one goes where the
    // others outvote the copy that shifted.
    {"LostCharacterPutBackByTheOthers", {{LostAndGained()}, {Base}, {Base}}, Base, {}, {{30, 2}}},
    {"DigitOutweighsNoDigit",
     {{WithCharacter(Base, 40, '?')}, {Base, true, {{40, 2}}}},
     Base,
     {40},
     {{40, 1}}},
};
INSTANTIATE_TEST_SUITE_P(Copies, CombineTest, ::testing::ValuesIn(CombineCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The archive keeps every copy and stores the frame's combined reading.
class ArchivedCopiesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.Path().empty());
        auto opened = Archive::Open(folder_.Path() / "archive.sqlite");
        ASSERT_TRUE(opened) << opened.Error();
        archive_.emplace(std::move(opened.Value()));
    }

    AddCounts Add(const std::string& line, std::int64_t time, std::string_view origin,
                  std::optional<CharacterDoubts> doubts = std::nullopt) {
        const NewRecord record{line,
                               ReceptionTime::FromUtc(time),
                               doubts ? TimeSource::AudioClock : TimeSource::Stamp,
                               origin,
                               {},
                               doubts};
        auto added = archive_->Add(std::span(&record, 1), BaseTime);
        EXPECT_TRUE(added) << added.Error();
        return added ? added.Value() : AddCounts{};
    }

    struct Frame {
        std::int64_t Time;
        std::string RawLine;
        int Copies;
        std::vector<std::uint8_t> Agreeing;
        std::uint32_t DoubtMask;
        std::vector<ArchivedCopy> CopyList;
    };
    std::vector<Frame> Frames() {
        std::vector<Frame> frames;
        auto cursor = archive_->Records();
        EXPECT_TRUE(cursor) << cursor.Error();
        while (cursor && cursor->Next()) {
            const ArchivedRecord& row = cursor->Record();
            auto copies = archive_->CopiesOf(row);
            EXPECT_TRUE(copies) << copies.Error();
            frames.push_back({row.Time, std::string(row.RawLine), row.Copies,
                              std::vector<std::uint8_t>(row.Agreeing.begin(), row.Agreeing.end()),
                              row.DoubtMask, copies ? copies.Value() : std::vector<ArchivedCopy>{}});
        }
        return frames;
    }

    static CharacterDoubts Marked(std::vector<std::pair<int, std::uint8_t>> marks) {
        CharacterDoubts doubts = FrameCopy::NoDoubts();
        for (const auto& [position, digit] : marks) doubts[At(position)] = digit;
        return doubts;
    }

    testkit::TempFolder folder_;
    std::optional<Archive> archive_;
};

// A second station's copy with one group in doubt joins the frame instead of
// becoming a record of its own, and the frame reads the group from the copy
// that was sure of it.
TEST_F(ArchivedCopiesTest, SecondStationsCopyImprovesTheFrame) {
    ASSERT_EQ(Add(GroupMiscopied, BaseTime, "station-a.wav", Marked({{26, 3}, {27, 1}, {28, 4}})).Added, 1U);
    const AddCounts second = Add(Sent(Base), BaseTime + 2, "station-b.wav", Marked({}));
    EXPECT_EQ(second.Added, 1U);
    EXPECT_EQ(second.AlreadyArchived, 0U);
    EXPECT_EQ(second.Improved, 1U);

    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(NormaliseLine(frames[0].RawLine), Sent(Base));
    EXPECT_EQ(frames[0].Time, BaseTime);
    EXPECT_EQ(frames[0].Copies, 2);
    EXPECT_EQ(frames[0].DoubtMask, 0U);
    ASSERT_EQ(frames[0].Agreeing.size(), static_cast<std::size_t>(RecordLength));
    EXPECT_EQ(frames[0].Agreeing[At(27)], 1);
    EXPECT_EQ(frames[0].Agreeing[At(30)], 2);
    ASSERT_EQ(frames[0].CopyList.size(), 2U);
    EXPECT_EQ(frames[0].CopyList[0].Origin, "station-a.wav");
    EXPECT_EQ(frames[0].CopyList[0].RawLine, GroupMiscopied);
    EXPECT_EQ(frames[0].CopyList[0].DoubtMask, 1U << 5);
    EXPECT_EQ(frames[0].CopyList[1].Origin, "station-b.wav");
    EXPECT_EQ(frames[0].CopyList[1].Time, BaseTime + 2);
    EXPECT_EQ(archive_->Count().Value(), 1U);

    // The same copies again change nothing.
    const AddCounts again = Add(Sent(Base), BaseTime + 2, "station-b.wav", Marked({}));
    EXPECT_EQ(again.AlreadyArchived, 1U);
    EXPECT_EQ(again.Improved, 0U);
    EXPECT_EQ(
        Add(GroupMiscopied, BaseTime, "station-a.wav", Marked({{26, 3}, {27, 1}, {28, 4}})).AlreadyArchived,
        1U);
    EXPECT_EQ(Frames().size(), 1U);
    EXPECT_EQ(Frames()[0].Copies, 2);
}

// A text copy and a sound copy; a third copy settles a tie of two.
TEST_F(ArchivedCopiesTest, ThirdCopySettlesATie) {
    Add(Wrong27, BaseTime, "paste");
    Add(Base, BaseTime + 1, "log.txt");
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].DoubtMask, 1U << 5) << "a tie is in doubt";

    const AddCounts third = Add(Sent(Base), BaseTime + 3, "station-c.wav", Marked({}));
    EXPECT_EQ(third.Improved, 1U);
    frames = Frames();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].Copies, 3);
    EXPECT_EQ(SymbolDigit(NormaliseLine(frames[0].RawLine)[At(27)]), Base[At(27)] - '0');
    EXPECT_EQ(frames[0].DoubtMask, 0U);
    EXPECT_EQ(frames[0].Agreeing[At(27)], 2);
    EXPECT_EQ(frames[0].CopyList.size(), 3U);
}

// What is not one frame stays apart: too far in time, another counter,
// another record.
TEST_F(ArchivedCopiesTest, OtherFramesStayApart) {
    Add(Base, BaseTime, "a");
    EXPECT_EQ(Add(Wrong27, BaseTime + SameFrameSeconds + 1, "b").Improved, 0U);
    EXPECT_EQ(Add(WithCharacter(Base, 13, Other(Base[At(13)])), BaseTime + 5, "c").Improved, 0U);
    EXPECT_EQ(Add(RecordLine(8), BaseTime + 10, "d").Improved, 0U);
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 4U);
    for (const Frame& frame : frames) EXPECT_EQ(frame.Copies, 1);
}

// The copier's confidence in percent is kept with each copy: a later copy is
// weighed against it, not against a coarse "sure".
TEST_F(ArchivedCopiesTest, PercentIsKeptWithEachCopy) {
    const auto add = [&](const std::string& line, std::uint8_t percentAt27, std::string_view origin) {
        CharacterPercent percent{};
        percent.fill(99);
        percent[At(27)] = percentAt27;
        const NewRecord record{line,
                               ReceptionTime::FromUtc(BaseTime),
                               TimeSource::AudioClock,
                               origin,
                               {},
                               FrameCopy::NoDoubts(),
                               percent};
        ASSERT_TRUE(archive_->Add(std::span(&record, 1), BaseTime));
    };
    add(Wrong27, 91, "a.wav");
    add(Base, 93, "b.wav");
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(NormaliseLine(frames[0].RawLine), Base);
}

// A guessed time tells no frame from another: copies without a time (all
// at the second of their add) or dated by their file stay apart.
TEST_F(ArchivedCopiesTest, GuessedTimesJoinNothing) {
    for (const auto& [guess, time] :
         {std::pair{TimeSource::Stamp, std::optional<std::int64_t>()},
          std::pair{TimeSource::FileDate, std::optional<std::int64_t>(BaseTime)}}) {
        testkit::TempFolder folder;
        auto archive = Archive::Open(folder.Path() / "archive.sqlite");
        ASSERT_TRUE(archive) << archive.Error();
        const std::optional<ReceptionTime> at =
            time ? std::optional<ReceptionTime>(ReceptionTime::FromUtc(*time)) : std::nullopt;
        const std::vector<NewRecord> batch = {{Base, at, guess, "a"}, {Wrong27, at, guess, "b"}};
        const auto added = archive->Add(batch, BaseTime);
        ASSERT_TRUE(added) << added.Error();
        EXPECT_EQ(added->Added, 2U);
        EXPECT_EQ(added->Improved, 0U);
        EXPECT_EQ(archive->Count().Value(), 2U);
    }
}

// Two copies of one frame in one add: one frame, counted once.
TEST_F(ArchivedCopiesTest, CopiesInOneAddMakeOneFrame) {
    const std::string sent = Sent(Base);
    const std::vector<NewRecord> batch = {
        {Base, ReceptionTime::FromUtc(BaseTime), TimeSource::Stamp, "a"},
        {Wrong27, ReceptionTime::FromUtc(BaseTime + 1), TimeSource::Stamp, "b"},
        {sent, ReceptionTime::FromUtc(BaseTime + 2), TimeSource::Stamp, "c"},
    };
    const auto added = archive_->Add(batch, BaseTime);
    ASSERT_TRUE(added) << added.Error();
    EXPECT_EQ(added->Added, 3U);
    EXPECT_EQ(added->Improved, 1U);
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].Copies, 3);
    // The envelope counts the frame once, with its combined values.
    const auto envelope = archive_->Envelope(5, BaseTime, BaseTime + 899, 1);
    ASSERT_TRUE(envelope) << envelope.Error();
    const double value = DecodeChannelValues(Base)[5];
    EXPECT_EQ(envelope.Value()[0].Min, value);
    EXPECT_EQ(envelope.Value()[0].Max, value);
}

}  // namespace
}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
// The use cases both programs share: a file told as a recording or text
// without blocking, a recording's start time and where it came from, and a
// copied record reaching the archive as a value exactly as its text would.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "archive_testkit.h"
#include "archive_use.h"
#include "copy_format.h"
#include "recording_use.h"
#include "synth.h"

namespace orvalt {
namespace {

namespace synth = audio::synth;

// Builds each case's input in a fresh temporary folder and checks what the session layer answers.
// Paths of every kind are sorted into recordings or not. Synthesized passes under different file
// names are copied, with their start and its source. One copied record is archived both as a value
// and as its text into two archives, and their first rows are compared. The sentences that report
// an add or a copy are matched word for word, and each parameterized suite pairs a case table with
// a PrintTo overload and a name generator so a failure names its case.
void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Recording or not, by content; a FIFO or folder must answer without opening.
struct KindCase {
    const char* Name;
    // Which kind of thing the test puts at the path; Missing puts nothing there.
    enum class Make { Sound, Text, Empty, Folder, Fifo, Missing } What;
    // The audio format, read only for Sound rows; the other rows fill it with Wav16.
    synth::FileKind Kind;
    const char* FileName;
    // What IsRecordingFile must answer for this path.
    bool Recording;
};

// The answer goes by content, not extension: WavWithoutExtension must pass with no suffix and
// TextLogNamedWav must fail despite its .wav, while the empty file, folder, FIFO and missing path
// must all be refused.
const KindCase KindCases[] = {
    {"Wav", KindCase::Make::Sound, synth::FileKind::Wav16, "a.wav", true},
    {"Flac", KindCase::Make::Sound, synth::FileKind::Flac, "a.flac", true},
    {"OggVorbis", KindCase::Make::Sound, synth::FileKind::OggVorbis, "a.ogg", true},
    {"Mp3", KindCase::Make::Sound, synth::FileKind::Mp3, "a.mp3", true},
    {"WavWithoutExtension", KindCase::Make::Sound, synth::FileKind::Wav16, "pass", true},
    {"TextLog", KindCase::Make::Text, synth::FileKind::Wav16, "beacon.log", false},
    {"TextLogNamedWav", KindCase::Make::Text, synth::FileKind::Wav16, "beacon.wav", false},
    {"Empty", KindCase::Make::Empty, synth::FileKind::Wav16, "empty.wav", false},
    {"Folder", KindCase::Make::Folder, synth::FileKind::Wav16, "folder.wav", false},
    {"Fifo", KindCase::Make::Fifo, synth::FileKind::Wav16, "pipe.wav", false},
    {"Missing", KindCase::Make::Missing, synth::FileKind::Wav16, "gone.wav", false},
};

// gtest finds this overload by argument lookup and prints a case by its name rather than its raw
// bytes.
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.Name; }

class RecordingOrText : public ::testing::TestWithParam<KindCase> {};

TEST_P(RecordingOrText, ToldByContent) {
    const KindCase& c = GetParam();
    // A fresh folder per case, so no file made for one case is seen by another.
    testkit::TempFolder folder;
    const std::filesystem::path path = folder.Path() / c.FileName;
    switch (c.What) {
        case KindCase::Make::Sound: {
            synth::Keying keying;
            // A short keyed transmission is enough, since only how the file is judged is checked,
            // not what it says.
            const auto tx = synth::Synthesize({{"VVV", 0.5}}, 0.2, keying);
            // WriteAudio answers with an empty string when it succeeds, so any text here is its
            // failure, shown by the assertion.
            ASSERT_EQ(synth::WriteAudio(path.string(), tx.Samples, keying.SampleRate, c.Kind), "");
            break;
        }
        case KindCase::Make::Text:
            // A time line and a line of text: readable text, so even under a .wav name it is no
            // recording.
            WriteText(path, "2024-05-01T10:12:33Z\nCAS9 FHDFH TAU VEB\n");
            break;
        case KindCase::Make::Empty:
            WriteText(path, "");
            break;
        case KindCase::Make::Folder:
            std::filesystem::create_directory(path);
            break;
        case KindCase::Make::Fifo:
            // A FIFO with no writer: opening it to read would block, so a check that opens it
            // hangs this case instead of failing it.
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case KindCase::Make::Missing:
            break;
    }
    // Missing reaches here with nothing at the path, so the call must answer false rather than
    // fail.
    EXPECT_EQ(session::IsRecordingFile(path), c.Recording);
}

// The generator names each instance after its case, as in
// Files/RecordingOrText.ToldByContent/Fifo.
INSTANTIATE_TEST_SUITE_P(Files, RecordingOrText, ::testing::ValuesIn(KindCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A recording's start: from its name when that holds a UTC time, else a
// guess from the file's date, which the archive must know is a guess.
struct StartCase {
    const char* Name;
    const char* FileName;
    // Where the start was taken from; StartKindText gives its words inside SourceText.
    session::StartKind Start;
    // The time source that the copy and each of its records must report.
    TimeSource Source;
    std::int64_t StartUtc;  // 0: the file's date, not known beforehand
};

// Both named cases carry a UTC time in different layouts, so their StartUtc is exact; the plain
// name has none and falls back to the file's date, which turns the source from AudioClock into
// FileDate.
const StartCase StartCases[] = {
    {"SatnogsName", "satnogs_9876_2024-05-01T10-12-30.wav", session::StartKind::FileName,
     TimeSource::AudioClock, 1714558350},
    {"SdrSharpName", "SDRSharp_20240504_100103Z_435575000Hz_AF.wav", session::StartKind::FileName,
     TimeSource::AudioClock, 1714816863},
    {"PlainName", "pass.wav", session::StartKind::FileDate, TimeSource::FileDate, 0},
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.Name; }

class RecordingStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(RecordingStart, NamedWithTheRecordsAndTheirSource) {
    const StartCase& c = GetParam();
    testkit::TempFolder folder;
    const std::filesystem::path path = folder.Path() / c.FileName;
    // A fixed seed, so the same record is drawn on every run.
    std::mt19937_64 rng(11);
    const std::string record = synth::RandomRecord(rng);
    synth::Keying keying;
    keying.Wpm = 30.0;
    keying.SnrDb = 10.0;
    // One grouped record is keyed, so exactly one copied record is expected back.
    const auto tx = synth::Synthesize({{audio::GroupedRecord(record), 2.0}}, 1.5, keying);
    ASSERT_EQ(synth::WriteAudio(path.string(), tx.Samples, keying.SampleRate, synth::FileKind::Wav16), "");

    const session::RecordingOutcome copy = session::CopyRecordingFile(path);

    // Error carries the reason when nothing was copied, printed if this fails.
    ASSERT_TRUE(copy.Copied()) << copy.Error;
    EXPECT_EQ(copy.Start, c.Start);
    EXPECT_EQ(copy.Source(), c.Source);
    // A file-date start is whatever time the filesystem gave the new file, so only the named cases
    // check StartUtc.
    if (c.StartUtc != 0) {
        EXPECT_EQ(copy.StartUtc, c.StartUtc);
    }
    // The source text is the bare file name with the start kind's words in parentheses, as
    // "pass.wav (" + StartKindText(FileDate) + ")".
    EXPECT_EQ(copy.SourceText(), std::string(c.FileName) + " (" + session::StartKindText(c.Start) + ")");
    ASSERT_EQ(copy.Records.size(), 1U);
    const session::CopiedRecord& copied = copy.Records[0];
    EXPECT_EQ(copied.Source, c.Source);
    // Origin is the file name alone, not the temporary folder's path that was copied.
    EXPECT_EQ(copied.Origin, c.FileName);
    // Every copied record carries a time, even when the start was only guessed.
    ASSERT_TRUE(copied.Time.has_value());
    // The record's text is the copy's text for it, so the box and files read it alike.
    EXPECT_NE(copy.Text.find(copied.Text()), std::string::npos) << copy.Text;
}

INSTANTIATE_TEST_SUITE_P(Names, RecordingStart, ::testing::ValuesIn(StartCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A copied record added as a value must archive exactly as its text does:
// the same line, time, source, doubtful channels and character doubts.
struct TwinCase {
    const char* Name;
    std::vector<std::pair<int, double>> Unsure;  // index, confidence
    // Whether to mark word gaps, as if the line had been heard in groups.
    bool WordGaps;
    // In one case this holds a fraction of a second, to show the fraction is kept until the sum.
    double StartUtc;
    double Offset;
    bool Doubtful;  // a marked character lies in a channel (the header's have none)
};

// Clean has no doubts. DoubtfulDigits lowers characters 12, 13 and 99, which lie in channels.
// FirstCharacterNeverMarked lowers only 0 and 1, header characters, so the mask stays zero while
// character doubts are still kept. HeardGrouping adds word gaps and one doubt at 40.
// StartFractionCarries starts three quarters of a second past a whole second.
const TwinCase TwinCases[] = {
    {"Clean", {}, false, 1714521600.0, 3.0, false},
    {"DoubtfulDigits", {{12, 0.55}, {13, 0.05}, {99, 0.89}}, false, 1714521600.0, 3.0, true},
    {"FirstCharacterNeverMarked", {{0, 0.2}, {1, 0.3}}, false, 1714521600.0, 3.0, false},
    {"HeardGrouping", {{40, 0.7}}, true, 1714521600.0, 3.0, true},
    {"StartFractionCarries", {}, false, 1714521600.75, 2.5, false},
};

void PrintTo(const TwinCase& c, std::ostream* out) { *out << c.Name; }

class CopiedRecordTwin : public ::testing::TestWithParam<TwinCase> {};

TEST_P(CopiedRecordTwin, ValueArchivesAsItsText) {
    const TwinCase& c = GetParam();
    audio::CopiedItem item;
    item.Type = audio::CopiedItem::Kind::Record;
    item.Text = testkit::RecordLine(5);
    item.OffsetSeconds = c.Offset;
    // Every character starts near-certain, so only the listed indices count as doubtful.
    item.Confidence.assign(item.Text.size(), 0.99);
    for (const auto& [index, confidence] : c.Unsure)
        item.Confidence[static_cast<std::size_t>(index)] = confidence;
    if (c.WordGaps) {
        item.WordGapBefore.assign(item.Text.size(), false);
        // A gap before characters 10, 17, 24 and every seventh one after.
        for (std::size_t k = 10; k < item.Text.size(); k += 7) item.WordGapBefore[k] = true;
    }
    // The record's time is StartUtc plus the item's offset; both paths below are given the same
    // origin and source.
    const session::CopiedRecord record =
        session::MakeCopiedRecord(item, c.StartUtc, TimeSource::AudioClock, "pass.wav");

    testkit::TempFolder folder;
    // Two archives, so the row each path makes is the first in its own archive.
    auto byValue = Archive::Open(folder.Path() / "value.sqlite");
    auto byText = Archive::Open(folder.Path() / "text.sqlite");
    ASSERT_TRUE(byValue && byText);
    // {&record, 1} is a span over the single record.
    ASSERT_TRUE(session::AddCopies(byValue.Value(), {&record, 1}, 0));
    ASSERT_TRUE(session::AddText(byText.Value(), record.Text(), "pass.wav", TimeSource::AudioClock,
                                 StampedLines::Passed, 0));

    auto valueRows = byValue->Records();
    auto textRows = byText->Records();
    ASSERT_TRUE(valueRows && textRows);
    // Only the first row of each archive is compared, so each path must have made at least one.
    ASSERT_TRUE(valueRows->Next());
    ASSERT_TRUE(textRows->Next());
    const ArchivedRecord& a = valueRows->Record();
    const ArchivedRecord& b = textRows->Record();
    EXPECT_EQ(a.Time, b.Time);
    // The time is the whole seconds of the sum: 1714521600.75 + 2.5 = 1714521603.25 is stored as
    // 1714521603, where dropping the start's fraction first would give 1714521602.
    EXPECT_EQ(a.Time, static_cast<std::int64_t>(c.StartUtc + c.Offset));
    EXPECT_EQ(a.Source, b.Source);
    EXPECT_EQ(a.RawLine, b.RawLine);
    EXPECT_EQ(a.DoubtMask, b.DoubtMask);
    // Copied into byte vectors so the doubts compare element by element and gtest can print both
    // on a mismatch.
    EXPECT_EQ(std::vector<std::uint8_t>(a.CharacterDoubts.begin(), a.CharacterDoubts.end()),
              std::vector<std::uint8_t>(b.CharacterDoubts.begin(), b.CharacterDoubts.end()));
    EXPECT_EQ(a.Origin, b.Origin);
    EXPECT_EQ(a.DoubtMask != 0, c.Doubtful);
    // Per-character doubts are stored just when some character was lowered, even a header
    // character.
    EXPECT_EQ(a.CharacterDoubts.empty(), c.Unsure.empty());
}

INSTANTIATE_TEST_SUITE_P(Records, CopiedRecordTwin, ::testing::ValuesIn(TwinCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Reading never makes an archive: a missing file is told, and stays missing.
TEST(OpenToRead, MissingArchiveIsToldAndNotMade) {
    testkit::TempFolder folder;
    const std::filesystem::path file = folder.Path() / "archive.sqlite";
    // Opening to read at a path with nothing there.
    const ArchiveResult<Archive> archive = session::OpenToRead(file);
    ASSERT_FALSE(archive);
    // The error is the path followed by a fixed phrase.
    EXPECT_EQ(archive.Error(), file.string() + ": no archive there");
    // Opening to read leaves no file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(AddedText, CountsInWords) {
    // The first two counts are records added and already archived; a fourth, when given, adds a
    // clause about improved frames.
    EXPECT_EQ(session::AddedText({1, 0, 0}), "1 record added, 0 already archived");
    EXPECT_EQ(session::AddedText({12, 30, 0}), "12 records added, 30 already archived");
    // Above one the clause says frames and other copies; at exactly one, frame and another copy.
    EXPECT_EQ(session::AddedText({12, 30, 0, 5}),
              "12 records added, 30 already archived, 5 frames improved by other copies");
    EXPECT_EQ(session::AddedText({1, 0, 0, 1}),
              "1 record added, 0 already archived, 1 frame improved by another copy");
}

// What a copy ended in, in the words the status line and standard error use.
TEST(OutcomeText, EveryEndInOneSentence) {
    // Only the number of records matters to the text, so default records are enough.
    const auto records = [](std::size_t n) { return std::vector<session::CopiedRecord>(n); };
    struct Case {
        const char* Name;
        session::RecordingOutcome Outcome;
        std::string Left;
        std::string Said;
    };
    // 2712.9 s shows as 45:12, dropping the fraction rather than rounding up to 45:13, while 711.6
    // Hz and 21.7 WPM round to 712 and 22.
    session::RecordingOutcome found;
    found.Name = "pass.mp3";
    found.DurationSeconds = 2712.9;
    found.Records = records(48);
    found.ToneHz = 711.6;
    found.Wpm = 21.7;
    // One record, no tone and zero WPM: both details drop out, and 3723 s shows with hours as
    // 1:02:03.
    session::RecordingOutcome one = found;
    one.Records = records(1);
    one.ToneHz.reset();
    one.Wpm = 0.0;
    one.DurationSeconds = 3723.0;
    // With no records the sentence says no beacon was found, giving the length and the loudest
    // tone, 1000.2 Hz said as 1000.
    session::RecordingOutcome nothing;
    nothing.Name = "noise.wav";
    nothing.DurationSeconds = 2712.0;
    nothing.LoudestHz = 1000.2;
    // Without a loudest tone only the length is said, 5 s as 0:05.
    session::RecordingOutcome silent = nothing;
    silent.LoudestHz.reset();
    silent.DurationSeconds = 5.0;
    session::RecordingOutcome cancelled;
    cancelled.Name = "pass.mp3";
    cancelled.Cancelled = true;
    // An error is said as it stands, without the left phrase.
    session::RecordingOutcome failed;
    failed.Name = "gone.wav";
    failed.Error = "gone.wav was not opened: no such file";
    // When not empty, this phrase follows a colon at the end of the sentence.
    const std::string left = "the box was left as it was";
    const Case cases[] = {
        {"Found", found, "", "48 records copied from pass.mp3 (45:12, tone 712 Hz, 22 WPM)."},
        {"OneRecordOverAnHour", one, "", "1 record copied from pass.mp3 (1:02:03)."},
        {"NothingFoundInTheWindow", nothing, left,
         "No beacon found in noise.wav (45:12 of sound, loudest tone 1000 Hz): the box was left as it was."},
        {"NothingFoundOnTheCommandLine", nothing, "",
         "No beacon found in noise.wav (45:12 of sound, loudest tone 1000 Hz)."},
        {"NothingHeardAtAll", silent, left,
         "No beacon found in noise.wav (0:05 of sound): the box was left as it was."},
        {"Cancelled", cancelled, left, "Copy of pass.mp3 cancelled: the box was left as it was."},
        {"Failed", failed, left, "gone.wav was not opened: no such file"},
    };
    for (const Case& c : cases) EXPECT_EQ(session::OutcomeText(c.Outcome, c.Left), c.Said) << c.Name;
}

}  // namespace
}  // namespace orvalt

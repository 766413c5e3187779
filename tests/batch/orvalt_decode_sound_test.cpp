// SPDX-License-Identifier: GPL-3.0-or-later
// orvalt-decode on sound and with the archive: a recording is recognised by
// its content and copied, also through a FIFO, a recording cut short gives
// its records and says so, raw sound comes through a pipe, a device is
// refused, and records go into an archive and come out of it again in time
// order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "copy_format.h"
#include "csv.h"
#include "frame_format.h"
#include "sample_lines.h"
#include "synth.h"
#include "testkit.h"

namespace orvalt {
namespace {

namespace fs = std::filesystem;
using testkit::ProgramRun;

// One clean record at 8 kHz, 22 WPM, then 4 s of noise, as a SatNOGS station
// would name it.
class SoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::mt19937_64 rng(7);
        record_ = audio::synth::RandomRecord(rng);
        audio::synth::Keying keying;
        keying.SnrDb = 10.0;
        samples_ = audio::synth::Synthesize({{audio::GroupedRecord(record_), 4.0}}, 1.0, keying).Samples;
        recording_ = folder_.Path() / "satnogs_1234_2024-05-01T10-12-00.wav";
        ASSERT_EQ(
            audio::synth::WriteAudio(recording_, samples_, keying.SampleRate, audio::synth::FileKind::Wav16),
            "");
    }
    ProgramRun Run(const std::vector<std::string>& arguments,
                   const std::optional<std::string>& input = std::nullopt) {
        return testkit::RunOrvaltDecode(arguments, folder_.Path(), input);
    }

    testkit::TemporaryFolder folder_;
    std::string record_;
    std::vector<float> samples_;
    fs::path recording_;
};

TEST_F(SoundTest, RecordingIsCopiedAndDecoded) {
    const ProgramRun text = Run({"--text", recording_.string()});
    EXPECT_EQ(text.ExitCode, 0) << text.Errors;
    EXPECT_NE(text.Output.find("2024-05-01T10:12:0"), std::string::npos) << text.Output;
    EXPECT_NE(text.Output.find(audio::GroupedRecord(record_)), std::string::npos) << text.Output;

    const ProgramRun csv = Run({recording_.string()});
    EXPECT_EQ(csv.ExitCode, 0) << csv.Errors;
    const auto table = testkit::ParseCsv(csv.Output);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 2U);
    EXPECT_EQ(table->at(1)[1].substr(0, 18), "2024-05-01T10:12:0");
    EXPECT_EQ(table->at(1)[CsvColumnCount - 3], audio::GroupedRecord(record_));
}

// The same sound as raw 16-bit samples through a pipe gives the same record.
TEST_F(SoundTest, RawSoundThroughAPipe) {
    std::string raw;
    for (const float sample : samples_) {
        const auto value = static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
        raw += static_cast<char>(value & 0xFF);
        raw += static_cast<char>((value >> 8) & 0xFF);
    }
    const ProgramRun run = Run({"--text", "--rate", "8000", "-"}, raw);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_NE(run.Output.find(audio::GroupedRecord(record_)), std::string::npos) << run.Output;
}

TEST_F(SoundTest, BrokenRecordingIsToldAndTheRestDecoded) {
    const fs::path broken = folder_.Path() / "broken.wav";
    testkit::WriteFile(broken, testkit::ReadFile(recording_).substr(0, 30));
    const fs::path log = folder_.Path() / "log.txt";
    testkit::WriteFile(log, std::string(std::string(testkit::ExampleLine)) + "\r\n");
    const ProgramRun run = Run({broken.string(), log.string()});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Errors, "orvalt-decode: broken.wav was not opened: the file ends inside its header\n");
    const auto table = testkit::ParseCsv(run.Output);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 2U);
}

// Cut in the noise after the record: the record is out, and the user hears
// that the rest is missing, in every output mode.
TEST_F(SoundTest, CutRecordingGivesItsRecordAndSaysItWasCut) {
    const fs::path cut = folder_.Path() / "satnogs_1234_2024-05-01T10-12-00_cut.wav";
    const std::string bytes = testkit::ReadFile(recording_);
    // 2 s of 16-bit samples at 8 kHz off the end of the 4 s of noise.
    testkit::WriteFile(cut, bytes.substr(0, bytes.size() - 2 * 8000 * 2));
    const std::string said = "orvalt-decode: satnogs_1234_2024-05-01T10-12-00_cut.wav: cut short after ";
    const std::string why =
        " s of sound: the file ends before the sound its header announces. The records before the cut were "
        "copied.\n";

    const ProgramRun csv = Run({cut.string()});
    EXPECT_EQ(csv.ExitCode, 1);
    EXPECT_NE(csv.Errors.find("\n" + said), std::string::npos) << csv.Errors;
    EXPECT_TRUE(csv.Errors.ends_with(why)) << csv.Errors;
    const auto table = testkit::ParseCsv(csv.Output);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 2U);
    EXPECT_EQ(table->at(1)[CsvColumnCount - 3], audio::GroupedRecord(record_));

    const ProgramRun text = Run({"--text", cut.string()});
    EXPECT_EQ(text.ExitCode, 1);
    EXPECT_NE(text.Output.find(audio::GroupedRecord(record_)), std::string::npos) << text.Output;
    EXPECT_TRUE(text.Errors.ends_with(why)) << text.Errors;

    const ProgramRun archived = Run({"--archive", (folder_.Path() / "a.sqlite").string(), cut.string()});
    EXPECT_EQ(archived.ExitCode, 1);
    EXPECT_TRUE(archived.Errors.ends_with(why + "1 record added, 0 already archived\n")) << archived.Errors;
}

// A device would be read as text without end: refused at once in every mode.
TEST_F(SoundTest, DeviceIsRefused) {
    const std::vector<std::vector<std::string>> modes = {
        {"/dev/zero"},
        {"--text", "/dev/zero"},
        {"--archive", (folder_.Path() / "a.sqlite").string(), "/dev/zero"}};
    for (const std::vector<std::string>& arguments : modes) {
        const ProgramRun run = Run(arguments);
        EXPECT_EQ(run.ExitCode, 1) << arguments.front();
        EXPECT_TRUE(run.Errors.starts_with("orvalt-decode: /dev/zero: it is a device, not a file\n"))
            << run.Errors;
    }
}

// A FIFO whose writer connects only after orvalt-decode has started: the
// reading waits for it. What comes through tells text from a recording.
class FifoTest : public SoundTest {
  protected:
    // Writes bytes into the FIFO from a thread that connects after a delay,
    // and gives up (so the test fails instead of hanging) when no reader
    // ever opens it.
    std::thread Writer(const fs::path& fifo, std::string bytes) {
        return std::thread([fifo, bytes = std::move(bytes)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            int fd = -1;
            for (int tries = 0; tries < 2000 && fd < 0; ++tries) {
                fd =
                    ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until a reader is there
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (fd < 0) return;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }
    fs::path Fifo(const std::string& name) {
        const fs::path path = folder_.Path() / name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }
};

TEST_F(FifoTest, LogThroughAFifoIsReadOnceItsWriterConnects) {
    const fs::path fifo = Fifo("log.fifo");
    std::thread writer = Writer(fifo, std::string(testkit::ExampleLine) + "\r\n");
    const ProgramRun run = Run({fifo.string()});
    writer.join();
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    const auto table = testkit::ParseCsv(run.Output);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 2U);
    EXPECT_EQ(table->at(1)[CsvColumnCount - 3], std::string(testkit::ExampleLine));
}

// As a file, and as a recorder writes into a pipe: with placeholders for
// the lengths it cannot go back to fill in, which promise nothing.
TEST_F(FifoTest, WavThroughAFifoIsCopied) {
    std::string streamed = testkit::ReadFile(recording_);
    for (const std::size_t at : {std::size_t{4}, std::size_t{40}}) {
        for (std::size_t i = 0; i < 4; ++i) streamed[at + i] = "\x00\xf0\xff\x7f"[i];
    }
    for (const std::string& bytes : {testkit::ReadFile(recording_), streamed}) {
        const fs::path fifo = Fifo("sound.fifo");
        std::thread writer = Writer(fifo, bytes);
        const ProgramRun run = Run({"--text", fifo.string()});
        writer.join();
        EXPECT_EQ(run.ExitCode, 0) << run.Errors;
        EXPECT_TRUE(run.Errors.starts_with("1 record copied from sound.fifo (")) << run.Errors;
        EXPECT_NE(run.Output.find(audio::GroupedRecord(record_)), std::string::npos) << run.Output;
        fs::remove(fifo);
    }
}

// Records go in once; a second add of the same log adds nothing; reading
// gives them in time order with their times, and --since/--until narrow it.
TEST_F(SoundTest, ArchiveAddsOnceAndReadsInTimeOrder) {
    const std::string rec = std::string(testkit::ExampleLine);
    const fs::path log = folder_.Path() / "pass.log";
    testkit::WriteFile(log, "2024-05-01T10:14:00Z\r\n" + rec + "\r\n09:00:00  2024-05-01\r\n" +
                                "2024-05-01T10:12:00Z " + rec.substr(0, 60) + "\r\n");
    const std::string db = (folder_.Path() / "archive.sqlite").string();

    const ProgramRun first = Run({"--archive", db, log.string()});
    EXPECT_EQ(first.ExitCode, 0) << first.Errors;
    EXPECT_EQ(first.Errors, "2 records added, 0 already archived\n");
    EXPECT_EQ(first.Output, "");
    const ProgramRun again = Run({"--archive", db, log.string()});
    EXPECT_EQ(again.Errors, "0 records added, 2 already archived\n");

    const ProgramRun all = Run({"--from-archive", db});
    EXPECT_EQ(all.ExitCode, 0) << all.Errors;
    const auto table = testkit::ParseCsv(all.Output);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 3U);
    EXPECT_EQ(table->at(1)[1], "2024-05-01T10:12:00Z");
    EXPECT_EQ(table->at(2)[1], "2024-05-01T10:14:00Z");
    EXPECT_EQ(table->at(2)[CsvColumnCount - 3], rec);

    const ProgramRun later = Run({"--from-archive", db, "--since", "2024-05-01T10:13:00Z"});
    const auto narrowed = testkit::ParseCsv(later.Output);
    ASSERT_TRUE(narrowed);
    EXPECT_EQ(narrowed->size(), 2U);
}

// Two stations' logs of one frame: the second copy joins the frame and says
// so; the frame reads as the copies combine, and --copies shows each copy
// under it with its source.
TEST_F(SoundTest, SecondStationsCopyImprovesTheArchivedFrame) {
    const std::string frame = NormaliseLine(testkit::ExampleLine);
    std::string miscopied = frame;
    miscopied[26] = '?';  // channel 5's middle character lost
    const fs::path a = folder_.Path() / "station-a.log";
    const fs::path b = folder_.Path() / "station-b.log";
    testkit::WriteFile(a, "2024-05-01T10:14:00Z\r\n" + miscopied + "\r\n");
    testkit::WriteFile(b, "2024-05-01T10:14:02Z\r\n" + frame + "\r\n");
    const std::string db = (folder_.Path() / "archive.sqlite").string();
    EXPECT_EQ(Run({"--archive", db, a.string()}).Errors, "1 record added, 0 already archived\n");
    EXPECT_EQ(Run({"--archive", db, b.string()}).Errors,
              "1 record added, 0 already archived, 1 frame improved by another copy\n");

    const auto frames = testkit::ParseCsv(Run({"--from-archive", db}).Output);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 2U);
    EXPECT_EQ(frames->at(1)[1], "2024-05-01T10:14:00Z");
    EXPECT_EQ(frames->at(1)[CsvColumnCount - 4], "") << "no channel in doubt";
    EXPECT_EQ(frames->at(1)[CsvColumnCount - 3], frame);
    EXPECT_EQ(frames->at(1)[CsvColumnCount - 2], "2");

    const auto copies = testkit::ParseCsv(Run({"--from-archive", db, "--copies"}).Output);
    ASSERT_TRUE(copies);
    ASSERT_EQ(copies->size(), 5U);
    EXPECT_EQ(copies->at(1)[0], "1");
    EXPECT_EQ(copies->at(2)[0], "1 copy 1");
    EXPECT_EQ(copies->at(2)[2], "station-a.log");
    EXPECT_EQ(copies->at(2)[CsvColumnCount - 4], "12V Power Supply Voltgage");
    EXPECT_EQ(copies->at(2)[CsvColumnCount - 3], miscopied);
    EXPECT_EQ(copies->at(2)[CsvColumnCount - 2], "");
    EXPECT_EQ(copies->at(3)[0], "1 copy 2");
    EXPECT_EQ(copies->at(3)[1], "2024-05-01T10:14:02Z");
    EXPECT_EQ(copies->at(3)[2], "station-b.log");
    EXPECT_EQ(copies->at(4)[0], "1 agreeing");
    std::string agreeing(RecordLength, '2');
    agreeing[26] = '1';
    EXPECT_EQ(copies->at(4)[CsvColumnCount - 3], agreeing);
}

// The frame counter goes up by one a frame through a pass: read from the
// archive, a frame whose counter breaks the run names it as unusual.
TEST_F(SoundTest, CounterBreakingTheRunIsUnusual) {
    std::string log;
    for (const int counter : {100, 101, 302, 103, 104}) {
        std::string line = NormaliseLine(testkit::ExampleLine);
        line.replace(10, 3, std::to_string(counter));
        log += "2024-05-01T10:14:" + std::to_string(10 + 10 * (counter % 100)) + "Z\r\n" + line + "\r\n";
    }
    const fs::path file = folder_.Path() / "pass.log";
    testkit::WriteFile(file, log);
    const std::string db = (folder_.Path() / "archive.sqlite").string();
    ASSERT_EQ(Run({"--archive", db, file.string()}).ExitCode, 0);
    const auto table = testkit::ParseCsv(Run({"--from-archive", db}).Output);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 6U);
    for (std::size_t row = 1; row <= 5; ++row) {
        EXPECT_EQ(table->at(row)[CsvColumnCount - 1], row == 3 ? "CW Frame TX Count" : "") << row;
    }
}

// A recording named without a time has only its file's date: copied again
// after the file was touched, its record is the one already archived, and
// a log stamping the record later gives it its time.
TEST_F(SoundTest, RecordingWithOnlyAFileDateIsArchivedOnce) {
    const fs::path plain = folder_.Path() / "pass.wav";
    fs::copy_file(recording_, plain);
    const std::string db = (folder_.Path() / "archive.sqlite").string();
    // Written at 2024-05-01T10:13:00Z.
    const auto at =
        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1714558380)));
    fs::last_write_time(plain, at);
    // Every output names the guess as the start time's source.
    const std::string guessed = "pass.wav (start time guessed from the file's date)";
    const auto decoded = testkit::ParseCsv(Run({plain.string()}).Output);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2U);
    EXPECT_EQ(decoded->at(1)[2], guessed);
    const ProgramRun first = Run({"--archive", db, plain.string()});
    EXPECT_TRUE(first.Errors.starts_with("1 record copied from pass.wav (")) << first.Errors;
    EXPECT_TRUE(first.Errors.ends_with(").\n1 record added, 0 already archived\n")) << first.Errors;
    const auto archived = testkit::ParseCsv(Run({"--from-archive", db}).Output);
    ASSERT_TRUE(archived);
    ASSERT_EQ(archived->size(), 2U);
    EXPECT_EQ(archived->at(1)[2], guessed);
    fs::last_write_time(plain, at + std::chrono::minutes(5));
    const ProgramRun again = Run({"--archive", db, plain.string()});
    EXPECT_TRUE(again.Errors.ends_with(").\n0 records added, 1 already archived\n")) << again.Errors;

    const fs::path log = folder_.Path() / "pass.log";
    testkit::WriteFile(log, "2024-05-01T10:12:03Z\r\n" + record_ + "\r\n");
    const ProgramRun stamped = Run({"--archive", db, log.string()});
    EXPECT_EQ(stamped.Errors, "0 records added, 1 already archived\n");
    const auto table = testkit::ParseCsv(Run({"--from-archive", db}).Output);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 2U);
    EXPECT_EQ(table->at(1)[1], "2024-05-01T10:12:03Z");
    EXPECT_EQ(table->at(1)[2], "pass.log");
}

// The same files the window's test opens (see FilesReadAlike).
TEST_F(SoundTest, FilesAreRecordingsOrTextAsInTheWindow) {
    for (const testkit::FileReadAlike& file : testkit::FilesReadAlike()) {
        const fs::path path = folder_.Path() / "file";
        testkit::WriteFile(path, file.Bytes);
        const ProgramRun run = Run({path.string()});
        if (file.Recording) {
            EXPECT_EQ(run.ExitCode, 1) << file.Name;
            EXPECT_NE(run.Errors.find("ends inside its header"), std::string::npos)
                << file.Name << run.Errors;
        } else {
            EXPECT_EQ(run.ExitCode, 0) << file.Name << run.Errors;
            EXPECT_EQ(testkit::ParseCsv(run.Output).value_or(testkit::CsvTable{}).size(), 2U) << file.Name;
        }
    }
}

// An archive of a newer schema takes no add: one message, a failure exit,
// and no count of what was added as if something had been tried.
TEST_F(SoundTest, ArchiveOfANewerSchemaIsRefusedOnce) {
    const fs::path log = folder_.Path() / "pass.log";
    testkit::WriteFile(log, "2024-05-01T10:14:00Z\r\n" + std::string(testkit::ExampleLine) + "\r\n");
    const std::string db = (folder_.Path() / "archive.sqlite").string();
    ASSERT_EQ(Run({"--archive", db, log.string()}).ExitCode, 0);
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(handle, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);

    const ProgramRun run = Run({"--archive", db, log.string()});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Errors.find("newer"), std::string::npos) << run.Errors;
    EXPECT_EQ(run.Errors.find("added 0"), std::string::npos) << run.Errors;
    EXPECT_EQ(std::count(run.Errors.begin(), run.Errors.end(), '\n'), 1) << run.Errors;
    const ProgramRun read = Run({"--from-archive", db});
    EXPECT_EQ(read.ExitCode, 0) << read.Errors;
    EXPECT_EQ(testkit::ParseCsv(read.Output).value_or(testkit::CsvTable{}).size(), 2U);
}

struct UsageCase {
    const char* Name;
    std::vector<std::string> Arguments;
    const char* Message;
};

class SoundUsageTest : public SoundTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(SoundUsageTest, ExitsWithTwoAndSaysWhy) {
    const ProgramRun run = Run(GetParam().Arguments);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Errors.find(GetParam().Message), std::string::npos) << run.Errors;
    EXPECT_EQ(run.Output, "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, SoundUsageTest,
    ::testing::Values(
        UsageCase{"RateWithoutValue", {"--rate"}, "needs a value"},
        UsageCase{"RateNotANumber", {"--rate", "fast", "-"}, "no sample rate"},
        UsageCase{"RateTooLow", {"--rate", "4000", "-"}, "the sample rate 4 kHz is outside 8 to 192 kHz"},
        UsageCase{"SinceWithoutArchive", {"--since", "2024-05-01"}, "go with --from-archive"},
        UsageCase{"BadSince", {"--from-archive", "a.db", "--since", "yesterday"}, "--since"},
        UsageCase{"SinceAfterUntil",
                  {"--from-archive", "a.db", "--since", "2024-05-02", "--until", "2024-05-01"},
                  "after --until"},
        UsageCase{"BothArchiveModes", {"--archive", "a.db", "--from-archive", "b.db"}, "do not go"},
        UsageCase{"FromArchiveWithFiles", {"--from-archive", "a.db", "x.log"}, "reads no files"},
        UsageCase{"CopiesWithoutFromArchive", {"--copies", "x.log"}, "--copies goes with --from-archive"},
        UsageCase{"ToneNotANumber", {"--tone", "high", "a.wav"}, "'high' is no tone"},
        UsageCase{"ToneZero", {"--tone", "0", "a.wav"}, "'0' is no tone"},
        UsageCase{"ToneAboveThePassband", {"--tone", "3000.5", "a.wav"}, "up to 3000"},
        UsageCase{"ToneNan", {"--tone", "nan", "a.wav"}, "'nan' is no tone"},
        UsageCase{"JobsZero", {"-j", "0", "a.wav"}, "'0' is no number of threads"},
        UsageCase{"JobsNotANumber", {"--jobs", "all", "a.wav"}, "'all' is no number of threads"},
        UsageCase{"WaterfallOfTwo", {"--waterfall", "w.png", "a.wav", "b.wav"}, "exactly one recording"},
        UsageCase{"WaterfallOfNothing", {"--waterfall", "w.png"}, "exactly one recording"},
        UsageCase{"WaterfallFromArchive", {"--from-archive", "a.db", "--waterfall", "w.png"}, "not with"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Locked at the beacon's tone the record is copied; locked where nothing
// keys, nothing is, and the words say what was heard instead.
TEST_F(SoundTest, ToneLockCopiesOnlyNearItsTone) {
    struct Case {
        const char* Tone;
        bool Copied;
    };
    for (const Case& c : {Case{"700", true}, Case{"712.5", true}, Case{"1500", false}}) {
        const ProgramRun run = Run({"--tone", c.Tone, recording_.string()});
        EXPECT_EQ(run.ExitCode, 0) << c.Tone << run.Errors;
        EXPECT_EQ(run.Output.find(audio::GroupedRecord(record_)) != std::string::npos, c.Copied) << c.Tone;
        EXPECT_TRUE(run.Errors.starts_with(c.Copied ? "1 record copied from " : "No beacon found in "))
            << c.Tone << run.Errors;
    }
}

// The waterfall of a recording is written as a PNG; what cannot be written,
// or a text in place of the recording, is told with a failure exit.
TEST_F(SoundTest, WaterfallIsWrittenOrItsFailureTold) {
    const fs::path png = folder_.Path() / "pass.png";
    const ProgramRun written = Run({"--waterfall", png.string(), recording_.string()});
    EXPECT_EQ(written.ExitCode, 0) << written.Errors;
    EXPECT_EQ(testkit::ReadFile(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_NE(written.Output.find(audio::GroupedRecord(record_)), std::string::npos);

    const fs::path blocker = folder_.Path() / "file";
    testkit::WriteFile(blocker, "a file, not a folder");
    const ProgramRun unwritable = Run({"--waterfall", (blocker / "pass.png").string(), recording_.string()});
    EXPECT_EQ(unwritable.ExitCode, 1);
    EXPECT_NE(unwritable.Errors.find("orvalt-decode: " + (blocker / "pass.png").string() + ": "),
              std::string::npos)
        << unwritable.Errors;

    const fs::path log = folder_.Path() / "pass.log";
    testkit::WriteFile(log, std::string(testkit::ExampleLine) + "\r\n");
    const ProgramRun text = Run({"--waterfall", png.string(), log.string()});
    EXPECT_EQ(text.ExitCode, 1);
    EXPECT_NE(text.Errors.find("--waterfall needs a recording"), std::string::npos) << text.Errors;
}

// Recordings copied on several threads come out as on one: rows, numbers,
// messages and their order, a log and a broken file among them.
TEST_F(SoundTest, ThreadsGiveTheSameOutputInTheSameOrder) {
    std::vector<std::string> files;
    for (int k = 0; k < 3; ++k) {
        std::mt19937_64 rng(100 + k);
        audio::synth::Keying keying;
        keying.ToneHz = 600.0 + 100.0 * k;
        const auto tx = audio::synth::Synthesize(
            {{audio::GroupedRecord(audio::synth::RandomRecord(rng)), 2.0}}, 1.0, keying);
        const fs::path path = folder_.Path() / ("satnogs_" + std::to_string(k) + "_2024-05-01T10-1" +
                                                std::to_string(k) + "-00.wav");
        ASSERT_EQ(
            audio::synth::WriteAudio(path, tx.Samples, keying.SampleRate, audio::synth::FileKind::Wav16), "");
        files.push_back(path.string());
        if (k == 0) {
            const fs::path log = folder_.Path() / "between.log";
            testkit::WriteFile(log, "2024-05-01T10:10:30Z\r\n" + std::string(testkit::ExampleLine) + "\r\n");
            files.push_back(log.string());
            const fs::path broken = folder_.Path() / "broken.wav";
            testkit::WriteFile(broken, testkit::FilesReadAlike().back().Bytes);
            files.push_back(broken.string());
        }
    }
    std::vector<std::string> one = {"-j", "1"};
    one.insert(one.end(), files.begin(), files.end());
    std::vector<std::string> three = {"-j", "3"};
    three.insert(three.end(), files.begin(), files.end());
    const ProgramRun serial = Run(one);
    const ProgramRun parallel = Run(three);
    EXPECT_EQ(serial.ExitCode, 1);  // the broken file
    EXPECT_EQ(parallel.ExitCode, serial.ExitCode);
    EXPECT_EQ(parallel.Output, serial.Output);
    EXPECT_EQ(parallel.Errors, serial.Errors);
    const auto table = testkit::ParseCsv(serial.Output);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 5U);  // the header, three copies and the log's record
}

TEST_F(SoundTest, MissingArchiveIsNotMade) {
    const fs::path db = folder_.Path() / "none.sqlite";
    const ProgramRun run = Run({"--from-archive", db.string()});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Errors.find("no archive there"), std::string::npos) << run.Errors;
    EXPECT_FALSE(fs::exists(db));
}

}  // namespace
}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
// orvalt-decode on sound and with the archive: a recording is recognised by
// its content and copied, raw sound comes through a pipe, and records go into
// an archive and come out of it again in time order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "copy_format.h"
#include "csv.h"
#include "sample_lines.h"
#include "synth.h"
#include "testkit.h"

namespace orvalt {
namespace {

namespace fs = std::filesystem;
using batchtest::ProgramRun;

// One clean record at 8 kHz, 22 WPM, as a SatNOGS station would name it.
class SoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::mt19937_64 rng(7);
        record_ = audio::synth::RandomRecord(rng);
        audio::synth::Keying keying;
        keying.SnrDb = 10.0;
        samples_ = audio::synth::Synthesize({{audio::GroupedRecord(record_), 1.0}}, 1.0, keying).Samples;
        recording_ = folder_.Path() / "satnogs_1234_2024-05-01T10-12-00.wav";
        ASSERT_EQ(
            audio::synth::WriteAudio(recording_, samples_, keying.SampleRate, audio::synth::FileKind::Wav16),
            "");
    }
    ProgramRun Run(const std::vector<std::string>& arguments,
                   const std::optional<std::string>& input = std::nullopt) {
        return batchtest::RunOrvaltDecode(arguments, folder_.Path(), input);
    }

    batchtest::TemporaryFolder folder_;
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
    const auto table = batchtest::ParseCsv(csv.Output);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 2U);
    EXPECT_EQ(table->at(1)[1].substr(0, 18), "2024-05-01T10:12:0");
    EXPECT_EQ(table->at(1).back(), audio::GroupedRecord(record_));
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
    const fs::path broken = folder_.Path() / "cut.wav";
    const std::string bytes = batchtest::ReadFile(recording_);
    batchtest::WriteFile(broken, bytes.substr(0, bytes.size() / 2));
    const fs::path log = folder_.Path() / "log.txt";
    batchtest::WriteFile(log, std::string(std::string(testing::ExampleLine)) + "\r\n");
    const ProgramRun run = Run({broken.string(), log.string()});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Errors.find("cut.wav"), std::string::npos) << run.Errors;
    const auto table = batchtest::ParseCsv(run.Output);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 2U);
}

// Records go in once; a second add of the same log adds nothing; reading
// gives them in time order with their times, and --since/--until narrow it.
TEST_F(SoundTest, ArchiveAddsOnceAndReadsInTimeOrder) {
    const std::string rec = std::string(testing::ExampleLine);
    const fs::path log = folder_.Path() / "pass.log";
    batchtest::WriteFile(log, "2024-05-01T10:14:00Z\r\n" + rec + "\r\n09:00:00  2024-05-01\r\n" +
                                  "2024-05-01T10:12:00Z " + rec.substr(0, 60) + "\r\n");
    const std::string db = (folder_.Path() / "archive.sqlite").string();

    const ProgramRun first = Run({"--archive", db, log.string()});
    EXPECT_EQ(first.ExitCode, 0) << first.Errors;
    EXPECT_EQ(first.Errors, "added 2, already archived 0\n");
    EXPECT_EQ(first.Output, "");
    const ProgramRun again = Run({"--archive", db, log.string()});
    EXPECT_EQ(again.Errors, "added 0, already archived 2\n");

    const ProgramRun all = Run({"--from-archive", db});
    EXPECT_EQ(all.ExitCode, 0) << all.Errors;
    const auto table = batchtest::ParseCsv(all.Output);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 3U);
    EXPECT_EQ(table->at(1)[1], "2024-05-01T10:12:00Z");
    EXPECT_EQ(table->at(2)[1], "2024-05-01T10:14:00Z");
    EXPECT_EQ(table->at(2).back(), rec);

    const ProgramRun later = Run({"--from-archive", db, "--since", "2024-05-01T10:13:00Z"});
    const auto narrowed = batchtest::ParseCsv(later.Output);
    ASSERT_TRUE(narrowed);
    EXPECT_EQ(narrowed->size(), 2U);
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
        UsageCase{"RateTooLow", {"--rate", "4000", "-"}, "4000"},
        UsageCase{"SinceWithoutArchive", {"--since", "2024-05-01"}, "go with --from-archive"},
        UsageCase{"BadSince", {"--from-archive", "a.db", "--since", "yesterday"}, "--since"},
        UsageCase{"BothArchiveModes", {"--archive", "a.db", "--from-archive", "b.db"}, "do not go"},
        UsageCase{"FromArchiveWithFiles", {"--from-archive", "a.db", "x.log"}, "reads no files"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SoundTest, MissingArchiveIsNotMade) {
    const fs::path db = folder_.Path() / "none.sqlite";
    const ProgramRun run = Run({"--from-archive", db.string()});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Errors.find("no archive there"), std::string::npos) << run.Errors;
    EXPECT_FALSE(fs::exists(db));
}

}  // namespace
}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
// The recording's start time: SatNOGS and recorder names, metadata dates,
// and the cascade over a real file down to the modification time.
#include "start_time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "synth.h"

namespace {

using namespace orvalt::audio;

// One row of a parser table: Name becomes the gtest case name, Input goes to the parser, and
// Expected is the UTC second it must return, where std::nullopt means the input must be refused.
struct NameRow {
    const char* Name;
    const char* Input;
    std::optional<std::int64_t> Expected;
};

// Each row of NameRows is run through ParseSatnogsName. gtest builds the case name from the row's
// Name, so Names must stay unique and hold only letters, digits and underscores.
class SatnogsName : public ::testing::TestWithParam<NameRow> {};

TEST_P(SatnogsName, Parses) { EXPECT_EQ(ParseSatnogsName(GetParam().Input), GetParam().Expected); }

// 2024-05-01T12:34:56Z = 1714566896.
const NameRow NameRows[] = {
    {"ogg", "satnogs_9123456_2024-05-01T12-34-56.ogg", 1714566896},
    {"wav", "satnogs_1_2024-05-01T12-34-56.wav", 1714566896},
    {"leapDay", "satnogs_77_2024-02-29T00-00-00.ogg", 1709164800},
    {"noId", "satnogs__2024-05-01T12-34-56.ogg", std::nullopt},
    {"colons", "satnogs_9123456_2024-05-01T12:34:56.ogg", std::nullopt},
    {"noExtension", "satnogs_9123456_2024-05-01T12-34-56", std::nullopt},
    {"suffixBeforeExtension", "satnogs_9123456_2024-05-01T12-34-56_x.ogg", std::nullopt},
    {"otherPrefix", "recording_9123456_2024-05-01T12-34-56.ogg", std::nullopt},
    {"upperCase", "SATNOGS_9123456_2024-05-01T12-34-56.ogg", std::nullopt},
    {"badMonth", "satnogs_9123456_2024-13-01T12-34-56.ogg", std::nullopt},
    {"noLeapDay", "satnogs_9123456_2023-02-29T12-34-56.ogg", std::nullopt},
    {"badHour", "satnogs_9123456_2024-05-01T24-00-00.ogg", std::nullopt},
    {"leapSecond", "satnogs_1_2016-12-31T23-59-60.ogg", 1483228799},
};

// The table pins the SatNOGS form exactly: a lower-case prefix, a non-empty id, dashes in the
// time, and the extension right after the seconds. Dates are checked on the calendar, so
// 2023-02-29 and month 13 fail. Second 60 gives 1483228799, the value of 23:59:59.
INSTANTIATE_TEST_SUITE_P(Names, SatnogsName, ::testing::ValuesIn(NameRows),
                         [](const auto& info) { return std::string(info.param.Name); });

class RecorderName : public ::testing::TestWithParam<NameRow> {};

TEST_P(RecorderName, Parses) { EXPECT_EQ(ParseRecorderName(GetParam().Input), GetParam().Expected); }

// 2024-05-04T10:01:03Z = 1714816863.
const NameRow RecorderRows[] = {
    {"sdrSharp", "SDRSharp_20240504_100103Z_435575000Hz_AF.wav", 1714816863},
    {"hdsdr", "HDSDR_20240504_100103Z_435575kHz_AF.wav", 1714816863},
    {"radioFrequency", "HDSDR_20240504_100103Z_435575kHz_RF.wav", 1714816863},
    {"underscoreInProgram", "my_radio_20240504_100103Z.wav", 1714816863},
    {"localTime", "HDSDR_20240504_100103_435575kHz_AF.wav", std::nullopt},
    {"lowerCaseZ", "SDRSharp_20240504_100103z_435575000Hz_AF.wav", std::nullopt},
    {"stampRunsOn", "SDRSharp_20240504_100103Z1_435575000Hz_AF.wav", std::nullopt},
    {"noPrefix", "20240504_100103Z_435575000Hz_AF.wav", std::nullopt},
    {"shortTime", "SDRSharp_20240504_1001Z_435575000Hz_AF.wav", std::nullopt},
    {"badMonth", "SDRSharp_20241304_100103Z_435575000Hz_AF.wav", std::nullopt},
    {"badHour", "SDRSharp_20240504_240000Z_435575000Hz_AF.wav", std::nullopt},
    {"yearZero", "SDRSharp_00000504_100103Z_435575000Hz_AF.wav", std::nullopt},
};

// Recorder names need the stamp in UTC. Without the trailing upper-case Z the time is the
// recorder's local clock and is refused. The program part may hold underscores but cannot be
// missing, the time needs all six digits, the Z must end the stamp, and year 0000 is refused.
INSTANTIATE_TEST_SUITE_P(Names, RecorderName, ::testing::ValuesIn(RecorderRows),
                         [](const auto& info) { return std::string(info.param.Name); });

class MetadataDate : public ::testing::TestWithParam<NameRow> {};

TEST_P(MetadataDate, Parses) { EXPECT_EQ(ParseMetadataDate(GetParam().Input), GetParam().Expected); }

// Blanks and a line end around the text are trimmed, but anything after the zone is refused. A
// one-digit offset is refused, and so is +14:30, which lies outside the accepted offsets.
const NameRow DateRows[] = {
    {"isoZulu", "2024-05-01T12:34:56Z", 1714566896},
    {"isoNoZone", "2024-05-01T12:34:56", 1714566896},
    {"blankSeparated", "2024-05-01 12:34:56", 1714566896},
    {"fraction", "2024-05-01T12:34:56.789Z", 1714566896},
    {"plusOffset", "2024-05-01T14:34:56+02:00", 1714566896},
    {"minusOffsetNoColon", "2024-05-01T07:34:56-0500", 1714566896},
    {"utcWord", "2024-05-01 12:34:56 UTC", 1714566896},
    {"noSeconds", "2024-05-01T12:34", 1714566840},
    {"leapSecond", "2016-12-31T23:59:60Z", 1483228799},
    {"endOfDay", "2024-05-01T24:00:00Z", 1714608000},
    {"before1900", "1899-12-31T00:00:00Z", -2209075200},
    // A recorder writes its local time: a date alone is no start time.
    {"dateOnly", "2024-05-01", std::nullopt},
    {"yearZero", "0000-01-01T00:00:00Z", std::nullopt},
    {"surroundingBlanks", "  2024-05-01T12:34:56Z\n", 1714566896},
    {"empty", "", std::nullopt},
    {"words", "May 1st 2024", std::nullopt},
    {"slashes", "2024/05/01 12:34:56", std::nullopt},
    {"trailingJunk", "2024-05-01T12:34:56Zx", std::nullopt},
    {"badDay", "2024-04-31T00:00:00Z", std::nullopt},
    {"badOffset", "2024-05-01T12:34:56+2", std::nullopt},
    {"offsetAboveHighest", "2024-05-01T12:34:56+14:30", std::nullopt},
};

// A fraction is dropped, not rounded: .789 still gives ...896. Offsets are subtracted, so
// 14:34:56+02:00 becomes 12:34:56Z. Missing seconds count as zero (1714566896 - 56 = 1714566840),
// and 24:00:00 is the next midnight: 1714566896 - 45296 + 86400 = 1714608000.
INSTANTIATE_TEST_SUITE_P(Dates, MetadataDate, ::testing::ValuesIn(DateRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// The duration is subtracted and the result rounded down: 1000 - 10.5 = 989.5 gives 989.
TEST(StartFromModification, SubtractsDurationRoundingDown) {
    EXPECT_EQ(StartFromModification(1000, 10.0), 990);
    EXPECT_EQ(StartFromModification(1000, 10.5), 989);
    EXPECT_EQ(StartFromModification(1000, 0.0), 1000);
}

// Each test gets its own folder under the temp directory, named by process id and test name, so
// concurrent runs do not share files. TearDown removes the folder with all its contents.
class StartCascade : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("orvalt_start_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Four seconds of silence at 8 kHz with an optional date.
    RecordingInfo Write(const std::string& name, const char* date) {
        // 32000 samples at 8000 Hz make a four-second file, which is why the modification-time
        // cases subtract 4.
        const std::vector<float> silence(32000, 0.0f);
        // An empty string from WriteAudio means the file was written.
        EXPECT_EQ(synth::WriteAudio(dir_ / name, silence, 8000, synth::FileKind::Wav16, 1, date ? date : ""),
                  "");
        std::string error;
        const auto file = RecordingFile::Open(dir_ / name, error);
        // A failed open is recorded but not fatal. The caller gets an empty RecordingInfo, so its
        // own expectations fail instead of the test crashing.
        EXPECT_TRUE(file) << error;
        return file ? file->Info() : RecordingInfo{};
    }

    std::filesystem::path dir_;
};

TEST_F(StartCascade, NameBeatsMetadataBeatsModificationTime) {
    // The SatNOGS name wins even though the file also carries a 2020 date.
    const auto named = Write("satnogs_5_2024-05-01T12-34-56.wav", "2020-01-01T00:00:00Z");
    EXPECT_EQ(RecordingStartUtc(dir_ / "satnogs_5_2024-05-01T12-34-56.wav", named).Utc, 1714566896);

    const auto dated = Write("dated.wav", "2020-01-01T00:00:00Z");
    ASSERT_TRUE(dated.Date);
    const RecordingStart fromDate = RecordingStartUtc(dir_ / "dated.wav", dated);
    EXPECT_EQ(fromDate.Source, StartSource::Metadata);
    EXPECT_EQ(fromDate.Utc, 1577836800);

    // "not a date" is stored as metadata but refused by the parser, so the cascade falls through
    // to the file time.
    const auto plain = Write("plain.wav", "not a date");
    // The file time is set an hour back so it cannot pass for the current time. The expected start
    // is that time in system seconds minus the four-second duration, with one second of slack for
    // rounding.
    const auto mtime = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(dir_ / "plain.wav", mtime);
    const RecordingStart fromTime = RecordingStartUtc(dir_ / "plain.wav", plain);
    EXPECT_EQ(fromTime.Source, StartSource::ModificationTime);
    const auto expected = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                              .count() -
                          4;
    EXPECT_NEAR(static_cast<double>(fromTime.Utc), static_cast<double>(expected), 1.0);
}

TEST_F(StartCascade, RecorderNameAndDateWithoutTime) {
    struct Row {
        const char* File;
        const char* Date;
        StartSource Source;
        std::int64_t Utc;  // for the modification time: seconds before now
    };
    // A UTC recorder name outranks metadata. A name without Z is passed over for the metadata
    // date. A date without a time is not used, which leaves the modification time.
    const Row rows[] = {
        {"SDRSharp_20240504_100103Z_435575000Hz_AF.wav", nullptr, StartSource::FileName, 1714816863},
        {"HDSDR_20240504_100103Z_435575kHz_AF.wav", "2020-01-01T00:00:00Z", StartSource::FileName,
         1714816863},
        // Local time on the recorder's clock: the metadata tells better.
        {"HDSDR_20240504_100103_435575kHz_AF.wav", "2020-01-01T00:00:00Z", StartSource::Metadata, 1577836800},
        {"date_only.wav", "2000-02-26", StartSource::ModificationTime, 4},
    };
    // Each row writes a fresh file, so a ModificationTime start is about now minus four seconds;
    // five seconds of slack cover the test's own run time.
    for (const Row& row : rows) {
        const auto info = Write(row.File, row.Date);
        const RecordingStart start = RecordingStartUtc(dir_ / row.File, info);
        EXPECT_EQ(start.Source, row.Source) << row.File;
        if (row.Source == StartSource::ModificationTime) {
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            EXPECT_NEAR(static_cast<double>(start.Utc), static_cast<double>(now - row.Utc), 5.0) << row.File;
        } else {
            EXPECT_EQ(start.Utc, row.Utc) << row.File;
        }
    }
}

}  // namespace

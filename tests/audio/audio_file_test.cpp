// SPDX-License-Identifier: GPL-3.0-or-later
// Opening recordings: the formats libsndfile reads (made here by the test),
// and a clear one-line error for every way a file can be unusable.
#include "audio_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "copier.h"
#include "synth.h"

namespace {

using namespace orvalt::audio;

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = std::filesystem::temp_directory_path() /
               ("orvalt_audio_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

struct FormatRow {
    const char* Name;
    synth::FileKind Kind;
    double Rate;
    int Channels;
};

class FormatCopy : public TempDir, public ::testing::WithParamInterface<FormatRow> {};

// A short call at 25 WPM: enough for tone and speed, copied as other text.
TEST_P(FormatCopy, OpensAndCopiesCall) {
    const FormatRow& row = GetParam();
    synth::Keying keying;
    keying.SampleRate = row.Rate;
    keying.Wpm = 25.0;
    keying.SnrDb = 10.0;
    const auto tx = synth::Synthesize({{"CQ CQ CQ DE N0CALL N0CALL K", 1.0}}, 1.0, keying);
    const auto path = dir_ / (std::string("call.") + row.Name);
    ASSERT_EQ(synth::WriteAudio(path, tx.Samples, row.Rate, row.Kind, row.Channels), "");
    std::string error;
    const auto file = RecordingFile::Open(path, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->Info().SampleRate, row.Rate);
    EXPECT_EQ(file->Info().Channels, row.Channels);
    const CopyResult result = CopyRecording(path);
    ASSERT_EQ(result.Error, "");
    std::string text;
    for (const CopiedItem& item : result.Items) text += item.Text + "\n";
    EXPECT_NE(text.find("DE N0CALL"), std::string::npos) << text;
}

const FormatRow FormatRows[] = {
    {"flac", synth::FileKind::Flac, 8000.0, 1},
    {"ogg", synth::FileKind::OggVorbis, 44100.0, 2},
    {"mp3", synth::FileKind::Mp3, 48000.0, 1},
};

INSTANTIATE_TEST_SUITE_P(Formats, FormatCopy, ::testing::ValuesIn(FormatRows),
                         [](const auto& info) { return std::string(info.param.Name); });

class OpenErrors : public TempDir {
  protected:
    std::string ErrorFor(const std::filesystem::path& path) {
        std::string error;
        const auto file = RecordingFile::Open(path, error);
        EXPECT_FALSE(file);
        return error;
    }
    std::filesystem::path Wav(const std::string& name, double rate, std::size_t samples) {
        const auto path = dir_ / name;
        EXPECT_EQ(synth::WriteAudio(path, std::vector<float>(samples, 0.1f), rate, synth::FileKind::Wav16),
                  "");
        return path;
    }
};

TEST_F(OpenErrors, EachFaultNamesItsCause) {
    std::ofstream(dir_ / "empty.wav").close();
    std::ofstream(dir_ / "notes.wav") << "CAS9DFHDFH TAU VEB\nnot a recording at all, just some text\n";
    const auto full = Wav("full.wav", 8000, 8000);
    const auto cut = dir_ / "cut.wav";
    std::filesystem::copy_file(full, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(full) / 2);
    const auto slow = Wav("slow.wav", 4000, 4000);
    std::filesystem::create_directories(dir_ / "folder.wav");

    struct Row {
        std::filesystem::path Path;
        const char* Says;
    };
    const Row rows[] = {
        {dir_ / "missing.wav", "missing.wav: no such file"},
        {dir_ / "empty.wav", "empty.wav: the file is empty"},
        {dir_ / "notes.wav", "notes.wav: not a recognised audio format"},
        {cut, "cut.wav: the audio data is truncated"},
        {slow, "slow.wav: unsupported sample rate 4000 Hz"},
        {dir_ / "folder.wav", "folder.wav: not a regular file"},
        {full / "inner.wav", "inner.wav: no such file"},
    };
    for (const Row& row : rows) {
        const std::string error = ErrorFor(row.Path);
        EXPECT_EQ(error.rfind(row.Says, 0), 0u) << row.Path << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    std::string error;
    EXPECT_TRUE(RecordingFile::Open(full, error)) << error;
}

TEST_F(OpenErrors, CopyRecordingPassesTheError) {
    const CopyResult result = CopyRecording(dir_ / "missing.wav");
    EXPECT_EQ(result.Error, "missing.wav: no such file");
    EXPECT_TRUE(result.Items.empty());
}

TEST(RawPcm, RateOutsideRangeIsRefused) {
    const CopyResult result = CopyRawPcm(-1, 4000.0);
    EXPECT_EQ(result.Error.rfind("unsupported sample rate 4000 Hz", 0), 0u) << result.Error;
}

}  // namespace

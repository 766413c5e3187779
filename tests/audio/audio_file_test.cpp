// SPDX-License-Identifier: GPL-3.0-or-later
// Opening recordings: files made at test time by the encoders, recorders and
// CW generators people use (lame, oggenc, flac, sox, ebook2cw) must open at
// the right rate and length with the tone where it was; every way a file can
// be unusable gets a reason a user can act on; and a file cut short gives the
// sound before the cut and says so.
#include "audio_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "copier.h"
#include "synth.h"

namespace {

using namespace orvalt::audio;
namespace fs = std::filesystem;

constexpr double ToneHz = 700.0;
constexpr double SineSeconds = 2.0;

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = fs::temp_directory_path() / ("orvalt_audio_" + std::to_string(::getpid()) + "_" + name);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A 700 Hz sine at half scale.
    fs::path Sine(const std::string& name, double rate, int channels = 1, double seconds = SineSeconds) {
        std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * ToneHz * i / rate));
        }
        const fs::path path = dir_ / name;
        EXPECT_EQ(synth::WriteAudio(path, samples, rate, synth::FileKind::Wav16, channels), "");
        return path;
    }

    // Runs a shell command in the folder; {in} and {out} stand for the paths.
    void Run(std::string command, const fs::path& in, const fs::path& out) {
        for (const auto& [key, value] :
             {std::pair{std::string("{in}"), in}, std::pair{std::string("{out}"), out}}) {
            for (std::size_t at; (at = command.find(key)) != std::string::npos;) {
                // Built piece by piece: GCC 12 at -O3 warns falsely about "literal" + string.
                std::string quoted(1, '\'');
                quoted.append(value.string()).append(1, '\'');
                command.replace(at, key.size(), quoted);
            }
        }
        const std::string full = "cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(full.c_str()), 0)
            << command << " (scripts/install-deps test installs the encoders)";
    }

    fs::path dir_;
};

struct Decoded {
    std::vector<float> Samples;
    std::string CutShort;
};

Decoded ReadAll(RecordingFile& file) {
    Decoded decoded;
    std::vector<float> block(4096);
    std::string error;
    while (const std::size_t got = file.Read(block.data(), block.size(), error)) {
        decoded.Samples.insert(decoded.Samples.end(), block.begin(), block.begin() + static_cast<long>(got));
    }
    EXPECT_EQ(error, "");
    decoded.CutShort = file.CutShort();
    return decoded;
}

// Power of the samples at one frequency (Goertzel), per sample.
double PowerAt(const std::vector<float>& samples, double rate, double hz) {
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (const float x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return power / static_cast<double>(samples.size() * samples.size());
}

// The tone stands well above what lies a few hundred hertz beside it.
void ExpectTone(const std::vector<float>& samples, double rate) {
    ASSERT_FALSE(samples.empty());
    const double tone = PowerAt(samples, rate, ToneHz);
    for (const double beside : {ToneHz - 200.0, ToneHz + 200.0}) {
        EXPECT_GT(tone, 100.0 * PowerAt(samples, rate, beside)) << "at " << beside << " Hz";
    }
}

struct EncoderRow {
    const char* Name;
    double Rate;
    const char* Command;  // from {in}, a 2 s 700 Hz WAV, to {out}
    const char* Extension;
    int Channels = 1;
    // An encoder without a length header pads a few frames of silence.
    double SlackSeconds = 0.02;
};

void PrintTo(const EncoderRow& row, std::ostream* out) { *out << row.Name; }

class EncodedFile : public TempDir, public ::testing::WithParamInterface<EncoderRow> {};

TEST_P(EncodedFile, OpensAtItsRateAndLengthWithTheTone) {
    const EncoderRow& row = GetParam();
    const fs::path in = Sine("sine.wav", row.Rate, row.Channels);
    const fs::path out = dir_ / (std::string("encoded.") + row.Extension);
    Run(row.Command, in, out);
    std::string error;
    const auto file = RecordingFile::Open(out, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->Info().SampleRate, row.Rate);
    EXPECT_EQ(file->Info().Channels, row.Channels);
    const Decoded decoded = ReadAll(*file);
    EXPECT_EQ(decoded.CutShort, "");
    const double seconds = static_cast<double>(decoded.Samples.size()) / row.Rate;
    EXPECT_NEAR(seconds, SineSeconds, row.SlackSeconds) << decoded.Samples.size() << " samples";
    ExpectTone(decoded.Samples, row.Rate);
}

// lame pads up to two frames (1152 samples in MPEG-1, 576 in MPEG-2 and 2.5)
// when no LAME header says how much; at 8 kHz that is 0.3 s.
const EncoderRow EncoderRows[] = {
    {"LameMpeg1At32kHz", 32000, "lame --quiet -b 48 {in} {out}", "mp3"},
    {"LameMpeg1At44k1", 44100, "lame --quiet {in} {out}", "mp3"},
    {"LameMpeg1At48kHzStereo", 48000, "lame --quiet -m s {in} {out}", "mp3", 2},
    {"LameMpeg2At16kHz", 16000, "lame --quiet {in} {out}", "mp3", 1, 0.1},
    {"LameMpeg2At22k05", 22050, "lame --quiet {in} {out}", "mp3", 1, 0.1},
    {"LameMpeg2At22k05And32kbits", 22050, "lame --quiet -b 32 {in} {out}", "mp3", 1, 0.1},
    {"LameMpeg2At24kHz", 24000, "lame --quiet {in} {out}", "mp3", 1, 0.1},
    {"LameMpeg25At8kHz", 8000, "lame --quiet -b 16 {in} {out}", "mp3", 1, 0.3},
    {"LameMpeg25At11k025", 11025, "lame --quiet -b 16 {in} {out}", "mp3", 1, 0.2},
    {"LameMpeg25At12kHz", 12000, "lame --quiet {in} {out}", "mp3", 1, 0.2},
    {"LameVbrAt44k1", 44100, "lame --quiet -V 5 {in} {out}", "mp3"},
    {"LameVbrAt22k05", 22050, "lame --quiet -V 7 {in} {out}", "mp3", 1, 0.1},
    {"LameWithoutHeaderAt44k1", 44100, "lame --quiet -t {in} {out}", "mp3", 1, 0.1},
    {"LameWithoutHeaderAt8kHz", 8000, "lame --quiet -t -b 16 {in} {out}", "mp3", 1, 0.3},
    {"LameWithId3v2AndId3v1", 22050, "lame --quiet --add-id3v2 --tt Pass --ty 2024 {in} {out}", "mp3", 1,
     0.1},
    {"OggencQualityZeroAt8kHz", 8000, "oggenc -Q -q 0 -o {out} {in}", "ogg"},
    {"OggencQualityZeroAt44k1", 44100, "oggenc -Q -q 0 -o {out} {in}", "ogg"},
    {"OggencStereoAt48kHz", 48000, "oggenc -Q -o {out} {in}", "ogg", 2},
    {"FlacAt8kHz", 8000, "flac -s -o {out} {in}", "flac"},
    {"FlacAt48kHzStereo", 48000, "flac -s -o {out} {in}", "flac", 2},
    {"SoxWav16", 11025, "sox {in} -b 16 {out}", "wav"},
    {"SoxWav24", 44100, "sox {in} -b 24 {out}", "wav"},
    {"SoxWavFloat", 48000, "sox {in} -e floating-point -b 32 {out}", "wav"},
    {"SoxWav8", 8000, "sox {in} -b 8 {out}", "wav"},
    {"SoxWavAt192kHz", 192000, "sox {in} {out}", "wav"},
};

INSTANTIATE_TEST_SUITE_P(Encoders, EncodedFile, ::testing::ValuesIn(EncoderRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// ebook2cw's own files: MPEG-2.5 at 11.025 kHz and 16 kbit/s by default,
// Ogg/Vorbis with -O. Its keying gives no length to check, only the tone.
struct Ebook2cwRow {
    const char* Name;
    const char* Options;
    const char* Extension;
};

void PrintTo(const Ebook2cwRow& row, std::ostream* out) { *out << row.Name; }

class Ebook2cwFile : public TempDir, public ::testing::WithParamInterface<Ebook2cwRow> {};

TEST_P(Ebook2cwFile, OpensWithTheKeyedTone) {
    const Ebook2cwRow& row = GetParam();
    const fs::path text = dir_ / "call.txt";
    std::ofstream(text) << "CQ CQ DE TEST TEST K\n";
    Run(std::string("ebook2cw -c '' -f 700 ") + row.Options + " -o call {in}", text, {});
    std::string error;
    const auto file = RecordingFile::Open(dir_ / (std::string("call.") + row.Extension), error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->Info().SampleRate, 11025.0);
    const Decoded decoded = ReadAll(*file);
    EXPECT_EQ(decoded.CutShort, "");
    EXPECT_GT(decoded.Samples.size(), 11025u * 3);
    ExpectTone(decoded.Samples, 11025.0);
}

const Ebook2cwRow Ebook2cwRows[] = {
    {"DefaultMp3", "", "mp3"},
    {"Ogg", "-O", "ogg"},
};

INSTANTIATE_TEST_SUITE_P(Generator, Ebook2cwFile, ::testing::ValuesIn(Ebook2cwRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// The date of an ID3v2 tag is the recording's start for the copy.
TEST_F(TempDir, Id3DateIsTheRecordingDate) {
    const fs::path in = Sine("sine.wav", 22050);
    Run("lame --quiet --id3v2-only --tv TDRC=2024-05-01T10:12:30 {in} {out}", in, dir_ / "dated.mp3");
    std::string error;
    const auto file = RecordingFile::Open(dir_ / "dated.mp3", error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->Info().Date, "2024-05-01T10:12:30");
}

// Bytes of a file, for cutting and patching.
std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

class Refusal : public TempDir {
  protected:
    std::string ErrorFor(const fs::path& path) {
        std::string error;
        EXPECT_FALSE(RecordingFile::Open(path, error));
        return error;
    }
};

// Every refusal names the file and a reason the user can act on.
TEST_F(Refusal, EachFaultNamesItsCause) {
    const std::string wav = Bytes(Sine("sine.wav", 8000));  // 44-byte header, then the data
    const fs::path flac = dir_ / "sine.flac";
    const fs::path ogg = dir_ / "sine.ogg";
    Run("flac -s -o {out} {in}", dir_ / "sine.wav", flac);
    Run("oggenc -Q -q 0 -o {out} {in}", dir_ / "sine.wav", ogg);

    Write(dir_ / "empty.wav", "");
    Write(dir_ / "notes.wav", "CAS9DFHDFH TAU VEB\nnot a recording at all, just some text\n");
    Write(dir_ / "header.wav", wav.substr(0, 30));
    Write(dir_ / "nosound.wav", wav.substr(0, 44));
    std::string emptyData = wav.substr(0, 44);
    PutLe32(emptyData, 40, 0);
    Write(dir_ / "emptydata.wav", emptyData);
    std::string gigahertz = wav;
    PutLe32(gigahertz, 24, 4000000000u);
    Write(dir_ / "fast.wav", gigahertz);
    std::string slow = wav;
    PutLe32(slow, 24, 4000);
    Write(dir_ / "slow.wav", slow);
    std::string silent = wav;
    silent[22] = 0;  // no channels
    Write(dir_ / "nochannels.wav", silent);
    Write(dir_ / "header.flac", Bytes(flac).substr(0, 30));
    Write(dir_ / "header.ogg", Bytes(ogg).substr(0, 20));
    Write(dir_ / "tagonly.mp3", std::string("ID3\x03\x00\x00\x00\x00\x00\x10", 10) + std::string(16, '\0'));
    fs::create_directories(dir_ / "folder.wav");

    struct Row {
        fs::path Path;
        std::string Says;
    };
    const Row rows[] = {
        {dir_ / "missing.wav", "missing.wav: no such file"},
        {dir_ / "sine.wav" / "inner.wav", "inner.wav: no such file"},
        {dir_ / "folder.wav", "folder.wav: it is a folder, not a file"},
        {"/dev/null", "null: it is a device, not a file"},
        {dir_ / "empty.wav", "empty.wav: the file is empty"},
        {dir_ / "notes.wav",
         "notes.wav: not a sound file (Orvalt reads WAV, FLAC, OGG/Vorbis, MP3 and the other formats "
         "libsndfile "
         "knows)"},
        {dir_ / "header.wav", "header.wav: the file ends inside its header"},
        {dir_ / "header.flac", "header.flac: the file ends inside its header"},
        {dir_ / "header.ogg", "header.ogg: the file ends inside its header"},
        {dir_ / "tagonly.mp3", "tagonly.mp3: the file ends inside its header"},
        {dir_ / "nosound.wav", "nosound.wav: the file ends before its sound begins"},
        {dir_ / "emptydata.wav", "emptydata.wav: the file holds no sound (its data chunk is empty)"},
        {dir_ / "fast.wav", "fast.wav: the sample rate 4 GHz is outside 8 to 192 kHz"},
        {dir_ / "slow.wav", "slow.wav: the sample rate 4 kHz is outside 8 to 192 kHz"},
        {dir_ / "nochannels.wav", "nochannels.wav: its header gives it no channels"},
    };
    for (const Row& row : rows) EXPECT_EQ(ErrorFor(row.Path), row.Says);
}

// A writer that never closed its WAV (a recorder killed, a CW generator that
// never closes its sound device, as morseALSA through ALSA's file plugin)
// leaves 0 as its lengths: the sound after the header is read to the end.
// A data chunk that is truly empty, with another chunk after it, still is.
TEST_F(Refusal, AWavLeftUnclosedIsReadToTheEnd) {
    const std::string wav = Bytes(Sine("sine.wav", 8000));  // 44-byte header, then the data
    std::string unclosed = wav;
    PutLe32(unclosed, 4, 0);
    PutLe32(unclosed, 40, 0);
    Write(dir_ / "unclosed.wav", unclosed);
    std::string error;
    const auto recording = RecordingFile::Open(dir_ / "unclosed.wav", error);
    ASSERT_TRUE(recording) << error;
    EXPECT_EQ(recording->Info().Frames, static_cast<std::int64_t>(SineSeconds * 8000));
    std::vector<float> samples(20000);
    std::size_t read = 0;
    for (std::size_t got; (got = recording->Read(samples.data(), samples.size(), error)) > 0;) read += got;
    EXPECT_EQ(read, static_cast<std::size_t>(SineSeconds * 8000));

    std::string listed = wav.substr(0, 44);
    PutLe32(listed, 40, 0);
    listed += std::string("LIST\x04\x00\x00\x00INFO", 12);
    Write(dir_ / "listed.wav", listed);
    EXPECT_EQ(ErrorFor(dir_ / "listed.wav"), "listed.wav: the file holds no sound (its data chunk is empty)");
}

TEST_F(Refusal, CopyRecordingPassesTheError) {
    const CopyResult result = CopyRecording(dir_ / "missing.wav");
    EXPECT_EQ(result.Error, "missing.wav: no such file");
    EXPECT_EQ(result.Warning, "");
    EXPECT_TRUE(result.Items.empty());
}

TEST(RawPcm, RateOutsideRangeIsRefused) {
    const CopyResult result = CopyRawPcm(-1, 4000.0);
    EXPECT_EQ(result.Error, "the sample rate 4 kHz is outside 8 to 192 kHz");
}

// A file cut short gives the sound before the cut, and says where and why.
struct CutRow {
    const char* Name;
    const char* Command;  // from {in}, a 700 Hz WAV at 22.05 kHz, to {out}; empty: the WAV itself
    const char* Extension;
    double KeptFraction;  // of the file's bytes
    const char* Says;     // after "<name>: cut short after <t> s of sound: "
    double Seconds = SineSeconds;
    // Sound before the cut that may be lost with the block or page it fell in.
    double LostSeconds = 0.15;
};

void PrintTo(const CutRow& row, std::ostream* out) { *out << row.Name; }

class CutShortFile : public TempDir, public ::testing::WithParamInterface<CutRow> {};

TEST_P(CutShortFile, GivesTheSoundBeforeTheCutAndSaysSo) {
    const CutRow& row = GetParam();
    constexpr double Rate = 22050;
    const fs::path in = Sine("sine.wav", Rate, 1, row.Seconds);
    const fs::path whole = dir_ / (std::string("whole.") + row.Extension);
    if (*row.Command == '\0') {
        fs::copy_file(in, whole);
    } else {
        Run(row.Command, in, whole);
    }
    const std::string bytes = Bytes(whole);
    const fs::path cut = dir_ / (std::string("cut.") + row.Extension);
    Write(cut,
          bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * row.KeptFraction)));

    std::string error;
    const auto file = RecordingFile::Open(cut, error);
    ASSERT_TRUE(file) << error;
    const Decoded decoded = ReadAll(*file);
    const double seconds = static_cast<double>(decoded.Samples.size()) / Rate;
    // Compressed files lose the block, frame or page the cut fell in.
    const double before = row.Seconds * row.KeptFraction;
    EXPECT_GT(seconds, before - row.LostSeconds);
    EXPECT_LT(seconds, before + 0.15);
    const std::string prefix = std::string("cut.") + row.Extension + ": cut short after ";
    EXPECT_EQ(decoded.CutShort.substr(0, prefix.size()), prefix);
    const std::size_t reason = decoded.CutShort.find(" s of sound: ");
    ASSERT_NE(reason, std::string::npos) << decoded.CutShort;
    EXPECT_EQ(decoded.CutShort.substr(reason + 13), row.Says);
    EXPECT_NEAR(std::stod(decoded.CutShort.substr(prefix.size())), seconds, 0.05);
    ExpectTone(decoded.Samples, Rate);
}

const CutRow CutRows[] = {
    {"WavDataChunkPastTheEnd", "", "wav", 0.5, "the file ends before the sound its header announces"},
    {"FlacAt99Percent", "flac -s -o {out} {in}", "flac", 0.99,
     "the sound data is damaged or missing from there on"},
    // An Ogg page holds seconds of sound at low quality.
    {"OggAtHalf", "oggenc -Q -q 0 {in} -o {out}", "ogg", 0.5, "the file ends inside its Ogg stream", 30.0,
     8.0},
    {"Mp3WithLameHeaderMidFrame", "lame --quiet {in} {out}", "mp3", 0.6, "the file ends inside an MP3 frame"},
    {"Mp3WithoutHeaderMidFrame", "lame --quiet -t {in} {out}", "mp3", 0.6,
     "the file ends inside an MP3 frame"},
};

INSTANTIATE_TEST_SUITE_P(Files, CutShortFile, ::testing::ValuesIn(CutRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// A WAV written to a pipe has no length in its header: whole, not cut.
TEST_F(TempDir, StreamedWavIsWhole) {
    std::string wav = Bytes(Sine("sine.wav", 8000));
    PutLe32(wav, 4, 0xFFFFFFFFu);
    PutLe32(wav, 40, 0xFFFFFFFFu);
    Write(dir_ / "streamed.wav", wav);
    std::string error;
    const auto file = RecordingFile::Open(dir_ / "streamed.wav", error);
    ASSERT_TRUE(file) << error;
    const Decoded decoded = ReadAll(*file);
    EXPECT_EQ(decoded.Samples.size(), 16000u);
    EXPECT_EQ(decoded.CutShort, "");
}

// The copy keeps the records before a cut and passes the reason on.
TEST_F(TempDir, CopyOfACutFileKeepsWhatCameBefore) {
    synth::Keying keying;
    keying.Wpm = 25.0;
    keying.SnrDb = 10.0;
    const auto tx = synth::Synthesize({{"CQ CQ CQ DE N0CALL N0CALL K", 8.0}}, 1.0, keying);
    const fs::path whole = dir_ / "call.flac";
    ASSERT_EQ(synth::WriteAudio(whole, tx.Samples, keying.SampleRate, synth::FileKind::Flac), "");
    const std::string bytes = Bytes(whole);
    Write(dir_ / "cut.flac", bytes.substr(0, bytes.size() * 9 / 10));

    const CopyResult result = CopyRecording(dir_ / "cut.flac");
    EXPECT_EQ(result.Error, "");
    EXPECT_EQ(result.Warning.rfind("cut.flac: cut short after ", 0), 0u) << result.Warning;
    std::string text;
    for (const CopiedItem& item : result.Items) text += item.Text + "\n";
    EXPECT_NE(text.find("DE N0CALL"), std::string::npos) << text;
}

}  // namespace

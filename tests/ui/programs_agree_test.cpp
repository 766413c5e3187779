// SPDX-License-Identifier: GPL-3.0-or-later
// The window and orvalt-decode on one set of files: the same CSV rows
// (records, times, sources, doubtful channels), the same archived records
// (times, how good they are, doubts, origins) and the same words for what
// happened. Two programs that disagree store a record twice or tell a user two
// stories about one file.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "archive.h"
#include "copy_format.h"
#include "form1.h"
#include "sample_lines.h"
#include "synth.h"
#include "testkit.h"

namespace orvalt::testkit {
namespace {

namespace fs = std::filesystem;
namespace synth = audio::synth;

// 2024-05-01T10:13:00Z, the date given a recording without a time in its name.
constexpr std::int64_t FileDate = 1714558380;

std::string Recording(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    return synth::RandomRecord(rng);
}

void WriteRecording(const fs::path& path, const std::string& record) {
    synth::Keying keying;
    keying.Wpm = 30.0;
    keying.SnrDb = 10.0;
    const auto tx = synth::Synthesize({{audio::GroupedRecord(record), 2.0}}, 1.5, keying);
    ASSERT_EQ(synth::WriteAudio(path.string(), tx.Samples, keying.SampleRate, synth::FileKind::Wav16), "");
}

struct AgreeCase {
    const char* Name;
    const char* FileName;
    std::function<void(const fs::path&)> Make;
    // What both say when the file is added to a new archive, without a
    // program's own prefix.
    std::string Said;
    // Where the shown record's time came from, as the quality line names it.
    std::string TimeNote = {};
};

const std::vector<AgreeCase>& AgreeCases() {
    static const std::vector<AgreeCase> cases = {
        {"StampedLogWithADoubtfulChannel", "pass.log",
         [](const fs::path& path) {
             WriteFile(path, "2024-05-01T10:12:00Z\r\n" + WithGroup(14, "X12") +
                                 "\r\n2024-05-01T10:14:00Z\r\n" + SpacedExampleLine() + "\r\n");
         },
         "2 records added, 0 already archived"},
        {"StampsBeforeTheHeader", "stamped.txt",
         [](const fs::path& path) {
             WriteFile(path, "[2024-05-04 10:01:03] " + std::string(ExampleLine) +
                                 "\n10:02:05Z: " + WithGroup(20, "123") + "\n");
         },
         "2 records added, 0 already archived"},
        {"ByteOrderMarkAndTimeCarry", "bom.log",
         [](const fs::path& path) {
             WriteFile(path,
                       "\xEF\xBB\xBF"
                       "2024-05-01T09:00:00Z\n" +
                           std::string(ExampleLine) + "\n10:00:00 " + WithGroup(11, "777") + "\n" +
                           WithGroup(11, "778") + "\n");
         },
         "3 records added, 0 already archived"},
        {"TextOpeningWithRiff", "notes.txt",
         [](const fs::path& path) {
             WriteFile(path, "RIFF notes of the pass\r\n2024-05-01T10:12:00Z\r\n" + std::string(ExampleLine) +
                                 "\r\n");
         },
         "1 record added, 0 already archived"},
        {"RecordingWithItsStartInItsName", "satnogs_9876_2024-05-01T10-12-30.wav",
         [](const fs::path& path) { WriteRecording(path, Recording(3)); },
         "1 record added, 0 already archived", "(start time from the file name)"},
        {"RecordingDatedByItsFile", "pass.wav",
         [](const fs::path& path) {
             WriteRecording(path, Recording(4));
             fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                           std::chrono::sys_seconds(std::chrono::seconds(FileDate))));
         },
         "1 record added, 0 already archived", "(start time guessed from the file's date)"},
        {"WavCutInsideItsHeader", "broken.wav",
         [](const fs::path& path) { WriteFile(path, FilesReadAlike().back().Bytes); },
         "broken.wav was not opened: the file ends inside its header"},
    };
    return cases;
}

void PrintTo(const AgreeCase& c, std::ostream* out) { *out << c.Name; }

// An archived record as both programs must have stored it.
struct Stored {
    std::int64_t Time;
    TimeSource Source;
    std::string Line;
    std::uint32_t Doubt;
    std::vector<std::uint8_t> Characters;
    std::string Origin;
    friend bool operator==(const Stored&, const Stored&) = default;
};

void PrintTo(const Stored& s, std::ostream* out) {
    *out << s.Time << " source " << static_cast<int>(s.Source) << " doubt " << s.Doubt << " " << s.Origin
         << " " << s.Line;
}

std::vector<Stored> ReadArchive(const fs::path& file) {
    std::vector<Stored> stored;
    auto archive = Archive::OpenForReading(file);
    if (!archive) return stored;
    auto cursor = archive->Records();
    if (!cursor) return stored;
    while (cursor->Next()) {
        const ArchivedRecord& r = cursor->Record();
        stored.push_back({r.Time,
                          r.Source,
                          std::string(r.RawLine),
                          r.DoubtMask,
                          {r.CharacterDoubts.begin(), r.CharacterDoubts.end()},
                          std::string(r.Origin)});
    }
    return stored;
}

class ProgramsAgree : public ::testing::TestWithParam<AgreeCase> {};

TEST_P(ProgramsAgree, SameRowsSameArchiveSameWords) {
    const AgreeCase& c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path root = folder.path().toStdString();
    const fs::path file = root / c.FileName;
    c.Make(file);
    const fs::path windowArchive = root / "window.sqlite";
    const fs::path batchArchive = root / "batch.sqlite";
    const fs::path windowCsv = root / "window.csv";
    WriteFile(root / "conf.ini", "ARCHIVE = " + windowArchive.string() + "\n");

    // The window: open, export the CSV, add to the archive.
    Form1 form(folder.path());
    form.SetFileDialogs(
        {[](QWidget*) { return QString(); },
         [&](QWidget*, const QString&) { return QString::fromStdString(windowCsv.string()); }});
    form.show();
    auto* box = form.findChild<QPlainTextEdit*>(QStringLiteral("Text3"));
    auto* status = form.findChild<QLabel*>(QStringLiteral("Label2"));
    form.OpenFile(QString::fromStdString(file.string()));
    // A recording is copied on a thread of its own: its text or its failure arrives later.
    for (int waited = 0; waited < 1200 && box->toPlainText().isEmpty() && status->text().isEmpty(); ++waited)
        QTest::qWait(50);
    const bool opened = !box->toPlainText().isEmpty();
    // A copy from sound tells what it found (a log may tell of its stamps,
    // which orvalt-decode reads where they stand).
    const bool recording = !c.TimeNote.empty();
    const std::string windowCopied = recording ? status->text().toStdString() : std::string();
    std::string windowSaid = status->text().toStdString();
    const std::string quality = form.findChild<QLabel*>(QStringLiteral("QualityLine"))->text().toStdString();
    if (c.TimeNote.empty()) {
        EXPECT_EQ(quality.find("start time"), std::string::npos) << quality;
    } else {
        EXPECT_NE(quality.find(" UTC " + c.TimeNote), std::string::npos) << quality;
    }
    if (opened) {
        form.findChild<QAction*>(QStringLiteral("MnuWriteCsvFile"))->trigger();
        form.findChild<QAction*>(QStringLiteral("MnuAddToArchive"))->trigger();
        windowSaid = status->text().toStdString();
    }

    // orvalt-decode: the CSV, then the archive.
    const ProgramRun csv = RunOrvaltDecode({file.string()}, root);
    const ProgramRun added = RunOrvaltDecode({"--archive", batchArchive.string(), file.string()}, root);

    EXPECT_EQ(windowSaid, c.Said);
    if (!opened) {
        // orvalt-decode goes on to its count of the files it could read.
        EXPECT_EQ(added.Errors, "orvalt-decode: " + c.Said + "\n0 records added, 0 already archived\n");
        EXPECT_EQ(csv.Errors, "orvalt-decode: " + c.Said + "\n");
        return;
    }
    const std::string copied = windowCopied.empty() ? "" : windowCopied + "\n";
    EXPECT_EQ(csv.Errors, copied);
    EXPECT_EQ(added.Errors, copied + c.Said + "\n");

    EXPECT_EQ(csv.ExitCode, 0) << csv.Errors;
    const auto batchRows = ParseCsv(csv.Output);
    const auto windowRows = ParseCsv(ReadFile(windowCsv));
    ASSERT_TRUE(batchRows && windowRows);
    EXPECT_GT(batchRows->size(), 1U);
    EXPECT_EQ(*windowRows, *batchRows);
    const std::vector<Stored> fromBatch = ReadArchive(batchArchive);
    EXPECT_FALSE(fromBatch.empty());
    EXPECT_EQ(ReadArchive(windowArchive), fromBatch);
}

INSTANTIATE_TEST_SUITE_P(Files, ProgramsAgree, ::testing::ValuesIn(AgreeCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace orvalt::testkit

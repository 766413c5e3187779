// SPDX-License-Identifier: GPL-3.0-or-later
// Every reader of a text log must find the same records at the same times:
// the window (with or without time stamps moved onto lines of their own), its
// CSV export, the archive's reading of a text and orvalt-decode. Otherwise the
// CSV files differ and archiving through two of them stores a record twice.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "batch_decoder.h"
#include "csv.h"
#include "frame_store.h"
#include "reception_time.h"
#include "sample_lines.h"
#include "testkit.h"
#include "text_records.h"

namespace orvalt {
namespace {

// A record as one reader gives it: its time in CSV form and its line.
using ReadRecord = std::pair<std::string, std::string>;
using Reading = std::vector<ReadRecord>;

Reading OfWindow(std::string_view boxText) {
    auto store = std::make_unique<FrameStore>();
    IngestTelemetryText(boxText, *store);
    Reading read;
    for (int n = 1; n <= store->FrameCount; ++n)
        read.emplace_back(CsvTime(store->Record(n).Time), store->Record(n).RawLine);
    return read;
}

// The time and raw line columns of CSV rows, after a header row if headed.
Reading OfCsvRows(std::string_view csv, bool headed) {
    const auto table = testkit::ParseCsv(csv);
    EXPECT_TRUE(table.has_value()) << csv;
    Reading read;
    if (!table) return read;
    for (std::size_t row = headed ? 1 : 0; row < table->size(); ++row)
        read.emplace_back((*table)[row][1], (*table)[row][CsvColumnCount - 3]);
    return read;
}

Reading OfBatch(std::string_view file) {
    std::string rows;
    BatchDecoder decoder(rows);
    decoder.Feed(file);
    decoder.EndOfInput();
    return OfCsvRows(rows, false);
}

Reading OfArchive(std::string_view text, StampedLines stamped) {
    Reading read;
    for (const NewRecord& record : ArchiveRecordsOfText(text, "log.txt", TimeSource::Stamp, stamped))
        read.emplace_back(CsvTime(record.Time), std::string(record.Line));
    return read;
}

// The box holds CR LF between lines, whatever the file held.
std::string WithCrLf(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

struct AgreeCase {
    const char* Name;
    std::vector<std::string> Lines;  // "REC" stands for the record line
    // CSV form of each record's time, in order, and whether its line holds
    // a stamp before the header (the window reads that only once moved).
    std::vector<std::pair<std::string, bool>> Records;
};

class ReadersAgreeTest : public ::testing::TestWithParam<AgreeCase> {};

TEST_P(ReadersAgreeTest, SameRecordsAtSameTimes) {
    const std::string record(testkit::ExampleLine);
    std::string file;
    for (std::string line : GetParam().Lines) {
        if (const auto at = line.find("REC"); at != std::string::npos) line.replace(at, 3, record);
        file += line + '\n';
    }
    Reading all, withoutOwnStamp;
    for (const auto& [time, ownStamp] : GetParam().Records) {
        all.emplace_back(time, record);
        if (!ownStamp) withoutOwnStamp.emplace_back(time, record);
    }
    const std::string moved = WithCrLf(PutStampsOnOwnLines(file));
    const std::string pasted = WithCrLf(file);

    EXPECT_EQ(OfBatch(file), all) << "orvalt-decode";
    EXPECT_EQ(OfArchive(file, StampedLines::Records), all) << "orvalt-decode --archive";
    EXPECT_EQ(OfWindow(moved), all) << "window, stamps moved";
    EXPECT_EQ(OfCsvRows(FormatCsvOfText(moved, ""), true), all) << "CSV export, stamps moved";
    EXPECT_EQ(OfArchive(moved, StampedLines::Passed), all) << "window's archiving, stamps moved";
    EXPECT_EQ(OfWindow(pasted), withoutOwnStamp) << "window, stamps left";
    EXPECT_EQ(OfCsvRows(FormatCsvOfText(pasted, ""), true), withoutOwnStamp) << "CSV export, stamps left";
    EXPECT_EQ(OfArchive(pasted, StampedLines::Passed), withoutOwnStamp) << "window's archiving, stamps left";
}

const AgreeCase AgreeCases[] = {
    {"OwnStampCarriesToTheNextRecord",
     {"09:00:00", "10:00:00 REC", "REC"},
     {{"10:00:00", true}, {"10:00:00", false}}},
    {"StampLineAfterOwnStampTakesOver",
     {"10:00:00 REC", "10:30:00", "REC"},
     {{"10:00:00", true}, {"10:30:00", false}}},
    {"BracketedDateTimeCarries",
     {"[2024-05-04 10:01:03] REC", "REC"},
     {{"2024-05-04T10:01:03Z", true}, {"2024-05-04T10:01:03Z", false}}},
    {"ColonAndDashAfterStamps",
     {"2024-05-04 pass", "10:02:05Z: REC", "REC", "10:03:00 - REC"},
     {{"2024-05-04T10:02:05Z", true}, {"2024-05-04T10:02:05Z", false}, {"2024-05-04T10:03:00Z", true}}},
    {"OwnStampRollsOverMidnight",
     {"2024-05-04 23:59:00: REC", "00:00:30 REC", "REC"},
     {{"2024-05-04T23:59:00Z", true}, {"2024-05-05T00:00:30Z", true}, {"2024-05-05T00:00:30Z", false}}},
    {"PassHeaderEndsTheCarriedTime",
     {"2024-05-04 pass", "10:00:00 REC", "2024-05-05 pass", "REC"},
     {{"2024-05-04T10:00:00Z", true}, {"", false}}},
    {"ChatterBeforeTheHeaderIsNoRecord", {"10:00:00", "QRZ? REC", "REC"}, {{"10:00:00", false}}},
};
INSTANTIATE_TEST_SUITE_P(Logs, ReadersAgreeTest, ::testing::ValuesIn(AgreeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace orvalt

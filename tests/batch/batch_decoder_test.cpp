// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch_decoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "csv.h"
#include "sample_lines.h"
#include "testkit.h"

namespace orvalt {
namespace {

using testkit::ExampleLine;
using testkit::WithGroup;

// The rows the batch must give for these lines: the window's row of each line
// stored on its own.
std::string RowsOf(const std::vector<std::string>& recordLines) {
    auto store = std::make_unique<FrameStore>();
    std::string rows;
    std::uint64_t number = 0;
    for (const std::string& line : recordLines) {
        IngestTelemetryText(line, *store);
        EXPECT_EQ(store->FrameCount, 1) << line;
        AppendCsvRecordRow(rows, ++number, store->Record(1), "");
    }
    return rows;
}

struct Decoded {
    std::string Rows;
    std::uint64_t Records = 0;
    std::uint64_t PassedOverLines = 0;
    std::uint64_t HeaderAfterTextLines = 0;
};

Decoded DecodeInChunks(std::string_view input, std::size_t chunk) {
    Decoded decoded;
    BatchDecoder decoder(decoded.Rows);
    for (std::size_t start = 0; start < input.size(); start += chunk)
        decoder.Feed(input.substr(start, chunk));
    decoder.EndOfInput();
    decoded.Records = decoder.Records();
    decoded.PassedOverLines = decoder.PassedOverLines();
    decoded.HeaderAfterTextLines = decoder.HeaderAfterTextLines();
    return decoded;
}

// A log as a CW decoder writes it, with every kind of line the cutting must
// get right wherever a chunk ends.
class LineCuttingTest : public ::testing::TestWithParam<std::size_t> {
  protected:
    const std::string longRecord_ = testkit::SpacedExampleLine() + std::string(300000, 'T');
    const std::string input_ = "noise 73 de CQ\r\n"                   // passed over
                               + std::string(ExampleLine) + "\r\n"    // record 1, CR LF
                               + "\r\n"                               // empty
                               + " \t \r\n"                           // blank
                               + testkit::SpacedExampleLine() + "\n"  // record 2, LF
                               + "cas9 dfhdfh tau\rTTT\n"             // record 3 ended by a lone CR, chatter
                               + "\tCAS9DFHDFH tab first\n"           // header after other text
                               + "CAS9DFH\n"                          // header cut: passed over
                               + std::string(300000, 'x') + "\r\n"    // long, passed over
                               + "   " + std::string(300000, ' ') + "CAS9DFHDFHA\n"  // record 4 after blanks
                               + longRecord_ + "\r\n"                                // record 5, long
                               + WithGroup(32, "5X3") + "\r"                         // record 6, lone CR
                               + std::string(ExampleLine) + "\r" + std::string(ExampleLine);  // records 7, 8
    const std::vector<std::string> records_ = {std::string(ExampleLine),
                                               testkit::SpacedExampleLine(),
                                               "cas9 dfhdfh tau",
                                               "   " + std::string(300000, ' ') + "CAS9DFHDFHA",
                                               longRecord_,
                                               WithGroup(32, "5X3"),
                                               std::string(ExampleLine),
                                               std::string(ExampleLine)};
};

TEST_P(LineCuttingTest, SameRowsWhereverChunksEnd) {
    const Decoded decoded = DecodeInChunks(input_, GetParam());
    EXPECT_EQ(decoded.Records, 8U);
    EXPECT_EQ(decoded.PassedOverLines, 4U);
    EXPECT_EQ(decoded.HeaderAfterTextLines, 1U);
    EXPECT_TRUE(decoded.Rows == RowsOf(records_)) << "rows differ";
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, LineCuttingTest, ::testing::Values(1, 2, 3, 7, 4096, 1U << 20),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return "Bytes" + std::to_string(info.param);
                         });

TEST(BatchDecoderTest, LastLineWithoutLineEndIsDecoded) {
    EXPECT_EQ(DecodeInChunks(std::string(ExampleLine), 10).Rows, RowsOf({std::string(ExampleLine)}));
    EXPECT_EQ(DecodeInChunks(std::string(ExampleLine) + "\n", 10).Records, 1U)
        << "no empty line after the last LF";
}

// The batch writes what the window exports, for any text the window takes
// (a time stamp before the header the window leaves to be mended; the batch
// reads such a line, which a test of its own shows).
TEST(BatchDecoderTest, RowsEqualTheWindowExport) {
    const std::vector<std::string> lines = {
        std::string(ExampleLine),
        "2021-03-05 12:00 pass",
        testkit::SpacedExampleLine(),
        "cAs9dFhDfH vEb 5tv 1x2",
        "",
        std::string(RecordHeader),
        WithGroup(74, "X").substr(0, 80),
        "CAS9DFHDFH\t" + std::string(ExampleLine.substr(10)),
        "CAS9DFHDFH 25\xB0"
        "C, \"copied\"",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    auto store = std::make_unique<FrameStore>();
    IngestTelemetryText(text, *store);
    ASSERT_EQ(store->FrameCount, 7);

    EXPECT_EQ(CsvHeaderRow() + DecodeInChunks(text, 5).Rows, FormatCsv(*store, ""));
}

class DecodeStreamTest : public ::testing::Test {
  protected:
    std::string Decode(int fd, std::size_t bufferSize) {
        FdWriter writer(-1);  // never flushed: below the threshold
        BatchDecoder decoder(writer.Buffer());
        std::vector<char> buffer(bufferSize);
        EXPECT_EQ(DecodeStream(fd, decoder, writer, buffer), 0);
        return writer.Buffer();
    }

    testkit::TemporaryFolder folder_;
};

TEST_F(DecodeStreamTest, ByteOrderMarkAtTheStartIsDropped) {
    const std::string log =
        "\xEF\xBB\xBF" + std::string(ExampleLine) + "\r\n\xEF\xBB\xBF" + std::string(ExampleLine);
    testkit::WriteFile(folder_.Path() / "bom.log", log);
    for (const std::size_t bufferSize : {4, 5, 64}) {
        const int fd = ::open((folder_.Path() / "bom.log").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Only the mark that opens the input is one; a later one is text.
        EXPECT_EQ(Decode(fd, bufferSize), RowsOf({std::string(ExampleLine)})) << "buffer " << bufferSize;
        ::close(fd);
    }
}

// A pipe may deliver the mark in pieces; the first read here gets one byte.
TEST_F(DecodeStreamTest, ByteOrderMarkInPiecesFromAPipe) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "\xEF", 1), 1);
    std::thread writer([&ends] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string rest = "\xBB\xBF" + std::string(ExampleLine) + "\n";
        EXPECT_EQ(::write(ends[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        ::close(ends[1]);
    });
    const std::string rows = Decode(ends[0], 4096);
    writer.join();
    ::close(ends[0]);
    EXPECT_EQ(rows, RowsOf({std::string(ExampleLine)}));
}

TEST_F(DecodeStreamTest, FolderFailsToRead) {
    const int fd = ::open(folder_.Path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FdWriter writer(-1);
    BatchDecoder decoder(writer.Buffer());
    std::vector<char> buffer(64);
    EXPECT_EQ(DecodeStream(fd, decoder, writer, buffer), EISDIR);
    ::close(fd);
}

TEST(FdWriterTest, KeepsTheFirstWriteError) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    FdWriter writer(full);
    writer.Buffer() = "row\r\n";
    EXPECT_FALSE(writer.Flush());
    EXPECT_EQ(writer.Error(), ENOSPC);
    EXPECT_TRUE(writer.Buffer().empty()) << "a failed writer holds no memory";
    ::close(full);
}

}  // namespace
}  // namespace orvalt

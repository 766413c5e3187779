// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_store.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plain_ingest.h"
#include "sample_lines.h"

namespace orvalt {
namespace {

using testkit::ExampleLine;
using testkit::ExampleValues;
using testkit::SpacedExampleLine;
using testkit::WithGroup;

// A record whose channel 0 reads n, to tell records apart.
std::string NumberedRecord(int n) {
    // Overwrites indices 10 to 12, channel 0's group, with n modulo 1000 padded to three digits.
    // For example, 7 becomes "007" and reads 7, and 1000 becomes "000".
    std::string line(ExampleLine);
    const std::string digits = std::to_string(n % 1000);
    line.replace(10, 3, std::string(3 - digits.size(), '0') + digits);
    return line;
}

// Joins the lines with CR LF, the separator that splits pieces, and adds none after the last line,
// so no empty final piece arises.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += "\r\n";
        text += lines[i];
    }
    return text;
}

// Records first to first + count - 1, each numbered in channel 0 as NumberedRecord gives.
std::vector<std::string> NumberedRecords(int first, int count) {
    std::vector<std::string> lines;
    for (int n = first; n < first + count; ++n) lines.push_back(NumberedRecord(n));
    return lines;
}

// A fresh store per test, as the program has at start; on the heap since it
// holds 100 records.
class IngestTest : public ::testing::Test {
  protected:
    // Returns the counts of this one call. The store keeps everything written by earlier calls in
    // the same test.
    IngestResult Ingest(std::string_view text) { return IngestTelemetryText(text, *store_); }
    FrameStore& Store() { return *store_; }

    // gtest builds a new fixture object for each test, so no test sees another's records.
    std::unique_ptr<FrameStore> store_ = std::make_unique<FrameStore>();
};

// CurrentLine is the normalised last piece. HeaderAfterTextLines counts pieces whose header
// follows other text, such as a time stamp, a tab or a stray letter; these are neither stored nor
// passed over.
struct PieceCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> RawLines;  // records 1..FrameCount
    std::string CurrentLine;
    std::size_t PassedOverLines = 0;  // pieces without the header that hold more than blanks
    std::size_t HeaderAfterTextLines = 0;
};

class IngestPiecesTest : public IngestTest, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(IngestPiecesTest, StoresMatchingPiecesInOrder) {
    const PieceCase& c = GetParam();
    const IngestResult result = Ingest(c.Text);

    // ASSERT stops the test before Record is read past the expected count.
    ASSERT_EQ(Store().FrameCount, static_cast<std::int16_t>(c.RawLines.size()));
    EXPECT_EQ(result.FrameCount, Store().FrameCount);
    // No case holds more than 100 records, so none may be ignored.
    EXPECT_EQ(result.IgnoredRecords, 0U);
    EXPECT_EQ(result.PassedOverLines, c.PassedOverLines);
    EXPECT_EQ(result.HeaderAfterTextLines, c.HeaderAfterTextLines);
    for (std::size_t k = 0; k < c.RawLines.size(); ++k) {
        EXPECT_EQ(Store().Record(static_cast<int>(k) + 1).RawLine, c.RawLines[k]) << "record " << k + 1;
    }
    EXPECT_EQ(Store().CurrentLine, c.CurrentLine);
}

const std::string Rec = std::string(ExampleLine);
const std::string Rec7 = NumberedRecord(7);

// RawLines come back upper-cased with their blanks kept, while CurrentLine is normalised. Only CR
// LF splits pieces, so a lone LF, a lone CR or LF CR stays inside one raw line, and in CR CR LF
// the first CR stays with the record. A trailing CR LF leaves an empty last piece, so CurrentLine
// is empty. The header alone is a record, while a header that is cut short or has another suffix
// is passed over.
const PieceCase PieceCases[] = {
    {"SingleRecord", Rec, {Rec}, Rec},
    {"TwoRecords", Rec + "\r\n" + Rec7, {Rec, Rec7}, Rec7},
    {"LowerCaseWithBlanks", "  cas9 dfhd fh tau ttv", {"  CAS9 DFHD FH TAU TTV"}, "CAS9DFHDFHTAUTTV"},
    {"TimeStampBeforeHeader", Rec + "\r\n12:00 " + Rec + "\r\n" + Rec7, {Rec, Rec7}, Rec7, 0, 1},
    {"TabBeforeHeader", "\t" + Rec + "\r\n" + Rec7, {Rec7}, Rec7, 0, 1},
    {"StrayLetterBeforeSpacedHeader", "x ca s9 dfhdfh tau\r\n" + Rec7, {Rec7}, Rec7, 0, 1},
    {"TrailingLineBreak", Rec + "\r\n", {Rec}, ""},
    {"EmptyLinesBetween", Rec + "\r\n\r\n\r\n" + Rec7 + "\r\n", {Rec, Rec7}, ""},
    {"HeaderAlone", "CAS9DFHDFH", {"CAS9DFHDFH"}, "CAS9DFHDFH"},
    {"HeaderCutShort", "CAS9 DFHDF", {}, "CAS9DFHDF", 1},
    {"HeaderWithOtherSuffix", "CAS9DFHDFX TAU", {}, "CAS9DFHDFXTAU", 1},
    {"LoneLineFeedDoesNotCut", Rec + "\n" + Rec7, {Rec + "\n" + Rec7}, Rec + "\n" + Rec7},
    {"LoneCarriageReturnDoesNotCut", Rec + "\r" + Rec7, {Rec + "\r" + Rec7}, Rec + "\r" + Rec7},
    {"LineFeedThenCarriageReturnDoesNotCut", Rec + "\n\r" + Rec7, {Rec + "\n\r" + Rec7}, Rec + "\n\r" + Rec7},
    {"CarriageReturnBeforePair", Rec + "\r\r\n" + Rec7, {Rec + "\r", Rec7}, Rec7},
    {"LastPieceIsNoRecord", Rec + "\r\nend of pass", {Rec}, "ENDOFPASS", 1},
    {"OnlyLineBreak", "\r\n", {}, ""},
    {"NoHeaderAnywhere", "hello world", {}, "HELLOWORLD", 1},
    {"BlankLinesAreNotPassedOver", " \r\n\t \r\n" + Rec7, {Rec7}, Rec7, 0},
};

INSTANTIATE_TEST_SUITE_P(Pieces, IngestPiecesTest, ::testing::ValuesIn(PieceCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(IngestTest, BlanksAndLowerCaseDecodeLikeTheNormalisedLine) {
    std::string lower = SpacedExampleLine();
    // std::tolower is given unsigned char because passing a negative char is undefined.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    Ingest(lower);

    ASSERT_EQ(Store().FrameCount, 1);
    EXPECT_EQ(Store().Record(1).Values, ExampleValues);
    EXPECT_EQ(Store().Record(1).RawLine, SpacedExampleLine());
    // The normalised current line equals ExampleLine, so ExampleLine is the spaced line with its
    // spaces removed.
    EXPECT_EQ(Store().CurrentLine, ExampleLine);
}

// The second ingest sets FrameCount back to 1 and rewrites record 1 from the header alone, so
// every value becomes zero.
TEST_F(IngestTest, HeaderAloneIsARecordOfZeros) {
    Ingest(Rec);
    Ingest("CAS9DFHDFH");
    ASSERT_EQ(Store().FrameCount, 1);
    EXPECT_EQ(Store().Record(1).Values, ChannelValues{});
}

// With no CR LF the whole text is one record. Decoding stops after the record's last position, so
// the record after the LF changes nothing.
TEST_F(IngestTest, LoneLineFeedKeepsTheFirstRecordsValues) {
    Ingest(Rec + "\n" + NumberedRecord(999));
    EXPECT_EQ(Store().Record(1).Values, ExampleValues);
}

// Empty text holds no piece at all: FrameCount drops to 0, but the stored records and CurrentLine
// stay as the previous ingest left them. "\r\n", by contrast, holds two empty pieces.
TEST_F(IngestTest, EmptyTextCountsNothingAndChangesNoRecord) {
    Ingest(Rec + "\r\n" + Rec7);
    const IngestResult result = Ingest("");
    EXPECT_EQ(result.FrameCount, 0);
    EXPECT_EQ(Store().FrameCount, 0);
    EXPECT_EQ(Store().Record(1).RawLine, Rec);
    EXPECT_EQ(Store().Record(2).RawLine, Rec7);
    EXPECT_EQ(Store().Record(2).Values[0], 7);
    EXPECT_EQ(Store().CurrentLine, Rec7);  // no piece was examined
}

// FrameCount tells how many records the last ingest wrote. Records 4 and 5 above it keep the first
// ingest's lines and values, and record 6, never written, stays empty.
TEST_F(IngestTest, RecordsAboveFrameCountKeepEarlierIngest) {
    Ingest(JoinLines(NumberedRecords(1, 5)));
    Ingest(JoinLines(NumberedRecords(11, 3)));

    EXPECT_EQ(Store().FrameCount, 3);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(Store().Record(n).Values[0], 10 + n) << "record " << n;
        EXPECT_EQ(Store().Record(n).RawLine, NumberedRecord(10 + n)) << "record " << n;
    }
    for (int n = 4; n <= 5; ++n) {
        EXPECT_EQ(Store().Record(n).Values[0], n) << "record " << n;
        EXPECT_EQ(Store().Record(n).RawLine, NumberedRecord(n)) << "record " << n;
    }
    EXPECT_EQ(Store().Record(6).RawLine, "");
    EXPECT_EQ(Store().Record(6).Values, ChannelValues{});
}

// ChannelValues{12} sets channel 0 only, so the check proves that the channels the shorter line
// lacks were zeroed, not left at the example's values.
TEST_F(IngestTest, OverwritesAllValuesOfARecord) {
    Ingest(Rec);
    Ingest("CAS9DFHDFHTAU");
    EXPECT_EQ(Store().Record(1).Values, (ChannelValues{12}));
    EXPECT_EQ(Store().Record(1).RawLine, "CAS9DFHDFHTAU");
}

// 100 records is the store's whole capacity, and filling it exactly ignores none.
TEST_F(IngestTest, ExactlyOneHundredRecordsFillTheStore) {
    const IngestResult result = Ingest(JoinLines(NumberedRecords(1, 100)));
    EXPECT_EQ(result.FrameCount, 100);
    EXPECT_EQ(result.IgnoredRecords, 0U);
    EXPECT_EQ(Store().Record(100).Values[0], 100);
}

// Records 101 to 103 are only counted. The final piece is not a record, so it changes no stored
// record, yet it still becomes CurrentLine.
TEST_F(IngestTest, RecordsBeyondOneHundredAreCountedNotStored) {
    std::vector<std::string> lines = NumberedRecords(1, 103);
    lines.emplace_back("last piece");
    const IngestResult result = Ingest(JoinLines(lines));

    EXPECT_EQ(result.FrameCount, 100);
    EXPECT_EQ(Store().FrameCount, 100);
    EXPECT_EQ(result.IgnoredRecords, 3U);
    EXPECT_EQ(Store().Record(100).Values[0], 100);
    EXPECT_EQ(Store().Record(100).RawLine, NumberedRecord(100));
    EXPECT_EQ(Store().Record(1).Values[0], 1);
    // CurrentLine follows the pieces to the very end of the text.
    EXPECT_EQ(Store().CurrentLine, "LASTPIECE");
}

// IgnoredRecords counts only the records of the call that returns it, so the earlier ingest's one
// ignored record does not carry over.
TEST_F(IngestTest, IgnoredRecordsAreCountedPerIngest) {
    Ingest(JoinLines(NumberedRecords(1, 101)));
    const IngestResult result = Ingest(JoinLines(NumberedRecords(1, 100)));
    EXPECT_EQ(result.IgnoredRecords, 0U);
}

TEST_F(IngestTest, TypingARecordCountsItOnceTheHeaderIsComplete) {
    const std::string typed = SpacedExampleLine();  // "CAS9 DFHDFH TAU ..."
    // The header ends just past its last letter. In "CAS9 DFHDFH", for example, find gives 5 and
    // headerEnd is 11.
    const std::size_t headerEnd = typed.find("DFHDFH") + 6;

    // Each prefix is ingested on its own, as if typed one character at a time. Before headerEnd it
    // is passed over; from headerEnd on it forms one record that decodes like its normalised form.
    for (std::size_t length = 0; length <= typed.size(); ++length) {
        const std::string_view prefix = std::string_view(typed).substr(0, length);
        Ingest(prefix);
        const bool complete = length >= headerEnd;
        ASSERT_EQ(Store().FrameCount, complete ? 1 : 0) << "after " << length << " characters";
        if (complete) {
            EXPECT_EQ(Store().Record(1).Values, DecodeChannelValues(NormaliseLine(prefix)))
                << "after " << length << " characters";
        }
    }
    EXPECT_EQ(Store().Record(1).Values, ExampleValues);
}

// Every reading of a record counts its positions alike, also when blanks
// stand between lone bytes that would pair up once the blanks are gone: the
// grid's values, from the ingest, and the archive's and the diagnostics',
// from the normalised line.
TEST_F(IngestTest, LoneBytesAcrossABlankCountAsTwoPositionsEverywhere) {
    // The two lone bytes, each behind a space, plus the 6 fill channel 1's group, so channel 2
    // still reads 012 once the spaces are gone.
    const std::string line =
        "CAS9DFHDFH489 \xcb \xbf"
        "6012" +
        std::string(ExampleLine.substr(19));
    Ingest(line);
    ASSERT_EQ(Store().FrameCount, 1);
    EXPECT_EQ(Store().Record(1).Values, DecodeChannelValues(NormaliseLine(line)));
    EXPECT_EQ(Store().Record(1).Values[2], 12) << "channel 2 keeps its place";
}

// A group read in part keeps only its typed characters: "T" reads 0, "TA" reads 01, that is 1, and
// "TAU" reads 12.
TEST_F(IngestTest, TypingStepsReadUntypedGroupsAsZero) {
    Ingest("CAS9 DFHDFH");
    EXPECT_EQ(Store().Record(1).Values, ChannelValues{});
    Ingest("CAS9 DFHDFH T");
    EXPECT_EQ(Store().Record(1).Values, ChannelValues{});
    Ingest("CAS9 DFHDFH TA");
    EXPECT_EQ(Store().Record(1).Values, (ChannelValues{1}));
    Ingest("CAS9 DFHDFH TAU T");
    EXPECT_EQ(Store().Record(1).Values, (ChannelValues{12}));
}

TEST_F(IngestTest, NegativeZeroIsStored) {
    // Sign N on magnitude "TT" gives negative zero, and the store must keep its sign bit, which
    // the equality check alone cannot see.
    Ingest(WithGroup(71, "NTT"));
    EXPECT_TRUE(std::signbit(Store().Record(1).Values[20]));
    EXPECT_EQ(Store().Record(1).Values[20], 0.0);
}

}  // namespace
}  // namespace orvalt

namespace orvalt {
namespace {

// Reception times and the lines a copy from sound writes around its records:
// none of them changes what is decoded, and none is told as passed over.
TEST(IngestTimesTest, TimeLinesDateRecordsAndDoubtLinesBelongToTheirRecord) {
    const std::string rec(testkit::ExampleLine);
    // Three lines hold the record, but the last carries a time stamp before its header, so only
    // two records are stored. That stamped line is counted as a stamped record line and as a
    // header after text, not as passed over.
    const std::string text =
        "XW-3 pass of 2024-05-01\r\n"
        "2024-05-01T10:12:33Z\r\n" +
        rec + "\r\n~" + std::string(12, ' ') + "6\r\n" + "10:14:07\r\n" + rec + "\r\n" + "10:15:00  " + rec +
        "\r\n";
    auto store = std::make_unique<FrameStore>();
    const IngestResult result = IngestTelemetryText(text, *store);

    ASSERT_EQ(store->FrameCount, 2);
    EXPECT_EQ(result.PassedOverLines, 1U) << "only the pass header";
    EXPECT_EQ(result.StampedRecordLines, 1U);
    EXPECT_EQ(result.HeaderAfterTextLines, 1U);
    // Record 2's time takes its clock from "10:14:07" and its date from the earlier full stamp.
    EXPECT_EQ(CsvTime(store->Record(1).Time), "2024-05-01T10:12:33Z");
    // The doubt line after a record is stored with that record.
    EXPECT_EQ(store->Record(1).DoubtLine, "~" + std::string(12, ' ') + "6");
    EXPECT_EQ(CsvTime(store->Record(2).Time), "2024-05-01T10:14:07Z");
    EXPECT_EQ(store->Record(2).DoubtLine, "");
    // Both stored records come from the same line, so stamps and doubt lines must leave the
    // decoded values alike.
    EXPECT_EQ(store->Record(1).Values, store->Record(2).Values);
}

// The ingest reads a line's stamp only where it can change a stored
// record's time, and asks most lines only the cheap questions; it must tell
// all that the plain reading tells. Lines of every kind that bears on that,
// in random order, so that stamps stand right above records and far from
// them, records open and close texts, and some texts hold over 100 records.
TEST(IngestTimesTest, RandomLogsReadAsThePlainReadingReadsThem) {
    const std::string rec = testkit::SpacedExampleLine();
    // Stamps, records with something before them, partial headers, blank pieces and lines with a
    // lone LF are all mixed, so each reading path of the ingest is drawn.
    const std::string lines[] = {
        rec,
        "cas9 dfhdfh tau ttv",
        "  " + rec,
        rec + "\r",  // a CR before the pair stays in the line
        "\t" + rec,  // a tab is no blank before the header
        "\xEF\xBB\xBF" + rec,
        "CAS9 DFHDF",
        "2024-05-01T10:12:33Z",
        "10:14:07",
        "23:59:30",
        "00:00:10",
        " 9:41 ",
        "24:00",
        "2016-12-31T23:59:60Z",
        "2024-05-02T01:00:00+02:00",
        "10:12:33 UTC",
        "10:12:60",
        "10:12:33\r",
        "2024-05-01 12:34:56  567 Hz  CQ DE N0CALL K",
        "2024-05-03 01:02:03 TEST CAS 9",
        "10:12:33 QRZ?",
        "XW-3 pass of 2024-05-02",
        "599 TNX",
        "09:41:35  " + rec,
        "[2024-05-04 10:01:03] " + rec,
        "10:02:05Z: " + rec,
        "10:02:05 - cas9dfhdfh",
        "23:58:00 " + rec,
        "x ca s9 dfhdfh tau",
        "~" + std::string(12, ' ') + "6",
        "~ 12",
        "",
        "   ",
        "73\n2024-05-05 pass\n" + rec,  // lone LFs do not cut
    };
    // A fixed seed makes every run draw the same texts, so a failing round can be repeated.
    std::uint32_t state = 20240501;
    const auto next = [&state](std::size_t bound) {
        // Shifting out the low 8 bits drops the bits with the shortest cycles in a power-of-two
        // modulus generator of this form.
        state = state * 1664525U + 1013904223U;
        return static_cast<std::size_t>(state >> 8) % bound;
    };
    auto store = std::make_unique<FrameStore>();
    // The store is shared across rounds, so records left above FrameCount by earlier rounds are
    // present too. Every 20th round draws up to 400 lines, so the 100-record limit is reached.
    for (int round = 0; round < 2000; ++round) {
        const std::size_t count = 1 + next(round % 20 == 0 ? 400 : 30);
        std::string text;
        for (std::size_t n = 0; n < count; ++n) {
            if (n > 0) text += "\r\n";
            text += lines[next(std::size(lines))];
        }
        // A quarter of the texts end in CR LF, which leaves an empty last piece.
        if (next(4) == 0) text += "\r\n";
        // Text is empty only when one blank line was drawn and no CR LF was appended.
        if (text.empty()) continue;  // no piece at all, told apart by a test of its own
        const IngestResult result = IngestTelemetryText(text, *store);
        // DifferenceFromPlainIngest returns an empty string when the ingest's result and store
        // match the plain reading of the same text; otherwise it describes the difference.
        ASSERT_EQ(testkit::DifferenceFromPlainIngest(text, result, *store), "") << "round " << round;
    }
}

TEST(IngestTimesTest, NoStampGivesNoTime) {
    auto store = std::make_unique<FrameStore>();
    IngestTelemetryText(std::string(testkit::ExampleLine), *store);
    // With no stamp anywhere in the text, the record's Time stays empty instead of taking a
    // default.
    EXPECT_FALSE(store->Record(1).Time.has_value());
}

}  // namespace
}  // namespace orvalt

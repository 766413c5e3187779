// SPDX-License-Identifier: GPL-3.0-or-later
// The copy's text form: time line, grouped record, doubt line, other text.
#include "copy_format.h"

#include <gtest/gtest.h>

#include "frame_store.h"

#include <string>
#include <vector>

namespace {

using namespace orvalt::audio;

const std::string Record = "CAS9DFHDFH" + std::string(90, 'T');
const std::string Grouped =
    "CAS9DFHDFH TTT TTT TTT T T T TTT TTT TTT TTT TTT TTT TTT TTT TTT TTT TTT TTT TTT TTT TTT TTT TTT TTT "
    "TTT TTT "
    "TTT TTT TTT TTT TTT TTT";

CopiedItem MakeRecord(double offset, std::vector<double> confidence) {
    return {CopiedItem::Kind::Record, offset, Record, std::move(confidence), {}};
}

TEST(FormatCopy, RecordTextAndTimeRoundedDown) {
    // 2024-05-01T12:00:00Z plus 83.9 s.
    const std::vector<CopiedItem> items = {
        {CopiedItem::Kind::Text, 1.0, "CQ CQ DE N0CALL", {}, {}},
        MakeRecord(83.9, std::vector<double>(100, 1.0)),
    };
    EXPECT_EQ(FormatCopy(items, 1714564800), "CQ CQ DE N0CALL\n2024-05-01T12:01:23Z\n" + Grouped + "\n");
}

TEST(FormatCopy, DoubtLineMarksColumnsWithTensOfPercent) {
    std::vector<double> confidence(100, 1.0);
    confidence[1] = 0.95;   // above the threshold: no mark
    confidence[2] = 0.899;  // header 'S', column 2
    confidence[10] = 0.05;  // first data character, column 11 after the blank
    confidence[19] = 0.5;   // first single status group: column 11 + 3*4 = 23
    confidence[99] = 0.0;   // last character, last column
    const std::string doubt = DoubtLine(MakeRecord(0.0, confidence));
    std::string expected(Grouped.size(), ' ');
    expected[0] = '~';
    expected[2] = '8';
    expected[11] = '0';
    expected[23] = '5';
    expected[Grouped.size() - 1] = '0';
    EXPECT_EQ(doubt, expected);
    EXPECT_EQ(Grouped[23], 'T');
    const std::string text = FormatCopy({MakeRecord(0.0, confidence)}, 0);
    EXPECT_EQ(text, "1970-01-01T00:00:00Z\n" + Grouped + "\n" + expected + "\n");
}

TEST(FormatCopy, NoDoubtLineWhenAllSureOrOnlyFirstColumnDoubtful) {
    EXPECT_EQ(DoubtLine(MakeRecord(0.0, std::vector<double>(100, 0.9))), "");
    std::vector<double> first(100, 1.0);
    first[0] = 0.2;  // column 0 holds the '~'
    EXPECT_EQ(DoubtLine(MakeRecord(0.0, first)), "");
}

TEST(FormatCopy, RecordAtAnUnknownTimeGetsNoTimeLine) {
    // A clock set past year 9999 (the last second of which is 253402300799):
    // the record is written bare rather than under a garbage date.
    const std::vector<CopiedItem> items = {
        MakeRecord(0.5, std::vector<double>(100, 1.0)),
        MakeRecord(1.5, std::vector<double>(100, 1.0)),
    };
    EXPECT_EQ(FormatCopy(items, 253402300799), "9999-12-31T23:59:59Z\n" + Grouped + "\n" + Grouped + "\n");
}

// Keying the record decoder refused is handed out as text; where that text
// begins with the header (in any spacing or case), reading the copy back must
// find no record in it, only the records the decoder gave.
TEST(FormatCopy, OtherTextIsNeverReadBackAsARecord) {
    const struct {
        const char* Name;
        std::string Text;
        bool Prefixed;
    } cases[] = {
        {"spaced header", "C A S 9 D F H D F H T A U V E B", true},
        {"garbled record", "CAS9 N F H DF H E 4T6 UUT", false},
        {"two records glued", "CAS9DFHDFH 4T6 CAS9DFHDFH 4T6", true},
        {"lower case", "cas9dfhdfh tau", true},
        {"ordinary text", "CQ CQ DE N0CALL", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string text = FormatCopy(
            {{CopiedItem::Kind::Text, 1.0, c.Text, {}, {}}, MakeRecord(60.0, std::vector<double>(100, 1.0))},
            1714564800);
        const std::string firstLine = text.substr(0, text.find('\n'));
        EXPECT_EQ(firstLine, (c.Prefixed ? std::string(PlainCopyPrefix) : std::string()) + c.Text);
        // The box holds its lines as CR LF pairs.
        std::string box;
        for (const char ch : text) box += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        orvalt::FrameStore store;
        EXPECT_EQ(orvalt::IngestTelemetryText(box, store).FrameCount, 1);
    }
}

}  // namespace

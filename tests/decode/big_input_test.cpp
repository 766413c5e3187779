// SPDX-License-Identifier: GPL-3.0-or-later
// Inputs far larger or stranger than a pass of beacon records: a paste must
// never crash the decoder, whatever the user drops into the box.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "frame_format.h"
#include "frame_store.h"
#include "frame_view.h"
#include "sample_lines.h"

namespace orvalt {
namespace {

using namespace std::string_view_literals;
using testkit::ExampleLine;
using testkit::ExampleValues;

// 50 × 2^20 = 52,428,800 bytes. The paste test appends whole blocks until the text reaches at
// least this size, so it ends slightly past it.
constexpr std::size_t FiftyMegabytes = 50U << 20;

class BigInputTest : public ::testing::Test {
  protected:
    IngestResult Ingest(std::string_view text) { return IngestTelemetryText(text, *store_); }
    FrameStore& Store() { return *store_; }

    // Every stored record still turns into texts.
    void ShowAll() {
        // Walks every slot up to FrameStoreCapacity, including slots no ingest filled, and checks
        // that ShowFrame gives back the stored raw line unchanged.
        for (std::int16_t n = 1; n <= FrameStoreCapacity; ++n) {
            const FrameTexts texts = ShowFrame(n, *store_, ",");
            EXPECT_EQ(texts.RawLine, store_->Record(n).RawLine);
        }
    }

    std::unique_ptr<FrameStore> store_ = std::make_unique<FrameStore>();
};

// Each block is one record line, a noise line with no header and an empty line. Only the record
// lines are counted in IgnoredRecords, and the test expects 100 of them kept.
TEST_F(BigInputTest, FiftyMegabytePasteOfRecordsAndNoise) {
    const std::string block = std::string(ExampleLine) + "\r\n" + "noise from the decoder 73 de CQ\r\n\r\n";
    std::string text;
    text.reserve(FiftyMegabytes + block.size());
    std::size_t records = 0;
    while (text.size() < FiftyMegabytes) {
        text += block;
        ++records;
    }

    const IngestResult result = Ingest(text);

    EXPECT_EQ(result.FrameCount, 100);
    EXPECT_EQ(result.IgnoredRecords, records - 100);
    EXPECT_EQ(Store().Record(100).Values, ExampleValues);
    // The text ends on a line break, so nothing is left as the current line.
    EXPECT_EQ(Store().CurrentLine, "");
    ShowAll();
}

// A valid record followed by 50 MB of filler on the same line. The groups must still decode to the
// example values, and neither the raw line nor the current line may be shortened.
TEST_F(BigInputTest, FiftyMegabyteSingleLine) {
    std::string text(ExampleLine);
    text.append(FiftyMegabytes, 'n');

    const IngestResult result = Ingest(text);

    EXPECT_EQ(result.FrameCount, 1);
    EXPECT_EQ(Store().Record(1).Values, ExampleValues);
    EXPECT_EQ(Store().Record(1).RawLine.size(), text.size());
    EXPECT_EQ(Store().CurrentLine.size(), text.size());
    ShowAll();
}

TEST_F(BigInputTest, TenThousandRecordLines) {
    std::string text;
    for (int n = 0; n < 10000; ++n) {
        text += ExampleLine;
        text += "\r\n";
    }
    const IngestResult result = Ingest(text);
    EXPECT_EQ(result.FrameCount, 100);
    EXPECT_EQ(result.IgnoredRecords, 9900U);
    for (int n = 1; n <= FrameStoreCapacity; ++n) EXPECT_EQ(Store().Record(n).Values, ExampleValues);
}

TEST_F(BigInputTest, LineOfHundredThousandCharacters) {
    std::string text(ExampleLine);
    // Pads the record with '9' to exactly 100,000 characters. The padding lies after the groups
    // and must not change any value.
    text.append(100000 - text.size(), '9');
    // The second line has no header, so it is no record. It stays as the current line, which the
    // test expects in upper case.
    const IngestResult result = Ingest(text + "\r\n" + std::string(100000, 'x'));
    EXPECT_EQ(result.FrameCount, 1);
    EXPECT_EQ(Store().Record(1).Values, ExampleValues);
    EXPECT_EQ(Store().Record(1).RawLine, text);
    EXPECT_EQ(Store().CurrentLine, std::string(100000, 'X'));
}

struct LongGroupCase {
    const char* Name;
    std::string Group;
    std::int32_t Expected;
};

class LongGroupTest : public ::testing::TestWithParam<LongGroupCase> {};

// Each group is about 100,000 characters long. DecodeCutDigits must clamp to the int32 range
// instead of overflowing, skip leading blanks, and let a digit far past the decimal point still
// lift 2.5 to 3.
TEST_P(LongGroupTest, ClampsOrReadsWithoutOverflow) {
    EXPECT_EQ(DecodeCutDigits(GetParam().Group), GetParam().Expected);
}

const LongGroupCase LongGroupCases[] = {
    {"Digits", std::string(100000, '9'), std::numeric_limits<std::int32_t>::max()},
    {"NegativeDigits", "-" + std::string(100000, 'N'), std::numeric_limits<std::int32_t>::min()},
    {"BlanksThenDigit", std::string(100000, ' ') + "5", 5},
    {"LeadingZeros", std::string(100000, 'T') + "42", 42},
    {"JustAboveHalfFarOut", "2.5" + std::string(100000, '0') + "1", 3},
    {"LongHex", "&H" + std::string(100000, 'F'), std::numeric_limits<std::int32_t>::max()},
    {"NoDigitAtAll", std::string(100000, '.'), 0},
};

INSTANTIATE_TEST_SUITE_P(LongGroups, LongGroupTest, ::testing::ValuesIn(LongGroupCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(BigInputTest, NulBytes) {
    // The sv suffix keeps the embedded NULs. A plain C-string literal would end the view at the
    // first NUL.
    const std::string_view text = "CAS9\0DFHDFHTAU\r\nCAS9DFHDFH\0AU\r\n\0\0\0"sv;
    const IngestResult result = Ingest(text);
    ASSERT_EQ(result.FrameCount, 1);  // a NUL inside the header breaks it
    EXPECT_EQ(Store().Record(1).RawLine, "CAS9DFHDFH\0AU"sv);
    EXPECT_EQ(Store().Record(1).Values[0], 0);  // the NUL ends the group's number
    EXPECT_EQ(Store().CurrentLine, "\0\0\0"sv);
    ShowAll();
}

TEST_F(BigInputTest, InvalidUtf8PassesThroughUnchanged) {
    const std::string line = "cas9dfhdfh\xff\xfe\xc3 t\x80\xbf\xe2\x82";
    // Both copies count as records. Bytes that are not valid UTF-8 are kept as they are and ASCII
    // letters are upper-cased. The raw line keeps the blank, while the current line drops it.
    const IngestResult result = Ingest(line + "\r\n" + line);
    ASSERT_EQ(result.FrameCount, 2);
    EXPECT_EQ(Store().Record(1).RawLine, "CAS9DFHDFH\xff\xfe\xc3 T\x80\xbf\xe2\x82");
    EXPECT_EQ(Store().Record(1).Values, ChannelValues{});
    EXPECT_EQ(Store().CurrentLine, "CAS9DFHDFH\xff\xfe\xc3T\x80\xbf\xe2\x82");
    ShowAll();
}

TEST_F(BigInputTest, EveryByteValueInsideARecord) {
    std::string line = "CAS9DFHDFH";
    // Appends each byte value 0..255 once after the header. The test asks only for one record and
    // that every slot can still be shown.
    for (int b = 0; b < 256; ++b) line.push_back(static_cast<char>(b));
    const IngestResult result = Ingest(line);
    ASSERT_EQ(result.FrameCount, 1);
    ShowAll();
}

}  // namespace
}  // namespace orvalt

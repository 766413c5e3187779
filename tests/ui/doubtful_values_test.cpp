// SPDX-License-Identifier: GPL-3.0-or-later
// Reception diagnostics in the window: red value texts with the diagnosis as
// tooltip, and the quality line beside "S", for the record the grid shows.
#include <QTest>

#include "form1_fixture.h"
#include "frame_view.h"
#include "look.h"
#include "records.h"

namespace orvalt::testkit {
namespace {

// Test record k with the character at 1-based position replaced.
std::string Damaged(int k, int position, char c) {
    // The position is 1-based, so it is shifted by one before indexing. For example, Damaged(1,
    // 33, 'X') turns channel 7's group "501" into "5X1".
    std::string line = TestRecord(k);
    line[static_cast<std::size_t>(position - 1)] = c;
    return line;
}

// Channel 7 ("VU 5V Voltage", 32..34) of test record 1 holds "501".
const std::string StrayInChannel7 = Damaged(1, 33, 'X');
// The line ends inside channel 28's group (95..97) and before channel 29's.
const std::string CutInChannel28 = TestRecord(1).substr(0, 96);
// Channel 3's middle status digit (21).
const std::string StrayInChannel3 = Damaged(1, 21, '?');

class DoubtfulValuesTest : public Form1Test {
  protected:
    // The label is looked up by name on each call, like the base fixture's accessors.
    QLabel* QualityLine() const { return Find<QLabel>(QStringLiteral("QualityLine")); }
    // This reads the palette's Text role, the foreground colour. BoxColour reads the Base role,
    // the background, so red text and yellow marking are checked separately.
    QColor TextColour(int channel) const { return ValueBox(channel)->palette().color(QPalette::Text); }
    // Collects, in ascending channel order, every channel whose text colour equals DoubtfulRed.
    // The result can be compared directly with a case's expected list.
    QList<int> RedChannels() const {
        QList<int> red;
        for (int channel = 0; channel < ChannelCount; ++channel) {
            if (TextColour(channel) == DoubtfulRed) red.append(channel);
        }
        return red;
    }
};

// Every line, including the last, is closed with CR LF, so the final line is complete and not
// still being typed.
QString Lines(std::initializer_list<std::string> lines) {
    QString text;
    for (const std::string& line : lines) {
        text += QString::fromStdString(line) + QStringLiteral("\r\n");
    }
    return text;
}

struct DoubtCase {
    const char* Name;
    QString Text;
    QList<int> Red;
    // Some cases check a clean channel here, expecting an empty tooltip.
    int Channel;  // whose tooltip is checked
    QString Tooltip;
    QString Quality;
};

class DoubtfulValueCaseTest : public DoubtfulValuesTest, public ::testing::WithParamInterface<DoubtCase> {};

// Each case pastes its text into a fresh window. The test checks which channels are red, one
// channel's tooltip, the quality line, and that colouring and marking stay apart.
TEST_P(DoubtfulValueCaseTest, RedTextTooltipAndQualityLine) {
    const DoubtCase& c = GetParam();
    Paste(c.Text);

    EXPECT_EQ(RedChannels(), c.Red);
    EXPECT_EQ(ValueBox(c.Channel)->toolTip(), c.Tooltip);
    EXPECT_EQ(QualityLine()->text(), c.Quality);
    // Channel 3 keeps its StatusBlue text in every case, even when other channels turn red.
    EXPECT_EQ(TextColour(3), StatusBlue);
    ExpectMarked(2);  // the backgrounds stay as they are
}

// Examples of the cases: cutting the line after 96 characters leaves channel 28's group partial
// and channel 29's group absent, so both are red and 29 reads as 0. In "both", the stray letter
// and two header-less lines are joined in the quality line with a middle dot. With only a
// header-less line there is no record, and the quality line stays empty rather than counting the
// passed-over line.
INSTANTIATE_TEST_SUITE_P(
    Window, DoubtfulValueCaseTest,
    ::testing::Values(
        DoubtCase{"clean_record", Lines({TestRecord(1)}), {}, 7, "", ""},
        DoubtCase{"stray_letter",
                  Lines({StrayInChannel7}),
                  {7},
                  7,
                  "group \"5X1\": X is not a digit or cut letter; read as 5",
                  "record 1: 1 doubtful channel (VU 5V Voltage)"},
        DoubtCase{"line_cut_short",
                  Lines({CutInChannel28}),
                  {28, 29},
                  29,
                  "group missing: the line ends before it; read as 0",
                  "record 1: 2 doubtful channels (Battery Discharge Current, +5.3V Supply Voltage), line cut "
                  "short"},
        DoubtCase{"line_without_header_passed_over",
                  Lines({"QSB, lost a few groups here", TestRecord(1)}),
                  {},
                  7,
                  "",
                  "1 line without header passed over"},
        DoubtCase{
            "both",
            Lines({StrayInChannel7, "QRM", "QSB"}),
            {7},
            0,
            "",
            QString::fromUtf8(
                "record 1: 1 doubtful channel (VU 5V Voltage) \xC2\xB7 2 lines without header passed over")},
        DoubtCase{"no_records", Lines({"QSB, lost a few groups here"}), {}, 7, "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(DoubtfulValuesTest, StatusSentenceStaysBlueWithTheDiagnosisBelowItsWholeText) {
    // The '?' replaces the middle digit of channel 3's group, so the group reads "0?0".
    Paste(Lines({StrayInChannel3}));

    // A doubtful status channel is not turned red; its doubt shows only in the tooltip and the
    // quality line.
    EXPECT_EQ(TextColour(3), StatusBlue);
    EXPECT_TRUE(RedChannels().isEmpty());
    // The sentence is cut off in its box, so the tooltip gives it whole first.
    const QString sentence = QString::fromStdString(StatusSentence(0));
    EXPECT_EQ(ValueBox(3)->text(), sentence);
    // The tooltip gives the whole sentence first, then a newline, then the diagnosis of the group.
    EXPECT_EQ(ValueBox(3)->toolTip(),
              sentence + QStringLiteral("\ngroup \"0?0\": ? is not a digit or cut letter; read as 0"));
    EXPECT_EQ(QualityLine()->text(),
              QStringLiteral("record 1: 1 doubtful channel (Device Switch Status (3))"));
}

TEST_F(DoubtfulValuesTest, MovingToACleanRecordTakesTheMarksAway) {
    // Record 1 is damaged in channel 7 and record 2 is clean; the grid shows record 1 after
    // ingest.
    Paste(Lines({StrayInChannel7, TestRecord(2)}));
    ASSERT_EQ(RedChannels(), QList<int>{7});

    // The scroll bar counts records from 1, so the value 2 shows the clean second record.
    HScroll1()->setValue(2);

    EXPECT_TRUE(RedChannels().isEmpty());
    EXPECT_EQ(ValueBox(7)->toolTip(), QString());
    EXPECT_EQ(QualityLine()->text(), QString());

    // The marks are worked out from the record currently shown, so returning to record 1 brings
    // back both the red text and the quality line.
    HScroll1()->setValue(1);
    EXPECT_EQ(RedChannels(), QList<int>{7});
    EXPECT_EQ(QualityLine()->text(), QStringLiteral("record 1: 1 doubtful channel (VU 5V Voltage)"));
}

TEST_F(DoubtfulValuesTest, EmptiedBoxLeavesNoRedTextAndNoQualityLine) {
    Paste(Lines({StrayInChannel7, "QSB"}));
    ASSERT_FALSE(QualityLine()->text().isEmpty());

    // A double click in the input box empties it, as the record counter "#0 / 0" shows.
    QTest::mouseDClick(Text3()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));

    EXPECT_EQ(Text4()->text(), QStringLiteral("#0 / 0"));
    EXPECT_TRUE(RedChannels().isEmpty());
    EXPECT_EQ(ValueBox(7)->toolTip(), QString());
    EXPECT_EQ(QualityLine()->text(), QString());
}

TEST_F(DoubtfulValuesTest, QualityLineIsEmptyAtStart) { EXPECT_EQ(QualityLine()->text(), QString()); }

}  // namespace
}  // namespace orvalt::testkit

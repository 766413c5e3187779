// SPDX-License-Identifier: GPL-3.0-or-later
// The ingest follow-up and the frame navigator: which record the grid shows,
// what the counter says, and how the input box's double-click clears all.
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include <QDir>
#include <QFile>

#include "archive.h"
#include "audio_actions.h"
#include "form1_fixture.h"
#include "look.h"
#include "records.h"

namespace orvalt::testkit {
namespace {

using NavigatorTest = Form1Test;

// Before any text is entered, the navigator is disabled with the range 1 to 1, and the counter and
// status line are empty. Text1 still holds its placeholder, every value box is blank and grey,
// only option 3 is checked, and the chart has no values.
TEST_F(NavigatorTest, StartsDisabledWithEmptyViewAndPlaceholderRawLine) {
    EXPECT_FALSE(HScroll1()->isEnabled());
    EXPECT_EQ(HScroll1()->minimum(), 1);
    EXPECT_EQ(HScroll1()->maximum(), 1);
    EXPECT_EQ(Text4()->text(), QString());
    EXPECT_EQ(Text1()->text(), QStringLiteral("Text1"));
    EXPECT_EQ(Label2()->text(), QString());
    for (int channel = 0; channel < ChannelCount; ++channel) {
        EXPECT_EQ(ValueBox(channel)->text(), QString()) << channel;
        EXPECT_EQ(BoxColour(channel), WindowGrey) << channel;
    }
    EXPECT_EQ(CheckedOptions(), QList<int>{3});
    EXPECT_EQ(Frame3()->title(), QStringLiteral("Chart"));
    EXPECT_TRUE(ChartValues().isEmpty());
}

// Says what happens after the optional first paste and move: PasteOver replaces the whole text,
// and TypeAtEnd types one blank.
enum class Change { PasteOver, TypeAtEnd };

// One row of the ingest table. Afterwards, the navigator's maximum must equal SecondRecords and
// its value must equal ExpectedPosition.
struct IngestCase {
    const char* Name;
    int FirstRecords;  // pasted first; 0 for none
    int MoveTo;        // navigator position chosen after that; 0 for no move
    Change Then;
    int SecondRecords;  // what the box holds after the change
    // The earlier position clamped to the range 1 to SecondRecords, or 1 when nothing was chosen
    // before.
    int ExpectedPosition;
};

class IngestFollowUpTest : public Form1Test, public ::testing::WithParamInterface<IngestCase> {};

// Each row ends with the counter reading "#position / count". For example, in
// fewer_records_clamp_the_position the position is 5 of 5; pasting 3 records over it clamps the
// position to 3, so the counter reads "#3 / 3" and record 3 is shown.
TEST_P(IngestFollowUpTest, ShowsTheRecordTheCounterNames) {
    const IngestCase& c = GetParam();
    if (c.FirstRecords > 0) {
        Paste(TestRecords(c.FirstRecords));
    }
    // A MoveTo of zero keeps whatever position the first paste left.
    if (c.MoveTo > 0) {
        HScroll1()->setValue(c.MoveTo);
    }
    if (c.Then == Change::PasteOver) {
        PasteOver(TestRecords(c.SecondRecords));
    } else {
        Type(QStringLiteral(" "));  // a blank behind the last line leaves every record as it was
    }

    EXPECT_TRUE(HScroll1()->isEnabled());
    EXPECT_EQ(HScroll1()->minimum(), 1);
    EXPECT_EQ(HScroll1()->maximum(), c.SecondRecords);
    EXPECT_EQ(HScroll1()->value(), c.ExpectedPosition);
    EXPECT_EQ(Text4()->text(), QStringLiteral("#%1 / %2").arg(c.ExpectedPosition).arg(c.SecondRecords));
    ExpectRecordShown(c.ExpectedPosition);
}

// Each case's name becomes its test name through the lambda below, so names must be unique and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Window, IngestFollowUpTest,
    ::testing::Values(IngestCase{"three_records_at_start_show_record_1", 0, 0, Change::PasteOver, 3, 1},
                      IngestCase{"single_record_at_start_is_shown", 0, 0, Change::PasteOver, 1, 1},
                      IngestCase{"typing_keeps_the_chosen_record", 5, 3, Change::TypeAtEnd, 5, 3},
                      IngestCase{"fewer_records_clamp_the_position", 5, 5, Change::PasteOver, 3, 3},
                      IngestCase{"more_records_keep_the_position", 3, 2, Change::PasteOver, 5, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

// Every move starts from record 2 of 3, so a step right ends at 3 and a step left ends at 1.
struct MoveCase {
    const char* Name;
    std::function<void(QScrollBar*)> Move;
    int ExpectedPosition;  // from position 2 of 3
};

class NavigatorMoveTest : public Form1Test, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(NavigatorMoveTest, MovesByOneAndShowsThatRecord) {
    Paste(TestRecords(3));
    HScroll1()->setValue(2);
    Option(5)->click();  // the chart and the marks must stay on channel 5

    // After the move, the checks below require the channel 5 title, its yellow mark and the single
    // checked option to survive the change of record.
    GetParam().Move(HScroll1());

    EXPECT_EQ(Text4()->text(), QStringLiteral("#%1 / 3").arg(GetParam().ExpectedPosition));
    ExpectRecordShown(GetParam().ExpectedPosition);
    EXPECT_EQ(Frame3()->title(), Option(5)->text());
    EXPECT_EQ(BoxColour(5), MarkedYellow);
    EXPECT_EQ(CheckedOptions(), QList<int>{5});
}

// The arrows sit at the ends of the bar; the track lies between them.
QPoint RightArrow(const QScrollBar* bar) { return {bar->width() - 4, bar->height() / 2}; }
QPoint LeftArrow(const QScrollBar* bar) { return {4, bar->height() / 2}; }

// track_step adds a page step yet expects 3: from 2 of 3, any step right is clamped to the maximum
// of 3.
INSTANTIATE_TEST_SUITE_P(
    Window, NavigatorMoveTest,
    ::testing::Values(
        MoveCase{"right_arrow_click",
                 [](QScrollBar* bar) { QTest::mouseClick(bar, Qt::LeftButton, {}, RightArrow(bar)); }, 3},
        MoveCase{"left_arrow_click",
                 [](QScrollBar* bar) { QTest::mouseClick(bar, Qt::LeftButton, {}, LeftArrow(bar)); }, 1},
        MoveCase{"right_key", [](QScrollBar* bar) { QTest::keyClick(bar, Qt::Key_Right); }, 3},
        MoveCase{"left_key", [](QScrollBar* bar) { QTest::keyClick(bar, Qt::Key_Left); }, 1},
        MoveCase{"track_step",
                 [](QScrollBar* bar) { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); }, 3}),
    [](const auto& info) { return std::string(info.param.Name); });

// While the thumb is held down, the form must not follow its position, so the counter stays "#1 /
// 3" and record 1 stays shown. Only setSliderDown(false) makes the form show record 3.
TEST_F(NavigatorTest, DraggedThumbShowsItsRecordOnlyWhenReleased) {
    Paste(TestRecords(3));
    HScroll1()->setSliderDown(true);
    HScroll1()->setSliderPosition(3);
    EXPECT_EQ(Text4()->text(), QStringLiteral("#1 / 3"));
    ExpectRecordShown(1);

    HScroll1()->setSliderDown(false);
    EXPECT_EQ(Text4()->text(), QStringLiteral("#3 / 3"));
    ExpectRecordShown(3);
}

// The click goes to the viewport because a QPlainTextEdit receives its mouse events there, not on
// its frame.
void DoubleClick(QPlainTextEdit* box) {
    QTest::mouseDClick(box->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
}

// A double-click on a box holding records clears every view in one edit. The counter reads "#0 /
// 0", the navigator is disabled at 1 to 1, and the value boxes, Text1 and the chart are emptied.
// The chart title becomes "IHU Reset Counter" and box 2 is marked yellow.
TEST_F(NavigatorTest, DoubleClickEmptiesEverythingAndUndoBringsItBack) {
    Paste(TestRecords(3));
    HScroll1()->setValue(2);

    DoubleClick(Text3());

    EXPECT_EQ(Text3()->toPlainText(), QString());
    EXPECT_EQ(Text4()->text(), QStringLiteral("#0 / 0"));
    EXPECT_FALSE(HScroll1()->isEnabled());
    EXPECT_EQ(HScroll1()->value(), 1);
    EXPECT_EQ(HScroll1()->maximum(), 1);
    for (int channel = 0; channel < ChannelCount; ++channel) {
        EXPECT_EQ(ValueBox(channel)->text(), QString()) << channel;
    }
    EXPECT_EQ(Text1()->text(), QString());
    EXPECT_TRUE(ChartValues().isEmpty());
    EXPECT_TRUE(ChartLabels().isEmpty());
    EXPECT_EQ(Frame3()->title(), QStringLiteral("IHU Reset Counter"));
    EXPECT_EQ(BoxColour(2), MarkedYellow);

    // One Ctrl+Z brings all three records back. The navigator returns to record 1, not to the
    // record 2 shown before the clear.
    QTest::keyClick(Text3(), Qt::Key_Z, Qt::ControlModifier);

    // The box holds "\n" line breaks, so the pasted "\r\n" text is compared only after the same
    // replacement.
    EXPECT_EQ(Text3()->toPlainText(), TestRecords(3).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    EXPECT_EQ(Text4()->text(), QStringLiteral("#1 / 3"));
    ExpectRecordShown(1);
    EXPECT_EQ(ChartValues(), (QList<double>{101, 102, 103}));
}

// On an empty box, the double-click must leave no trace: no textChanged signal, no undo step, no
// counter text and no change to the marks.
TEST_F(NavigatorTest, DoubleClickOnEmptyBoxChangesNothing) {
    QSignalSpy changes(Text3(), &QPlainTextEdit::textChanged);

    DoubleClick(Text3());

    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(Text3()->document()->isUndoAvailable());
    EXPECT_EQ(Text4()->text(), QString());
    EXPECT_EQ(Text1()->text(), QStringLiteral("Text1"));
    EXPECT_EQ(CheckedOptions(), QList<int>{3});
    EXPECT_EQ(BoxColour(2), WindowGrey);
}

// When no line is a record header, the three earlier records are dropped and the counter falls to
// "#0 / 0" with the navigator disabled.
TEST_F(NavigatorTest, TextWithoutHeaderLeavesNoRecordToShow) {
    Paste(TestRecords(3));
    PasteOver(QStringLiteral("no beacon here\r\nCAS9 DFH\r\n"));

    EXPECT_EQ(Text4()->text(), QStringLiteral("#0 / 0"));
    EXPECT_FALSE(HScroll1()->isEnabled());
    EXPECT_EQ(ValueBox(0)->text(), QString());
    EXPECT_EQ(Text1()->text(), QString());
    EXPECT_TRUE(ChartValues().isEmpty());
}

// Break is placed between two records to show that CR LF, LF and the Unicode paragraph separator
// all split records alike.
struct LineBreakCase {
    const char* Name;
    QString Break;
};

class LineBreakTest : public Form1Test, public ::testing::WithParamInterface<LineBreakCase> {};

// Two records give the counter "#1 / 2" and one chart value each, 101 and 102.
TEST_P(LineBreakTest, EveryFormSeparatesRecords) {
    Paste(QString::fromStdString(TestRecord(1)) + GetParam().Break + QString::fromStdString(TestRecord(2)));

    EXPECT_EQ(Text4()->text(), QStringLiteral("#1 / 2"));
    EXPECT_EQ(ChartValues(), (QList<double>{101, 102}));
}

INSTANTIATE_TEST_SUITE_P(Window, LineBreakTest,
                         ::testing::Values(LineBreakCase{"cr_lf", QStringLiteral("\r\n")},
                                           LineBreakCase{"lf", QStringLiteral("\n")},
                                           LineBreakCase{"paragraph_separator",
                                                         QString(QChar::ParagraphSeparator)}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Only 100 records are taken, so pasting 103 leaves 3 ignored and the status says so. The status
// is rewritten only when that ignored count changes, not on every edit.
TEST_F(NavigatorTest, IgnoredRecordsAreToldOnlyWhenTheirNumberChanges) {
    Paste(TestRecords(103));
    EXPECT_EQ(Text4()->text(), QStringLiteral("#1 / 100"));
    EXPECT_EQ(Label2()->text(), QStringLiteral("3 records beyond 100 ignored"));

    Action("MnuWriteTextfile")->trigger();
    const QString written = Label2()->text();
    EXPECT_TRUE(written.endsWith(QStringLiteral(" has been written"))) << written.toStdString();

    // The typed blank leaves the ignored count at 3, so the file-written message stays.
    Type(QStringLiteral(" "));
    EXPECT_EQ(Label2()->text(), written);

    // This paste raises the ignored count from 3 to 4, so the status is told again.
    Paste(TestRecords(104, 104));
    EXPECT_EQ(Label2()->text(), QStringLiteral("4 records beyond 100 ignored"));

    // Five records ignore none, which clears the status.
    PasteOver(TestRecords(5));
    EXPECT_EQ(Label2()->text(), QString());
}

// Records heard from the sound card: the navigator follows them while it
// shows the newest, and stays on an older one the user is reading, with the
// counter telling the new count; each goes into the archive as copied.
TEST_F(NavigatorTest, HeardRecordsFollowOnlyFromTheNewest) {
    // conf.ini is written before MakeForm, so the rebuilt form is created with this archive path.
    const QString archive = QDir(folder_.path()).filePath(QStringLiteral("heard.sqlite"));
    QFile conf(QDir(folder_.path()).filePath(QStringLiteral("conf.ini")));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(QStringLiteral("ARCHIVE = %1\n").arg(archive).toUtf8());
    conf.close();
    MakeForm();
    auto* audio = form_->findChild<AudioActions*>();
    ASSERT_NE(audio, nullptr);
    // hear emits ListenRecord straight from the test. Record k is stamped 60 * k seconds after the
    // base time, which is the time the archive loop checks for the k-th row.
    const auto hear = [&](int k) {
        session::CopiedRecord heard;
        heard.Line = TestRecord(k);
        heard.Doubts.fill(NoDoubt);
        heard.Time = ReceptionTime::FromUtc(1714557600 + 60 * k);
        heard.Origin = "sound card";
        emit audio->ListenRecord(heard);
    };
    // The navigator stands on the newest record as each one arrives, ending at "#3 / 3".
    for (int k = 1; k <= 3; ++k) hear(k);
    EXPECT_EQ(Text4()->text(), QStringLiteral("#3 / 3"));
    ExpectRecordShown(3);

    // When the reader is on record 1, a new record only raises the count.
    HScroll1()->setValue(1);
    hear(4);
    EXPECT_EQ(Text4()->text(), QStringLiteral("#1 / 4"));
    ExpectRecordShown(1);

    // Back on the newest record, record 5 is followed again.
    HScroll1()->setValue(4);
    hear(5);
    EXPECT_EQ(Text4()->text(), QStringLiteral("#5 / 5"));

    auto stored = Archive::OpenForReading(archive.toStdString());
    ASSERT_TRUE(stored);
    auto rows = stored->Records();
    ASSERT_TRUE(rows);
    // Rows must come back in arrival order, so count doubles as k in the expected time. Every row
    // must carry the audio clock source and the origin "sound card".
    int count = 0;
    while (rows->Next()) {
        ++count;
        EXPECT_EQ(rows->Record().Source, TimeSource::AudioClock);
        EXPECT_EQ(rows->Record().Origin, "sound card");
        EXPECT_EQ(rows->Record().Time, 1714557600 + 60 * count);
    }
    EXPECT_EQ(count, 5);
}

}  // namespace
}  // namespace orvalt::testkit

// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as a whole: its pixel layout, colours and fonts, its menus,
// the report command, the configuration file and the ways the program ends.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFontInfo>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "form1_fixture.h"
#include "look.h"
#include "records.h"

namespace orvalt::testkit {
namespace {

using WindowTest = Form1Test;

// The client area must be exactly 769 by 665 pixels and start right below the menu bar, so its y
// equals the bar's height. Equal minimum and maximum sizes make the window impossible to resize,
// and only the minimize button is offered.
TEST_F(WindowTest, FixedClientAreaBelowTheMenuBar) {
    const QWidget* client = form_->centralWidget();
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("Orvalt"));
    EXPECT_EQ(client->size(), QSize(769, 665));
    EXPECT_EQ(client->y(), form_->menuBar()->height());
    EXPECT_EQ(form_->minimumSize(), form_->maximumSize());
    EXPECT_FALSE(form_->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form_->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
}

// One expected position: a widget's object name, the object name of the widget it is measured
// against, and the rectangle it must fill there.
struct Place {
    const char* Name;
    const char* Container;  // positions are relative to it
    QRect Geometry;
};

// Maps the widget's top-left corner into the container's coordinates and keeps the widget's own
// size, so the widget is measured from the container however many parents lie between them.
QRect PlaceIn(const QWidget* widget, const QWidget* container) {
    return {widget->mapTo(container, QPoint(0, 0)), widget->size()};
}

// Most entries are measured from the client area, but the chart is measured from Frame3, and
// channel 3's option and wide status box are measured from Frame1.
TEST_F(WindowTest, ElementsLieAtTheirDesignedPlaces) {
    const Place places[] = {
        {"Text3", "Form1Client", {8, 8, 753, 113}},         {"Frame1", "Form1Client", {8, 128, 753, 217}},
        {"Frame3", "Form1Client", {8, 352, 753, 281}},      {"MSChart1", "Frame3", {8, 16, 737, 257}},
        {"Label2", "Form1Client", {56, 568, 449, 17}},      {"Text4", "Form1Client", {624, 568, 49, 19}},
        {"HScroll1", "Form1Client", {680, 568, 73, 25}},    {"Command1", "Form1Client", {8, 640, 33, 17}},
        {"Option1_3", "Frame1", {16, 24, 161, 17}},         {"Text2_3", "Frame1", {184, 24, 545, 19}},
        {"QualityLine", "Form1Client", {48, 640, 713, 17}},
    };
    // Each failing expectation is streamed with the entry's name, so a wrong entry can be found
    // without counting the table's rows.
    for (const Place& place : places) {
        const auto* widget = Find<QWidget>(QString::fromLatin1(place.Name));
        EXPECT_EQ(PlaceIn(widget, Find<QWidget>(QString::fromLatin1(place.Container))), place.Geometry)
            << place.Name;
    }
}

// Frame1 holds the channels in a grid of three columns: option button, value box and unit label,
// with fixed left edges in each column. The rows are 16 pixels apart, starting at 48.
TEST_F(WindowTest, ChannelCellsFollowTheGridTable) {
    constexpr int None = -1;
    const int optionLeft[] = {16, 256, 504};
    const int valueLeft[] = {184, 424, 672};
    const int unitLeft[] = {232, 472, 720};
    struct Row {
        int Top;
        int Channels[3];
    };
    // Every channel from 0 to 29 except 3 appears exactly once, and the order is not numeric: 0
    // sits below 1, and 11 sits between 23 and 24. None leaves the last cell empty. Channel 3
    // lives in the wide status box checked by ElementsLieAtTheirDesignedPlaces.
    const Row rows[] = {{48, {1, 2, 4}},     {64, {0, 5, 6}},      {80, {7, 8, 9}},     {96, {10, 12, 13}},
                        {112, {14, 15, 16}}, {128, {17, 18, 19}},  {144, {20, 21, 22}}, {160, {23, 11, 24}},
                        {176, {25, 26, 27}}, {192, {28, 29, None}}};
    const auto* frame = Find<QWidget>(QStringLiteral("Frame1"));
    for (const Row& row : rows) {
        for (int column = 0; column < 3; ++column) {
            const int channel = row.Channels[column];
            if (channel == None) {
                continue;
            }
            // Six channels get a 25 pixel unit label and all the others 17. For example, channel 9
            // (row 80, third column) must have its unit at 720, 80, 25 wide and 17 high.
            const int unitWidth = (channel == 9 || channel == 10 || channel == 15 || channel == 16 ||
                                   channel == 20 || channel == 21)
                                      ? 25
                                      : 17;
            // For example, channel 5 in row 64, second column, must have its option at 256, 64,
            // 161 by 17, and its value box at 424, 64, 41 by 19.
            EXPECT_EQ(PlaceIn(Option(channel), frame), QRect(optionLeft[column], row.Top, 161, 17))
                << channel;
            EXPECT_EQ(PlaceIn(ValueBox(channel), frame), QRect(valueLeft[column], row.Top, 41, 19))
                << channel;
            const auto* unit = Find<QLabel>(QStringLiteral("Label3_%1").arg(channel));
            EXPECT_EQ(PlaceIn(unit, frame), QRect(unitLeft[column], row.Top, unitWidth, 17)) << channel;
            // The unit text and the option's caption are read from ChannelTable at the channel's
            // own number, so the table's order must match the channel numbers.
            EXPECT_EQ(unit->text(), QString::fromUtf8(ChannelTable[static_cast<std::size_t>(channel)].Unit))
                << channel;
            EXPECT_EQ(Option(channel)->text(),
                      QString::fromUtf8(ChannelTable[static_cast<std::size_t>(channel)].Name))
                << channel;
        }
    }
    // Channel 3 shows a sentence rather than a number, so no unit label is made for it.
    EXPECT_EQ(form_->findChild<QLabel*>(QStringLiteral("Label3_3")), nullptr);
}

// At each widget's centre, the client area must report the widget itself, so no other element
// (such as the chart frame) lies over it.
TEST_F(WindowTest, StatusLineCounterAndNavigatorLieAboveTheChart) {
    const QWidget* client = form_->centralWidget();
    for (const char* name : {"Label2", "Text4", "HScroll1"}) {
        const auto* widget = Find<QWidget>(QString::fromLatin1(name));
        EXPECT_EQ(client->childAt(widget->geometry().center()), widget) << name;
    }
}

// One expected colour: a widget's object name, the palette role to read and the colour that role
// must hold.
struct ColourCase {
    const char* Name;
    QPalette::ColorRole Role;
    QColor Colour;
};

// Input and value boxes take the window grey as their base, captions take the caption grey, and
// channel 3's status box draws its text in blue.
TEST_F(WindowTest, ElementsHaveTheirDesignedColours) {
    const ColourCase colours[] = {
        {"Form1Client", QPalette::Window, WindowGrey}, {"Text3", QPalette::Base, WindowGrey},
        {"Text4", QPalette::Base, WindowGrey},         {"Text2_0", QPalette::Base, WindowGrey},
        {"Label2", QPalette::WindowText, CaptionGrey}, {"Frame1", QPalette::WindowText, CaptionGrey},
        {"Frame3", QPalette::WindowText, CaptionGrey}, {"Text2_3", QPalette::Text, StatusBlue},
        {"Label3_5", QPalette::WindowText, UnitGrey},  {"Option1_5", QPalette::WindowText, QColor(Qt::black)},
    };
    for (const ColourCase& c : colours) {
        EXPECT_EQ(Find<QWidget>(QString::fromLatin1(c.Name))->palette().color(c.Role), c.Colour) << c.Name;
    }
}

// QFontInfo reports the family actually resolved, so a machine without the designed font passes
// with its listed substitute. The point size is read from the requested QFont.
TEST_F(WindowTest, FontsAreTheDesignedOnesOrTheirSubstitutes) {
    const QFontInfo input(Text3()->font());
    EXPECT_TRUE(input.family() == "Consolas" || input.family() == "Liberation Mono")
        << input.family().toStdString();
    EXPECT_DOUBLE_EQ(Text3()->font().pointSizeF(), 9.0);

    for (const char* name : {"Frame1", "Frame3"}) {
        const QFont caption = Find<QWidget>(QString::fromLatin1(name))->font();
        EXPECT_TRUE(caption.bold()) << name;
        EXPECT_DOUBLE_EQ(caption.pointSizeF(), 8.25) << name;
    }
    const QFontInfo cell(Option(12)->font());
    EXPECT_TRUE(cell.family() == "MS Sans Serif" || cell.family() == "Liberation Sans")
        << cell.family().toStdString();
    EXPECT_FALSE(Option(12)->font().bold());
    EXPECT_DOUBLE_EQ(Option(12)->font().pointSizeF(), 8.25);
}

// Compares each caption's width in the button's own font with the label area the style leaves
// beside the radio indicator. This covers all ChannelCount buttons, channel 3 included.
TEST_F(WindowTest, EveryChannelNameFitsItsButton) {
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const QRadioButton* option = Option(channel);
        QStyleOptionButton style;
        style.initFrom(option);
        const QRect caption = option->style()->subElementRect(QStyle::SE_RadioButtonContents, &style, option);
        EXPECT_LE(option->fontMetrics().horizontalAdvance(option->text()), caption.width())
            << option->text().toStdString();
    }
}

// The tooltips must match exactly: the paste box's tooltip tells the user what to paste, and the
// chart's names what it shows.
TEST_F(WindowTest, TooltipsNameWhatToDo) {
    EXPECT_EQ(Text3()->toolTip(), QStringLiteral("copy and paste the telemetry here - one record per line"));
    EXPECT_EQ(Find<QWidget>(QStringLiteral("MSChart1"))->toolTip(), QStringLiteral("graphical value"));
}

// Channel 3's value 711 gives its longest status sentence. A sentence that does not fit its box is
// repeated whole as the tooltip, while channel 0's short number gets no tooltip at all.
TEST_F(WindowTest, StatusSentenceTooLongForItsBoxIsItsTooltip) {
    Paste(QString::fromStdString(RecordLine({{3, 711}})));  // the longest sentence
    EXPECT_EQ(ValueBox(3)->toolTip(), ValueBox(3)->text());
    EXPECT_EQ(ValueBox(3)->text().left(22), QStringLiteral("Linear transponder on,"));
    EXPECT_EQ(ValueBox(0)->toolTip(), QString());
}

// One expected menu entry: its action's object name, its shown text, the object name of the menu
// holding it (nullptr for the menu bar) and its shortcut.
TEST_F(WindowTest, MenusCarryTheirEntries) {
    struct Entry {
        const char* Name;
        QString Text;
        const char* Menu;  // nullptr: on the menu bar itself
        QKeySequence Shortcut;
    };
    const Entry entries[] = {
        {"MnuFileOpen", QStringLiteral("Open\u2026"), "MnuFile", QKeySequence(QStringLiteral("Ctrl+O"))},
        {"MnuFileExit", QStringLiteral("Exit"), "MnuFile", {}},
        {"MnuWriteTextfile", QStringLiteral("Write Textfile"), "MnuTLMFile", {}},
        {"MnuWriteCsvFile", QStringLiteral("Write CSV file\u2026"), "MnuTLMFile",
         QKeySequence(QStringLiteral("Ctrl+E"))},
        {"MnuInfo", QStringLiteral("Info"), nullptr, {}}};
    for (const Entry& entry : entries) {
        QAction* action = Action(entry.Name);
        EXPECT_EQ(action->iconText(), entry.Text);  // as shown: the mnemonic's "&" taken out
        // Each entry must be a plain action, not a submenu.
        EXPECT_EQ(action->menu(), nullptr) << entry.Name;
        EXPECT_EQ(action->shortcut(), entry.Shortcut) << entry.Name;
        // The holder is found by object name as a QMenu, or is the menu bar itself when no menu is
        // named. It is cast to QWidget so both kinds share one check of actions().
        const QWidget* holder = entry.Menu != nullptr
                                    ? static_cast<QWidget*>(Find<QMenu>(QString::fromLatin1(entry.Menu)))
                                    : form_->menuBar();
        EXPECT_TRUE(holder->actions().contains(action)) << entry.Name;
    }
    // Menu titles are read from each menu's own action, with the "&" left out.
    EXPECT_EQ(Find<QMenu>(QStringLiteral("MnuFile"))->menuAction()->iconText(), QStringLiteral("File"));
    EXPECT_EQ(Find<QMenu>(QStringLiteral("MnuTLMFile"))->menuAction()->iconText(), QStringLiteral("TLMFile"));

    // "Open…" above "Exit", "Write CSV file…" below "Write Textfile".
    const auto file = Find<QMenu>(QStringLiteral("MnuFile"))->actions();
    EXPECT_LT(file.indexOf(Action("MnuFileOpen")), file.indexOf(Action("MnuFileExit")));
    const auto tlmFile = Find<QMenu>(QStringLiteral("MnuTLMFile"))->actions();
    // "Write CSV file…" must sit directly after "Write Textfile". "Open…" only needs to be
    // somewhere above "Exit", since items such as those AudioActions adds before the first
    // separator may lie between them.
    EXPECT_EQ(tlmFile.indexOf(Action("MnuWriteCsvFile")), tlmFile.indexOf(Action("MnuWriteTextfile")) + 1);
}

// Reads the whole file as UTF-8 and splits it at CRLF, so a trailing CRLF leaves one empty last
// entry. A missing or unreadable file gives an empty list, which then fails the size assertion in
// the test.
QStringList ReportLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
}

// One report scenario: what is pasted, whether the box is then emptied, and the raw line and
// channel 0 value the report must carry.
struct ReportCase {
    const char* Name;
    QString Input;  // pasted before the report; empty for none
    bool ClearAfterwards;
    QString RawLine;
    QString FirstValue;  // channel 0's value text, as the report row shows it
};

class ReportTest : public Form1Test, public ::testing::WithParamInterface<ReportCase> {};

// The report is written into the program folder. Its fourth line holds the raw record line, and
// its sixth line is channel 0's row, with the value in the ten columns from 32 on, spaces trimmed.
// For example, with the first test record shown, that value reads "1".
TEST_P(ReportTest, WritesWhatTheWindowShows) {
    const ReportCase& c = GetParam();
    if (!c.Input.isEmpty()) {
        Paste(c.Input);
    }
    if (c.ClearAfterwards) {
        PasteOver(QString());
    }

    Action("MnuWriteTextfile")->trigger();

    const QString path = folder_.filePath(QStringLiteral("orvalt_tlm.txt"));
    EXPECT_EQ(Label2()->text(), path + QStringLiteral(" has been written"));
    const QStringList lines = ReportLines(path);
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[3], c.RawLine);
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("CW Frame TX Count"))) << lines[5].toStdString();
    EXPECT_EQ(lines[5].mid(32, 10).trimmed(), c.FirstValue);
}

// The four cases: before any paste (raw line "Text1", no value), with a record shown, after the
// box was emptied (both empty), and a line of 40,000 characters, longer than 32,767, which must
// come back whole.
INSTANTIATE_TEST_SUITE_P(
    Window, ReportTest,
    ::testing::Values(ReportCase{"before_any_record", {}, false, "Text1", ""},
                      ReportCase{"with_record_shown", TestRecords(3), false,
                                 QString::fromStdString(TestRecord(1)), "1"},
                      ReportCase{"after_clearing", TestRecords(3), true, "", ""},
                      // The hidden raw-line holder once stopped at 32,767.
                      ReportCase{"record_line_of_40000_characters",
                                 QString::fromStdString(TestRecord(1)) + QString(39900, 'T'), false,
                                 QString::fromStdString(TestRecord(1)) + QString(39900, 'T'), "1"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A regular file is given as the program folder, so creating the report below it fails for any
// user. The status line must name the full path and then a non-empty reason, as the size check
// after the prefix shows.
TEST_F(WindowTest, ReportThatCannotBeWrittenSaysWhy) {
    // A program folder below a regular file: no one, root included, can write there.
    const QString file = folder_.filePath(QStringLiteral("plain-file"));
    std::ofstream(file.toStdString()) << "x";
    form_ = std::make_unique<Form1>(file);

    Action("MnuWriteTextfile")->trigger();

    const QString prefix = file + QStringLiteral("/orvalt_tlm.txt could not be written: ");
    EXPECT_TRUE(Label2()->text().startsWith(prefix)) << Label2()->text().toStdString();
    EXPECT_GT(Label2()->text().size(), prefix.size());
}

// One configuration scenario: conf.ini's text, whether the "S" button is shown, and the expected
// image path.
struct ConfigurationCase {
    const char* Name;
    const char* File;  // conf.ini's text; nullptr for no file
    bool ButtonShown;
    std::string ImagePath;  // "<folder>" stands for the program folder
};

class ConfigurationTest : public Form1Test, public ::testing::WithParamInterface<ConfigurationCase> {};

// conf.ini is written before MakeForm, so the form finds it when it is built. The "<folder>"
// placeholder (8 characters) is swapped for the test folder, turning "<folder>/" into the folder
// path with a slash after it.
TEST_P(ConfigurationTest, DecidesTheSnapshotButtonAndImagePath) {
    const ConfigurationCase& c = GetParam();
    if (c.File != nullptr) {
        std::ofstream(folder_.filePath(QStringLiteral("conf.ini")).toStdString()) << c.File;
    }
    MakeForm();

    EXPECT_EQ(Find<QPushButton>(QStringLiteral("Command1"))->isVisible(), c.ButtonShown);
    EXPECT_EQ(Find<QPushButton>(QStringLiteral("Command1"))->text(), QStringLiteral("S"));
    std::string expectedPath = c.ImagePath;
    if (expectedPath.starts_with("<folder>")) {
        expectedPath.replace(0, 8, folder_.path().toStdString());
    }
    EXPECT_EQ(form_->ImagePath(), expectedPath);
}

// Without a file, or with SCREENSHOT = yes, the button shows and images go to the program folder.
// "SCREENSHOT=no" without spaces still hides the button, and IMAGE_PATH is kept exactly as
// written.
INSTANTIATE_TEST_SUITE_P(
    Window, ConfigurationTest,
    ::testing::Values(ConfigurationCase{"no_file", nullptr, true, "<folder>/"},
                      ConfigurationCase{"screenshot_yes", "SCREENSHOT = yes\r\n", true, "<folder>/"},
                      ConfigurationCase{"screenshot_no", "SCREENSHOT=no\r\n", false, "<folder>/"},
                      ConfigurationCase{"image_path", "IMAGE_PATH = /SRV/SAT/\r\n", true, "/SRV/SAT/"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Runs the event loop until something quits it; a watchdog fails a hang.
int RunEventLoopUntilQuit() {
    // A single-shot 5 second watchdog marks the run as timed out and leaves the loop with code 1.
    // A program that never quits thus fails the expectation instead of blocking the test run, and
    // the loop's own exit code is returned.
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&timedOut] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(5000);
    const int code = QCoreApplication::exec();
    EXPECT_FALSE(timedOut) << "the program did not end";
    return code;
}

// The Info window opens first, so a second top-level window is open when Exit runs. The exit is
// queued with a zero delay, so it only fires once exec() is running, and the program must still
// end with code 0.
TEST_F(WindowTest, ExitEndsTheProgramWithTheInfoWindowOpen) {
    Action("MnuInfo")->trigger();
    QTimer::singleShot(0, Action("MnuFileExit"), &QAction::trigger);
    EXPECT_EQ(RunEventLoopUntilQuit(), 0);
}

TEST_F(WindowTest, ClosingTheMainWindowEndsTheProgramWithTheInfoWindowOpen) {
    Action("MnuInfo")->trigger();
    // The same check, but the program is ended by closing the main window instead of using the
    // menu.
    QTimer::singleShot(0, form_.get(), &QWidget::close);
    EXPECT_EQ(RunEventLoopUntilQuit(), 0);
}

// The counter shows its text whole, with as many records as the store holds.
TEST_F(WindowTest, CounterShowsAHundredRecordsWhole) {
    // With 100 records and the navigator at its end, the counter shows its widest text, which must
    // fit its box.
    Paste(TestRecords(100));
    HScroll1()->setValue(100);
    EXPECT_EQ(Text4()->text(), QStringLiteral("#100 / 100"));
    EXPECT_TRUE(TextFits(Text4(), Text4()->text()));
}

// The group boxes keep the colour the window was designed with inside them.
TEST_F(WindowTest, GroupBoxesAreFilledWithTheWindowGrey) {
    // The grab renders the box alone. The pixel 3 pixels in from its left and bottom edges lies
    // inside the frame but under no child, so it shows the box's own fill.
    for (const char* name : {"Frame1", "Frame3"}) {
        QWidget* box = Find<QWidget>(QString::fromLatin1(name));
        const QImage picture = box->grab().toImage();
        // Just inside the frame's lower left corner, where no child lies.
        EXPECT_EQ(picture.pixelColor(3, picture.height() - 3), WindowGrey) << name;
    }
}

// Keys go through the window, as the keyboard sends them, so focus moves and
// shortcuts apply; the window must be active for that.
class KeyboardTest : public Form1Test {
  protected:
    // Shows and activates the window and waits until it is active; this is an EXPECT rather than
    // an ASSERT because the function returns a value. Focus is put in the paste box as the
    // starting point. The QWindow is returned so key clicks go through the window's focus and
    // shortcut handling.
    QWindow* ActiveWindowWithThreeRecords() {
        Paste(TestRecords(3));
        form_->show();
        form_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form_.get()));
        Text3()->setFocus();
        return form_->windowHandle();
    }
};

// Tabs at most 80 times, until the navigator has focus. The path must pass channel 7's option, and
// on failure the visited names are printed. Right and Left then step from record 1 to 2 and back.
TEST_F(KeyboardTest, NavigatorIsReachedByTabAndSteppedByKeys) {
    QWindow* window = ActiveWindowWithThreeRecords();
    QList<QWidget*> visited;
    for (int presses = 0; presses < 80 && QApplication::focusWidget() != HScroll1(); ++presses) {
        QTest::keyClick(window, Qt::Key_Tab);
        visited.append(QApplication::focusWidget());
    }
    ASSERT_EQ(QApplication::focusWidget(), HScroll1());
    QStringList names;
    for (QWidget* w : visited) names << w->objectName();
    EXPECT_TRUE(visited.contains(Option(7))) << names.join(QLatin1Char(' ')).toStdString();
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(Text4()->text(), QStringLiteral("#2 / 3"));
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_EQ(Text4()->text(), QStringLiteral("#1 / 3"));
}

// Focus stays in the paste box. Two Ctrl+PageDown presses move from record 1 to 3 and show its
// values, and one Ctrl+PageUp steps back to 2.
TEST_F(KeyboardTest, CtrlPageKeysStepRecordsFromTheInputBox) {
    QWindow* window = ActiveWindowWithThreeRecords();
    QTest::keyClick(window, Qt::Key_PageDown, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(Text4()->text(), QStringLiteral("#3 / 3"));
    ExpectRecordShown(3);
    QTest::keyClick(window, Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(Text4()->text(), QStringLiteral("#2 / 3"));
}

}  // namespace
}  // namespace orvalt::testkit

namespace orvalt::testkit {
namespace {

// What the user typed reaches the decoder character for character.
struct TypedTextCase {
    // One typed record: its name, the record text and the value channel 1 must show.
    const char* Name;
    QString Record;
    QString Channel1;  // channel 1's value text
};

class TypedTextTest : public Form1Test, public ::testing::WithParamInterface<TypedTextCase> {};

// Channel 2 reading "12" in both cases shows that the groups after the unusual character did not
// shift.
TEST_P(TypedTextTest, EachCharacterIsOnePosition) {
    Paste(GetParam().Record);
    EXPECT_EQ(ValueBox(1)->text(), GetParam().Channel1);
    EXPECT_EQ(ValueBox(2)->text(), QStringLiteral("12"));
}

// Each record holds one multi-byte character inside its second group. That character must count as
// a single position, so channel 1 reads 46.
INSTANTIATE_TEST_SUITE_P(Window, TypedTextTest,
                         ::testing::Values(TypedTextCase{"slashed_zero",
                                                         QString::fromUtf8("CAS9DFHDFH 4\xC3\x98"
                                                                           "9 046 012"),
                                                         "46"},
                                           // A space would be removed by normalising and shift every group.
                                           TypedTextCase{"no_break_space",
                                                         QString::fromUtf8("CAS9DFHDFH 4\xC2\xA0"
                                                                           "9 046 012"),
                                                         "46"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A paste that would make the box larger than a log file may be is refused.
TEST_F(WindowTest, PasteBeyondFiveMegabytesIsRefused) {
    // The clipboard holds 5,242,880 characters, which together with the two records already pasted
    // go over the limit. The box keeps its text, the status line names the limit, and the counter
    // still shows record 1 of 2, so nothing was decoded again.
    Paste(TestRecords(2));
    const QString before = Text3()->toPlainText();
    QApplication::clipboard()->setText(QString(5 * 1024 * 1024, 'x'));
    Text3()->paste();
    EXPECT_EQ(Text3()->toPlainText(), before);
    EXPECT_TRUE(Label2()->text().contains(QStringLiteral("at most 5 MB"))) << Label2()->text().toStdString();
    EXPECT_EQ(Text4()->text(), QStringLiteral("#1 / 2"));
}

}  // namespace
}  // namespace orvalt::testkit

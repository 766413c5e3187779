// SPDX-License-Identifier: GPL-3.0-or-later
// The main window from the keyboard: every menu and item keeps its text and
// has a mnemonic of its own, Alt opens the menus and triggers "Info", and
// each shortcut is unique, leaves the input box its editing keys and works
// with the focus in the box.
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <map>
#include <ostream>

#include "audio_actions.h"
#include "form1_fixture.h"

namespace orvalt::testkit {
namespace {

// The fixture's file dialogs and recording chooser return an empty string and only count how often
// they are asked, so menu items can be triggered without a real dialog opening and tests can tell
// that the right item ran.
class MenuKeysTest : public Form1Test {
  protected:
    void SetUp() override {
        Form1Test::SetUp();
        // History reads an archive of the test's own, never the user's.
        std::ofstream(folder_.filePath(QStringLiteral("conf.ini")).toStdString())
            << "ARCHIVE = archive.sqlite\n";
        // The configuration file is written before MakeForm builds the form.
        MakeForm();
        FileDialogs dialogs;
        dialogs.ChooseLogFile = [this](QWidget*) {
            ++dialogsAsked_;
            return QString();
        };
        dialogs.ChooseCsvFile = [this](QWidget*, const QString&) {
            ++dialogsAsked_;
            return QString();
        };
        form_->SetFileDialogs(std::move(dialogs));
        auto* audio = form_->findChild<AudioActions*>();
        ASSERT_NE(audio, nullptr);
        audio->SetRecordingChooser([this](QWidget*, const QString&) {
            ++dialogsAsked_;
            return QString();
        });
        // Menu mnemonics and shortcuts reach only the active window, so the test waits for
        // activation; with focus in Text3 every key press starts from the input box.
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
        Text3()->setFocus();
    }

    // A menu's own entry in the menu bar or its parent menu, else the action.
    QAction* Entry(const char* name) const {
        // The menu is looked up first, so a name that names a menu resolves to its entry rather
        // than to an action.
        if (auto* menu = form_->findChild<QMenu*>(QString::fromLatin1(name))) return menu->menuAction();
        return Action(name);
    }

    int dialogsAsked_ = 0;
};

struct EntryCase {
    const char* Name;
    const char* Shown;  // the text as the menu shows it
    Qt::Key Mnemonic;
};

// GoogleTest uses this to print a parameter in failure messages instead of dumping its bytes.
void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.Name; }

class MenuEntryTest : public MenuKeysTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(MenuEntryTest, KeepsItsTextAndHasItsMnemonic) {
    const EntryCase& c = GetParam();
    QAction* entry = Entry(c.Name);
    ASSERT_NE(entry, nullptr);
    // iconText drops the ampersand that marks the mnemonic, so it matches the text as shown;
    // QKeySequence::mnemonic reads the letter after the ampersand, e.g. "&Open…" gives Alt+O.
    EXPECT_EQ(entry->iconText(), QString::fromUtf8(c.Shown));
    EXPECT_EQ(QKeySequence::mnemonic(entry->text()), QKeySequence(Qt::ALT | c.Mnemonic));
}

const EntryCase EntryCases[] = {
    {"MnuFile", "File", Qt::Key_F},
    {"MnuFileOpen", "Open\u2026", Qt::Key_O},
    {"MnuFileOpenRecording", "Open recording\u2026", Qt::Key_R},
    {"MnuFileListen", "Listen", Qt::Key_L},
    {"MnuFileInput", "Input", Qt::Key_I},
    {"MnuFileSignal", "Signal\u2026", Qt::Key_S},
    {"MnuFileExit", "Exit", Qt::Key_X},
    {"MnuTLMFile", "TLMFile", Qt::Key_T},
    {"MnuWriteTextfile", "Write Textfile", Qt::Key_T},
    {"MnuWriteCsvFile", "Write CSV file\u2026", Qt::Key_C},
    {"MnuAddToArchive", "Add to archive", Qt::Key_A},
    {"MnuHistory", "History\u2026", Qt::Key_H},
    {"MnuInfo", "Info", Qt::Key_I},
};
// The generator names each case after its Name field, e.g.
// Entries/MenuEntryTest.KeepsItsTextAndHasItsMnemonic/MnuInfo.
INSTANTIATE_TEST_SUITE_P(Entries, MenuEntryTest, ::testing::ValuesIn(EntryCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Also for items added later: a mnemonic shared within one menu only cycles.
TEST_F(MenuKeysTest, MnemonicsAreUniqueWithinEachMenu) {
    // Only the menu bar, File and TLMFile are checked; a new menu must be added here to be
    // covered.
    const QList<QWidget*> menus = {form_->menuBar(), Find<QMenu>(QStringLiteral("MnuFile")),
                                   Find<QMenu>(QStringLiteral("MnuTLMFile"))};
    for (const QWidget* menu : menus) {
        std::map<int, QString> taken;
        for (const QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            const QKeySequence mnemonic = QKeySequence::mnemonic(action->text());
            EXPECT_FALSE(mnemonic.isEmpty()) << action->iconText().toStdString();
            if (mnemonic.isEmpty()) continue;
            // toCombined packs key and modifiers into one int; emplace refuses a second item with
            // the same letter, and at then points to the first, which the failure message names.
            const auto [at, added] = taken.emplace(mnemonic[0].toCombined(), action->iconText());
            EXPECT_TRUE(added) << action->iconText().toStdString() << " and " << at->second.toStdString();
        }
    }
}

// Alt+F from the box must pop up File, and R then triggers Open recording and closes the popup;
// the same is repeated with Alt+T and C for TLMFile.
TEST_F(MenuKeysTest, AltLetterOpensItsMenuAndALetterChoosesAnItem) {
    QTest::keyClick(Text3(), Qt::Key_F, Qt::AltModifier);
    auto* file = Find<QMenu>(QStringLiteral("MnuFile"));
    ASSERT_EQ(QApplication::activePopupWidget(), file);
    QSignalSpy openRecording(Action("MnuFileOpenRecording"), &QAction::triggered);
    QTest::keyClick(file, Qt::Key_R);
    EXPECT_EQ(openRecording.count(), 1);
    // The counter shows the triggered item went on to ask its chooser stub.
    EXPECT_EQ(dialogsAsked_, 1);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    QTest::keyClick(Text3(), Qt::Key_T, Qt::AltModifier);
    auto* tlmFile = Find<QMenu>(QStringLiteral("MnuTLMFile"));
    ASSERT_EQ(QApplication::activePopupWidget(), tlmFile);
    QSignalSpy writeCsv(Action("MnuWriteCsvFile"), &QAction::triggered);
    QTest::keyClick(tlmFile, Qt::Key_C);
    EXPECT_EQ(writeCsv.count(), 1);
    EXPECT_EQ(dialogsAsked_, 2);
}

TEST_F(MenuKeysTest, AltITriggersInfoAtOnce) {
    QSignalSpy info(Action("MnuInfo"), &QAction::triggered);
    QTest::keyClick(Text3(), Qt::Key_I, Qt::AltModifier);
    EXPECT_EQ(info.count(), 1);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// Every shortcut of the window: the menus' and the navigator's.
QList<QKeySequence> AllShortcuts(const QWidget* window) {
    // Both action shortcuts and standalone QShortcut objects are gathered, since the navigator's
    // keys are not attached to actions.
    QList<QKeySequence> keys;
    for (const QAction* action : window->findChildren<QAction*>()) {
        for (const QKeySequence& key : action->shortcuts()) keys << key;
    }
    for (const QShortcut* shortcut : window->findChildren<QShortcut*>()) keys << shortcut->key();
    return keys;
}

TEST_F(MenuKeysTest, EveryShortcutIsUniqueAndLeavesTheBoxItsEditingKeys) {
    const QList<QKeySequence> keys = AllShortcuts(form_.get());
    ASSERT_FALSE(keys.isEmpty());
    // indexOf returns the first occurrence, so a duplicate found later reports an index smaller
    // than its own.
    for (qsizetype k = 0; k < keys.size(); ++k) {
        EXPECT_EQ(keys.indexOf(keys[k]), k) << keys[k].toString().toStdString() << " twice";
    }
    // Explicit Ctrl combinations plus every platform binding of the standard editing keys; a
    // window shortcut on any of them would take that key away from the text box.
    QList<QKeySequence> editing = {
        QKeySequence(Qt::CTRL | Qt::Key_Z),    QKeySequence(Qt::CTRL | Qt::Key_Y),
        QKeySequence(Qt::CTRL | Qt::Key_A),    QKeySequence(Qt::CTRL | Qt::Key_C),
        QKeySequence(Qt::CTRL | Qt::Key_V),    QKeySequence(Qt::CTRL | Qt::Key_X),
        QKeySequence(Qt::CTRL | Qt::Key_Home), QKeySequence(Qt::CTRL | Qt::Key_End)};
    for (const auto standard :
         {QKeySequence::Undo, QKeySequence::Redo, QKeySequence::Cut, QKeySequence::Copy, QKeySequence::Paste,
          QKeySequence::SelectAll, QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord,
          QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
          QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord, QKeySequence::SelectStartOfDocument,
          QKeySequence::SelectEndOfDocument, QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
          QKeySequence::DeleteCompleteLine, QKeySequence::MoveToNextPage, QKeySequence::MoveToPreviousPage}) {
        // keyBindings can hold several sequences for one standard key, and all of them are added.
        editing << QKeySequence::keyBindings(standard);
    }
    for (const QKeySequence& key : keys) {
        EXPECT_FALSE(editing.contains(key)) << key.toString().toStdString() << " is the box's";
    }
}

// Each shortcut, pressed with the focus in the box, does its work and leaves
// the box's text alone.
struct ShortcutCase {
    const char* Name;
    const char* Key;     // as QKeySequence reads it
    const char* Action;  // its action; nullptr for the navigator's own shortcuts
};

void PrintTo(const ShortcutCase& c, std::ostream* out) { *out << c.Name; }

class ShortcutTest : public MenuKeysTest, public ::testing::WithParamInterface<ShortcutCase> {};

TEST_P(ShortcutTest, WorksWithTheFocusInTheBox) {
    const ShortcutCase& c = GetParam();
    const QKeySequence key(QString::fromLatin1(c.Key));
    // Text goes in first so the final check shows the shortcut did not edit, replace or clear it.
    Paste(QStringLiteral("notes"));
    std::unique_ptr<QSignalSpy> spy;
    if (c.Action != nullptr) {
        QAction* action = Action(c.Action);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->shortcut(), key);  // shown beside the item
        spy = std::make_unique<QSignalSpy>(action, &QAction::triggered);
    } else {
        // Navigator shortcuts have no action, so the QShortcut with the same key is spied on; when
        // several match, the last one found is used.
        for (QShortcut* shortcut : form_->findChildren<QShortcut*>()) {
            if (shortcut->key() == key) spy = std::make_unique<QSignalSpy>(shortcut, &QShortcut::activated);
        }
        ASSERT_NE(spy, nullptr) << "no shortcut " << c.Key;
    }
    ASSERT_TRUE(Text3()->hasFocus());
    // The keys are sent to the box itself, so the shortcut must fire even though the box has
    // focus.
    QTest::keySequence(Text3(), key);
    // Exactly one emission, so the key fires its work once.
    EXPECT_EQ(spy->count(), 1);
    EXPECT_EQ(Text3()->toPlainText(), QStringLiteral("notes"));
}

const ShortcutCase ShortcutCases[] = {
    {"Open", "Ctrl+O", "MnuFileOpen"},        {"OpenRecording", "Ctrl+Shift+O", "MnuFileOpenRecording"},
    {"Listen", "Ctrl+L", "MnuFileListen"},    {"WriteCsvFile", "Ctrl+E", "MnuWriteCsvFile"},
    {"History", "Ctrl+H", "MnuHistory"},      {"Signal", "Ctrl+G", "MnuFileSignal"},
    {"PreviousRecord", "Ctrl+PgUp", nullptr}, {"NextRecord", "Ctrl+PgDown", nullptr},
};
INSTANTIATE_TEST_SUITE_P(Keys, ShortcutTest, ::testing::ValuesIn(ShortcutCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace orvalt::testkit

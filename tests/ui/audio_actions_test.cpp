// SPDX-License-Identifier: GPL-3.0-or-later
// The File menu's sound items against a private PulseAudio daemon with two
// inputs: where the items go, the Input menu following the devices and
// showing their names as they are, the chosen input remembered in a settings
// file of the test's own, listening on and off with its status line, a
// vanished input, and the file chooser with the folder it starts in.
#include "audio_actions.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QMediaDevices>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>
#include <ostream>

#include "listener.h"
#include "pulse_daemon.h"
#include "wait_until.h"

namespace orvalt {
namespace {

using testkit::PulseDaemon;
using testkit::WaitUntil;

// Bounds only against a hang; the daemon answers within milliseconds.
constexpr int DeviceWaitMs = 10000;

// Scans the input list as it is now. Callers poll this through WaitUntil, because device changes
// arrive asynchronously.
bool HasInput(const QByteArray& id) {
    for (const QAudioDevice& input : QMediaDevices::audioInputs()) {
        if (input.id() == id) return true;
    }
    return false;
}

// Finds the submenu by object name anywhere below the File menu. Callers dereference the result
// without a check.
QMenu* InputMenu(const QMenu& file) { return file.findChild<QMenu*>(QStringLiteral("MnuFileInput")); }

QStringList InputIds(const QMenu& file) {
    QStringList ids;
    for (QAction* action : InputMenu(file)->actions()) ids << QString::fromUtf8(action->data().toByteArray());
    return ids;
}

// Joins the ids of every checked action. If two were checked, the result would match no single id,
// so comparing it to one id also checks exclusivity.
QString CheckedInput(const QMenu& file) {
    QString checked;
    for (QAction* action : InputMenu(file)->actions()) {
        if (action->isChecked()) checked += QString::fromUtf8(action->data().toByteArray());
    }
    return checked;
}

// Returns nullptr when no action carries the id. Only the ampersand test checks for that before
// use.
QAction* InputAction(const QMenu& file, const QByteArray& id) {
    for (QAction* action : InputMenu(file)->actions()) {
        if (action->data().toByteArray() == id) return action;
    }
    return nullptr;
}

class AudioActionsTest : public ::testing::Test {
  protected:
    // One daemon for the suite: Qt Multimedia connects to the sound server
    // once per process.
    static void SetUpTestSuite() {
        // The tests expect the inputs orvalt_a_input and orvalt_b_input to appear for these two
        // names.
        daemon_ = std::make_unique<PulseDaemon>(std::vector<std::string>{"orvalt_a", "orvalt_b"});
    }
    static void TearDownTestSuite() { daemon_.reset(); }

    void SetUp() override {
        // An empty Error() means the daemon started. Otherwise every test stops here with the
        // reason.
        ASSERT_EQ(daemon_->Error(), "") << "these tests need their own PulseAudio daemon";
        ASSERT_TRUE(
            WaitUntil([] { return HasInput("orvalt_a_input") && HasInput("orvalt_b_input"); }, DeviceWaitMs));
        // A File menu of Open, a separator and Exit, so the tests can check where the sound items
        // are inserted.
        file_.setObjectName(QStringLiteral("MnuFile"));
        file_.addAction(QStringLiteral("Open\u2026"))->setObjectName(QStringLiteral("MnuFileOpen"));
        file_.addSeparator();
        file_.addAction(QStringLiteral("Exit"))->setObjectName(QStringLiteral("MnuFileExit"));
    }

    QString SettingsPath() const { return QDir(dir_.path()).filePath(QStringLiteral("user.ini")); }
    // Each call opens a new QSettings on the same file in the test's own folder. A value written
    // through one object is read back through the next.
    std::unique_ptr<QSettings> Settings() const {
        return std::make_unique<QSettings>(SettingsPath(), QSettings::IniFormat);
    }
    QAction* Action(const char* name) const { return file_.findChild<QAction*>(QString::fromLatin1(name)); }

    static std::unique_ptr<PulseDaemon> daemon_;
    QTemporaryDir dir_;
    QMenu file_;
};

// Stays null until SetUpTestSuite runs, and is reset again by TearDownTestSuite.
std::unique_ptr<PulseDaemon> AudioActionsTest::daemon_;

TEST_F(AudioActionsTest, ItemsGoBeforeTheSeparator) {
    auto settings = Settings();
    AudioActions actions(&file_, settings.get(), nullptr);
    QStringList names;
    for (QAction* action : file_.actions()) {
        // A submenu is listed by its menu's object name and a separator as "|", so the whole
        // layout can be compared as a single list.
        names << (action->menu() != nullptr ? action->menu()->objectName()
                  : action->isSeparator()   ? QStringLiteral("|")
                                            : action->objectName());
    }
    EXPECT_EQ(names, (QStringList{"MnuFileOpen", "MnuFileOpenRecording", "MnuFileListen", "MnuFileInput", "|",
                                  "MnuFileExit"}));
    EXPECT_TRUE(Action("MnuFileListen")->isCheckable());
    EXPECT_FALSE(Action("MnuFileListen")->isChecked());
}

TEST_F(AudioActionsTest, ItemsGoLastInAMenuWithoutSeparator) {
    QMenu bare;
    auto settings = Settings();
    AudioActions actions(&bare, settings.get(), nullptr);
    // Without a separator, the three items are appended in order: open recording, listen, input
    // submenu.
    ASSERT_EQ(bare.actions().size(), 3);
    EXPECT_EQ(bare.actions().at(0)->objectName(), QStringLiteral("MnuFileOpenRecording"));
    EXPECT_EQ(bare.actions().at(2)->menu()->objectName(), QStringLiteral("MnuFileInput"));
}

TEST_F(AudioActionsTest, InputMenuListsTheInputsExclusively) {
    auto settings = Settings();
    AudioActions actions(&file_, settings.get(), nullptr);
    QStringList expected;
    for (const QAudioDevice& input : QMediaDevices::audioInputs()) expected << QString::fromUtf8(input.id());
    EXPECT_EQ(InputIds(file_), expected);
    for (QAction* action : InputMenu(file_)->actions()) EXPECT_TRUE(action->isCheckable());
    // Before any choice is made, the system default input is the checked one.
    EXPECT_EQ(CheckedInput(file_), QString::fromUtf8(QMediaDevices::defaultAudioInput().id()));

    InputAction(file_, "orvalt_a_input")->trigger();
    // Triggering b after a must uncheck a, leaving b as the only id in the checked list.
    InputAction(file_, "orvalt_b_input")->trigger();
    EXPECT_EQ(CheckedInput(file_), QStringLiteral("orvalt_b_input"));
}

TEST_F(AudioActionsTest, InputNamedWithAnAmpersandShowsIt) {
    // A remapped source whose description holds an ampersand, to check how the name is shown.
    const int module =
        daemon_->LoadModule({"module-remap-source", "master=orvalt_a.monitor", "source_name=orvalt_amp_input",
                             "source_properties=device.description=Line&Mic"});
    ASSERT_GE(module, 0);
    ASSERT_TRUE(WaitUntil([] { return HasInput("orvalt_amp_input"); }, DeviceWaitMs));
    {
        auto settings = Settings();
        AudioActions actions(&file_, settings.get(), nullptr);
        QAction* input = InputAction(file_, "orvalt_amp_input");
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->iconText(), QStringLiteral("Line&Mic"));
        // The icon text keeps "Line&Mic" as it is. The menu text must yield Alt+L, the first
        // letter, rather than Alt+M, which the raw ampersand would give. So the ampersand in the
        // name must not be treated as a mnemonic marker.
        EXPECT_EQ(QKeySequence::mnemonic(input->text()), QKeySequence(Qt::ALT | Qt::Key_L));
    }
    // Unloading and waiting for the input to vanish keeps the later tests down to the two suite
    // inputs.
    ASSERT_TRUE(daemon_->UnloadModule(module));
    ASSERT_TRUE(WaitUntil([] { return !HasInput("orvalt_amp_input"); }, DeviceWaitMs));
}

TEST_F(AudioActionsTest, InputMenuFollowsDevicesComingAndGoing) {
    auto settings = Settings();
    AudioActions actions(&file_, settings.get(), nullptr);
    const int module = daemon_->LoadModule(
        {"module-remap-source", "master=orvalt_a.monitor", "source_name=orvalt_extra_input"});
    ASSERT_GE(module, 0);
    // The same AudioActions instance must add the new input without being rebuilt.
    EXPECT_TRUE(WaitUntil([&] { return InputIds(file_).contains(QStringLiteral("orvalt_extra_input")); },
                          DeviceWaitMs));
    ASSERT_TRUE(daemon_->UnloadModule(module));
    EXPECT_TRUE(WaitUntil([&] { return !InputIds(file_).contains(QStringLiteral("orvalt_extra_input")); },
                          DeviceWaitMs));
}

// What a run remembers and how the next run takes it.
struct RememberCase {
    const char* Name;
    const char* Stored;    // "" for nothing stored
    const char* Expected;  // "" for the system default
};

void PrintTo(const RememberCase& c, std::ostream* out) { *out << c.Name; }

class AudioActionsRemember : public AudioActionsTest, public ::testing::WithParamInterface<RememberCase> {};

TEST_P(AudioActionsRemember, NextRunStartsOnTheRememberedInput) {
    const RememberCase& c = GetParam();
    // The temporary QSettings is destroyed at the end of this statement, so the value reaches the
    // file before the next object reads it.
    if (*c.Stored != '\0') Settings()->setValue(QStringLiteral("audio/input"), QString::fromLatin1(c.Stored));
    auto settings = Settings();
    AudioActions actions(&file_, settings.get(), nullptr);
    // An empty Expected stands for whatever the system default input is on this machine.
    const QString expected = *c.Expected != '\0' ? QString::fromLatin1(c.Expected)
                                                 : QString::fromUtf8(QMediaDevices::defaultAudioInput().id());
    EXPECT_EQ(CheckedInput(file_), expected);
    EXPECT_EQ(QString::fromUtf8(actions.CurrentInput().id()), expected);
}

const RememberCase RememberCases[] = {
    {"NothingStored", "", ""},
    {"StoredInputConnected", "orvalt_b_input", "orvalt_b_input"},
    {"StoredInputUnplugged", "usb_headset_gone", ""},
};

INSTANTIATE_TEST_SUITE_P(Settings, AudioActionsRemember, ::testing::ValuesIn(RememberCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(AudioActionsTest, ChoiceIsWrittenToTheSettingsOnly) {
    {
        auto settings = Settings();
        AudioActions actions(&file_, settings.get(), nullptr);
        // Both the actions and their settings object leave scope before the stored value is read
        // back.
        InputAction(file_, "orvalt_a_input")->trigger();
    }
    EXPECT_EQ(Settings()->value(QStringLiteral("audio/input")).toString(), QStringLiteral("orvalt_a_input"));
    // user.ini must be the only file in the folder, so the choice is written nowhere else.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("user.ini")});
}

TEST_F(AudioActionsTest, ListenOnAndOffWithStatus) {
    auto settings = Settings();
    // Stored before construction, so the listening input is known to be orvalt_a_input.
    settings->setValue(QStringLiteral("audio/input"), QStringLiteral("orvalt_a_input"));
    AudioActions actions(&file_, settings.get(), nullptr);
    // The spy starts after construction, so it sees only statuses caused by the Listen item.
    QSignalSpy status(&actions, &AudioActions::StatusChanged);
    const QString description = actions.CurrentInput().description();

    Action("MnuFileListen")->trigger();
    EXPECT_TRUE(actions.IsListening());
    ASSERT_GE(status.size(), 1);
    EXPECT_EQ(status.last().at(0).toString(),
              QStringLiteral("Listening on %1: no signal, no tone yet").arg(description));
    // The silent null sink still delivers frames, so the meter reports.
    EXPECT_TRUE(WaitUntil([&] { return status.size() >= 3; }, DeviceWaitMs));

    // A second trigger turns listening off, and the last status must say so.
    Action("MnuFileListen")->trigger();
    EXPECT_FALSE(actions.IsListening());
    EXPECT_EQ(status.last().at(0).toString(), QStringLiteral("Not listening"));
}

TEST_F(AudioActionsTest, InputThatVanishesStopsListeningWithAReason) {
    const int module = daemon_->LoadModule(
        {"module-remap-source", "master=orvalt_b.monitor", "source_name=orvalt_brief_input"});
    ASSERT_GE(module, 0);
    ASSERT_TRUE(WaitUntil([] { return HasInput("orvalt_brief_input"); }, DeviceWaitMs));
    auto settings = Settings();
    settings->setValue(QStringLiteral("audio/input"), QStringLiteral("orvalt_brief_input"));
    AudioActions actions(&file_, settings.get(), nullptr);
    QSignalSpy status(&actions, &AudioActions::StatusChanged);
    Action("MnuFileListen")->trigger();
    ASSERT_TRUE(actions.IsListening());
    // The description is read while the device still exists, since the stop message has to name it
    // afterwards.
    const QString description = actions.CurrentInput().description();

    ASSERT_TRUE(daemon_->UnloadModule(module));
    ASSERT_TRUE(WaitUntil([&] { return !actions.IsListening(); }, DeviceWaitMs));
    EXPECT_EQ(status.last().at(0).toString(),
              QStringLiteral("Listening stopped: %1 is gone").arg(description));
    // Losing the input must also uncheck the Listen item, not only stop listening.
    EXPECT_FALSE(Action("MnuFileListen")->isChecked());
}

TEST_F(AudioActionsTest, ChosenRecordingIsCopiedAndItsFailureForwarded) {
    // A text file, so opening it as a recording must fail.
    const QString log = QDir(dir_.path()).filePath(QStringLiteral("beacon.txt"));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("CAS9 FHDFH TAU VEB\n");
    file.close();
    auto settings = Settings();
    AudioActions actions(&file_, settings.get(), nullptr);
    QSignalSpy failed(&actions, &AudioActions::RecordingFailed);
    QSignalSpy copied(&actions, &AudioActions::RecordingCopied);
    // The empty first answer stands for a cancelled dialog, and the second is the text file.
    // takeFirst hands them out in that order.
    QStringList answers{QString(), log};
    int asked = 0;
    actions.SetRecordingChooser([&](QWidget*, const QString&) {
        ++asked;
        return answers.takeFirst();
    });

    Action("MnuFileOpenRecording")->trigger();  // cancelled
    Action("MnuFileOpenRecording")->trigger();
    // The failure is reported asynchronously, so the test waits for the signal.
    ASSERT_TRUE(failed.wait(DeviceWaitMs));
    EXPECT_EQ(asked, 2);
    // One failure for two triggers shows that the cancelled choice produced none.
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(
        failed.at(0).at(0).toString(),
        QStringLiteral("beacon.txt was not opened: not a sound file (Orvalt reads WAV, FLAC, OGG/Vorbis, MP3 "
                       "and the other formats libsndfile knows)"));
    EXPECT_EQ(copied.size(), 0);
}

// The dialog starts in the folder of the recording chosen last, in this run
// or an earlier one, while that folder is there.
TEST_F(AudioActionsTest, OpenRecordingStartsWhereTheLastOneWasChosen) {
    const QString folder = QDir(dir_.path()).filePath(QStringLiteral("passes"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList proposed;
    // A run of the program: a menu of its own, and the chooser's answers in turn.
    const auto run = [&](QStringList answers) {
        QMenu file;
        auto settings = Settings();
        AudioActions actions(&file, settings.get(), nullptr);
        actions.SetRecordingChooser([&](QWidget*, const QString& start) {
            proposed << start;
            return answers.takeFirst();
        });
        // Each trigger asks the chooser once, so this stops when the answers run out.
        while (!answers.isEmpty())
            file.findChild<QAction*>(QStringLiteral("MnuFileOpenRecording"))->trigger();
    };

    // Nothing remembered and cancelled; a recording chosen; cancelled, the folder kept.
    run({QString(), QDir(folder).filePath(QStringLiteral("pass.wav")), QString()});
    // Two empty starts and then the folder: nothing is remembered before pass.wav is chosen.
    // pass.wav itself is never created, so the folder is taken from the chosen path.
    EXPECT_EQ(proposed, (QStringList{QString(), QString(), folder}));
    EXPECT_EQ(Settings()->value(QStringLiteral("audio/recordingFolder")).toString(), folder);

    proposed.clear();
    run({QString()});
    // A new run starts in the folder remembered by the previous one.
    EXPECT_EQ(proposed, QStringList{folder}) << "the next run";

    ASSERT_TRUE(QDir(folder).removeRecursively());
    proposed.clear();
    run({QString()});
    // Once the remembered folder is deleted, the chooser is given an empty start again.
    EXPECT_EQ(proposed, QStringList{QString()}) << "the folder removed";
}

}  // namespace
}  // namespace orvalt

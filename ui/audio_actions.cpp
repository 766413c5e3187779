// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio_actions.h"

#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMediaDevices>
#include <QMenu>
#include <QSettings>
#include <cmath>
#include <limits>

#include "input_watch.h"
#include "listener.h"
#include "recording_copy.h"

namespace orvalt {

namespace {

// Settings keys: InputKey stores the chosen input device's id as a UTF-8 string, and FolderKey
// stores the folder of the last recording opened.
const QString InputKey = QStringLiteral("audio/input");
const QString FolderKey = QStringLiteral("audio/recordingFolder");
// Plugging a headset in shows in the menu within this time even while it stays closed.
constexpr int InputPollMs = 2000;

// The default chooser_. A cancelled dialog returns an empty path, which ChooseRecording takes to
// mean nothing was chosen.
QString StandardChooser(QWidget* parent, const QString& folder) {
    return QFileDialog::getOpenFileName(
        parent, QStringLiteral("Open recording"), folder,
        QStringLiteral("Recordings (*.wav *.flac *.ogg *.oga *.mp3);;All files (*)"));
}

}  // namespace

// The copier, listener and input watch are children of this object and go with it. level_ starts
// at minus infinity, which ShowListening reports as "no signal".
AudioActions::AudioActions(QMenu* fileMenu, QSettings* settings, QWidget* window, QObject* parent)
    : QObject(parent),
      settings_(settings),
      window_(window),
      chooser_(StandardChooser),
      copy_(new RecordingCopy(this)),
      listener_(new Listener(this)),
      inputs_(new InputWatch(InputPollMs, this)),
      level_(-std::numeric_limits<double>::infinity()) {
    // Looks for the File menu's first separator and puts the new items before it. If there is
    // none, before stays nullptr and the items are appended at the end.
    QAction* before = nullptr;
    for (QAction* action : fileMenu->actions()) {
        if (action->isSeparator()) {
            before = action;
            break;
        }
    }
    // Mnemonics R, L and I: the File menu's own items take O and X.
    openRecording_ = new QAction(QStringLiteral("Open &recording\u2026"), fileMenu);
    openRecording_->setObjectName(QStringLiteral("MnuFileOpenRecording"));
    openRecording_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    listen_ = new QAction(QStringLiteral("&Listen"), fileMenu);
    listen_->setObjectName(QStringLiteral("MnuFileListen"));
    listen_->setCheckable(true);
    listen_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    inputMenu_ = new QMenu(QStringLiteral("&Input"), fileMenu);
    inputMenu_->setObjectName(QStringLiteral("MnuFileInput"));
    inputGroup_ = new QActionGroup(inputMenu_);
    inputGroup_->setExclusive(true);
    // Each item is inserted before the same separator, so they appear in this order: open
    // recording, listen, input menu.
    fileMenu->insertAction(before, openRecording_);
    fileMenu->insertAction(before, listen_);
    fileMenu->insertMenu(before, inputMenu_);
    // The input list is filled once before the watch starts, so the menu is never empty of entries
    // at first.
    RefreshInputs();

    connect(openRecording_, &QAction::triggered, this, &AudioActions::ChooseRecording);
    connect(listen_, &QAction::toggled, this, &AudioActions::ToggleListening);
    connect(inputGroup_, &QActionGroup::triggered, this, &AudioActions::InputChosen);
    connect(inputs_, &InputWatch::Changed, this, &AudioActions::RefreshInputs);
    // Opening the input menu checks the devices at once, rather than waiting up to InputPollMs for
    // the next poll.
    connect(inputMenu_, &QMenu::aboutToShow, inputs_, &InputWatch::Check);
    inputs_->Start();

    connect(copy_, &RecordingCopy::Copied, this, &AudioActions::RecordingCopied);
    connect(copy_, &RecordingCopy::Failed, this, &AudioActions::RecordingFailed);
    connect(copy_, &RecordingCopy::Cancelled, this, &AudioActions::StatusChanged);
    connect(listener_, &Listener::RecordCopied, this, &AudioActions::ListenRecord);
    connect(listener_, &Listener::TextCopied, this, &AudioActions::ListenText);
    connect(listener_, &Listener::LevelChanged, this, &AudioActions::ShowLevel);
    connect(listener_, &Listener::ToneChanged, this, &AudioActions::ShowTone);
    connect(listener_, &Listener::Failed, this, &AudioActions::ListenFailed);
    connect(listener_, &Listener::Viewed, this, &AudioActions::LiveViewed);
    // Passes the waterfall on together with the listener's start time turned from milliseconds
    // into seconds, for example 2500 ms into 2.5.
    connect(listener_, &Listener::WaterfallMade, this, [this](const audio::Waterfall& delta) {
        emit WaterfallMade(delta, static_cast<double>(listener_->StartMs()) / 1000.0);
    });
}

AudioActions::~AudioActions() = default;

// Remembers the path so a later tone lock can copy the recording again, and starts the copy with
// the current lock.
void AudioActions::OpenRecording(const QString& path) {
    lastRecording_ = path;
    copy_->Start(path, window_, lock_);
}

// While listening, only the status line changes. Otherwise, a recording opened before is copied
// again with the new lock, unless a copy is still running. Nothing happens if no recording was
// ever opened.
void AudioActions::SetToneLock(std::optional<double> hz) {
    lock_ = hz;
    listener_->LockTone(hz);
    if (listener_->IsListening()) {
        ShowListening();
    } else if (!lastRecording_.isEmpty() && !copy_->IsRunning()) {
        OpenRecording(lastRecording_);
    }
}

// An empty path means the dialog was cancelled. The chosen file's folder is stored and written out
// at once with sync, before the copy starts.
void AudioActions::ChooseRecording() {
    const QString path = chooser_(window_, RememberedFolder());
    if (path.isEmpty()) return;
    settings_->setValue(FolderKey, QFileInfo(path).absolutePath());
    settings_->sync();
    OpenRecording(path);
}

// Returns the stored folder only if it still exists as a directory. Otherwise it returns an empty
// string, which leaves the dialog to pick its own starting place.
QString AudioActions::RememberedFolder() const {
    const QString folder = settings_->value(FolderKey).toString();
    // A folder since removed (an unplugged stick) would leave the dialog nowhere.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

bool AudioActions::IsListening() const { return listener_->IsListening(); }

QByteArray AudioActions::RememberedInput() const { return settings_->value(InputKey).toString().toUtf8(); }

// Looks for the stored id among the inputs present now. If none matches, or nothing was stored, it
// falls back to the system's default input.
QAudioDevice AudioActions::CurrentInput() const {
    const QByteArray id = RememberedInput();
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    for (const QAudioDevice& input : inputs) {
        if (input.id() == id) return input;
    }
    return QMediaDevices::defaultAudioInput();
}

// Rebuilds the menu from scratch: the old device actions are taken out of the group and deleted,
// then clear() removes what is left, such as the disabled "No sound input" entry.
void AudioActions::RefreshInputs() {
    for (QAction* action : inputGroup_->actions()) {
        inputGroup_->removeAction(action);
        delete action;
    }
    inputMenu_->clear();
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    if (inputs.isEmpty()) {
        QAction* none = inputMenu_->addAction(QStringLiteral("No sound input"));
        none->setEnabled(false);
        return;
    }
    // The entry whose id matches CurrentInput is checked. If that input is not in the list, no
    // entry is checked.
    const QByteArray current = CurrentInput().id();
    for (const QAudioDevice& input : inputs) {
        // A device's name is shown as it is: its "&" doubled, its first
        // letter the mnemonic (Qt cycles through inputs sharing one).
        QString text = input.description();
        // For example, "R&B Mic" becomes "&R&&B Mic", which is shown as "R&B Mic" with R as its
        // mnemonic.
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* action = inputMenu_->addAction(QLatin1Char('&') + text);
        action->setCheckable(true);
        action->setData(input.id());
        action->setChecked(input.id() == current);
        inputGroup_->addAction(action);
    }
}

// Stores the chosen device's id and syncs it to disk. This also runs when the already chosen entry
// is picked again.
void AudioActions::InputChosen(QAction* action) {
    settings_->setValue(InputKey, QString::fromUtf8(action->data().toByteArray()));
    settings_->sync();
    // Listening follows the new choice at once.
    if (listener_->IsListening()) ToggleListening(true);
}

// Turning off stops the listener and reports it. Turning on starts on CurrentInput; a failure goes
// through ListenFailed, and a success clears the level and tone so readings from an earlier
// session are not shown.
void AudioActions::ToggleListening(bool on) {
    if (!on) {
        listener_->Stop();
        emit StatusChanged(QStringLiteral("Not listening"));
        return;
    }
    QString error;
    if (!listener_->Start(CurrentInput(), &error)) {
        ListenFailed(error);
        return;
    }
    level_ = -std::numeric_limits<double>::infinity();
    tone_.reset();
    ShowListening();
}

// Also connected to the listener's Failed signal, so errors during listening end up here too.
void AudioActions::ListenFailed(const QString& message) {
    listener_->Stop();
    // Unchecking must not report "Not listening" over the reason.
    const QSignalBlocker block(listen_);
    listen_->setChecked(false);
    emit StatusChanged(QStringLiteral("Listening stopped: %1").arg(message));
}

void AudioActions::ShowLevel(double dbfs) {
    level_ = dbfs;
    ShowListening();
}

void AudioActions::ShowTone(std::optional<double> hz) {
    tone_ = hz;
    ShowListening();
}

// Does nothing while not listening. The level is rounded, for example -23.6 to "level -24 dBFS".
// With a lock at 700 Hz and a tone found at 703.4, the status shows "locked at 703 Hz"; before any
// tone is found it shows the lock value, 700.
void AudioActions::ShowListening() {
    if (!listener_->IsListening()) return;
    const QString level = std::isfinite(level_) ? QStringLiteral("level %1 dBFS").arg(std::lround(level_))
                                                : QStringLiteral("no signal");
    // A locked copier says where it is held, following the tone as it drifts.
    QString tone = QStringLiteral("no tone yet");
    if (lock_) {
        tone = QStringLiteral("locked at %1 Hz").arg(std::lround(tone_.value_or(*lock_)));
    } else if (tone_) {
        tone = QStringLiteral("tone found %1 Hz").arg(std::lround(*tone_));
    }
    emit StatusChanged(
        QStringLiteral("Listening on %1: %2, %3").arg(listener_->Device().description(), level, tone));
}

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
// The sound items of the File menu: "Open recording…", "Listen" and the
// "Input" submenu. Owns the recording copy and the listener, forwards what
// they copy, keeps the status line's listening text, and remembers in the
// user's own settings the chosen input (key "audio/input", the device id) and
// the folder of the last recording chosen (key "audio/recordingFolder"), where
// the next "Open recording…" dialog starts.
#pragma once

#include <QAudioDevice>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "copied_record.h"
#include "recording_use.h"

class QAction;
class QActionGroup;
class QMediaDevices;
class QMenu;
class QSettings;
class QTimer;
class QWidget;

namespace orvalt {

class InputWatch;
class Listener;
class RecordingCopy;

class AudioActions : public QObject {
    Q_OBJECT

  public:
    // The recording to open, chosen starting in `folder` (empty: Qt's
    // choice); empty when the user cancelled.
    using RecordingChooser = std::function<QString(QWidget* parent, const QString& folder)>;

    // Inserts the items before the menu's first separator (at its end when
    // it has none). settings and window must outlive this object; window
    // parents the dialogs and may be null.
    AudioActions(QMenu* fileMenu, QSettings* settings, QWidget* window, QObject* parent = nullptr);
    ~AudioActions() override;

    // Replaces Qt's file dialog, so tests can answer it.
    void SetRecordingChooser(RecordingChooser chooser) { chooser_ = std::move(chooser); }
    // Copies path as a recording (a drop, the command line).
    void OpenRecording(const QString& path);

    // The input chosen in the menu; the system default when none is remembered
    // or the remembered one is not connected.
    QAudioDevice CurrentInput() const;
    bool IsListening() const;

    // Locks the copier to the signal near hz, or searches again with
    // nullopt: listening follows at once, and the recording copied last is
    // copied again. Kept for this session only, never saved.
    void SetToneLock(std::optional<double> hz);
    std::optional<double> ToneLock() const { return lock_; }

  signals:
    void RecordingCopied(const orvalt::session::RecordingOutcome& copy);
    void RecordingFailed(const QString& message);
    void ListenRecord(const orvalt::session::CopiedRecord& record);
    void ListenText(const QString& text);
    void StatusChanged(const QString& text);
    // While listening: the record under way and the meters, and the
    // waterfall rows made since the last, timed from startUtc.
    void LiveViewed(const orvalt::audio::LiveView& view);
    void WaterfallMade(const orvalt::audio::Waterfall& delta, double startUtc);

  private:
    void ChooseRecording();
    void ToggleListening(bool on);
    void RefreshInputs();
    void InputChosen(QAction* action);
    void ListenFailed(const QString& message);
    void ShowLevel(double dbfs);
    void ShowTone(std::optional<double> hz);
    void ShowListening();
    QByteArray RememberedInput() const;
    // The folder of the last recording chosen, while it is still there.
    QString RememberedFolder() const;

    QSettings* settings_;
    QWidget* window_;
    RecordingChooser chooser_;
    RecordingCopy* copy_;
    Listener* listener_;
    QAction* openRecording_;
    QAction* listen_;
    QMenu* inputMenu_;
    QActionGroup* inputGroup_;
    // Also compared when the menu opens.
    InputWatch* inputs_;
    double level_;
    std::optional<double> tone_;
    std::optional<double> lock_;
    QString lastRecording_;  // copied again when the lock changes
};

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
// The SiDS sharing dialog: the station's callsign and place, whether frames
// with doubtful characters go too, then a Preview that only lists what would
// be posted or a Send on a thread of its own, with a Cancel that stops it
// between frames and the outcome at the end. The sharing and its texts are
// the session's; this class wires widgets to them, to the archive file it was
// given and to the user's own settings, where the callsign and place are kept.
#pragma once

#include <QDialog>
#include <atomic>
#include <filesystem>
#include <memory>

#include "sids_use.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSettings;
class QThread;

namespace orvalt {

class RunPanel;

class SidsDialog : public QDialog {
    Q_OBJECT

  public:
    explicit SidsDialog(std::filesystem::path archiveFile, QWidget* parent = nullptr);
    // Cancels a running send and waits for its thread.
    ~SidsDialog() override;

    bool IsSending() const { return worker_ != nullptr; }

  signals:
    // A preview or a send ended and its outcome is shown.
    void Finished();

  protected:
    // Escape and the window's close button: while a send runs they cancel
    // it, and the dialog closes once it has stopped.
    void reject() override;

  private:
    struct Run;

    void Start(bool dryRun);
    void Cancel();
    void Finish(const std::shared_ptr<Run>& run);
    void SetSending(bool sending);
    // What the dialog's fields ask for; false with the reason shown when they cannot be used.
    bool ReadFields(session::SidsShare& share);
    void RestoreFields();
    void KeepFields();

    std::filesystem::path archiveFile_;
    QSettings* settings_;
    // One run at a time, as a one-shot QThread; its finished signal brings
    // the summary back to this thread.
    QThread* worker_ = nullptr;
    std::atomic<bool> cancel_{false};
    bool closeWhenDone_ = false;

    QLineEdit* callsign_;
    QLineEdit* locator_;
    QLineEdit* position_;
    QCheckBox* doubtful_;
    QPushButton* previewButton_;
    QPushButton* sendButton_;
    std::unique_ptr<RunPanel> panel_;
};

}  // namespace orvalt

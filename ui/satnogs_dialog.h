// SPDX-License-Identifier: GPL-3.0-or-later
// The SatNOGS observations dialog: which satellite, which UTC days, which
// ground stations and which status to fetch, then the fetch itself on a
// thread of its own, each observation's outcome listed as it is told, a
// Cancel that stops the run between observations, and the summary at the
// end. The fetch and its texts are the session's; this class wires widgets
// to them and to the archive file it was given.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <filesystem>
#include <memory>

#include "satnogs_use.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QThread;

namespace orvalt {

class RunPanel;

class SatnogsDialog : public QDialog {
    Q_OBJECT

  public:
    explicit SatnogsDialog(std::filesystem::path archiveFile, QWidget* parent = nullptr);
    // Cancels a running fetch and waits for its thread.
    ~SatnogsDialog() override;

    bool IsFetching() const { return worker_ != nullptr; }

  signals:
    // A fetch added records to the archive; text says how many, for the status line.
    void Archived(const QString& text);
    // A fetch ended and its summary is shown.
    void Finished();

  protected:
    // Escape and the window's close button: while a fetch runs they cancel
    // it, and the dialog closes once it has stopped.
    void reject() override;

  private:
    struct Run;

    void Fetch();
    void Cancel();
    void ShowOutcome(const session::ObservationOutcome& outcome);
    void Finish(const std::shared_ptr<Run>& run);
    void SetFetching(bool fetching);
    // What the dialog's fields ask for; false with the reason shown when they cannot be used.
    bool ReadFields(session::SatnogsFetch& fetch);

    std::filesystem::path archiveFile_;
    // One fetch at a time, as a one-shot QThread; its finished signal brings
    // the summary back to this thread.
    QThread* worker_ = nullptr;
    std::atomic<bool> cancel_{false};
    bool closeWhenDone_ = false;
    int told_ = 0;  // outcomes listed in this run

    QSpinBox* norad_;
    QDateEdit* since_;
    QCheckBox* untilGiven_;
    QDateEdit* until_;
    QLineEdit* stations_;
    QComboBox* status_;
    QPushButton* fetchButton_;
    std::unique_ptr<RunPanel> panel_;
};

}  // namespace orvalt

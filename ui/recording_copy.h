// SPDX-License-Identifier: GPL-3.0-or-later
// Copies a sound recording to beacon text off the GUI thread, behind a
// window-modal progress dialog that shows the fraction done and cancels.
// One copy at a time: a Start while a copy runs is refused with Failed, so
// the caller always hears back per Start: Copied, Failed or Cancelled once.
// A recording cut short is the one case of two signals: Copied with the
// records from before the cut, then Failed saying that it was cut short, so
// the records are shown and the status line tells what is missing.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "recording_use.h"

class QProgressDialog;
class QThread;
class QTimer;
class QWidget;

namespace orvalt {

// What a copy that gave the box nothing says it did with the box.
inline constexpr std::string_view BoxLeftAsItWas = "the box was left as it was";

class RecordingCopy : public QObject {
    Q_OBJECT

  public:
    explicit RecordingCopy(QObject* parent = nullptr);
    // Cancels a running copy and waits for its thread.
    ~RecordingCopy() override;

    // Starts copying path; dialogParent (may be null) owns the progress
    // dialog. toneHz locks the copy to the signal near it.
    void Start(const QString& path, QWidget* dialogParent, std::optional<double> toneHz = std::nullopt);
    bool IsRunning() const { return worker_ != nullptr; }

  signals:
    // The copy: its text for the box, its records as values for the archive.
    void Copied(const orvalt::session::RecordingOutcome& copy);
    void Failed(const QString& message);
    // message says so, and that the box was left as it was.
    void Cancelled(const QString& message);

  private:
    void Finish(const std::shared_ptr<session::RecordingOutcome>& outcome);
    void ShowProgress();

    // One-shot work on a QThread of its own, as everywhere in the windows;
    // its finished signal brings the outcome back to this thread.
    QThread* worker_ = nullptr;
    // Written by the copy thread, read by the progress timer; per mille.
    std::atomic<int> permille_{0};
    std::atomic<bool> cancel_{false};
    QPointer<QProgressDialog> dialog_;
    QTimer* progressTimer_;
};

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording_copy.h"

#include <QFileInfo>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvalt {

namespace {

// The progress dialog is repainted at this pace, not per block, so a fast
// copy does not flood the event loop.
constexpr int ProgressIntervalMs = 100;

}  // namespace

RecordingCopy::RecordingCopy(QObject* parent) : QObject(parent), progressTimer_(new QTimer(this)) {
    progressTimer_->setInterval(ProgressIntervalMs);
    connect(progressTimer_, &QTimer::timeout, this, &RecordingCopy::ShowProgress);
}

RecordingCopy::~RecordingCopy() {
    cancel_ = true;
    if (worker_ != nullptr) {
        // Its finished signal then reaches nobody: the result dies here.
        worker_->disconnect(this);
        worker_->wait();
        delete worker_;
    }
    delete dialog_;
}

void RecordingCopy::Start(const QString& path, QWidget* dialogParent, std::optional<double> toneHz) {
    const QString fileName = QFileInfo(path).fileName();
    if (IsRunning()) {
        emit Failed(
            QStringLiteral("%1 was not copied: another recording is still being copied").arg(fileName));
        return;
    }
    cancel_ = false;
    permille_ = 0;

    auto* dialog = new QProgressDialog(QStringLiteral("Copying %1\u2026").arg(fileName),
                                       QStringLiteral("Cancel"), 0, 1000, dialogParent);
    dialog->setObjectName(QStringLiteral("RecordingProgress"));
    dialog->setWindowTitle(QStringLiteral("Open recording"));
    // Window-modal at most: other windows of the program stay usable.
    dialog->setWindowModality(dialogParent != nullptr ? Qt::WindowModal : Qt::NonModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    connect(dialog, &QProgressDialog::canceled, this, [this] { cancel_ = true; });
    dialog_ = dialog;
    dialog->show();
    progressTimer_->start();

    auto outcome = std::make_shared<session::RecordingOutcome>();
    worker_ = QThread::create([this, path, outcome, toneHz] {
        *outcome = session::CopyRecordingFile(
            std::filesystem::path(path.toStdString()),
            [this](double fraction) {
                permille_ = static_cast<int>(fraction * 1000.0);
                return !cancel_.load();
            },
            toneHz);
    });
    worker_->setObjectName(QStringLiteral("RecordingCopy"));
    connect(worker_, &QThread::finished, this, [this, outcome] { Finish(outcome); });
    worker_->start();
}

void RecordingCopy::ShowProgress() {
    if (dialog_ == nullptr) return;
    // cancel() called on the dialog itself emits no canceled(); its flag tells.
    if (dialog_->wasCanceled()) cancel_ = true;
    dialog_->setValue(permille_.load());
}

void RecordingCopy::Finish(const std::shared_ptr<session::RecordingOutcome>& outcome) {
    worker_->wait();
    worker_->deleteLater();
    worker_ = nullptr;
    progressTimer_->stop();
    if (dialog_ != nullptr) {
        if (dialog_->wasCanceled()) cancel_ = true;
        dialog_->hide();
        dialog_->deleteLater();
    }
    // A cancel pressed after the copy ended still counts: the user asked for nothing.
    if (outcome->Cancelled || cancel_.load()) {
        outcome->Cancelled = true;
        emit Cancelled(QString::fromStdString(session::OutcomeText(*outcome, std::string(BoxLeftAsItWas))));
    } else if (!outcome->Error.empty()) {
        emit Failed(QString::fromStdString(outcome->Error));
    } else {
        emit Copied(*outcome);
        if (!outcome->Warning.empty()) emit Failed(QString::fromStdString(outcome->Warning));
    }
}

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording_copy.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_file.h"
#include "copier.h"
#include "copy_format.h"
#include "start_time.h"

namespace orvalt {

namespace {

// The progress dialog is repainted at this pace, not per block, so a fast
// copy does not flood the event loop.
constexpr int ProgressIntervalMs = 100;

// "<name>: reason" from the audio library becomes "reason", so the message
// reads "<name> was not opened: reason".
QString Reason(const std::string& error, const QString& fileName) {
    QString text = QString::fromStdString(error);
    const QString prefix = fileName + QStringLiteral(": ");
    if (text.startsWith(prefix)) text.remove(0, prefix.size());
    return text;
}

std::filesystem::path NativePath(const QString& path) { return std::filesystem::path(path.toStdString()); }

}  // namespace

struct RecordingCopy::Outcome {
    QString FileName;
    QString Text;
    QString Error;
    // Set beside Text when the recording was cut short.
    QString CutShort;
    int Records = 0;
    bool WasCancelled = false;
};

RecordingCopy::RecordingCopy(QObject* parent) : QObject(parent), progressTimer_(new QTimer(this)) {
    progressTimer_->setInterval(ProgressIntervalMs);
    connect(progressTimer_, &QTimer::timeout, this, &RecordingCopy::ShowProgress);
}

RecordingCopy::~RecordingCopy() {
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
    // Its queued result dies with this object, which Qt guarantees.
    delete dialog_;
}

bool RecordingCopy::LooksLikeRecording(const QString& path) { return audio::IsRecording(NativePath(path)); }

void RecordingCopy::Start(const QString& path, QWidget* dialogParent) {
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

    worker_ = std::thread([this, path, fileName] {
        auto outcome = std::make_shared<Outcome>();
        outcome->FileName = fileName;
        std::string error;
        const auto file = audio::RecordingFile::Open(NativePath(path), error);
        if (file == nullptr) {
            outcome->Error = QStringLiteral("%1 was not opened: %2").arg(fileName, Reason(error, fileName));
        } else {
            const audio::CopyResult result = audio::CopySource(*file, [this](double fraction) {
                permille_ = static_cast<int>(fraction * 1000.0);
                return !cancel_.load();
            });
            if (result.Cancelled) {
                outcome->WasCancelled = true;
            } else if (!result.Error.empty()) {
                outcome->Error =
                    QStringLiteral("%1 was not copied: %2").arg(fileName, Reason(result.Error, fileName));
            } else {
                // The length read, not the one announced: a recording cut
                // short ended when its file was last written.
                audio::RecordingInfo info = file->Info();
                info.Frames = static_cast<std::int64_t>(result.DurationSeconds * info.SampleRate);
                const audio::RecordingStart start = audio::RecordingStartUtc(NativePath(path), info);
                outcome->Text = QString::fromStdString(audio::FormatCopy(result.Items, start.Utc));
                for (const audio::CopiedItem& item : result.Items) {
                    if (item.Type == audio::CopiedItem::Kind::Record) ++outcome->Records;
                }
                if (!result.Warning.empty()) {
                    outcome->CutShort = QStringLiteral("%1: %2. The records before the cut are shown.")
                                            .arg(fileName, Reason(result.Warning, fileName));
                }
            }
        }
        QMetaObject::invokeMethod(
            this, [this, outcome] { Finish(outcome); }, Qt::QueuedConnection);
    });
}

void RecordingCopy::ShowProgress() {
    if (dialog_ == nullptr) return;
    // cancel() called on the dialog itself emits no canceled(); its flag tells.
    if (dialog_->wasCanceled()) cancel_ = true;
    dialog_->setValue(permille_.load());
}

void RecordingCopy::Finish(const std::shared_ptr<Outcome>& outcome) {
    worker_.join();
    progressTimer_->stop();
    if (dialog_ != nullptr) {
        if (dialog_->wasCanceled()) cancel_ = true;
        dialog_->hide();
        dialog_->deleteLater();
    }
    // A cancel pressed after the copy ended still counts: the user asked for nothing.
    if (outcome->WasCancelled || cancel_.load()) {
        emit Cancelled();
    } else if (!outcome->Error.isEmpty()) {
        emit Failed(outcome->Error);
    } else {
        emit Copied(outcome->Text, outcome->FileName, outcome->Records);
        if (!outcome->CutShort.isEmpty()) emit Failed(outcome->CutShort);
    }
}

}  // namespace orvalt

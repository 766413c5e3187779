// SPDX-License-Identifier: GPL-3.0-or-later
#include "snapshot_action.h"

#include <QMessageBox>
#include <QPainter>
#include <QWidget>

namespace orvalt {

// Only NotFound and NotRunnable yield text; NotTried and Started fall through to the empty string,
// which Take reads as "no message box".
QString ConverterStartMessage(const SnapshotResult& result) {
    switch (result.Converter) {
        case ConverterStart::NotFound:
            return QStringLiteral("nconvert.exe not found");
        case ConverterStart::NotRunnable:
            return result.ConverterProgram + QStringLiteral(" cannot be run: ") + result.StartError;
        case ConverterStart::NotTried:
        case ConverterStart::Started:
            break;
    }
    return {};
}

SnapshotAction::SnapshotAction(QWidget* clientArea, SnapshotSettings settings, QObject* parent)
    : QObject(parent), clientArea_(clientArea), taker_(new SnapshotTaker(std::move(settings), this)) {
    connect(taker_, &SnapshotTaker::StatusChanged, this, &SnapshotAction::StatusChanged);
}

void SnapshotAction::ResizeBuffer(const QSize& size) {
    // An empty size keeps the old buffer, and an unchanged size keeps its pixels; only a new size
    // allocates a fresh image, filled white.
    if (size.isEmpty() || size == buffer_.size()) return;
    buffer_ = QImage(size, QImage::Format_RGB32);
    buffer_.fill(Qt::white);
}

void SnapshotAction::CopyClientArea() {
    ResizeBuffer(clientArea_->size());
    // The buffer stays null when the client area has been empty since construction, so there is
    // nothing to paint into.
    if (buffer_.isNull()) return;
    QPainter painter(&buffer_);
    painter.drawPixmap(0, 0, clientArea_->grab());
}

void SnapshotAction::Take() {
    CopyClientArea();
    const QString message = ConverterStartMessage(taker_->TakeSnapshot(buffer_));
    if (message.isEmpty()) return;
    // The box is modal and parented to the client area's top-level window, so Take returns only
    // after it is dismissed.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Error"), message, QMessageBox::Ok,
                    clientArea_->window());
    box.exec();
}

}  // namespace orvalt

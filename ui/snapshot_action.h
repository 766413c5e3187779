// SPDX-License-Identifier: GPL-3.0-or-later
// The "S" button on the window's side: keeps the off-screen copy of the
// client area (the size of the area, redrawn on every snapshot), hands it to
// the snapshot, and shows a converter that cannot be started in a message box.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include "snapshot.h"

class QWidget;

namespace orvalt {

// The message box text for a converter that could not be started; empty
// when it started or was never tried.
QString ConverterStartMessage(const SnapshotResult& result);

class SnapshotAction : public QObject {
    Q_OBJECT

  public:
    // clientArea is the widget whose pixels are copied (the area below the menu bar).
    SnapshotAction(QWidget* clientArea, SnapshotSettings settings, QObject* parent = nullptr);

    // Keeps the buffer the size of the client area.
    void ResizeBuffer(const QSize& size);
    const QImage& Buffer() const { return buffer_; }

    // Copies the client area, as it is drawn now, into the buffer.
    void CopyClientArea();

    // Copies the client area and takes the snapshot of it.
    void Take();

  signals:
    void StatusChanged(const QString& text);

  private:
    QWidget* clientArea_;
    SnapshotTaker* taker_;
    QImage buffer_;  // Picture2
};

}  // namespace orvalt

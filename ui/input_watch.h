// SPDX-License-Identifier: GPL-3.0-or-later
// Watches the list of sound inputs and says when it changed. Qt 6.4's
// PulseAudio backend never signals a changed device list, so besides Qt's
// signal the list is compared on a timer while the watch runs.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class QMediaDevices;
class QTimer;

namespace orvalt {

class InputWatch : public QObject {
    Q_OBJECT

  public:
    InputWatch(int pollMs, QObject* parent = nullptr);

    void Start();
    void Stop();
    // Compares the list now; Changed follows when it differs.
    void Check();
    // The inputs' ids as last seen.
    const QList<QByteArray>& Ids() const { return ids_; }

  signals:
    void Changed();

  private:
    QMediaDevices* devices_;
    QTimer* poll_;
    QList<QByteArray> ids_;
};

}  // namespace orvalt

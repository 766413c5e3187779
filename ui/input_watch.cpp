// SPDX-License-Identifier: GPL-3.0-or-later
#include "input_watch.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTimer>

namespace orvalt {

namespace {

// Ids are kept in the order Qt lists them, so a mere reordering of the same inputs also counts as
// a change when the lists are compared.
QList<QByteArray> InputIds() {
    QList<QByteArray> ids;
    for (const QAudioDevice& input : QMediaDevices::audioInputs()) ids << input.id();
    return ids;
}

}  // namespace

InputWatch::InputWatch(int pollMs, QObject* parent)
    : QObject(parent), devices_(new QMediaDevices(this)), poll_(new QTimer(this)), ids_(InputIds()) {
    poll_->setInterval(pollMs);
    connect(poll_, &QTimer::timeout, this, &InputWatch::Check);
    connect(devices_, &QMediaDevices::audioInputsChanged, this, &InputWatch::Check);
}

void InputWatch::Start() {
    Check();
    poll_->start();
}

void InputWatch::Stop() { poll_->stop(); }

// Both the timer and Qt's signal may call this; the comparison makes sure one change is reported
// once.
void InputWatch::Check() {
    QList<QByteArray> ids = InputIds();
    if (ids == ids_) return;
    ids_ = std::move(ids);
    emit Changed();
}

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the event loop until a condition holds or a bound passes. The QTRY
// macros of QtTest only return from the function when they fail outside a
// QtTest run, which a GoogleTest case would count as a pass.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace orvalt::testkit {

// True as soon as done() holds; false when boundMs passed first.
template <typename Done>
bool WaitUntil(Done done, int boundMs) {
    const QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

}  // namespace orvalt::testkit

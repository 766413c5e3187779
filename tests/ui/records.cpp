// SPDX-License-Identifier: GPL-3.0-or-later
#include "records.h"

namespace orvalt::testkit {

// Appends records first through last in order; if first is past last the text is empty.
QString TestRecords(int last, int first) {
    QString text;
    for (int k = first; k <= last; ++k) {
        text += QString::fromStdString(TestRecord(k)) + QStringLiteral("\r\n");
    }
    return text;
}

}  // namespace orvalt::testkit

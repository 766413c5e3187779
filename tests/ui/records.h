// SPDX-License-Identifier: GPL-3.0-or-later
// The numbered test records as the window tests paste them.
#pragma once

#include <QString>

#include "test_records.h"

namespace orvalt::testkit {

// Records first..last, each line ended by CR LF.
QString TestRecords(int last, int first = 1);

}  // namespace orvalt::testkit

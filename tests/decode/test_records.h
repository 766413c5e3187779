// SPDX-License-Identifier: GPL-3.0-or-later
// Beacon record lines with chosen channel values, built from the channel
// table, and the numbered test records that the decoding and window tests use.
#pragma once

#include <initializer_list>
#include <string>

namespace orvalt::testkit {

struct RawValue {
    int Channel;
    int Raw;  // the decoded integer before the divisor
};

// A 100-character record line: header, every group "0" but the given ones.
std::string RecordLine(std::initializer_list<RawValue> values);

// Test record k (1-based): channel 0 = k, channel 2 = 100 + k, channel 3 = status
// 10 (digits 0, 1, 0), channel 7 = (500 + k) / 100 V.
std::string TestRecord(int k);

}  // namespace orvalt::testkit

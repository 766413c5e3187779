// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_records.h"

#include "frame_format.h"

namespace orvalt::testkit {

std::string RecordLine(std::initializer_list<RawValue> values) {
    std::string line(RecordHeader);
    // Every character after the header starts as '0', so any channel not given decodes as zero.
    line.resize(RecordLength, '0');
    for (const RawValue& value : values) {
        const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(value.Channel)];
        std::string digits = std::to_string(value.Raw);
        // Pads on the left to the channel's width from ChannelTable, so raw 7 in a 3-wide group
        // becomes "007".
        digits.insert(0, static_cast<std::size_t>(info.Width) - digits.size(), '0');
        // Position counts from 1, hence the shift to the string's 0-based index.
        line.replace(static_cast<std::size_t>(info.Position - 1), digits.size(), digits);
    }
    return line;
}

std::string TestRecord(int k) { return RecordLine({{0, k}, {2, 100 + k}, {3, 10}, {7, 500 + k}}); }

}  // namespace orvalt::testkit

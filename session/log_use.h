// SPDX-License-Identifier: GPL-3.0-or-later
// A decoder log opened for the box: read safely, and every time stamp that
// stands before a record put on a line of its own so the record is read at
// that time.
#pragma once

#include <cstddef>
#include <string>

namespace orvalt::session {

struct OpenedLog {
    bool Ok = false;
    std::string Text;       // UTF-8, LF line ends, stamps on lines of their own
    std::size_t Moved = 0;  // stamps put on lines of their own
    std::string Message;    // why it was refused, or what moving the stamps did; else empty
};

OpenedLog OpenLog(const std::string& path);

}  // namespace orvalt::session

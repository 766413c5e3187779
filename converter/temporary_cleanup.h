// SPDX-License-Identifier: GPL-3.0-or-later
// Removes the converter's half-written temporary file when the program is
// ended by SIGTERM or SIGINT, then ends it by the same signal, so the
// snapshot folder keeps no hidden leftovers of a cancelled conversion.
#pragma once

#include <string>

namespace orvalt {

// One per process at a time: while it lives, SIGTERM and SIGINT remove the
// tracked file and then end the process as they would have anyway.
class TemporaryFileCleanup {
  public:
    TemporaryFileCleanup();
    ~TemporaryFileCleanup();
    TemporaryFileCleanup(const TemporaryFileCleanup&) = delete;
    TemporaryFileCleanup& operator=(const TemporaryFileCleanup&) = delete;

    // The file to remove on a signal; an empty path tracks none. A path too
    // long to keep is not tracked.
    void Track(const std::string& path);
};

}  // namespace orvalt

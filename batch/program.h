// SPDX-License-Identifier: GPL-3.0-or-later
// orvalt-decode's command line: arguments, help, messages and exit status.
#pragma once

#include <string>
#include <vector>

namespace orvalt {

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitInputOrOutputFailed = 1;  // the other files are still decoded
inline constexpr int ExitUsageError = 2;

struct ProgramStreams {
    int Input = 0;
    int Output = 1;
    int Errors = 2;
};

// Runs the batch decoder on the arguments that follow the program name and
// returns the exit status.
int RunOrvaltDecode(const std::vector<std::string>& arguments, const ProgramStreams& streams = {});

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a CW decoder's log file for the input box: checks that it is a
// regular text file of sensible size, decodes it as UTF-8 or else Latin-1 and
// brings every line end to LF. No dialog and no toolkit, so it is tested on
// its own and never blocks on a FIFO or a device.
#pragma once

#include <cstddef>
#include <string>

namespace orvalt {

// A pass is a few dozen lines; about 50,000 record lines fill this. The box
// takes no more than this by paste either.
inline constexpr std::size_t LogFileLimitMegabytes = 5;
inline constexpr std::size_t LogFileLimitBytes = LogFileLimitMegabytes * 1024 * 1024;
// "5 MB", as messages name the limit.
inline std::string LogFileLimitText() { return std::to_string(LogFileLimitMegabytes) + " MB"; }

struct LogFileResult {
    bool Ok = false;
    std::string Text;   // UTF-8 with LF line ends; empty unless Ok
    std::string Error;  // why the file was refused; empty when Ok
};

LogFileResult ReadLogFile(const std::string& path);

// The status line's message for a refused file, naming it.
std::string LogFileErrorText(const std::string& path, const std::string& error);

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
#include "log_use.h"

#include <filesystem>

#include "log_file.h"
#include "reception_time.h"

namespace orvalt::session {

OpenedLog OpenLog(const std::string& path) {
    OpenedLog log;
    const LogFileResult file = ReadLogFile(path);
    if (!file.Ok) {
        log.Message = LogFileErrorText(path, file.Error);
        return log;
    }
    log.Ok = true;
    // Decoder logs often stamp each record on its own line; those stamps go
    // on lines of their own so the records are read, at their times.
    log.Text = PutStampsOnOwnLines(file.Text, &log.Moved);
    if (log.Moved > 0) {
        log.Message = std::filesystem::path(path).filename().string() + ": " + std::to_string(log.Moved) +
                      (log.Moved == 1 ? " time stamp" : " time stamps") + " put on lines of their own";
    }
    return log;
}

}  // namespace orvalt::session

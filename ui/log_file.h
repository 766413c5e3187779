// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a CW decoder's log file for the input box: checks that it is a
// regular text file of sensible size, decodes it as UTF-8 or else Latin-1 and
// brings every line end to LF. No dialog, so it is tested on its own.
#pragma once

#include <QString>
#include <QtGlobal>

namespace orvalt {

// A pass is a few dozen lines; about 50,000 record lines fill this.
inline constexpr qint64 LogFileLimitBytes = 5 * 1024 * 1024;

struct LogFileResult {
    bool Ok = false;
    QString Text;   // the file's text with LF line ends; empty unless Ok
    QString Error;  // why the file was refused; empty when Ok
};

LogFileResult ReadLogFile(const QString& path);

// The status line's message for a refused file, naming it.
QString LogFileErrorText(const QString& path, const QString& error);

}  // namespace orvalt

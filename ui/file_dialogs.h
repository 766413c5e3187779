// SPDX-License-Identifier: GPL-3.0-or-later
// The file dialogs the main window asks, as replaceable functions: the
// program uses Qt's dialogs, tests answer with a path (or none) at once.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace orvalt {

struct FileDialogs {
    // The log file to open; empty when the user cancelled.
    std::function<QString(QWidget* parent)> ChooseLogFile;
    // Where to write the CSV file, proposing proposedPath; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& proposedPath)> ChooseCsvFile;
};

// Qt's own open and save dialogs.
FileDialogs StandardFileDialogs();

}  // namespace orvalt

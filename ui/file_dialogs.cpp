// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_dialogs.h"

#include <QFileDialog>

namespace orvalt {

// Fills both functions with Qt's static modal dialogs; each returns an empty string when the user
// cancels, which the callers take as doing nothing.
FileDialogs StandardFileDialogs() {
    FileDialogs dialogs;
    dialogs.ChooseLogFile = [](QWidget* parent) {
        // An empty directory leaves the starting folder to Qt.
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Open a log file"), QString(),
                                            QStringLiteral("Text files (*.txt *.log);;All files (*)"));
    };
    dialogs.ChooseCsvFile = [](QWidget* parent, const QString& proposedPath) {
        // proposedPath gives both the starting folder and the suggested file name.
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Write CSV file"), proposedPath,
                                            QStringLiteral("CSV files (*.csv);;All files (*)"));
    };
    return dialogs;
}

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
// Starts the program: the application with its look, then the main window.
#include <QApplication>
#include <QStringList>

#include "form1.h"
#include "look.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    orvalt::ConfigureApplication(app);
    orvalt::Form1 window;
    window.show();
    // "orvalt FILE", as a file manager's "Open with" starts it: a log or a
    // recording, opened as the File menu would.
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) window.OpenFile(arguments.at(1));
    return QApplication::exec();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Starts the program: the application with its look, then the main window.
#include <QApplication>

#include "form1.h"
#include "look.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    orvalt::ConfigureApplication(app);
    orvalt::Form1 window;
    window.show();
    return QApplication::exec();
}

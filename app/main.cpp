// SPDX-License-Identifier: GPL-3.0-or-later
// Starts the program: the application with its look, then the main window.
#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>

#include "form1.h"
#include "look.h"

namespace {

constexpr const char* Usage =
    "Usage: orvalt [FILE]\n"
    "Show the XW-3 (CAS-9) CW telemetry beacon decoder's window. FILE, a decoder log\n"
    "or a recording, is opened at once, as the File menu would open it.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the program's version and exit\n"
    "\n"
    "Qt's own options (such as -platform) are taken as well.\n";

}  // namespace

int main(int argc, char* argv[]) {
    // Answered as command-line programs do, before any window or sound
    // system starts.
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[k], "--version") == 0) {
            std::fputs("orvalt " ORVALT_VERSION "\n", stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    orvalt::ConfigureApplication(app);
    // Qt has taken its own options out; another one is a mistake, not a file.
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1 && arguments.at(1).startsWith(QLatin1String("--"))) {
        std::fprintf(stderr, "orvalt: unknown option '%s'\nTry 'orvalt --help'.\n",
                     arguments.at(1).toLocal8Bit().constData());
        return 2;
    }
    orvalt::Form1 window;
    window.show();
    // "orvalt FILE", as a file manager's "Open with" starts it: a log or a
    // recording, opened as the File menu would.
    if (arguments.size() > 1) window.OpenFile(arguments.at(1));
    return QApplication::exec();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Shows the Signal window on a made-up twelve-minute pass with a live status
// line, for docs/signal.png, zoomed in by ZOOM steps of + (none unless
// given), and quits after SECONDS (15 unless given). Under Xvfb:
//   Xvfb :99 &  DISPLAY=:99 orvalt_signal_shot &  sleep 5
//   DISPLAY=:99 import -window root signal.png
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <cstdlib>

#include "look.h"
#include "signal_window.h"
#include "waterfall_testkit.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    orvalt::ConfigureApplication(app);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 15;
    const int zoom = argc > 2 ? std::atoi(argv[2]) : 0;

    orvalt::testkit::SyntheticPass pass;
    pass.Seconds = 12 * 60;
    const orvalt::audio::Waterfall waterfall = orvalt::testkit::MakeSyntheticWaterfall(pass);
    orvalt::SignalWindow window;
    // 2024-05-01T12:00:07Z; numbers as the archive might have them.
    window.ShowRecording(waterfall, 1714564807, orvalt::testkit::NumberRecords(waterfall, 412),
                         QStringLiteral("2024-05-01T12-00-07.wav"));
    window.SetLiveStatus(QStringLiteral("VVV DE TEST 73 HI HI"), 19.6, 17.2, -21.4, 1164.0, true);
    window.move(0, 0);
    window.show();
    for (int step = 0; step < zoom; ++step) {
        QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, QStringLiteral("+"));
        QApplication::sendEvent(&window, &plus);
    }
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    return app.exec();
}

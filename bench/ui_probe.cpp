// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the program's start in a process of its own and prints one figure:
//   ui_probe startup   milliseconds from the start of main to the first paint
//   ui_probe memory    peak resident size in KiB after 100 pasted records
// The window benchmarks start it, since neither figure can be taken twice in
// one process.
#include <sys/resource.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "form1.h"
#include "look.h"
#include "ui_bench_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes the first paint of the window; the zero timer fires once that whole
// repaint, children included, has been done.
class FirstPaint : public QObject {
  public:
    explicit FirstPaint(Clock::time_point start) : start_(start) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, [this] {
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
                std::printf("%.3f\n", ms);
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    Clock::time_point start_;
    bool seen_ = false;
};

long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char* argv[]) {
    const Clock::time_point start = Clock::now();
    if (argc != 2 || (std::strcmp(argv[1], "startup") != 0 && std::strcmp(argv[1], "memory") != 0)) {
        std::fprintf(stderr, "usage: ui_probe startup|memory\n");
        return 2;
    }
    const bool startup = std::strcmp(argv[1], "startup") == 0;

    QApplication app(argc, argv);
    orvalt::ConfigureApplication(app);
    QTemporaryDir folder;
    orvalt::Form1 window(folder.path());
    FirstPaint firstPaint(start);
    if (startup) {
        window.installEventFilter(&firstPaint);
        window.show();
        return QApplication::exec();
    }

    window.show();
    QCoreApplication::processEvents();
    auto* input = window.findChild<QPlainTextEdit*>(QStringLiteral("Text3"));
    input->insertPlainText(orvalt::bench::BeaconText().Records(100));
    QCoreApplication::processEvents();
    window.repaint();
    std::printf("%ld\n", PeakResidentKiB());
    return 0;
}

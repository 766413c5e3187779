// SPDX-License-Identifier: GPL-3.0-or-later
// Draws docs/history.png: the History window on two days of made-up passes
// in a temporary folder, with the transmitter temperature chosen and one
// doubtful record. Usage: orvalt_history_shot OUTPUT.png (under a display
// or xvfb-run, so the picture has the desktop's fonts).
#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "archive.h"
#include "history_window.h"
#include "look.h"

namespace {

// 2024-05-01T00:00:00Z.
constexpr std::int64_t Day1 = 1714521600;
// "UHF TX PA Temperature" [C]: it climbs while the beacon keys during a pass.
constexpr int Temperature = 19;

struct ShotPass {
    std::int64_t Start;
    int Records;
    double Cold;  // degrees at the start of the pass
    const char* Origin;
};

std::string Line(int frame, double temperature, double busVolts, bool doubtful) {
    std::string line = std::string(orvalt::RecordHeader) + std::string(90, '0');
    auto put = [&line](int channel, int value) {
        const orvalt::ChannelInfo& info = orvalt::ChannelTable[static_cast<std::size_t>(channel)];
        std::string digits = std::to_string(value);
        digits.insert(0, static_cast<std::size_t>(info.Width) - digits.size(), '0');
        line.replace(static_cast<std::size_t>(info.Position - 1), digits.size(), digits);
    };
    put(0, frame);
    put(Temperature, static_cast<int>(std::lround(temperature)));
    put(24, static_cast<int>(std::lround(busVolts * 10)));
    if (doubtful) {
        // "23X": reading stops at the stray character, so the value stays 23.
        const auto at = static_cast<std::size_t>(orvalt::ChannelTable[Temperature].Position - 1);
        line[at] = line[at + 1];
        line[at + 1] = line[at + 2];
        line[at + 2] = 'X';
    }
    return line;
}

bool Build(const std::filesystem::path& file) {
    const ShotPass passes[] = {
        {Day1 + 2 * 3600 + 840, 22, 14, "2024-05-01.txt"},  {Day1 + 4 * 3600 + 480, 26, 16, "2024-05-01.txt"},
        {Day1 + 13 * 3600 + 1500, 18, 19, "sound card"},    {Day1 + 15 * 3600 + 1020, 28, 21, "sound card"},
        {Day1 + 26 * 3600 + 300, 20, 13, "2024-05-02.txt"}, {Day1 + 28 * 3600 + 60, 27, 15, "2024-05-02.txt"},
        {Day1 + 37 * 3600 + 1800, 24, 20, "paste"},         {Day1 + 39 * 3600 + 1200, 25, 22, "sound card"},
    };
    std::vector<std::string> lines;
    std::vector<std::int64_t> times;
    std::vector<const char*> origins;
    for (const ShotPass& pass : passes) {
        for (int r = 0; r < pass.Records; ++r) {
            const double warming = 9 * (1 - std::exp(-r / 9.0));
            const double ripple = 0.8 * std::sin(r * 1.7 + static_cast<double>(pass.Start % 7));
            const bool doubtful = pass.Origin == std::string_view("sound card") && r == pass.Records / 2;
            lines.push_back(Line(static_cast<int>(lines.size() % 1000), pass.Cold + warming + ripple,
                                 27.5 - 0.04 * r, doubtful));
            times.push_back(pass.Start + r * 24);
            origins.push_back(pass.Origin);
        }
    }
    std::vector<orvalt::NewRecord> batch;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        batch.push_back(
            {lines[k], orvalt::ReceptionTime::FromUtc(times[k]), orvalt::TimeSource::Stamp, origins[k]});
    }
    auto archive = orvalt::Archive::Open(file);
    return archive && archive->Add(batch, Day1 + 2 * 86400);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    orvalt::ConfigureApplication(app);
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvalt_history_shot OUTPUT.png\n");
        return 2;
    }
    QTemporaryDir folder;
    const std::filesystem::path file = std::filesystem::path(folder.path().toStdString()) / "archive.sqlite";
    if (!folder.isValid() || !Build(file)) return 1;
    orvalt::HistoryWindow window(
        file, [](auto, auto) { return QString(); }, QLocale(QLocale::English));
    window.findChild<QComboBox*>(QStringLiteral("HistoryChannel"))->setCurrentIndex(Temperature);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    QTest::qWait(400);  // the read after the first layout
    return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Beacon text for the window benchmarks: record lines as an operator copies
// them and the chatter of a decoder log between them, always the same text.
#pragma once

#include <QString>
#include <cstdint>
#include <string_view>

namespace orvalt::bench {

class BeaconText {
  public:
    // A record: header, then 30 groups of digits and cut letters with blanks.
    QString Record() {
        static constexpr std::string_view symbols = "0123456789TAUVEBDN";
        QString line = QStringLiteral("CAS9DFHDFH");
        for (int group = 0; group < 30; ++group) {
            line += QLatin1Char(' ');
            for (int k = 0; k < 3; ++k) {
                line += QLatin1Char(symbols[Next(static_cast<std::uint32_t>(symbols.size()))]);
            }
        }
        return line;
    }

    // count records, one a line, CR LF after each.
    QString Records(int count) {
        QString text;
        for (int k = 0; k < count; ++k) {
            text += Record() + QStringLiteral("\r\n");
        }
        return text;
    }

    // A decoder log of at least bytes: a record in every third line, time
    // stamps and signal reports in the others.
    QString Log(qsizetype bytes) {
        QString text;
        int line = 0;
        while (text.size() < bytes) {
            if (line % 3 == 0) {
                text += Record();
            } else {
                text += QStringLiteral("%1:%2:%3 UTC  CAS-9 435.715 MHz  S%4  QSB, copy %5%")
                            .arg(Next(24), 2, 10, QLatin1Char('0'))
                            .arg(Next(60), 2, 10, QLatin1Char('0'))
                            .arg(Next(60), 2, 10, QLatin1Char('0'))
                            .arg(Next(9) + 1)
                            .arg(Next(100));
            }
            text += QStringLiteral("\r\n");
            ++line;
        }
        return text;
    }

  private:
    std::uint32_t Next(std::uint32_t bound) {
        state_ = state_ * 1664525U + 1013904223U;
        return (state_ >> 8) % bound;
    }

    std::uint32_t state_ = 20240501U;
};

}  // namespace orvalt::bench

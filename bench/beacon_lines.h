// SPDX-License-Identifier: GPL-3.0-or-later
// Generated beacon text for the benchmarks: the same lines on every run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvalt::bench {

// Deterministic pseudo-random source of record lines.
class RecordSource {
  public:
    explicit RecordSource(std::uint32_t seed) : state_(seed) {}

    std::uint32_t Next(std::uint32_t bound) {
        state_ = state_ * 1664525U + 1013904223U;
        return (state_ >> 8) % bound;
    }

    // A record as an operator copies it: the header as given, then 30 groups
    // of three digits and cut letters with a blank between groups.
    std::string Record(std::string_view header) {
        static constexpr std::string_view symbols = "0123456789TAUVEBDN";
        std::string line(header);
        for (int group = 0; group < 30; ++group) {
            line += ' ';
            for (int k = 0; k < 3; ++k) line += symbols[Next(static_cast<std::uint32_t>(symbols.size()))];
        }
        return line;
    }

  private:
    std::uint32_t state_;
};

}  // namespace orvalt::bench

// SPDX-License-Identifier: GPL-3.0-or-later
// Record lines for the archive tests and their writer helper: the same seed
// gives the same line, different seeds practically always different lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "frame_format.h"

namespace orvalt::testkit {

// A complete normalised record of digits; with a stray channel, that
// channel's first character is replaced by an 'X', which makes it doubtful.
inline std::string RecordLine(std::uint64_t seed, int strayChannel = -1) {
    std::string line(RecordHeader);
    std::uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    while (line.size() < static_cast<std::size_t>(RecordLength)) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        line += static_cast<char>('0' + (state >> 33) % 10);
    }
    if (strayChannel >= 0) {
        line[static_cast<std::size_t>(ChannelTable[static_cast<std::size_t>(strayChannel)].Position - 1)] =
            'X';
    }
    return line;
}

// 2024-05-01T00:00:00Z: a midnight that is also a whole number of every
// envelope bucket width.
inline constexpr std::int64_t BaseTime = 1714521600;

// A fresh folder of its own for one test, removed afterwards, so tests run
// in parallel.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvalt-archive-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace orvalt::testkit

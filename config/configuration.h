// SPDX-License-Identifier: GPL-3.0-or-later
// Reading conf.ini: the snapshot folder prefix, the snapshot button choice and
// the archive's file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvalt {

enum class SnapshotButtonChoice { NotGiven, Show, Hide };

struct Configuration {
    std::string ImagePath;   // prefix of snapshot file names
    std::string ConfigPath;  // full path of conf.ini
    SnapshotButtonChoice SnapshotButton = SnapshotButtonChoice::NotGiven;
    // The record archive the key ARCHIVE names (relative to the program's
    // folder when not absolute); empty for the default in the user's data.
    std::string ArchivePath;
};

inline constexpr std::string_view ConfigFileName = "conf.ini";

// Only the first 1 MiB of conf.ini counts, so a huge file cannot stall
// start-up; a real one holds a few lines. A line cut by the limit is dropped,
// not read in part.
inline constexpr std::size_t ConfigReadLimit = std::size_t{1} << 20;

// Pure parse of the file's text; programFolder has no trailing separator.
Configuration ParseConfiguration(std::string_view text, std::string_view programFolder);

// Reads programFolder/conf.ini; a missing or unreadable file gives the defaults.
Configuration LoadConfiguration(const std::string& programFolder);

}  // namespace orvalt

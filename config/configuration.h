// Reading conf.ini: the snapshot folder prefix and the snapshot button choice.
#pragma once

#include <string>
#include <string_view>

namespace orvalt {

enum class SnapshotButtonChoice { NotGiven, Show, Hide };

struct Configuration {
    std::string ImagePath;   // prefix of snapshot file names
    std::string ConfigPath;  // full path of conf.ini
    SnapshotButtonChoice SnapshotButton = SnapshotButtonChoice::NotGiven;
};

// Pure parse of the file's text; programFolder has no trailing separator.
Configuration ParseConfiguration(std::string_view text, std::string_view programFolder);

// Reads programFolder/conf.ini; a missing or unreadable file gives the defaults.
Configuration LoadConfiguration(const std::string& programFolder);

}  // namespace orvalt

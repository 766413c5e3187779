// SPDX-License-Identifier: GPL-3.0-or-later
#include "configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace orvalt {

namespace {

// Only the space character counts as blank here; a tab stays part of the text.
std::string_view TrimSpaces(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// Keys and "YES" are case-insensitive; only ASCII a-z fold, so that UTF-8
// bytes never match by accident.
bool EqualsIgnoringCase(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != upper[i]) {
            return false;
        }
    }
    return true;
}

void ApplyLine(std::string_view line, std::string_view programFolder, Configuration& configuration) {
    // A comment needs "#" in the very first column, before any trimming.
    if (line.empty() || line.front() == '#') {
        return;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        return;
    }
    const std::string_view key = TrimSpaces(line.substr(0, equals));
    const std::string_view value = TrimSpaces(line.substr(equals + 1));
    if (EqualsIgnoringCase(key, "IMAGE_PATH")) {
        // Kept in the file's letter case: Linux file names are case-sensitive.
        // A relative path is taken from the program's folder, where conf.ini
        // lies, not from wherever the program happened to be started.
        configuration.ImagePath = value.starts_with('/') || value.empty()
                                      ? std::string(value)
                                      : std::string(programFolder) + '/' + std::string(value);
    } else if (EqualsIgnoringCase(key, "ARCHIVE")) {
        configuration.ArchivePath = value.starts_with('/') || value.empty()
                                        ? std::string(value)
                                        : std::string(programFolder) + '/' + std::string(value);
    } else if (EqualsIgnoringCase(key, "SCREENSHOT")) {
        configuration.SnapshotButton =
            EqualsIgnoringCase(value, "YES") ? SnapshotButtonChoice::Show : SnapshotButtonChoice::Hide;
    }
}

// The first ConfigReadLimit bytes of a regular file, cut after the last
// complete line when the file is longer or a read fails part-way; nothing when
// the file cannot be opened or is no regular file (a folder, or a FIFO that
// would block start-up).
std::optional<std::string> ReadConfigText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte beyond the limit tells a file of exactly the limit from a longer one.
    std::string text(ConfigReadLimit + 1, '\0');
    std::size_t size = 0;
    bool complete = false;
    while (size < text.size()) {
        const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            complete = (got == 0);
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    text.resize(size);
    if (!complete || size > ConfigReadLimit) {
        const auto lastLineEnd = std::string_view(text).substr(0, ConfigReadLimit).rfind('\n');
        text.resize(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
    }
    return text;
}

}  // namespace

Configuration ParseConfiguration(std::string_view text, std::string_view programFolder) {
    Configuration configuration;
    configuration.ImagePath = std::string(programFolder) + '/';
    configuration.ConfigPath = configuration.ImagePath + std::string(ConfigFileName);

    // A file saved by an editor that marks UTF-8 starts with the mark; it is
    // no part of the first key.
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(byteOrderMark)) text.remove_prefix(byteOrderMark.size());

    // Lines end at LF; a CR just before the line end (CR LF, or a lone CR at
    // the end of the text) is no part of the line.
    while (!text.empty()) {
        const auto lineEnd = text.find('\n');
        std::string_view line = text.substr(0, lineEnd);
        text = (lineEnd == std::string_view::npos) ? std::string_view{} : text.substr(lineEnd + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        ApplyLine(line, programFolder, configuration);
    }
    return configuration;
}

Configuration LoadConfiguration(const std::string& programFolder) {
    const std::string path = programFolder + '/' + std::string(ConfigFileName);
    const std::optional<std::string> text = ReadConfigText(path);
    return ParseConfiguration(text ? std::string_view(*text) : std::string_view{}, programFolder);
}

}  // namespace orvalt

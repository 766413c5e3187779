// SPDX-License-Identifier: GPL-3.0-or-later
#include "log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "utf8.h"

namespace orvalt {

namespace {

LogFileResult Refused(std::string error) { return {false, {}, std::move(error)}; }

std::string ErrorText(int error) { return std::generic_category().message(error); }

// Anything but a regular file is refused before it is read: a FIFO or a
// terminal would block the window for good, a device may never end.
std::string NotRegularReason(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "it is a FIFO, not a file";
    if (S_ISSOCK(mode)) return "it is a socket, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
    return "it is not a regular file";
}

// LF for CR LF and for a lone CR, as the box shows lines.
std::string WithLfLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

LogFileResult ReadLogFile(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return Refused(ErrorText(errno));
    if (!S_ISREG(status.st_mode)) return Refused(NotRegularReason(status.st_mode));

    // Non-blocking, in case the path was swapped for a FIFO since the look.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Refused(ErrorText(errno));
    std::string bytes;
    std::string error;
    if (::fstat(fd, &status) != 0) {
        error = ErrorText(errno);
    } else if (!S_ISREG(status.st_mode)) {
        error = NotRegularReason(status.st_mode);
    } else {
        // One byte more than the limit tells an oversized file even where the
        // size changed since the look.
        bytes.resize(LogFileLimitBytes + 1);
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                error = ErrorText(errno);
                break;
            }
            if (count == 0) break;
            filled += static_cast<std::size_t>(count);
        }
        bytes.resize(filled);
    }
    ::close(fd);
    if (!error.empty()) return Refused(error);
    if (bytes.size() > LogFileLimitBytes) return Refused("it is larger than " + LogFileLimitText());
    if (bytes.find('\0') != std::string::npos) return Refused("it is not a text file (it holds NUL bytes)");

    // Valid UTF-8 as a whole, else Latin-1: an old decoder's log with one
    // accented letter in a comment must not turn into replacement characters.
    const std::string_view text = WithoutByteOrderMark(bytes);
    const std::string utf8 = IsValidUtf8(text) ? std::string(text) : Latin1ToUtf8(text);
    return {true, WithLfLineEnds(utf8), {}};
}

std::string LogFileErrorText(const std::string& path, const std::string& error) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return (name.empty() ? path : name) + " was not opened: " + error;
}

}  // namespace orvalt

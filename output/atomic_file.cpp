// SPDX-License-Identifier: GPL-3.0-or-later
#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace orvalt {

namespace {

// Tries for a free temporary name; a clash is already unlikely with 32 random bits.
constexpr int TemporaryNameTries = 16;

// A free name beside the target, hidden and unique; created with O_EXCL so no
// other file is ever taken over, and with mode 0666 so the user's umask
// decides the file's permissions as for any new file.
int CreateTemporary(const std::string& path, std::string& temporaryPath) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string prefix = path.substr(0, nameStart) + '.' + path.substr(nameStart) + '.';

    // Two writers at the same moment (other processes, other threads) start
    // from different names; O_EXCL and the retries settle any clash.
    std::mt19937 random(static_cast<std::mt19937::result_type>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid() ^
        std::hash<std::thread::id>{}(std::this_thread::get_id())));
    int fd = -1;
    for (int attempt = 0; attempt < TemporaryNameTries; ++attempt) {
        char suffix[9];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        temporaryPath = prefix + suffix;
        fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            break;
        }
    }
    return fd;
}

// 0 when every byte went out, else the errno of the failing call.
int WriteAll(int fd, std::string_view bytes, const AtomicFileCalls& calls) {
    while (!bytes.empty()) {
        const std::ptrdiff_t written = calls.Write ? calls.Write(fd, bytes.data(), bytes.size())
                                                   : ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
            // No progress and no reason given: stop rather than spin.
            return EIO;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace

int WriteFileAtomically(const std::string& path, std::string_view bytes, const AtomicFileCalls& calls) {
    std::string temporaryPath;
    const int fd = CreateTemporary(path, temporaryPath);
    if (fd < 0) {
        return errno;
    }

    int error = WriteAll(fd, bytes, calls);
    // Synced before the rename, so a crash cannot leave an empty file in
    // place of the old one.
    if (error == 0 && (calls.Sync ? calls.Sync(fd) : ::fsync(fd)) != 0) {
        error = errno;
    }
    // Closed once whatever happened: on Linux the descriptor is gone even when
    // close fails, and a late write error (a full disk, a network folder) can
    // first show here.
    if ((calls.Close ? calls.Close(fd) : ::close(fd)) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporaryPath.c_str());
    }
    return error;
}

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
#include "atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>
#include <thread>

namespace orvalt {

namespace {

// Tries for a free temporary name; a clash is already unlikely with 32 random bits.
constexpr int TemporaryNameTries = 16;

// The same limit as the kernel's for a path of symbolic links (MAXSYMLINKS).
constexpr int MaxLinkHops = 40;

std::string ErrorText(int error) { return std::generic_category().message(error); }

AtomicFileResult Failure(int error) { return {error, ErrorText(error)}; }

std::string FolderPrefix(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a write to path reaches: path itself, or the end of its chain of
// symbolic links, which may not exist yet.
struct Target {
    std::string Path;
    bool Exists = false;
    struct stat Info {};
    int Errno = 0;
};

Target ResolveTarget(const std::string& path) {
    Target target{path};
    for (int hop = 0; hop <= MaxLinkHops; ++hop) {
        if (::lstat(target.Path.c_str(), &target.Info) != 0) {
            if (errno != ENOENT) {
                target.Errno = errno;
            }
            return target;
        }
        if (!S_ISLNK(target.Info.st_mode)) {
            target.Exists = true;
            return target;
        }
        char link[PATH_MAX];
        const ssize_t length = ::readlink(target.Path.c_str(), link, sizeof link);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof link) {
            target.Errno = length < 0 ? errno : ENAMETOOLONG;
            return target;
        }
        const std::string next(link, static_cast<std::size_t>(length));
        // A relative link counts from the folder the link lies in.
        target.Path = !next.empty() && next.front() == '/' ? next : FolderPrefix(target.Path) + next;
    }
    target.Errno = ELOOP;
    return target;
}

std::string KindOf(mode_t mode) {
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    return S_ISSOCK(mode) ? "a socket" : "no regular file";
}

// A free name beside the target, created with O_EXCL so no other file is ever
// taken over. The name is short and fixed in length, so it fits wherever the
// target's own name fits, even one of the longest a folder allows.
int CreateTemporary(const std::string& folder, const AtomicFileCalls& calls, std::string& temporaryPath) {
    // Two writers at the same moment (other processes, other threads) start
    // from different names; O_EXCL and the retries settle any clash.
    std::mt19937 random(static_cast<std::mt19937::result_type>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid() ^
        std::hash<std::thread::id>{}(std::this_thread::get_id())));
    int fd = -1;
    for (int attempt = 0; attempt < TemporaryNameTries; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".orvalt-%08x.tmp", static_cast<unsigned>(random()));
        temporaryPath = folder + name;
        if (calls.Temporary) {
            calls.Temporary(temporaryPath);
        }
        // 0666, so the user's umask decides a new file's permissions.
        fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (fd < 0 && calls.Temporary) {
        const int error = errno;
        calls.Temporary({});
        errno = error;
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

// Makes the rename itself durable, so the new file is there after a crash;
// a folder that cannot be synced (some network file systems) is no failure.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

AtomicFileResult ReplaceFileAtomically(const std::string& path, std::string_view bytes,
                                       const AtomicFileCalls& calls) {
    const Target target = ResolveTarget(path);
    if (target.Errno != 0) {
        return Failure(target.Errno);
    }
    if (target.Exists && S_ISDIR(target.Info.st_mode)) {
        return Failure(EISDIR);
    }
    // Renaming over a device or a FIFO would take it away from everyone else
    // (as root, even /dev/null): such a choice is refused, not replaced.
    if (target.Exists && !S_ISREG(target.Info.st_mode)) {
        // The caller names the path it was given; a link's target is named here.
        const std::string what = target.Path == path ? "it" : target.Path;
        return {EINVAL, what + " is " + KindOf(target.Info.st_mode) + ", not a regular file"};
    }

    const std::string folder = FolderPrefix(target.Path);
    std::string temporaryPath;
    const int fd = CreateTemporary(folder, calls, temporaryPath);
    if (fd < 0) {
        return Failure(errno);
    }

    int error = 0;
    // A replaced file keeps its permissions: a report the user made private stays private.
    if (target.Exists && ::fchmod(fd, target.Info.st_mode & 07777) != 0) {
        error = errno;
    }
    if (error == 0) {
        error = WriteAll(fd, bytes, calls);
    }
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
    if (error == 0 && ::rename(temporaryPath.c_str(), target.Path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporaryPath.c_str());
    }
    if (calls.Temporary) {
        calls.Temporary({});
    }
    if (error != 0) {
        return Failure(error);
    }
    SyncFolder(folder);
    return {};
}

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file in one step: written beside it, synced, renamed over it.
// The one writer of the text report, the CSV export and the converter's PNG;
// standard library and POSIX only, so every program can link it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orvalt {

// The calls the writer makes on its open temporary file, each with the
// semantics of the POSIX call of that name (-1 and errno on failure); an empty
// member means the system's call. Tests set one to provoke a full disk or a
// failing close, which permissions cannot deny to root.
struct AtomicFileCalls {
    std::function<std::ptrdiff_t(int fd, const void* data, std::size_t size)> Write;
    std::function<int(int fd)> Sync;
    std::function<int(int fd)> Close;
    // Told the temporary file's path just before the file is created, and an
    // empty path once it is renamed or removed: a program that may be ended
    // by a signal keeps it to remove the file then.
    std::function<void(const std::string& temporaryPath)> Temporary;
};

struct AtomicFileResult {
    int Errno = 0;      // of the step that failed; 0 when written
    std::string Error;  // why it was not written, for the user; empty when it was
    bool Written() const { return Error.empty(); }
};

// Writes bytes to path through a hidden temporary file in the folder of the
// file that is replaced, then renames it over that file.
// - A symbolic link at path is followed: the file it leads to is replaced and
//   the link stays a link.
// - A file that is replaced keeps its permission bits; a new file gets 0666
//   less the umask, as any new file.
// - Anything but a regular file at path (folder, device, FIFO, socket) is
//   refused and left alone; a folder with EISDIR, the others with EINVAL.
// On failure path and its folder are as they were and no temporary file is left.
AtomicFileResult ReplaceFileAtomically(const std::string& path, std::string_view bytes,
                                       const AtomicFileCalls& calls = {});

}  // namespace orvalt

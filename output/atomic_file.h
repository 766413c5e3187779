// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file in one step: written beside it, synced, renamed over it.
// Shared by the text report and the CSV export.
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
};

// Writes bytes to path through a hidden temporary file in the same folder
// (".<name>.<8 hex digits>"), then renames it over path. Returns 0 when path
// holds the bytes, else the errno of the step that failed; then path and its
// folder are as they were and no temporary file is left behind.
int WriteFileAtomically(const std::string& path, std::string_view bytes, const AtomicFileCalls& calls = {});

}  // namespace orvalt

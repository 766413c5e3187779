// SPDX-License-Identifier: GPL-3.0-or-later
// A write that meets a full disk: the real full device's answer to the
// writer's own bytes, which no permission can give root.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "atomic_file.h"

namespace orvalt::testkit {

inline std::ptrdiff_t WriteToFullDisk(int, const void* data, std::size_t size) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    const ssize_t written = ::write(full, data, size);
    const int error = errno;
    ::close(full);
    errno = error;
    return written;
}

}  // namespace orvalt::testkit

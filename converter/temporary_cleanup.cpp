// SPDX-License-Identifier: GPL-3.0-or-later
#include "temporary_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

namespace orvalt {
namespace {

constexpr std::array<int, 2> CleanedUpSignals{SIGTERM, SIGINT};

// A signal handler can reach nothing but static storage, so the path lives
// here, computed in full before the file exists; the handler only reads it.
// Armed is cleared while the path is rewritten, so a signal in between never
// sees half a path.
volatile std::sig_atomic_t armed = 0;
char trackedPath[PATH_MAX];
std::array<struct sigaction, CleanedUpSignals.size()> previousActions{};

// Only async-signal-safe calls: unlink, signal, raise.
extern "C" void RemoveTemporaryAndRaise(int signal) {
    if (armed != 0) {
        ::unlink(trackedPath);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

TemporaryFileCleanup::TemporaryFileCleanup() {
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndRaise;
    // Both signals held off while one is handled: the file is removed once.
    sigemptyset(&action.sa_mask);
    for (const int signal : CleanedUpSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (std::size_t i = 0; i < CleanedUpSignals.size(); ++i) {
        ::sigaction(CleanedUpSignals[i], &action, &previousActions[i]);
    }
}

TemporaryFileCleanup::~TemporaryFileCleanup() {
    armed = 0;
    for (std::size_t i = 0; i < CleanedUpSignals.size(); ++i) {
        ::sigaction(CleanedUpSignals[i], &previousActions[i], nullptr);
    }
}

void TemporaryFileCleanup::Track(const std::string& path) {
    armed = 0;
    // Keeps the compiler from moving the copy across the flag.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (path.empty() || path.size() >= sizeof trackedPath) {
        return;
    }
    std::memcpy(trackedPath, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    armed = 1;
}

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's child process, watched with or without a pidfd.
#include "converter_process.h"

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <cerrno>

namespace orvalt {
namespace {

// Each row picks how the child's exit is watched: through the system's pidfd_open, or through an
// opener that fails with the row's errno, so the process must watch the child without a pidfd.
struct WatchCase {
    const char* name;
    int pidFdError;  // 0: the system's pidfd_open; else it fails with this errno
};

void PrintTo(const WatchCase& row, std::ostream* os) { *os << row.name; }

class ConverterProcessWatch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(ConverterProcessWatch, ReportsTheExitAndReapsTheChild) {
    ConverterProcess::PidFdOpener opener;
    // An empty opener keeps the system's pidfd_open; a row with an errno gets a lambda that sets
    // it and returns -1, as a failed pidfd_open does.
    if (const int error = GetParam().pidFdError; error != 0) {
        opener = [error](pid_t) {
            errno = error;
            return -1;
        };
    }
    ConverterProcess process(nullptr, opener);
    QSignalSpy finished(&process, &ConverterProcess::Finished);

    // The script writes two lines to stderr, the first padded with blanks, and exits 7; Finished
    // must carry 7 and the first line trimmed.
    ASSERT_EQ(process.Start("/bin/sh", {"-c", "echo '  first line ' >&2; echo second >&2; exit 7"}), 0);
    const pid_t pid = process.Pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(finished.wait(20000));

    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 7);
    EXPECT_TRUE(finished.at(0).at(1).toBool());
    EXPECT_EQ(finished.at(0).at(2).toString(), "first line");
    EXPECT_FALSE(process.IsRunning());
    // Reaped: no zombie of it is left for anyone to wait for.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

INSTANTIATE_TEST_SUITE_P(Watch, ConverterProcessWatch,
                         ::testing::Values(WatchCase{"WithPidFd", 0}, WatchCase{"PidFdOpenMissing", ENOSYS},
                                           WatchCase{"PidFdOpenForbidden", EPERM}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConverterProcessStart, ReturnsTheReasonItCouldNotStart) {
    ConverterProcess process;
    // A path that cannot be run makes Start return its errno, here ENOENT, and leaves nothing
    // running.
    EXPECT_EQ(process.Start("/no/such/nconvert", {}), ENOENT);
    EXPECT_FALSE(process.IsRunning());
}

}  // namespace
}  // namespace orvalt

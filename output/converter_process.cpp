// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <vector>

extern char** environ;

namespace {

// glibc 2.36's <sys/pidfd.h> lacks C linkage in C++, so call the kernel directly.
int SystemPidFdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Enough for the first line of any message; the rest is read and dropped so
// a talkative child never blocks on a full pipe.
constexpr qsizetype KeptErrorBytes = 4096;

// posix_spawn's file actions, released on every path out of Start.
class FileActions {
  public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

namespace orvalt {

ConverterProcess::ConverterProcess(QObject* parent, PidFdOpener pidFdOpen)
    : QObject(parent), pidFdOpen_(pidFdOpen ? std::move(pidFdOpen) : SystemPidFdOpen) {}

// A running child is deliberately left running and finishes its conversion
// on its own.
ConverterProcess::~ConverterProcess() {
    if (pidFd_ >= 0) ::close(pidFd_);
    CloseErrorPipe();
}

int ConverterProcess::Start(const QString& program, const QStringList& args) {
    if (IsRunning()) return EBUSY;
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<std::size_t>(args.size()) + 1);
    storage.push_back(program.toLocal8Bit());
    for (const QString& arg : args) storage.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return errno;
    FileActions actions;
    posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // dup2 clears close-on-exec on the copy, so only descriptor 2 reaches the child.
    posix_spawn_file_actions_adddup2(actions.Get(), pipeEnds[1], STDERR_FILENO);

    pid_t pid = -1;
    // glibc reports a failed exec (missing, not executable, bad format) here.
    const int rc = ::posix_spawn(&pid, argv[0], actions.Get(), nullptr, argv.data(), environ);
    ::close(pipeEnds[1]);
    if (rc != 0) {
        ::close(pipeEnds[0]);
        return rc;
    }
    pid_ = pid;
    errorPipe_ = pipeEnds[0];
    ::fcntl(errorPipe_, F_SETFL, ::fcntl(errorPipe_, F_GETFL) | O_NONBLOCK);
    errorNotifier_ = new QSocketNotifier(errorPipe_, QSocketNotifier::Read, this);
    connect(errorNotifier_, &QSocketNotifier::activated, this, &ConverterProcess::ReadErrorOutput);

    pidFd_ = pidFdOpen_(pid);
    if (pidFd_ >= 0) {
        exitNotifier_ = new QSocketNotifier(pidFd_, QSocketNotifier::Read, this);
        connect(exitNotifier_, &QSocketNotifier::activated, this, &ConverterProcess::Reap);
    } else {
        // No pidfd (old kernel, seccomp, valgrind): ask after this child alone
        // now and then; waiting for any child would steal others' exit status.
        poll_ = new QTimer(this);
        poll_->setInterval(PollInterval);
        connect(poll_, &QTimer::timeout, this, &ConverterProcess::Reap);
        poll_->start();
    }
    return 0;
}

void ConverterProcess::ReadErrorOutput() {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(errorPipe_, chunk, sizeof chunk);
        if (n > 0) {
            const qsizetype room = KeptErrorBytes - errorOutput_.size();
            errorOutput_.append(chunk, std::min<qsizetype>(room, n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) CloseErrorPipe();  // every writer is gone
        return;                        // EAGAIN: all there is for now
    }
}

void ConverterProcess::CloseErrorPipe() {
    if (errorNotifier_ != nullptr) {
        errorNotifier_->setEnabled(false);
        errorNotifier_->deleteLater();
        errorNotifier_ = nullptr;
    }
    if (errorPipe_ >= 0) {
        ::close(errorPipe_);
        errorPipe_ = -1;
    }
}

void ConverterProcess::Reap() {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return;  // still running: the pidfd or the timer comes back

    if (exitNotifier_ != nullptr) {
        exitNotifier_->setEnabled(false);
        exitNotifier_->deleteLater();
        exitNotifier_ = nullptr;
    }
    if (poll_ != nullptr) {
        poll_->stop();
        poll_->deleteLater();
        poll_ = nullptr;
    }
    if (pidFd_ >= 0) {
        ::close(pidFd_);
        pidFd_ = -1;
    }
    pid_ = -1;
    // What the child wrote just before it ended may not have been read yet.
    if (errorPipe_ >= 0) ReadErrorOutput();
    CloseErrorPipe();
    const qsizetype lineEnd = errorOutput_.indexOf('\n');
    const QString firstLine =
        QString::fromLocal8Bit(lineEnd < 0 ? errorOutput_ : errorOutput_.left(lineEnd)).trimmed();
    errorOutput_.clear();
    if (r > 0 && WIFEXITED(status))
        emit Finished(WEXITSTATUS(status), true, firstLine);
    else
        emit Finished(-1, false, firstLine);
}

}  // namespace orvalt

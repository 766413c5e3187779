#include "converter_process.h"

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace {
// glibc 2.36's <sys/pidfd.h> lacks C linkage in C++, so call the kernel directly.
int PidFdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
}  // namespace

namespace orvalt {

ConverterProcess::ConverterProcess(QObject* parent) : QObject(parent) {}

// The child is deliberately left running: it is reparented to init and
// finishes its conversion on its own.
ConverterProcess::~ConverterProcess() {
    if (pidFd_ >= 0) ::close(pidFd_);
}

bool ConverterProcess::Start(const QString& program, const QStringList& args, QString* error) {
    if (IsRunning()) {
        if (error) *error = QStringLiteral("a conversion is still running");
        return false;
    }
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<std::size_t>(args.size()) + 1);
    storage.push_back(program.toLocal8Bit());
    for (const QString& arg : args) storage.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(rc));
        return false;
    }
    pid_ = pid;
    pidFd_ = PidFdOpen(pid);
    if (pidFd_ < 0) {
        // Without a pidfd there is no way to watch the child without blocking;
        // it still converts, but its result stays unknown.
        pid_ = -1;
        QMetaObject::invokeMethod(
            this, [this] { emit Finished(-1, false); }, Qt::QueuedConnection);
        return true;
    }
    notifier_ = new QSocketNotifier(pidFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ConverterProcess::Reap);
    return true;
}

void ConverterProcess::Reap() {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return;  // woken early; the pidfd fires again when it ends

    notifier_->setEnabled(false);
    notifier_->deleteLater();
    notifier_ = nullptr;
    ::close(pidFd_);
    pidFd_ = -1;
    pid_ = -1;
    if (r > 0 && WIFEXITED(status))
        emit Finished(WEXITSTATUS(status), true);
    else
        emit Finished(-1, false);
}

}  // namespace orvalt

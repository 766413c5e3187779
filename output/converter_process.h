// SPDX-License-Identifier: GPL-3.0-or-later
// Starts the PNG converter as a child process of its own and tells when it
// ends. Written on posix_spawn rather than QProcess because QProcess kills its
// child when it is destroyed, and a conversion must finish even when the user
// quits the program right after a snapshot. No shell is involved: the program
// and its arguments go to exec as they are. The child reads nothing, its
// standard output goes to /dev/null and its error output into a pipe, so it
// never writes over the terminal the program was started from.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

class QSocketNotifier;
class QTimer;

namespace orvalt {

class ConverterProcess : public QObject {
    Q_OBJECT

  public:
    // pidfd_open(2) for a child: a descriptor that becomes readable when it
    // ends, or -1 and errno. Tests give one that fails as on an old kernel,
    // under seccomp or valgrind; empty means the system's.
    using PidFdOpener = std::function<int(pid_t pid)>;

    // Without a pidfd the child is looked at this often, so it is still
    // reaped and its exit status known.
    static constexpr std::chrono::milliseconds PollInterval{100};

    explicit ConverterProcess(QObject* parent = nullptr, PidFdOpener pidFdOpen = {});
    ~ConverterProcess() override;

    // Starts program with args without waiting. Returns 0 when it runs, else
    // the errno of why it could not be started (ENOENT: there is no such
    // program; EACCES, ENOEXEC, ...: it is there but cannot be run).
    int Start(const QString& program, const QStringList& args);

    bool IsRunning() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

  signals:
    // exitCode is meaningful only when normalExit is true; firstErrorLine is
    // the first line the child wrote to its error output, or empty.
    void Finished(int exitCode, bool normalExit, const QString& firstErrorLine);

  private:
    void Reap();
    void ReadErrorOutput();
    void CloseErrorPipe();

    PidFdOpener pidFdOpen_;
    pid_t pid_ = -1;
    int pidFd_ = -1;
    int errorPipe_ = -1;
    QByteArray errorOutput_;  // the start of the child's error output
    QSocketNotifier* exitNotifier_ = nullptr;
    QSocketNotifier* errorNotifier_ = nullptr;
    QTimer* poll_ = nullptr;
};

}  // namespace orvalt

// Starts the PNG converter as a child process of its own and tells when it
// ends. Written on posix_spawn rather than QProcess because QProcess kills its
// child when it is destroyed, and a conversion must finish even when the user
// quits the program right after a snapshot. No shell is involved: the program
// and its arguments go to exec as they are.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;

namespace orvalt {

class ConverterProcess : public QObject {
    Q_OBJECT

  public:
    explicit ConverterProcess(QObject* parent = nullptr);
    ~ConverterProcess() override;

    // Starts program with args without waiting. Returns false, with the reason
    // in *error, when the program could not be started at all.
    bool Start(const QString& program, const QStringList& args, QString* error);

    bool IsRunning() const { return pid_ > 0; }

  signals:
    // exitCode is meaningful only when normalExit is true.
    void Finished(int exitCode, bool normalExit);

  private:
    void Reap();

    pid_t pid_ = -1;
    int pidFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
#include "snapshot.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <cstring>

#include "png_name.h"

namespace orvalt {

namespace {

// "--" ends the options, so an image path beginning with "-" stays a file name.
const QString ConverterArgs[] = {QStringLiteral("-out"), QStringLiteral("png"),    QStringLiteral("-colors"),
                                 QStringLiteral("256"),  QStringLiteral("-quiet"), QStringLiteral("-D"),
                                 QStringLiteral("--")};

// Anything with this name, without following a symbolic link: a dangling
// link would otherwise look free, and writing through it creates its target.
bool Taken(const QString& path) {
    // Any lstat success counts as taken, whatever the entry is, and any lstat failure counts as
    // free.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Goes through the file system's byte encoding both ways, so PngPathFor works on the same bytes
// that name the file on disk.
QString PngFor(const QString& bitmapPath) {
    return QFile::decodeName(
        QByteArray::fromStdString(PngPathFor(QFile::encodeName(bitmapPath).toStdString())));
}

}  // namespace

// imagePath is joined with no separator added, so it must already end with one. The date gives
// day, month and four-digit year. When the .bmp or the .png it would convert to exists, _2, _3 and
// so on are tried, with no upper limit.
QString SnapshotBitmapPath(const QString& imagePath, const QDate& date) {
    const QString stem = imagePath + QStringLiteral("orvalt_") + date.toString(QStringLiteral("ddMMyyyy"));
    QString candidate = stem + QStringLiteral(".bmp");
    for (int n = 2; Taken(candidate) || Taken(PngFor(candidate)); ++n)
        candidate = stem + QLatin1Char('_') + QString::number(n) + QStringLiteral(".bmp");
    return candidate;
}

bool WriteBitmap(const QImage& image, const QString& path, QString* error) {
    // QSaveFile writes to a temporary file and only commit() puts it at path, so any failure below
    // leaves nothing at path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    // Qt writes every image that has no palette as a 24-bit BMP.
    QImageWriter writer(&file, "BMP");
    if (!writer.write(image)) {
        // A device error from the file is preferred, since the writer's own message then says
        // less.
        if (error) *error = file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

// A nconvert file in the program folder wins over one found on PATH. An empty string means neither
// was found.
QString FindConverter(const QString& programFolder) {
    const QFileInfo local(QDir(programFolder).filePath(QStringLiteral("nconvert")));
    if (local.isFile()) return local.absoluteFilePath();
    return QStandardPaths::findExecutable(QStringLiteral("nconvert"));
}

SnapshotTaker::SnapshotTaker(SnapshotSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {}

SnapshotResult SnapshotTaker::TakeSnapshot(const QImage& picture) {
    SnapshotResult result;
    // A null picture gives Saved false with an empty BitmapPath, and no status is emitted.
    if (picture.isNull()) return result;  // minimised: nothing to copy
    result.BitmapPath = SnapshotBitmapPath(settings_.ImagePath, settings_.Today());
    QString error;
    if (!WriteBitmap(picture, result.BitmapPath, &error)) {
        emit StatusChanged(result.BitmapPath + QStringLiteral(" could not be saved: ") + error);
        return result;
    }
    result.Saved = true;
    emit StatusChanged(result.BitmapPath + QStringLiteral(" saved"));
    // The conversion runs asynchronously, so the result only says whether it started. Its outcome
    // comes later as a StatusChanged message.
    StartConverter(result.BitmapPath, result);
    return result;
}

void SnapshotTaker::StartConverter(const QString& bitmapPath, SnapshotResult& result) {
    result.ConverterProgram = FindConverter(settings_.ProgramFolder);
    if (result.ConverterProgram.isEmpty()) {
        result.Converter = ConverterStart::NotFound;
        return;
    }
    // The process is parented to this taker. It is deleted at once when Start fails, and otherwise
    // later, from the Finished handler.
    auto* process = new ConverterProcess(this, settings_.PidFdOpen);
    QStringList args(std::begin(ConverterArgs), std::end(ConverterArgs));
    args << bitmapPath;
    const int error = process->Start(result.ConverterProgram, args);
    if (error != 0) {
        delete process;
        // ENOENT here means a missing interpreter, or the file vanished since it
        // was found: either way the converter that is there cannot be run.
        result.Converter = ConverterStart::NotRunnable;
        result.StartError = QString::fromLocal8Bit(std::strerror(error));
        return;
    }
    result.Converter = ConverterStart::Started;
    const QString pngPath = PngFor(bitmapPath);

    // Parented to the process, so the timer goes away with it. Being single shot, it reports a
    // slow conversion once at most.
    auto* slow = new QTimer(process);
    slow->setSingleShot(true);
    connect(
        slow, &QTimer::timeout, this,
        [this, pngPath, seconds = settings_.SlowConversionAfter.count() / 1000.0] {
            emit StatusChanged(
                pngPath +
                QStringLiteral(" is still being made: the converter has been running for %1 s").arg(seconds));
        });
    slow->start(settings_.SlowConversionAfter);

    connect(process, &ConverterProcess::Finished, this,
            [this, process, slow, bitmapPath, pngPath](int code, bool normal, const QString& errorLine) {
                // Stopping the timer first keeps a late "still being made" message from following
                // the final status.
                slow->stop();
                process->deleteLater();
                // Success needs a normal exit, code 0 and the PNG actually present. Otherwise the
                // bitmap is reported as kept, with the converter's error line appended only when
                // it has one.
                if (normal && code == 0 && QFileInfo(pngPath).isFile()) {
                    emit StatusChanged(pngPath + QStringLiteral(" converted and saved"));
                    return;
                }
                const QString reason = errorLine.isEmpty() ? QString() : QStringLiteral(": ") + errorLine;
                emit StatusChanged(pngPath + QStringLiteral(" could not be made") + reason +
                                   QStringLiteral("; ") + bitmapPath + QStringLiteral(" kept"));
            });
}

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
#include "log_file.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace orvalt {

namespace {

LogFileResult Refused(const QString& error) { return {false, QString(), error}; }

// Valid UTF-8 as a whole, else Latin-1: an old decoder's log with one
// accented letter in a comment must not turn into replacement characters.
QString DecodeText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        text = QString::fromLatin1(bytes);
    }
    return text;
}

}  // namespace

LogFileResult ReadLogFile(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) {
        return Refused(QStringLiteral("it is a folder"));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Refused(file.errorString());
    }
    // One byte more than the limit tells an oversized file even where the
    // size is not known in advance (a pipe, a device).
    const QByteArray bytes = file.read(LogFileLimitBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        return Refused(file.errorString());
    }
    if (bytes.size() > LogFileLimitBytes) {
        return Refused(QStringLiteral("it is larger than 5 MB"));
    }
    if (bytes.contains('\0')) {
        return Refused(QStringLiteral("it is not a text file (it holds NUL bytes)"));
    }

    QString text = DecodeText(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return {true, text, QString()};
}

QString LogFileErrorText(const QString& path, const QString& error) {
    const QString name = QFileInfo(path).fileName();
    return QStringLiteral("%1 was not opened: %2").arg(name.isEmpty() ? path : name, error);
}

}  // namespace orvalt

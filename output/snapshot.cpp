#include "snapshot.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QMessageBox>
#include <QPainter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QWidget>

#include "converter_process.h"

namespace orvalt {

namespace {

const QString ConverterArgs[] = {QStringLiteral("-out"), QStringLiteral("png"),    QStringLiteral("-colors"),
                                 QStringLiteral("256"),  QStringLiteral("-quiet"), QStringLiteral("-D")};

bool Exists(const QString& path) { return QFileInfo::exists(path); }

}  // namespace

QString SnapshotBitmapPath(const QString& imagePath, const QDate& date) {
    const QString stem = imagePath + QStringLiteral("orvalt_") + date.toString(QStringLiteral("ddMMyyyy"));
    QString candidate = stem + QStringLiteral(".bmp");
    for (int n = 2; Exists(candidate) || Exists(PngPathFor(candidate)); ++n)
        candidate = stem + QLatin1Char('_') + QString::number(n) + QStringLiteral(".bmp");
    return candidate;
}

QString PngPathFor(const QString& bitmapPath) {
    QString png = bitmapPath;
    if (png.endsWith(QStringLiteral(".bmp")))
        png.chop(3);
    else
        png += QLatin1Char('.');
    return png + QStringLiteral("png");
}

bool WriteBitmap(const QImage& image, const QString& path, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    // Qt writes every image that has no palette as a 24-bit BMP.
    QImageWriter writer(&file, "BMP");
    if (!writer.write(image)) {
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

QString FindConverter(const QString& programFolder) {
    const QFileInfo local(QDir(programFolder).filePath(QStringLiteral("nconvert")));
    if (local.isFile() && local.isExecutable()) return local.absoluteFilePath();
    return QStandardPaths::findExecutable(QStringLiteral("nconvert"));
}

SnapshotTaker::SnapshotTaker(QWidget* clientArea, QString imagePath, QString programFolder, DateSource today,
                             QObject* parent)
    : QObject(parent),
      clientArea_(clientArea),
      imagePath_(std::move(imagePath)),
      programFolder_(std::move(programFolder)),
      today_(std::move(today)) {}

void SnapshotTaker::ResizeBuffer(const QSize& size) {
    if (size.isEmpty() || size == buffer_.size()) return;
    buffer_ = QImage(size, QImage::Format_RGB32);
    buffer_.fill(Qt::white);
}

void SnapshotTaker::CopyClientArea() {
    ResizeBuffer(clientArea_->size());
    if (buffer_.isNull()) return;
    QPainter painter(&buffer_);
    painter.drawPixmap(0, 0, clientArea_->grab());
}

void SnapshotTaker::TakeSnapshot() {
    CopyClientArea();
    if (buffer_.isNull()) return;  // minimised: nothing to copy
    const QString bitmapPath = SnapshotBitmapPath(imagePath_, today_());
    QString error;
    if (!WriteBitmap(buffer_, bitmapPath, &error)) {
        emit StatusChanged(bitmapPath + QStringLiteral(" could not be saved: ") + error);
        return;
    }
    emit StatusChanged(bitmapPath + QStringLiteral(" saved"));
    StartConverter(bitmapPath);
}

void SnapshotTaker::StartConverter(const QString& bitmapPath) {
    const QString program = FindConverter(programFolder_);
    auto* process = new ConverterProcess(this);
    QStringList args(std::begin(ConverterArgs), std::end(ConverterArgs));
    args << bitmapPath;
    QString error;
    if (program.isEmpty() || !process->Start(program, args, &error)) {
        delete process;
        QMessageBox box(QMessageBox::Information, QStringLiteral("Error"),
                        QStringLiteral("nconvert.exe not found"), QMessageBox::Ok, clientArea_->window());
        box.exec();
        return;
    }
    const QString pngPath = PngPathFor(bitmapPath);
    connect(process, &ConverterProcess::Finished, this,
            [this, process, bitmapPath, pngPath](int code, bool normal) {
                process->deleteLater();
                if (normal && code == 0 && QFileInfo(pngPath).isFile())
                    emit StatusChanged(pngPath + QStringLiteral(" converted and saved"));
                else
                    emit StatusChanged(pngPath + QStringLiteral(" could not be made; ") + bitmapPath +
                                       QStringLiteral(" kept"));
            });
}

}  // namespace orvalt

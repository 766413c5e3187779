// The window snapshot: copies the main window's client area into an
// off-screen buffer, saves it as a dated BMP under the image path and has the
// converter turn it into a 256-colour PNG, reporting each step as a status text.
#pragma once

#include <QDate>
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace orvalt {

// "orvalt_DDMMYYYY.bmp" behind the image path; when that bitmap or its PNG
// already exists, the next free "orvalt_DDMMYYYY_2.bmp", "_3", ... so a
// second snapshot of the day never destroys the first.
QString SnapshotBitmapPath(const QString& imagePath, const QDate& date);

// The PNG the converter writes for a bitmap: only the extension changes.
QString PngPathFor(const QString& bitmapPath);

// Writes a 24-bit BMP through a temporary file; on failure *error says why.
bool WriteBitmap(const QImage& image, const QString& path, QString* error);

// The converter: "nconvert" in the program's folder first, then on PATH.
// Empty when there is none.
QString FindConverter(const QString& programFolder);

class SnapshotTaker : public QObject {
    Q_OBJECT

  public:
    using DateSource = std::function<QDate()>;

    // clientArea is the widget whose pixels are copied (the area below the
    // menu bar); programFolder is where the converter is looked for first.
    SnapshotTaker(QWidget* clientArea, QString imagePath, QString programFolder, DateSource today,
                  QObject* parent = nullptr);

    // Keeps the buffer the size of the client area.
    void ResizeBuffer(const QSize& size);
    const QImage& Buffer() const { return buffer_; }

    // Copies the client area, as it is drawn now, into the buffer.
    void CopyClientArea();

    void TakeSnapshot();

  signals:
    void StatusChanged(const QString& text);

  private:
    void StartConverter(const QString& bitmapPath);

    QWidget* clientArea_;
    QString imagePath_;
    QString programFolder_;
    DateSource today_;
    QImage buffer_;  // Picture2
};

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
// The window snapshot without the window: saves a given picture as a dated
// BMP under the image path and has the converter turn it into a 256-colour
// PNG, reporting each step as a status text. What the converter's start
// failure looks like to the user (a message box) is the window's business:
// the result carries the reason.
#pragma once

#include <QDate>
#include <QImage>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

#include "converter_process.h"

namespace orvalt {

// "orvalt_DDMMYYYY.bmp" behind the image path; when anything at all (a file,
// a folder, a dangling symbolic link) is at that bitmap's name or its PNG's,
// the next free "orvalt_DDMMYYYY_2.bmp", "_3", ... so a second snapshot of
// the day never destroys the first.
QString SnapshotBitmapPath(const QString& imagePath, const QDate& date);

// Writes a 24-bit BMP through a temporary file; on failure *error says why.
bool WriteBitmap(const QImage& image, const QString& path, QString* error);

// The converter: "nconvert" in the program's folder first (when a file is
// there, runnable or not), then on PATH. Empty when there is none.
QString FindConverter(const QString& programFolder);

enum class ConverterStart {
    NotTried,     // no bitmap was saved
    Started,      // running; its verdict follows as a status text
    NotFound,     // neither in the program's folder nor on PATH
    NotRunnable,  // found, but exec refused it (StartError says why)
};

struct SnapshotResult {
    QString BitmapPath;  // empty when there was no picture
    bool Saved = false;
    ConverterStart Converter = ConverterStart::NotTried;
    QString ConverterProgram;  // the converter found, when one was
    QString StartError;        // with NotRunnable: the system's reason
};

struct SnapshotSettings {
    QString ImagePath;      // prefix of the bitmap's name, usually a folder ending in '/'
    QString ProgramFolder;  // where the converter is looked for first
    std::function<QDate()> Today;
    // A conversion still running after this long is told on the status line.
    std::chrono::milliseconds SlowConversionAfter{std::chrono::seconds(60)};
    ConverterProcess::PidFdOpener PidFdOpen;  // empty: the system's
};

class SnapshotTaker : public QObject {
    Q_OBJECT

  public:
    explicit SnapshotTaker(SnapshotSettings settings, QObject* parent = nullptr);

    // Saves picture and starts the converter on it. A null picture (a
    // minimised window) saves nothing and tells nothing.
    SnapshotResult TakeSnapshot(const QImage& picture);

  signals:
    void StatusChanged(const QString& text);

  private:
    void StartConverter(const QString& bitmapPath, SnapshotResult& result);

    SnapshotSettings settings_;
};

}  // namespace orvalt

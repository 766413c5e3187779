// SPDX-License-Identifier: GPL-3.0-or-later
// The window's look in one place: its colours, fonts and icon, and the
// application-wide set-up that the program and its tests share.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QApplication;
class QLabel;
class QLineEdit;
class QWidget;

namespace orvalt {

inline const QColor WindowGrey{240, 240, 240};
inline const QColor CaptionGrey{128, 128, 128};
inline const QColor UnitGrey{64, 64, 64};
inline const QColor StatusBlue{0, 0, 255};
inline const QColor PlainWhite{255, 255, 255};
inline const QColor MarkedYellow{255, 255, 192};
// A value decoded from a badly copied group; dark enough to read on white and
// on the marked yellow.
inline const QColor DoubtfulRed{204, 0, 0};
// A value read cleanly but outside what the channel can or usually shows.
// The text, not the background, turns amber, since the background already
// marks the charted channel; this dark amber keeps 5:1 contrast on white and
// 4.8:1 on the marked yellow (the brighter 200,120,0 has only 3.4:1), and
// still reads as orange beside the doubtful red.
inline const QColor UnusualAmber{168, 92, 0};

// Maps the designed fonts to metric-compatible ones where they are missing;
// Liberation Sans keeps the longest channel name inside its 161-pixel button.
void InstallFontSubstitutions();

// "MS Sans Serif" 8.25: the ordinary font of both windows.
QFont WindowFont();
// The group box captions: the window font in bold.
QFont CaptionFont();
// The input box: "Consolas" 9.
QFont InputFont();

// The satellite picture, also the window icon.
QIcon SatelliteIcon();
QString SatellitePicturePath();

// Fusion style (so the pixel layout looks the same on every desktop), fonts,
// application font and icon.
void ConfigureApplication(QApplication& app);

// Sets the colour a text box or label paints its background or text with.
void SetBaseColour(QWidget* widget, const QColor& colour);
void SetTextColour(QWidget* widget, const QColor& colour);

// Whether text shows whole inside the line edit's text area.
bool TextFits(const QLineEdit* box, const QString& text);
// Sets the text and, where it is cut off, the whole text as tooltip.
void SetBoxText(QLineEdit* box, const QString& text);
void SetLabelText(QLabel* label, const QString& text);

}  // namespace orvalt

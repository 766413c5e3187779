// SPDX-License-Identifier: GPL-3.0-or-later
#include "info_window.h"

#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "look.h"

namespace orvalt {

namespace {

// The dialog's fixed client size; every place below is measured in it, and the picture's right
// edge at 280 + 300 = 580 falls just inside its 581-pixel width.
constexpr QSize ClientSize{581, 299};
// The picture's top 40 rows lie above the window and are cut off.
constexpr QRect PicturePlace{280, -40, 300, 249};
// Only the title label uses this size; every other label keeps the window font or its own.
constexpr qreal TitlePointSize = 13.5;

const QString VersionLine = QStringLiteral("Version 0.1    (19 Dec 2019)");
const QString Disclaimer = QStringLiteral(
    "Orvalt is free software under the GNU General Public License, version 3 or later, and comes with "
    "no warranty of any kind. It shows what it decodes from the beacon text that you give it: its values "
    "are only as good as the reception and the copy of the signal. Do not base decisions about the "
    "satellite or its operation on them.");

// Plain text format shows the string exactly as given, so characters that look like markup are
// never interpreted. The object name lets findChild locate each label.
QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, const QRect& place) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(place);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Looks like a link, but nothing happens when it is clicked.
void LookLikeLink(QLabel* label) {
    QFont font = WindowFont();
    font.setUnderline(true);
    label->setFont(font);
    SetTextColour(label, StatusBlue);
}

// Draws the SVG at the screen's pixel density so it stays sharp. For the 300 by 249 place at ratio
// 2, the pixmap holds 600 by 498 device pixels but lays out as 300 by 249. The transparent fill
// lets the white window background show wherever the SVG draws nothing.
QPixmap SatellitePicture(const QSize& size, qreal devicePixelRatio) {
    QPixmap picture(size * devicePixelRatio);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);
    QSvgRenderer renderer(SatellitePicturePath());
    QPainter painter(&picture);
    // The target rectangle is in logical pixels because the ratio was set on the pixmap before
    // painting.
    renderer.render(&painter, QRectF(QPointF(0, 0), size));
    return picture;
}

}  // namespace

InfoWindow::InfoWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Info"));
    setWindowTitle(QStringLiteral("Info"));
    // CustomizeWindowHint, with only the title and close hints added, leaves out the minimize and
    // maximize buttons. The fixed-size hint asks Windows for a frame that cannot be resized.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowIcon(SatelliteIcon());
    setModal(false);
    setFixedSize(ClientSize);
    setFont(WindowFont());
    // Setting the window colours together with autoFillBackground paints the dialog white with
    // black text, whatever the style's default would be.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, PlainWhite);
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);

    // Made first, so every text lies above the picture.
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setGeometry(PicturePlace);
    picture->setPixmap(SatellitePicture(PicturePlace.size(), devicePixelRatioF()));

    QLabel* title = AddLabel(this, "Label1", QStringLiteral("Orvalt"), QRect(8, 8, 345, 25));
    QFont titleFont = WindowFont();
    titleFont.setPointSizeF(TitlePointSize);
    title->setFont(titleFont);

    auto* frame = new QGroupBox(this);
    frame->setObjectName(QStringLiteral("Frame1"));
    // The version label's place, (8, 16), is relative to this frame, not to the dialog.
    frame->setGeometry(8, 96, 225, 41);
    QLabel* version = AddLabel(frame, "Label2", VersionLine, QRect(8, 16, 209, 17));
    version->setAlignment(Qt::AlignCenter);

    AddLabel(this, "Label6", QStringLiteral("Homepage:"), QRect(8, 152, 57, 17));
    LookLikeLink(AddLabel(this, "Label4", QStringLiteral("orvalt.example.org"), QRect(72, 152, 121, 17)));
    AddLabel(this, "Label7", QStringLiteral("e-mail:"), QRect(8, 168, 41, 17));
    LookLikeLink(AddLabel(this, "Label5", QStringLiteral("orvalt@example.org"), QRect(72, 168, 121, 17)));

    // Word wrap inside the 561-pixel width, with top-left alignment, keeps the long disclaimer
    // starting just below the e-mail line. Its font size is set here rather than taken from the
    // window font.
    QLabel* disclaimer = AddLabel(this, "Label11", Disclaimer, QRect(8, 192, 561, 97));
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSizeF(8.25);
    disclaimer->setFont(arial);
    disclaimer->setWordWrap(true);
    disclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetTextColour(disclaimer, CaptionGrey);
}

}  // namespace orvalt

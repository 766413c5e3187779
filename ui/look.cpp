// SPDX-License-Identifier: GPL-3.0-or-later
#include "look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

// Resources of a static library must be registered by hand, and only from the
// global namespace.
static void InitialiseOrvaltResources() { Q_INIT_RESOURCE(orvalt); }

namespace orvalt {

namespace {

constexpr qreal WindowPointSize = 8.25;
constexpr qreal InputPointSize = 9.0;

struct FontReplacement {
    const char* Designed;
    const char* Replacement;
};

constexpr FontReplacement FontReplacements[] = {
    {"MS Sans Serif", "Liberation Sans"},
    {"Arial", "Liberation Sans"},
    {"Consolas", "Liberation Mono"},
};

// QLineEdit keeps this many pixels between its frame and its text on each side.
constexpr int LineEditInnerMargin = 2;

}  // namespace

void InstallFontSubstitutions() {
    for (const auto& font : FontReplacements) {
        if (!QFontDatabase::hasFamily(QString::fromLatin1(font.Designed))) {
            QFont::insertSubstitution(QString::fromLatin1(font.Designed),
                                      QString::fromLatin1(font.Replacement));
        }
    }
}

QFont WindowFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(WindowPointSize);
    // Set explicitly, so a child of a bold caption does not inherit the weight.
    font.setWeight(QFont::Normal);
    return font;
}

QFont CaptionFont() {
    QFont font = WindowFont();
    font.setBold(true);
    return font;
}

QFont InputFont() {
    QFont font(QStringLiteral("Consolas"));
    font.setPointSizeF(InputPointSize);
    font.setStyleHint(QFont::Monospace);
    return font;
}

QString SatellitePicturePath() {
    InitialiseOrvaltResources();
    return QStringLiteral(":/orvalt/orvalt.svg");
}

QIcon SatelliteIcon() { return QIcon(SatellitePicturePath()); }

namespace {

// Fusion with one change: a group box's frame is a plain outline. Fusion
// draws it from a picture with a translucent fill, which tints the box's
// inside (240 grey becomes 237, white becomes 252) instead of leaving the
// colour the window was designed with.
class OrvaltStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_FrameGroupBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        painter->save();
        painter->setPen(option->palette.color(QPalette::Window).darker(140));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

}  // namespace

void ConfigureApplication(QApplication& app) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(new OrvaltStyle(fusion));
    }
    InstallFontSubstitutions();
    QApplication::setFont(WindowFont());
    app.setWindowIcon(SatelliteIcon());
    app.setApplicationName(QStringLiteral("Orvalt"));
    app.setApplicationVersion(QStringLiteral(ORVALT_VERSION));
    app.setDesktopFileName(QStringLiteral("orvalt"));
}

void SetBaseColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    if (palette.color(QPalette::Base) == colour) {
        return;  // a palette change repolishes the widget; skip the no-op
    }
    palette.setColor(QPalette::Base, colour);
    widget->setPalette(palette);
}

void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    if (palette.color(QPalette::WindowText) == colour && palette.color(QPalette::Text) == colour) {
        return;  // as for the base colour: no repolish for a no-op
    }
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

bool TextFits(const QLineEdit* box, const QString& text) {
    const int frame =
        box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box) : 0;
    const int room = box->width() - 2 * (frame + LineEditInnerMargin);
    return box->fontMetrics().horizontalAdvance(text) <= room;
}

void SetBoxText(QLineEdit* box, const QString& text) {
    if (box->text() == text) {
        return;  // setText repaints even an equal text, and a keystroke sets 31 boxes
    }
    box->setText(text);
    box->setCursorPosition(0);  // a cut-off text shows its beginning, not its end
    box->setToolTip(TextFits(box, text) ? QString() : text);
}

void SetLabelText(QLabel* label, const QString& text) {
    label->setText(text);
    const bool fits = label->fontMetrics().horizontalAdvance(text) <= label->width();
    label->setToolTip(fits ? QString() : text);
}

}  // namespace orvalt

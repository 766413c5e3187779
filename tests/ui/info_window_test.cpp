// SPDX-License-Identifier: GPL-3.0-or-later
// The Info window: one modeless instance, made anew with the same content.
#include <QApplication>
#include <QPointer>

#include "form1_fixture.h"
#include "info_window.h"
#include "look.h"

namespace orvalt::testkit {
namespace {

using InfoWindowTest = Form1Test;

// Collects every InfoWindow the form owns at any depth, so a count above one means a second
// instance was made instead of the first being reused.
QList<InfoWindow*> InfoWindows(const QWidget* form) { return form->findChildren<InfoWindow*>(); }

// Fingerprints a window's content as objectName=text pairs in findChildren order; two windows
// built the same way give equal lists, which is how the reopened window is compared with the
// closed one.
QStringList LabelTexts(const QWidget* window) {
    QStringList texts;
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        texts.append(label->objectName() + QLatin1Char('=') + label->text());
    }
    return texts;
}

TEST_F(InfoWindowTest, ChoosingInfoTwiceShowsOneModelessWindow) {
    // Triggering the item a second time must bring back the existing window rather than add
    // another.
    Action("MnuInfo")->trigger();
    Action("MnuInfo")->trigger();

    const QList<InfoWindow*> windows = InfoWindows(form_.get());
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows[0]->isVisible());
    EXPECT_FALSE(windows[0]->isModal());
    // No modal widget may be active, so the main window stays usable while Info is open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(InfoWindowTest, ReopenedAfterClosingWithTheSameContent) {
    Action("MnuInfo")->trigger();
    // QPointer clears itself when the window is destroyed, which lets the deletion below be
    // observed; value(0) yields nullptr when no window was found.
    QPointer<InfoWindow> first = InfoWindows(form_.get()).value(0);
    ASSERT_NE(first, nullptr);
    const QStringList texts = LabelTexts(first);
    first->close();
    // Deferred deletes only run when their posted events are processed, so they are flushed here;
    // the next check then requires that closing destroys the window instead of just hiding it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(first, nullptr);

    Action("MnuInfo")->trigger();

    const QList<InfoWindow*> windows = InfoWindows(form_.get());
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows[0]->isVisible());
    // The new window must carry exactly the label names and texts of the first one.
    EXPECT_EQ(LabelTexts(windows[0]), texts);
}

TEST_F(InfoWindowTest, LayoutTextsAndColours) {
    Action("MnuInfo")->trigger();
    InfoWindow* info = InfoWindows(form_.get()).value(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->windowTitle(), QStringLiteral("Info"));
    EXPECT_EQ(info->size(), QSize(581, 299));
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(info->minimumSize(), info->maximumSize());
    EXPECT_EQ(info->palette().color(QPalette::Window), PlainWhite);

    struct Element {
        const char* Name;
        QRect Geometry;  // relative to its parent: the window, or Frame1 for Label2
        QString Text;    // null: not checked
    };
    // Geometries are in parent coordinates; Image1's y of -40 places it partly above the window's
    // top edge.
    const Element elements[] = {
        {"Label1", {8, 8, 345, 25}, QStringLiteral("Orvalt")},
        {"Frame1", {8, 96, 225, 41}, {}},
        {"Label2", {8, 16, 209, 17}, QStringLiteral("Version 0.1    (19 Dec 2019)")},
        {"Label6", {8, 152, 57, 17}, QStringLiteral("Homepage:")},
        {"Label4", {72, 152, 121, 17}, QStringLiteral("orvalt.example.org")},
        {"Label7", {8, 168, 41, 17}, QStringLiteral("e-mail:")},
        {"Label5", {72, 168, 121, 17}, QStringLiteral("orvalt@example.org")},
        {"Label11", {8, 192, 561, 97}, {}},
        {"Image1", {280, -40, 300, 249}, {}},
    };
    for (const Element& element : elements) {
        // findChild searches recursively, so Label2 inside Frame1 is found straight from the
        // window.
        const auto* widget = info->findChild<QWidget*>(QString::fromLatin1(element.Name));
        ASSERT_NE(widget, nullptr) << element.Name;
        EXPECT_EQ(widget->geometry(), element.Geometry) << element.Name;
        // A null QString marks an element whose text is not checked; an empty but non-null text
        // would still be compared.
        if (!element.Text.isNull()) {
            EXPECT_EQ(qobject_cast<const QLabel*>(widget)->text(), element.Text) << element.Name;
        }
    }
    // The homepage and e-mail labels look like links: StatusBlue text in an underlined font.
    for (const char* link : {"Label4", "Label5"}) {
        const auto* label = info->findChild<QLabel*>(QString::fromLatin1(link));
        EXPECT_EQ(label->palette().color(QPalette::WindowText), StatusBlue) << link;
        EXPECT_TRUE(label->font().underline()) << link;
    }
    const auto* disclaimer = info->findChild<QLabel*>(QStringLiteral("Label11"));
    EXPECT_TRUE(disclaimer->wordWrap());
    EXPECT_TRUE(disclaimer->text().contains(QStringLiteral("no warranty")));
    EXPECT_EQ(disclaimer->palette().color(QPalette::WindowText), CaptionGrey);
    // Image1 is a label whose pixmap must have loaded.
    EXPECT_FALSE(info->findChild<QLabel*>(QStringLiteral("Image1"))->pixmap().isNull());
}

}  // namespace
}  // namespace orvalt::testkit

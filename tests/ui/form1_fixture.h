// SPDX-License-Identifier: GPL-3.0-or-later
// A main window in a temporary program folder of its own, with access to its
// elements by their designer names.
#pragma once

#include <gtest/gtest.h>

#include <QChartView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <memory>
#include <ostream>

#include "form1.h"

// Readable failure messages for the Qt types the tests compare.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QColor& colour, std::ostream* out) { *out << colour.name().toStdString(); }
QT_END_NAMESPACE

namespace orvalt::testkit {

class Form1Test : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the window by a new one in the same folder.
    void MakeForm(const QLocale& locale = QLocale::c());

    template <class T>
    T* Find(const QString& name) const {
        T* widget = form_->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    QPlainTextEdit* Text3() const { return Find<QPlainTextEdit>(QStringLiteral("Text3")); }
    QLineEdit* Text4() const { return Find<QLineEdit>(QStringLiteral("Text4")); }
    QLineEdit* Text1() const { return Find<QLineEdit>(QStringLiteral("Text1")); }
    QScrollBar* HScroll1() const { return Find<QScrollBar>(QStringLiteral("HScroll1")); }
    QLabel* Label2() const { return Find<QLabel>(QStringLiteral("Label2")); }
    QGroupBox* Frame3() const { return Find<QGroupBox>(QStringLiteral("Frame3")); }
    QLineEdit* ValueBox(int channel) const {
        return Find<QLineEdit>(QStringLiteral("Text2_%1").arg(channel));
    }
    QRadioButton* Option(int channel) const {
        return Find<QRadioButton>(QStringLiteral("Option1_%1").arg(channel));
    }
    QAction* Action(const char* name) const { return Find<QAction>(QString::fromLatin1(name)); }

    QLineSeries* Series() const;
    QList<double> ChartValues() const;
    QStringList ChartLabels() const;
    QList<int> CheckedOptions() const;
    QColor BoxColour(int channel) const;
    // Box marked light yellow, every other box white.
    void ExpectMarked(int marked) const;
    // The grid shows test record k: channel 0 holds k, Text1 its line.
    void ExpectRecordShown(int k) const;

    // Inserts text at the end of the input box, as a paste does: one change.
    void Paste(const QString& text) const;
    // Replaces the whole text by a paste over a full selection.
    void PasteOver(const QString& text) const;
    // Types characters at the end of the box, one key event each.
    void Type(const QString& text) const;

    QTemporaryDir folder_;
    std::unique_ptr<Form1> form_;
};

}  // namespace orvalt::testkit

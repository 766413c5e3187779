// SPDX-License-Identifier: GPL-3.0-or-later
#include "input_box.h"

#include <QMouseEvent>
#include <QTextCursor>
#include <QTextDocument>

namespace orvalt {

InputBox::InputBox(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void InputBox::EmptyUndoably() {
    if (document()->isEmpty()) {
        return;
    }
    // A cursor edit stays on the undo stack, unlike clear().
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

void InputBox::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    emit DoubleClicked();
}

}  // namespace orvalt

// SPDX-License-Identifier: GPL-3.0-or-later
// The telemetry input box: a plain text editor whose double-click is an event
// of its own (the window empties the box) instead of selecting a word.
#pragma once

#include <QPlainTextEdit>

namespace orvalt {

class InputBox : public QPlainTextEdit {
    Q_OBJECT

  public:
    explicit InputBox(QWidget* parent = nullptr);

    // Removes the whole text as one undoable edit; does nothing when empty.
    void EmptyUndoably();

  signals:
    void DoubleClicked();

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

}  // namespace orvalt

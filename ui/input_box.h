// SPDX-License-Identifier: GPL-3.0-or-later
// The telemetry input box: a plain text editor whose double-click is an event
// of its own (the window empties the box) instead of selecting a word, and
// which hands a dropped file to the window instead of inserting its name.
#pragma once

#include <QPlainTextEdit>
#include <QString>

namespace orvalt {

class InputBox : public QPlainTextEdit {
    Q_OBJECT

  public:
    explicit InputBox(QWidget* parent = nullptr);

    // Removes the whole text as one undoable edit; does nothing when empty.
    void EmptyUndoably();
    // Replaces the whole text as one edit that Ctrl+Z undoes.
    void ReplaceTextUndoably(const QString& text);

  signals:
    void DoubleClicked();
    // A local file was dropped on the box; path is its path.
    void FileDropped(const QString& path);

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace orvalt

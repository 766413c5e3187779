// SPDX-License-Identifier: GPL-3.0-or-later
// The telemetry input box: a plain text editor whose double-click is an event
// of its own (the window empties the box) instead of selecting a word, and
// which hands a dropped file to the window instead of inserting its name. It
// refuses to grow past the size of a log file that Open accepts, since a
// huge paste would hold the window for minutes.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <string>

namespace orvalt {

class InputBox : public QPlainTextEdit {
    Q_OBJECT

  public:
    explicit InputBox(QWidget* parent = nullptr);

    // Removes the whole text as one undoable edit; does nothing when empty.
    void EmptyUndoably();
    // Replaces the whole text as one edit that Ctrl+Z undoes.
    void ReplaceTextUndoably(const QString& text);

    // The whole text in UTF-8 with CR LF between lines, as the ingest reads
    // it: every character as typed, a no-break space included.
    std::string IngestText() const;

    // Appends lines at the end, on a line of their own, unless the box would
    // outgrow its limit; returns whether it took them.
    bool AppendLines(const QString& lines);

    // Puts every time stamp that stands before a header on a line of its own,
    // as one undoable edit; returns how many it moved.
    std::size_t PutStampsOnOwnLines();

  signals:
    // Time stamps were put on lines of their own, `moved` of them (maybe
    // none), after the text change that brought it.
    void StampsMoved(std::size_t moved);
    void DoubleClicked();
    // A paste, drop or keystroke was refused because the box would outgrow
    // the size a log file may have; message says so.
    void EditRefused(const QString& message);
    // A local file was dropped on the box; path is its path.
    void FileDropped(const QString& path);

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // Whether `added` characters more, in place of the selection, would pass
    // the limit; tells the window when they would.
    bool RefuseGrowth(qsizetype added);
};

}  // namespace orvalt

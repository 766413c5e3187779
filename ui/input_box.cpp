// SPDX-License-Identifier: GPL-3.0-or-later
#include "input_box.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include "log_file.h"
#include "reception_time.h"

namespace orvalt {

namespace {

// The first local file among the dragged URLs; empty for text and the like.
QString DraggedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) {
        return {};
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            return url.toLocalFile();
        }
    }
    return {};
}

}  // namespace

InputBox::InputBox(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

std::string InputBox::IngestText() const {
    // Block by block: toPlainText() turns a no-break space into a space.
    std::string text;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin()) text += "\r\n";
        text += block.text().toStdString();
    }
    return text;
}

bool InputBox::RefuseGrowth(qsizetype added) {
    // characterCount() counts one paragraph mark more than the text holds.
    const qsizetype kept = document()->characterCount() - 1 - textCursor().selectedText().size();
    if (kept + added <= static_cast<qsizetype>(LogFileLimitBytes)) return false;
    emit EditRefused(QStringLiteral("The text was not added: the box holds at most %1, as a log file does")
                         .arg(QString::fromStdString(LogFileLimitText())));
    return true;
}

void InputBox::insertFromMimeData(const QMimeData* source) {
    // The text is fetched once and inserted here: a second fetch, as the base
    // class would make, may find the clipboard's owner gone and its data freed.
    const QString text = source != nullptr ? source->text() : QString();
    if (text.isEmpty() || RefuseGrowth(text.size())) return;
    textCursor().insertText(text);
    ensureCursorVisible();
}

void InputBox::keyPressEvent(QKeyEvent* event) {
    if (!event->text().isEmpty() && event->text().front().isPrint() && RefuseGrowth(event->text().size())) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool InputBox::AppendLines(const QString& lines) {
    const bool needsBreak = !document()->isEmpty() && !toPlainText().endsWith(QLatin1Char('\n'));
    QString text = (needsBreak ? QStringLiteral("\n") : QString()) + lines;
    if (document()->characterCount() - 1 + text.size() > static_cast<qsizetype>(LogFileLimitBytes)) {
        emit EditRefused(QStringLiteral("The copied text was not added: the box holds at most %1")
                             .arg(QString::fromStdString(LogFileLimitText())));
        return false;
    }
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    return true;
}

std::size_t InputBox::PutStampsOnOwnLines() {
    std::size_t moved = 0;
    const std::string split = orvalt::PutStampsOnOwnLines(toPlainText().toStdString(), &moved);
    if (moved > 0) ReplaceTextUndoably(QString::fromStdString(split));
    emit StampsMoved(moved);
    return moved;
}

void InputBox::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu(event->pos());
    menu->addSeparator();
    QAction* split = menu->addAction(QStringLiteral("Put time stamps on lines of their own"));
    split->setObjectName(QStringLiteral("MnuPutStampsOnOwnLines"));
    connect(split, &QAction::triggered, this, [this] { PutStampsOnOwnLines(); });
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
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

void InputBox::ReplaceTextUndoably(const QString& text) {
    // A cursor edit stays on the undo stack, unlike setPlainText(), and the
    // edit block makes it one change and one undo step.
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
    // A log is read from its top.
    cursor.movePosition(QTextCursor::Start);
    setTextCursor(cursor);
}

void InputBox::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    emit DoubleClicked();
}

void InputBox::dragEnterEvent(QDragEnterEvent* event) {
    if (DraggedFile(event->mimeData()).isEmpty()) {
        QPlainTextEdit::dragEnterEvent(event);
        return;
    }
    event->acceptProposedAction();
}

void InputBox::dragMoveEvent(QDragMoveEvent* event) {
    if (DraggedFile(event->mimeData()).isEmpty()) {
        QPlainTextEdit::dragMoveEvent(event);
        return;
    }
    event->acceptProposedAction();
}

void InputBox::dropEvent(QDropEvent* event) {
    const QString path = DraggedFile(event->mimeData());
    if (path.isEmpty()) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    emit FileDropped(path);
}

}  // namespace orvalt

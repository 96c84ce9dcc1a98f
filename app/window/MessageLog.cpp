/*
 * Stamps, colours and adds lines at the end of a read-only text view. Append writes through a
 * cursor of its own and then scrolls only if the view was already at the bottom. The two menu
 * actions are made once, belong to the log and serve every context menu.
 */
#include "window/MessageLog.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTime>

TMessageLog::TMessageLog(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("MessageLog"));
  setReadOnly(true);
  setUndoRedoEnabled(false);  // an undo stack would keep every line that the cap dropped
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setMaximumBlockCount(MaxLines);
  mnCopy = new QAction(QStringLiteral("Copy"), this);
  mnClear = new QAction(QStringLiteral("Clear"), this);
  connect(mnCopy, &QAction::triggered, this, &TMessageLog::CopyLines);
  connect(mnClear, &QAction::triggered, this, &QPlainTextEdit::clear);
}

QColor TMessageLog::KindColour(TMessageKind AKind) {
  switch (AKind) {
    case mkCommand:
      return QColor(0, 0, 170);
    case mkReply:
      return QColor(0, 110, 0);
    case mkStatus:
      return QColor(110, 110, 110);
    // Red is returned after the switch, so a value outside the enumeration still gets a colour.
    case mkError:
      break;
  }
  return QColor(200, 0, 0);
}

// All lines of one call share one stamp. "a\r\n\r\nb" adds two lines; a text of line ends alone
// adds none.
void TMessageLog::Append(TMessageKind AKind, const QString& AText) {
  static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
  const QString stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss "));
  QTextCharFormat format;
  format.setForeground(KindColour(AKind));
  QScrollBar* scroll = verticalScrollBar();
  // Whoever scrolled up to read keeps the place; otherwise the newest line stays in view.
  const bool following = scroll->value() == scroll->maximum();
  // Separate from the widget's cursor, so new lines go to the end wherever the reader has clicked
  // or selected.
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  // The block comes before each line except in an empty document, which leaves no blank line at
  // the top or the bottom.
  for (const QString& line : AText.split(lineEnd, Qt::SkipEmptyParts)) {
    if (!document()->isEmpty())
      cursor.insertBlock();
    cursor.insertText(stamp + line, format);
  }
  if (following)
    scroll->setValue(scroll->maximum());
}

void TMessageLog::CopyLines() {
  const QTextCursor selection = textCursor();
  QString text = selection.hasSelection() ? selection.selectedText() : toPlainText();
  // A selection separates its lines with the paragraph separator, not a line end.
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  QGuiApplication::clipboard()->setText(text);
}

void TMessageLog::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(mnCopy);
  menu.addAction(mnClear);
  menu.exec(event->globalPos());
}

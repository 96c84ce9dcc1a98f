/*
 * Turns the text typed in the filter box into a regular expression, keeps it in FPattern and
 * announces it. Accepts searches names with that pattern, and the event filter claims Escape while
 * there is text to empty. FPattern is stored before Changed goes out, so a slot that asks Accepts
 * already gets the new answer.
 */
#include "window/browser/FileFilter.h"

#include <QKeyEvent>
#include <QLineEdit>

TFileFilter::TFileFilter(QWidget* parent) : QObject(parent) {
  edFilter = new QLineEdit(parent);
  edFilter->setObjectName(QStringLiteral("edFilter"));
  edFilter->setPlaceholderText(QStringLiteral("Filter (* and ? as wildcards)"));
  edFilter->setClearButtonEnabled(true);
  edFilter->installEventFilter(this);
  connect(edFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
    FPattern = PatternOf(text);
    emit Changed();
  });
}

bool TFileFilter::Accepts(const QString& name) const {
  return FPattern.pattern().isEmpty() || FPattern.match(name).hasMatch();
}

QRegularExpression TFileFilter::PatternOf(const QString& text) {
  if (text.isEmpty())
    return {};
  // Literal runs are escaped whole, so characters beyond 16 bits stay in one piece.
  QString pattern;
  // Collects the plain characters since the last wildcard: "a.b*c?" becomes "a\.b", ".*", "c" and
  // ".", and without anchors the result matches anywhere in a name.
  QString literal;
  for (const QChar c : text) {
    if (c != QLatin1Char('*') && c != QLatin1Char('?')) {
      literal += c;
      continue;
    }
    pattern += QRegularExpression::escape(literal) +
               (c == QLatin1Char('*') ? QStringLiteral(".*") : QStringLiteral("."));
    literal.clear();
  }
  pattern += QRegularExpression::escape(literal);
  return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption |
                                         QRegularExpression::DotMatchesEverythingOption);
}

bool TFileFilter::eventFilter(QObject* watched, QEvent* event) {
  if (watched != edFilter || edFilter->text().isEmpty())
    return false;
  const bool escape =
      (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
  if (!escape)
    return false;
  // Taken before the window's Escape (Cancel) sees it.
  event->accept();
  // Accepting the ShortcutOverride makes Qt deliver the same Escape as a KeyPress, which then
  // empties the box and goes no further.
  if (event->type() == QEvent::KeyPress)
    edFilter->clear();
  return event->type() == QEvent::KeyPress;
}

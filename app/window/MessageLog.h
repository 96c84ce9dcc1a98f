#pragma once
// The Message Log pane's view: one line per command sent, reply line
// received, status text and reported error, each with the time it came and in
// the colour of its kind. It keeps the last MaxLines lines only, so a long
// session costs a bounded amount of memory, and its context menu copies the
// selection (or everything) and clears it.

#include <QColor>
#include <QPlainTextEdit>
#include <QString>

class QAction;

// What a line of the message log is.
enum TMessageKind {
  mkCommand,  // a command line sent to the server (its password masked by the engine)
  mkReply,    // a reply line received
  mkStatus,   // a status text of the window or the engine
  mkError,    // the text of an error report
};

class TMessageLog : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int MaxLines = 10'000;

  explicit TMessageLog(QWidget* parent = nullptr);

  // Appends the text as lines of this kind, each stamped with the time; a
  // text of several lines gives several lines, blank ones left out.
  void Append(TMessageKind AKind, const QString& AText);
  // Puts the selected lines, or every line when nothing is selected, on the clipboard.
  void CopyLines();
  // The colour that lines of this kind are drawn in.
  static QColor KindColour(TMessageKind AKind);

  // The context menu's commands.
  QAction* mnCopy;
  QAction* mnClear;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

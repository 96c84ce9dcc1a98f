#pragma once
// The status bar's parts: panel 0 with every status and progress text, the
// running transfer's figures, its batch count and its progress bar (shown
// only while a transfer runs, redrawn at a steady cadence), and the padlock
// that tells whether the session is encrypted.

#include <QObject>
#include <QString>

class QLabel;
class QProgressBar;
class QStatusBar;
class QTimer;
class TPadlock;
class TTransferRunner;

class TStatusPanel : public QObject {
  Q_OBJECT

 public:
  // Puts its parts on the window's status bar; draws the runner's figures.
  TStatusPanel(QStatusBar* bar, TTransferRunner& transfers);

  // The text of panel 0.
  QString PanelText() const;
  void SetPanelText(const QString& text);
  // A status text: to panel 0, and told to the message log (StatusShown).
  void ShowStatus(const QString& text);
  // Shows or hides the transfer's figures and bar, and redraws them while shown.
  void ShowTransfer(bool shown);
  // Draws the runner's figures.
  void DrawProgress();
  // The padlock, after a session opened or ended.
  void ShowSecurity(bool encrypted, const QString& description);
  void ShowNoSession();

  QStatusBar* StatusBar1;
  QLabel* laTransfer;
  QLabel* laBatch;
  QProgressBar* ProgressBar1;
  TPadlock* laPadlock;

 signals:
  // Panel 0 got a new text (each status, progress and end-of-work report).
  void PanelTextChanged(const QString& text);
  // A status text was shown.
  void StatusShown(const QString& text);

 private:
  TTransferRunner& FTransfers;
  QLabel* FPanel0;
  // Draws what the rate limit held back, at the same cadence.
  QTimer* FProgressTimer;
};

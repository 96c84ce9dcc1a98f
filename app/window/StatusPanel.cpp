/*
 * Builds the status bar's widgets once in the constructor; the other methods only change their
 * text, range and visibility. DrawProgress pulls the figures from the transfer runner, and a timer
 * that ticks only while a transfer is shown calls the runner's Settle. A status text passes
 * through SetPanelText, so listeners to PanelTextChanged hear it before those to StatusShown.
 */
#include "window/StatusPanel.h"

#include "window/Padlock.h"
#include "session/TransferRunner.h"

#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

TStatusPanel::TStatusPanel(QStatusBar* bar, TTransferRunner& transfers)
    : QObject(bar), StatusBar1(bar), FTransfers(transfers) {
  StatusBar1->setFixedHeight(19);
  StatusBar1->setSizeGripEnabled(true);
  FPanel0 = new QLabel(StatusBar1);
  FPanel0->setTextFormat(Qt::PlainText);  // status texts carry the server's words
  StatusBar1->addWidget(FPanel0, 1);
  laTransfer = new QLabel(StatusBar1);
  laTransfer->setTextFormat(Qt::PlainText);
  laBatch = new QLabel(StatusBar1);
  StatusBar1->addPermanentWidget(laBatch);
  ProgressBar1 = new QProgressBar(StatusBar1);
  ProgressBar1->setFixedWidth(120);
  ProgressBar1->setMaximumHeight(15);
  ProgressBar1->setTextVisible(true);
  StatusBar1->addPermanentWidget(laTransfer);
  StatusBar1->addPermanentWidget(ProgressBar1);
  FProgressTimer = new QTimer(this);
  FProgressTimer->setInterval(TTransferProgress::RedrawInterval);
  connect(FProgressTimer, &QTimer::timeout, &FTransfers, &TTransferRunner::Settle);
  // ShowTransfer touches the timer and the three transfer widgets, so all of these must exist by
  // this point.
  ShowTransfer(false);
  laPadlock = new TPadlock(StatusBar1);
  StatusBar1->addPermanentWidget(laPadlock);
}

QString TStatusPanel::PanelText() const {
  return FPanel0->text();
}

void TStatusPanel::SetPanelText(const QString& text) {
  FPanel0->setText(text);
  emit PanelTextChanged(text);
}

void TStatusPanel::ShowStatus(const QString& text) {
  SetPanelText(text);
  emit StatusShown(text);
}

void TStatusPanel::ShowTransfer(bool shown) {
  if (shown)
    FProgressTimer->start();
  else
    FProgressTimer->stop();
  laTransfer->setVisible(shown);
  // An empty batch text keeps its label hidden even while a transfer is shown.
  laBatch->setVisible(shown && !laBatch->text().isEmpty());
  ProgressBar1->setVisible(shown);
}

void TStatusPanel::DrawProgress() {
  const TTransferProgress& progress = FTransfers.Progress();
  // A range of 0 to 0 is Qt's busy indicator.
  ProgressBar1->setRange(0, progress.Known() ? 100 : 0);
  // The range has to be set first, because QProgressBar ignores a value outside its range. At a
  // known 40 percent this gives 0 to 100 and 40.
  ProgressBar1->setValue(progress.Known() ? progress.Percent() : 0);
  laTransfer->setText(progress.Text());
  laBatch->setText(FTransfers.BatchProgress().Text());
  // The batch text may become empty or filled between two draws, so the label's visibility is
  // decided again here.
  laBatch->setVisible(FTransfers.Transferring() && !laBatch->text().isEmpty());
}

void TStatusPanel::ShowSecurity(bool encrypted, const QString& description) {
  if (encrypted)
    laPadlock->ShowEncrypted(description);
  else
    laPadlock->ShowPlain();
}

void TStatusPanel::ShowNoSession() {
  laPadlock->ShowNoSession();
}

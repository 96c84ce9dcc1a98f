/*
 * Each Show method sets FClosed together with the label's visibility, so Closed() never reports a
 * padlock that is hidden.
 */
#include "window/Padlock.h"

#include "window/Pictures.h"

TPadlock::TPadlock(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("laPadlock"));
  setFixedSize(18, 16);
  setAlignment(Qt::AlignCenter);
  hide();
}

void TPadlock::ShowEncrypted(const QString& description) {
  FClosed = true;
  setPixmap(PadlockClosedPicture());
  setToolTip(description.isEmpty() ? QStringLiteral("Encrypted") : description);
  show();
}

void TPadlock::ShowPlain() {
  FClosed = false;
  setPixmap(PadlockOpenPicture());
  setToolTip(QStringLiteral("Not encrypted"));
  show();
}

// The last picture and tooltip stay set, unseen, until another Show method replaces them.
void TPadlock::ShowNoSession() {
  FClosed = false;
  hide();
}

#pragma once
// The status bar's padlock: closed for an encrypted session, with the
// protocol and cipher as its tooltip; open for a plain one, "Not encrypted";
// hidden while there is no session.

#include <QLabel>

class TPadlock : public QLabel {
  Q_OBJECT

 public:
  // Hidden until a session shows it.
  explicit TPadlock(QWidget* parent = nullptr);

  // An encrypted session, described as the engine describes it
  // ("TLSv1.3 TLS_AES_256_GCM_SHA384").
  void ShowEncrypted(const QString& description);
  // A plain session.
  void ShowPlain();
  // No session.
  void ShowNoSession();
  // Whether the closed padlock is shown.
  bool Closed() const { return FClosed; }

 private:
  bool FClosed = false;
};

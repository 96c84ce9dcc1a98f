#include "session/Session.h"

#include "settings/SettingsStore.h"

#include "core/ByteText.h"
#include "core/ServerAddress.h"

#include "IdAntiFreeze.h"
#include "IdFTP.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>

TSession::TSession(TDialogs& dialogs, QWidget* window)
    : QObject(window), FTrust(dialogs, window), FPlainQuestion(dialogs, window) {
  IdAntiFreeze1 = std::make_unique<TIdAntiFreeze>();
  // The window repaints and takes input while the engine waits; the command
  // gate keeps that input from starting a second exchange.
  IdAntiFreeze1->OnProcess = [](bool) { QCoreApplication::processEvents(QEventLoop::AllEvents); };

  FTP = std::make_unique<TIdFTP>();
  FTP->MaxLineAction = maException;
  FTP->SetProxySettings(TIdFtpProxySettings{});
  FTP->OnStatus = [this](TIdComponent*, TIdStatus status, const std::string& text) {
    if (status == hsDisconnected)
      emit Disconnected();
    // A transfer still reports its end after the engine gave its session up;
    // "Transfer complete" would then read as success over "Disconnected.".
    if (status == ftpReady && SessionLost())
      return;
    emit Status(DecodeBytes(text));
  };
  // The rate counts from the first byte, not from the wait for the connection.
  FTP->OnWorkBegin = [this](TIdComponent*, TWorkMode, int64_t) { emit WorkBegun(); };
  FTP->OnWork = [this](TIdComponent*, TWorkMode, int64_t count) { emit Worked(count); };
  FTP->OnWorkEnd = [this](TIdComponent*, TWorkMode) {
    // Nothing is idle on a session that is gone: "Disconnected." stays.
    if (!SessionLost())
      emit WorkEnded();
  };
  FTP->OnVerifyPeer = [this](const TIdCertificateInfo& certificate) { return FTrust.VerifyPeer(certificate); };
  FTP->OnTLSRefused = [this](const TIdRFCReply& reply) { return TLSRefused(reply); };
  FTP->OnLog = [this](TIdComponent*, TIdLogKind kind, const std::string& line) {
    emit Logged(kind, DecodeBytes(line));
  };
  tmKeepAlive = new QTimer(this);
  connect(tmKeepAlive, &QTimer::timeout, this, &TSession::KeepAliveDue);
  ApplySettings(TSettingsStore::Network());
}

TSession::~TSession() {
  Shutdown();
}

void TSession::Shutdown() {
  if (!FTP)
    return;
  FReconnect.Forget(*FTP);
  FTP.reset();
  IdAntiFreeze1.reset();
}

void TSession::ApplySettings(const TAppSettings& settings) {
  // Without a stored setting the engine waits as long as it always did.
  static_assert(TAppSettings{}.WaitSeconds * 1000 == EngineWaitBound);
  FSettings = settings;
  FTP->DataPortMode = settings.DataPortMode;
  FTP->ReadTimeout = settings.WaitSeconds * 1000;
  tmKeepAlive->setInterval(settings.KeepAliveSeconds * 1000);
  if (!settings.KeepAlive)
    tmKeepAlive->stop();
  else if (FTP->IsConnected() && !tmKeepAlive->isActive())
    tmKeepAlive->start();
}

void TSession::KeepAlive() {
  tmKeepAlive->stop();
  if (FTP->KeepAlive())
    tmKeepAlive->start();
}

void TSession::StartKeepAlive() {
  if (FSettings.KeepAlive)
    tmKeepAlive->start();
}

void TSession::Open(const TSessionTarget& target, const std::string& user, const std::string& password,
                    std::optional<TIdDataPortMode> dataMode) {
  FTP->DataPortMode = dataMode.value_or(FSettings.DataPortMode);
  FTP->Host = target.Host;
  FTP->Port = target.Port;
  FTP->UseTLS = target.UseTLS;
  FTP->Username = user;
  FTP->Password = password;
  FTP->CloseSession();
  try {
    FTP->OpenSession(true, -1);
  } catch (...) {
    FReconnect.Forget(*FTP);
    throw;
  }
}

void TSession::Forget() {
  FReconnect.Forget(*FTP);
}

void TSession::Arm(const QString& serverText) {
  ShowSecurity();
  FReconnect.Arm(serverText, *FTP);
}

void TSession::SetDirectory(const std::string& directory) {
  FReconnect.SetDirectory(directory);
}

void TSession::Close() {
  tmKeepAlive->stop();
  FReconnect.Forget(*FTP);
  FTP->CloseSession();
  emit Closed();
}

bool TSession::TLSRefused(const TIdRFCReply& reply) {
  // A reconnect goes on unencrypted only where the person agreed for the lost session.
  if (FReconnecting)
    return FReconnect.PlainAccepted();
  const bool goOn = FPlainQuestion.Ask(FTP->Host, FTP->Port, reply);
  FReconnect.SetPlainAccepted(goOn);
  // The person's own Cancel ends the session: no news to them.
  if (!goOn)
    emit CancelledByPerson();
  return goOn;
}

void TSession::ShowSecurity() {
  emit Secured(FTP->Encrypted(), FTP->Encrypted() ? DecodeBytes(FTP->TLSDescription()) : QString());
}

void TSession::ReturnToSession() {
  if (!FReconnect.Needed(*FTP))
    return;
  // Only the certificate that the person accepted for the lost session, or
  // one that verifies: a reconnect asks nothing.
  if (FReconnect.Encrypted())
    FTrust.Pin(FReconnect.Fingerprint());
  FReconnecting = true;
  const auto reconnected = qScopeGuard([this] {
    FReconnecting = false;
    FTrust.Unpin();
  });
  FReconnect.Reopen(*FTP, [this](const QString& text) { emit Status(text); });
  ShowSecurity();
  StartKeepAlive();
}

bool TSession::SessionLost() const {
  // The engine is gone while the window is destroyed.
  return FTP && FTP->SessionLost();
}

std::string TSession::ServerName() const {
  return FTP->Username + '@' + FTP->Host + ':' + std::to_string(FTP->Port);
}

QByteArray TSession::OpenWithServer() const {
  return TrustedServerName(FTP->Host, FTP->Port);
}

/*
 * Puts one interface over two engines, FTP and SFTP, with FSftp choosing which of them a command
 * goes to. Open sets that choice and connects; Arm, called after it succeeds, records what a
 * reconnect needs, and ReturnToSession uses that record to reopen a lost session before a command.
 * The engines' callbacks become Qt signals or questions to the person. While an engine waits, the
 * event loop keeps running, so slots of this window can run in the middle of an exchange.
 */
#include "session/Session.h"

#include "settings/SettingsStore.h"

#include "core/ByteText.h"
#include "core/ServerAddress.h"

#include "dialogs/Dialogs.h"

#include "IdAntiFreeze.h"
#include "IdFTP.h"
#include "IdSFTP.h"
#include "IdSecretText.h"
#include "IdStopSignal.h"

#include <QFile>

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>

TSession::TSession(TDialogs& dialogs, QWidget* window)
    : QObject(window),
      Dialogs(dialogs),
      Window(window),
      FTrust(dialogs, window),
      FHostKeys(dialogs, window),
      FPlainQuestion(dialogs, window) {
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
  // Made once and handed to each SFTP engine that NewSftp builds, so it has to exist before the
  // first of them.
  FSftpStop = std::make_shared<TIdStopSignal>();
  NewSftp();
  tmKeepAlive = new QTimer(this);
  connect(tmKeepAlive, &QTimer::timeout, this, &TSession::KeepAliveDue);
  // Comes last because it writes to both engines and to the timer.
  ApplySettings(TSettingsStore::Network());
}

// Replaces the SFTP engine, so the callbacks, the stop signal and the timeout have to be set again
// here. The timeout is stored in seconds and the engine takes milliseconds: 20 becomes 20000.
void TSession::NewSftp() {
  SFTP = std::make_unique<TIdSFTP>();
  SFTP->SetStopSignal(FSftpStop);
  SFTP->SSH.ReadTimeout = FSettings.WaitSeconds * 1000;
  SFTP->OnStatus = [this](TIdComponent*, TIdStatus status, const std::string& text) {
    if (status == hsDisconnected)
      emit Disconnected();
    emit Status(DecodeBytes(text));
  };
  SFTP->OnWorkBegin = [this](TIdComponent*, TWorkMode, int64_t) { emit WorkBegun(); };
  SFTP->OnWork = [this](TIdComponent*, TWorkMode, int64_t count) { emit Worked(count); };
  SFTP->OnWorkEnd = [this](TIdComponent*, TWorkMode) { emit WorkEnded(); };
  SFTP->OnLog = [this](TIdComponent*, TIdLogKind kind, const std::string& line) {
    emit Logged(kind, DecodeBytes(line));
  };
  SFTP->SSH.OnHostKey = [this](const TIdSSHHostKey& key) {
    const bool trusted = FHostKeys.Decide(key);
    // A revoked key was told in a box of its own: the refusal that follows is no news.
    if (!trusted && FHostKeys.Revoked())
      emit CancelledByPerson();
    return trusted;
  };
  SFTP->SSH.OnPassphrase = [this](const std::string& keyFile) { return AskPassphrase(keyFile); };
  SFTP->SSH.OnPrompts = [this](const std::string& name, const std::string& instruction,
                               const std::vector<TIdSSHPrompt>& prompts) {
    return AskPrompts(name, instruction, prompts);
  };
}

std::optional<std::string> TSession::AskPassphrase(const std::string& keyFile) {
  const std::optional<QStringList> answer = Dialogs.LoginPrompts(
      Window, QStringLiteral("Key passphrase"),
      QStringLiteral("The key file ") + QFile::decodeName(QByteArray::fromStdString(keyFile)) +
          QStringLiteral(" is protected by a passphrase."),
      {{QStringLiteral("Passphrase:"), false}});
  // A cancelled dialog gives no value, which is not the same as an empty passphrase that was
  // confirmed.
  if (!answer || answer->isEmpty())
    return std::nullopt;
  return EncodeText(answer->constFirst());
}

std::optional<std::vector<std::string>> TSession::AskPrompts(const std::string& name, const std::string& instruction,
                                                             const std::vector<TIdSSHPrompt>& prompts) {
  QList<TLoginPrompt> fields;
  for (const TIdSSHPrompt& prompt : prompts)
    fields.push_back({DecodeBytes(prompt.Text), prompt.Echo});
  const QString title = name.empty() ? QStringLiteral("Log-in to ") + DecodeBytes(SFTP->SSH.Host) : DecodeBytes(name);
  const std::optional<QStringList> answer = Dialogs.LoginPrompts(Window, title, DecodeBytes(instruction), fields);
  // The answers go back in the order of the prompts, so a list of another length cannot be matched
  // to them and counts as a cancel.
  if (!answer || answer->size() != fields.size()) {
    // The person's own Cancel ends the log-in: no news to them.
    emit CancelledByPerson();
    return std::nullopt;
  }
  std::vector<std::string> answers;
  for (const QString& text : *answer)
    answers.push_back(EncodeText(text));
  return answers;
}

TSession::~TSession() {
  Shutdown();
}

// May run twice, from the window and again from the destructor: the second call finds FTP empty
// and returns. The passwords are wiped while the engines that hold them still exist.
void TSession::Shutdown() {
  if (!FTP)
    return;
  FReconnect.Forget(*FTP);
  FReconnect.Forget(*SFTP);
  FTP.reset();
  SFTP.reset();
  IdAntiFreeze1.reset();
}

void TSession::ApplySettings(const TAppSettings& settings) {
  // Without a stored setting the engine waits as long as it always did.
  static_assert(TAppSettings{}.WaitSeconds * 1000 == EngineWaitBound);
  FSettings = settings;
  FTP->DataPortMode = settings.DataPortMode;
  FTP->ReadTimeout = settings.WaitSeconds * 1000;
  SFTP->SSH.ReadTimeout = settings.WaitSeconds * 1000;
  tmKeepAlive->setInterval(settings.KeepAliveSeconds * 1000);
  // Switching keep-alive off stops a running timer. Switching it on starts the timer only for an
  // open session, and leaves one that is already running alone.
  if (!settings.KeepAlive)
    tmKeepAlive->stop();
  else if (Connected() && !tmKeepAlive->isActive())
    tmKeepAlive->start();
}

void TSession::KeepAlive() {
  // Stopped during the exchange, because the event loop may run while the engine waits and the
  // timer could fire again inside it. It starts again only if the engine reports success.
  tmKeepAlive->stop();
  if (FSftp ? SFTP->SSH.KeepAlive() : FTP->KeepAlive())
    tmKeepAlive->start();
}

void TSession::StartKeepAlive() {
  if (FSettings.KeepAlive)
    tmKeepAlive->start();
}

// Closes what either engine had open before it connects the chosen one. A successful Open does not
// yet prepare a reconnect; that takes a call of Arm.
void TSession::Open(const TSessionTarget& target, const std::string& user, const std::string& password,
                    std::optional<TIdDataPortMode> dataMode, const std::string& keyFile,
                    const std::string& passphrase) {
  SFTP->CloseSession();
  FSftp = target.Sftp;
  if (FSftp) {
    FTP->CloseSession();
    return OpenSftp(target, user, password, keyFile, passphrase);
  }
  // A data mode given for this target goes before the one in the settings.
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
    // A failed log-in must not leave the password in the engine, so it is wiped before the error
    // goes on to the caller.
    FReconnect.Forget(*FTP);
    throw;
  }
}

void TSession::OpenSftp(const TSessionTarget& target, const std::string& user, const std::string& password,
                        const std::string& keyFile, const std::string& passphrase) {
  // A new session object: nothing of the last one's log-in (its passphrase) stays.
  NewSftp();
  // Taken after NewSftp, since a reference to the former engine's session would dangle.
  TIdSSHSession& ssh = SFTP->SSH;
  ssh.Host = target.Host;
  ssh.Port = target.Port;
  ssh.Username = user;
  ssh.Password = password;
  ssh.IdentityFile = keyFile;
  ssh.KnownPassphrase = passphrase;
  // Has to come before Connect: it loads the known hosts and sets the host and port that the host
  // key callback checks against.
  ssh.KnownHostKeyTypes = FHostKeys.Prepare(target.Host, target.Port);
  try {
    SFTP->Connect();
  } catch (...) {
    FReconnect.Forget(*SFTP);
    throw;
  }
}

// Wipes both engines, whichever is in use, so that no password stays behind in the idle one.
void TSession::Forget() {
  FReconnect.Forget(*FTP);
  FReconnect.Forget(*SFTP);
}

// Call it while the new session is open: the certificate or host key fingerprint is read from the
// live engine.
void TSession::Arm(const QString& serverText) {
  ShowSecurity();
  if (FSftp)
    FReconnect.Arm(serverText, *SFTP);
  else
    FReconnect.Arm(serverText, *FTP);
}

void TSession::SetDirectory(const std::string& directory) {
  FReconnect.SetDirectory(directory);
}

void TSession::Close() {
  tmKeepAlive->stop();
  // Forgotten before closing, so that the passwords are gone and no reconnect is armed even if
  // closing throws.
  FReconnect.Forget(*FTP);
  FReconnect.Forget(*SFTP);
  FTP->CloseSession();
  SFTP->CloseSession();
  // For an FTP session this signal is left to the engine's hsDisconnected status.
  if (FSftp)
    emit Disconnected();
  emit Closed();
}

bool TSession::TLSRefused(const TIdRFCReply& reply) {
  // A reconnect goes on unencrypted only where the person agreed for the lost session.
  if (FReconnecting)
    return FReconnect.PlainAccepted();
  const bool goOn = FPlainQuestion.Ask(FTP->Host, FTP->Port, reply);
  // Kept for a later reconnect, which gives this answer again instead of asking.
  FReconnect.SetPlainAccepted(goOn);
  // The person's own Cancel ends the session: no news to them.
  if (!goOn)
    emit CancelledByPerson();
  return goOn;
}

// An SFTP session is reported as encrypted, with its key exchange and cipher as text. An FTP
// session asks the engine, and has an empty text when it is not encrypted.
void TSession::ShowSecurity() {
  if (FSftp) {
    const TIdSSHSession& ssh = SFTP->SSH;
    emit Secured(true, QStringLiteral("SSH ") + DecodeBytes(ssh.KeyExchange()) + QLatin1Char(' ') +
                           DecodeBytes(ssh.Cipher()));
    return;
  }
  emit Secured(FTP->Encrypted(), FTP->Encrypted() ? DecodeBytes(FTP->TLSDescription()) : QString());
}

// Meant to run before a command; it does nothing while the session is still usable. If reopening
// fails, the engine's error goes to the caller and the keep-alive timer is not started.
void TSession::ReturnToSession() {
  if (FSftp)
    return ReturnToSftp();
  if (!FReconnect.Needed(*FTP))
    return;
  // Only the certificate that the person accepted for the lost session, or
  // one that verifies: a reconnect asks nothing.
  if (FReconnect.Encrypted())
    FTrust.Pin(FReconnect.Fingerprint());
  FReconnecting = true;
  // Runs on an exception too. Otherwise a failed reconnect would leave the pin and the flag set,
  // and the next Connect would be answered from the lost session's record instead of by the
  // person.
  const auto reconnected = qScopeGuard([this] {
    FReconnecting = false;
    FTrust.Unpin();
  });
  FReconnect.Reopen(*FTP, [this](const QString& text) { emit Status(text); });
  ShowSecurity();
  StartKeepAlive();
}

void TSession::ReturnToSftp() {
  if (!FReconnect.Needed(*SFTP))
    return;
  // Only the host key that the lost session accepted: a reconnect asks nothing about it.
  FHostKeys.Pin(FReconnect.HostKey());
  // Lifts the pin on success and on error, so that the next Connect can ask about its host key
  // again.
  const auto reconnected = qScopeGuard([this] { FHostKeys.Unpin(); });
  // A stop still raised from an aborted transfer would also end the waits of the new connection.
  FSftpStop->Clear();
  FReconnect.Reopen(*SFTP, [this](const QString& text) { emit Status(text); });
  ShowSecurity();
  StartKeepAlive();
}

// Speaks for the FTP engine only, even while an SFTP session is in use.
bool TSession::SessionLost() const {
  // The engine is gone while the window is destroyed.
  return FTP && FTP->SessionLost();
}

std::string TSession::ServerName() const {
  // Never the FTP server of the same host and port: a file goes back the way it came.
  if (FSftp)
    return "sftp://" + SFTP->SSH.Username + '@' + SFTP->SSH.Host + ':' + std::to_string(SFTP->SSH.Port);
  return FTP->Username + '@' + FTP->Host + ':' + std::to_string(FTP->Port);
}

// Unlike ServerName, this holds neither user nor protocol, just the host and port, such as
// host:22.
QByteArray TSession::OpenWithServer() const {
  if (FSftp)
    return TrustedServerName(SFTP->SSH.Host, SFTP->SSH.Port);
  return TrustedServerName(FTP->Host, FTP->Port);
}

// The reference lasts until the next SFTP Open or Shutdown, both of which destroy the engine
// behind it, so fetch it anew rather than keep it.
TIdRemoteFileSystem& TSession::Remote() const {
  if (!FSftp)
    throw EIdException("The session is no SFTP session.");
  return *SFTP;
}

bool TSession::Connected() const {
  return FSftp ? SFTP->IsConnected() : FTP->IsConnected();
}

void TSession::CancelWait() {
  if (FSftp)
    SFTP->SSH.CancelWait();
  else
    FTP->CancelWait();
}

std::string TSession::CurrentDir() {
  return FSftp ? SFTP->CurrentDir() : FTP->CurrentDir();
}

void TSession::EnterDir(const std::string& path) {
  if (FSftp)
    SFTP->EnterDir(path);
  else
    FTP->EnterDir(path);
}

void TSession::EnterParentDir() {
  if (FSftp)
    SFTP->EnterDir("..");
  else
    FTP->EnterParentDir();
}

void TSession::MakeDir(const std::string& name) {
  if (FSftp)
    SFTP->MakeDir(name);
  else
    FTP->MakeRemoteDir(name);
}

void TSession::RemoveFile(const std::string& name) {
  if (FSftp)
    SFTP->RemoveFile(name);
  else
    FTP->RemoveFile(name);
}

void TSession::Rename(const std::string& from, const std::string& to) {
  if (FSftp)
    SFTP->Rename(from, to);
  else
    FTP->Rename(from, to);
}

void TSession::ChangeMode(const std::string& path, uint32_t mode) {
  if (FSftp)
    SFTP->ChangeMode(path, mode);
  else
    FTP->ChangeMode(path, mode);
}

int64_t TSession::FileSize(const std::string& name) {
  return FSftp ? SFTP->FileSize(name) : FTP->RemoteSize(name);
}

// SFTP answers from what the server offers; for FTP the engine has to probe for it.
bool TSession::CanResume() {
  return FSftp ? SFTP->Offers().Resume : FTP->ProbeResume();
}

void TSession::Download(const std::string& name, TStream& local, bool resume) {
  if (FSftp)
    SFTP->Download(name, local, resume);
  else
    FTP->Retrieve(name, local, resume);
}

void TSession::Upload(TStream& local, const std::string& name) {
  if (FSftp)
    SFTP->Upload(local, name, false);
  else
    FTP->Store(local, name, false);
}

// To be called after an FTP transfer, which may return without an error although it fell short.
void TSession::CheckTransferComplete() const {
  // An SFTP transfer that ends short throws itself.
  if (!FSftp)
    FTP->CheckTransferComplete();
}

bool TSession::ServerAborted() const {
  return !FSftp && FTP->ServerAborted();
}

// For SFTP this raises the shared stop signal, which stays raised until TransferEnded or a
// reconnect clears it.
void TSession::AbortTransfer() {
  if (FSftp)
    FSftpStop->Raise();
  else
    FTP->AbortTransfer();
}

// Has to follow an aborted SFTP transfer, or the raised signal would stop the next command as
// well. After an FTP transfer it changes nothing for that engine, which was not given this signal.
void TSession::TransferEnded() {
  FSftpStop->Clear();
}

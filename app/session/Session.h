#pragma once
// The session with one server, over FTP (the engine, TIdFTP) or SFTP
// (TIdSFTP): the anti-freeze that keeps the window alive during the
// engine's waits, the way back to a lost session (with the certificate or
// host key and the plain-session answer of the lost one), the questions
// about certificates, host keys, passphrases, log-in prompts and
// unencrypted sessions, the settings that the engine runs with, and the
// keep-alive of an idle session. The engine's status, progress and log
// reports come out as Qt signals.
//
// A command that works the same over both protocols goes through the calls
// below Remote(); what FTP alone has stays on Engine().

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/AppSettings.h"
#include "session/CertificateTrust.h"
#include "session/HostKeyTrust.h"
#include "IdTCPConnection.h"
#include "session/PlainSessionQuestion.h"
#include "session/Reconnect.h"

class QTimer;
class QWidget;
class TDialogs;
class TIdAntiFreeze;
class TIdFTP;
class TIdRemoteFileSystem;
class TIdSFTP;
class TIdStopSignal;
class TStream;
struct TSessionTarget;

class TSession : public QObject {
  Q_OBJECT

 public:
  // The default bound on every wait of the engine (a reply, data, the server's
  // incoming data connection), in milliseconds; the Settings dialog changes it.
  static constexpr int32_t EngineWaitBound = 60'000;

  // Asks its questions through the dialogs, over the window.
  TSession(TDialogs& dialogs, QWidget* window);
  ~TSession() override;
  // Destroys the engine (its socket closes without a command) while those
  // who hear its reports are still there.
  void Shutdown();

  TIdFTP& Engine() const { return *FTP; }
  // The SFTP session; a new one for each SFTP Connect.
  TIdSFTP& SftpEngine() const { return *SFTP; }
  // Whether the last Open chose SFTP.
  bool Sftp() const { return FSftp; }
  // The SFTP session as a remote file system. Throws EIdException for an FTP session.
  TIdRemoteFileSystem& Remote() const;

  // --- What every protocol does, on the session that the last Open chose ---
  bool Connected() const;
  // Ends the running wait at once (the anti-freeze's Cancel and Disconnect).
  void CancelWait();
  std::string CurrentDir();
  void EnterDir(const std::string& path);
  // The server's folder above the current one.
  void EnterParentDir();
  void MakeDir(const std::string& name);
  void RemoveFile(const std::string& name);
  void Rename(const std::string& from, const std::string& to);
  void ChangeMode(const std::string& path, uint32_t mode);
  // The file's size, -1 when the server does not tell.
  int64_t FileSize(const std::string& name);
  // Whether a download can go on from where a local file ends.
  bool CanResume();
  // A download (from the stream's position when resuming) and an upload
  // that replaces the remote file; over FTP, CheckTransferComplete tells
  // a transfer that the server cut short.
  void Download(const std::string& name, TStream& local, bool resume);
  void Upload(TStream& local, const std::string& name);
  void CheckTransferComplete() const;
  // Whether the server cut the last download short (FTP only).
  bool ServerAborted() const;
  // Stops the running transfer (Cancel): it ends with EIdTransferAborted.
  void AbortTransfer();
  // After a transfer: a stop that Cancel raised no longer ends the waits.
  void TransferEnded();

  // The person ends the session or starts another: no reconnect, and the
  // engine's copy of the password is wiped.
  void Forget();
  // Connect: closes any session, then opens one to the target with the
  // login, its data connections in the mode given (a site's) or else the
  // settings' one; a failed open is forgotten. Throws the engine's error.
  // An SFTP target logs in with the key file given (a site's, its
  // passphrase tried before one is asked), the agent, the keys in ~/.ssh,
  // keyboard-interactive and the password.
  void Open(const TSessionTarget& target, const std::string& user, const std::string& password,
            std::optional<TIdDataPortMode> dataMode = std::nullopt, const std::string& keyFile = {},
            const std::string& passphrase = {});
  // The session that Connect opened to the server text: shows its
  // protection, and a loss from now on reconnects.
  void Arm(const QString& serverText);
  // The directory that the window shows, to go back to after a reconnect.
  void SetDirectory(const std::string& directory);
  // Starts the keep-alive when the settings ask for it.
  void StartKeepAlive();
  // The keep-alive's turn (KeepAliveDue), as a command: asks the server
  // whether the session is alive and, when it is, waits for the next turn.
  // Stops first, so that an error ends the keep-alive with the session it
  // lost. Throws the engine's errors.
  void KeepAlive();
  // Disconnect: no keep-alive, no reconnect, the session closed; emits Closed.
  void Close();
  // Before a command's first exchange: opens a lost session again (see TReconnect).
  void ReturnToSession();
  // Whether the engine ended the session itself (until the next Connect).
  bool SessionLost() const;
  // The session's server as an opened file remembers it: login, host and port.
  std::string ServerName() const;
  // The host:port that Open's remembered programs are kept for.
  QByteArray OpenWithServer() const;

  const TAppSettings& Settings() const { return FSettings; }
  // Puts the settings into the engine and the keep-alive timer.
  void ApplySettings(const TAppSettings& settings);
  // Runs while keep-alive is on from a Connect until Disconnect or the server refuses it.
  QTimer* KeepAliveTimer() const { return tmKeepAlive; }

 signals:
  // A status text: the engine's (but "Transfer complete" of a lost
  // session's transfer) and the reconnect's.
  void Status(const QString& text);
  // The engine closed its connection.
  void Disconnected();
  // The session just opened is encrypted (with the TLS description) or not.
  void Secured(bool encrypted, const QString& description);
  // A data connection began, moved bytes, ended (not shown once the session is lost).
  void WorkBegun();
  void Worked(int64_t count);
  void WorkEnded();
  // A line of the exchange with the server.
  void Logged(TIdLogKind kind, const QString& line);
  // The person ended the session from a question: the error that follows is no news.
  void CancelledByPerson();
  // Disconnect closed the session.
  void Closed();
  // The idle session is due for a keep-alive (KeepAlive), unless a command runs.
  void KeepAliveDue();

 private:
  std::unique_ptr<TIdAntiFreeze> IdAntiFreeze1;
  std::unique_ptr<TIdFTP> FTP;
  std::unique_ptr<TIdSFTP> SFTP;
  bool FSftp = false;
  std::shared_ptr<TIdStopSignal> FSftpStop;
  TDialogs& Dialogs;
  QWidget* Window;
  TCertificateTrust FTrust;
  THostKeyTrust FHostKeys;
  TPlainSessionQuestion FPlainQuestion;
  TReconnect FReconnect;
  // A lost session is being opened again (ReturnToSession).
  bool FReconnecting = false;
  TAppSettings FSettings;
  QTimer* tmKeepAlive;

  bool TLSRefused(const TIdRFCReply& reply);
  void ShowSecurity();
  // A new SFTP session, its reports and questions wired to the window.
  void NewSftp();
  void OpenSftp(const TSessionTarget& target, const std::string& user, const std::string& password,
                const std::string& keyFile, const std::string& passphrase);
  void ReturnToSftp();
  std::optional<std::string> AskPassphrase(const std::string& keyFile);
  std::optional<std::vector<std::string>> AskPrompts(const std::string& name, const std::string& instruction,
                                                     const std::vector<TIdSSHPrompt>& prompts);
};

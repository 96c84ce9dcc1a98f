// One SSH connection and one channel on it to a subsystem (SFTP): libssh
// does the transport (key exchange, ciphers, the host key, authentication,
// the channel), driven in non-blocking mode under the engine's one wait
// (TIdWait), so the anti-freeze, CancelWait, the stop signal and the time
// limits reach every step as they reach FTP. The TCP connection is ours
// (TIdTCPClient: the name lookup and the time-limited connect).
//
// Order of a connect: TCP, key exchange, the host key handed to OnHostKey
// (nothing of the log-in is sent before it says yes), then the log-in: the
// SSH agent, the site's key file, the keys in ~/.ssh, keyboard-interactive,
// the password, as far as the server offers each. Only algorithms that
// OpenSSH 9 enables by default are offered; the cipher comes first that is
// fastest here (AES-GCM with the processor's AES instructions, else
// ChaCha20-Poly1305).
#pragma once

#include "IdComponent.h"
#include "IdTCPConnection.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TIdStopSignal;
class TIdTCPClient;
struct ssh_session_struct;
struct ssh_channel_struct;

// The server's host key as the key exchange gave it.
struct TIdSSHHostKey {
  // As SSH names it: "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa" ...
  std::string Type;
  // The public key blob (what known_hosts holds in base64).
  std::string Blob;
  // "SHA256:" and the unpadded base64 of the blob's SHA-256, as ssh prints it.
  std::string Fingerprint;
};

// One prompt of a keyboard-interactive log-in.
struct TIdSSHPrompt {
  std::string Text;
  // Whether the answer may be shown as it is typed.
  bool Echo = false;
};

class TIdSSHSession : public TIdComponent {
public:
  TIdSSHSession();
  // Closes the session (see CloseSession); wipes the password.
  ~TIdSSHSession() override;

  std::string Host;
  int32_t Port = 22;
  std::string Username;
  // Wiped when the session object goes.
  std::string Password;
  // A private key file to try first (the site's); empty: none.
  std::string IdentityFile;
  // Whether the SSH agent (SSH_AUTH_SOCK) and the keys in ~/.ssh are tried.
  bool UseAgent = true;
  bool UseDefaultKeys = true;
  // Key types whose host keys are known for this server ("ssh-ed25519",
  // "ssh-rsa" ...): offered first, as ssh does, so a server with several
  // keys shows the one that is known.
  std::vector<std::string> KnownHostKeyTypes;
  // The connect limit in ms as TIdTCPClient::OpenConnection takes it.
  int32_t ConnectTimeout = -1;
  // How long any step waits for the server, in ms; 0: without limit.
  int32_t ReadTimeout = 0;

  // Decides on the server's host key after the key exchange; no handler,
  // or false: refused (EIdSSHHostKeyRejected), nothing of the log-in sent.
  std::function<bool(const TIdSSHHostKey&)> OnHostKey;
  // The passphrase of an encrypted key file; unset: the key is skipped.
  std::function<std::optional<std::string>(const std::string& AKeyFile)> OnPassphrase;
  // The answers to a keyboard-interactive round (ANames: its name and
  // instruction); unset: that way of logging in is given up. A single
  // hidden prompt is answered with Password when one is set, once.
  std::function<std::optional<std::vector<std::string>>(const std::string& AName, const std::string& AInstruction,
                                                        const std::vector<TIdSSHPrompt>& APrompts)>
      OnPrompts;
  // The message log: SSH events (lkReply) and what is asked (lkCommand); never a secret.
  TIdLogEvent OnLog;

  // Connects, exchanges keys, checks the host key and logs in.
  // Throws EIdSSHHostKeyRejected, EIdSSHAuthenticationFailed, EIdSSHError,
  // what OpenConnection throws, EIdReadTimeout, EIdConnClosedGracefully
  // (CancelWait), EIdTransferAborted (the stop signal). After a failure the
  // session is closed.
  void Connect();
  // Opens a session channel and starts the subsystem AName on it.
  // Throws EIdSSHError (refused), as Connect for the waits.
  void OpenSubsystem(const std::string& AName);
  // Receives at least one byte of the channel (at most ACount): the count,
  // 0 when the server ended the channel. ACount is also the window the
  // server may fill: a larger buffer lets more data be on the way.
  // Throws EIdSSHError (the connection failed), EIdReadTimeout, as Connect for the waits.
  size_t Receive(char* ABuffer, size_t ACount);
  // Sends every byte on the channel; waits while the server's window is full.
  // Throws as Receive.
  void Send(std::string_view ABytes);
  // The most bytes the server has let this side send at once on the
  // channel so far (its window, as seen now or by an earlier call; sshd
  // grants 2 MiB once the subsystem runs): more on the way than that waits
  // for the server to make room.
  uint32_t LargestSendWindow();
  // Bytes that the channel holds already, readable without waiting.
  bool HasInput();
  // Sends an SSH ignore message to keep an idle connection open; false when not connected.
  bool KeepAlive();

  // Whether the session is connected and logged in.
  bool IsConnected() const;
  // Ends the channel and the session, telling the server when it can;
  // raises nothing. Safe inside a wait of this session (see CancelWait).
  void CloseSession();
  // Ends a wait of this session at once (from the anti-freeze's handler):
  // the waiting call fails with EIdConnClosedGracefully.
  void CancelWait();
  // The stop signal every wait watches (null: none); set it before Connect.
  void SetStopSignal(std::shared_ptr<const TIdStopSignal> AStop);

  // What the key exchange agreed on (empty before it).
  std::string KeyExchange() const;
  std::string Cipher() const;
  // The way of logging in that succeeded ("publickey", "password" ...).
  const std::string& AuthenticatedWith() const { return FAuthenticatedWith; }
  // The host key that OnHostKey accepted (empty before).
  const TIdSSHHostKey& HostKey() const { return FHostKey; }
  // The passphrase that unlocked the key of the log-in, kept in memory
  // (wiped with the session) for the connections that work for this one.
  const std::string& Passphrase() const { return FPassphrase; }
  // A passphrase to try before OnPassphrase is asked (a worker's, given by
  // the session it works for); wiped with the session.
  std::string KnownPassphrase;

private:
  // The host key algorithms to offer: the known types' first.
  std::string HostKeyAlgorithms() const;
  void OpenSocket();
  void ExchangeKeys();
  void CheckHostKey();
  void Authenticate();
  // Each returns libssh's result: SSH_AUTH_SUCCESS, _DENIED, _PARTIAL or _ERROR.
  int TryAgent();
  int TryKeyFile(const std::string& APath);
  int TryKeyboardInteractive();
  int TryPassword();
  // Calls ACall until it returns something but AAgain, waiting for the socket in between.
  int Pump(const std::function<int()>& ACall, int AAgain);
  // Waits until the socket can be read (or written, when libssh holds bytes to send).
  // Throws EIdReadTimeout, EIdConnClosedGracefully, EIdTransferAborted.
  void WaitSocket();
  // Reads and drops what the channel's standard error holds.
  void DropStderr();
  [[noreturn]] void Fail(const std::string& AWhat);
  void Log(TIdLogKind AKind, const std::string& AText);

  std::unique_ptr<TIdTCPClient> FSocket;
  std::shared_ptr<const TIdStopSignal> FStop;
  ssh_session_struct* FSession = nullptr;
  ssh_channel_struct* FChannel = nullptr;
  bool FLoggedIn = false;
  uint64_t FReceives = 0;
  uint32_t FLargestSendWindow = 0;
  bool FPasswordUsed = false;
  std::string FAuthenticatedWith;
  TIdSSHHostKey FHostKey;
  std::string FPassphrase;
};

/*
 * Logs in to an SSH server over the engine's own TCP connection and carries the bytes of one
 * subsystem channel. Connect runs four steps in a fixed order, and OpenSubsystem must follow it
 * before Receive or Send has a channel to use. While connecting and opening the channel, libssh
 * calls that come back unfinished are repeated by Pump, with WaitSocket doing the waiting, so time
 * limits, cancelling and the stop signal are handled in one place. Fail turns libssh's last error
 * into an exception, and Connect closes the session on any exception.
 */
#include "IdSSHSession.h"

#include "IdException.h"
#include "IdSSHException.h"
#include "IdBase64.h"
#include "IdHomeFolder.h"
#include "IdHostKeyFingerprint.h"
#include "IdSecretText.h"
#include "IdStopSignal.h"
#include "IdTCPClient.h"
#include "IdWait.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace {

// What OpenSSH 9 enables by default, as far as libssh 0.10 has it (it lacks
// the post-quantum sntrup761x25519 exchange), strongest first.
constexpr const char* KKeyExchanges =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
    "diffie-hellman-group14-sha256";
// Used twice: HostKeyAlgorithms reorders it for the server's key, and ExchangeKeys passes it
// unchanged for the keys we log in with. Plain ssh-rsa, which signs with SHA-1, is in neither.
constexpr const char* KHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256";
// AES-GCM is the fastest where the processor has AES instructions; ChaCha20
// elsewhere. The client's order decides which of the server's ciphers is used.
constexpr const char* KCiphersAes =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr";
constexpr const char* KCiphersChaCha =
    "chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes256-gcm@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr";
// These matter only when an aes-ctr cipher is agreed on, since AES-GCM and ChaCha20-Poly1305
// authenticate the data themselves.
constexpr const char* KMacs =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1-etm@openssh.com,hmac-sha2-256,"
    "hmac-sha2-512,hmac-sha1";
// Keys in ~/.ssh that are tried, in OpenSSH's order.
constexpr const char* KDefaultKeys[] = {"id_ed25519", "id_ecdsa", "id_rsa"};
// Reads of the channel between two drops of its standard error while data flows.
constexpr uint64_t KStderrEvery = 256;
// Keyboard-interactive rounds before the server is taken to go round in circles.
constexpr int KMaxPromptRounds = 16;

bool HasAesInstructions() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("aes");
#elif defined(__aarch64__)
  return (getauxval(AT_HWCAP) & HWCAP_AES) != 0;
#else
  return false;
#endif
}

// Follows symbolic links, so a linked key counts. A missing path, a directory or a failing stat
// gives false, which lets Authenticate pass over default keys that do not exist.
bool IsFile(const std::string& APath) {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// libssh asks for a key's passphrase through this; the session's handler answers.
struct TPassphraseAsk {
  const std::function<std::optional<std::string>(const std::string&)>* Handler;
  std::string KeyFile;
  // Tried first, once; then the handler is asked.
  const std::string* Known;
  // The passphrase given last.
  std::string* Given;
  // Set by the first call whatever came of it. It limits Known to one try and later tells
  // TryKeyFile whether the file was locked or could not be read.
  bool Asked = false;
};

// Called back by libssh while it imports an encrypted key. 0 hands over the passphrase in ABuffer;
// -1 gives up, when nobody supplies one or when it does not fit with its closing zero (a buffer of
// 128 takes 127 characters).
int AskPassphrase(const char*, char* ABuffer, size_t ALength, int, int, void* AUser) {
  auto* ask = static_cast<TPassphraseAsk*>(AUser);
  std::optional<std::string> passphrase;
  if (!ask->Asked && !ask->Known->empty()) {
    passphrase = *ask->Known;
  } else if (*ask->Handler) {
    passphrase = (*ask->Handler)(ask->KeyFile);
  }
  ask->Asked = true;
  if (!passphrase || passphrase->size() + 1 > ALength) return -1;
  passphrase->copy(ABuffer, passphrase->size());
  ABuffer[passphrase->size()] = '\0';
  TIdSecretText::Wipe(*ask->Given);
  *ask->Given = std::move(*passphrase);
  return 0;
}

}  // namespace

// Defined here, like the destructor, because the header only declares TIdTCPClient and the
// unique_ptr that owns one needs the complete type to delete it.
TIdSSHSession::TIdSSHSession() = default;

TIdSSHSession::~TIdSSHSession() {
  CloseSession();
  TIdSecretText::Wipe(Password);
  TIdSecretText::Wipe(KnownPassphrase);
  TIdSecretText::Wipe(FPassphrase);
}

void TIdSSHSession::SetStopSignal(std::shared_ptr<const TIdStopSignal> AStop) { FStop = std::move(AStop); }

// FSession doubles as the mark that a connect has begun. Whatever a step throws, the catch tears
// down what the earlier steps built, and FLoggedIn turns true only when all four have passed.
void TIdSSHSession::Connect() {
  if (FSession) throw EIdAlreadyConnected(IdText::AlreadyConnected);
  try {
    OpenSocket();
    ExchangeKeys();
    CheckHostKey();
    Authenticate();
    FLoggedIn = true;
  } catch (...) {
    CloseSession();
    throw;
  }
}

void TIdSSHSession::OpenSocket() {
  FSocket = std::make_unique<TIdTCPClient>();
  FSocket->Host = Host;
  FSocket->Port = Port;
  FSocket->SetStopSignal(FStop);
  FSocket->OnStatus = [this](TIdComponent*, TIdStatus AStatus, const std::string& AText) {
    if (OnStatus) OnStatus(this, AStatus, AText);
  };
  FSocket->OpenConnection(ConnectTimeout);
}

void TIdSSHSession::ExchangeKeys() {
  FSession = ssh_new();
  if (!FSession) throw EIdSSHError("Cannot start an SSH session.");
  // libssh gets a descriptor of its own for the connected socket: it closes
  // it when it is done, and ours stays for the waits.
  int fd = ::fcntl(FSocket->IOHandler()->Binding().Handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) Fail("Cannot start an SSH session");
  ssh_options_set(FSession, SSH_OPTIONS_FD, &fd);
  // Never ~/.ssh/config: a setting there must not weaken what we offer.
  bool processConfig = false;
  ssh_options_set(FSession, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
  int verbosity = SSH_LOG_NOLOG;
  ssh_options_set(FSession, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  ssh_options_set(FSession, SSH_OPTIONS_HOST, Host.c_str());
  unsigned int port = static_cast<unsigned int>(Port);
  ssh_options_set(FSession, SSH_OPTIONS_PORT, &port);
  ssh_options_set(FSession, SSH_OPTIONS_USER, Username.c_str());
  const char* ciphers = HasAesInstructions() ? KCiphersAes : KCiphersChaCha;
  // An option that cannot be set ends the connect: going on would leave libssh's own list in force
  // in place of ours.
  if (ssh_options_set(FSession, SSH_OPTIONS_KEY_EXCHANGE, KKeyExchanges) < 0 ||
      ssh_options_set(FSession, SSH_OPTIONS_HOSTKEYS, HostKeyAlgorithms().c_str()) < 0 ||
      ssh_options_set(FSession, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, KHostKeys) < 0 ||
      ssh_options_set(FSession, SSH_OPTIONS_CIPHERS_C_S, ciphers) < 0 ||
      ssh_options_set(FSession, SSH_OPTIONS_CIPHERS_S_C, ciphers) < 0 ||
      ssh_options_set(FSession, SSH_OPTIONS_HMAC_C_S, KMacs) < 0 ||
      ssh_options_set(FSession, SSH_OPTIONS_HMAC_S_C, KMacs) < 0 ||
      ssh_options_set(FSession, SSH_OPTIONS_COMPRESSION, "no") < 0)
    Fail("Cannot set the SSH algorithms");
  int noDelay = 1;
  ssh_options_set(FSession, SSH_OPTIONS_NODELAY, &noDelay);
  // Has to come before ssh_connect: in blocking mode libssh would wait for the server itself, out
  // of reach of CancelWait, ReadTimeout and the stop signal.
  ssh_set_blocking(FSession, 0);
  if (Pump([this] { return ssh_connect(FSession); }, SSH_AGAIN) != SSH_OK) Fail("The SSH key exchange failed");
  Log(lkReply, "SSH: key exchange " + KeyExchange() + ", cipher " + Cipher());
}

// Splits KHostKeys into two groups and keeps its order within each. With KnownHostKeyTypes holding
// only "ssh-rsa" the result is rsa-sha2-512, rsa-sha2-256, ssh-ed25519 and then the three ecdsa
// names. A known type that is not in KHostKeys adds nothing, so the offer can be reordered but
// never widened.
std::string TIdSSHSession::HostKeyAlgorithms() const {
  std::vector<std::string> all;
  for (std::string_view rest = KHostKeys; !rest.empty();) {
    const size_t comma = rest.find(',');
    all.emplace_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  std::vector<std::string> known, others;
  for (const std::string& algorithm : all) {
    // An RSA key is stored as "ssh-rsa" and signs with rsa-sha2-*.
    const std::string type = algorithm.rfind("rsa-sha2-", 0) == 0 ? "ssh-rsa" : algorithm;
    const bool isKnown = std::find(KnownHostKeyTypes.begin(), KnownHostKeyTypes.end(), type) != KnownHostKeyTypes.end();
    (isKnown ? known : others).push_back(algorithm);
  }
  std::string text;
  for (const std::vector<std::string>* group : {&known, &others})
    for (const std::string& algorithm : *group) text += (text.empty() ? "" : ",") + algorithm;
  return text;
}

// Has to run before Authenticate, as a refusal must come before any log-in message. FHostKey is
// filled only after OnHostKey has said yes, so HostKey never shows a refused key.
void TIdSSHSession::CheckHostKey() {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(FSession, &key) != SSH_OK) Fail("The server sent no host key");
  TIdSSHHostKey hostKey;
  hostKey.Type = ssh_key_type_to_char(ssh_key_type(key)) ? ssh_key_type_to_char(ssh_key_type(key)) : "";
  char* base64 = nullptr;
  const int rc = ssh_pki_export_pubkey_base64(key, &base64);
  // The key and, further down, the base64 text belong to libssh's allocator and are freed before
  // the checks, because Fail throws and would skip a later free.
  ssh_key_free(key);
  if (rc != SSH_OK || !base64) Fail("The server's host key cannot be read");
  const std::optional<std::string> blob = IdBase64::Decode(base64);
  ssh_string_free_char(base64);
  if (!blob) Fail("The server's host key cannot be read");
  hostKey.Blob = *blob;
  hostKey.Fingerprint = HostKeyFingerprint(hostKey.Blob);
  Log(lkReply, "SSH: host key " + hostKey.Type + " " + hostKey.Fingerprint);
  if (!OnHostKey || !OnHostKey(hostKey))
    throw EIdSSHHostKeyRejected("The server's host key " + hostKey.Fingerprint + " (" + hostKey.Type +
                                ") is not trusted; nothing was sent.");
  FHostKey = std::move(hostKey);
}

// The "none" request comes first because the server's refusal of it names the methods on offer;
// ssh_userauth_list has nothing to report before that. A server that needs no log-in accepts right
// there.
void TIdSSHSession::Authenticate() {
  int rc = Pump([this] { return ssh_userauth_none(FSession, nullptr); }, SSH_AUTH_AGAIN);
  if (rc == SSH_AUTH_SUCCESS) {
    FAuthenticatedWith = "none";
    return;
  }
  if (rc == SSH_AUTH_ERROR) Fail("The SSH log-in failed");
  std::set<std::string> tried;
  // A server may want more than one way (partial success): each round asks what is left.
  for (int round = 0; round < 4; ++round) {
    const int methods = ssh_userauth_list(FSession, nullptr);
    bool partial = false;
    // Runs one way at most once, as tried outlives the rounds, and returns true only when the
    // log-in is complete. A partial success blocks the rest of the round, because methods is then
    // out of date. Say a server wants a key and then a password: the key file gives partial in
    // round 0, round 1 lists the password, and FAuthenticatedWith ends as "password".
    const auto attempt = [&](const char* AName, bool AOffered, const std::function<int()>& ATry) {
      if (partial || !AOffered || tried.count(AName)) return false;
      tried.insert(AName);
      const int result = ATry();
      if (result == SSH_AUTH_SUCCESS) {
        FAuthenticatedWith = AName;
        Log(lkReply, std::string("SSH: logged in with ") + AName);
        return true;
      }
      if (result == SSH_AUTH_PARTIAL) partial = true;
      if (result == SSH_AUTH_ERROR) Fail("The SSH log-in failed");
      return false;
    };
    const bool keys = methods & SSH_AUTH_METHOD_PUBLICKEY;
    if (attempt("agent", keys && UseAgent && std::getenv("SSH_AUTH_SOCK"), [this] { return TryAgent(); })) return;
    std::vector<std::string> files;
    if (!IdentityFile.empty()) files.push_back(IdentityFile);
    if (UseDefaultKeys)
      for (const char* name : KDefaultKeys) files.push_back(IdHomeFolder() + "/.ssh/" + name);
    // The name includes the path, so an IdentityFile spelled like one of the default keys is not
    // tried a second time.
    for (const std::string& file : files)
      if (attempt(("publickey " + file).c_str(), keys && IsFile(file), [&] { return TryKeyFile(file); })) return;
    if (attempt("keyboard-interactive", methods & SSH_AUTH_METHOD_INTERACTIVE, [this] { return TryKeyboardInteractive(); }))
      return;
    if (attempt("password", (methods & SSH_AUTH_METHOD_PASSWORD) && !Password.empty(), [this] { return TryPassword(); }))
      return;
    if (!partial) break;
  }
  throw EIdSSHAuthenticationFailed("The server accepted none of the ways to log in" +
                                   std::string(Password.empty() ? " (no password was given)." : "."));
}

int TIdSSHSession::TryAgent() {
  Log(lkCommand, "SSH: log-in with the SSH agent's keys");
  return Pump([this] { return ssh_userauth_agent(FSession, nullptr); }, SSH_AUTH_AGAIN);
}

// A denial lets Authenticate go on to the next file, while an error ends the log-in. Without a
// readable .pub file the question to the server is skipped and the private key is opened straight
// away, which may ask for a passphrase.
int TIdSSHSession::TryKeyFile(const std::string& APath) {
  // Ask the server whether it takes the key before a passphrase is asked for.
  ssh_key publicKey = nullptr;
  if (ssh_pki_import_pubkey_file((APath + ".pub").c_str(), &publicKey) == SSH_OK) {
    const int offered = Pump([&] { return ssh_userauth_try_publickey(FSession, nullptr, publicKey); }, SSH_AUTH_AGAIN);
    ssh_key_free(publicKey);
    if (offered != SSH_AUTH_SUCCESS) return offered == SSH_AUTH_ERROR ? SSH_AUTH_ERROR : SSH_AUTH_DENIED;
  }
  std::string given;
  TPassphraseAsk ask{&OnPassphrase, APath, &KnownPassphrase, &given};
  ssh_key privateKey = nullptr;
  const int imported = ssh_pki_import_privkey_file(APath.c_str(), nullptr, AskPassphrase, &ask, &privateKey);
  // Only a passphrase that opened the file is kept; an unencrypted key leaves given empty and
  // FPassphrase as it was.
  if (imported == SSH_OK && !given.empty()) {
    TIdSecretText::Wipe(FPassphrase);
    FPassphrase = std::move(given);
  }
  TIdSecretText::Wipe(given);
  if (imported != SSH_OK) {
    Log(lkReply, "SSH: the key " + APath + (ask.Asked ? " was not unlocked; skipped" : " cannot be read; skipped"));
    return SSH_AUTH_DENIED;
  }
  Log(lkCommand, "SSH: log-in with the key " + APath);
  const int rc = Pump([&] { return ssh_userauth_publickey(FSession, nullptr, privateKey); }, SSH_AUTH_AGAIN);
  ssh_key_free(privateKey);
  return rc;
}

// Each turn sends the answers set in the turn before. SSH_AUTH_INFO means there are prompts to
// answer, and anything else is the final result. A round may have no prompts and is then answered
// with nothing. Running out of rounds counts as a denial, so the password way still gets its
// chance.
int TIdSSHSession::TryKeyboardInteractive() {
  Log(lkCommand, "SSH: keyboard-interactive log-in");
  for (int round = 0; round < KMaxPromptRounds; ++round) {
    const int rc = Pump([this] { return ssh_userauth_kbdint(FSession, nullptr, nullptr); }, SSH_AUTH_AGAIN);
    if (rc != SSH_AUTH_INFO) return rc;
    const int count = ssh_userauth_kbdint_getnprompts(FSession);
    std::vector<TIdSSHPrompt> prompts;
    for (int i = 0; i < count; ++i) {
      char echo = 0;
      const char* text = ssh_userauth_kbdint_getprompt(FSession, static_cast<unsigned>(i), &echo);
      prompts.push_back({text ? text : "", echo != 0});
    }
    std::vector<std::string> answers;
    // FPasswordUsed, which TryPassword sets too, keeps the password from answering a second hidden
    // prompt: that one may ask for a one-time code, or repeat the first after a wrong password. It
    // goes to OnPrompts instead.
    if (count == 1 && !prompts[0].Echo && !Password.empty() && !FPasswordUsed) {
      // The usual PAM "Password:" round: the password the person gave answers it.
      FPasswordUsed = true;
      answers.push_back(Password);
    } else if (count > 0) {
      if (!OnPrompts) return SSH_AUTH_DENIED;
      const char* name = ssh_userauth_kbdint_getname(FSession);
      const char* instruction = ssh_userauth_kbdint_getinstruction(FSession);
      std::optional<std::vector<std::string>> given = OnPrompts(name ? name : "", instruction ? instruction : "", prompts);
      // Answers are matched to prompts by position, so a list of another length is taken as giving
      // up.
      if (!given || given->size() != prompts.size()) return SSH_AUTH_DENIED;
      answers = std::move(*given);
    }
    for (size_t i = 0; i < answers.size(); ++i) {
      ssh_userauth_kbdint_setanswer(FSession, static_cast<unsigned>(i), answers[i].c_str());
      TIdSecretText::Wipe(answers[i]);
    }
  }
  return SSH_AUTH_DENIED;
}

int TIdSSHSession::TryPassword() {
  Log(lkCommand, "SSH: password log-in");
  FPasswordUsed = true;
  return Pump([this] { return ssh_userauth_password(FSession, nullptr, Password.c_str()); }, SSH_AUTH_AGAIN);
}

void TIdSSHSession::OpenSubsystem(const std::string& AName) {
  if (!FLoggedIn) throw EIdNotConnected(IdText::NotConnected);
  FChannel = ssh_channel_new(FSession);
  if (!FChannel) Fail("Cannot open an SSH channel");
  if (Pump([this] { return ssh_channel_open_session(FChannel); }, SSH_AGAIN) != SSH_OK)
    Fail("The server refused an SSH channel");
  if (Pump([&] { return ssh_channel_request_subsystem(FChannel, AName.c_str()); }, SSH_AGAIN) != SSH_OK)
    Fail("The server refused the " + AName + " subsystem");
  Log(lkReply, "SSH: " + AName + " subsystem started");
}

size_t TIdSSHSession::Receive(char* ABuffer, size_t ACount) {
  if (!FChannel) throw EIdNotConnected(IdText::NotConnected);
  // What the server writes to the channel's standard error (sshd -e sends
  // its debug lines there) is never the subsystem's: dropped before each
  // wait and now and then while data flows, so it neither grows without
  // bound nor costs each read a second turn of libssh's loop. Dropping it
  // reads the socket too: the channel's data is looked at again after it.
  bool dropped = ++FReceives % KStderrEvery == 0;
  if (dropped) DropStderr();
  for (;;) {
    // Not ssh_channel_read_nonblocking, which asks only for what has come:
    // libssh widens the channel's window to the count a read asks for, and
    // its own window (about 1.2 MB, topped up only below half) would hold a
    // download to some 0.6 MB per round trip.
    const int n = ssh_channel_read_timeout(FChannel, ABuffer, static_cast<uint32_t>(ACount), 0, 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n == SSH_EOF || (n == 0 && ssh_channel_is_eof(FChannel))) return 0;
    // A channel that the server closed outright ends as one that it ended.
    if (n < 0 && ssh_channel_is_closed(FChannel)) return 0;
    if (n < 0) Fail("The SSH connection failed");
    // On a quiet channel the turns run: read nothing, drop, read nothing, wait, and the same
    // again. Only a wait clears the flag, so one drop comes before each wait and the loop cannot
    // spin on drops.
    if (!dropped) {
      DropStderr();
      dropped = true;
      continue;
    }
    WaitSocket();
    dropped = false;
  }
}

// Stops at the first read that gives nothing or fails. A failure is not reported here, as Receive
// reads the channel again afterwards and meets it there.
void TIdSSHSession::DropStderr() {
  char dropped[4096];
  while (ssh_channel_read_nonblocking(FChannel, dropped, sizeof dropped, 1) > 0) {
  }
}

// The end of the channel and errors come back as negative values, so they count as no input and
// are left for Receive to report.
bool TIdSSHSession::HasInput() {
  return FChannel && ssh_channel_poll(FChannel, 0) > 0;
}

// libssh takes as much as the server's window allows, and the view shrinks by that count. With 100
// bytes and room for 60, the first turn leaves 40, the next writes 0 and waits, and a later one
// sends the rest.
void TIdSSHSession::Send(std::string_view ABytes) {
  if (!FChannel) throw EIdNotConnected(IdText::NotConnected);
  while (!ABytes.empty()) {
    const int n = ssh_channel_write(FChannel, ABytes.data(), static_cast<uint32_t>(ABytes.size()));
    if (n < 0 && (ssh_channel_is_closed(FChannel) || ssh_channel_is_eof(FChannel)))
      throw EIdSSHChannelClosed("The server closed the channel.");
    if (n < 0) Fail("The SSH connection failed");
    ABytes.remove_prefix(static_cast<size_t>(n));
    if (n == 0) WaitSocket();  // the server's window is full: its adjustment comes as input
  }
}

// The window shrinks with each send and grows when the server makes room, so a single look may
// catch it nearly empty; hence the maximum. CloseSession sets it back to 0.
uint32_t TIdSSHSession::LargestSendWindow() {
  if (FChannel) FLargestSendWindow = std::max(FLargestSendWindow, ssh_channel_window_size(FChannel));
  return FLargestSendWindow;
}

bool TIdSSHSession::KeepAlive() {
  if (!IsConnected()) return false;
  return ssh_send_ignore(FSession, "") == SSH_OK;
}

// AAgain has to fit the call, as SSH_AGAIN and SSH_AUTH_AGAIN are different numbers; with the
// wrong one an unfinished call would pass for a result. ACall is repeated with the same arguments,
// and libssh keeps the progress.
int TIdSSHSession::Pump(const std::function<int()>& ACall, int AAgain) {
  for (;;) {
    const int rc = ACall();
    if (rc != AAgain) return rc;
    WaitSocket();
  }
}

// ReadTimeout limits one wait, not a whole step: each call starts the time anew.
void TIdSSHSession::WaitSocket() {
  const auto io = FSocket ? FSocket->IOHandler() : nullptr;
  if (!io || !FSession) throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
  short events = POLLIN;
  // Bytes that libssh still holds need a writable socket, and the server may be waiting for them.
  // Asking for POLLOUT at other times would return at once and make the callers spin.
  if (ssh_get_poll_flags(FSession) & SSH_WRITE_PENDING) events |= POLLOUT;
  TIdWaitItem item{&io->Binding().Descriptor(), events};
  switch (TIdWait::Wait(item, TIdWait::After(ReadTimeout > 0 ? ReadTimeout : -1), FStop.get())) {
    case wrReady:
      return;
    case wrTimeout:
      throw EIdReadTimeout(IdText::ReadTimeout);
    case wrClosed:
      throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
    case wrStopped:
      throw EIdTransferAborted(IdText::TransferAborted);
  }
}

// A session without a channel counts as connected, which is the state between Connect and
// OpenSubsystem. Once there is a channel, it has to be open too.
bool TIdSSHSession::IsConnected() const {
  return FLoggedIn && FSession && ssh_is_connected(FSession) && (!FChannel || ssh_channel_is_open(FChannel));
}

// Can be called repeatedly: each part is checked first, and wasOpen keeps the log line to calls
// that closed a session. The channel goes before its session, and our socket last, so the
// disconnect message still has a connection to leave by.
void TIdSSHSession::CloseSession() {
  const bool wasOpen = FSession != nullptr;
  if (FChannel) {
    ssh_channel_free(FChannel);
    FChannel = nullptr;
    FLargestSendWindow = 0;
  }
  if (FSession) {
    // Says goodbye without waiting: the socket is non-blocking.
    if (FSocket && FSocket->IOHandler() && FSocket->IOHandler()->Binding().HandleAllocated()) ssh_disconnect(FSession);
    ssh_free(FSession);
    FSession = nullptr;
  }
  FLoggedIn = false;
  if (FSocket) FSocket->CloseSession();
  if (wasOpen) Log(lkReply, "SSH: disconnected");
}

void TIdSSHSession::CancelWait() {
  if (FSocket) FSocket->CancelWait();
}

std::string TIdSSHSession::KeyExchange() const {
  const char* name = FSession ? ssh_get_kex_algo(FSession) : nullptr;
  return name ? name : "";
}

std::string TIdSSHSession::Cipher() const {
  const char* name = FSession ? ssh_get_cipher_out(FSession) : nullptr;
  return name ? name : "";
}

// Copies libssh's message at once, because Connect frees the session that owns it while the
// exception is on its way. AWhat comes without a full stop, as one or a colon is added.
void TIdSSHSession::Fail(const std::string& AWhat) {
  const std::string detail = FSession ? ssh_get_error(FSession) : "";
  throw EIdSSHError(AWhat + (detail.empty() ? "." : ": " + detail));
}

void TIdSSHSession::Log(TIdLogKind AKind, const std::string& AText) {
  if (OnLog) OnLog(this, AKind, AText);
}

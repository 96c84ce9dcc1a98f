/*
 * Runs a real sshd on a loopback port with its own keys, configuration and log in a temporary
 * directory. The constructor writes the keys and, for password log-ins, a shadow file and a PAM
 * configuration; Start then picks a port and TryStart writes sshd_config, spawns sshd and watches
 * its log for the line that says it listens. The log is appended to over restarts, so callers take
 * LogSize before a step and pass it to LogText or AuthRequests to see only what came after. Stop
 * keeps the directory, which lets both restart methods go on with the same port and files.
 */
#include "SshdServer.h"

#include "ServerProcess.h"
#include "ToolProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* KSshd = "/usr/sbin/sshd";
constexpr const char* KUnshare = "/usr/bin/unshare";
// sshd's privilege separation directory, which Debian's service makes at each start.
constexpr const char* KPrivsepDir = "/run/sshd";
// The longest that one TryStart waits, not all the tries of Start together.
constexpr auto KStartBound = std::chrono::seconds(30);
constexpr int KPortTries = 5;

// A TMPDIR that is set but empty counts as unset.
std::string TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// A port that is free now on the loopback address AAddress.
int FreePort(const std::string& AAddress) {
  // Zeroed, so the port stays 0 and bind lets the system choose one. v4 and v6 are two views of
  // this same storage.
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET6, AAddress.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    length = sizeof *v6;
  } else if (::inet_pton(AF_INET, AAddress.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof *v4;
  } else {
    throw std::runtime_error("not an address: " + AAddress);
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port on " + AAddress);
  }
  ::close(fd);
  // Once the socket is closed another process may take the port before sshd does; TryStart reports
  // that and Start picks another. The port comes in network byte order.
  return ntohs(storage.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
}

// Collects 6 bits a character and takes out a byte whenever 8 are there. "TWFu" starts with 19 and
// 22: value is 1238 with 12 bits, and 1238 >> 4 gives 77, "M", with 4 bits left for the next byte.
// High bits that the shift pushes out of value belong to bytes already written.
std::string Base64Decode(const std::string& AText) {
  static const std::string KAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string result;
  unsigned value = 0;
  int bits = 0;
  for (const char c : AText) {
    const size_t digit = KAlphabet.find(c);
    if (digit == std::string::npos) break;  // "=" or the end
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      result += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return result;
}

// Runs a tool that has to succeed; its output becomes part of the exception's message.
ToolProcess::TToolResult RunChecked(const std::vector<std::string>& AArgv, const std::string& AInput = {}) {
  auto result = ToolProcess::Run(AArgv, {}, AInput);
  if (result.ExitCode != 0) throw std::runtime_error(AArgv[0] + " failed: " + result.Output);
  return result;
}

// A new key pair at APath and APath.pub (any old one replaced).
void GenerateKey(const std::string& APath, const std::string& AType, const std::string& APassphrase) {
  // ssh-keygen asks before it overwrites a key file, so old ones go first.
  std::filesystem::remove(APath);
  std::filesystem::remove(APath + ".pub");
  std::vector<std::string> argv{"ssh-keygen", "-q", "-t", AType, "-N", APassphrase, "-C", "vondrel-test", "-f", APath};
  // Index 4 is just after the type, so the size lands between "-t rsa" and "-N".
  if (AType == "rsa") argv.insert(argv.begin() + 4, {"-b", "3072"});
  RunChecked(argv);
}

std::string CurrentUser() {
  const passwd* entry = ::getpwuid(::geteuid());
  if (!entry) throw std::runtime_error("the user running the tests has no account name");
  return entry->pw_name;
}

// Keeps a path that holds blanks one word in the shell command of TryStart.
std::string Quoted(const std::string& AText) { return "'" + AText + "'"; }

}  // namespace

// Like the other With methods it returns the same object, so that calls can be chained.
TSshdOptions& TSshdOptions::WithAddress(const std::string& AAddress) {
  Address = AAddress;
  return *this;
}

TSshdOptions& TSshdOptions::WithHostKeyType(const std::string& AType) {
  HostKeyType = AType;
  return *this;
}

TSshdOptions& TSshdOptions::WithSubsystem(const std::string& ACommand) {
  Subsystem = ACommand;
  return *this;
}

// A mode set here takes precedence over WithSubsystem, in whatever order the two are called.
TSshdOptions& TSshdOptions::WithHostileSftp(const std::string& AMode) {
  HostileSftpMode = AMode;
  return *this;
}

// A password that is not empty switches on the whole PAM set-up, and the server's constructor then
// throws where PasswordLoginsPossible says no.
TSshdOptions& TSshdOptions::WithPassword(const std::string& APassword) {
  Password = APassword;
  return *this;
}

// Replaces the default pam_unix line and has an effect only together with a password. The text
// must end in a line feed, since the account line is appended directly to it.
TSshdOptions& TSshdOptions::WithPamAuth(const std::string& ALines) {
  PamAuth = ALines;
  return *this;
}

// Adds a second client key, protected by this passphrase; the key without one is made and accepted
// as well.
TSshdOptions& TSshdOptions::WithPassphraseKey(const std::string& APassphrase) {
  KeyPassphrase = APassphrase;
  return *this;
}

TSshdOptions& TSshdOptions::WithConfigLine(const std::string& ALine) {
  ConfigLines.push_back(ALine);
  return *this;
}

// Tests the cheap conditions first and tries a real mount only when they hold. AWhyNot may be
// null; otherwise it receives the reason, or an empty text when password log-ins are possible.
bool TSshdServer::PasswordLoginsPossible(std::string* AWhyNot) {
  std::string why;
  if (::geteuid() != 0) {
    why = "password log-ins to the test sshd need root (a private mount namespace over /etc/shadow)";
  } else if (::access(KUnshare, X_OK) != 0 || ::access("/etc/pam.d/sshd", F_OK) != 0) {
    why = "password log-ins to the test sshd need /usr/bin/unshare and /etc/pam.d/sshd";
  } else {
    // Mounting a file over itself in a namespace of its own changes nothing anywhere.
    const auto probe = ToolProcess::Run(
        {KUnshare, "--mount", "--propagation", "private", "--", "mount", "--bind", "/etc/shadow", "/etc/shadow"});
    if (probe.ExitCode != 0)
      why = "password log-ins to the test sshd need a private mount namespace, refused here: " + probe.Output;
  }
  if (AWhyNot) *AWhyNot = why;
  return why.empty();
}

TSshdServer::TSshdServer(const TSshdOptions& AOptions) : FOptions(AOptions), FUser(CurrentUser()) {
  if (!FOptions.Password.empty()) {
    std::string why;
    // Checked before the directory exists, so there is nothing to clean up on this throw.
    if (!PasswordLoginsPossible(&why)) throw std::runtime_error(why);
  }
  std::string pattern = TempRoot() + "/vondrel-sshd-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create the server's directory");
  FDir = pattern;
  FRootDir = FDir + "/root";
  // The destructor does not run when the constructor throws, so from here on the catch block ends
  // the processes and removes the directory.
  try {
    std::filesystem::create_directory(FRootDir);
    MakeHostKey(FOptions.HostKeyType);
    GenerateKey(ClientKeyFile(), "ed25519", "");
    std::string authorized = ServerProcess::GetFile(FDir, "id_ed25519.pub");
    if (!FOptions.KeyPassphrase.empty()) {
      GenerateKey(PassphraseKeyFile(), "ed25519", FOptions.KeyPassphrase);
      authorized += ServerProcess::GetFile(FDir, "id_ed25519_passphrase.pub");
    }
    // Both public keys go into one file, one a line, as ssh-keygen ends each with a line feed.
    ServerProcess::PutFile(FDir, "authorized_keys", authorized);
    if (!FOptions.Password.empty()) WritePasswordFiles();
    // As root, sshd needs its privilege separation directory (empty, 0755, root's); a normal user's sshd does not.
    if (::geteuid() == 0 && ::access(KPrivsepDir, F_OK) != 0 && ::mkdir(KPrivsepDir, 0755) != 0 && errno != EEXIST)
      throw std::runtime_error(std::string("cannot create ") + KPrivsepDir);
    // Last, because the configuration names the key files and sshd reads them as it starts.
    Start();
  } catch (...) {
    ServerProcess::StopTree(FPid, FDir);
    throw;
  }
}

TSshdServer::~TSshdServer() { ServerProcess::StopTree(FPid, FDir); }

// Replaces the key at a fixed path and refreshes the type, base64 text, blob and fingerprint
// together, so they describe the same key. A running sshd keeps the key it has loaded until it is
// started again.
void TSshdServer::MakeHostKey(const std::string& AType) {
  const std::string path = FDir + "/ssh_host_key";
  GenerateKey(path, AType, "");
  std::istringstream line(ServerProcess::GetFile(FDir, "ssh_host_key.pub"));
  // The public key file is one line: type, base64 text, comment. The comment is not read.
  line >> FHostKeyType >> FHostKeyBase64;
  FHostKeyBlob = Base64Decode(FHostKeyBase64);
  // "256 SHA256:... vondrel-test (ED25519)"
  std::istringstream listed(RunChecked({"ssh-keygen", "-l", "-E", "sha256", "-f", path + ".pub"}).Output);
  std::string bits;
  // The first word, the key's size, is skipped; the fingerprint keeps its "SHA256:" prefix.
  listed >> bits >> FHostKeyFingerprint;
}

// The password goes to openssl through its standard input and not as an argument. The line feed
// after the hash is cut off, as it would split the shadow entry in two.
void TSshdServer::WritePasswordFiles() const {
  // A salted SHA-512 crypt hash (what Debian's own passwd writes, and what pam_unix checks).
  std::string hash = RunChecked({"openssl", "passwd", "-6", "-stdin"}, FOptions.Password + "\n").Output;
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  // This one account is the whole file, so inside sshd's mount namespace no other account has a
  // password entry.
  ServerProcess::PutFile(FDir, "shadow", FUser + ":" + hash + ":19000:0:99999:7:::\n");
  ::chmod((FDir + "/shadow").c_str(), 0600);
  ServerProcess::PutFile(FDir, "pam_sshd",
                         (FOptions.PamAuth.empty() ? "auth required pam_unix.so\n" : FOptions.PamAuth) +
                             "account required pam_permit.so\n"
                         "session required pam_permit.so\n"
                         "password required pam_deny.so\n");
}

// Uses FPort, so it has to run again whenever the port changes; TryStart calls it before each
// start.
void TSshdServer::WriteConfig() const {
  const bool password = !FOptions.Password.empty();
  // By default sshd's built-in SFTP server, starting in FRootDir, where PutFile and GetFile work.
  std::string subsystem = FOptions.Subsystem.empty() ? "internal-sftp -d " + FRootDir : FOptions.Subsystem;
  if (!FOptions.HostileSftpMode.empty())
    subsystem = "/usr/bin/python3 " + std::string(VONDREL_SOURCE_DIR) + "/tests/support/hostile_sftp_server.py " +
                FOptions.HostileSftpMode + " " + FRootDir;
  const bool v6 = FOptions.Address.find(':') != std::string::npos;
  std::ostringstream config;
  // The test's own lines come first because sshd keeps the first value it reads for most keywords,
  // so they win over the defaults below.
  for (const auto& line : FOptions.ConfigLines) config << line << "\n";
  config << "ListenAddress " << (v6 ? "[" + FOptions.Address + "]" : FOptions.Address) << ":" << FPort << "\n"
         << "AddressFamily " << (v6 ? "inet6" : "inet") << "\n"
         << "HostKey " << FDir << "/ssh_host_key\n"
         << "PidFile " << FDir << "/sshd.pid\n"
         << "AuthorizedKeysFile " << FDir << "/authorized_keys\n"
         // The temporary folder lies under a world-writable one.
         << "StrictModes no\n"
         << "PermitRootLogin yes\n"
         << "PubkeyAuthentication yes\n"
         << "PasswordAuthentication " << (password ? "yes" : "no") << "\n"
         << "KbdInteractiveAuthentication " << (password ? "yes" : "no") << "\n"
         << "UsePAM " << (password ? "yes" : "no") << "\n"
         << "HostbasedAuthentication no\nGSSAPIAuthentication no\n"
         << "UseDNS no\nPrintMotd no\nPrintLastLog no\n"
         << "MaxStartups 64\nMaxSessions 64\nMaxAuthTries 10\n"
         << "LogLevel DEBUG1\n"
         << "Subsystem sftp " << subsystem << "\n";
  ServerProcess::PutFile(FDir, "sshd_config", config.str());
}

// Tries again, with a new port, only when the port was taken. Any other failure leaves TryStart as
// an exception and ends the loop at once.
void TSshdServer::Start() {
  for (int attempt = 0; attempt < KPortTries; ++attempt) {
    FPort = FreePort(FOptions.Address);
    if (TryStart()) return;
  }
  throw std::runtime_error("sshd did not start:\n" + LogText());
}

// Starts sshd on FPort; false when another process took the port first.
bool TSshdServer::TryStart() {
  WriteConfig();
  // Taken before the start: the log may already hold "Server listening on" from an earlier run,
  // which must not pass for this one.
  const size_t from = LogSize();
  const std::string log = FDir + "/sshd.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // With -e sshd logs to standard error, which this sends to the same file as standard output.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const std::string config = FDir + "/sshd_config";
  // -D keeps sshd in the foreground, so FPid stays the server's own process.
  std::vector<std::string> args{KSshd, "-D", "-e", "-f", config};
  if (!FOptions.Password.empty()) {
    // The test's shadow file and PAM configuration, seen by this sshd alone.
    args = {KUnshare, "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
            "mount --bind " + Quoted(FDir + "/shadow") + " /etc/shadow && mount --bind " +
                Quoted(FDir + "/pam_sshd") + " /etc/pam.d/sshd && exec " + KSshd + " -D -e -f " + Quoted(config)};
  }
  // These pointers reach into the strings of args, which must not change or go away before the
  // spawn.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // posix_spawn started nothing, so no later Stop may take FPid for a process.
    FPid = -1;
    throw std::runtime_error(std::string("cannot start ") + argv[0]);
  }
  const auto deadline = std::chrono::steady_clock::now() + KStartBound;
  for (;;) {
    const std::string text = LogText(from);
    if (text.find("Server listening on") != std::string::npos) return true;
    int status = 0;
    // sshd has ended and is collected here, so FPid is cleared before leaving. Only a port in use
    // returns false, for Start to try another; bad configuration, for example, throws with the log
    // of this run.
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      if (text.find("Address already in use") != std::string::npos) return false;
      throw std::runtime_error("sshd did not start:\n" + text);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The empty directory name keeps the files: the constructor's catch block or the destructor
      // removes them.
      ServerProcess::StopTree(FPid, {});
      throw std::runtime_error("sshd did not start within the bound:\n" + text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void TSshdServer::Stop() { ServerProcess::StopTree(FPid, {}); }

// Listens on the same port, without FreePort, so the address a client knows stays valid. If the
// port has been taken meanwhile this throws and does not move to another.
void TSshdServer::Restart() {
  Stop();
  if (!TryStart()) throw std::runtime_error("sshd could not listen on its port again");
}

// An empty AType makes a new key of the current type. Another type is remembered once its key
// exists, so a later call without one keeps to it.
void TSshdServer::RestartWithNewHostKey(const std::string& AType) {
  Stop();
  MakeHostKey(AType.empty() ? FOptions.HostKeyType : AType);
  if (!AType.empty()) FOptions.HostKeyType = AType;
  if (!TryStart()) throw std::runtime_error("sshd could not listen on its port again");
}

std::string TSshdServer::KnownHostsLine() const {
  return "[" + FOptions.Address + "]:" + std::to_string(FPort) + " " + FHostKeyType + " " + FHostKeyBase64;
}

// AFrom is a byte offset: with 500 from LogSize, the text starts at the 501st byte. Without a log
// file the result is empty.
std::string TSshdServer::LogText(size_t AFrom) const {
  std::ifstream file(FDir + "/sshd.log", std::ios::binary);
  if (!file) return {};
  file.seekg(static_cast<std::streamoff>(AFrom));
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Is 0 before the first start, when there is no log yet, so it can serve as an offset even then.
size_t TSshdServer::LogSize() const {
  struct stat info {};
  return ::stat((FDir + "/sshd.log").c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
}

// Returns whole log lines, one for each authentication request in order. sshd writes them at debug
// level, so this depends on the LogLevel that WriteConfig sets.
std::vector<std::string> TSshdServer::AuthRequests(size_t AFrom) const {
  std::vector<std::string> result;
  std::istringstream text(LogText(AFrom));
  for (std::string line; std::getline(text, line);)
    if (line.find("userauth-request for user") != std::string::npos) result.push_back(line);
  return result;
}

void TSshdServer::PutFile(const std::string& AName, const std::string& AContent) const {
  ServerProcess::PutFile(FRootDir, AName, AContent);
}

std::string TSshdServer::GetFile(const std::string& AName) const { return ServerProcess::GetFile(FRootDir, AName); }

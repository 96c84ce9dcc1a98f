// The known hosts store against OpenSSH's own tools: real keys made by
// ssh-keygen, files hashed by ssh-keygen -H, lookups compared with
// ssh-keygen -F, fingerprints with ssh-keygen -l; and the program's own file,
// believed only when it is the user's own and never written through a link.
#include "IdBase64.h"
#include "IdHomeFolder.h"
#include "IdHostKeyFingerprint.h"
#include "IdKnownHosts.h"
#include "IdKnownHostsFile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the known hosts code against real keys and files in temporary folders and compares its
// answers with OpenSSH's tools or with fixed text. The fixture makes four key pairs once for the
// suite, which its tests share, and gives each of its tests a fresh folder with two paths, the
// program's own file and one standing in for OpenSSH's. A test writes text to these paths, builds
// the store over them with Hosts() and asks it about a host, port and key. The helpers run shell
// commands, read and write whole files and keep an sshd alive for as long as an object lives. The
// HOME test changes the environment of the whole process, so it puts the old value back at its
// end.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// What a command prints on standard output, and its exit status.
struct TRun {
  std::string Output;
  // Stays -1 when the command could not be started or did not exit by itself, so it never equals a
  // real exit status.
  int Status = -1;
};

// AErrors: standard error too, else it is dropped.
TRun RunCommand(const std::string& ACommand, bool AErrors = false) {
  TRun run;
  // The redirection is put at the end of the command text, so it holds for a single command, not
  // for each part of a pipeline.
  FILE* pipe = ::popen((ACommand + (AErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  // Reads to the end before pclose, so the command is not cut off while it still writes. Appending
  // by count keeps zero bytes in the output.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.Output.append(buffer, got);
  const int status = ::pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Single quotes keep the shell from treating the brackets of "[host]:2222" or a star as a file
// pattern. The text must hold no single quote itself.
std::string Quoted(const std::string& AText) { return "'" + AText + "'"; }

// A file that is missing or cannot be opened gives an empty string, not an error, so a comparison
// with expected text fails plainly.
std::string ReadFile(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before a command started next reads it. The parent folder must exist already, and a failure is
// silent.
void WriteFile(const fs::path& APath, const std::string& AText) {
  std::ofstream(APath, std::ios::binary | std::ios::trunc) << AText;
}

// A public key that ssh-keygen made: its type, base64 and blob.
struct TKey {
  std::string Type;
  std::string Base64;
  // The decoded key bytes, as Check and Trust take them; empty when the key could not be made or
  // decoded.
  std::string Blob;
  fs::path PublicFile;
  // "TYPE BASE64", as a known hosts line holds it after the hosts.
  std::string Text() const { return Type + " " + Base64; }
};

// The empty passphrase keeps ssh-keygen from asking for one. The private key stays beside the
// public file under the bare name, where the sshd test picks it up. A failure is only recorded
// here, since a function that returns a value cannot use ASSERT, and it leaves the fields empty.
TKey MakeKey(const fs::path& AFolder, const std::string& AName, const std::string& AType) {
  const fs::path file = AFolder / AName;
  const TRun made = RunCommand("ssh-keygen -q -t " + AType + " -N '' -C test -f " + Quoted(file.string()));
  EXPECT_EQ(made.Status, 0) << "ssh-keygen -t " << AType;
  TKey key;
  key.PublicFile = file.string() + ".pub";
  // The public file reads "TYPE BASE64 COMMENT"; the first two words are taken and the comment is
  // left.
  std::istringstream(ReadFile(key.PublicFile)) >> key.Type >> key.Base64;
  key.Blob = IdBase64::Decode(key.Base64).value_or(std::string());
  return key;
}

sockaddr_in Loopback(int APort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(APort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binding to port 0 makes the kernel choose an unused port, which getsockname then tells. The
// socket is closed again so that sshd can bind the port itself. The result is 0 if any step fails.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0) ::close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

// A connection that succeeds is the proof that the server accepts clients; it is closed at once
// without a word of the protocol.
bool Listens(int APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(APort);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// OpenSSH's sshd on a free loopback port with the one host key AHostKey
// (a private key file), only for ssh to decide on its host key.
class THostKeySshd {
public:
  // Must be an absolute path, because sshd refuses to start from a relative one when it executes
  // itself again for a connection.
  static constexpr const char* KSshd = "/usr/sbin/sshd";

  THostKeySshd(const fs::path& AFolder, const fs::path& AHostKey) {
    // Run as root, sshd wants its privilege separation folder, which only
    // the service's start would have made.
    if (::geteuid() == 0) fs::create_directories("/run/sshd");
    Port = FreePort();
    const fs::path config = AFolder / "sshd_config";
    // Everything sshd needs stands in this file, so the machine's own configuration plays no part.
    // Without a pid file and PAM, a normal user can run it too.
    WriteFile(config, "Port " + std::to_string(Port) + "\nListenAddress 127.0.0.1\nHostKey " + AHostKey.string() +
                          "\nPidFile none\nUsePAM no\nStrictModes no\n");
    // argv needs writable characters, so each argument lives in a local string until the spawn is
    // done. With -D sshd stays in the foreground, which makes Pid the listening process itself; -e
    // sends its log to standard error, which goes to sshd.log.
    std::string program = KSshd, noDetach = "-D", toLog = "-e", file = "-f", configText = config.string();
    char* argv[] = {program.data(), noDetach.data(), toLog.data(), file.data(), configText.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 2, (AFolder / "sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn reports failure by its result and leaves the pid unspecified, so it is set to -1
    // for the checks that follow.
    if (::posix_spawn(&Pid, KSshd, &actions, nullptr, argv, environ) != 0) Pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The process exists before its port is open, so the port is tried every 20 ms, for at most 30
    // seconds.
    while (Pid > 0 && !Listens(Port) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~THostKeySshd() {
    // Without this return, kill with a pid of -1 would signal every process the user may signal.
    if (Pid <= 0) return;
    ::kill(Pid, SIGTERM);
    ::waitpid(Pid, nullptr, 0);
  }
  bool Started() const { return Pid > 0 && Listens(Port); }

  pid_t Pid = -1;
  int Port = 0;
};

class KnownHosts : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array, not a
    // pointer to a literal.
    char name[] = "/tmp/vondrel-known-hosts-keys-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Keys = name;
    A = MakeKey(Keys, "a", "ed25519");
    B = MakeKey(Keys, "b", "ed25519");
    C = MakeKey(Keys, "c", "ed25519");
    // A key of another type than the other three, for the cases where only the type tells two keys
    // of a host apart.
    E = MakeKey(Keys, "e", "ecdsa");
  }
  static void TearDownTestSuite() { fs::remove_all(Keys); }

  void SetUp() override {
    char name[] = "/tmp/vondrel-known-hosts-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Folder = name;
    // The folder "config" is deliberately not made here: Trust has to make it, and tests that
    // write the file themselves create it first.
    Own = Folder / "config" / "known_hosts";
    Shared = Folder / "known_hosts";
    // Stops each test early when key making or decoding failed, since empty keys could make
    // comparisons agree by accident.
    ASSERT_FALSE(A.Blob.empty());
  }
  void TearDown() override { fs::remove_all(Folder); }

  // Known hosts over the shared file alone as OpenSSH's, and the own file.
  TIdKnownHosts Hosts() const { return TIdKnownHosts(Own.string(), {Shared.string()}); }

  // The lines hashed by ssh-keygen -H, as HashKnownHosts would have written them.
  std::string Hashed(const std::string& ALines) const {
    // ssh-keygen -H rewrites the file in place, so the result is read back from the same path.
    // Each name gets a random salt, so two calls with the same lines give different text.
    const fs::path file = Folder / "to-hash";
    WriteFile(file, ALines);
    EXPECT_EQ(RunCommand("ssh-keygen -q -H -f " + Quoted(file.string())).Status, 0);
    return ReadFile(file);
  }

  static inline fs::path Keys;
  static inline TKey A, B, C, E;
  fs::path Folder, Own, Shared;
};

struct TLookupCase {
  std::string Host;
  int32_t Port;
  const TKey* Key;
  TIdHostKeyState Expected;
};

const char* StateName(TIdHostKeyState AState) {
  switch (AState) {
    case hkKnown: return "known";
    case hkUnknown: return "unknown";
    case hkChanged: return "changed";
    case hkRevoked: return "revoked";
  }
  // Reached only by a value outside the enumeration. The sshd test also uses "?" for ssh output it
  // cannot place, which equals no real state's name.
  return "?";
}

}  // namespace

TEST_F(KnownHosts, LookupsAsOpenSSHDecides) {
  const std::string hashed = Hashed("hashed.example " + A.Text() + "\n[hashport.example]:2200 " + A.Text() + "\n");
  ASSERT_EQ(hashed.substr(0, 3), "|1|");
  // Shows that the names are really hidden, so a later match can come only from hashing the name
  // asked for.
  ASSERT_EQ(hashed.find("hashed.example"), std::string::npos);
  // Entries that must count stand among lines that must be passed over: comments, blanks, broken
  // keys, a type that contradicts the key, an unknown marker. The hashed text is two lines, and
  // its last line break is cut because the loop below adds one to each element.
  const std::vector<std::string> lines = {
      "# a comment",
      "",
      "plain.example " + A.Text() + " trusted 2026",
      "[ported.example]:2222 " + A.Text(),
      hashed.substr(0, hashed.size() - 1),
      "*.wild.example,!bad.wild.example " + A.Text(),
      "ho?t.example " + A.Text(),
      "@revoked revoked.example " + B.Text(),
      "revoked.example " + B.Text(),
      "@revoked * " + C.Text(),
      "plain.example " + C.Text(),
      "othertype.example " + E.Text(),
      "changed.example " + B.Text(),
      "@cert-authority *.ca.example " + A.Text(),
      "this is no entry",
      "onlyhost.example",
      "badkey.example ssh-ed25519 !!!!",
      "mismatch.example ssh-rsa " + A.Base64,
      "@unknown marker.example " + A.Text(),
      "  indented.example\t" + A.Text() + "  a comment with blanks",
      "crlf.example " + A.Text() + "\r",
      "longline.example " + A.Text() + " " + std::string(70000, 'x'),
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // The last line has no line break and follows the overlong one. Finding unended.example thus
  // shows both that a file may end without one and that reading goes on after a line that was
  // dropped for its length.
  WriteFile(Shared, text + "unended.example " + A.Text());
  const TIdKnownHosts hosts = Hosts();
  // A bare name also vouches for a key on another port: plain.example on 2222 is known with A.
  // With B it is unknown there, not changed, as the bare line does not speak against port 2222. A
  // bracketed name counts for its own port only. A negated pattern beats the wildcard beside it,
  // and "@revoked" beats a plain line with the same key, so B for revoked.example is revoked while
  // A is changed.
  const std::vector<TLookupCase> cases = {
      {"plain.example", 22, &A, hkKnown},       {"PLAIN.Example", 22, &A, hkKnown},
      {"plain.example", 2222, &A, hkKnown},     {"plain.example", 22, &B, hkChanged},
      {"plain.example", 2222, &B, hkUnknown},   {"ported.example", 2222, &B, hkChanged},
      {"ported.example", 2222, &A, hkKnown},    {"ported.example", 22, &A, hkUnknown},
      {"hashed.example", 22, &A, hkKnown},      {"hashed.example", 2200, &A, hkKnown},
      {"hashed.example", 22, &B, hkChanged},    {"hashport.example", 2200, &A, hkKnown},
      {"hashport.example", 22, &A, hkUnknown},  {"a.wild.example", 22, &A, hkKnown},
      {"bad.wild.example", 22, &A, hkUnknown},  {"wild.example", 22, &A, hkUnknown},
      {"host.example", 22, &A, hkKnown},        {"hoost.example", 22, &A, hkUnknown},
      {"revoked.example", 22, &B, hkRevoked},   {"revoked.example", 22, &A, hkChanged},
      {"plain.example", 22, &C, hkRevoked},     {"anywhere.example", 22, &C, hkRevoked},
      {"othertype.example", 22, &A, hkChanged}, {"othertype.example", 22, &E, hkKnown},
      {"changed.example", 22, &A, hkChanged},   {"changed.example", 22, &B, hkKnown},
      {"x.ca.example", 22, &A, hkUnknown},      {"badkey.example", 22, &A, hkUnknown},
      {"mismatch.example", 22, &A, hkUnknown},  {"marker.example", 22, &A, hkUnknown},
      {"indented.example", 22, &A, hkKnown},    {"crlf.example", 22, &A, hkKnown},
      {"longline.example", 22, &A, hkUnknown},  {"unended.example", 22, &A, hkKnown},
      {"unknown.example", 22, &A, hkUnknown},
  };
  for (const TLookupCase& c : cases)
    EXPECT_STREQ(StateName(hosts.Check(c.Host, c.Port, c.Key->Type, c.Key->Blob)), StateName(c.Expected))
        << c.Host << ":" << c.Port << " key " << c.Key->PublicFile;
  EXPECT_EQ(hosts.KnownKeyTypes("othertype.example", 22), std::vector<std::string>{E.Type});
  // The line for *.ca.example matches this host, but it names an authority, so it adds no key
  // type.
  EXPECT_EQ(hosts.KnownKeyTypes("x.ca.example", 22), std::vector<std::string>{});
}

// ssh-keygen -F finds a host's lines by the same rules: hashed names (with
// and without a port), ports, wildcards and negation. Host names are given in
// lower case, as ssh looks them up (ssh-keygen -F does not fold case).
TEST_F(KnownHosts, FindsWhatSshKeygenFinds) {
  const std::string patterns = "*.wild.example,!bad.wild.example " + A.Text() + "\n" +
                               "[ported.example]:2222,plain.example " + A.Text() + "\n" + "[*.any.example]:* " +
                               A.Text() + "\n";
  // Only exact names are hashed; the patterns are appended as plain text, since a hash can match
  // just the one name it was made from.
  WriteFile(Shared, Hashed("hashed.example " + A.Text() + "\n[hashport.example]:2200 " + A.Text() + "\n") + patterns);
  const TIdKnownHosts hosts = Hosts();
  const std::vector<std::pair<std::string, int32_t>> names = {
      {"hashed.example", 22}, {"hashed.example", 2200}, {"hashport.example", 2200}, {"hashport.example", 22},
      {"x.wild.example", 22}, {"bad.wild.example", 22}, {"x.wild.example", 2222},   {"ported.example", 2222},
      {"ported.example", 22}, {"plain.example", 22},    {"plain.example", 2222},    {"a.any.example", 4022},
      {"a.any.example", 22},  {"nowhere.example", 22},
  };
  for (const auto& [host, port] : names) {
    // Port 22 is asked for by the bare name, any other as OpenSSH writes it: hashed.example with
    // 2200 becomes "[hashed.example]:2200".
    const std::string name = port == 22 ? host : "[" + host + "]:" + std::to_string(port);
    const TRun found = RunCommand("ssh-keygen -F " + Quoted(name) + " -f " + Quoted(Shared.string()));
    const bool openSSHFinds = found.Status == 0 && !found.Output.empty();
    // Only found or not found is compared, not which key types are found.
    EXPECT_EQ(!hosts.KnownKeyTypes(host, port).empty(), openSSHFinds) << name;
  }
}

// ssh itself, asked to connect with a known hosts file and strict checking,
// takes the server's key as known, unknown, changed or revoked as Check does:
// a known key of another type counts as changed, as does another key of
// the same type; a certificate authority's line is no key of the host.
TEST_F(KnownHosts, DecidesAsSshDecides) {
  if (::access(THostKeySshd::KSshd, X_OK) != 0) GTEST_SKIP() << "no " << THostKeySshd::KSshd;
  // The private half of A, so the server always shows A; lines with B or E below stand for a
  // different key.
  const fs::path hostKey = A.PublicFile.parent_path() / "a";
  THostKeySshd sshd(Folder, hostKey);
  ASSERT_TRUE(sshd.Started()) << ReadFile(Folder / "sshd.log");
  const std::string name = "[127.0.0.1]:" + std::to_string(sshd.Port);
  // No expected states are listed, as ssh itself gives the answer for each file. The cases run
  // from an empty file through hashed, wildcard and bare names to a line for another type followed
  // by the right key.
  const std::vector<std::string> files = {
      "",
      name + " " + A.Text() + "\n",
      Hashed(name + " " + A.Text() + "\n"),
      "[127.0.0.*]:" + std::to_string(sshd.Port) + ",!10.0.0.1 " + A.Text() + "\n",
      name + " " + B.Text() + "\n",
      name + " " + E.Text() + "\n",
      "127.0.0.1 " + A.Text() + "\n",
      "127.0.0.1 " + B.Text() + "\n",
      "@revoked * " + A.Text() + "\n" + name + " " + A.Text() + "\n",
      "@cert-authority " + name + " " + A.Text() + "\n",
      name + " " + E.Text() + "\n" + name + " " + A.Text() + "\n",
  };
  for (const std::string& file : files) {
    WriteFile(Shared, file);
    // Only the Shared file may influence ssh, so the user's configuration and the global known
    // hosts are switched off. Strict checking makes it fail instead of asking or adding a key.
    // With every login method off, an accepted host key always ends in a denied login. These
    // messages come on standard error, hence the last argument.
    const TRun ssh =
        RunCommand("ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" +
                       Quoted(Shared.string()) + " -o GlobalKnownHostsFile=/dev/null" +
                       " -o PubkeyAuthentication=no -o PasswordAuthentication=no" +
                       " -o KbdInteractiveAuthentication=no -o ConnectTimeout=20 -p " + std::to_string(sshd.Port) +
                       " nobody@127.0.0.1 true",
                   true);
    const TIdHostKeyState ours = Hosts().Check("127.0.0.1", sshd.Port, A.Type, A.Blob);
    // The order matters: ssh ends with "Host key verification failed" for revoked and changed keys
    // too, so that text means unknown only after the other two are ruled out. A denied login shows
    // that the host key was accepted.
    const char* theirs = ssh.Output.find("REVOKED HOST KEY") != std::string::npos               ? "revoked"
                         : ssh.Output.find("HAS CHANGED") != std::string::npos                  ? "changed"
                         : ssh.Output.find("Permission denied") != std::string::npos            ? "known"
                         : ssh.Output.find("Host key verification failed") != std::string::npos ? "unknown"
                                                                                                : "?";
    EXPECT_STREQ(StateName(ours), theirs) << file << ssh.Output;
  }
}

TEST_F(KnownHosts, FingerprintAsSshKeygenPrintsIt) {
  for (const TKey* key : {&A, &E}) {
    std::string bits, fingerprint;
    // The line reads "BITS SHA256:... COMMENT (TYPE)", so the fingerprint is the second word.
    std::istringstream(RunCommand("ssh-keygen -l -f " + Quoted(key->PublicFile.string())).Output) >> bits >>
        fingerprint;
    // Also stops the test when ssh-keygen printed nothing.
    ASSERT_EQ(fingerprint.substr(0, 7), "SHA256:");
    EXPECT_EQ(HostKeyFingerprint(key->Blob), fingerprint) << key->Type;
  }
}

TEST_F(KnownHosts, TrustListRemoveRoundTrip) {
  TIdKnownHosts hosts = Hosts();
  // An own file that does not exist yet is no problem; it is simply empty of entries.
  EXPECT_EQ(hosts.OwnFileProblem(), "");
  EXPECT_EQ(hosts.Check("Server.example", 22, A.Type, A.Blob), hkUnknown);
  hosts.Trust("Server.example", 22, A.Type, A.Blob);
  hosts.Trust("server.example", 2222, E.Type, E.Blob);
  hosts.Trust("::1", 2022, A.Type, A.Blob);
  // Names are written in lower case, port 22 gives the bare name, and other ports give brackets,
  // which also keep the colons of ::1 apart from the port.
  EXPECT_EQ(ReadFile(Own),
            "server.example " + A.Text() + "\n[server.example]:2222 " + E.Text() + "\n[::1]:2022 " + A.Text() + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(Own.c_str(), &info), 0);
  // The mask takes in the special bits as well, so exactly read and write for the owner is
  // accepted.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // OpenSSH reads what was written.
  EXPECT_EQ(RunCommand("ssh-keygen -F '[server.example]:2222' -f " + Quoted(Own.string())).Status, 0);

  EXPECT_EQ(hosts.Check("server.example", 22, A.Type, A.Blob), hkKnown);
  // A new object without shared files can know this key only from the disk, so Trust has really
  // written it.
  EXPECT_EQ(TIdKnownHosts(Own.string(), {}).Check("server.example", 2222, E.Type, E.Blob), hkKnown);
  const std::vector<TIdKnownHostEntry> entries = hosts.OwnEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0],
            (TIdKnownHostEntry{"server.example", 22, A.Type, HostKeyFingerprint(A.Blob), "server.example", A.Base64}));
  EXPECT_EQ(entries[1].Host, "server.example");
  EXPECT_EQ(entries[1].Port, 2222);
  EXPECT_EQ(entries[1].KeyType, "ecdsa-sha2-nistp256");
  EXPECT_EQ(entries[2].Host, "::1");
  EXPECT_EQ(entries[2].Port, 2022);

  EXPECT_TRUE(hosts.Remove(entries[1]));
  // The entries are a copy taken earlier; removing one whose line is already gone changes nothing
  // and returns false.
  EXPECT_FALSE(hosts.Remove(entries[1]));
  EXPECT_EQ(hosts.Check("server.example", 2222, E.Type, E.Blob), hkUnknown);
  EXPECT_EQ(hosts.Check("server.example", 22, A.Type, A.Blob), hkKnown);
  EXPECT_EQ(ReadFile(Own), "server.example " + A.Text() + "\n[::1]:2022 " + A.Text() + "\n");
}

// Trusting a new key of a host replaces the one trusted before; Remove takes
// one host off a line of several; every other line stays as it was.
TEST_F(KnownHosts, OtherLinesOfTheOwnFileStay) {
  fs::create_directories(Own.parent_path());
  // None of these lines is an entry the user can list or remove, yet each must survive every
  // rewrite byte for byte.
  const std::string kept =
      "# my notes\n"
      "not an entry\n"
      "@revoked * " +
      C.Text() + "\n";
  // One line for two hosts, with a negated name and a comment. The mode is set to 0600 afterwards,
  // because a loose umask could leave the file writable by the group and so refused.
  WriteFile(Own, kept + "one.example,two.example,!three.example " + A.Text() + " a comment\n" + "server.example " +
                     A.Text() + "\n");
  ::chmod(Own.c_str(), 0600);
  TIdKnownHosts hosts = Hosts();
  hosts.Trust("server.example", 22, B.Type, B.Blob);
  // B took the place of A, which has the same type; had it been added beside it, A would still be
  // known.
  EXPECT_EQ(hosts.Check("server.example", 22, A.Type, A.Blob), hkChanged);
  const std::vector<TIdKnownHostEntry> entries = hosts.OwnEntries();
  // These are one.example, two.example and server.example: the negated name and the revoked line
  // give no entry.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Host, "one.example");
  EXPECT_TRUE(hosts.Remove(entries[0]));
  EXPECT_EQ(ReadFile(Own),
            kept + "two.example,!three.example " + A.Text() + " a comment\n" + "server.example " + B.Text() + "\n");
  // two.example is now the first entry and the last host its line stands for, so the whole line
  // goes, with the leftover !three.example and the comment.
  EXPECT_TRUE(hosts.Remove(hosts.OwnEntries()[0]));
  EXPECT_EQ(ReadFile(Own), kept + "server.example " + B.Text() + "\n");
}

TEST_F(KnownHosts, HostsThatCannotBeALineAreNotTrusted) {
  TIdKnownHosts hosts = Hosts();
  // Each name would be read back as something else: a blank ends the field, a comma parts names, a
  // star is a pattern, and the signs at the start mean negation, comment, hash or marker. A line
  // break would begin a second line.
  for (const std::string host : {"", "two words", "a,b", "*.example", "!x", "#x", "|1|x", "@revoked", "a\nb"}) {
    try {
      hosts.Trust(host, 22, A.Type, A.Blob);
      ADD_FAILURE() << "trusted " << host;
    } catch (const EIdKnownHostsError& error) {
      EXPECT_EQ(error.Message(), "The host name \"" + host + "\" cannot be kept in a known hosts file.");
    }
  }
  EXPECT_THROW(hosts.Trust("server.example", 0, A.Type, A.Blob), EIdKnownHostsError);
  try {
    // The type inside the blob is ssh-ed25519, so the type given must be checked against it.
    hosts.Trust("server.example", 22, "ssh-rsa", A.Blob);
    ADD_FAILURE() << "trusted a key under another type";
  } catch (const EIdKnownHostsError& error) {
    EXPECT_EQ(error.Message(), "The host key is not a key of type ssh-rsa.");
  }
  // A key whose own type holds a line break would write a second line.
  const std::string type = "ssh-ed25519\nx.example";
  // A key blob begins with its type's length in four bytes, high byte first. The type has 21
  // characters, so three zero bytes and one byte of 21 do; the count 3 is needed because a literal
  // would end at its first zero. Given and inner type agree here, so a mismatch cannot be the
  // reason for the refusal.
  const std::string blob = std::string("\0\0\0", 3) + static_cast<char>(type.size()) + type + "abc";
  EXPECT_THROW(hosts.Trust("server.example", 22, type, blob), EIdKnownHostsError);
  // No refused call may have created the file, not even an empty one.
  EXPECT_FALSE(fs::exists(Own));
}

// The own file is believed only as the trust file is; a refused one counts
// for nothing and is never written over.
TEST_F(KnownHosts, OwnFileRefusedUnlessTheUsersOwn) {
  struct TCase {
    std::string Name;
    std::string Reason;
  };
  const std::vector<TCase> cases = {
      {"group-writable", "others than you may write to it"},
      {"world-writable", "others than you may write to it"},
      {"not-yours", "it is not owned by you"},
      {"link", "it is a symbolic link"},
      {"folder", "it is not a regular file"},
      {"too-large", "it is larger than a known hosts file can be"},
  };
  const std::string line = "server.example " + A.Text() + "\n";
  for (const TCase& c : cases) {
    fs::remove_all(Own.parent_path());
    fs::create_directories(Own.parent_path());
    const fs::path target = Folder / "elsewhere";
    // The link's target holds a perfectly good line, so an unknown answer below can come only from
    // the refusal.
    WriteFile(target, line);
    if (c.Name == "link") {
      fs::create_symlink(target, Own);
    } else if (c.Name == "folder") {
      fs::create_directories(Own);
    } else {
      // The content is valid in these cases as well, and the modes 0620 and 0602 each add a single
      // write bit to 0600.
      WriteFile(Own, line);
      ::chmod(Own.c_str(), c.Name == "group-writable" ? 0620 : c.Name == "world-writable" ? 0602 : 0600);
      // Growing the file adds zero bytes after the valid line and puts it one byte over the limit.
      if (c.Name == "too-large") fs::resize_file(Own, IdKnownHostsFile::KMaxSize + 1);
      if (c.Name == "not-yours") {
        // Only root can give a file away; a normal user has no file of another's to try.
        if (::geteuid() != 0) continue;
        ASSERT_EQ(::chown(Own.c_str(), 65534, 65534), 0);
      }
    }
    const std::string message = "The known hosts file \"" + Own.string() + "\" is not used: " + c.Reason + ".";
    TIdKnownHosts hosts = Hosts();
    // The problem shown to the user and the exception from Trust must carry the same text.
    EXPECT_EQ(hosts.OwnFileProblem(), message) << c.Name;
    EXPECT_EQ(hosts.Check("server.example", 22, A.Type, A.Blob), hkUnknown) << c.Name;
    try {
      hosts.Trust("other.example", 22, A.Type, A.Blob);
      ADD_FAILURE() << c.Name << ": trusted";
    } catch (const EIdKnownHostsRefused& refused) {
      EXPECT_EQ(refused.Message(), message) << c.Name;
    }
    EXPECT_THROW(hosts.OwnEntries(), EIdKnownHostsRefused) << c.Name;
    EXPECT_EQ(ReadFile(target), line) << c.Name;
  }
}

// A link put at the own file's place after it was read is replaced by the
// file when it is written, never written through.
TEST_F(KnownHosts, LinkAtTheOwnFilesPlaceIsNotWrittenThrough) {
  const fs::path target = Folder / "elsewhere";
  WriteFile(target, "# not to be touched\n");
  // The store is built while no link exists, and Trust still has to refuse the one made
  // afterwards.
  TIdKnownHosts hosts = Hosts();
  fs::create_directories(Own.parent_path());
  fs::create_symlink(target, Own);
  EXPECT_THROW(hosts.Trust("server.example", 22, A.Type, A.Blob), EIdKnownHostsRefused);
  // The write itself, should the link come between the read and the write.
  IdKnownHostsFile::WriteOwn(Own.string(), "server.example " + A.Text() + "\n");
  EXPECT_EQ(ReadFile(target), "# not to be touched\n");
  // Checked before the permissions, because fs::status follows a link and would describe its
  // target.
  EXPECT_FALSE(fs::is_symlink(Own));
  EXPECT_EQ(ReadFile(Own), "server.example " + A.Text() + "\n");
  EXPECT_EQ(fs::status(Own).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// OpenSSH's files beyond the bound, or that are no regular files, are
// skipped, never read without end or waited on.
TEST_F(KnownHosts, SharedFilesOutOfBoundsAreSkipped) {
  WriteFile(Shared, "server.example " + A.Text() + "\n");
  // Proves that the line counts while the file is small, so the next answer is due to the size
  // alone.
  EXPECT_EQ(Hosts().Check("server.example", 22, A.Type, A.Blob), hkKnown);
  fs::resize_file(Shared, IdKnownHostsFile::KMaxSize + 1);
  EXPECT_EQ(Hosts().Check("server.example", 22, A.Type, A.Blob), hkUnknown);
  fs::remove(Shared);
  // Opening a pipe that nobody writes to would normally block, so a store that did not look at the
  // file type first could hang here.
  ASSERT_EQ(::mkfifo(Shared.c_str(), 0600), 0);
  EXPECT_EQ(Hosts().Check("server.example", 22, A.Type, A.Blob), hkUnknown);
}

TEST_F(KnownHosts, UserFileIsUnderHome) {
  const char* saved = std::getenv("HOME");
  // The text is copied because setenv may invalidate the pointer; from here on saved only tells
  // whether HOME was set at all.
  const std::string home = saved ? saved : "";
  ::setenv("HOME", Folder.c_str(), 1);
  EXPECT_EQ(IdKnownHostsFile::UserFile(), Folder.string() + "/.ssh/known_hosts");
  // Unset or empty, "~" is the account's home folder, and IdSetHomeWhenUnset makes HOME say so.
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  // Copied, as getpwuid returns static storage that a later call may overwrite.
  const std::string accountHome = account->pw_dir;
  for (const bool empty : {false, true}) {
    // The first pass leaves HOME filled in, so the second has to empty it again before it can test
    // that case.
    if (empty) ::setenv("HOME", "", 1); else ::unsetenv("HOME");
    EXPECT_EQ(IdKnownHostsFile::UserFile(), accountHome + "/.ssh/known_hosts") << "empty " << empty;
    IdSetHomeWhenUnset();
    EXPECT_STREQ(std::getenv("HOME"), accountHome.c_str());
  }
  if (saved) ::setenv("HOME", home.c_str(), 1); else ::unsetenv("HOME");
}

TEST(Base64, CanonicalTextOnly) {
  // The lengths cover one, two and no bytes left over after groups of three. The last pair reaches
  // the slash: ff fe gives the six-bit values 63, 63 and 56, which are "//4" and one padding sign.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& [bytes, text] : pairs) {
    EXPECT_EQ(IdBase64::Encode(bytes), text);
    EXPECT_EQ(IdBase64::Decode(text), bytes) << text;
  }
  // Besides missing, misplaced or foreign characters, unused bits must be zero. In "Zh==" the h is
  // 33, binary 100001, whose last four bits belong to no byte; only g, 32, is right. Accepting
  // both would give one key two spellings. A refusal is nullopt, as an empty string is the valid
  // result for empty text.
  for (const std::string bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "====", "Zm 9v", "Zm9v\n", "Z!==", "Zg==Zg=="})
    EXPECT_EQ(IdBase64::Decode(bad), std::nullopt) << bad;
}

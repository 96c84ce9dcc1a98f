// The SSH test fixtures against OpenSSH's own ssh and sftp clients: the
// test sshd takes the test's keys, its log shows the authentication
// requests, a changed host key is refused, the hostile SFTP server serves
// the right bytes in its legitimate modes, the agent and the password
// log-ins work, and nothing is left running.
#include "Loopback6.h"
#include "ServerProcess.h"
#include "SshAgent.h"
#include "SshdServer.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the installed ssh and sftp programs against a TSshdServer and judges each run by the
// client's exit code and output together with the server's log. OpenSsh builds the common command
// line with the destination last, so tests insert options just before it and append a remote
// command after it. TClientDir holds what the client reads and writes. The log grows over a
// server's life, so tests with several log-ins note LogSize first and read from there. Where a
// test claims that no authentication request came, it stops the server before it looks.
extern char** environ;

namespace {

// A folder of the test's own for the client's files (known hosts, downloads).
class TClientDir {
public:
  // mkdtemp writes the unique name over the X's, so the pattern has to be a writable array and not
  // a pointer to a literal.
  TClientDir() {
    char pattern[] = "/tmp/vondrel-sshclient-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("cannot create the client's directory");
    FPath = pattern;
  }
  ~TClientDir() { std::filesystem::remove_all(FPath); }
  const std::string& Path() const { return FPath; }
  // The file name is fixed, so a client directory has one known hosts file. Empty ALines gives a
  // list that knows no host, which UntrustedHostKeyLeavesNoAuthRequest relies on.
  std::string KnownHosts(const std::string& ALines) const {
    ServerProcess::PutFile(FPath, "known_hosts", ALines);
    return FPath + "/known_hosts";
  }

private:
  std::string FPath;
};

// OpenSSH's ssh or sftp ("-p" or "-P" for the port) with nothing of this
// machine's configuration, the given known hosts only, strict checking.
std::vector<std::string> OpenSsh(const std::string& AProgram, const TSshdServer& AServer,
                                 const std::string& AKnownHosts, const std::vector<std::string>& AOptions) {
  // The destination has to stay the last element: callers insert at end() - 1 and append the
  // remote command. The port option differs because sftp's own -p means preserving file times.
  std::vector<std::string> argv{AProgram,
                                "-F",
                                "/dev/null",
                                AProgram == "sftp" ? "-P" : "-p",
                                std::to_string(AServer.Port()),
                                "-o",
                                "UserKnownHostsFile=" + AKnownHosts,
                                "-o",
                                "GlobalKnownHostsFile=/dev/null",
                                "-o",
                                "StrictHostKeyChecking=yes",
                                "-o",
                                "ConnectTimeout=30"};
  argv.insert(argv.end(), AOptions.begin(), AOptions.end());
  // A colon marks an IPv6 address. It goes in brackets, as in user@[::1], because sftp would
  // otherwise take a colon as the start of a remote path.
  const bool v6 = AServer.Address().find(':') != std::string::npos;
  argv.push_back(AServer.User() + "@" + (v6 ? "[" + AServer.Address() + "]" : AServer.Address()));
  return argv;
}

// BatchMode turns a prompt into a failure, so a test cannot hang on a question. The two identity
// options keep keys of the user's own agent out of the log-in.
std::vector<std::string> WithKey(const std::string& AKeyFile) {
  return {"-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=none", "-i", AKeyFile};
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. The cast keeps
// the low 8 bits of each number, so zero bytes and line ends occur too and a text conversion on
// the way would show.
std::string RandomBytes(size_t ASize) {
  std::mt19937 generator(42);
  std::string result(ASize, '\0');
  for (auto& c : result) c = static_cast<char>(generator());
  return result;
}

// Downloads ARemote with OpenSSH's sftp in batch mode; its exit code and output.
ToolProcess::TToolResult SftpGet(const TSshdServer& AServer, const TClientDir& AClient, const std::string& ARemote,
                                 const std::string& ALocal) {
  const std::string knownHosts = AClient.KnownHosts(AServer.KnownHostsLine() + "\n");
  auto argv = OpenSsh("sftp", AServer, knownHosts, WithKey(AServer.ClientKeyFile()));
  // "-b -" makes sftp read its commands from standard input, which is the last argument of Run
  // below. In batch mode a failed get ends sftp with a non-zero code, so callers can rely on
  // ExitCode. sftp splits the command line itself: a name with a space must come already quoted.
  argv.insert(argv.end() - 1, {"-b", "-"});
  return ToolProcess::Run(argv, {}, "get " + ARemote + " " + ALocal + "\n");
}

// Whether a process (not a zombie) runs whose command line starts with ACommandLine.
bool AnyProcessRuns(const std::string& ACommandLine) {
  // With the error argument an unreadable /proc gives an empty loop instead of an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    // Processes are the entries named by digits alone; this skips others such as "self" or
    // "meminfo".
    if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
    std::string text = ServerProcess::ReadProcFile((entry.path() / "cmdline").string());
    // The arguments in cmdline each end with a zero byte. Turned into spaces, the two arguments
    // sleep and 61.25 read "sleep 61.25 ", which a caller can match as plain text.
    for (auto& c : text)
      if (c == '\0') c = ' ';
    const std::string stat = ServerProcess::ReadProcFile((entry.path() / "stat").string());
    // stat reads like "123 (sleep) S 1": the state stands two characters after the bracket that
    // closes the name. The name may contain brackets itself, hence the search from the end.
    const size_t close = stat.rfind(')');
    const bool zombie = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    // Only a match at index 0 counts. The ssh client carries the remote command at the end of its
    // own command line and must not be taken for the remote process.
    if (!zombie && text.rfind(ACommandLine, 0) == 0) return true;
  }
  return false;
}

TEST(SshdServerTest, KeyLogInDownloadsAndTheLogShowsTheAuthRequests) {
  for (const std::string address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    // Without an IPv6 loopback only this round is left out; the IPv4 round has already run.
    if (address == "::1" && !HasLoopback6()) continue;
    TSshdServer server(TSshdOptions().WithAddress(address));
    TClientDir client;
    const std::string content = RandomBytes(300000);
    server.PutFile("a file.bin", content);

    // The inner quotes are for sftp's command parser, which would otherwise see two names.
    const auto result = SftpGet(server, client, "\"a file.bin\"", client.Path() + "/got.bin");

    ASSERT_EQ(result.ExitCode, 0) << result.Output << server.LogText();
    EXPECT_EQ(ServerProcess::GetFile(client.Path(), "got.bin"), content);
    const auto requests = server.AuthRequests();
    ASSERT_FALSE(requests.empty()) << server.LogText();
    // The front entry is the session's first request, so this checks the user name and service the
    // client opened with.
    EXPECT_NE(requests.front().find("userauth-request for user " + server.User() + " service ssh-connection method "),
              std::string::npos)
        << requests.front();
    EXPECT_NE(server.LogText().find("Accepted publickey for " + server.User() + " from " + address),
              std::string::npos);
  }
}

// The fingerprint is the one ssh shows, for each host key type; an unknown key
// stops the client after the key exchange, and the log shows no authentication request.
TEST(SshdServerTest, UntrustedHostKeyLeavesNoAuthRequest) {
  for (const std::string type : {"ed25519", "ecdsa", "rsa"}) {
    SCOPED_TRACE(type);
    TSshdServer server(TSshdOptions().WithHostKeyType(type));
    TClientDir client;
    // With an empty list and strict checking ssh refuses the key instead of asking about it.
    auto argv = OpenSsh("ssh", server, client.KnownHosts(""), WithKey(server.ClientKeyFile()));
    // -v makes ssh print the "Server host key" line that is compared below.
    argv.insert(argv.end() - 1, "-v");
    argv.push_back("true");

    const auto result = ToolProcess::Run(argv);

    EXPECT_NE(result.ExitCode, 0);
    EXPECT_NE(result.Output.find("Server host key: " + server.HostKeyType() + " " + server.HostKeyFingerprint()),
              std::string::npos)
        << result.Output;
    EXPECT_NE(result.Output.find("Host key verification failed."), std::string::npos) << result.Output;
    // The session's own process writes its last line after the client has gone.
    for (int i = 0; i < 100 && server.LogText().find("Connection closed by 127.0.0.1 port ") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop above gives up after 100 rounds of 50 ms, about 5 seconds; a line still missing is
    // then reported by the last check.
    server.Stop();  // the log is complete
    EXPECT_TRUE(server.AuthRequests().empty()) << server.LogText();
    // Shows that the log did record this session. Without it, an empty list of requests could also
    // mean that nothing was logged.
    EXPECT_NE(server.LogText().find("Connection closed by 127.0.0.1 port "), std::string::npos) << server.LogText();
  }
}

TEST(SshdServerTest, RestartWithNewHostKeyKeepsThePortAndChangesTheKey) {
  TSshdServer server;
  TClientDir client;
  const std::string knownHosts = client.KnownHosts(server.KnownHostsLine() + "\n");
  const int port = server.Port();
  const std::string fingerprint = server.HostKeyFingerprint();
  auto argv = OpenSsh("ssh", server, knownHosts, WithKey(server.ClientKeyFile()));
  argv.push_back("true");
  // The log-in works with the first key, so the later refusal of the same command line is due to
  // the changed key.
  ASSERT_EQ(ToolProcess::Run(argv).ExitCode, 0);

  server.RestartWithNewHostKey();
  // Taken after the restart, so the requests of the successful log-in above are not counted. argv
  // is reused as it is, with the old key in its known hosts and the old port.
  const size_t from = server.LogSize();
  const auto changed = ToolProcess::Run(argv);

  EXPECT_EQ(server.Port(), port);
  EXPECT_NE(server.HostKeyFingerprint(), fingerprint);
  EXPECT_NE(changed.ExitCode, 0);
  EXPECT_NE(changed.Output.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos) << changed.Output;
  server.Stop();
  EXPECT_TRUE(server.AuthRequests(from).empty()) << server.LogText(from);
}

// The legitimate modes of the hostile SFTP server give OpenSSH's sftp the right bytes.
TEST(SshdServerTest, HostileSftpServerServesTheRightBytesInItsLegitimateModes) {
  // The four extra bytes make 1048580, so the file does not end on a power-of-two block and the
  // last read is a short one.
  const std::string content = RandomBytes(1 << 20) + "tail";
  for (const std::string mode : {"normal", "out-of-order", "short-reads"}) {
    SCOPED_TRACE(mode);
    TSshdServer server(TSshdOptions().WithHostileSftp(mode));
    TClientDir client;
    server.PutFile("big.bin", content);

    const auto result = SftpGet(server, client, "big.bin", client.Path() + "/got.bin");

    ASSERT_EQ(result.ExitCode, 0) << result.Output << server.LogText();
    EXPECT_EQ(ServerProcess::GetFile(client.Path(), "got.bin"), content);
    // Proves that the script served the file in this mode; an ordinary SFTP server would pass the
    // two checks above as well.
    EXPECT_NE(server.LogText().find("hostile_sftp_server.py " + mode), std::string::npos);
  }
}

// Each mode that breaks the protocol does what it says: OpenSSH's sftp names the fault.
TEST(SshdServerTest, HostileSftpServerModesBreakTheProtocol) {
  // A mode may appear with more than one command, since the client can meet the same fault at a
  // different point: "unknown-id" gives one message for get and another for ls.
  const struct {
    std::string Mode;
    std::string Command;
    std::string Message;
    // A server that leaves mid-file may also end sftp by SIGPIPE, before it can say a word.
    bool MayDieOfBrokenPipe = false;
  } cases[] = {
      {"names", "ls", "Server sent suspect path \"../escape.txt\""},
      {"huge-length", "get big.bin", "Received message too long 2147483647"},
      {"huge-length", "ls", "Received message too long 2147483647"},
      {"long-data", "get big.bin", "Received more data than asked for"},
      {"unknown-id", "get big.bin", "Unexpected reply"},
      {"unknown-id", "ls", "ID mismatch"},
      {"stop-mid-file", "get big.bin", "Connection closed", true},
      {"status-text", "get big.bin", "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mode + ": " + c.Command);
    TSshdServer server(TSshdOptions().WithHostileSftp(c.Mode));
    TClientDir client;
    server.PutFile("big.bin", RandomBytes(1 << 20));
    auto argv = OpenSsh("sftp", server, client.KnownHosts(server.KnownHostsLine() + "\n"),
                        WithKey(server.ClientKeyFile()));
    argv.insert(argv.end() - 1, {"-b", "-"});

    // lcd sends downloads into the client's directory; without it they would land in the test's
    // working directory.
    const auto result = ToolProcess::Run(argv, {}, "lcd " + client.Path() + "\n" + c.Command + "\n");

    // A death by signal is expected as 128 plus the signal's number, 128 + 13 = 141 on Linux. Only
    // the flagged case may skip the message check this way.
    if (c.MayDieOfBrokenPipe && result.ExitCode == 128 + SIGPIPE) continue;
    EXPECT_NE(result.Output.find(c.Message), std::string::npos) << result.Output;
  }
}

TEST(SshdServerTest, AgentHoldsTheKeyThatLogsIn) {
  TSshdServer server(TSshdOptions().WithPassphraseKey("test passphrase"));
  TSshAgent agent;
  // The passphrase is needed only here, to hand the key to the agent; the log-in below is never
  // given it.
  agent.AddKey(server.PassphraseKeyFile(), server.KeyPassphrase());
  EXPECT_NE(agent.ListKeys().find("ED25519"), std::string::npos);
  TClientDir client;
  // Unlike WithKey, this names no key file and points ssh at the test's agent. BatchMode rules out
  // a passphrase prompt.
  auto argv = OpenSsh("ssh", server, client.KnownHosts(server.KnownHostsLine() + "\n"),
                      {"-o", "BatchMode=yes", "-o", "IdentityAgent=" + agent.SocketPath()});
  argv.push_back("echo logged in");

  const auto result = ToolProcess::Run(argv, {"HOME=" + client.Path()});

  EXPECT_EQ(result.ExitCode, 0) << result.Output << server.LogText();
  EXPECT_NE(result.Output.find("logged in"), std::string::npos);
  EXPECT_NE(server.LogText().find("Accepted publickey for " + server.User()), std::string::npos);
}

TEST(SshdServerTest, PasswordAndKeyboardInteractiveLogIns) {
  std::string why;
  // Whether password log-ins can work depends on the machine, so the test is skipped with the
  // reason instead of failing.
  if (!TSshdServer::PasswordLoginsPossible(&why)) GTEST_SKIP() << why;
  TSshdServer server(TSshdOptions().WithPassword("secret word"));
  TClientDir client;
  // ssh runs this program and takes its output as the password. It therefore needs the execute
  // permission set below.
  ServerProcess::PutFile(client.Path(), "askpass", "#!/bin/sh\necho 'secret word'\n");
  ::chmod((client.Path() + "/askpass").c_str(), 0700);
  const std::string knownHosts = client.KnownHosts(server.KnownHostsLine() + "\n");
  // "force" makes ssh use the program even when a terminal is there to ask on.
  const std::vector<std::string> askpass{"SSH_ASKPASS=" + client.Path() + "/askpass", "SSH_ASKPASS_REQUIRE=force",
                                         "DISPLAY=:0"};
  const struct {
    std::string Method;
    std::string Accepted;
  } cases[] = {{"password", "Accepted password for "}, {"keyboard-interactive", "Accepted keyboard-interactive/pam for "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Method);
    // One method is allowed per round, so the other cannot log in in its place. BatchMode is
    // absent because it would turn password prompts off, and a single prompt ends a refused log-in
    // at once.
    auto argv = OpenSsh("ssh", server, knownHosts,
                        {"-o", "PreferredAuthentications=" + c.Method, "-o", "PubkeyAuthentication=no", "-o",
                         "IdentityAgent=none", "-o", "NumberOfPasswordPrompts=1"});
    argv.push_back("true");
    // Limits the check and the failure text to this round's part of the log.
    const size_t from = server.LogSize();

    const auto result = ToolProcess::Run(argv, askpass);

    EXPECT_EQ(result.ExitCode, 0) << result.Output << server.LogText(from);
    EXPECT_NE(server.LogText(from).find(c.Accepted + server.User()), std::string::npos) << server.LogText(from);
  }
  // A wrong password is refused.
  ServerProcess::PutFile(client.Path(), "askpass", "#!/bin/sh\necho 'wrong'\n");
  // The known hosts and the askpass path are those of the successful rounds; the changed answer is
  // what should make this log-in fail.
  auto argv = OpenSsh("ssh", server, knownHosts,
                      {"-o", "PreferredAuthentications=password", "-o", "NumberOfPasswordPrompts=1"});
  argv.push_back("true");
  EXPECT_NE(ToolProcess::Run(argv, askpass).ExitCode, 0);
}

// Stop ends the sessions too, which outlive sshd's listener otherwise.
TEST(SshdServerTest, StopLeavesNoProcessBehind) {
  TSshdServer server;
  TClientDir client;
  auto args = OpenSsh("ssh", server, client.KnownHosts(server.KnownHostsLine() + "\n"), WithKey(server.ClientKeyFile()));
  // The odd duration makes the process easy to tell from others in /proc. It also outlasts the
  // 30-second wait below, so the sleep cannot end by itself while the test looks for it.
  const std::string remote = "sleep 61.25";
  args.push_back(remote);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until the spawn. The
  // list ends with a null pointer, as posix_spawnp requires.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t ssh = -1;
  // posix_spawnp returns the error number itself, 0 for success. The client is started directly
  // because it has to keep running while the server is stopped.
  ASSERT_EQ(::posix_spawnp(&ssh, "ssh", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The client ends with its session; ended here too, whatever the test finds.
  struct TEnd {
    // The guard is declared after the check of the spawn, so it never gets the initial -1. Its
    // destructor also runs when a later ASSERT leaves the test early.
    pid_t& Pid;
    ~TEnd() { ServerProcess::Stop(Pid, {}); }
  } end{ssh};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!AnyProcessRuns(remote) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Without a sleep seen running, the final check would pass even if the session had never
  // started.
  ASSERT_TRUE(AnyProcessRuns(remote)) << server.LogText();

  server.Stop();

  // Checked once, with no waiting: the session's process has to be gone by the time Stop returns.
  EXPECT_FALSE(AnyProcessRuns(remote));
}

}  // namespace

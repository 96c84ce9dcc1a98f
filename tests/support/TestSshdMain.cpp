// test_sshd: the test sshd (TSshdServer) for shell scripts (end-to-end tests,
// benchmarks). Starts it, prints shell assignments of what a client needs,
// then SSHD_READY=1, and runs until SIGTERM, SIGINT or SIGHUP, when it stops the
// server and removes its folder.
//
//   "$build/tests/test_sshd" --hostile out-of-order >"$work/sshd" & sshd_pid=$!
//   for _ in $(seq 300); do grep -q '^SSHD_READY=1$' "$work/sshd" && break; sleep 0.1; done
//   . "$work/sshd"     # SSHD_PORT, SSHD_USER, SSHD_ROOT, SSHD_KEY, SSHD_KNOWN_HOSTS_LINE, ...
//   echo "$SSHD_KNOWN_HOSTS_LINE" >"$work/known_hosts"
//   sftp -F /dev/null -P "$SSHD_PORT" -i "$SSHD_KEY" -o UserKnownHostsFile="$work/known_hosts" ...
//   kill "$sshd_pid"; wait "$sshd_pid"
//
// Options: --address ADDRESS, --host-key-type ed25519|ecdsa|rsa,
// --hostile MODE, --subsystem COMMAND, --password PASSWORD (exits 77 when
// password log-ins are not possible here, saying why), --passphrase-key PASSPHRASE.
#include "SshdServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

int StopPipe[2] = {-1, -1};

// A handler rather than a blocked signal: the processes that the server
// starts inherit the signal mask, and sshd has to see SIGTERM.
void OnStopSignal(int) {
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = ::write(StopPipe[1], &byte, 1);
}

// A shell word that stands for AText as it is.
std::string ShellQuoted(const std::string& AText) {
  std::string result = "'";
  for (const char c : AText) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

int Usage() {
  std::cerr << "usage: test_sshd [--address A] [--host-key-type T] [--hostile MODE] [--subsystem COMMAND]"
               " [--password P] [--passphrase-key P]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  TSshdOptions options;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--address") options.WithAddress(value);
    else if (name == "--host-key-type") options.WithHostKeyType(value);
    else if (name == "--hostile") options.WithHostileSftp(value);
    else if (name == "--subsystem") options.WithSubsystem(value);
    else if (name == "--password") options.WithPassword(value);
    else if (name == "--passphrase-key") options.WithPassphraseKey(value);
    else return Usage();
  }
  std::string why;
  if (!options.Password.empty() && !TSshdServer::PasswordLoginsPossible(&why)) {
    std::cerr << why << "\n";
    return 77;
  }
  // Not the default action, which would skip the clean-up.
  if (::pipe(StopPipe) != 0) return 1;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, OnStopSignal);
  try {
    TSshdServer server(options);
    std::cout << "SSHD_ADDRESS=" << ShellQuoted(server.Address()) << "\n"
              << "SSHD_PORT=" << server.Port() << "\n"
              << "SSHD_USER=" << ShellQuoted(server.User()) << "\n"
              << "SSHD_ROOT=" << ShellQuoted(server.RootDir()) << "\n"
              << "SSHD_KEY=" << ShellQuoted(server.ClientKeyFile()) << "\n"
              << "SSHD_PASSPHRASE_KEY=" << ShellQuoted(options.KeyPassphrase.empty() ? "" : server.PassphraseKeyFile())
              << "\n"
              << "SSHD_KNOWN_HOSTS_LINE=" << ShellQuoted(server.KnownHostsLine()) << "\n"
              << "SSHD_HOST_KEY_FINGERPRINT=" << ShellQuoted(server.HostKeyFingerprint()) << "\n"
              << "SSHD_LOG=" << ShellQuoted(server.LogFile()) << "\n"
              << "SSHD_READY=1" << std::endl;
    char byte;
    while (::read(StopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
  } catch (const std::exception& error) {
    std::cerr << "test_sshd: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

/*
 * Fills in the SSH session of a TIdSFTP from the options, gives it callbacks for the host key, the
 * passphrase and the server's prompts, and connects. The callbacks are set before Connect, since
 * the log-in needs their answers. Questions go to the controlling terminal and messages to
 * standard error, which leaves standard input and output to the command.
 */
#include "transfer_ssh.h"

#include "IdKnownHosts.h"
#include "IdSFTP.h"
#include "IdSecretText.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>
#include <fcntl.h>

namespace {

// Reads one line from the terminal, its echo off unless AEcho; unset without a terminal.
std::optional<std::string> AskTerminal(const std::string& APrompt, bool AEcho) {
  // The controlling terminal, not standard input, so a question can be asked while input is
  // redirected.
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved {};
  const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
  if (isTerminal && !AEcho) {
    termios quiet = saved;
    // Only the echo goes off; the terminal still edits by line, so backspace works. TCSAFLUSH also
    // drops what was typed before the prompt.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  (void)!::write(tty, APrompt.data(), APrompt.size());
  std::string line;
  // End of input or a read error ends the line as a newline does, and what was read so far is the
  // answer.
  char c = 0;
  while (::read(tty, &c, 1) == 1 && c != '\n') line += c;
  // The Enter key was not echoed either, so the line break is written here.
  if (isTerminal && !AEcho) {
    ::tcsetattr(tty, TCSAFLUSH, &saved);
    (void)!::write(tty, "\n", 1);
  }
  ::close(tty);
  // An empty line is an answer, distinct from the unset result that means no terminal.
  return line;
}

// A server's prompt on our terminal: control characters shown as '?'.
std::string Printable(std::string AText) {
  // Without the cast, bytes from 0x80 would be negative where char is signed and become '?',
  // breaking UTF-8 text.
  for (char& c : AText)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return AText;
}

// Looked up by the real user id, not taken from the environment; empty when the account has no
// entry.
std::string LocalUser() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
  return {};
}

// With the key "SHA256:abc", both "SHA256:abc" and "abc" match; the comparison is exact, case
// included.
bool SameFingerprint(const std::string& AGiven, const std::string& AKey) {
  return AGiven == AKey || "SHA256:" + AGiven == AKey;
}

}  // namespace

void OpenSftp(TIdSFTP& ASftp, TSshOptions AOptions) {
  TIdSSHSession& ssh = ASftp.SSH;
  ssh.Host = AOptions.Host;
  ssh.Port = AOptions.Port;
  ssh.Username = AOptions.User.empty() ? LocalUser() : AOptions.User;
  ssh.Password = AOptions.Password;
  // Wiped before the host key callback below captures a copy of AOptions, which would otherwise
  // carry the password along.
  TIdSecretText::Wipe(AOptions.Password);
  ssh.IdentityFile = AOptions.Identity;
  ssh.KnownPassphrase = std::move(AOptions.KnownPassphrase);
  // A moved-from string may still hold its characters, as short ones are copied rather than handed
  // over.
  TIdSecretText::Wipe(AOptions.KnownPassphrase);
  ssh.ReadTimeout = AOptions.ReadTimeout;
  // Shared because the callback stays in the session after this function returns.
  auto hosts = std::make_shared<TIdKnownHosts>(AOptions.KnownHostsFile);
  if (!hosts->OwnFileProblem().empty()) std::cerr << "vondrel-transfer: " << hosts->OwnFileProblem() << "\n";
  if (AOptions.Fingerprint.empty()) ssh.KnownHostKeyTypes = hosts->KnownKeyTypes(ssh.Host, ssh.Port);
  // With a fingerprint given, it alone decides and the known hosts are not asked; otherwise only
  // hkKnown accepts the key.
  ssh.OnHostKey = [AOptions, hosts](const TIdSSHHostKey& AKey) {
    const std::string key = AKey.Type + " " + AKey.Fingerprint;
    if (!AOptions.Fingerprint.empty()) {
      if (SameFingerprint(AOptions.Fingerprint, AKey.Fingerprint)) return true;
      std::cerr << "vondrel-transfer: the server's host key is " << key << ", not the one --fingerprint names\n";
      return false;
    }
    switch (hosts->Check(AOptions.Host, AOptions.Port, AKey.Type, AKey.Blob)) {
      case hkKnown:
        return true;
      case hkUnknown:
        std::cerr << "vondrel-transfer: the server's host key is unknown: " << key
                  << "\n(check it, then trust it with --fingerprint " << AKey.Fingerprint << ")\n";
        return false;
      case hkChanged:
        std::cerr << "vondrel-transfer: WARNING: the server's host key has CHANGED: " << key
                  << "\nSomeone may be listening in; nothing was sent.\n";
        return false;
      case hkRevoked:
        std::cerr << "vondrel-transfer: the server's host key is revoked: " << key << "\n";
        return false;
    }
    // Reached only by a value outside the four cases, which is refused too.
    return false;
  };
  ssh.OnPassphrase = [](const std::string& AKeyFile) -> std::optional<std::string> {
    // A variable that is set but empty counts as given, so the terminal is not asked.
    if (const char* given = std::getenv("VONDREL_PASSPHRASE")) return std::string(given);
    return AskTerminal("Passphrase for " + AKeyFile + ": ", false);
  };
  // Returns one answer for each prompt, in order. A request without prompts yields an empty list,
  // while a missing terminal yields unset.
  ssh.OnPrompts = [](const std::string& AName, const std::string& AInstruction,
                     const std::vector<TIdSSHPrompt>& APrompts) -> std::optional<std::vector<std::string>> {
    if (!AName.empty()) std::cerr << Printable(AName) << "\n";
    if (!AInstruction.empty()) std::cerr << Printable(AInstruction) << "\n";
    std::vector<std::string> answers;
    for (const TIdSSHPrompt& prompt : APrompts) {
      std::optional<std::string> answer = AskTerminal(Printable(prompt.Text), prompt.Echo);
      if (!answer) return std::nullopt;
      answers.push_back(std::move(*answer));
    }
    return answers;
  };
  ASftp.Connect();
}

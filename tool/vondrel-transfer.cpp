// vondrel-transfer: drives the FTP engine from the command line, over FTP,
// FTPS or SFTP, to measure it against other clients and to try it against a
// server by hand.
//
//   vondrel-transfer [--passive|--active] [--anti-freeze] [--tls explicit|implicit|auto]
//                    [--ca-file FILE] [--fingerprint SHA256HEX|SHA256:BASE64]
//                    [--identity FILE] [--no-times]
//                    [--recursive] [--dir-mode MODE] [--parallel N] [--verify]
//                    URL VERB ARGUMENTS...
//   vondrel-transfer [OPTION]... HOST PORT USER VERB ARGUMENTS...
//   vondrel-transfer [OPTION]... --site NAME VERB ARGUMENTS...
//   vondrel-transfer sites list|add|remove ...   (see transfer_sites.h)
//   vondrel-transfer --help | --version
//
// A command line it cannot run prints one line on standard error and exits 2.
// URL is SCHEME://[USER@]HOST[:PORT] (transfer_url.h): ftp, ftpes (explicit
// TLS), ftps (implicit TLS) or sftp, ports 21, 21, 990 and 22 by default; it
// stands where HOST PORT USER stands, which is FTP (with --tls, FTPS). A
// password in the URL is refused: VONDREL_PASSWORD gives it.
//
// Over SFTP (transfer_ssh.h) every verb runs on the remote file system that
// the folder walks and the queue share with FTP. The log-in tries the SSH
// agent (SSH_AUTH_SOCK), --identity FILE, ~/.ssh/id_ed25519, id_ecdsa and
// id_rsa, keyboard-interactive (asked on the terminal) and the password; a
// key's passphrase comes from VONDREL_PASSPHRASE or the terminal. The host
// key must be in ~/.ssh/known_hosts, /etc/ssh/ssh_known_hosts or the
// program's own known_hosts in the window's configuration folder, or be the
// one that --fingerprint SHA256:... names; any other is refused (exit 1,
// its type and fingerprint on standard error) before the log-in starts.
// --passive, --active and --ca-file are FTP's; --identity is SFTP's.
//
// Data connections are active, turning passive for the rest of the session
// when an active one fails (the engine's dpmActiveThenPassive, which says so
// on standard error); --passive uses passive mode only, --active active mode
// only. HOST may be a name, a dotted quad or an IPv6 literal ("::1").
// The password comes from the environment variable VONDREL_PASSWORD (empty
// when unset). With --site NAME, the site of the Site Manager gives the
// server, login, encryption and data-connection mode (--passive or --active
// still choose the mode), the keyring its password (VONDREL_PASSWORD, when
// set, wins) and the trusted certificates their fingerprint; a site of SFTP
// gives its key file (as --identity; --identity wins) and, when it keeps
// it, the keyring the key's passphrase, tried before VONDREL_PASSPHRASE and
// the terminal (one asked is then kept there, as the window keeps it). `list` prints the detailed listing of REMOTE (a specifier,
// possibly empty), each line as it arrives (a listing that fails midway
// leaves the lines printed so far, then the error); `get` downloads REMOTE into LOCAL (into a new file
// beside it, which replaces LOCAL only once the download is complete: a
// failed one, or one that the server aborted with 426 or 450, leaves LOCAL
// as it was); `put` uploads LOCAL as REMOTE; a transfer that the server
// aborted fails (EIdServerAborted); `mirror` downloads the folder REMOTE with its subfolders into the
// folder LOCAL (the window's Download Folder: existing files are
// overwritten), printing a line "PATH: REASON" on standard error for each
// item skipped or failed, and exits 1 when there is any; it keeps the
// files' modification times (MLSD or MDTM; --no-times leaves them).
// With --parallel N, mirror and mirror-up walk the folder on the session
// and move the files through a transfer queue on N connections of their own
// (1 to 10), each logged in once and reused from file to file, each file
// written as the serial mirror writes it (a link in its place is replaced,
// never written through) and failing when its size differs from the
// listing's; without it
// the session moves them one after the other, as the window's commands do.
// With --verify, get, put, mirror and mirror-up check each file by checksum
// after its transfer, the serial paths and the queue alike
// (IdVerifyChecksum): a mismatch fails the file with both checksums; a
// server that computes none (SFTP, FTP without HASH or the X commands) gets
// one line on standard error that nothing was verified, and no failure.
// `mirror-up LOCALDIR REMOTE` uploads the folder LOCALDIR itself, with its
// subfolders, into the remote folder REMOTE (the window's Upload Folder;
// a missing REMOTE is made first, with the folders above it), sending each
// file's time with MFMT where the server has it. `rename FROM
// TO` renames (RNFR, RNTO); `delete-folder REMOTE` deletes a remote folder
// with everything below it; `chmod MODE REMOTE` changes a mode (SITE
// CHMOD; with --recursive, of everything below a folder too, folders taking
// --dir-mode, or MODE with search rights where it grants reading). These
// report their items as mirror does.
// `sync-down REMOTE LOCAL` makes the local folder LOCAL hold what the
// remote folder REMOTE holds, `sync-up LOCAL REMOTE` the other way round
// (transfer_sync.h): the plan is printed one step a line on standard output
// ("copy PATH", "update PATH", "delete PATH"), with --dry-run and nothing
// changed, else each line as its step completes; --delete, --by and
// --exclude shape the plan, --parallel N lists and moves on N connections.
// The last line on standard error is "bytes=N seconds=S MBps=R";
// any failure prints the error's class and message and exits 1. With
// --anti-freeze the engine runs as under the window: an anti-freeze is
// registered (its processing does nothing but count its runs, added to the
// last line as "hook=N"), so the cost of keeping a window alive is measured. Text from
// the server (listing lines, reply texts inside error messages) never
// reaches the terminal raw: control characters are shown as escapes
// (\x1b, \r), so a server cannot move the cursor, retitle the window or
// hide what it sent. With --tls the session is encrypted (RFC 4217):
// "explicit" requires AUTH TLS, "auto" uses it when the server has it (when
// it refuses, a warning on standard error says so before the user name is
// sent, and the session goes on unencrypted), "implicit" speaks TLS from
// the first byte. The server's certificate must
// verify against the system's trust store, or against FILE with --ca-file;
// --fingerprint trusts exactly the certificate with that SHA-256
// fingerprint. Any other certificate is refused (exit 1).
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <cxxabi.h>
#include <unistd.h>

#include "FileStream.h"
#include "IdAntiFreeze.h"
#include "IdDownloadTarget.h"
#include "IdException.h"
#include "IdFTP.h"
#include "IdFTPBatch.h"
#include "IdFTPRemote.h"
#include "IdHomeFolder.h"
#include "IdLineSplitter.h"
#include "IdTransferQueue.h"
#include "IdVerifyChecksum.h"
#include "transfer_escape.h"
#include "transfer_sites.h"
#include "transfer_ssh.h"
#include "transfer_sync.h"
#include "transfer_url.h"
#include "IdSFTP.h"
#include "IdSecretText.h"

namespace {

// Data waits end with an error after this long without progress.
constexpr int32_t kReadTimeout = 60000;

struct TArguments {
  TIdDataPortMode Mode = dpmActiveThenPassive;
  bool ModeGiven = false;
  // --site: the session comes from this site of the Site Manager.
  std::string Site;
  // Folder transfers keep modification times (--no-times: off).
  bool KeepTimes = true;
  // chmod: also everything below the folder, and the folders' own mode.
  bool Recursive = false;
  std::optional<uint32_t> DirMode;
  // chmod: the mode.
  uint32_t FileMode = 0;
  // mirror, mirror-up: the transfer queue's connections; 0: none, the session moves the files.
  // sync-down, sync-up: the queue's connections and the planner's listing ones.
  int Parallel = 0;
  // get, put, mirror, mirror-up, sync-down, sync-up: each file verified by checksum where the
  // server computes one.
  bool Verify = false;
  // sync-down, sync-up: --dry-run, --delete, --by, --exclude.
  TSyncArguments Sync;
  bool AntiFreeze = false;
  TIdUseTLS UseTLS = utNoTLSSupport;
  bool TLSGiven = false;
  std::string CAFile;
  std::string Fingerprint;
  // The server speaks SFTP (an sftp:// URL).
  bool Sftp = false;
  // SFTP: a private key file to log in with.
  std::string Identity;
  // --site: the site's key passphrase is kept in the keyring.
  bool RememberPassphrase = false;
  std::string Host;
  int32_t Port = 0;
  std::string User;
  std::string Command;
  // The verb's arguments: REMOTE and LOCAL (get, put, mirror, sync-down),
  // LOCALDIR and REMOTE (mirror-up, sync-up: Local, Remote), FROM and TO
  // (rename: Remote, Local).
  std::string Remote;
  std::string Local;
};

const char* const kHelp =
    "usage: vondrel-transfer [OPTION]... URL VERB [ARGUMENT]...\n"
    "       vondrel-transfer [OPTION]... HOST PORT USER VERB [ARGUMENT]...\n"
    "       vondrel-transfer [OPTION]... --site NAME VERB [ARGUMENT]...\n"
    "       vondrel-transfer sites list\n"
    "       vondrel-transfer sites add NAME SERVERTEXT --user LOGIN [--tls explicit|implicit|auto]\n"
    "                                  [--passive] [--password-stdin]\n"
    "                                  [--identity FILE] [--remember-passphrase]\n"
    "       vondrel-transfer sites remove NAME\n"
    "       vondrel-transfer --help | --version\n"
    "Drives the Vondrel FTP engine from the command line, over FTP, FTPS or SFTP.\n"
    "URL is SCHEME://[USER@]HOST[:PORT], SCHEME one of ftp, ftpes (explicit TLS),\n"
    "ftps (implicit TLS) and sftp (SSH), the port 21, 21, 990 and 22 when left out;\n"
    "an IPv6 address goes in brackets (sftp://[::1]:2222), an \"@\" in USER as %40;\n"
    "over SFTP, USER is the local account's name when left out. HOST PORT USER is\n"
    "plain FTP, or FTPS with --tls. The password is taken from the environment\n"
    "variable VONDREL_PASSWORD (empty when unset), never from the URL.\n"
    "The sites are the window's Site Manager's; their passwords are in the desktop's\n"
    "keyring (Secret Service), where --password-stdin stores the line read from\n"
    "standard input. --site takes server, login, encryption and mode from the site\n"
    "and the password from the keyring, unless VONDREL_PASSWORD is set. A site of\n"
    "SFTP (sites add with an sftp:// SERVERTEXT) logs in with its key file\n"
    "(--identity FILE) as --identity does; with --remember-passphrase the key's\n"
    "passphrase, once given, is kept in the keyring and taken from there first.\n"
    "\n"
    "Over SFTP the log-in tries, as far as the server offers each: the SSH agent\n"
    "(SSH_AUTH_SOCK), the key file of --identity, ~/.ssh/id_ed25519, id_ecdsa and\n"
    "id_rsa, keyboard-interactive (asked on the terminal), the password. A key's\n"
    "passphrase is taken from VONDREL_PASSPHRASE, else asked on the terminal.\n"
    "The server's host key must be in ~/.ssh/known_hosts, /etc/ssh/ssh_known_hosts\n"
    "or the program's own known_hosts in $XDG_CONFIG_HOME/vondrel-ftp (else in\n"
    "~/.config/vondrel-ftp), where the window's \"Always trust\" puts it. An unknown\n"
    "or changed host key is refused (status 1) with its type and SHA-256 fingerprint\n"
    "on standard error, before anything of the log-in is sent.\n"
    "\n"
    "Verbs:\n"
    "  list [REMOTE]            print the detailed listing of REMOTE (default: the current directory)\n"
    "  get REMOTE LOCAL         download the file REMOTE into LOCAL\n"
    "  put REMOTE LOCAL         upload the file LOCAL as REMOTE\n"
    "  mirror REMOTE LOCAL      download the folder REMOTE with its subfolders into LOCAL,\n"
    "                           keeping modification times\n"
    "  mirror-up LOCALDIR REMOTE  upload the folder LOCALDIR with its subfolders into the\n"
    "                           remote folder REMOTE (made when missing), keeping\n"
    "                           modification times (MFMT, or SETSTAT over SFTP)\n"
    "  rename FROM TO           rename the remote file or folder FROM to TO\n"
    "  delete-folder REMOTE     delete the remote folder REMOTE with everything below it\n"
    "  chmod MODE REMOTE        set the mode (octal, as 644) of the remote file or folder REMOTE\n"
    "  sync-down REMOTE LOCAL   make the local folder LOCAL hold what the remote folder REMOTE\n"
    "                           holds: copy what it lacks, update what differs (size, or the\n"
    "                           source newer), keeping modification times; one line a step on\n"
    "                           standard output (copy PATH, update PATH, delete PATH)\n"
    "  sync-up LOCAL REMOTE     make the remote folder REMOTE hold what the local folder LOCAL holds\n"
    "\n"
    "Options:\n"
    "  --passive                FTP: passive data connections only\n"
    "  --active                 FTP: active data connections only (default: active, passive\n"
    "                           for the rest of the session when an active one fails)\n"
    "  --site NAME              the server, login, encryption, mode and password of a site\n"
    "  --anti-freeze            run the engine as under the window, counting its idle runs\n"
    "  --tls explicit           require TLS (AUTH TLS)\n"
    "  --tls auto               use TLS when the server offers it\n"
    "  --tls implicit           speak TLS from the first byte\n"
    "  --ca-file FILE           FTP: verify the server's certificate against FILE\n"
    "  --fingerprint SHA256HEX  FTP: trust exactly the certificate with this SHA-256 fingerprint\n"
    "  --fingerprint SHA256:... SFTP: trust exactly the host key with this fingerprint\n"
    "                           (as ssh-keygen -l shows it)\n"
    "  --identity FILE          SFTP: log in with the private key in FILE too\n"
    "  --no-times               mirror, mirror-up: leave modification times as the transfer makes them\n"
    "  --parallel N             mirror, mirror-up: move the files on N connections of their own (1 to 10);\n"
    "                           sync-down, sync-up: move them on N, and list folders on N at once\n"
    "  --verify                 get, put, mirror, mirror-up, sync-down, sync-up: verify each file by\n"
    "                           checksum where the server computes one (FTP: HASH, XSHA256, XSHA1,\n"
    "                           XMD5 or XCRC); a mismatch fails the file with both checksums; where\n"
    "                           the server computes none, one line on standard error says nothing\n"
    "                           was verified\n"
    "  --dry-run                sync-down, sync-up: print the plan, change nothing\n"
    "  --delete                 sync-down, sync-up: also delete what the target holds and the\n"
    "                           source does not\n"
    "  --by time|size|checksum  sync-down, sync-up: compare size and time (default), size only,\n"
    "                           or the server's checksums (size and time where it has none)\n"
    "  --exclude GLOB           sync-down, sync-up: leave out the paths that GLOB matches on both\n"
    "                           sides (repeatable; \"build/\" matches folders only)\n"
    "  --watch                  sync-up: after the first run, upload each local change (within\n"
    "                           about 2 s; deletes only with --delete) until stopped (Ctrl-C)\n"
    "  --recursive              chmod: also every file and folder below the folder REMOTE\n"
    "  --dir-mode MODE          chmod --recursive: the folders' mode (default: MODE, with\n"
    "                           search rights where it grants reading)\n"
    "  --help                   show this help and exit\n"
    "  --version                show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 the transfer failed (or a folder verb skipped or failed\n"
    "an item, a sync step failed, or the host key was refused), 2 the command line\n"
    "was not understood.\n";

// A command line that cannot be run: one line, and the status that says so.
[[noreturn]] void UsageError(const std::string& AWhat) {
  std::cerr << "vondrel-transfer: " << AWhat << "; try 'vondrel-transfer --help'\n";
  std::exit(2);
}

// --help and --version, wherever they are among the options.
void AnswerHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << kHelp;
      std::exit(0);
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      // The numbers of the version record that this file carries.
      std::cout << "vondrel-transfer " << VONDREL_VERSION_MAJOR << '.' << VONDREL_VERSION_MINOR << '.'
                << VONDREL_VERSION_RELEASE << '.' << VONDREL_VERSION_BUILD << '\n';
      std::exit(0);
    }
  }
}

// A mode in octal ("644", "0755"); a usage error otherwise.
uint32_t ParseMode(const std::string& AText, const std::string& AWhat) {
  if (AText.empty() || AText.size() > 4 || AText.find_first_not_of("01234567") != std::string::npos)
    UsageError(AWhat + " must be an octal mode from 0 to 7777, not '" + AText + "'");
  return static_cast<uint32_t>(std::stoul(AText, nullptr, 8));
}

// The arguments that each verb takes after HOST PORT USER VERB (at least, at
// most), and the line that says so when they are not there.
struct TVerb {
  const char* Name;
  size_t Least;
  size_t Most;
  const char* Needs;
};
constexpr TVerb kVerbs[] = {
    {"list", 0, 1, "list takes REMOTE only"},
    {"get", 2, 2, "get needs REMOTE and LOCAL"},
    {"put", 2, 2, "put needs REMOTE and LOCAL"},
    {"mirror", 2, 2, "mirror needs REMOTE and LOCAL"},
    {"mirror-up", 2, 2, "mirror-up needs LOCALDIR and REMOTE"},
    {"rename", 2, 2, "rename needs FROM and TO"},
    {"delete-folder", 1, 1, "delete-folder needs REMOTE"},
    {"chmod", 2, 2, "chmod needs MODE and REMOTE"},
    {"sync-down", 2, 2, "sync-down needs REMOTE and LOCAL"},
    {"sync-up", 2, 2, "sync-up needs LOCAL and REMOTE"},
};

// The options that belong to one protocol only.
void CheckProtocolOptions(const TArguments& args) {
  if (!args.Sftp && !args.Identity.empty()) UsageError("--identity goes with sftp:// only");
  if (args.Sftp && (args.ModeGiven || !args.CAFile.empty()))
    UsageError("--passive, --active and --ca-file go with FTP only");
}

TArguments ParseArguments(int argc, char** argv) {
  AnswerHelpOrVersion(argc, argv);
  std::vector<std::string> words(argv + 1, argv + argc);
  TArguments args;
  while (!words.empty() && words.front().rfind("--", 0) == 0) {
    try {
      if (TakeSyncOption(words, args.Sync)) continue;
    } catch (const std::invalid_argument& e) {
      UsageError(e.what());
    }
    if (words.front() == "--passive") {
      args.Mode = dpmPassive;
      args.ModeGiven = true;
    } else if (words.front() == "--active") {
      args.Mode = dpmActive;
      args.ModeGiven = true;
    } else if (words.front() == "--anti-freeze") {
      args.AntiFreeze = true;
    } else if (words.front() == "--no-times") {
      args.KeepTimes = false;
    } else if (words.front() == "--recursive") {
      args.Recursive = true;
    } else if (words.front() == "--verify") {
      args.Verify = true;
    } else if (words.size() > 1 && words.front() == "--parallel") {
      const std::string& count = words[1];
      if (count.size() > 2 || count.find_first_not_of("0123456789") != std::string::npos || count.empty() ||
          std::stoi(count) < 1 || std::stoi(count) > TIdTransferQueue::MaxConnections)
        UsageError("--parallel takes a number from 1 to 10, not '" + count + "'");
      args.Parallel = std::stoi(count);
      words.erase(words.begin());
    } else if (words.size() > 1 && words.front() == "--dir-mode") {
      args.DirMode = ParseMode(words[1], "--dir-mode");
      words.erase(words.begin());
    } else if (words.size() > 1 && words.front() == "--tls") {
      const std::optional<TIdUseTLS> encryption = TlsOfWord(words[1]);
      if (!encryption) UsageError("--tls takes explicit, implicit or auto, not '" + words[1] + "'");
      args.UseTLS = *encryption;
      args.TLSGiven = true;
      words.erase(words.begin());
    } else if (words.size() > 1 && words.front() == "--site") {
      args.Site = words[1];
      words.erase(words.begin());
    } else if (words.size() > 1 && words.front() == "--ca-file") {
      args.CAFile = words[1];
      words.erase(words.begin());
    } else if (words.size() > 1 && words.front() == "--identity") {
      args.Identity = words[1];
      words.erase(words.begin());
    } else if (words.size() > 1 && words.front() == "--fingerprint") {
      args.Fingerprint = words[1];
      words.erase(words.begin());
    } else if (words.front() == "--tls" || words.front() == "--ca-file" || words.front() == "--fingerprint" ||
               words.front() == "--dir-mode" || words.front() == "--parallel" || words.front() == "--site" ||
               words.front() == "--identity") {
      UsageError(words.front() + " needs a value");
    } else {
      UsageError("unknown option " + words.front());
    }
    words.erase(words.begin());
  }
  std::optional<TServerUrl> url;
  try {
    if (!words.empty()) url = ParseServerUrl(words[0]);
  } catch (const std::invalid_argument& e) {
    UsageError(e.what());
  }
  if (!args.Site.empty()) {
    if (url) UsageError("--site and a URL both name the server");
    if (args.TLSGiven) UsageError("--site takes the encryption from the site, not from --tls");
    // The site stands for HOST PORT USER, which it fills in later.
    if (words.empty()) UsageError("a verb is needed");
    words.insert(words.begin(), {"", "21", ""});
  }
  size_t verbAt = 3;
  if (url) {
    if (args.TLSGiven) UsageError("the URL's scheme gives the encryption, not --tls");
    if (words.size() < 2) UsageError("a verb is needed");
    args.Sftp = url->Sftp;
    args.UseTLS = url->UseTLS;
    args.Host = url->Host;
    args.Port = url->Port;
    args.User = url->User;
    verbAt = 1;
  } else {
    if (words.size() < 4) UsageError("HOST, PORT, USER and a verb are needed");
    args.Host = words[0];
    char* end = nullptr;
    const long port = std::strtol(words[1].c_str(), &end, 10);
    if (*end != '\0' || port <= 0 || port > 65535)
      UsageError("PORT must be a number from 1 to 65535, not '" + words[1] + "'");
    args.Port = static_cast<int32_t>(port);
    args.User = words[2];
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(verbAt));
  args.Command = words[0];
  const TVerb* verb = nullptr;
  for (const TVerb& known : kVerbs)
    if (args.Command == known.Name) verb = &known;
  if (!verb) UsageError("unknown verb '" + args.Command + "'");
  const size_t given = words.size() - 1;
  if (given < verb->Least || given > verb->Most) UsageError(verb->Needs);
  if (args.Command == "mirror-up" || args.Command == "sync-up") {
    args.Local = words[1];
    args.Remote = words[2];
  } else if (args.Command == "chmod") {
    args.FileMode = ParseMode(words[1], "MODE");
    args.Remote = words[2];
  } else {
    args.Remote = given > 0 ? words[1] : "";
    args.Local = given > 1 ? words[2] : "";
  }
  // A verb that names a remote file or folder needs a name.
  if (args.Command != "list" && args.Remote.empty()) UsageError(verb->Needs);
  if ((args.Command == "rename" || args.Command == "mirror-up" || IsSyncVerb(args.Command)) && args.Local.empty())
    UsageError(verb->Needs);
  if ((args.Recursive || args.DirMode) && args.Command != "chmod")
    UsageError("--recursive and --dir-mode go with chmod only");
  if (args.DirMode && !args.Recursive) UsageError("--dir-mode goes with --recursive only");
  // A site's protocol is known once the site is read (CheckProtocolOptions then).
  if (args.Site.empty()) CheckProtocolOptions(args);
  if (args.Parallel > 0 && args.Command != "mirror" && args.Command != "mirror-up" && !IsSyncVerb(args.Command))
    UsageError("--parallel goes with mirror, mirror-up, sync-down and sync-up only");
  if (args.Verify && args.Command != "get" && args.Command != "put" && args.Command != "mirror" &&
      args.Command != "mirror-up" && !IsSyncVerb(args.Command))
    UsageError("--verify goes with get, put, mirror, mirror-up, sync-down and sync-up only");
  if (args.Sync.Watch && args.Command != "sync-up") UsageError("--watch goes with sync-up only");
  if (args.Sync.Watch && args.Sync.DryRun) UsageError("--watch changes the server; it does not go with --dry-run");
  if (args.Sync.Given && !IsSyncVerb(args.Command))
    UsageError("--dry-run, --delete, --by and --exclude go with sync-down and sync-up only");
  // A second run must find nothing to do: the sync verbs always keep times.
  if (!args.KeepTimes && IsSyncVerb(args.Command)) UsageError("--no-times goes with mirror and mirror-up only");
  return args;
}

std::string ClassName(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : typeid(e).name();
  std::free(name);
  return result;
}

// Prints a batch's report lines; AProblems: there is any.
void PrintProblems(const TIdBatchReport& AReport, bool& AProblems) {
  for (const TIdBatchProblem& problem : AReport.Problems)
    std::cerr << Escaped(problem.Path) << ": " << Escaped(problem.Reason) << "\n";
  AProblems = !AReport.Problems.empty();
}

// Writes AOut to standard output and empties it.
// Throws std::runtime_error when standard output cannot take it.
void WriteOut(std::string& AOut) {
  std::string_view rest = AOut;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::runtime_error(std::string("Cannot write the listing: ") + std::strerror(errno));
    rest.remove_prefix(static_cast<size_t>(written));
  }
  AOut.clear();
}

// --verify where the server computes no checksums: said once, the files not failed.
void SayUnverified() {
  std::cerr << "vondrel-transfer: the server computes no checksums: nothing was verified\n";
}

// --verify after a transfer of one file: the server's checksum against the local file's.
// Throws EIdChecksumMismatch.
void VerifyFile(const TArguments& args, TIdRemoteFileSystem& ARemote) {
  if (args.Verify && !IdVerifyChecksum(ARemote, args.Remote, args.Local)) SayUnverified();
}

// With --parallel: hands the batch's files to a transfer queue on their own
// connections, runs AWalk (the batch's folder walk on the session), waits
// for the queue and reports its failed items, and the done ones whose time
// was not kept, with the batch's lines.
int64_t ThroughQueue(const TIdTransferSettings& ASettings, const TArguments& args, TIdFTPBatch& batch,
                     bool ADownload, const std::function<TIdBatchReport()>& AWalk, bool& AProblems) {
  TIdTransferQueue queue(ASettings, args.Parallel);
  queue.KeepTimes = args.KeepTimes;
  queue.Verify = args.Verify;
  queue.OpenConnections();
  std::map<int, std::string> paths;
  batch.OnHandOver = [&](const TIdBatchHandOver& AFile) {
    const auto direction = ADownload ? TIdQueueDirection::qdDownload : TIdQueueDirection::qdUpload;
    paths[queue.Add(TIdTransferQueue::ItemOf(AFile, direction))] = AFile.Path;
  };
  TIdBatchReport report = AWalk();
  queue.WaitUntilSettled();
  int64_t bytes = 0;
  for (const TIdQueueItem& item : queue.Items()) {
    if (item.State == TIdQueueState::qsDone) bytes += item.Bytes;
    // A done item's error says what was not kept, as the serial batch's line does.
    if (item.State != TIdQueueState::qsDone || !item.Error.empty())
      report.Problems.push_back({paths[item.Id], item.Error});
  }
  PrintProblems(report, AProblems);
  if (queue.Unverified()) SayUnverified();
  return bytes;
}

// Downloads the folder args.Remote into args.Local, overwriting, and prints
// the report's lines; returns the bytes of the files it transferred.
// ASettings: the session's, for the queue's connections.
int64_t Mirror(TIdFTPBatch& batch, const TIdTransferSettings& ASettings, const TArguments& args, bool& AProblems) {
  batch.KeepTimes = args.KeepTimes;
  batch.Verify = args.Verify;
  if (args.Parallel > 0)
    return ThroughQueue(ASettings, args, batch, true, [&] { return batch.DownloadFolder(args.Remote, args.Local); },
                        AProblems);
  batch.OnExisting = [](const TIdExistingFile&) { return TIdExistingAction::eaOverwrite; };
  int64_t bytes = 0;
  batch.OnFile = [&bytes](const TIdBatchFile& AFile) { bytes += AFile.Size > 0 ? AFile.Size : 0; };
  PrintProblems(batch.DownloadFolder(args.Remote, args.Local), AProblems);
  if (batch.Unverified()) SayUnverified();
  return bytes;
}

// Uploads the folder args.Local into the remote folder args.Remote.
int64_t MirrorUp(TIdFTPBatch& batch, const TIdTransferSettings& ASettings, const TArguments& args, bool& AProblems) {
  batch.KeepTimes = args.KeepTimes;
  batch.Verify = args.Verify;
  if (args.Parallel > 0)
    return ThroughQueue(ASettings, args, batch, false, [&] { return batch.UploadFolder(args.Local, args.Remote); },
                        AProblems);
  int64_t bytes = 0;
  batch.OnFile = [&bytes](const TIdBatchFile& AFile) { bytes += AFile.Size > 0 ? AFile.Size : 0; };
  PrintProblems(batch.UploadFolder(args.Local, args.Remote), AProblems);
  if (batch.Unverified()) SayUnverified();
  return bytes;
}

// The mode of the folders of a recursive chmod: --dir-mode, else the files'
// mode with search rights wherever it grants reading.
uint32_t FolderMode(const TArguments& args) {
  if (args.DirMode) return *args.DirMode;
  uint32_t mode = args.FileMode;
  for (uint32_t read = 0400, search = 0100; read != 0; read >>= 3, search >>= 3)
    if (mode & read) mode |= search;
  return mode;
}

// Whether the verb walks a folder: mirror, mirror-up, delete-folder, chmod --recursive.
bool IsFolderVerb(const TArguments& args) {
  return args.Command == "mirror" || args.Command == "mirror-up" || args.Command == "delete-folder" ||
         (args.Command == "chmod" && args.Recursive);
}

// Runs a folder verb through the folder walks, over either protocol;
// ASettings: the session's, for the queue's connections (--parallel).
int64_t RunFolderVerb(TIdFTPBatch& batch, const TIdTransferSettings& ASettings, const TArguments& args,
                      bool& AProblems) {
  if (args.Command == "mirror") return Mirror(batch, ASettings, args, AProblems);
  if (args.Command == "mirror-up") return MirrorUp(batch, ASettings, args, AProblems);
  if (args.Command == "delete-folder") {
    // One walk: the folder is deleted exactly as it was found.
    const TIdFTPBatch::TFolderPlan plan = batch.PlanFolder(args.Remote);
    PrintProblems(batch.DeletePlanned(plan), AProblems);
  } else {
    PrintProblems(batch.ChangeModeTree(args.Remote, args.FileMode, FolderMode(args)), AProblems);
  }
  return 0;
}

// The verbs that manage remote files; nothing moves over a data connection but listings.
void Manage(TIdFTP& ftp, const TArguments& args) {
  if (args.Command == "rename") {
    ftp.Rename(args.Remote, args.Local);
  } else {
    ftp.ChangeMode(args.Remote, args.FileMode);
  }
}

// sync-down and sync-up on ARemote, the session whose settings ASettings are.
int64_t Sync(TIdRemoteFileSystem& ARemote, const TIdTransferSettings& ASettings, const TArguments& args,
             bool& AProblems) {
  TSyncJob job;
  job.Options = args.Sync;
  job.Upload = args.Command == "sync-up";
  job.Remote = args.Remote;
  job.Local = args.Local;
  job.Parallel = args.Parallel;
  job.Verify = args.Verify;
  return RunSync(ARemote, ASettings, job, AProblems);
}

// Runs the command; returns the bytes moved over the data connection.
// AProblems: some item of a folder verb was skipped or failed.
int64_t Run(TIdFTP& ftp, const TArguments& args, bool& AProblems) {
  if (IsSyncVerb(args.Command)) {
    // Each listing sent with its PASV, as on the planner's other sessions.
    ftp.PipelinePassive = true;
    TIdFTPRemote remote(ftp);
    return Sync(remote, TIdTransferSettings::Of(ftp), args, AProblems);
  }
  if (IsFolderVerb(args)) {
    TIdFTPBatch batch(ftp);
    return RunFolderVerb(batch, TIdTransferSettings::Of(ftp), args, AProblems);
  }
  if (args.Command == "rename" || args.Command == "chmod") {
    Manage(ftp, args);
    return 0;
  }
  int64_t bytes = 0;
  if (args.Command == "list") {
    // Each line is printed as it arrives, never held: the listing's own
    // memory and time go to the transfer, not to a copy printed after it.
    // Escaped into one buffer, written in large pieces straight to the descriptor.
    constexpr size_t KFlushAt = size_t{1} << 20;
    std::string out;
    out.reserve(KFlushAt + 2 * TIdLineSplitter::KMaxLineLength * 4);
    ftp.ListDirLines(args.Remote, true, [&](std::string_view ALine) {
      AppendEscaped(out, ALine);
      out += '\n';
      if (out.size() >= KFlushAt) WriteOut(out);
      bytes += static_cast<int64_t>(ALine.size()) + 2;  // as sent, with CR LF
    });
    WriteOut(out);
    return bytes;
  }
  TIdFTPRemote remote(ftp);
  if (args.Command == "get") {
    TIdDownloadTarget local(args.Local);
    const int64_t received = local.Receive(ftp, args.Remote, -1);
    VerifyFile(args, remote);
    return received;
  }
  TFileStream local(args.Local, fmOpenRead);
  ftp.Store(local, args.Remote, false);
  ftp.CheckTransferComplete();
  VerifyFile(args, remote);
  return local.Size();
}

// The program's own known-hosts file, in the window's configuration folder
// (ConfigFolder: "vondrel-ftp" in $XDG_CONFIG_HOME, else in ~/.config, as
// Qt finds it), so that a key the window was told to always trust is
// trusted here too.
std::string OwnKnownHostsFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string base = config && *config ? config : IdHomeFolder() + "/.config";
  return base + "/vondrel-ftp/known_hosts";
}

// The settings of the queue's and the planner's own SFTP sessions: the
// session's key, refused once the known-hosts files revoke it.
TIdTransferSettings SftpSettings(const TIdSFTP& sftp) {
  TIdTransferSettings settings = TIdTransferSettings::Of(sftp);
  settings.KnownHostsFile = OwnKnownHostsFile();
  return settings;
}

// Runs the command over SFTP; returns the bytes moved.
int64_t RunSftp(TIdSFTP& sftp, const TArguments& args, bool& AProblems) {
  if (IsSyncVerb(args.Command)) return Sync(sftp, SftpSettings(sftp), args, AProblems);
  if (IsFolderVerb(args)) {
    TIdFTPBatch batch(sftp);
    return RunFolderVerb(batch, SftpSettings(sftp), args, AProblems);
  }
  if (args.Command == "list") {
    int64_t bytes = 0;
    std::string out;
    sftp.ListLines(args.Remote, [&](std::string_view ALine) {
      AppendEscaped(out, ALine);
      out += '\n';
      if (out.size() >= (size_t{1} << 20)) WriteOut(out);
      bytes += static_cast<int64_t>(ALine.size()) + 1;
    });
    WriteOut(out);
    return bytes;
  }
  if (args.Command == "rename") {
    sftp.Rename(args.Remote, args.Local);
    return 0;
  }
  if (args.Command == "chmod" && !args.Recursive) {
    sftp.ChangeMode(args.Remote, args.FileMode);
    return 0;
  }
  if (args.Command == "put") {
    TFileStream local(args.Local, fmOpenRead);
    sftp.Upload(local, args.Remote, false);
    VerifyFile(args, sftp);
    return local.Size();
  }
  if (args.Command == "get") {
    TIdDownloadTarget local(args.Local);
    const int64_t received =
        local.Receive([&](TStream& AStream, bool AResume) { sftp.Download(args.Remote, AStream, AResume); }, -1);
    VerifyFile(args, sftp);
    return received;
  }
  throw EIdException("unknown verb " + args.Command);
}

}  // namespace

// The secrets of a session: the password, and an SFTP key's passphrase
// that the keyring keeps for a site; wiped when they go.
struct TSecrets {
  std::string Password;
  std::string Passphrase;
  ~TSecrets() {
    TIdSecretText::Wipe(Password);
    TIdSecretText::Wipe(Passphrase);
  }
};

// Fills in the session of the site that --site names: protocol, server,
// login, encryption, mode, the trusted certificate or the key file, and the
// password (and the passphrase the keyring keeps).
void TakeSite(TArguments& args, TSecrets& ASecrets) {
  const TSiteSession site =
      TransferSites().SiteSession(args.Site, !std::getenv("VONDREL_PASSWORD"), ASecrets.Password);
  args.Sftp = site.Sftp;
  args.Host = site.Host;
  args.Port = site.Port;
  args.User = site.User;
  args.UseTLS = site.UseTLS;
  CheckProtocolOptions(args);
  if (site.Sftp) {
    // --identity, when given, wins over the site's key file.
    if (args.Identity.empty()) args.Identity = site.KeyFile;
    args.RememberPassphrase = site.RememberPassphrase;
    if (site.RememberPassphrase) TransferSites().ReadPassphrase(args.Site, ASecrets.Passphrase);
    return;
  }
  if (!args.ModeGiven) args.Mode = site.Mode;
  if (args.Fingerprint.empty() && args.CAFile.empty()) args.Fingerprint = site.TrustedFingerprint;
}

// After a log-in with a site whose passphrase the keyring keeps: the
// passphrase that unlocked its key, asked this time, goes to the keyring
// (as the window keeps it), so it is not asked again.
void KeepSitePassphrase(const TArguments& args, const std::string& AKept, const std::string& AUsed) {
  if (args.Site.empty() || !args.RememberPassphrase || AUsed.empty() || AUsed == AKept) return;
  const std::string error = TransferSites().KeepPassphrase(args.Site, AUsed);
  if (!error.empty())
    std::cerr << "vondrel-transfer: the key's passphrase was not kept: " << error
              << ". It is asked again next time.\n";
}

// Prints the last line of a run: bytes, seconds and rate.
void PrintFigures(int64_t ABytes, double ASeconds, std::optional<int64_t> AHookRuns) {
  std::fprintf(stderr, "bytes=%lld seconds=%.3f MBps=%.1f", static_cast<long long>(ABytes), ASeconds,
               ASeconds > 0 ? static_cast<double>(ABytes) / 1e6 / ASeconds : 0.0);
  if (AHookRuns) std::fprintf(stderr, " hook=%lld", static_cast<long long>(*AHookRuns));
  std::fputc('\n', stderr);
}

int MainSftp(const TArguments& args, TSecrets& ASecrets) {
  try {
    std::optional<TIdAntiFreeze> antiFreeze;
    int64_t hookRuns = 0;
    if (args.AntiFreeze) antiFreeze.emplace().OnProcess = [&hookRuns](bool) { ++hookRuns; };
    TIdSFTP sftp;
    TSshOptions options;
    options.Host = args.Host;
    options.Port = args.Port;
    options.User = args.User;
    options.Password = ASecrets.Password;
    options.Identity = args.Identity;
    options.KnownPassphrase = ASecrets.Passphrase;
    options.Fingerprint = args.Fingerprint;
    options.KnownHostsFile = OwnKnownHostsFile();
    options.ReadTimeout = kReadTimeout;
    OpenSftp(sftp, std::move(options));
    KeepSitePassphrase(args, ASecrets.Passphrase, sftp.SSH.Passphrase());
    const auto start = std::chrono::steady_clock::now();
    bool problems = false;
    const int64_t bytes = RunSftp(sftp, args, problems);
    PrintFigures(bytes, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                 antiFreeze ? std::optional<int64_t>(hookRuns) : std::nullopt);
    sftp.CloseSession();
    return problems ? 1 : 0;
  } catch (const std::exception& e) {
    std::cerr << ClassName(e) << ": " << EscapedMessage(e.what()) << "\n";
    return 1;
  }
}

int main(int argc, char** argv) {
  // "~" is $HOME, the account's home folder only without one: for the sites module's Qt too.
  IdSetHomeWhenUnset();
  if (argc > 1 && std::strcmp(argv[1], "sites") == 0) {
    try {
      return TransferSites().RunSitesCommand(argc - 2, argv + 2);
    } catch (const std::exception& e) {
      std::cerr << ClassName(e) << ": " << EscapedMessage(e.what()) << "\n";
      return 1;
    }
  }
  TArguments args = ParseArguments(argc, argv);
  TSecrets secrets;
  if (const char* password = std::getenv("VONDREL_PASSWORD")) secrets.Password = password;
  try {
    if (!args.Site.empty()) TakeSite(args, secrets);
  } catch (const std::exception& e) {
    std::cerr << ClassName(e) << ": " << EscapedMessage(e.what()) << "\n";
    return 1;
  }
  if (args.Sftp) return MainSftp(args, secrets);
  try {
    std::optional<TIdAntiFreeze> antiFreeze;
    int64_t hookRuns = 0;
    if (args.AntiFreeze) antiFreeze.emplace().OnProcess = [&hookRuns](bool) { ++hookRuns; };
    TIdFTP ftp;
    ftp.Password = std::move(secrets.Password);
    ftp.Host = args.Host;
    ftp.Port = args.Port;
    ftp.Username = args.User;
    ftp.DataPortMode = args.Mode;
    // Only the engine's own notes (the turn to passive mode); the routine statuses would drown the figures.
    ftp.OnStatus = [](TIdComponent*, TIdStatus AStatus, const std::string& AText) {
      if (AStatus == hsStatusText) std::cerr << Escaped(AText) << "\n";
    };
    ftp.ReadTimeout = kReadTimeout;
    ftp.UseTLS = args.UseTLS;
    ftp.CAFile = args.CAFile;
    ftp.TrustedFingerprint = args.Fingerprint;
    // Said before the user name and password go out in the clear.
    ftp.OnTLSRefused = [](const TIdRFCReply&) {
      std::cerr << "warning: the server refused AUTH TLS; the session is not encrypted" << std::endl;
      return true;
    };
    ftp.OpenSession(true, -1);

    const auto start = std::chrono::steady_clock::now();
    bool problems = false;
    const int64_t bytes = Run(ftp, args, problems);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ftp.CloseSession();

    PrintFigures(bytes, seconds, antiFreeze ? std::optional<int64_t>(hookRuns) : std::nullopt);
    return problems ? 1 : 0;
  } catch (const std::exception& e) {
    std::cerr << ClassName(e) << ": " << EscapedMessage(e.what()) << "\n";
    return 1;
  }
}

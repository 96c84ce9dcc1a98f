// vondrel-transfer: drives the FTP engine from the command line, to measure it
// against other clients and to try it against a server by hand.
//
//   vondrel-transfer [--passive] HOST PORT USER list|get|put REMOTE [LOCAL]
//
// The password comes from the environment variable VONDREL_PASSWORD (empty
// when unset). `list` prints the detailed listing of REMOTE (a specifier,
// possibly empty); `get` downloads REMOTE into LOCAL; `put` uploads LOCAL as
// REMOTE. The last line on standard error is "bytes=N seconds=S MBps=R";
// any failure prints the error's class and message and exits 1.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <typeinfo>
#include <vector>

#include <cxxabi.h>

#include "FileStream.h"
#include "IdException.h"
#include "IdFTP.h"

namespace {

// Data waits end with an error after this long without progress.
constexpr int32_t kReadTimeout = 60000;

struct TArguments {
  bool Passive = false;
  std::string Host;
  int32_t Port = 0;
  std::string User;
  std::string Command;
  std::string Remote;
  std::string Local;
};

[[noreturn]] void Usage() {
  std::cerr << "usage: vondrel-transfer [--passive] HOST PORT USER list|get|put REMOTE [LOCAL]\n"
               "  the password is taken from VONDREL_PASSWORD\n";
  std::exit(1);
}

TArguments ParseArguments(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  TArguments args;
  if (!words.empty() && words.front() == "--passive") {
    args.Passive = true;
    words.erase(words.begin());
  }
  if (words.size() < 4) Usage();
  args.Host = words[0];
  char* end = nullptr;
  const long port = std::strtol(words[1].c_str(), &end, 10);
  if (*end != '\0' || port <= 0 || port > 65535) Usage();
  args.Port = static_cast<int32_t>(port);
  args.User = words[2];
  args.Command = words[3];
  args.Remote = words.size() > 4 ? words[4] : "";
  args.Local = words.size() > 5 ? words[5] : "";
  const bool needsBoth = args.Command == "get" || args.Command == "put";
  if (args.Command != "list" && !needsBoth) Usage();
  if (needsBoth && (words.size() != 6 || args.Remote.empty())) Usage();
  if (args.Command == "list" && words.size() > 5) Usage();
  return args;
}

std::string ClassName(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : typeid(e).name();
  std::free(name);
  return result;
}

// Runs the command; returns the bytes moved over the data connection.
int64_t Run(TIdFTP& ftp, const TArguments& args) {
  int64_t bytes = 0;
  if (args.Command == "list") {
    static char outBuffer[1 << 20];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    // The engine keeps the lines as LastListing; a list of our own would copy them.
    ftp.ListDir(nullptr, args.Remote, true);
    for (const std::string& line : ftp.LastListing) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      bytes += static_cast<int64_t>(line.size()) + 2;  // as sent, with CR LF
    }
    std::fflush(stdout);
    return bytes;
  }
  if (args.Command == "get") {
    TFileStream local(args.Local, fmCreate);
    ftp.Retrieve(args.Remote, local, false);
    return local.Position();
  }
  TFileStream local(args.Local, fmOpenRead);
  ftp.Store(local, args.Remote, false);
  return local.Size();
}

}  // namespace

int main(int argc, char** argv) {
  const TArguments args = ParseArguments(argc, argv);
  try {
    TIdFTP ftp;
    ftp.Host = args.Host;
    ftp.Port = args.Port;
    ftp.Username = args.User;
    const char* password = std::getenv("VONDREL_PASSWORD");
    ftp.Password = password ? password : "";
    ftp.Passive = args.Passive;
    ftp.ReadTimeout = kReadTimeout;
    ftp.OpenSession(true, -1);

    const auto start = std::chrono::steady_clock::now();
    const int64_t bytes = Run(ftp, args);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ftp.CloseSession();

    std::fprintf(stderr, "bytes=%lld seconds=%.3f MBps=%.1f\n", static_cast<long long>(bytes), seconds,
                 seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << ClassName(e) << ": " << e.what() << "\n";
    return 1;
  }
}

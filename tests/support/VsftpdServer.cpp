/*
 * Sets up a private directory, writes a configuration into it and runs vsftpd on a loopback port
 * until the object goes away. The constructor does the work in a fixed order: directories and
 * their owners, then the port, then the configuration that names both, then the process, and last
 * a wait until the port accepts connections. Stop is the one way out, for the destructor and for a
 * start that fails. Writing and reading files goes straight to the served directory, not through
 * FTP.
 */
#include "VsftpdServer.h"

#include "ServerProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* KVsftpd = "/usr/sbin/vsftpd";
constexpr auto KStartBound = std::chrono::seconds(30);

sockaddr_in Loopback(int APort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(APort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binding to port 0 makes the kernel choose a port, which getsockname then reads back. The socket
// is closed before returning because vsftpd has to bind that port itself.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The probe is a real connection, closed at once, so the server sees a client that comes and goes
// without a word.
bool Listens(int APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = Loopback(APort);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool TVsftpdServer::Available() {
  // Root is needed to give the upload directory to another user, and the "ftp" account is the one
  // that the configuration names for anonymous sessions.
  return ::access(KVsftpd, X_OK) == 0 && ::geteuid() == 0 && ::getpwnam("ftp") != nullptr;
}

TVsftpdServer::TVsftpdServer(const std::string& ACertificateFile, const std::string& AKeyFile, bool AImplicit) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array. It
  // creates the directory with mode 0700, which the "ftp" user could not enter without the chmod
  // below.
  char pattern[] = "/tmp/vondrel-vsftpd-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("cannot create the server's directory");
  FDir = pattern;
  FRootDir = FDir + "/root";
  std::filesystem::create_directories(FRootDir + "/upload");
  // The configuration names this directory as secure_chroot_dir. It lies outside FDir and is
  // shared by all runs on the machine.
  std::filesystem::create_directories("/var/run/vsftpd/empty");
  // Anonymous sessions run as "ftp", chrooted to a root that they may read but not write.
  ::chmod(FDir.c_str(), 0755);
  ::chmod(FRootDir.c_str(), 0755);
  const passwd* ftp = ::getpwnam("ftp");
  // Only "upload" changes hands: the root stays with its creator, so anonymous sessions can write
  // there and nowhere above it.
  if (ftp && ::chown((FRootDir + "/upload").c_str(), ftp->pw_uid, ftp->pw_gid) != 0)
    throw std::runtime_error("cannot hand the upload directory to ftp");
  FPort = FreePort();
  const std::string config = FDir + "/vsftpd.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // server starts. With background=NO the server does not detach, so FPid stays the process to
  // stop.
  std::ofstream(config) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                        << "listen_port=" << FPort << "\nbackground=NO\n"
                        << "anonymous_enable=YES\nlocal_enable=NO\nanon_root=" << FRootDir << "\n"
                        << "no_anon_password=YES\nwrite_enable=YES\nanon_upload_enable=YES\n"
                        << "anon_other_write_enable=YES\nanon_mkdir_write_enable=YES\nanon_umask=022\n"
                        << "connect_from_port_20=NO\n"
                        << "pasv_enable=YES\nport_enable=YES\nxferlog_enable=NO\ndirmessage_enable=NO\n"
                        << "secure_chroot_dir=/var/run/vsftpd/empty\npam_service_name=vsftpd\n"
                        << "ftp_username=ftp\nseccomp_sandbox=NO\n"
                        << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                        << "force_anon_data_ssl=YES\nssl_sslv2=NO\nssl_sslv3=NO\nssl_tlsv1=YES\n"
                        << "ssl_ciphers=HIGH\nrequire_ssl_reuse=YES\nstrict_ssl_read_eof=YES\n"
                        << "rsa_cert_file=" << ACertificateFile << "\nrsa_private_key_file=" << AKeyFile << "\n"
                        << "implicit_ssl=" << (AImplicit ? "YES" : "NO") << "\n";
  // argv takes pointers to non-const characters, hence the copies; they need to live only until
  // posix_spawn returns.
  std::string program = KVsftpd;
  std::string configArg = config;
  char* argv[] = {program.data(), configArg.data(), nullptr};
  if (::posix_spawn(&FPid, KVsftpd, nullptr, nullptr, argv, environ) != 0) {
    // After a failed spawn the content of FPid is unspecified, so it goes back to -1, the value
    // for no process. Stop is called by hand because the destructor does not run when the
    // constructor throws.
    FPid = -1;
    Stop();
    throw std::runtime_error("cannot start vsftpd");
  }
  const auto deadline = std::chrono::steady_clock::now() + KStartBound;
  // A started process is not yet a listening one. The port is tried about every 20 ms until a
  // connection succeeds or the 30 seconds of KStartBound have passed; returning sooner would let a
  // test's first connection be refused.
  while (!Listens(FPort)) {
    if (std::chrono::steady_clock::now() > deadline) {
      Stop();
      throw std::runtime_error("vsftpd did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TVsftpdServer::~TVsftpdServer() { Stop(); }

void TVsftpdServer::Stop() { ServerProcess::Stop(FPid, FDir); }

void TVsftpdServer::PutFile(const std::string& AName, const std::string& AContent) const {
  ServerProcess::PutFile(FRootDir, AName, AContent);
}

std::string TVsftpdServer::GetFile(const std::string& AName) const { return ServerProcess::GetFile(FRootDir, AName); }

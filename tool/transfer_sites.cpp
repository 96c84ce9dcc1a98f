/*
 * Runs the sites commands and turns a stored site into session settings, all reached through one
 * table of function pointers that the exported function hands out. Each entry of the table makes
 * its own TQtCore before it touches the sites file or the keyring. A change loads the whole list,
 * edits it in memory and stores it whole. Words that are not understood end the process with
 * status 2 and an unreadable sites file with 1, from inside the helpers; a keyring or write
 * failure travels back as a text and becomes status 1.
 */
#include "transfer_sites.h"

#include "core/ServerAddress.h"
#include "core/Site.h"
#include "settings/ChoiceWords.h"
#include "settings/ConfigFolder.h"
#include "settings/PasswordKeyring.h"
#include "settings/SiteFile.h"
#include "settings/TrustFile.h"

#include "IdSecretText.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string_view>
#include <vector>

namespace {

// The keyring's jobs (QtKeychain over D-Bus) need a QCoreApplication and its
// event loop: one lives while a command of the module runs.
class TQtCore {
 public:
  // QCoreApplication keeps references to argc and argv, so FArgc and FArgv are declared before
  // FApp: built first, destroyed last. Only one application object may exist at a time, so the
  // helpers called while one lives make none of their own.
  TQtCore() : FApp(FArgc, FArgv) {}

 private:
  int FArgc = 1;
  // 16 characters and the terminating zero. It is an array, not a literal, because argv holds
  // pointers to writable text.
  char FName[17] = "vondrel-transfer";
  char* FArgv[2] = {FName, nullptr};
  QCoreApplication FApp;
};

const char* const kSitesUsage =
    "sites list | sites add NAME SERVERTEXT --user LOGIN [--tls explicit|implicit|auto] "
    "[--passive] [--password-stdin] [--identity FILE] [--remember-passphrase] | sites remove NAME";

// Never returns, so callers go on after a check without an else: past a test for a negative index,
// the index is valid. std::exit does not unwind the stack, so no cleanup may rely on the
// destructor of a caller's local.
[[noreturn]] void SitesUsageError(const std::string& AWhat) {
  std::cerr << "vondrel-transfer: " << AWhat << "; try 'vondrel-transfer " << kSitesUsage << "'\n";
  std::exit(2);
}

// Gives the exit status for the caller to return, so unlike SitesUsageError it lets the locals and
// the TQtCore be destroyed.
int Failed(const QString& AWhy) {
  std::cerr << "vondrel-transfer: " << AWhy.toStdString() << "\n";
  return 1;
}

// Exits when the file cannot be read instead of returning an empty list: AddSite would otherwise
// store that list plus one site over the sites already there.
TSites LoadSites() {
  TSiteFile file(SitesFileName());
  if (!file.Load()) {
    std::cerr << "vondrel-transfer: " << file.FileName().toStdString() << " cannot be read: "
              << file.ErrorText().toStdString() << "\n";
    std::exit(1);
  }
  return file.Sites();
}

// Empty means stored; any other text is the reason for the failure, ready for Failed.
QString StoreSites(const TSites& ASites) {
  TSiteFile file(SitesFileName());
  return file.Store(ASites) ? QString()
                            : file.FileName() + QStringLiteral(" cannot be written: ") + file.ErrorText();
}

// An SFTP site's line: no encryption nor data connection, its key instead.
void ListSftpSite(const TSite& ASite) {
  std::cout << ASite.Name.toStdString() << '\t' << ASite.Server.toStdString() << "\tlogin="
            << ASite.Login.toStdString() << " protocol=sftp"
            << (ASite.KeyFile.isEmpty() ? "" : " key=" + ASite.KeyFile.toStdString())
            << (ASite.RememberPassword ? " password=keyring" : "")
            << (ASite.RememberPassphrase ? " passphrase=keyring" : "") << '\n';
}

int ListSites() {
  // One line a site: name, tab, server text, tab, then fields parted by spaces. The keyring fields
  // appear only when set.
  for (const TSite& site : LoadSites())
    if (site.Protocol == spSftp)
      ListSftpSite(site);
    else
      std::cout << site.Name.toStdString() << '\t' << site.Server.toStdString() << "\tlogin="
              << site.Login.toStdString() << " encryption=" << kEncryptionWords.Word(site.Encryption).toStdString()
              << " data=" << kDataModeWords.Word(site.DataMode).toStdString()
              << (site.RememberPassword ? " password=keyring" : "") << '\n';
  return 0;
}

// The password on standard input, without its line end.
std::string ReadPasswordLine() {
  // Reads to the end of the input, not to the first line end, then drops every CR and LF at the
  // end: "abc\r\n" gives "abc", while a line break in the middle stays part of the password.
  std::string password(std::istreambuf_iterator<char>(std::cin), {});
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
    password.pop_back();
  return password;
}

// Checks the words after "add" completely before the sites file or the keyring is touched.
// APasswordStdin is only ever set here, so the caller must start it at false.
TSite SiteToAdd(const std::vector<std::string>& AWords, bool& APasswordStdin) {
  if (AWords.size() < 2) SitesUsageError("sites add needs NAME and SERVERTEXT");
  TSite site;
  site.Name = QString::fromStdString(AWords[0]);
  site.Server = QString::fromStdString(AWords[1]);
  for (size_t i = 2; i < AWords.size(); ++i) {
    const std::string& word = AWords[i];
    // An option that takes a value but stands last fails this test and drops to the final else:
    // with the words NAME, SERVERTEXT, --user, i is 2 and i + 1 is not below 3, so --user is
    // reported as not taken.
    const bool valued = i + 1 < AWords.size();
    if (word == "--user" && valued) {
      site.Login = QString::fromStdString(AWords[++i]);
    } else if (word == "--tls" && valued) {
      const std::string mode = AWords[++i];
      const std::optional<TIdUseTLS> encryption = TlsOfWord(mode);
      if (!encryption) SitesUsageError("--tls takes explicit, implicit or auto, not '" + mode + "'");
      site.Encryption = *encryption;
    } else if (word == "--passive") {
      site.DataMode = dpmPassive;
    } else if (word == "--password-stdin") {
      APasswordStdin = true;
    } else if (word == "--identity" && valued) {
      // Absolute: the site is used from any folder.
      site.KeyFile = QFileInfo(QFile::decodeName(AWords[++i].c_str())).absoluteFilePath();
    } else if (word == "--remember-passphrase") {
      site.RememberPassphrase = true;
    } else {
      SitesUsageError("sites add does not take '" + word + "'");
    }
  }
  if (site.Name.isEmpty()) SitesUsageError("a site needs a name");
  if (site.Login.isEmpty()) SitesUsageError("sites add needs --user LOGIN");
  try {
    site.Protocol = SessionTarget(AWords[1], site.Encryption).Sftp ? spSftp : ProtocolOf(site.Encryption);
  } catch (const EServerTextError& e) {
    SitesUsageError(std::string("SERVERTEXT: ") + e.what());
  }
  // Which options were given is not recorded; it shows in the values. Each word that TlsOfWord
  // knows gives something other than utNoTLSSupport, so --tls is noticed here whichever word it
  // had.
  if (site.Protocol == spSftp && (site.Encryption != utNoTLSSupport || site.DataMode != dpmActiveThenPassive))
    SitesUsageError("--tls and --passive go with FTP sites only");
  if (site.Protocol != spSftp && (!site.KeyFile.isEmpty() || site.RememberPassphrase))
    SitesUsageError("--identity and --remember-passphrase go with sftp:// sites only");
  return site;
}

int AddSite(const std::vector<std::string>& AWords) {
  bool passwordStdin = false;
  TSite site = SiteToAdd(AWords, passwordStdin);
  TSites sites = LoadSites();
  // Must come before the keyring step: entries go by the site's name, so storing first would touch
  // the entry of the site that already has it.
  if (SiteIndex(sites, site.Name) >= 0) SitesUsageError("a site named '" + AWords[0] + "' exists");
  if (passwordStdin) {
    // The password goes to the keyring first: when it cannot, nothing is stored.
    std::string password = ReadPasswordLine();
    // fromRawData borrows the bytes of password without copying them, so the wipe has to wait
    // until Store has returned. It precedes the error check so that both outcomes pass through it.
    const QString error = TPasswordKeyring::Store(site.Name, QByteArray::fromRawData(password.data(),
                                                                                     static_cast<qsizetype>(password.size())));
    TIdSecretText::Wipe(password);
    if (!error.isEmpty()) return Failed(error + QStringLiteral(". Nothing was stored."));
    // Set only once the keyring has accepted the password, so the file does not promise an entry
    // that was never made.
    site.RememberPassword = true;
  }
  sites << site;
  const QString error = StoreSites(sites);
  // The site did not reach the file, so its new keyring entry would belong to nothing. The error
  // reported is still the file's.
  if (!error.isEmpty() && passwordStdin) TPasswordKeyring::Remove(site.Name);
  return error.isEmpty() ? 0 : Failed(error);
}

int RemoveSite(const std::vector<std::string>& AWords) {
  if (AWords.size() != 1) SitesUsageError("sites remove needs NAME");
  TSites sites = LoadSites();
  const qsizetype index = SiteIndex(sites, QString::fromStdString(AWords[0]));
  if (index < 0) SitesUsageError("no site is named '" + AWords[0] + "'");
  // The secret goes first: a site is never removed while its password stays behind.
  if (const QString error = TPasswordKeyring::Remove(sites[index].Name); !error.isEmpty())
    return Failed(error + QStringLiteral(". The site is kept."));
  // The passphrase has an entry of its own, under a name derived from the site's. A failure here
  // returns before removeAt, so the site stays in the file and the command can be repeated.
  if (sites[index].RememberPassphrase) {
    const QString error = TPasswordKeyring::Remove(TPasswordKeyring::PassphraseEntry(sites[index].Name));
    if (!error.isEmpty()) return Failed(error + QStringLiteral(". The site is kept."));
  }
  sites.removeAt(index);
  const QString error = StoreSites(sites);
  return error.isEmpty() ? 0 : Failed(error);
}

// The server's name in the trust file: "host:port", an IPv6 address in brackets.
QByteArray TrustName(const std::string& AHost, int32_t APort) {
  // A colon in the host marks an IPv6 address; the brackets keep its colons apart from the one
  // before the port.
  const QByteArray host = QByteArray::fromStdString(AHost);
  return NormalServerName((host.contains(':') ? '[' + host + ']' : host) + ':' + QByteArray::number(APort));
}

int RunSitesCommand(int argc, char** argv) {
  const TQtCore qt;
  // The verb is taken off the front, so AddSite and RemoveSite find NAME at index 0. "list" with
  // further words matches no branch and ends in the usage error below.
  std::vector<std::string> words(argv, argv + argc);
  if (words.empty()) SitesUsageError("sites needs list, add or remove");
  const std::string verb = words.front();
  words.erase(words.begin());
  if (verb == "list" && words.empty()) return ListSites();
  if (verb == "add") return AddSite(words);
  if (verb == "remove") return RemoveSite(words);
  SitesUsageError("sites takes list, add NAME SERVERTEXT ... or remove NAME");
}

// The site's password from the keyring, moved into APassword; nothing
// stored leaves it empty.
void ReadSitePassword(const std::string& AName, std::string& APassword) {
  std::optional<QByteArray> password = TPasswordKeyring::Read(QString::fromStdString(AName));
  if (!password) return;
  // Assigned with its size, so a zero byte inside the password does not cut it short.
  APassword.assign(password->constData(), static_cast<size_t>(password->size()));
  password->fill('\0');
}

// The server text is parsed first, because the trust file is searched by the host and port that
// come out of it.
TSiteSession SiteSession(const std::string& AName, bool AReadPassword, std::string& APassword) {
  const TQtCore qt;
  const TSites sites = LoadSites();
  const qsizetype index = SiteIndex(sites, QString::fromStdString(AName));
  if (index < 0) SitesUsageError("no site is named '" + AName + "'");
  const TSite& site = sites[index];
  TSiteSession session;
  try {
    // A site of SFTP never gets FTP (and its password in the clear), whatever its server text says.
    const TSessionTarget target = SessionTarget(site.Server.toStdString(), site.Encryption, site.Protocol == spSftp);
    session.Sftp = target.Sftp;
    session.Host = target.Host;
    session.Port = target.Port;
    session.UseTLS = target.UseTLS;
  } catch (const EServerTextError& e) {
    SitesUsageError("the site's server text: " + std::string(e.what()));
  }
  session.Mode = site.DataMode;
  session.User = site.Login.toStdString();
  session.RememberPassword = site.RememberPassword;
  if (session.Sftp) {
    session.KeyFile = QFile::encodeName(site.KeyFile).toStdString();
    session.RememberPassphrase = site.RememberPassphrase;
  }
  // A trust file that does not load, or has no entry for this server, just leaves
  // TrustedFingerprint empty; the session is still returned.
  TTrustFile trust(TrustFileName());
  // The trusted certificates are FTPS's; an SFTP server's host key is checked in the known hosts.
  if (!session.Sftp && trust.Load())
    session.TrustedFingerprint = trust.Fingerprint(TrustName(session.Host, session.Port)).value_or("").toStdString();
  // Read last, after every check that can end the process, so no password is fetched for a session
  // that cannot be described.
  if (AReadPassword && site.RememberPassword) ReadSitePassword(AName, APassword);
  return session;
}

// Shares ReadSitePassword with SiteSession by passing the derived entry name in place of the
// site's; that helper makes no TQtCore, so one is made here.
void ReadPassphrase(const std::string& AName, std::string& APassphrase) {
  const TQtCore qt;
  ReadSitePassword(TPasswordKeyring::PassphraseEntry(QString::fromStdString(AName)).toStdString(), APassphrase);
}

// Writes to the keyring only; the site's RememberPassphrase in the sites file is not changed.
std::string KeepPassphrase(const std::string& AName, const std::string& APassphrase) {
  const TQtCore qt;
  return TPasswordKeyring::Store(TPasswordKeyring::PassphraseEntry(QString::fromStdString(AName)),
                                 QByteArray::fromRawData(APassphrase.data(), static_cast<qsizetype>(APassphrase.size())))
      .toStdString();
}

// The order follows the members of TTransferSitesApi.
const TTransferSitesApi kApi{RunSitesCommand, SiteSession, ReadPassphrase, KeepPassphrase};

}  // namespace

// The module's one exported name (the rest is hidden by its version script).
extern "C" const TTransferSitesApi* vondrel_transfer_sites_api() {
  // kApi has static storage, so the pointer stays good after the call for as long as the module is
  // loaded. The function's name must equal the text of kTransferSitesEntry, and extern "C" keeps
  // it unmangled for dlsym.
  return &kApi;
}

/*
 * Asks for a server, a login name, a password and either an encryption mode or a key file, and
 * carries all but the password over to a later showing. A showing by the program runs
 * FormActivate, which fills the fields from TSettingsStore and then from the login file; Connect
 * runs bbConnectClick, which stores them in the same order, and then accepts the dialog. The
 * server text decides through SftpServer which of two overlapping rows is visible and whether
 * KeyFile gives anything. The file helpers at the top throw EInOutError with errno, and both
 * handlers run inside RunReported.
 */
#include "dialogs/Login.h"

#include "dialogs/ChoiceBoxes.h"

#include "core/ByteText.h"
#include "dialogs/Dialogs.h"
#include "settings/SettingsStore.h"
#include "window/ErrorReport.h"
#include "core/InOutError.h"
#include "window/Pictures.h"
#include "core/SavedLogin.h"

#include "IdFileDescriptor.h"

#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QPushButton>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The saved file is two short lines; anything past this is never looked at.
constexpr std::size_t kLoginReadLimit = 64 * 1024;
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The mode 0666 counts only when the flags hold O_CREAT, and the umask then narrows it. O_CLOEXEC
// keeps the descriptor out of programs started while the file is open.
TIdFileDescriptor OpenOrThrow(const char* path, int flags) {
  TIdFileDescriptor file(::open(path, flags | O_CLOEXEC, 0666));
  if (!file)
    throw EInOutError(errno);
  return file;
}

// Closing reports what a late write failure left behind.
void CloseOrThrow(TIdFileDescriptor& file) {
  if (!file.Close())
    throw EInOutError(errno);
}

// The limit is tested between reads and the last chunk is kept whole, so the result may pass the
// limit by less than one buffer.
std::string ReadUpTo(const TIdFileDescriptor& file, std::size_t limit) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < limit) {
    const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    // A signal may interrupt the call before any byte arrives; that is no failure, so the read is
    // tried again.
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw EInOutError(errno);
    if (got == 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// write may take only part of the bytes, so done moves on by what it took: of 10 bytes with 4
// taken, the next call gets the 6 from offset 4. An empty text writes nothing.
void WriteAll(const TIdFileDescriptor& file, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(file.Get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote < 0)
      throw EInOutError(errno);
    done += static_cast<std::size_t>(wrote);
  }
}

bool LoginFileExists() {
  struct stat info {};
  return ::stat(kLoginFileName, &info) == 0;
}

QLabel* CreateLabel(QWidget* parent, const QString& caption, int left, int top) {
  auto* label = new QLabel(caption, parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QLineEdit* CreateEdit(QWidget* parent, int left, int top) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(left, top, 146, 21);
  return edit;
}

}  // namespace

TfmLogin::TfmLogin(TDialogs& dialogs, QWidget* parent) : QDialog(parent), Dialogs(dialogs) {
  setObjectName(QStringLiteral("fmLogin"));
  setWindowTitle(QStringLiteral("Connect"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(267, 195);
  move(192, 107);
  CreateComponents();
}

void TfmLogin::CreateComponents() {
  Panel1 = new QFrame(this);
  Panel1->setGeometry(1, 1, 263, 193);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(2);
  Label1 = CreateLabel(Panel1, QStringLiteral("FTP Server"), 16, 22);
  Label2 = CreateLabel(Panel1, QStringLiteral("Login"), 16, 46);
  Label3 = CreateLabel(Panel1, QStringLiteral("Password"), 16, 78);
  Label4 = CreateLabel(Panel1, QStringLiteral("Encryption"), 16, 113);
  Image1 = new QLabel(Panel1);
  Image1->setGeometry(13, 133, 65, 49);
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Image1->setPixmap(LoginPicture());
  edServer = CreateEdit(Panel1, 91, 16);
  edServer->setObjectName(QStringLiteral("edServer"));
  edLogin = CreateEdit(Panel1, 91, 48);
  edLogin->setObjectName(QStringLiteral("edLogin"));
  edPassword = CreateEdit(Panel1, 91, 80);
  edPassword->setObjectName(QStringLiteral("edPassword"));
  edPassword->setEchoMode(QLineEdit::Password);
  edPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
  // Both rows take the same place. The Encryption row must exist first, because CreateKeyFileRow
  // calls ShowProtocolRow, which touches Label4 and cbEncryption.
  CreateEncryptionChoice();
  CreateKeyFileRow();
  bbConnect = new QPushButton(ConnectGlyph(), QStringLiteral("&Connect"), Panel1);
  bbConnect->setGeometry(88, 151, 75, 25);
  bbConnect->setDefault(true);
  bbConnect->setAutoDefault(true);
  bbCancel = new QPushButton(DisconnectGlyph(), QStringLiteral("Cancel"), Panel1);
  bbCancel->setGeometry(176, 151, 75, 25);
  // Not auto-default, so focus on Cancel does not take the default role from bbConnect.
  bbCancel->setAutoDefault(false);
  setTabOrder(edServer, edLogin);
  setTabOrder(edLogin, edPassword);
  // The chain names both cbEncryption and edKeyFile; Tab passes over whichever is hidden.
  setTabOrder(edPassword, cbEncryption);
  setTabOrder(cbEncryption, edKeyFile);
  setTabOrder(edKeyFile, bbConnect);
  setTabOrder(bbConnect, bbCancel);
  connect(bbConnect, &QPushButton::clicked, this, &TfmLogin::ConnectClicked);
  connect(bbCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

void TfmLogin::CreateEncryptionChoice() {
  cbEncryption = new QComboBox(Panel1);
  cbEncryption->setObjectName(QStringLiteral("cbEncryption"));
  cbEncryption->setGeometry(91, 110, 160, 22);
  AddEncryptionChoices(cbEncryption);
}

void TfmLogin::CreateKeyFileRow() {
  Label5 = CreateLabel(Panel1, QStringLiteral("Key file"), 16, 113);
  edKeyFile = new QLineEdit(Panel1);
  edKeyFile->setObjectName(QStringLiteral("edKeyFile"));
  edKeyFile->setGeometry(91, 110, 160, 22);
  edKeyFile->setPlaceholderText(QStringLiteral("(the SSH agent and ~/.ssh)"));
  edKeyFile->setToolTip(
      QStringLiteral("A private key file to log in with first; empty: the SSH agent and the keys in ~/.ssh"));
  // textChanged reports only later changes, so the rows for the still empty server text are set
  // here.
  ShowProtocolRow();
  connect(edServer, &QLineEdit::textChanged, this, &TfmLogin::ShowProtocolRow);
}

void TfmLogin::ShowProtocolRow() {
  const bool sftp = SftpServer();
  Label4->setVisible(!sftp);
  cbEncryption->setVisible(!sftp);
  Label5->setVisible(sftp);
  edKeyFile->setVisible(sftp);
}

bool TfmLogin::SftpServer() const {
  return edServer->text().startsWith(QStringLiteral("sftp://"), Qt::CaseInsensitive);
}

// Empty for an FTP server even when edKeyFile holds text, so bbConnectClick must test SftpServer
// before storing this, or it would wipe the stored key file.
QString TfmLogin::KeyFile() const {
  return SftpServer() ? edKeyFile->text() : QString();
}

TIdUseTLS TfmLogin::Encryption() const {
  return static_cast<TIdUseTLS>(cbEncryption->currentData().toInt());
}

void TfmLogin::SetEncryption(TIdUseTLS encryption) {
  SelectChoice(cbEncryption, encryption);
}

void TfmLogin::FormActivate() {
  // First, so that an unreadable Login.ini cannot leave a stale choice.
  SetEncryption(TSettingsStore::Encryption());
  edKeyFile->setText(TSettingsStore::KeyFile());
  edServer->setFocus();
  if (!LoginFileExists())
    return;
  TIdFileDescriptor file = OpenOrThrow(kLoginFileName, O_RDONLY);
  std::string text = ReadUpTo(file, kLoginReadLimit);
  // An editor that saves UTF-8 may put a byte order mark first: it marks the
  // file's encoding and is no part of the server's name.
  if (text.rfind(kUtf8ByteOrderMark, 0) == 0)
    text.erase(0, kUtf8ByteOrderMark.size());
  const TSavedLogin saved = ReadSavedLogin(text);
  edServer->setText(DecodeBytes(saved.Server));
  edLogin->setText(DecodeBytes(saved.Login));
  if (!edLogin->text().isEmpty())
    edPassword->setFocus();
  CloseOrThrow(file);
}

void TfmLogin::bbConnectClick() {
  // First, so that a Login.ini that cannot be written does not cost the choice.
  TSettingsStore::SetEncryption(Encryption());
  // An FTP server's Connect leaves the key file of the last SFTP one as it was.
  if (SftpServer())
    TSettingsStore::SetKeyFile(KeyFile());
  // O_TRUNC drops the old content, so a shorter text leaves no tail of it. Server "ab" and login
  // "me" make a file of 8 bytes: ab, CR LF, me, CR LF.
  TIdFileDescriptor file = OpenOrThrow(kLoginFileName, O_WRONLY | O_CREAT | O_TRUNC);
  WriteAll(file, EncodeText(edServer->text()) + "\r\n");
  WriteAll(file, EncodeText(edLogin->text()) + "\r\n");
  CloseOrThrow(file);
}

void TfmLogin::ConnectClicked() {
  // The button's result stands before the handler runs, so a failed save
  // still connects.
  setResult(QDialog::Accepted);
  RunReported(Dialogs, this, [this] { bbConnectClick(); });
  done(QDialog::Accepted);
}

void TfmLogin::reject() {
  done(QDialog::Rejected);
}

// Spontaneous show events come from the window system, for instance when a minimized window is
// restored; loading again then would overwrite what was typed.
void TfmLogin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous())
    RunReported(Dialogs, this, [this] { FormActivate(); });
}

// QDialog's own handler would call reject on Escape, so that key is stopped here; other keys,
// Enter among them, still reach it.
void TfmLogin::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

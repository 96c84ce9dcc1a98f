// The window's answer to the engine's certificate question: the trust
// dialog's three answers, the trust file (contents, mode 0600, damage and
// read errors) and the warning for a stored server whose certificate changed.
// The question is asked through the window's engine handler, as the engine
// asks it during the handshake.

#include "session/CertificateTrust.h"
#include "settings/ConfigFolder.h"
#include "IdFTP.h"
#include "dialogs/QtDialogs.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fingerprint as the engine gives it: upper-case hex pairs joined by ':'.
std::string FingerprintOf(const char* seed) {
  // A SHA-256 hash is 32 bytes, so the text is 64 hex digits and 31 colons, 95 characters in all.
  return QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex(':').toUpper().toStdString();
}

const std::string kFirst = FingerprintOf("first");
const std::string kSecond = FingerprintOf("second");

// The defaults are the server and certificate that the tests share. A test changes only the
// fingerprint, to show another certificate, or the host and port, to show another server.
TIdCertificateInfo Certificate(const std::string& fingerprint = kFirst,
                               const std::string& host = "127.0.0.1", int32_t port = 2121) {
  TIdCertificateInfo info;
  info.Host = host;
  info.Port = port;
  info.Subject = "CN=127.0.0.1, O=Vondrel demo";
  info.Issuer = "CN=Vondrel demo CA";
  info.NotBefore = "2026-12-15 12:00:00 UTC";
  info.NotAfter = "2027-12-15 12:00:00 UTC";
  info.Fingerprint = fingerprint;
  info.Problem = "self-signed certificate";
  return info;
}

// A file that cannot be opened gives "(none)", so a missing file differs from an empty one in a
// comparison.
QByteArray TrustFileBytes() {
  QFile file(TrustFileName());
  if (!file.open(QIODevice::ReadOnly))
    return "(none)";
  return file.readAll();
}

// The file without the notes of when each entry was trusted (their date changes).
QByteArray TrustFileWithoutNotes() {
  // Splitting and joining on the same character keeps a final line end: "a\n" becomes "a" and "",
  // then "a\n" again. Only lines starting with "# trusted " go, so a user's own remark such as "#
  // mine" stays.
  QList<QByteArray> lines = TrustFileBytes().split('\n');
  lines.removeIf([](const QByteArray& line) { return line.startsWith("# trusted "); });
  return lines.join('\n');
}

// QVERIFY returns without a value, so it needs a void function. A failure here leaves this helper
// only; the calling test goes on, though it is marked as failed.
void WriteTrustFile(const QByteArray& bytes) {
  QVERIFY(QDir().mkpath(ConfigFolder()));
  QFile file(TrustFileName());
  // A new file gets the mode that the umask leaves, so tests that need a certain mode call chmod
  // after this.
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// The permission bits, as the system keeps them.
unsigned FileMode(const QString& name) {
  struct stat info {};
  // The failure value has bits outside the mask 07777, so it can never equal a real mode that a
  // test expects.
  if (::stat(QFile::encodeName(name).constData(), &info) != 0)
    return 0xFFFFu;
  // The mask drops the file type: a plain file's 0100600 becomes 0600.
  return info.st_mode & 07777u;
}

// Expected at the top of a file that the program creates itself. Tests that begin with an existing
// file expect no header to be added to it.
const QByteArray kHeader =
    "# Server certificates that Vondrel FTP Client trusts for good "
    "(\"Always trust\"): host:port and SHA-256 fingerprint.\n";

}  // namespace

// The window tests build a TWindowDriver first, because the trust file lies under its Config path,
// then queue answers in Dialogs, ask, and compare the recorded questions and the file's bytes. A
// slot ending in _data supplies rows, and the slot it is named after runs once for each row.
class CertificateTrustTest : public QObject {
  Q_OBJECT

  // Asks the window's engine handler, as the engine would.
  static bool Ask(TWindowDriver& w, const TIdCertificateInfo& info) {
    // The handler is called directly and its answer is ready on return: true accepts the
    // certificate, false refuses it.
    return w.FTP()->OnVerifyPeer(info);
  }

 private slots:
  void theQuestionShowsTheCertificate() {
    TWindowDriver w;
    // Guards the other tests too: the trust file must lie in the driver's folder, not in the
    // configuration of whoever runs them.
    QVERIFY(TrustFileName().startsWith(w.Config.Path() + "/vondrel-ftp/"));
    // No answer is queued and the result is ignored, since only the recorded question matters
    // here.
    Ask(w, Certificate());
    // The count comes first because front() on an empty list is undefined; a failed QCOMPARE
    // leaves the test before that.
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(1));
    const auto& asked = w.Dialogs.CertificateQuestions.front();
    QCOMPARE(asked.Title, QString("Unverified certificate"));
    QCOMPARE(asked.Icon, QMessageBox::Question);
    // Enter never accepts a certificate that nothing vouches for.
    QCOMPARE(asked.Default, caCancel);
    // The whole text is compared, so a missing field, a changed order or a lost blank line fails.
    QCOMPARE(asked.Text,
             QString("The certificate of 127.0.0.1:2121 could not be verified: self-signed "
                     "certificate.\n\n"
                     "Subject: CN=127.0.0.1, O=Vondrel demo\n"
                     "Issuer: CN=Vondrel demo CA\n"
                     "Valid from: 2026-12-15 12:00:00 UTC\n"
                     "Valid until: 2027-12-15 12:00:00 UTC\n"
                     "SHA-256 fingerprint:\n") +
                 QString::fromStdString(kFirst) +
                 "\n\nTrust it only if this is the server's own fingerprint. \"Always trust\" "
                 "remembers it for this server.");
  }

  void cancelRefusesAndStoresNothing() {
    TWindowDriver w;
    w.Dialogs.CertificateAnswers = {caCancel};
    QVERIFY(!Ask(w, Certificate()));
    // Not even an empty file or a bare header may be left behind.
    QCOMPARE(TrustFileBytes(), QByteArray("(none)"));
  }

  void trustOnceTrustsThisSessionOnly() {
    TWindowDriver w;
    // Answers are used in order, one for each question. Had the first answer been remembered, the
    // second Ask would return true without using caCancel.
    w.Dialogs.CertificateAnswers = {caTrustOnce, caCancel};
    QVERIFY(Ask(w, Certificate()));
    QCOMPARE(TrustFileBytes(), QByteArray("(none)"));
    // The next session asks again.
    QVERIFY(!Ask(w, Certificate()));
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(2));
  }

  void alwaysTrustStoresTheServerPrivately() {
    TWindowDriver w;
    w.Dialogs.CertificateAnswers = {caAlwaysTrust, caAlwaysTrust};
    QVERIFY(Ask(w, Certificate()));
    QVERIFY(Ask(w, Certificate(kSecond, "::1", 990)));
    // The header appears once and the entries stand in the order they were trusted. An IPv6 host
    // is bracketed, so its own colons cannot be confused with the one before the port.
    QCOMPARE(TrustFileWithoutNotes(), kHeader + "127.0.0.1:2121 " + QByteArray::fromStdString(kFirst) +
                                          "\n[::1]:990 " + QByteArray::fromStdString(kSecond) + "\n");
    // Each entry follows its note: when it was trusted, and the subject.
    QVERIFY(QRegularExpression("\n# trusted \\d{4}-\\d\\d-\\d\\dT[0-9:]{8}Z: CN=127.0.0.1, O=Vondrel demo\n127.0.0.1:2121 ")
                .match(QString::fromLatin1(TrustFileBytes()))
                .hasMatch());
    QCOMPARE(FileMode(TrustFileName()), 0600u);
    // From now on both are trusted without a question, in any letter case.
    QVERIFY(Ask(w, Certificate()));
    // The file holds this fingerprint in upper case while the engine now gives it in lower case;
    // both must count as equal.
    QVERIFY(Ask(w, Certificate(QString::fromStdString(kSecond).toLower().toStdString(), "::1", 990)));
    // Four calls so far, but only the first for each server asked.
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(2));
    // The same certificate on another port is another server.
    QVERIFY(!Ask(w, Certificate(kFirst, "127.0.0.1", 2122)));
  }

  void aChangedCertificateWarnsWithCancelAsDefault() {
    TWindowDriver w;
    // The stored entry names the same host and port with another fingerprint, which makes this a
    // changed certificate and not an unknown server.
    WriteTrustFile("127.0.0.1:2121 " + QByteArray::fromStdString(kFirst) + "\n");
    w.Dialogs.CertificateAnswers = {caCancel};
    QVERIFY(!Ask(w, Certificate(kSecond)));
    const auto& asked = w.Dialogs.CertificateQuestions.front();
    QCOMPARE(asked.Title, QString("Certificate changed"));
    QCOMPARE(asked.Icon, QMessageBox::Warning);
    QCOMPARE(asked.Default, caCancel);
    QVERIFY2(asked.Text.startsWith("WARNING: the certificate of 127.0.0.1:2121 has CHANGED since "
                                   "you chose to always trust it."),
             qPrintable(asked.Text));
    QVERIFY(asked.Text.contains("Stored fingerprint:\n" + QString::fromStdString(kFirst)));
    QVERIFY(asked.Text.contains("SHA-256 fingerprint:\n" + QString::fromStdString(kSecond)));
    QVERIFY(asked.Text.contains("Subject: CN=127.0.0.1, O=Vondrel demo"));
    // After Cancel the old entry stays byte for byte, so the new certificate would be met with the
    // same warning next time.
    QCOMPARE(TrustFileBytes(), "127.0.0.1:2121 " + QByteArray::fromStdString(kFirst) + "\n");
  }

  void alwaysTrustReplacesAChangedCertificateOnly() {
    TWindowDriver w;
    // This entry has the old fingerprint but another host. It must survive, which shows that
    // entries are replaced by server name and not by fingerprint.
    const QByteArray other = "ftp.example.org:21 " + QByteArray::fromStdString(kFirst);
    // The server is listed twice. Both old lines must give way to one new line, or the leftover
    // would still vouch for the old certificate.
    WriteTrustFile("# mine\n" + other + "\n127.0.0.1:2121 " + QByteArray::fromStdString(kFirst) +
                   "\n127.0.0.1:2121 " + QByteArray::fromStdString(kFirst) + "\n");
    // With 0644 others may read but not write, so the file is still accepted, unlike the modes in
    // aTrustFileOthersCouldWriteIsRefused.
    QVERIFY(::chmod(QFile::encodeName(TrustFileName()).constData(), 0644) == 0);
    w.Dialogs.CertificateAnswers = {caAlwaysTrust};
    QVERIFY(Ask(w, Certificate(kSecond)));
    // A file that others could read becomes private when it is written.
    QCOMPARE(FileMode(TrustFileName()), 0600u);
    QCOMPARE(TrustFileWithoutNotes(), "# mine\n" + other + "\n127.0.0.1:2121 " +
                                          QByteArray::fromStdString(kSecond) + "\n");
    QVERIFY(Ask(w, Certificate(kSecond)));
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(1));
  }

  void entriesAreFoundByTheirNormalName() {
    TWindowDriver w;
    // Names typed by hand may differ from the engine's: "Example.COM.:21" must match example.com
    // on port 21, and "[0:0::1]:990" must match ::1 on port 990.
    WriteTrustFile("Example.COM.:21 " + QByteArray::fromStdString(kFirst) + "\n[0:0::1]:990 " +
                   QByteArray::fromStdString(kSecond) + "\n");
    // Sets the mode outright, since a loose umask could leave the file writable by others and so
    // refused.
    QVERIFY(::chmod(QFile::encodeName(TrustFileName()).constData(), 0600) == 0);
    QVERIFY(Ask(w, Certificate(kFirst, "example.com", 21)));
    QVERIFY(Ask(w, Certificate(kSecond, "::1", 990)));
    QVERIFY(w.Dialogs.CertificateQuestions.empty());
  }

  // A trust file that someone else could have written vouches for nothing.
  void aTrustFileOthersCouldWriteIsRefused_data() {
    // The column types must be exactly those named in QFETCH, so the mode is unsigned here and in
    // the rows.
    QTest::addColumn<unsigned>("mode");
    QTest::addColumn<int>("owner");  // -1: the user's own
    QTest::addColumn<QString>("reason");
    // 0620 gives write access to the group alone and 0606 to everyone else alone, so each bit is
    // tested by itself.
    QTest::newRow("group may write") << 0620u << -1 << "others than you may write to it";
    QTest::newRow("anyone may write") << 0606u << -1 << "others than you may write to it";
    // Mode 0600 is fine in itself, which leaves the owner as the only reason to refuse.
    QTest::newRow("another owner") << 0600u << 4242 << "it is not owned by you";
  }
  void aTrustFileOthersCouldWriteIsRefused() {
    QFETCH(unsigned, mode);
    QFETCH(int, owner);
    QFETCH(QString, reason);
    TWindowDriver w;
    // The entry matches the certificate asked about, so a file that was believed would give true
    // with no question.
    const QByteArray entry = "127.0.0.1:2121 " + QByteArray::fromStdString(kFirst) + "\n";
    WriteTrustFile(entry);
    const QByteArray name = QFile::encodeName(TrustFileName());
    // Done after writing, because the umask may strip the very write bits under test when the file
    // is created.
    QVERIFY(::chmod(name.constData(), mode) == 0);
    if (owner >= 0 && ::geteuid() != 0)
      QSKIP("only root can give a file away");
    // A group of -1 tells chown to leave the group as it is.
    if (owner >= 0)
      QVERIFY(::chown(name.constData(), static_cast<uid_t>(owner), static_cast<gid_t>(-1)) == 0);
    w.Dialogs.CertificateAnswers = {caCancel};
    QVERIFY(!Ask(w, Certificate()));
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(1));
    const auto& asked = w.Dialogs.CertificateQuestions.front();
    // The title is the one for an unknown server: a refused file does not even count as a stored
    // entry to compare with.
    QCOMPARE(asked.Title, QString("Unverified certificate"));
    QVERIFY2(asked.Text.contains("cannot be read: " + reason + "."), qPrintable(asked.Text));
    QCOMPARE(TrustFileBytes(), entry);
  }

  void damagedLinesAreSkippedAndKept() {
    TWindowDriver w;
    // The damage takes several forms: a fingerprint cut to 40 of its 95 characters, bytes that are
    // not text, an empty line, a server without a fingerprint and a fingerprint without a server.
    const QByteArray damaged = "127.0.0.1:2121 " + QByteArray::fromStdString(kFirst).left(40) +
                               "\n\xFF\xFE garbage \x01\n\n127.0.0.1:2121\n" +
                               QByteArray::fromStdString(kFirst) + "\n";
    WriteTrustFile(damaged + "other:21 " + QByteArray::fromStdString(kSecond));  // no line end
    // No line stands for 127.0.0.1:2121, so it is asked as new.
    w.Dialogs.CertificateAnswers = {caAlwaysTrust};
    QVERIFY(Ask(w, Certificate()));
    // The cut fingerprint must not pass for a stored one, or the title would be "Certificate
    // changed".
    QCOMPARE(w.Dialogs.CertificateQuestions.front().Title, QString("Unverified certificate"));
    // The damaged bytes come back unchanged. The last line had no line end, so one is added before
    // the new entry; otherwise the two would run together.
    QCOMPARE(TrustFileWithoutNotes(), damaged + "other:21 " + QByteArray::fromStdString(kSecond) +
                                          "\n127.0.0.1:2121 " + QByteArray::fromStdString(kFirst) + "\n");
    // A good entry after damaged lines is still found, so reading does not stop at the first bad
    // line.
    QVERIFY(Ask(w, Certificate(kSecond, "other", 21)));
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(1));
  }

  void anUnreadableTrustFileIsToldAndLeftAlone_data() {
    QTest::addColumn<bool>("directory");
    QTest::newRow("a directory in its place") << true;
    QTest::newRow("too large") << false;
  }
  void anUnreadableTrustFileIsToldAndLeftAlone() {
    QFETCH(bool, directory);
    TWindowDriver w;
    QByteArray large;
    if (directory) {
      // The folder inside keeps the directory from being empty, so a rename or a plain remove
      // cannot quietly replace it.
      QVERIFY(QDir().mkpath(TrustFileName() + "/kept"));
    } else {
      // The matching entry stands at the very start. If the beginning of an oversized file were
      // used, the certificate would be trusted without a question.
      large = "127.0.0.1:2121 " + QByteArray::fromStdString(kFirst) + "\n" +
              QByteArray(2 * 1024 * 1024, '#');
      WriteTrustFile(large);
    }
    w.Dialogs.CertificateAnswers = {caAlwaysTrust};
    // Trusted for this session, as asked, though it cannot be stored.
    QVERIFY(Ask(w, Certificate()));
    const auto& asked = w.Dialogs.CertificateQuestions.front();
    QCOMPARE(asked.Title, QString("Unverified certificate"));
    QVERIFY2(asked.Text.contains("\n\nThe file of trusted certificates (" + TrustFileName() +
                                 ") cannot be read: "),
             qPrintable(asked.Text));
    QVERIFY(asked.Text.endsWith(
        ". It is left as it is, so \"Always trust\" trusts for this session only."));
    // The question already said that storing would not work; this message reports it again once
    // "Always trust" has been chosen.
    QCOMPARE(w.Dialogs.Messages.size(), std::size_t(1));
    QCOMPARE(w.Dialogs.Messages.front().Title, QString("Certificate not stored"));
    QCOMPARE(w.Dialogs.Messages.front().Icon, QMessageBox::Warning);
    // The reason in the brackets differs between the rows, so only the text before it is compared.
    QVERIFY(w.Dialogs.Messages.front().Text.startsWith(
        "The certificate is trusted for this session only: " + TrustFileName() +
        " cannot be written ("));
    if (directory)
      QVERIFY(QFileInfo::exists(TrustFileName() + "/kept"));
    else
      QCOMPARE(TrustFileBytes(), large);
  }

  void aTrustFileThatCannotBeWrittenIsTold() {
    TWindowDriver w;
    // A file where the folder should be: nothing can be made inside it.
    QVERIFY(QDir().mkpath(QFileInfo(ConfigFolder()).absolutePath()));
    // The parent folder must exist before this file can be created under the configuration
    // folder's name.
    QFile blocker(ConfigFolder());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    w.Dialogs.CertificateAnswers = {caAlwaysTrust};
    QVERIFY(Ask(w, Certificate()));
    QCOMPARE(w.Dialogs.Messages.size(), std::size_t(1));
    QCOMPARE(w.Dialogs.Messages.front().Title, QString("Certificate not stored"));
    // The blocking file must still be there: the program may not delete it to make room for its
    // folder.
    QVERIFY(QFileInfo(ConfigFolder()).isFile());
  }

  // The program's own question box: the three buttons, the default that
  // Enter presses, and Escape as Cancel.
  void theQuestionBoxAnswers_data() {
    // The answers travel as int, so the enum need not be known to Qt's meta-type system.
    QTest::addColumn<int>("defaultAnswer");
    QTest::addColumn<QString>("press");  // a button's text, or a key
    QTest::addColumn<int>("answer");
    QTest::newRow("Trust once") << int(caCancel) << "Trust once" << int(caTrustOnce);
    QTest::newRow("Always trust") << int(caCancel) << "Always trust" << int(caAlwaysTrust);
    // The default here is Trust once, so a result of Cancel can only come from the button itself.
    // The Escape row does the same.
    QTest::newRow("Cancel") << int(caTrustOnce) << "Cancel" << int(caCancel);
    QTest::newRow("Enter, default Cancel") << int(caCancel) << "Enter" << int(caCancel);
    QTest::newRow("Enter, default Trust once") << int(caTrustOnce) << "Enter" << int(caTrustOnce);
    QTest::newRow("Escape") << int(caTrustOnce) << "Escape" << int(caCancel);
  }
  void theQuestionBoxAnswers() {
    QFETCH(int, defaultAnswer);
    QFETCH(QString, press);
    QFETCH(int, answer);
    TQtDialogs dialogs;
    QStringList buttons;
    QString defaultText;
    Qt::TextFormat format = Qt::AutoText;
    QTimer poll;
    // CertificateQuestion does not return until the box is answered, so the test must act from a
    // timer that fires while the box is open.
    connect(&poll, &QTimer::timeout, this, [&] {
      // A tick before the box is shown finds no message box and leaves the timer running for
      // another try.
      auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!shown)
        return;
      // Stopped before the answer is given, so no later tick can act a second time.
      poll.stop();
      // Format, button texts and default are copied now, because the box may be gone once it is
      // answered.
      format = shown->textFormat();
      for (QAbstractButton* button : shown->buttons())
        buttons << button->text();
      defaultText = shown->defaultButton() ? shown->defaultButton()->text() : QString();
      if (press == "Enter" || press == "Escape") {
        QTest::keyClick(shown, press == "Enter" ? Qt::Key_Return : Qt::Key_Escape);
        return;
      }
      for (QAbstractButton* button : shown->buttons())
        if (button->text() == press)
          button->click();
    });
    poll.start(10);
    // The text holds markup on purpose. With the plain text format checked below, names from a
    // certificate are shown as they are and cannot style the question.
    const TCertificateAnswer given = dialogs.CertificateQuestion(
        nullptr, "Unverified certificate", "<b>text</b>", QMessageBox::Question,
        static_cast<TCertificateAnswer>(defaultAnswer));
    QCOMPARE(int(given), answer);
    // The order of buttons in a message box depends on the platform's style, so the texts are
    // sorted before comparing.
    buttons.sort();
    QCOMPARE(buttons, QStringList({"Always trust", "Cancel", "Trust once"}));
    QCOMPARE(defaultText, defaultAnswer == caCancel ? QString("Cancel") : QString("Trust once"));
    QCOMPARE(format, Qt::PlainText);
  }

  void serverNames_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // The rows need an explicit QByteArray, since a bare literal would be stored as a QString and
    // not fit this column.
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("name") << "ftp.example.org" << 21 << QByteArray("ftp.example.org:21");
    QTest::newRow("IPv4") << "127.0.0.1" << 990 << QByteArray("127.0.0.1:990");
    QTest::newRow("IPv6") << "::1" << 990 << QByteArray("[::1]:990");
    // One spelling per server: letter case, a trailing dot and IPv6 forms.
    QTest::newRow("letter case") << "FTP.Example.ORG" << 21 << QByteArray("ftp.example.org:21");
    QTest::newRow("trailing dot") << "ftp.example.org." << 21 << QByteArray("ftp.example.org:21");
    QTest::newRow("IPv6, long form") << "0:0:0:0:0:0:0:1" << 990 << QByteArray("[::1]:990");
    // Capitals are lowered and the zero group joins the "::", so "2001:DB8::0:1" becomes
    // "2001:db8::1".
    QTest::newRow("IPv6, capitals") << "2001:DB8::0:1" << 21 << QByteArray("[2001:db8::1]:21");
  }
  void serverNames() {
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QByteArray, name);
    // This is the form in which the stored entries name a server, so a change here would also
    // change which entries are found.
    QCOMPARE(TrustedServerName(host.toStdString(), port), name);
  }
};

// Widgets are included, so this main creates the QApplication that the dialogs need. The moc file
// is included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(CertificateTrustTest)
#include "CertificateTrustTest.moc"

// The sites file: what is stored comes back, no password is ever in it, an
// export leaves out whether a password is remembered, an import never takes
// a name that is there, and a file that is no sites file is refused.

#include "settings/SiteFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

TSites TwoSites() {
  TSite plain{"plain", "127.0.0.1:2121", "anna", utNoTLSSupport, dpmActive, "/pub", "/tmp", "demo", false, spFtp, "", false};
  TSite secure{"secure", "ftpes://[::1]:990", "bo", utUseRequireTLS, dpmPassive, "", "", "", true,
               spFtpExplicitTls, "", false};
  return {plain, secure};
}

QByteArray Bytes(const QString& fileName) {
  QFile file(fileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class SiteFileTest : public QObject {
  Q_OBJECT

 private slots:
  void storedSitesComeBack() {
    QTemporaryDir dir;
    TSiteFile file(dir.filePath("folder/sites.json"));
    QVERIFY(file.Store(TwoSites()));
    // The user's alone: nothing for the group or others.
    const QFileDevice::Permissions mode = QFile::permissions(file.FileName());
    QVERIFY(mode.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(int(mode & 0x00FF), 0);
    TSiteFile again(file.FileName());
    QVERIFY(again.Load());
    QVERIFY(again.Sites() == TwoSites());
  }

  // An SFTP site keeps its protocol and key file; a site written before
  // sites had a protocol takes it from its Encryption.
  void protocolsAndKeyFiles() {
    QTemporaryDir dir;
    TSiteFile file(dir.filePath("sites.json"));
    TSite sftp{"sftp", "example.org", "carl", utNoTLSSupport, dpmActiveThenPassive, "", "", "", false,
               spSftp, "/home/carl/.ssh/work key", true};
    QVERIFY(file.Store({sftp}));
    QVERIFY(Bytes(file.FileName()).contains("\"protocol\": \"sftp\""));
    TSiteFile again(file.FileName());
    QVERIFY(again.Load());
    QVERIFY(again.Sites() == TSites{sftp});

    QFile older(dir.filePath("older.json"));
    QVERIFY(older.open(QIODevice::WriteOnly));
    older.write(R"({"format": "vondrel-ftp-sites", "version": 1, "sites": [
      {"name": "a", "server": "h", "encryption": "implicit"},
      {"name": "b", "server": "h", "encryption": "require-explicit"},
      {"name": "c", "server": "h", "encryption": "explicit"}]})");
    older.close();
    TSiteFile read(older.fileName());
    QVERIFY(read.Load());
    QCOMPARE(read.Sites().size(), 3);
    QCOMPARE(read.Sites()[0].Protocol, spFtpImplicitTls);
    QCOMPARE(read.Sites()[1].Protocol, spFtpExplicitTls);
    QCOMPARE(read.Sites()[2].Protocol, spFtp);
  }

  void exportAndImportRoundTripWithoutPasswords() {
    QTemporaryDir dir;
    TSiteFile exported(dir.filePath("export.json"));
    QVERIFY(exported.Store(TwoSites(), true));
    QVERIFY(!Bytes(exported.FileName()).contains("rememberPassword"));
    TSiteFile imported(exported.FileName());
    QVERIFY(imported.Load());
    // Into a list that has "plain" already: the import gets its own name,
    // and no imported site claims a password that this keyring lacks.
    const TSites merged = WithImported({TwoSites().first()}, imported.Sites());
    QCOMPARE(merged.size(), 3);
    QCOMPARE(merged[1].Name, QString("plain (2)"));
    QCOMPARE(merged[2].Name, QString("secure"));
    QVERIFY(!merged[2].RememberPassword);
    TSite expected = TwoSites()[1];
    expected.RememberPassword = false;
    QVERIFY(merged[2] == expected);
  }

  void missingFileHoldsNoSites() {
    QTemporaryDir dir;
    TSiteFile file(dir.filePath("none.json"));
    QVERIFY(file.Load());
    QVERIFY(file.Sites().isEmpty());
  }

  void otherFilesAreRefused() {
    QTemporaryDir dir;
    for (const QByteArray& bytes : {QByteArray("not json"), QByteArray("{\"sites\": []}"), QByteArray("[1,2]")}) {
      QFile other(dir.filePath("other.json"));
      QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
      other.write(bytes);
      other.close();
      TSiteFile file(other.fileName());
      QVERIFY2(!file.Load(), bytes.constData());
      QVERIFY(file.ErrorText().contains("not a file of Vondrel FTP Client's sites"));
    }
  }
};

QTEST_GUILESS_MAIN(SiteFileTest)
#include "SiteFileTest.moc"

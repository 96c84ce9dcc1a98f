// The Trusted Certificates dialog: it lists what "Always trust" stored, with
// subject, fingerprint and date, and the servers allowed to stay
// unencrypted; Remove takes either back, so that the next connect asks
// again. Entries that older versions wrote, without a date, are listed too.

#include "TestCertificates.h"
#include "TestTLS.h"
#include "ListingFtpServer.h"
#include "WindowDriver.h"
#include "settings/SettingsStore.h"
#include "settings/TrustFile.h"

#include <QFile>
#include <QPushButton>
#include <QRegularExpression>

#include <memory>

namespace {

// Checks the dialog against entries that come about in two ways: stored by answering the
// certificate question of a real TLS connect to a scripted server, and written by hand into the
// trust file. Each test passes its checks as a callback, which runs while the dialog is open and
// ends by clicking Close. What the dialog removed is then judged from outside it, by the settings
// store and a second connect.
const QByteArray kFingerprint =
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";

// Opens the dialog from the File menu and lets `act` work in it.
void InTrustedCertificates(TWindowDriver& w, std::function<void(TfmTrusted&)> act) {
  // Queued before the trigger, because the dialog opens and takes its answer within trigger().
  w.Dialogs.ModalAnswers.push_back([&w, act](QDialog&) { act(*w.fmTrusted()); });
  w.mnTrusted()->trigger();
}

QStringList Row(const QTreeWidgetItem* item) {
  return {item->text(0), item->text(1), item->text(2), item->text(3)};
}

}  // namespace

class TrustedCertificatesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TTestCertificates> FCerts;
  std::unique_ptr<TTestTLSContext> FTLS;

 private slots:
  void initTestCase() {
    FCerts = std::make_unique<TTestCertificates>();
    const auto self = FCerts->Issue("self", {.SelfSigned = true});
    FTLS = std::make_unique<TTestTLSContext>(self.Certificate, self.Key);
  }

  void removingACertificateAsksAgainAtTheNextConnect() {
    TListingFtpServer server;
    server.On("AUTH", [this](TScriptedFtpSession& s, const std::string&) {
      // This reply must leave in plain text before StartTLS: the client begins its handshake only
      // once it has read the 234.
      s.Reply("234 Proceed with negotiation.");
      s.StartTLS(*FTLS);
    });
    server.Reply("PBSZ", "200 PBSZ=0");
    server.Reply("PROT", "200 Protection level set to P");
    // No data connection is needed: the listing is refused, the session stays.
    server.Refuse("LIST");
    const QString address = QString("ftpes://127.0.0.1:%1").arg(server.Port());
    TWindowDriver w;
    w.Dialogs.CertificateAnswers = {caAlwaysTrust};
    w.Connect(address);
    QVERIFY(w.FTP()->Encrypted());
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(1));
    // Stored directly, without a plain connect, so that the second list has a row to remove.
    TSettingsStore::AllowPlainSession("plain.example.org:21");
    // The refused listing is the one message so far.
    const std::size_t messages = w.Dialogs.Messages.size();

    InTrustedCertificates(w, [&](TfmTrusted& fm) {
      QCOMPARE(fm.tvCertificates->topLevelItemCount(), 1);
      QTreeWidgetItem* item = fm.tvCertificates->topLevelItem(0);
      const QStringList row = Row(item);
      QCOMPARE(row[0], QString("127.0.0.1:%1").arg(server.Port()));
      // The row is compared with what the question showed. The closing line break makes the whole
      // subject count: one cut short would not match.
      QVERIFY2(w.Dialogs.CertificateQuestions[0].Text.contains("Subject: " + row[1] + "\n"), qPrintable(row[1]));
      QVERIFY(w.Dialogs.CertificateQuestions[0].Text.contains("SHA-256 fingerprint:\n" + row[2]));
      // Only the shape is checked, since the time is that of the run.
      QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$").match(row[3]).hasMatch(), qPrintable(row[3]));
      QCOMPARE(fm.lbUnencrypted->count(), 1);
      QCOMPARE(fm.lbUnencrypted->item(0)->text(), QString("plain.example.org:21"));
      // Remove works on the current row, so each list gets one before its button is clicked.
      fm.tvCertificates->setCurrentItem(item);
      QTest::mouseClick(fm.bbRemoveCertificate, Qt::LeftButton);
      fm.lbUnencrypted->setCurrentRow(0);
      QTest::mouseClick(fm.bbRemoveUnencrypted, Qt::LeftButton);
      QCOMPARE(fm.tvCertificates->topLevelItemCount(), 0);
      QCOMPARE(fm.lbUnencrypted->count(), 0);
      QTest::mouseClick(fm.bbClose, Qt::LeftButton);
    });
    QCOMPARE(w.Dialogs.Messages.size(), messages);
    QVERIFY(!TSettingsStore::PlainSessionAllowed("plain.example.org:21"));

    // Same address and certificate as before: were the entry still stored, no question would come
    // and the count would stay at 1.
    w.Dialogs.CertificateAnswers = {caCancel};
    w.Connect(address);
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(2));
    QCOMPARE(w.Dialogs.CertificateQuestions[1].Title, QString("Unverified certificate"));
    QVERIFY(!w.FTP()->IsConnected());
  }

  void entriesOfOlderVersionsHaveNoDate() {
    // Made first, since its test folder must be in place before ConfigFolder() and TrustFileName()
    // are asked for paths.
    TWindowDriver w;
    QVERIFY(QDir().mkpath(ConfigFolder()));
    QFile file(TrustFileName());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Mixed case on purpose: Example.ORG:21 must be listed as example.org:21 and the lower-case
    // fingerprint in capitals, while the "# mine" line gives no row.
    file.write("# mine\nExample.ORG:21 " + kFingerprint.toLower() + "\n");
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    InTrustedCertificates(w, [](TfmTrusted& fm) {
      QCOMPARE(fm.tvCertificates->topLevelItemCount(), 1);
      QCOMPARE(Row(fm.tvCertificates->topLevelItem(0)),
               QStringList({"example.org:21", "", QString::fromLatin1(kFingerprint), "(not recorded)"}));
      QTest::mouseClick(fm.bbClose, Qt::LeftButton);
    });
  }
};

QTEST_MAIN(TrustedCertificatesTest)
#include "TrustedCertificatesTest.moc"

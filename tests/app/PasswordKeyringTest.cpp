// The sites' passwords in the desktop's keyring. Run twice by the suite:
// inside a session bus with a keyring of its own (tests/keyring/with-keyring.sh,
// VONDREL_TEST_KEYRING=1), and with no session bus at all, where every
// call must say so and store nothing anywhere.

#include "settings/PasswordKeyring.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

namespace {

bool KeyringRunning() {
  return qgetenv("VONDREL_TEST_KEYRING") == "1";
}

// Whether any file below the folder holds the bytes.
bool AnyFileHolds(const QString& folder, const QByteArray& bytes) {
  QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes))
      return true;
  }
  return false;
}

}  // namespace

class PasswordKeyringTest : public QObject {
  Q_OBJECT

 private slots:
  void storeReadMoveRemove() {
    if (!KeyringRunning())
      QSKIP("needs the keyring of tests/keyring/with-keyring.sh");
    const QByteArray password("pw-\xc3\xa9-7d1f0e");
    QCOMPARE(TPasswordKeyring::Store("site one", password), QString());
    QCOMPARE(TPasswordKeyring::Read("site one"), std::optional<QByteArray>(password));
    QCOMPARE(TPasswordKeyring::Move("site one", "site two"), QString());
    QCOMPARE(TPasswordKeyring::Read("site one"), std::nullopt);
    QCOMPARE(TPasswordKeyring::Read("site two"), std::optional<QByteArray>(password));
    QVERIFY(!AnyFileHolds(QDir::homePath(), password));
    QCOMPARE(TPasswordKeyring::Remove("site two"), QString());
    QCOMPARE(TPasswordKeyring::Read("site two"), std::nullopt);
    // Nothing stored is nothing to remove, and no error.
    QCOMPARE(TPasswordKeyring::Remove("site two"), QString());
  }

  void noKeyringSaysSoAndStoresNothing() {
    if (KeyringRunning())
      QSKIP("runs where no keyring answers");
    const QByteArray password("pw-no-keyring-5c2a");
    const QString error = TPasswordKeyring::Store("site", password);
    QVERIFY(error.startsWith("The desktop's keyring (Secret Service) cannot be used: "));
    QVERIFY_THROWS_EXCEPTION(EKeyringError, TPasswordKeyring::Read("site"));
    QVERIFY(!AnyFileHolds(QDir::homePath(), password));
  }
};

QTEST_GUILESS_MAIN(PasswordKeyringTest)
#include "PasswordKeyringTest.moc"

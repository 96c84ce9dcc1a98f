/*
 * Keeps site passwords in the desktop's keyring, with the site text as the key of an entry. The
 * library's jobs answer asynchronously; Run turns one into a plain call by spinning a local event
 * loop until the answer or the time limit. Store, Remove and Move return an error text, empty on
 * success, while Read throws.
 */
#include "settings/PasswordKeyring.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

namespace {

const QString kService = QStringLiteral("vondrel-ftp");

// Starts out as the timeout's answer: when no job reports in time, these values are what the
// caller gets.
struct TAnswer {
  QKeychain::Error Error = QKeychain::OtherError;
  QString Text = QStringLiteral("the desktop's keyring did not answer in time");
  QByteArray Data;
};

// Runs the job and waits for its answer. A job that does not answer in time
// is left to end by itself (it deletes itself), its answer no longer heard.
TAnswer Run(QKeychain::Job* job, const QString& site) {
  job->setAutoDelete(true);
  // Without a keyring the job must fail rather than let the library store the password
  // unencrypted.
  job->setInsecureFallback(false);
  job->setKey(site);
  TAnswer answer;
  QEventLoop loop;
  // The loop is the connection's context, so the connection goes with it; a late answer cannot
  // write to locals that no longer exist.
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&answer, &loop](QKeychain::Job* done) {
    answer.Error = done->error();
    answer.Text = done->errorString();
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
      answer.Data = read->binaryData();
    loop.quit();
  });
  QTimer::singleShot(TPasswordKeyring::WaitBound, &loop, &QEventLoop::quit);
  job->start();
  // Other events still run here, so timers and signals may call into the program during the wait;
  // user input is held back until later.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  return answer;
}

QString Why(const TAnswer& answer) {
  return QStringLiteral("The desktop's keyring (Secret Service) cannot be used: ") + answer.Text;
}

}  // namespace

QString TPasswordKeyring::Store(const QString& site, const QByteArray& password) {
  auto* job = new QKeychain::WritePasswordJob(kService);
  job->setBinaryData(password);
  const TAnswer answer = Run(job, site);
  return answer.Error == QKeychain::NoError ? QString() : Why(answer);
}

std::optional<QByteArray> TPasswordKeyring::Read(const QString& site) {
  TAnswer answer = Run(new QKeychain::ReadPasswordJob(kService), site);
  if (answer.Error == QKeychain::EntryNotFound)
    return std::nullopt;
  if (answer.Error != QKeychain::NoError)
    throw EKeyringError(Why(answer).toStdString());
  return std::move(answer.Data);
}

QString TPasswordKeyring::Remove(const QString& site) {
  const TAnswer answer = Run(new QKeychain::DeletePasswordJob(kService), site);
  return answer.Error == QKeychain::NoError || answer.Error == QKeychain::EntryNotFound ? QString()
                                                                                         : Why(answer);
}

QString TPasswordKeyring::Move(const QString& from, const QString& to) {
  TAnswer answer = Run(new QKeychain::ReadPasswordJob(kService), from);
  if (answer.Error == QKeychain::EntryNotFound)
    return {};
  if (answer.Error != QKeychain::NoError)
    return Why(answer);
  QString error = Store(to, answer.Data);
  answer.Data.fill('\0');
  // The old entry goes only after the new one is stored. If it cannot be removed, the new copy is
  // taken back, leaving the password under the old name, and the first removal's error is
  // returned.
  if (error.isEmpty() && !(error = Remove(from)).isEmpty())
    Remove(to);
  return error;
}

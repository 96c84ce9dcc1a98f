/*
 * Opens a settings file and gives the reason when its owner, its write permissions or its size
 * rule it out.
 */
#include "settings/FileOwnership.h"

#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

QString UnsafeOwnership(const QFile& file) {
  struct stat info {};
  // Asks about the open handle, not the path, so the answer concerns the very file that will be
  // read.
  if (::fstat(file.handle(), &info) != 0)
    return QStringLiteral("its owner cannot be read");
  if (info.st_uid != ::geteuid())
    return QStringLiteral("it is not owned by you");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return QStringLiteral("others than you may write to it");
  return {};
}

QString OpenOwnFile(QFile& file, qint64 limit, const QString& tooLarge) {
  if (!file.open(QIODevice::ReadOnly))
    return file.errorString();
  if (QString unsafe = UnsafeOwnership(file); !unsafe.isEmpty())
    return unsafe;
  if (file.size() > limit)
    return tooLarge;
  return {};
}

/*
 * Judges a file by its open descriptor, not its path, so the answer concerns the very file opened.
 */
#include "IdFileOwnership.h"

#include <sys/stat.h>
#include <unistd.h>

std::string UnsafeOwnership(int AFd) {
  struct stat info {};
  if (::fstat(AFd, &info) != 0) return "its owner cannot be read";
  if (info.st_uid != ::geteuid()) return "it is not owned by you";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others than you may write to it";
  return {};
}

/*
 * Looks up the home folder from the environment first, then from the password database entry of
 * the real user ID.
 */
#include "IdHomeFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

std::string AccountHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
    return {};
  // pw_dir points into buffer, so it is copied into the result before buffer goes.
  return found->pw_dir;
}

}  // namespace

std::string IdHomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  return AccountHome();
}

void IdSetHomeWhenUnset() {
  if (const char* home = std::getenv("HOME"); home && *home) return;
  // Overwrites, because 0 would keep a HOME that is set but empty.
  if (const std::string account = AccountHome(); !account.empty()) ::setenv("HOME", account.c_str(), 1);
}

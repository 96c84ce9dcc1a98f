/*
 * Turns errno values and getaddrinfo() results into Windows Sockets numbers through one table that
 * both translations search, so a new mapping is one more entry there. They differ in what they
 * give for a number the table lacks: an errno value comes back as it is, a lookup result becomes
 * one fixed error number. The started flag stands apart: no translation reads it.
 */
#include "IdStack.h"
#include "IdException.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <netdb.h>

namespace {

std::atomic<bool> GStarted{false};

// Where a system error number comes from.
enum class TSource { Errno, Lookup };

// Source is part of the key because both families are plain ints, so the same number could occur
// in each with another meaning.
struct TMapping {
  TSource Source;
  int System;
  int32_t WSError;
};

// System error numbers and their Windows Sockets numbers: the one mapping table.
constexpr TMapping KMappings[] = {
    {TSource::Errno, EINTR, 10004},           {TSource::Errno, EBADF, 10009},
    {TSource::Errno, EACCES, 10013},          {TSource::Errno, EPERM, 10013},
    {TSource::Errno, EFAULT, 10014},          {TSource::Errno, EINVAL, 10022},
    {TSource::Errno, EMFILE, 10024},          {TSource::Errno, ENFILE, 10024},
    {TSource::Errno, EWOULDBLOCK, 10035},     {TSource::Errno, EINPROGRESS, 10036},
    {TSource::Errno, EALREADY, 10037},        {TSource::Errno, ENOTSOCK, 10038},
    {TSource::Errno, EDESTADDRREQ, 10039},    {TSource::Errno, EMSGSIZE, 10040},
    {TSource::Errno, EPROTOTYPE, 10041},      {TSource::Errno, ENOPROTOOPT, 10042},
    {TSource::Errno, EPROTONOSUPPORT, 10043}, {TSource::Errno, ESOCKTNOSUPPORT, 10044},
    {TSource::Errno, EOPNOTSUPP, 10045},      {TSource::Errno, EPFNOSUPPORT, 10046},
    {TSource::Errno, EAFNOSUPPORT, 10047},    {TSource::Errno, EADDRINUSE, 10048},
    {TSource::Errno, EADDRNOTAVAIL, 10049},   {TSource::Errno, ENETDOWN, 10050},
    {TSource::Errno, ENETUNREACH, 10051},     {TSource::Errno, ENETRESET, 10052},
    {TSource::Errno, ECONNABORTED, 10053},    {TSource::Errno, ECONNRESET, 10054},
    {TSource::Errno, ENOBUFS, 10055},         {TSource::Errno, ENOMEM, 10055},
    {TSource::Errno, EISCONN, 10056},         {TSource::Errno, ENOTCONN, 10057},
    {TSource::Errno, ESHUTDOWN, 10058},       {TSource::Errno, EPIPE, 10058},
    {TSource::Errno, ETOOMANYREFS, 10059},    {TSource::Errno, ETIMEDOUT, 10060},
    {TSource::Errno, ECONNREFUSED, 10061},    {TSource::Errno, ELOOP, 10062},
    {TSource::Errno, ENAMETOOLONG, 10063},    {TSource::Errno, EHOSTDOWN, 10064},
    {TSource::Errno, EHOSTUNREACH, 10065},    {TSource::Errno, ENOTEMPTY, 10066},
    {TSource::Lookup, EAI_NONAME, 11001},     // host not found
    {TSource::Lookup, EAI_AGAIN, 11002},      // temporary failure, try again
    {TSource::Lookup, EAI_FAIL, 11003},       // unrecoverable failure
#ifdef EAI_NODATA
    {TSource::Lookup, EAI_NODATA, 11004},     // the name has no address
#endif
#ifdef EAI_ADDRFAMILY
    {TSource::Lookup, EAI_ADDRFAMILY, 11004},
#endif
    {TSource::Lookup, EAI_MEMORY, 10055},
};

// The Windows Sockets number for ASystem from ASource, or ADefault when the table has none.
int32_t Lookup(TSource ASource, int ASystem, int32_t ADefault) {
  // Several system errors may share one result, as EACCES and EPERM both give 10013, so the table
  // cannot be searched backwards for a unique errno.
  for (const TMapping& m : KMappings)
    if (m.Source == ASource && m.System == ASystem) return m.WSError;
  return ADefault;
}

}  // namespace

void TIdStack::Startup() {
  // Guarded by a process-wide lock; POSIX sockets need nothing loaded or started.
  static std::once_flag once;
  // Threads that arrive during the first call wait for it, so GStarted is true for each caller
  // once Startup returns.
  std::call_once(once, [] { GStarted = true; });
}

bool TIdStack::Started() { return GStarted; }

int32_t TIdStack::WSErrorFromErrno(int AErrno) { return Lookup(TSource::Errno, AErrno, AErrno); }

int32_t TIdStack::WSErrorFromLookup(int AGaiError, int AErrno) {
  // Zero is success and must leave here: the table has no entry for it, and the default below
  // would report a failure.
  if (AGaiError == 0) return 0;
  // EAI_SYSTEM means that the reason is in errno, so AErrno has to be the value saved right after
  // getaddrinfo().
  if (AGaiError == EAI_SYSTEM) return WSErrorFromErrno(AErrno);
  return Lookup(TSource::Lookup, AGaiError, IdWSA::NoRecovery);
}

// To be called straight after the failure, since a later library call may overwrite errno.
int32_t TIdStack::LastError() { return WSErrorFromErrno(errno); }

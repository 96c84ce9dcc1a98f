/*
 * Translates POSIX errno values and getaddrinfo results into Windows Sockets error numbers, the
 * codes that the socket and server classes compare against, such as 10035 and 10048.
 * TIdSocketHandle::Fail calls LastError right after a failed system call, and both translations
 * share one table. Startup just sets a flag, once per process, that Started reports.
 */
#include "IdStack.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <netdb.h>
#include <utility>

namespace {

std::atomic<bool> GStarted{false};

// errno values and their Windows Sockets numbers: the one mapping table.
constexpr std::pair<int, int32_t> KErrnoToWSError[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},       {EPERM, 10013},
    {EFAULT, 10014},       {EINVAL, 10022},          {EMFILE, 10024},       {ENFILE, 10024},
    {EWOULDBLOCK, 10035},  {EINPROGRESS, 10036},     {EALREADY, 10037},     {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045}, {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},       {ECONNABORTED, 10053}, {ECONNRESET, 10054},
    {ENOBUFS, 10055},      {ENOMEM, 10055},          {EISCONN, 10056},      {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},    {EPIPE, 10058},           {ETOOMANYREFS, 10059}, {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063}, {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065}, {ENOTEMPTY, 10066},
};

}  // namespace

void TIdStack::Startup() {
  // Guarded by a process-wide lock; POSIX sockets need nothing loaded or started.
  static std::once_flag once;
  std::call_once(once, [] { GStarted = true; });
}

bool TIdStack::Started() { return GStarted; }

// The first match wins and a value without an entry comes back unchanged, so 0 stays 0. Some
// numbers have two sources (EACCES and EPERM both give 10013), so the mapping cannot be reversed.
int32_t TIdStack::WSErrorFromErrno(int AErrno) {
  for (const auto& [err, ws] : KErrnoToWSError)
    if (err == AErrno) return ws;
  return AErrno;
}

int32_t TIdStack::WSErrorFromLookup(int AGaiError, int AErrno) {
  switch (AGaiError) {
    case 0: return 0;
    case EAI_NONAME: return 11001;  // host not found
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;  // the name exists but has no address
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return 11004;
#endif
    case EAI_AGAIN: return 11002;   // temporary failure, try again
    case EAI_MEMORY: return 10055;
    // EAI_SYSTEM means the reason is in errno, so the caller must save errno right after the
    // lookup and pass it as AErrno.
    case EAI_SYSTEM: return WSErrorFromErrno(AErrno);
    default: return 11003;          // unrecoverable lookup failure
  }
}

int32_t TIdStack::LastError() { return WSErrorFromErrno(errno); }

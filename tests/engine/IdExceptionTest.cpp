// Error texts and the translation of system error numbers.
#include "IdException.h"
#include "IdStack.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <netdb.h>

// The text that a failing system call ends in: each errno through the socket
// layer's mapping, then into the message.
TEST(SocketErrorText, TextsOfRealSystemErrors) {
  // Serves both tables below: err is an errno in the first and a getaddrinfo code in the second.
  struct Case {
    int err;
    int32_t number;
    const char* text;
  };
  // Several errnos share one number, such as EACCES and EPERM with 10013 or ESHUTDOWN and EPIPE
  // with 10058, so a number cannot be turned back into its errno. Texts are compared exactly,
  // including the trailing blank of 10035 and the missing full stop of 10066.
  const Case errnos[] = {
      {EINTR, 10004, "Interrupted system call."},
      {EBADF, 10009, "Bad file number."},
      {EACCES, 10013, "Access denied."},
      {EPERM, 10013, "Access denied."},
      {EFAULT, 10014, "Bad address."},
      {EINVAL, 10022, "Invalid argument."},
      {EMFILE, 10024, "Too many open files."},
      {ENFILE, 10024, "Too many open files."},
      {EWOULDBLOCK, 10035, "Operation would block. "},
      {EINPROGRESS, 10036, "Operation now in progress."},
      {EALREADY, 10037, "Operation already in progress."},
      {ENOTSOCK, 10038, "Socket operation on non-socket."},
      {EDESTADDRREQ, 10039, "Destination address required."},
      {EMSGSIZE, 10040, "Message too long."},
      {EPROTOTYPE, 10041, "Protocol wrong type for socket."},
      {ENOPROTOOPT, 10042, "Bad protocol option."},
      {EPROTONOSUPPORT, 10043, "Protocol not supported."},
      {ESOCKTNOSUPPORT, 10044, "Socket type not supported."},
      {EOPNOTSUPP, 10045, "Operation not supported on socket."},
      {EPFNOSUPPORT, 10046, "Protocol family not supported."},
      {EAFNOSUPPORT, 10047, "Address family not supported by protocol family."},
      {EADDRINUSE, 10048, "Address already in use."},
      {EADDRNOTAVAIL, 10049, "Cannot assign requested address."},
      {ENETDOWN, 10050, "Network is down."},
      {ENETUNREACH, 10051, "Network is unreachable."},
      {ENETRESET, 10052, "Net dropped connection or reset."},
      {ECONNABORTED, 10053, "Software caused connection abort."},
      {ECONNRESET, 10054, "Connection reset by peer."},
      {ENOBUFS, 10055, "No buffer space available."},
      {ENOMEM, 10055, "No buffer space available."},
      {EISCONN, 10056, "Socket is already connected."},
      {ENOTCONN, 10057, "Socket is not connected."},
      {ESHUTDOWN, 10058, "Cannot send or receive after socket is closed."},
      {EPIPE, 10058, "Cannot send or receive after socket is closed."},
      {ETOOMANYREFS, 10059, "Too many references, cannot splice."},
      {ETIMEDOUT, 10060, "Connection timed out."},
      {ECONNREFUSED, 10061, "Connection refused."},
      {ELOOP, 10062, "Too many levels of symbolic links."},
      {ENAMETOOLONG, 10063, "File name too long."},
      {EHOSTDOWN, 10064, "Host is down."},
      {EHOSTUNREACH, 10065, "No route to host."},
      {ENOTEMPTY, 10066, "Directory not empty"},
      // Without a Windows Sockets counterpart the number passes unchanged, without a text.
      {EIO, EIO, ""},
      {0, 0, ""},
  };
  for (const Case& c : errnos) {
    const int32_t number = TIdStack::WSErrorFromErrno(c.err);
    EXPECT_EQ(number, c.number) << "errno " << c.err;
    // The message is built from the mapped number, not the errno: ECONNREFUSED gives "Socket Error
    // # 10061", a line break and "Connection refused." When there is no text, the line break still
    // ends the message.
    EXPECT_EQ(SocketErrorText(number), "Socket Error # " + std::to_string(c.number) + "\r\n" + c.text)
        << "errno " << c.err;
  }
  // Lookup failures have their own code space and so their own mapping function. EAI_MEMORY lands
  // on 10055, the number ENOMEM gets, and therefore has a text, while 11002 to 11004 have a number
  // without one.
  const Case lookups[] = {
      {EAI_NONAME, 11001, "Host not found."},
      {EAI_AGAIN, 11002, ""},
      {EAI_FAIL, 11003, ""},
      {EAI_MEMORY, 10055, "No buffer space available."},
#ifdef EAI_NODATA
      {EAI_NODATA, 11004, ""},
#endif
  };
  for (const Case& c : lookups) {
    // The second argument is the errno that goes with the lookup. It is 0 here because none of
    // these codes refers to it.
    const int32_t number = TIdStack::WSErrorFromLookup(c.err, 0);
    EXPECT_EQ(number, c.number) << "EAI " << c.err;
    EXPECT_EQ(SocketErrorText(number), "Socket Error # " + std::to_string(c.number) + "\r\n" + c.text)
        << "EAI " << c.err;
  }
  // Numbers that no system error maps to have no text either.
  for (const int32_t number : {10093, -1})
    EXPECT_EQ(SocketErrorText(number), "Socket Error # " + std::to_string(number) + "\r\n") << number;
}

TEST(EIdSocketError, CarriesNumberAndText) {
  try {
    RaiseSocketError(10061);
    // Reached if RaiseSocketError returns; without this line the test would pass with no
    // expectation checked.
    FAIL() << "nothing thrown";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.SocketErrorCode, 10061);
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
  }
}

TEST(EIdProtocolReplyError, CarriesCodeAndMessage) {
  // The reply text is kept as given, including its closing line break, so code that shows it must
  // expect the line break at the end.
  EIdProtocolReplyError e(530, "Login incorrect.\r\n");
  EXPECT_EQ(e.ReplyCode, 530);
  EXPECT_EQ(e.Message(), "Login incorrect.\r\n");
  // Reading through a base reference shows that a handler catching EIdException gets the same text
  // as Message() gives.
  const EIdException& base = e;
  EXPECT_STREQ(base.what(), "Login incorrect.\r\n");
}

TEST(EIdException, ClassTree) {
  // The classes a caller may catch by their base.
  EXPECT_TRUE((std::is_base_of_v<EIdSilentException, EIdConnClosedGracefully>));
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // argument at the comma between the template arguments. is_base_of also accepts indirect bases,
  // so a class put in between would not break these checks, while moving a class out of its branch
  // would.
  EXPECT_TRUE((std::is_base_of_v<EIdTCPConnectionError, EIdNotConnected>));
  EXPECT_TRUE((std::is_base_of_v<EIdSocketHandleError, EIdCouldNotBindSocket>));
  EXPECT_TRUE((std::is_base_of_v<EIdStackError, EIdStackInitializationFailed>));
  EXPECT_TRUE((std::is_base_of_v<EIdException, EIdUnsafeCommandLine>));
  EXPECT_TRUE((std::is_base_of_v<EIdException, EIdReplyTooLarge>));
  EXPECT_TRUE((std::is_base_of_v<std::exception, EIdException>));
}

TEST(TIdStack, MapsSystemErrorsToWindowsSocketsNumbers) {
  struct Case {
    int err;
    int32_t ws;
  };
  // Checks the numbers alone, without the message built from them. EAGAIN is listed under its own
  // name here; on Linux it has the same value as EWOULDBLOCK, so both give 10035.
  const Case errnos[] = {
      {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},    {ECONNRESET, 10054}, {ECONNABORTED, 10053},
      {EADDRINUSE, 10048},   {EPIPE, 10058},        {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051},
      {EADDRNOTAVAIL, 10049}, {EINPROGRESS, 10036}, {EAGAIN, 10035},     {EBADF, 10009},
      {ENOTSOCK, 10038},     {EACCES, 10013},       {EMFILE, 10024},     {EINVAL, 10022},
      {ENOTCONN, 10057},     {EINTR, 10004},
      // Without a Windows Sockets counterpart the number passes unchanged.
      {EIO, EIO},
  };
  for (const Case& c : errnos) EXPECT_EQ(TIdStack::WSErrorFromErrno(c.err), c.ws) << "errno " << c.err;

  // The row of zeros shows that a successful lookup maps to 0 and not to an error number.
  const Case lookups[] = {
      {EAI_NONAME, 11001}, {EAI_AGAIN, 11002}, {EAI_FAIL, 11003}, {EAI_NODATA, 11004}, {0, 0},
  };
  for (const Case& c : lookups) EXPECT_EQ(TIdStack::WSErrorFromLookup(c.err, 0), c.ws) << "EAI " << c.err;
  // EAI_SYSTEM says that the real cause is in errno, so here the second argument decides the
  // result: ECONNREFUSED becomes 10061, just as it does in the errno mapping.
  EXPECT_EQ(TIdStack::WSErrorFromLookup(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(TIdStack, StartsWithTheFirstComponent) {
  // The state is checked after the call and not before it, so the test does not depend on whether
  // something earlier in the same process has already started the stack.
  TIdStack::Startup();
  EXPECT_TRUE(TIdStack::Started());
}

// Error texts and the translation of system error numbers.
#include "IdException.h"
#include "IdStack.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <netdb.h>

TEST(SocketErrorText, TableOfNumbersAndTexts) {
  struct Case {
    int32_t number;
    const char* text;
  };
  const Case cases[] = {
      {10004, "Interrupted system call."},
      {10009, "Bad file number."},
      {10013, "Access denied."},
      {10014, "Bad address."},
      {10022, "Invalid argument."},
      {10024, "Too many open files."},
      {10035, "Operation would block. "},
      {10036, "Operation now in progress."},
      {10037, "Operation already in progress."},
      {10038, "Socket operation on non-socket."},
      {10039, "Destination address required."},
      {10040, "Message too long."},
      {10041, "Protocol wrong type for socket."},
      {10042, "Bad protocol option."},
      {10043, "Protocol not supported."},
      {10044, "Socket type not supported."},
      {10045, "Operation not supported on socket."},
      {10046, "Protocol family not supported."},
      {10047, "Address family not supported by protocol family."},
      {10048, "Address already in use."},
      {10049, "Cannot assign requested address."},
      {10050, "Network is down."},
      {10051, "Network is unreachable."},
      {10052, "Net dropped connection or reset."},
      {10053, "Software caused connection abort."},
      {10054, "Connection reset by peer."},
      {10055, "No buffer space available."},
      {10056, "Socket is already connected."},
      {10057, "Socket is not connected."},
      {10058, "Cannot send or receive after socket is closed."},
      {10059, "Too many references, cannot splice."},
      {10060, "Connection timed out."},
      {10061, "Connection refused."},
      {10062, "Too many levels of symbolic links."},
      {10063, "File name too long."},
      {10064, "Host is down."},
      {10065, "No route to host."},
      {10066, "Directory not empty"},
      {11001, "Host not found."},
      // Numbers without a text give an empty second line.
      {11002, ""},
      {11003, ""},
      {11004, ""},
      {10093, ""},
      {0, ""},
      {-1, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SocketErrorText(c.number), "Socket Error # " + std::to_string(c.number) + "\r\n" + c.text)
        << c.number;
}

TEST(EIdSocketError, CarriesNumberAndText) {
  try {
    RaiseSocketError(10061);
    FAIL() << "nothing thrown";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.SocketErrorCode, 10061);
    EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
  }
}

TEST(EIdProtocolReplyError, CarriesCodeAndMessage) {
  EIdProtocolReplyError e(530, "Login incorrect.\r\n");
  EXPECT_EQ(e.ReplyCode, 530);
  EXPECT_EQ(e.Message(), "Login incorrect.\r\n");
  const EIdException& base = e;
  EXPECT_STREQ(base.what(), "Login incorrect.\r\n");
}

TEST(EIdWS2StubError, MessageAddsTheSystemTextOnlyForANonZeroCode) {
  EXPECT_STREQ(EIdWS2StubError(0, "ignored", "Error on loading Winsock2 library (WS2_32.DLL)").what(),
               "Error on loading Winsock2 library (WS2_32.DLL)");
  EIdWS2StubError e(126, "The specified module could not be found.", "Error on loading Winsock2 library (WS2_32.DLL)");
  EXPECT_STREQ(e.what(), "Error on loading Winsock2 library (WS2_32.DLL): The specified module could not be found.");
  EXPECT_EQ(e.Win32Error, 126);
}

TEST(EIdException, ClassTree) {
  // The classes a caller may catch by their base.
  EXPECT_TRUE((std::is_base_of_v<EIdSilentException, EIdConnClosedGracefully>));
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

  const Case lookups[] = {
      {EAI_NONAME, 11001}, {EAI_AGAIN, 11002}, {EAI_FAIL, 11003}, {EAI_NODATA, 11004}, {0, 0},
  };
  for (const Case& c : lookups) EXPECT_EQ(TIdStack::WSErrorFromLookup(c.err, 0), c.ws) << "EAI " << c.err;
  EXPECT_EQ(TIdStack::WSErrorFromLookup(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(TIdStack, StartsWithTheFirstComponent) {
  TIdStack::Startup();
  EXPECT_TRUE(TIdStack::Started());
}

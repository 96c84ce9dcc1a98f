// The FTP engine: one session with one FTP server over a control connection
// (RFC 959): connect, greeting, log-in (directly or through a login proxy),
// transfer type, system type; status reports through OnStatus.
#pragma once

#include "IdTCPClient.h"

#include <cstdint>
#include <string>
#include <vector>

// Representation type of transfers.
enum TIdFTPTransferType { ftASCII = 0, ftBinary = 1 };

// The form of log-in that a login proxy expects.
enum TIdFtpProxyType : uint8_t {
  fpcmNone = 0,
  fpcmUserSite = 1,
  fpcmSite = 2,
  fpcmOpen = 3,
  fpcmUserPass = 4,
  fpcmTransparent = 5,
  fpcmHttpProxyWithFtp = 6,
};

// The login proxy's address, credentials and form; copied by value.
struct TIdFtpProxySettings {
  // Host of the login proxy.
  std::string Host;
  // Login name for the proxy itself.
  std::string UserName;
  // Password for the proxy itself.
  std::string Password;
  // Login form.
  TIdFtpProxyType ProxyType = fpcmNone;
  // Port of the login proxy.
  int32_t Port = 0;
};

class TIdFTP : public TIdTCPClient {
public:
  // Port 21, active mode, binary type, no proxy.
  TIdFTP();
  // Closes the control socket without sending a command or reporting a status.
  ~TIdFTP() override;

  // Opens the control connection (through the proxy when one is set), reads
  // the 220 greeting and, with AAutoLogin, logs in, fires OnAfterClientLogin,
  // sends TYPE and SYST and reports "Connection established". ATimeout goes
  // to OpenConnection (-1: the default limit).
  // Throws what OpenConnection, SendCommand and ReadReply throw (a refused
  // code as EIdProtocolReplyError), EIdException "Command not supported." for
  // fpcmHttpProxyWithFtp, or what OnAfterClientLogin throws; on any failure
  // the session is closed (CloseSession) first.
  void OpenSession(bool AAutoLogin = true, int32_t ATimeout = -1);
  // Sends the user name and password in the form of ProxySettings.ProxyType;
  // copies the last reply into LoginReply.
  // Throws EIdProtocolReplyError for a refused code; EIdException
  // "Command not supported." for fpcmHttpProxyWithFtp.
  void LogIn();
  // Sends "TYPE A" or "TYPE I" after TransferType, expecting 200.
  // Throws as SendCommand.
  void SendTransferType();

  // The server's system type from SYST (the first reply line after its code), "Unknown" after a 500.
  const std::string& SystemType() const { return FSystemType; }
  // The login proxy settings (a copy is kept).
  const TIdFtpProxySettings& ProxySettings() const { return FProxySettings; }
  // Copies AValue into the engine's own proxy settings.
  void SetProxySettings(const TIdFtpProxySettings& AValue) { FProxySettings = AValue; }
  // The representation type of transfers.
  TIdFTPTransferType TransferType() const { return FTransferType; }
  // Stores the type and, when it changed on an open connection, sends TYPE.
  // Throws as SendTransferType (the new value is kept).
  void SetTransferType(TIdFTPTransferType AValue);

  // Login name, sent with "USER ".
  std::string Username;
  // Password, sent only with "PASS "; never reported.
  std::string Password;
  // Data connection mode (passive when true).
  bool Passive = false;
  // Fired after a successful log-in.
  TNotifyEvent OnAfterClientLogin;

  // A copy of the last reply of the log-in sequence.
  TIdRFCReply LoginReply;
  // The lines of the most recent listing.
  std::vector<std::string> LastListing;
  // Whether the resume probe has run, and what it found.
  bool ResumeProbed = false;
  bool ResumeAllowed = false;

private:
  // Sends "USER " + AUser (expecting 230 or 331) and, on 331, "PASS " + APass (expecting 230).
  void SendUserPass(const std::string& AUser, const std::string& APass);
  // Logs in to the proxy itself when its user name is set.
  void ProxyLogIn();

  std::string FSystemType;
  TIdFtpProxySettings FProxySettings;
  TIdFTPTransferType FTransferType = ftBinary;
};

/*
 * Opens and logs in an FTP session, and keeps the transfer type in step with it. OpenSession
 * resets what was learned of the previous session, dials the server or its login proxy, then runs
 * greeting, encryption, log-in, data protection, TYPE and SYST in that order. LogIn picks the form
 * of the user name and password by proxy type. FOpeningSession is shared with LoseSession, so that
 * a failure while opening is closed in one place, OpenSession's outer handler.
 */
#include "IdFTP.h"

#include "IdException.h"
#include "IdSecretText.h"
#include "IdTLSContext.h"

TIdFTP::TIdFTP() { Port = 21; }

TIdFTP::~TIdFTP() {
  // The passwords go with the engine: none is left in freed memory.
  TIdSecretText::Wipe(Password);
  TIdSecretText::Wipe(FProxySettings.Password);
}

void TIdFTP::OpenSession(bool AAutoLogin, int32_t ATimeout) {
  FOpeningSession = true;
  FPassiveFallback = false;
  FKeepAliveRefused = false;
  // Another session may be another server: FEAT is asked again when needed.
  FFeaturesAsked = false;
  FFeatures = {};
  FChecksumChosen = false;
  FChecksum = {};
  try {
    const std::string host = Host;
    const int32_t port = Port;
    // Host and Port hold the proxy's address only while dialling. They are put back on success and
    // failure alike, because LogIn names the real server from Host and a later reconnect starts
    // from both.
    if (FProxySettings.ProxyType != fpcmNone && !FProxySettings.Host.empty()) {
      Host = FProxySettings.Host;
      Port = FProxySettings.Port;
    }
    FTLSHost = Host;
    FTLSPort = Port;
    FDataProtected = false;
    try {
      OpenConnection(ATimeout);
    } catch (...) {
      Host = host;
      Port = port;
      throw;
    }
    Host = host;
    Port = port;
    // Implicit TLS has to come before the greeting is read, as the greeting itself arrives
    // encrypted; the explicit form is negotiated after it.
    if (UseTLS == utUseImplicitTLS) EncryptControl();
    ReadReply({220});
    WelcomeReply.Assign(LastReply);
    if (UseTLS == utUseExplicitTLS || UseTLS == utUseRequireTLS) NegotiateTLS();
    if (!AAutoLogin) {
      // The session is open from here on; a later loss is no failure of this call.
      FOpeningSession = false;
      return;
    }
    LogIn();
    if (Encrypted()) ProtectData();
    if (OnAfterClientLogin) OnAfterClientLogin(this);
    SendTransferType();
    if (SendCommand("SYST", {200, 215, 500}) == 500) {
      FSystemType = "Unknown";
    } else {
      FSystemType = LastReply.Text.empty() ? std::string() : LastReply.Text.front();
    }
    ReportStatus(ftpReady, "Connection established");
  } catch (...) {
    FOpeningSession = false;
    CloseSession();
    throw;
  }
  FOpeningSession = false;
}

void TIdFTP::LoseSession() {
  if (FOpeningSession) {
    DropSession();
  } else {
    TIdTCPClient::LoseSession();
  }
}

void TIdFTP::SendUserPass(const std::string& AUser, std::string_view APass) {
  // A 230 here means the server wants no password, so none is sent.
  if (SendCommand("USER " + AUser, {230, 331}) != 331) return;
  // The 5 is the length of "PASS ".
  TIdSecretText command(5 + APass.size());
  command.Append("PASS ").Append(APass);
  SendCommand(command.View(), {230});
}

void TIdFTP::ProxyLogIn() {
  if (!FProxySettings.UserName.empty()) SendUserPass(FProxySettings.UserName, FProxySettings.Password);
}

void TIdFTP::LogIn() {
  switch (FProxySettings.ProxyType) {
    case fpcmNone:
      SendUserPass(Username, Password);
      break;
    case fpcmUserSite:
      ProxyLogIn();
      SendUserPass(Username + "@" + Host, Password);
      break;
    case fpcmSite:
      ProxyLogIn();
      SendCommand("SITE " + Host, -1);
      SendUserPass(Username, Password);
      break;
    case fpcmOpen:
      ProxyLogIn();
      SendCommand("OPEN " + Host, -1);
      SendUserPass(Username, Password);
      break;
    case fpcmUserPass: {
      // The extra 1 is for the "@": "abc" with the proxy password "xy" makes "abc@xy", 6
      // characters. Without a proxy password the "@" is left out too.
      TIdSecretText password(Password.size() + 1 + FProxySettings.Password.size());
      password.Append(Password);
      if (!FProxySettings.Password.empty()) password.Append("@").Append(FProxySettings.Password);
      SendUserPass(Username + "@" + FProxySettings.UserName + "@" + Host, password.View());
      break;
    }
    case fpcmTransparent:
      ProxyLogIn();
      SendUserPass(Username, Password);
      break;
    case fpcmHttpProxyWithFtp:
      throw EIdException(IdText::CommandNotSupported);
  }
  // Holds the reply to PASS, or the one to USER when that already completed the log-in.
  LoginReply.Assign(LastReply);
}

void TIdFTP::SendTransferType() {
  SendCommand(std::string("TYPE ") + (FTransferType == ftASCII ? "A" : "I"), {200});
}

void TIdFTP::SetTransferType(TIdFTPTransferType AValue) {
  if (AValue == FTransferType) return;
  // A type change in the middle of a transfer would not apply to it: ignored.
  if (FDataConnection) return;
  // Without a connection the value is only stored; OpenSession sends it after an automatic log-in.
  FTransferType = AValue;
  if (IsConnected()) SendTransferType();
}

// TIdFTP: the single-exchange directory and file commands, the resume probe,
// the keep-alive and the download entry Retrieve.
#include "IdFTP.h"

#include "IdException.h"
#include "IdStrings.h"
#include "Stream.h"

#include <charconv>
#include <limits>

std::string TIdFTP::CurrentDir() {
  SendCommand("PWD", {257});
  if (LastReply.Text.empty()) return {};
  const std::string& line = LastReply.Text.front();
  const size_t open = line.find('"');
  if (open == std::string::npos) return {};
  // RFC 959 (appendix II): a quote inside the path is doubled; the path ends
  // at a single one. Every walk builds paths from this text: cut short, it
  // would name another folder.
  std::string path;
  for (size_t at = open + 1; at < line.size(); ++at) {
    if (line[at] != '"') {
      path += line[at];
    } else if (at + 1 < line.size() && line[at + 1] == '"') {
      path += '"';
      ++at;
    } else {
      return path;
    }
  }
  return {};
}

void TIdFTP::EnterDir(const std::string& APath) { SendCommand("CWD " + APath, {200, 250}); }

void TIdFTP::EnterParentDir() { SendCommand("CDUP", {200, 250}); }

void TIdFTP::MakeRemoteDir(const std::string& AName) { SendCommand("MKD " + AName, {257}); }

void TIdFTP::RemoveFile(const std::string& AName) { SendCommand("DELE " + AName, {250}); }

int64_t TIdFTP::ParseSizeReply(const std::vector<std::string>& ALines) {
  std::string text;
  for (const std::string& line : ALines) text += line + "\r\n";
  text = std::string(IdStrings::TrimControl(text));
  const size_t blank = text.find(' ');
  if (blank != std::string::npos) text.erase(0, blank + 1);
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  // Only digits: a sign, a blank or a unit leaves no size to show.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  int64_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (error != std::errc() || end != text.data() + text.size()) return -1;
  return size;
}

int64_t TIdFTP::RemoteSize(const std::string& AName) {
  if (SendUncheckedCommand("SIZE " + AName) != 213) return -1;
  return ParseSizeReply(LastReply.Text);
}

bool TIdFTP::ProbeResume() {
  if (ResumeProbed) return ResumeAllowed;
  ResumeProbed = true;
  ResumeAllowed = SendUncheckedCommand("REST 1") == 350;
  SendUncheckedCommand("REST 0");
  return ResumeAllowed;
}

void TIdFTP::Retrieve(const std::string& AName, TStream& AStream, bool AResume) {
  const bool resume = AResume && ProbeResume();
  DownloadData("RETR " + AName, AStream, resume);
  AfterRetrieve(AStream);
}

void TIdFTP::AfterRetrieve(TStream& AStream) {
  if (OnAfterGet) OnAfterGet(this, AStream);
}

int16_t TIdFTP::SendUncheckedCommand(const std::string& AText) { return SendCommand(AText, -1); }

bool TIdFTP::KeepAlive() {
  if (FKeepAliveRefused || SessionLost() || !IsConnected()) return false;
  // Whatever runs now talks to the server itself; a NOOP would steal its reply.
  if (FOpeningSession || Waiting() || FTransferStage >= 0 || FDataConnection) return true;
  // A server that closed the idle session would only fail the NOOP.
  if (ClosedWhileIdle()) return false;
  const int16_t code = SendUncheckedCommand("NOOP");
  if (code >= 200 && code < 300) return true;
  FKeepAliveRefused = true;
  return false;
}

std::string TIdFTP::MaskedCommand(std::string_view ALine) {
  // Every log-in form sends its password (and a proxy's) only in a PASS line.
  if (ALine.size() >= 4 && IdStrings::EqualsNoCase(ALine.substr(0, 4), "PASS") &&
      (ALine.size() == 4 || ALine[4] == ' '))
    return "PASS ********";
  return std::string(ALine);
}

// TIdFTP: the commands beyond RFC 959 that file management needs: FEAT
// (RFC 2389), MLSD, MDTM and MFMT (RFC 3659 and its MFMT draft), RNFR and
// RNTO, RMD, and SITE CHMOD. Each is sent only when its method is called.
#include "IdFTP.h"

#include "IdException.h"
#include "IdLineSplitter.h"
#include "IdStrings.h"

#include <cstdio>
#include <ctime>

const TIdFTPFeatures& TIdFTP::Features() {
  if (FFeaturesAsked) return FFeatures;
  FFeaturesAsked = true;
  FFeatures = {};
  if (SendCommand("FEAT", -1) == 211) FFeatures = TIdFTPFeatures::Parse(LastReply.Lines);
  return FFeatures;
}

std::vector<TIdFTPListItem> TIdFTP::ListEntries(const std::string& ADir) {
  if (Features().Mlst) {
    TIdLineSplitter listing;
    DownloadData(ADir.empty() ? std::string("MLSD") : "MLSD " + ADir, listing, false);
    LastListing = listing.TakeLines();
    return ParseListing(LastListing, true, 0);
  }
  ListDir(nullptr, ADir, true);
  return ParseListing(LastListing, false, static_cast<int64_t>(std::time(nullptr)));
}

std::optional<int64_t> TIdFTP::ModificationTime(const std::string& AName) {
  if (SendUncheckedCommand("MDTM " + AName) != 213 || LastReply.Text.empty()) return std::nullopt;
  return ParseFactTime(IdStrings::TrimControl(LastReply.Text.front()));
}

bool TIdFTP::SetModificationTime(const std::string& AName, int64_t ATime) {
  if (!Features().Mfmt) return false;
  SendCommand("MFMT " + FactTimeText(ATime) + " " + AName, {213});
  return true;
}

void TIdFTP::Rename(const std::string& AFrom, const std::string& ATo) {
  SendCommand("RNFR " + AFrom, {350});
  SendCommand("RNTO " + ATo, {250});
}

void TIdFTP::RemoveDir(const std::string& AName) { SendCommand("RMD " + AName, {250}); }

void TIdFTP::ChangeMode(const std::string& AName, uint32_t AMode) {
  if (AMode > 07777) throw EIdException("Not a file mode: " + std::to_string(AMode));
  char mode[8];
  std::snprintf(mode, sizeof mode, "%03o", AMode);
  SendCommand("SITE CHMOD " + std::string(mode) + " " + AName, {200});
}

/*
 * Carries out the requests of a remote file system on one TIdFTP session, for the most part by
 * passing each call straight on. Listings need more work: one form checks a machine listing
 * against a plain LIST, one reads a plain LIST alone, and one picks a single name out of its
 * folder's LIST. These and the line-by-line listing add to one running byte count, so a folder
 * listed twice counts twice. Downloads and uploads end with a check of completeness, and a server
 * that does not know MDTM is remembered for the life of the object.
 */
#include "IdFTPRemote.h"

#include "IdException.h"
#include "IdFTP.h"
#include "IdListingEntry.h"

#include <algorithm>
#include <ctime>

namespace {

// UNIX listings commonly show a recent date without its year, so ParseListing is given the present
// time along with the lines.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Whether a machine listing shows anything whose kind LIST must confirm.
bool HasFilesOrFolders(const std::vector<TIdFTPListItem>& AItems) {
  // False for an empty listing or one of links and other kinds alone, which saves the second LIST.
  return std::any_of(AItems.begin(), AItems.end(),
                     [](const TIdFTPListItem& AItem) { return AItem.Kind == ikFile || AItem.Kind == ikFolder; });
}

}  // namespace

TIdFTPRemote::TIdFTPRemote(TIdFTP& AFTP) : FFTP(AFTP) {}

std::string TIdFTPRemote::ProtocolName() const { return FFTP.Encrypted() ? "FTP over TLS" : "FTP"; }

bool TIdFTPRemote::IsConnected() { return !FFTP.SessionLost() && FFTP.IsConnected(); }

void TIdFTPRemote::CloseSession() {
  if (IsConnected()) {
    // Kept to be put back after the QUIT, whether it was answered or failed. A limit of 500 stays
    // 500 and 30000 becomes 2000; 0 is handled apart, since std::min would keep it at 0.
    const int32_t limit = FFTP.ReadTimeout;
    try {
      // The goodbye teaches nothing: a server that keeps its reply must not hold the close.
      FFTP.ReadTimeout = limit == 0 ? KQuitTimeout : std::min(limit, KQuitTimeout);
      FFTP.SendCommand("QUIT", -1);
    } catch (const EIdException&) {
      // Closed either way.
    }
    FFTP.ReadTimeout = limit;
  }
  // Runs even when no QUIT was sent, so a lost session is closed here too.
  try {
    FFTP.CloseSession();
  } catch (const EIdException&) {
    // A handler's failure while closing changes nothing: the session is closed.
  }
}

void TIdFTPRemote::SetStopSignal(std::shared_ptr<const TIdStopSignal> AStop) { FFTP.SetStopSignal(std::move(AStop)); }

void TIdFTPRemote::AbortTransfer() { FFTP.AbortTransfer(); }

std::string TIdFTPRemote::CurrentDir() { return FFTP.CurrentDir(); }

void TIdFTPRemote::EnterDir(const std::string& APath) { FFTP.EnterDir(APath); }

void TIdFTPRemote::Count(const std::vector<std::string>& ALines) {
  for (const std::string& line : ALines) FListedBytes += static_cast<int64_t>(line.size());
}

std::vector<TIdFTPListItem> TIdFTPRemote::ListEntries(const std::string& ADir) {
  std::vector<TIdFTPListItem> items = FFTP.ListEntries(ADir);
  Count(FFTP.LastListing);
  if (FFTP.Features().Mlst && HasFilesOrFolders(items)) {
    std::vector<std::string> lines;
    FFTP.ListDir(&lines, ADir, true);
    Count(lines);
    TakeKindsFromList(items, ParseListing(lines, false, Now()));
  }
  return items;
}

std::vector<TIdFTPListItem> TIdFTPRemote::ListForTransfer(const std::string& ADir, bool AExactTimes) {
  // AExactTimes is tested first, so a plain listing never gets as far as Features().
  if (AExactTimes && FFTP.Features().Mlst) return ListEntries(ADir);
  return ListPlain(ADir);
}

std::vector<TIdFTPListItem> TIdFTPRemote::ListPlain(const std::string& ADir) {
  std::vector<std::string> lines;
  FFTP.ListDir(&lines, ADir, true);
  Count(lines);
  // The style is judged once from the whole listing, then each line is read by it.
  const TListingStyle style = ListingStyleOf(lines);
  std::vector<TIdFTPListItem> items;
  for (const std::string& line : lines) {
    const TListingEntry entry = ParseListingLine(line, style);
    if (entry.Kind == TListingEntry::leSkip) continue;
    TIdFTPListItem item;
    item.Name = entry.Name;
    // UNIX listings show a link as "lrwxrwxrwx ... NAME -> TARGET".
    if (style == TListingStyle::lsUnix && line.front() == 'l') {
      item.Kind = ikLink;
      // Cuts at the first arrow: "a -> b" gives "a". Without an arrow, find returns npos and
      // substr keeps the whole name.
      item.Name = entry.Name.substr(0, entry.Name.find(" -> "));
    } else if (entry.Kind == TListingEntry::leDirectory) {
      item.Kind = ikFolder;
    } else {
      item.Kind = ikFile;
      item.Size = ListingSizeOf(line, style);
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<TIdFTPListItem> TIdFTPRemote::Stat(const std::string& APath) {
  const size_t slash = APath.rfind('/');
  // "/a/b" gives "/a" and "b", and "x" gives an empty folder and "x". "/x" needs its own case: the
  // part before its slash is empty, which would list the current folder instead of the root.
  const std::string dir = slash == std::string::npos ? "" : slash == 0 ? "/" : APath.substr(0, slash);
  const std::string name = slash == std::string::npos ? APath : APath.substr(slash + 1);
  std::vector<std::string> lines;
  FFTP.ListDir(&lines, dir, true);
  Count(lines);
  std::optional<TIdFTPListItem> found;
  for (TIdFTPListItem& item : ParseListing(lines, false, Now())) {
    if (item.Name != name) continue;
    // A second line of the same name must not hide a link.
    if (item.Kind == ikLink) return item;
    // Keeps the first match but reads on, as a later line may show the name as a link.
    if (!found) found = std::move(item);
  }
  return found;
}

void TIdFTPRemote::ListLines(const std::string& ASpecifier, const std::function<void(std::string_view)>& AOnLine) {
  FFTP.ListDirLines(ASpecifier, true, [&](std::string_view ALine) {
    // Counted before the handler runs, so ListedBytes() already includes the line that the handler
    // is given.
    FListedBytes += static_cast<int64_t>(ALine.size());
    AOnLine(ALine);
  });
}

void TIdFTPRemote::MakeDir(const std::string& APath) { FFTP.MakeRemoteDir(APath); }

void TIdFTPRemote::RemoveDir(const std::string& APath) { FFTP.RemoveDir(APath); }

void TIdFTPRemote::RemoveFile(const std::string& APath) { FFTP.RemoveFile(APath); }

void TIdFTPRemote::Rename(const std::string& AFrom, const std::string& ATo) { FFTP.Rename(AFrom, ATo); }

void TIdFTPRemote::ChangeMode(const std::string& APath, uint32_t AMode) { FFTP.ChangeMode(APath, AMode); }

int64_t TIdFTPRemote::FileSize(const std::string& APath) { return FFTP.RemoteSize(APath); }

std::optional<int64_t> TIdFTPRemote::ModificationTime(const std::string& APath) {
  if (FNoMdtm) return std::nullopt;
  std::optional<int64_t> time = FFTP.ModificationTime(APath);
  const int code = FFTP.LastReply.NumericCode();
  // Only these two codes set the flag. Another refusal, such as 550 for one file, leaves it alone,
  // and the next file is asked about as usual.
  if (code == 500 || code == 502) FNoMdtm = true;
  return time;
}

bool TIdFTPRemote::SetModificationTime(const std::string& APath, int64_t ATime) {
  return FFTP.SetModificationTime(APath, ATime);
}

void TIdFTPRemote::Download(const std::string& APath, TStream& ADest, bool AResume) {
  FFTP.Retrieve(APath, ADest, AResume);
  // The server's own 426 or 450 returns normally: its bytes are not the file.
  FFTP.CheckTransferComplete();
}

void TIdFTPRemote::Upload(TStream& ASource, const std::string& APath, bool AResume) {
  FFTP.Store(ASource, APath, AResume);
  // As in Download, a normal return of Store alone does not count as a finished transfer.
  FFTP.CheckTransferComplete();
}

TIdRemoteOffers TIdFTPRemote::Offers() {
  TIdRemoteOffers offers;
  // Resume comes from a probe of the server, the other two offers from its feature list.
  offers.Resume = CanResume();
  const TIdFTPFeatures& features = FFTP.Features();
  offers.ExactTimes = features.Mlst || features.Mdtm;
  offers.SetTimes = features.Mfmt;
  return offers;
}

bool TIdFTPRemote::CanResume() { return FFTP.ProbeResume(); }

std::string TIdFTPRemote::ChecksumAlgorithm() { return FFTP.ChecksumAlgorithm(); }

std::string TIdFTPRemote::Checksum(const std::string& APath) { return FFTP.Checksum(APath); }

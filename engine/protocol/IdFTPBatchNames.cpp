/*
 * Builds the local paths a batch writes to and the one-line texts its report shows, as free
 * functions that share no state. Only FreeLocalName looks at the disk; the others work from their
 * arguments alone.
 */
#include "IdFTPBatchNames.h"

#include "IdBatchTypes.h"
#include "IdListingEntry.h"

#include <sys/stat.h>

namespace BatchNames {

std::string Join(const std::string& ADir, const std::string& AName) {
  if (ADir.empty()) return AName;
  return ADir.back() == '/' ? ADir + AName : ADir + "/" + AName;
}

std::string FreeLocalName(const std::string& APath) {
  const size_t slash = APath.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = APath.rfind('.');
  // A dot in a folder's name or at the start of the file's name begins no extension: "/a.b/c"
  // gives "/a.b/c (2)" and "/d/.rc" gives "/d/.rc (2)", while "/d/x.txt" gives "/d/x (2).txt".
  if (dot == std::string::npos || dot <= nameStart) dot = APath.size();
  const std::string stem = APath.substr(0, dot);
  const std::string extension = APath.substr(dot);
  for (int number = 2;; ++number) {
    const std::string candidate = stem + " (" + std::to_string(number) + ")" + extension;
    // lstat does not follow links, so a link whose target is gone still counts as a taken name.
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) != 0) return candidate;
  }
}

std::string OneLine(const std::string& AMessage) {
  std::string line = AMessage;
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return TrimBlanks(line);
}

std::string CannotResumeReason(const TIdExistingFile& AFile, bool APlainFile) {
  if (!APlainFile) return "Cannot resume: the local file is not a plain file; skipped.";
  // Tested before the sizes are compared: an unknown size is negative and would otherwise pass for
  // a file that is not longer than the local one.
  if (AFile.RemoteSize < 0) return "Cannot resume: the server does not tell the file's size; skipped.";
  if (AFile.RemoteSize <= AFile.LocalSize)
    return "Cannot resume: the local file is not shorter than the server's; skipped.";
  return "Cannot resume: the server does not take REST; skipped.";
}

std::string OverBudgetText(const TOverBudget& AOver, const std::string& ANothingDone) {
  return "The folder holds more than " + AOver.What + "; " + ANothingDone;
}

std::string TimeNotKeptText(bool ADownload, const std::string& AReason) {
  return std::string(ADownload ? "Downloaded" : "Uploaded") + ", but its modification time was not kept: " + AReason;
}

}  // namespace BatchNames

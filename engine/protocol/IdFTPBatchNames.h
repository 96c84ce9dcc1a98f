// The rules a batch keeps for names and paths: how a local path is built
// from plain file names (IsPlainFileName: the only names that ever become
// part of a local path or a command), and the texts of its report lines.
#pragma once

#include <string>

struct TIdExistingFile;

namespace BatchNames {

// The report's reason for a name that is not a plain file name.
inline constexpr const char* KNotPlainName = "Not a plain file name; skipped.";
// The reason for a remote entry that no listing shows as a file, folder or link.
inline constexpr const char* KUnknownKind = "Of unknown kind (no listing shows it as a file, folder or link); skipped.";

// A walk past one of its bounds; What names the bound ("100 files"). The
// walk's caller drops its plan and reports OverBudgetText.
struct TOverBudget {
  std::string What;
};
// "The folder holds more than WHAT; " and what that means for the work.
std::string OverBudgetText(const TOverBudget& AOver, const std::string& ANothingDone);

// ADir and the plain name AName joined by "/".
std::string Join(const std::string& ADir, const std::string& AName);
// The first of "NAME (2).EXT", "NAME (3).EXT", ... beside APath that does
// not exist (a leading dot does not start an extension).
std::string FreeLocalName(const std::string& APath);
// An error's message as one report line: line ends become blanks, and the
// blanks at both ends are dropped.
std::string OneLine(const std::string& AMessage);
// The report's line for a file that moved but whose modification time was
// not kept (ADownload: set locally, else sent with MFMT), and why.
std::string TimeNotKeptText(bool ADownload, const std::string& AReason);
// Why AFile cannot be continued (APlainFile: the local file is a plain file,
// not a link or device), for the report.
std::string CannotResumeReason(const TIdExistingFile& AFile, bool APlainFile);

}  // namespace BatchNames

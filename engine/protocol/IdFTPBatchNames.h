// The rules a batch keeps for names and paths: which names are plain file
// names (the only ones that ever become part of a local path or a command),
// how a local path is built from them, and the texts of its report lines.
#pragma once

#include <string>

struct TIdExistingFile;

namespace BatchNames {

// The report's reason for a name that is not a plain file name.
inline constexpr const char* KNotPlainName = "Not a plain file name; skipped.";

// Whether AName is one plain file name: not empty, not "." or "..", and
// without "/", "\", NUL, CR or LF.
bool IsPlainName(const std::string& AName);
// ADir and the plain name AName joined by "/".
std::string Join(const std::string& ADir, const std::string& AName);
// The first of "NAME (2).EXT", "NAME (3).EXT", ... beside APath that does
// not exist (a leading dot does not start an extension).
std::string FreeLocalName(const std::string& APath);
// An error's message as one report line: line ends become blanks, and the
// blanks at both ends are dropped.
std::string OneLine(const std::string& AMessage);
// Why AFile cannot be continued (APlainFile: the local file is a plain file,
// not a link or device), for the report.
std::string CannotResumeReason(const TIdExistingFile& AFile, bool APlainFile);

}  // namespace BatchNames

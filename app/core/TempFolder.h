// Where Open keeps the files that it downloads for the desktop to open: a
// folder of the user's own inside the system's temporary folder, so that no
// other user can plant a file or a link under a name that Open will write.
#pragma once

#include <string>
#include <string_view>

// The user's private folder inside GetTempDir(), with a trailing "/": created
// with mode 0700 when missing. Throws EFCreateError for a path when the
// folder cannot be created, or when it is not a real directory owned by the
// user with no access for others.
std::string PrivateTempDir();

// Creates (or empties) the private temporary file for a remote file name and
// returns its path; the file gets mode 0600 and a symbolic link at its place is
// never followed. Throws EFCreateError ("Cannot create file "PATH". REASON")
// when name is not a plain file name or the file cannot be created.
std::string CreatePrivateTempFile(std::string_view name);

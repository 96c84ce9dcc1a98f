#pragma once
// The contents of Login.ini: the last server and login name, as the file's
// bytes (line 1 and line 2). Reading them is kept apart from the dialog so
// that it can be checked on any bytes.

#include <string>

struct TSavedLogin {
  std::string Server;
  std::string Login;
};

// Reads the first two lines of the file's bytes: a line ends at LF, and a CR
// just before it is dropped; a missing line is empty; the rest is ignored.
TSavedLogin ReadSavedLogin(const std::string& bytes);

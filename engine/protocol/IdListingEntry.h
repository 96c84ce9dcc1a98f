#pragma once
// One line of a detailed directory listing (LIST), read as a directory, a file
// or nothing. Names stay the server's bytes; only the window decodes them.

#include <cstdint>
#include <string>
#include <vector>

// The two listing layouts: MS-DOS style ("07-18-03  11:32AM  <DIR>  pub") and
// UNIX "ls -l" style.
enum class TListingStyle { lsDos, lsUnix };

struct TListingEntry {
  enum TKind { leSkip, leDirectory, leFile };
  TKind Kind = leSkip;
  // The entry's name, as the server's bytes.
  std::string Name;
  // For a file: the listing line with the name cut out (its attributes).
  std::string Rest;
};

// The style of a listing, judged by its first line: DOS style when it begins
// with a digit 0 to 3 (a date), UNIX style otherwise, also when it is empty.
TListingStyle ListingStyleOf(const std::vector<std::string>& lines);

// Reads one listing line. Lines under 40 characters and the entries "." and
// ".." are skipped.
TListingEntry ParseListingLine(const std::string& line, TListingStyle style);

// The size that a file's listing line shows (UNIX: the fifth field; DOS: the
// third), or -1 when that field is not a decimal number.
int64_t ListingSizeOf(const std::string& line, TListingStyle style);

// Removes blanks and control characters (codes 0 to 32) at both ends.
std::string TrimBlanks(const std::string& text);

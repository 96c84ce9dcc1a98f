#pragma once
// One line of a detailed directory listing (LIST), read as a directory, a file
// or nothing. Names stay the server's bytes; only the window decodes them.

#include <QString>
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

// The file list's line for a file entry: the decoded name padded to 16
// characters, " : ", and the decoded rest of the listing line.
QString FileLineText(const TListingEntry& entry);

// Removes blanks and control characters (codes 0 to 32) at both ends.
std::string TrimBlanks(const std::string& text);

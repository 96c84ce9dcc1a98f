#pragma once
// What a server says it offers in its reply to FEAT (RFC 2389): the feature
// lines, and the ones the engine's optional commands look for.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct TIdFTPFeatures {
  // The most feature lines that are kept; a longer reply's rest is ignored.
  static constexpr std::size_t KMaxLines = 256;

  // The server answered FEAT with 211; without that it offers none of these.
  bool Answered = false;
  // The feature lines, trimmed ("MLST type*;size*;modify*;", "MDTM").
  std::vector<std::string> Lines;
  // MLST and MLSD (RFC 3659 7), and the facts MLST names (without "*").
  bool Mlst = false;
  std::vector<std::string> MlstFacts;
  // MFMT: setting a file's modification time.
  bool Mfmt = false;
  // MDTM (RFC 3659 3).
  bool Mdtm = false;
  // SIZE (RFC 3659 4).
  bool Size = false;
  // REST STREAM (RFC 3659 5).
  bool RestStream = false;
  // UTF8 (RFC 2640).
  bool Utf8 = false;
  // TVFS (RFC 3659 6).
  bool Tvfs = false;
  // HASH (draft-bryan-ftpext-hash): the algorithms it names ("SHA-256",
  // "SHA-1" ...; at most KMaxLines), and the one marked current with "*".
  std::vector<std::string> HashAlgorithms;
  std::string HashCurrent;

  // Whether a feature line's first word is AName (any letter case).
  bool Has(std::string_view AName) const;
  // Whether MLST names the fact AFact (any letter case).
  bool HasFact(std::string_view AFact) const;

  // Reads the lines of a 211 reply to FEAT, whole as received (the first
  // and the last are the reply's own; those between are feature lines).
  static TIdFTPFeatures Parse(const std::vector<std::string>& AReplyLines);
};

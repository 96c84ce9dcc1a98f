/*
 * Turns the lines of a FEAT reply into flags and name lists that can be asked without going back
 * to the server. Parse makes one pass over the lines, keeps each non-empty one in Lines, and sets
 * a field for the features it knows. Has searches the kept lines, so it also finds features that
 * have no flag of their own, while HasFact searches the facts taken from the MLST line.
 */
#include "IdFTPFeatures.h"

#include "IdStrings.h"

#include <algorithm>

namespace {

// The first word of a feature line.
std::string_view FirstWord(std::string_view ALine) { return ALine.substr(0, ALine.find(' ')); }

// Calls AOn with each name of a ";"-separated list ("type*;size*;modify*;"),
// without its "*", and whether it had one.
template <typename TOn>
void ForEachName(std::string_view AList, TOn AOn) {
  while (!AList.empty()) {
    // A last name without ";" ends at the end of the list: "SHA-1*;MD5" gives SHA-1 marked, then
    // MD5 unmarked. The same bound at the end of the loop keeps the removal within the text.
    const std::size_t end = std::min(AList.find(';'), AList.size());
    std::string_view name = IdStrings::TrimControl(AList.substr(0, end));
    const bool marked = !name.empty() && name.back() == '*';
    if (marked) name.remove_suffix(1);
    // Empty names, as from ";;" or a lone "*", are passed over.
    if (!name.empty()) AOn(name, marked);
    AList.remove_prefix(std::min(end + 1, AList.size()));
  }
}

}  // namespace

bool TIdFTPFeatures::Has(std::string_view AName) const {
  for (const std::string& line : Lines)
    if (IdStrings::EqualsNoCase(FirstWord(line), AName)) return true;
  return false;
}

bool TIdFTPFeatures::HasFact(std::string_view AFact) const {
  for (const std::string& fact : MlstFacts)
    if (IdStrings::EqualsNoCase(fact, AFact)) return true;
  return false;
}

TIdFTPFeatures TIdFTPFeatures::Parse(const std::vector<std::string>& AReplyLines) {
  TIdFTPFeatures features;
  // Set whatever the lines hold, so the caller must have checked for code 211. A reply of one or
  // two lines has nothing between its first and last, and gives Answered with no features.
  features.Answered = true;
  // RFC 2389 3.2: "211-..." first, "211 End" last, one feature per line
  // between them (each begun with a blank, which the reply reader trims).
  for (std::size_t index = 1; index + 1 < AReplyLines.size() && features.Lines.size() < KMaxLines; ++index) {
    std::string_view line = IdStrings::TrimControl(AReplyLines[index]);
    // Some servers repeat the code on every line.
    if (line.size() >= 4 && line.substr(0, 4) == "211-") line = IdStrings::TrimControl(line.substr(4));
    if (line.empty()) continue;
    // Lines gets a copy; line, word and rest go on pointing into AReplyLines, so they stay valid
    // when Lines grows.
    features.Lines.emplace_back(line);
    const std::string_view word = FirstWord(line);
    const auto is = [&](std::string_view AName) { return IdStrings::EqualsNoCase(word, AName); };
    // Empty when the feature has no parameters; ForEachName then calls nothing.
    const std::string_view rest = word.size() < line.size() ? line.substr(word.size() + 1) : std::string_view();
    if (is("MLST")) {
      features.Mlst = true;
      ForEachName(rest, [&](std::string_view AFact, bool) {
        if (features.MlstFacts.size() < KMaxLines) features.MlstFacts.emplace_back(AFact);
      });
    } else if (is("HASH")) {
      ForEachName(rest, [&](std::string_view AName, bool ACurrent) {
        if (features.HashAlgorithms.size() < KMaxLines) features.HashAlgorithms.emplace_back(AName);
        // Recorded even when the list of algorithms is full; if several names are marked, the last
        // one counts.
        if (ACurrent) features.HashCurrent = AName;
      });
    } else if (is("MFMT")) {
      features.Mfmt = true;
    } else if (is("MDTM")) {
      features.Mdtm = true;
    } else if (is("SIZE")) {
      features.Size = true;
    } else if (is("REST")) {
      // A bare "REST" does not set the flag, and because of the "|=" a later REST line cannot
      // clear it.
      features.RestStream |= IdStrings::EqualsNoCase(IdStrings::TrimControl(line.substr(word.size())), "STREAM");
    } else if (is("UTF8")) {
      features.Utf8 = true;
    } else if (is("TVFS")) {
      features.Tvfs = true;
    }
  }
  return features;
}

#include "IdFTPFeatures.h"

#include "IdStrings.h"

#include <algorithm>

namespace {

// The first word of a feature line.
std::string_view FirstWord(std::string_view ALine) { return ALine.substr(0, ALine.find(' ')); }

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
  features.Answered = true;
  // RFC 2389 3.2: "211-..." first, "211 End" last, one feature per line
  // between them (each begun with a blank, which the reply reader trims).
  for (std::size_t index = 1; index + 1 < AReplyLines.size() && features.Lines.size() < KMaxLines; ++index) {
    std::string_view line = IdStrings::TrimControl(AReplyLines[index]);
    // Some servers repeat the code on every line.
    if (line.size() >= 4 && line.substr(0, 4) == "211-") line = IdStrings::TrimControl(line.substr(4));
    if (line.empty()) continue;
    features.Lines.emplace_back(line);
    const std::string_view word = FirstWord(line);
    const auto is = [&](std::string_view AName) { return IdStrings::EqualsNoCase(word, AName); };
    if (is("MLST")) {
      features.Mlst = true;
      std::string_view facts = word.size() < line.size() ? line.substr(word.size() + 1) : std::string_view();
      while (!facts.empty()) {
        const std::size_t end = std::min(facts.find(';'), facts.size());
        std::string_view fact = IdStrings::TrimControl(facts.substr(0, end));
        if (!fact.empty() && fact.back() == '*') fact.remove_suffix(1);
        if (!fact.empty() && features.MlstFacts.size() < KMaxLines) features.MlstFacts.emplace_back(fact);
        facts.remove_prefix(std::min(end + 1, facts.size()));
      }
    } else if (is("MFMT")) {
      features.Mfmt = true;
    } else if (is("MDTM")) {
      features.Mdtm = true;
    } else if (is("SIZE")) {
      features.Size = true;
    } else if (is("REST")) {
      features.RestStream |= IdStrings::EqualsNoCase(IdStrings::TrimControl(line.substr(word.size())), "STREAM");
    } else if (is("UTF8")) {
      features.Utf8 = true;
    } else if (is("TVFS")) {
      features.Tvfs = true;
    }
  }
  return features;
}

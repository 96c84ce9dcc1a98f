#include "IdFTPListItem.h"

#include "IdStrings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <unordered_map>

namespace {

// A field of a line split at blanks, and where it starts.
struct TField {
  std::string_view Text;
  std::size_t Start = 0;
};

// The fields of ALine split at runs of blanks, at most AMost of them (the
// rest of the line is not split: names may hold blanks).
std::vector<TField> FieldsOf(std::string_view ALine, std::size_t AMost) {
  std::vector<TField> fields;
  std::size_t at = 0;
  while (fields.size() < AMost) {
    at = ALine.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(ALine.find(' ', at), ALine.size());
    fields.push_back({ALine.substr(at, end - at), at});
    at = end;
  }
  return fields;
}

bool AllDigits(std::string_view AText) {
  return !AText.empty() && AText.find_first_not_of("0123456789") == std::string_view::npos;
}

// A decimal number of 0 to 2^63-1; unset when AText is not one.
std::optional<int64_t> Decimal(std::string_view AText) {
  if (!AllDigits(AText)) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (error != std::errc() || end != AText.data() + AText.size()) return std::nullopt;
  return value;
}

// A small decimal of exactly ADigits digits (or 1 to ADigits when not AExact).
std::optional<int> SmallNumber(std::string_view AText, std::size_t ADigits, bool AExact = true) {
  if (AText.empty() || AText.size() > ADigits || (AExact && AText.size() != ADigits) || !AllDigits(AText))
    return std::nullopt;
  int value = 0;
  for (const char c : AText) value = value * 10 + (c - '0');
  return value;
}

char LowerAscii(char AChar) { return AChar >= 'A' && AChar <= 'Z' ? static_cast<char>(AChar - 'A' + 'a') : AChar; }

// 1 to 12 for an English month abbreviation in any letter case, else 0.
int MonthOf(std::string_view AText) {
  static constexpr std::array<const char*, 12> KMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
  if (AText.size() != 3) return 0;
  for (std::size_t month = 0; month < KMonths.size(); ++month) {
    const char* name = KMonths[month];
    if (LowerAscii(AText[0]) == name[0] && LowerAscii(AText[1]) == name[1] && LowerAscii(AText[2]) == name[2])
      return static_cast<int>(month) + 1;
  }
  return 0;
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t AYear, unsigned AMonth, unsigned ADay) {
  AYear -= AMonth <= 2 ? 1 : 0;
  const int64_t era = (AYear >= 0 ? AYear : AYear - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(AYear - era * 400);
  const unsigned dayOfYear = (153 * (AMonth > 2 ? AMonth - 3 : AMonth + 9) + 2) / 5 + ADay - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

bool IsLeapYear(int AYear) { return (AYear % 4 == 0 && AYear % 100 != 0) || AYear % 400 == 0; }

int DaysInMonth(int AYear, int AMonth) {
  static constexpr std::array<int, 12> KDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return AMonth == 2 && IsLeapYear(AYear) ? 29 : KDays[static_cast<std::size_t>(AMonth - 1)];
}

struct TCivilDate {
  int64_t Year;
  unsigned Month;
  unsigned Day;
};

// The date of a day counted from 1970-01-01 (the inverse of DaysFromCivil).
TCivilDate CivilFromDays(int64_t ADays) {
  ADays += 719468;
  const int64_t era = (ADays >= 0 ? ADays : ADays - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(ADays - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  return {static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Whole days since 1970 of ATime (seconds), rounded down.
int64_t DaysOf(int64_t ATime) { return ATime >= 0 ? ATime / 86400 : -((-(ATime + 1)) / 86400) - 1; }

// The year of ATime (seconds since 1970, UTC).
int64_t YearOf(int64_t ATime) { return CivilFromDays(DaysOf(ATime)).Year; }

bool IsDotEntry(std::string_view AName) { return AName == "." || AName == ".."; }

// "HH:MM" with an hour of 0 to 23 and a minute of 0 to 59.
bool ReadClock(std::string_view AText, int& AHour, int& AMinute) {
  const std::size_t colon = AText.find(':');
  if (colon == std::string_view::npos) return false;
  const auto hour = SmallNumber(AText.substr(0, colon), 2, false);
  const auto minute = SmallNumber(AText.substr(colon + 1), 2);
  if (!hour || !minute || *hour > 23 || *minute > 59) return false;
  AHour = *hour;
  AMinute = *minute;
  return true;
}

// The fact's value cut to KMaxFactLength.
std::string Bounded(std::string_view AValue) { return std::string(AValue.substr(0, KMaxFactLength)); }

// An octal mode of 1 to 4 digits ("755", "0644"); unset when it is not one.
std::optional<uint32_t> OctalMode(std::string_view AText) {
  if (AText.empty() || AText.size() > 5 || AText.find_first_not_of("01234567") != std::string_view::npos)
    return std::nullopt;
  uint32_t mode = 0;
  for (const char c : AText) mode = mode * 8 + static_cast<uint32_t>(c - '0');
  if (mode > 07777) return std::nullopt;
  return mode;
}

void ReadFact(std::string_view AKey, std::string_view AValue, TIdFTPListItem& AItem, bool& AParent) {
  const auto is = [&](std::string_view AName) { return IdStrings::EqualsNoCase(AKey, AName); };
  if (is("type")) {
    // RFC 3659 7.5.1; links are named by the UNIX profile ("OS.unix=slink:TARGET").
    if (IdStrings::EqualsNoCase(AValue, "file")) {
      AItem.Kind = ikFile;
    } else if (IdStrings::EqualsNoCase(AValue, "dir")) {
      AItem.Kind = ikFolder;
    } else if (IdStrings::EqualsNoCase(AValue, "cdir") || IdStrings::EqualsNoCase(AValue, "pdir")) {
      AParent = true;
    } else if (AValue.size() >= 13 && IdStrings::EqualsNoCase(AValue.substr(0, 13), "OS.unix=slink")) {
      AItem.Kind = ikLink;
      if (AValue.size() > 14 && AValue[13] == ':') AItem.LinkTarget = Bounded(AValue.substr(14));
    } else if (IdStrings::EqualsNoCase(AValue, "OS.unix=symlink")) {
      AItem.Kind = ikLink;
    } else {
      AItem.Kind = ikOther;
    }
  } else if (is("size")) {
    if (const auto size = Decimal(AValue)) AItem.Size = *size;
  } else if (is("modify")) {
    if (const auto time = ParseFactTime(AValue)) {
      AItem.Modified = time;
      AItem.ModifiedIsUtc = true;
    }
  } else if (is("perm")) {
    AItem.Permissions = Bounded(AValue);
  } else if (is("UNIX.mode")) {
    AItem.Mode = OctalMode(AValue);
  } else if (is("UNIX.owner") || (is("UNIX.uid") && AItem.Owner.empty())) {
    AItem.Owner = Bounded(AValue);
  } else if (is("UNIX.group") || (is("UNIX.gid") && AItem.Group.empty())) {
    AItem.Group = Bounded(AValue);
  }
}

}  // namespace

std::optional<int64_t> UtcSeconds(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond) {
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 || ADay > DaysInMonth(AYear, AMonth) ||
      AHour < 0 || AHour > 23 || AMinute < 0 || AMinute > 59 || ASecond < 0 || ASecond > 59)
    return std::nullopt;
  return DaysFromCivil(AYear, static_cast<unsigned>(AMonth), static_cast<unsigned>(ADay)) * 86400 + AHour * 3600 +
         AMinute * 60 + ASecond;
}

std::optional<int64_t> ParseFactTime(std::string_view AText) {
  // RFC 3659 2.3: time-val = 14DIGIT [ "." 1*DIGIT ].
  if (AText.size() > 14) {
    if (AText[14] != '.' || !AllDigits(AText.substr(15))) return std::nullopt;
    AText = AText.substr(0, 14);
  }
  if (AText.size() != 14 || !AllDigits(AText)) return std::nullopt;
  const auto number = [&](std::size_t AAt, std::size_t ALength) { return *SmallNumber(AText.substr(AAt, ALength), ALength); };
  return UtcSeconds(number(0, 4), number(4, 2), number(6, 2), number(8, 2), number(10, 2), number(12, 2));
}

std::string FactTimeText(int64_t ATime) {
  const int64_t days = DaysOf(ATime);
  const int64_t second = ATime - days * 86400;
  const TCivilDate date = CivilFromDays(days);
  char text[48];
  const int length = std::snprintf(text, sizeof text, "%04lld%02u%02u%02lld%02lld%02lld",
                                   static_cast<long long>(date.Year), date.Month, date.Day,
                                   static_cast<long long>(second / 3600), static_cast<long long>(second / 60 % 60),
                                   static_cast<long long>(second % 60));
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::optional<uint32_t> ModeOfPermissions(std::string_view ALetters) {
  if (ALetters.size() != 9) return std::nullopt;
  uint32_t mode = 0;
  for (std::size_t group = 0; group < 3; ++group) {
    const std::string_view rwx = ALetters.substr(group * 3, 3);
    const uint32_t shift = static_cast<uint32_t>(2 - group) * 3;
    if (rwx[0] == 'r') mode |= 4u << shift; else if (rwx[0] != '-') return std::nullopt;
    if (rwx[1] == 'w') mode |= 2u << shift; else if (rwx[1] != '-') return std::nullopt;
    // The third letter also carries set-user-ID, set-group-ID and sticky:
    // lower case with execute, upper case without.
    const char special = group == 2 ? 't' : 's';
    const uint32_t specialBit = group == 0 ? 04000u : group == 1 ? 02000u : 01000u;
    const char x = rwx[2];
    if (x == 'x') {
      mode |= 1u << shift;
    } else if (x == special) {
      mode |= (1u << shift) | specialBit;
    } else if (x == special - 'a' + 'A') {
      mode |= specialBit;
    } else if (x != '-') {
      return std::nullopt;
    }
  }
  return mode;
}

bool ParseMlsdLine(std::string_view ALine, TIdFTPListItem& AItem) {
  AItem = {};
  // RFC 3659 7.2: the facts end at the first blank; the name is all after it.
  const std::size_t blank = ALine.find(' ');
  if (blank == std::string_view::npos) return false;
  const std::string_view name = ALine.substr(blank + 1);
  if (name.empty() || IsDotEntry(name)) return false;
  std::string_view facts = ALine.substr(0, blank);
  bool parent = false;
  for (int count = 0; !facts.empty() && count < KMaxFacts; ++count) {
    const std::size_t end = std::min(facts.find(';'), facts.size());
    const std::string_view fact = facts.substr(0, end);
    facts.remove_prefix(std::min(end + 1, facts.size()));
    const std::size_t equals = fact.find('=');
    if (equals == std::string_view::npos) continue;
    ReadFact(fact.substr(0, equals), fact.substr(equals + 1), AItem, parent);
  }
  if (parent) return false;
  AItem.Name = std::string(name);
  return true;
}

bool ParseUnixListLine(std::string_view ALine, int64_t ANow, TIdFTPListItem& AItem) {
  AItem = {};
  // Mode, up to three of links, owner and group, size, month, day, time or
  // year: the name starts after the ninth field at the most.
  const std::vector<TField> fields = FieldsOf(ALine, 9);
  if (fields.size() < 6) return false;
  const std::string_view modeText = fields[0].Text;
  if (modeText.size() < 10 || fields[0].Start != 0) return false;
  const auto mode = ModeOfPermissions(modeText.substr(1, 9));
  // After the nine letters a marker may follow: "+" (an ACL), "." or "@".
  if (!mode || modeText.size() > 11) return false;
  if (modeText.size() == 11 && std::string_view("+.@").find(modeText[10]) == std::string_view::npos) return false;
  // The month is the first field after at least one owner field that
  // follows a size and comes before a day and a time or year.
  for (std::size_t month = 3; month + 2 < fields.size(); ++month) {
    const int monthNumber = MonthOf(fields[month].Text);
    const auto size = Decimal(fields[month - 1].Text);
    const auto day = SmallNumber(fields[month + 1].Text, 2, false);
    if (monthNumber == 0 || !size || !day || *day < 1 || *day > 31) continue;
    const TField& clock = fields[month + 2];
    int hour = 0, minute = 0;
    const bool hasClock = ReadClock(clock.Text, hour, minute);
    const auto year = hasClock ? std::nullopt : SmallNumber(clock.Text, 4);
    if (!hasClock && !year) continue;
    // "ls -l" puts one blank between the time or year and the name.
    const std::size_t nameStart = clock.Start + clock.Text.size() + 1;
    if (nameStart >= ALine.size()) return false;
    std::string_view name = ALine.substr(nameStart);
    const char type = modeText[0];
    AItem.Kind = type == '-' ? ikFile : type == 'd' ? ikFolder : type == 'l' ? ikLink : ikOther;
    if (AItem.Kind == ikLink) {
      const std::size_t arrow = name.find(" -> ");
      if (arrow != std::string_view::npos) {
        AItem.LinkTarget = std::string(name.substr(arrow + 4));
        name = name.substr(0, arrow);
      }
    }
    if (name.empty() || IsDotEntry(name)) return false;
    AItem.Name = std::string(name);
    AItem.Size = *size;
    AItem.Mode = mode;
    AItem.Permissions = std::string(modeText.substr(1, 9));
    // Between the mode and the size: links, owner, group; or two of them.
    const std::size_t owners = month - 2;
    if (owners >= 3) {
      AItem.Owner = std::string(fields[2].Text);
      AItem.Group = std::string(fields[3].Text);
    } else if (owners == 2) {
      const bool links = AllDigits(fields[1].Text);
      AItem.Owner = std::string(fields[links ? 2 : 1].Text);
      if (!links) AItem.Group = std::string(fields[2].Text);
    } else if (!AllDigits(fields[1].Text)) {
      AItem.Owner = std::string(fields[1].Text);
    }
    if (year) {
      AItem.Modified = UtcSeconds(*year, monthNumber, *day, 0, 0, 0);
      AItem.ModifiedPrecision = 86400;
    } else {
      AItem.ModifiedPrecision = 60;
      // The most recent such date that is not in the future (February 29th
      // goes back to the last leap year).
      // Clocks outside years 1 to 9999 give no year to choose.
      const int64_t now = std::clamp<int64_t>(ANow, -62135596800, 253402300799);
      const int64_t thisYear = YearOf(now);
      for (int64_t candidate = thisYear; candidate > thisYear - 9 && !AItem.Modified; --candidate) {
        const auto time = UtcSeconds(static_cast<int>(candidate), monthNumber, *day, hour, minute, 0);
        if (time && *time <= now + KYearlessMargin) AItem.Modified = time;
      }
    }
    return true;
  }
  return false;
}

bool ParseDosListLine(std::string_view ALine, TIdFTPListItem& AItem) {
  AItem = {};
  const std::vector<TField> fields = FieldsOf(ALine, 3);
  if (fields.size() < 3) return false;
  // The date: MM-DD-YY or MM-DD-YYYY.
  const std::string_view date = fields[0].Text;
  if (date.size() != 8 && date.size() != 10) return false;
  if (date[2] != '-' || date[5] != '-') return false;
  const auto month = SmallNumber(date.substr(0, 2), 2);
  const auto day = SmallNumber(date.substr(3, 2), 2);
  auto year = SmallNumber(date.substr(6), date.size() - 6);
  if (!month || !day || !year || *month < 1 || *month > 12 || *day < 1 || *day > 31) return false;
  if (date.size() == 8) *year += *year < 70 ? 2000 : 1900;
  // The time: HH:MM with AM or PM, or 24-hour HH:MM.
  std::string_view clock = fields[1].Text;
  int offset = -1;
  if (clock.size() > 2) {
    const std::string_view suffix = clock.substr(clock.size() - 2);
    if (IdStrings::EqualsNoCase(suffix, "AM")) offset = 0;
    if (IdStrings::EqualsNoCase(suffix, "PM")) offset = 12;
    if (offset >= 0) clock.remove_suffix(2);
  }
  int hour = 0, minute = 0;
  if (!ReadClock(clock, hour, minute)) return false;
  if (offset >= 0) {
    if (hour < 1 || hour > 12) return false;
    hour = hour % 12 + offset;
  }
  // Size or <DIR>, then blanks, then the name.
  const std::size_t afterClock = fields[1].Start + fields[1].Text.size();
  const std::vector<TField> rest = FieldsOf(ALine.substr(afterClock), 1);
  if (rest.empty()) return false;
  const std::string_view sizeText = rest[0].Text;
  const std::size_t nameStart =
      ALine.find_first_not_of(' ', afterClock + rest[0].Start + sizeText.size());
  if (nameStart == std::string_view::npos || nameStart == afterClock + rest[0].Start + sizeText.size()) return false;
  const std::string_view name = ALine.substr(nameStart);
  if (IsDotEntry(name)) return false;
  if (sizeText == "<DIR>") {
    AItem.Kind = ikFolder;
  } else {
    // Some servers group the digits with commas.
    std::string digits;
    for (const char c : sizeText)
      if (c != ',') digits += c;
    const auto size = Decimal(digits);
    if (!size) return false;
    AItem.Kind = ikFile;
    AItem.Size = *size;
  }
  AItem.Name = std::string(name);
  AItem.Modified = UtcSeconds(*year, *month, *day, hour, minute, 0);
  AItem.ModifiedPrecision = 60;
  return true;
}

bool ParseListLine(std::string_view ALine, int64_t ANow, TIdFTPListItem& AItem) {
  if (ParseUnixListLine(ALine, ANow, AItem) || ParseDosListLine(ALine, AItem)) return true;
  AItem = {};
  const std::string_view word = IdStrings::TrimControl(ALine);
  if (word.empty() || word.find(' ') != std::string_view::npos || IsDotEntry(word)) return false;
  AItem.Name = std::string(word);
  return true;
}

std::vector<TIdFTPListItem> ParseListing(const std::vector<std::string>& ALines, bool AMachine, int64_t ANow) {
  std::vector<TIdFTPListItem> items;
  items.reserve(ALines.size());
  TIdFTPListItem item;
  for (const std::string& line : ALines) {
    if (AMachine ? ParseMlsdLine(line, item) : ParseListLine(line, ANow, item)) items.push_back(std::move(item));
  }
  return items;
}

void TakeKindsFromList(std::vector<TIdFTPListItem>& AMachine, const std::vector<TIdFTPListItem>& AList) {
  std::unordered_map<std::string_view, const TIdFTPListItem*> listed;
  listed.reserve(AList.size());
  for (const TIdFTPListItem& item : AList) {
    // A name listed twice is told apart by neither line: it counts as unknown.
    const auto [at, added] = listed.emplace(item.Name, &item);
    if (!added) at->second = nullptr;
  }
  for (TIdFTPListItem& item : AMachine) {
    if (item.Kind != ikFile && item.Kind != ikFolder) continue;
    const auto found = listed.find(item.Name);
    const TIdFTPListItem* shown = found == listed.end() ? nullptr : found->second;
    if (shown && shown->Kind == ikLink) {
      item.Kind = ikLink;
      item.LinkTarget = shown->LinkTarget;
    } else if (!shown || shown->Kind != item.Kind) {
      item.Kind = ikOther;
    }
  }
}

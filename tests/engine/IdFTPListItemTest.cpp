// Listing entries read from MLSD lines and LIST lines (UNIX, MS-DOS, odd
// ones), RFC 3659 times, FEAT replies, and the natural order of names: tables
// of cases, each failing case printed with its input.
#include "IdFTPFeatures.h"
#include "IdFTPListItem.h"
#include "IdNaturalOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

// The tables name only the fields a case is about; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// 2025-01-10 12:00:00 UTC: the clock that year-less dates are read against.
constexpr int64_t KNow = 1736510400;

// The defaults stand for what a line does not tell: -1 for the size, no value for time and mode,
// empty texts for the names. The tables fill the fields by position, so their order here must not
// change.
struct TExpected {
  bool Found = true;
  std::string Name;
  TIdFTPItemKind Kind = ikOther;
  int64_t Size = -1;
  std::optional<int64_t> Modified;
  std::optional<uint32_t> Mode;
  std::string Owner;
  std::string Group;
  std::string LinkTarget;
};

struct TLineCase {
  std::string Line;
  TExpected Expected;
};

// An ASSERT leaves only the function it stands in. Kept in this helper, a failed case ends its own
// checks while the caller's loop goes on to the next line.
void ExpectItem(bool AFound, const TIdFTPListItem& AItem, const TLineCase& ACase) {
  const TExpected& e = ACase.Expected;
  ASSERT_EQ(AFound, e.Found) << ACase.Line;
  // A line that is no entry promises nothing about the item, so its fields are not compared.
  if (!e.Found) return;
  EXPECT_EQ(AItem.Name, e.Name) << ACase.Line;
  EXPECT_EQ(AItem.Kind, e.Kind) << ACase.Line;
  EXPECT_EQ(AItem.Size, e.Size) << ACase.Line;
  EXPECT_EQ(AItem.Modified, e.Modified) << ACase.Line;
  EXPECT_EQ(AItem.Mode, e.Mode) << ACase.Line;
  EXPECT_EQ(AItem.Owner, e.Owner) << ACase.Line;
  EXPECT_EQ(AItem.Group, e.Group) << ACase.Line;
  EXPECT_EQ(AItem.LinkTarget, e.LinkTarget) << ACase.Line;
}

// A date without a year takes the year that fits the clock, 2025-01-10 12:00. "Jan 11 10:00" is 22
// hours ahead and stays in 2025, whereas "Feb  1 10:00" is too far ahead and becomes 2024. "Dec 31
// 23:59" is likewise 2024, one minute before the new year.
TEST(FtpListItem, ListLinesInEveryForm) {
  // Some rows worth tracing: 9007199254740993 is 2^53 + 1, which a double could not hold.
  // "rw-r-S--T" is 03640, as capital S and T set the special bits without the execute bits. In the
  // MS-DOS rows year 99 is 1999, 12:05AM is five past midnight, and February 30th keeps the entry
  // but drops its time.
  const std::vector<TLineCase> cases = {
      // UNIX: sizes past 4 GiB and 2^53, a year, the time of this year.
      {"-rw-r--r--   1 owner group 5368709120 Mar  3  2024 big.iso",
       {true, "big.iso", ikFile, 5368709120, 1709424000, 0644, "owner", "group"}},
      {"-rw-r--r-- 1 o g 9007199254740993 Jan  1  2025 huge",
       {true, "huge", ikFile, 9007199254740993, 1735689600, 0644, "o", "g"}},
      // Year-less dates around the turn of the year, read on 2025-01-10.
      {"-rw-r--r-- 1 o g 1 Dec 31 23:59 last-year", {true, "last-year", ikFile, 1, 1735689540, 0644, "o", "g"}},
      {"-rw-r--r-- 1 o g 1 Jan  9 08:00 yesterday", {true, "yesterday", ikFile, 1, 1736409600, 0644, "o", "g"}},
      {"-rw-r--r-- 1 o g 1 Jan 11 10:00 tomorrow", {true, "tomorrow", ikFile, 1, 1736589600, 0644, "o", "g"}},
      {"-rw-r--r-- 1 o g 1 Feb  1 10:00 next-month", {true, "next-month", ikFile, 1, 1706781600, 0644, "o", "g"}},
      {"-rw-r--r-- 1 o g 1 feb 29 10:00 leap", {true, "leap", ikFile, 1, 1709200800, 0644, "o", "g"}},
      // Kinds, names with blanks, links, special bits.
      {"drwxr-xr-x   2 u g 4096 Jan  5  2020 my  folder ", {true, "my  folder ", ikFolder, 4096, 1578182400, 0755, "u", "g"}},
      {"lrwxrwxrwx 1 u g 7 Jan  5  2020 link -> ../target", {true, "link", ikLink, 7, 1578182400, 0777, "u", "g", "../target"}},
      {"drwxrwxrwt+ 9 root root 200 Jan  5  2020 tmp", {true, "tmp", ikFolder, 200, 1578182400, 01777, "root", "root"}},
      {"-rwsr-xr-x 1 root root 10 Jan  5  2020 su", {true, "su", ikFile, 10, 1578182400, 04755, "root", "root"}},
      {"-rw-r-S--T 1 a b 10 Jan  5  2020 odd", {true, "odd", ikFile, 10, 1578182400, 03640, "a", "b"}},
      {"prw-r--r-- 1 a b 0 Jan  5  2020 fifo", {true, "fifo", ikOther, 0, 1578182400, 0644, "a", "b"}},
      // Without the group, without the link count.
      {"-rw-r--r-- 1 owner 1234 Jan  5  2020 nogroup", {true, "nogroup", ikFile, 1234, 1578182400, 0644, "owner", ""}},
      {"-rw-r--r-- owner group 1234 Jan  5  2020 nolinks", {true, "nolinks", ikFile, 1234, 1578182400, 0644, "owner", "group"}},
      // MS-DOS.
      {"12-31-25  11:59PM       <DIR>          Folder Name", {true, "Folder Name", ikFolder, -1, 1767225540}},
      {"07-18-03  11:32AM              1234 readme.txt", {true, "readme.txt", ikFile, 1234, 1058527920}},
      {"01-01-2024  12:05AM  5368709120 big.bin", {true, "big.bin", ikFile, 5368709120, 1704067500}},
      {"12-31-99  12:30PM  1,234 grouped.txt", {true, "grouped.txt", ikFile, 1234, 946643400}},
      {"01-01-2024  00:05  7 h24.txt", {true, "h24.txt", ikFile, 7, 1704067500}},
      // Odd lines: a name when one can be found, nothing otherwise.
      {"just-a-name.txt", {true, "just-a-name.txt", ikOther}},
      {"total 12", {false}},
      {"", {false}},
      {"   ", {false}},
      {".", {false}},
      {"drwxr-xr-x 2 u g 4096 Jan  5 12:34 .", {false}},
      {"drwxr-xr-x 2 u g 4096 Jan  5 12:34 ..", {false}},
      {"-rw-r--r-- 1 u g 12 Foo  5 12:34 bad month", {false}},
      {"-rw-r--r-- 1 u g 12 Jan 32 12:34 bad day", {false}},
      {"-rw-r--r-- 1 u g 12 Jan  5 24:00 bad hour", {false}},
      {"-rw-r--r-- 1 u g -12 Jan  5 12:34 negative", {false}},
      {"-rw-r--r-- 1 u g 99999999999999999999 Jan  5 12:34 too big", {false}},
      {"-rw-r--r-- 1 u g 12 Jan  5 12:34", {false}},
      {"13-01-25  11:59PM  <DIR>  bad month", {false}},
      {"02-30-25  11:59PM  <DIR>  feb 30", {true, "feb 30", ikFolder, -1, std::nullopt}},
      {"12-31-25  13:59PM  <DIR>  bad hour", {false}},
  };
  for (const TLineCase& c : cases) {
    // A new item for each line, so that no field can carry over from the case before.
    TIdFTPListItem item;
    // The item is passed by reference and read only inside the helper, after the parser has filled
    // it, so the order in which the arguments are evaluated does not matter.
    ExpectItem(ParseListLine(c.Line, KNow, item), item, c);
  }
}

// An ordinary date in late February would belong to 2025 here, being just past. The 29th does not
// exist in that year, so the search has to go further back, to 2024-02-29 10:00.
TEST(FtpListItem, YearlessDateOnFebruary29thTakesTheLastLeapYear) {
  TIdFTPListItem item;
  // 2025-03-01: no February 29th this year; the last was 2024's.
  ASSERT_TRUE(ParseUnixListLine("-rw-r--r-- 1 o g 1 Feb 29 10:00 leap", 1740787200, item));
  EXPECT_EQ(item.Modified, 1709200800);
}

TEST(FtpListItem, TimesSayWhatTheyAreExactTo) {
  struct TCase {
    std::string Line;
    int64_t Precision;
  };
  // The precision is in seconds and follows from what the line shows: 60 for hours and minutes,
  // 86400 where a year takes the place of the time.
  const std::vector<TCase> cases = {
      {"-rw-r--r-- 1 o g 5 Jan  5 12:34 clock", 60},
      {"-rw-r--r-- 1 o g 5 Jan  5  2019 year", 86400},
      {"01-05-25  12:34PM  5 dos", 60},
  };
  for (const TCase& c : cases) {
    TIdFTPListItem item;
    ASSERT_TRUE(ParseListLine(c.Line, KNow, item)) << c.Line;
    EXPECT_EQ(item.ModifiedPrecision, c.Precision) << c.Line;
  }
  TIdFTPListItem machine;
  ASSERT_TRUE(ParseMlsdLine("type=file;size=5;modify=20250105123456; m", machine));
  // The time in an MLSD line is written down to the second, hence 1.
  EXPECT_EQ(machine.ModifiedPrecision, 1);
}

// Fact names and the type values are matched without regard to case, and everything after the
// blank that ends the facts is the name, inner blanks included. An owner's name is not replaced by
// a later numeric uid. Unlike in LIST lines, an unreadable size, time or mode only leaves its
// field unset. Entries for the folder itself or its parent, and lines without a name, are refused.
TEST(FtpListItem, MlsdLines) {
  const std::vector<TLineCase> cases = {
      {"type=file;size=5368709120;modify=20241231235959.123;perm=adfrw;UNIX.mode=0644;UNIX.owner=alice;"
       "UNIX.group=staff; name with spaces",
       {true, "name with spaces", ikFile, 5368709120, 1735689599, 0644, "alice", "staff"}},
      {"type=dir;modify=20250101000000;unix.mode=755; sub", {true, "sub", ikFolder, -1, 1735689600, 0755}},
      {"Type=File;Size=10;x.unknown=y;unique=801g2; f", {true, "f", ikFile, 10}},
      {"UNIX.uid=1000;UNIX.gid=100;type=file; g", {true, "g", ikFile, -1, std::nullopt, std::nullopt, "1000", "100"}},
      {"UNIX.owner=bob;UNIX.uid=1000;type=file; owner-wins", {true, "owner-wins", ikFile, -1, std::nullopt, std::nullopt, "bob"}},
      {"type=OS.unix=slink:/etc/target;size=4; l", {true, "l", ikLink, 4, std::nullopt, std::nullopt, "", "", "/etc/target"}},
      {"type=OS.unix=symlink; l2", {true, "l2", ikLink}},
      {"type=OS.unix=chr-13/29; dev", {true, "dev", ikOther}},
      {" name-without-facts", {true, "name-without-facts", ikOther}},
      {"modify=20251301000000;size=x;UNIX.mode=999;type=file; bad facts", {true, "bad facts", ikFile}},
      {"modify=2025010100000;type=file; short time", {true, "short time", ikFile}},
      {"size=12345678901234567890;type=file; too big", {true, "too big", ikFile}},
      {"type=cdir;modify=20250101000000; /home/u", {false}},
      {"type=pdir; ..", {false}},
      {"type=file; .", {false}},
      {"type=file;size=1;", {false}},
      {"type=file;size=1; ", {false}},
      {"", {false}},
  };
  for (const TLineCase& c : cases) {
    TIdFTPListItem item;
    ExpectItem(ParseMlsdLine(c.Line, item), item, c);
  }
}

TEST(FtpListItem, MlsdFactsAreBounded) {
  // Past KMaxFacts facts the rest is ignored; long values are cut.
  std::string line;
  // These fill the limit exactly, which makes the size below the first fact too many. The name
  // behind the ignored fact must still be found.
  for (int i = 0; i < KMaxFacts; ++i) line += "x=y;";
  line += "size=7; n";
  TIdFTPListItem item;
  ASSERT_TRUE(ParseMlsdLine(line, item));
  EXPECT_EQ(item.Size, -1);
  ASSERT_TRUE(ParseMlsdLine("perm=" + std::string(10000, 'r') + "; n", item));
  // Equality shows that the long value is shortened to the limit and not dropped altogether.
  EXPECT_EQ(item.Permissions.size(), KMaxFactLength);
}

// Exactly 14 digits are needed, and a fraction needs at least one digit after its point; its value
// is discarded. Second 60, month 13, year 0000 and February 29th of 2025 all give no value.
TEST(FtpListItem, FactTimes) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"20250110120000", 1736510400},   {"20250110120000.5", 1736510400}, {"20250110120000.123456", 1736510400},
      {"19700101000000", 0},            {"20240229000000", 1709164800},   {"20250229000000", std::nullopt},
      {"2025011012000", std::nullopt},  {"202501101200000", std::nullopt}, {"20250110120000.", std::nullopt},
      {"20250110120060", std::nullopt}, {"20251310120000", std::nullopt}, {"2025-01-10 12:00", std::nullopt},
      {"00000101000000", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, time] : cases) EXPECT_EQ(ParseFactTime(text), time) << text;
  // Each time is written as text and read back. 253402300799 is the last second of the year 9999,
  // the end of what four digits can express. -1 is a real time, one second before 1970, so it
  // cannot double as the sign for "no time".
  for (const int64_t time : {int64_t{0}, int64_t{1736510400}, int64_t{1709200800}, int64_t{253402300799}, int64_t{-1}})
    EXPECT_EQ(ParseFactTime(FactTimeText(time)), time) << time;
  EXPECT_EQ(FactTimeText(1736510400), "20250110120000");
  EXPECT_EQ(FactTimeText(-1), "19691231235959");
}

TEST(FtpListItem, ParseListingLeavesOutWhatIsNoEntry) {
  const std::vector<std::string> lines = {"total 8", "drwxr-xr-x 2 u g 4096 Jan  5  2020 .",
                                          "drwxr-xr-x 2 u g 4096 Jan  5  2020 sub",
                                          "-rw-r--r-- 1 u g 3 Jan  5  2020 a.txt"};
  // The flag says which format the lines are in: false for LIST, true for MLSD. The clock only
  // matters for dates without a year, which is why the MLSD call further down can pass 0.
  const std::vector<TIdFTPListItem> items = ParseListing(lines, false, KNow);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Name, "sub");
  EXPECT_EQ(items[1].Name, "a.txt");
  // A LIST line does not say which time zone its clock is in, while MLSD times are UTC by RFC
  // 3659. The flag tells callers which of the two they have.
  EXPECT_FALSE(items[1].ModifiedIsUtc);
  const std::vector<TIdFTPListItem> machine = ParseListing({"type=cdir; .", "type=file;modify=20250101000000; f"}, true, 0);
  ASSERT_EQ(machine.size(), 1u);
  EXPECT_TRUE(machine[0].ModifiedIsUtc);
}

// MLSD may give a link its target's type; the folder's LIST decides.
TEST(FtpListItem, MachineKindsAreCheckedAgainstList) {
  // The kind survives only where LIST agrees. It becomes ikOther when LIST lacks the name
  // (hidden), contradicts it (twisted), has it twice (twice) or shows no kind (odd). A link in
  // LIST wins over dir or file (dlink, flink), and a link that MLSD itself reports stands without
  // any LIST entry (ln).
  const std::vector<std::string> machine = {
      "type=dir; dlink",        "type=file; flink",       "type=dir; sub",    "type=file; a.txt",
      "type=file; hidden",      "type=dir; twisted",      "type=file; twice", "type=file; odd",
      "type=OS.unix=slink; ln", "type=OS.unix=chr; tty",
  };
  const std::vector<std::string> list = {
      "lrwxrwxrwx 1 u g 7 Jan  5  2020 dlink -> ../keep",
      "lrwxrwxrwx 1 u g 7 Jan  5  2020 flink -> ../keep.txt",
      "drwxr-xr-x 2 u g 4096 Jan  5  2020 sub",
      "-rw-r--r-- 1 u g 3 Jan  5  2020 a.txt",
      "-rw-r--r-- 1 u g 3 Jan  5  2020 twisted",
      "-rw-r--r-- 1 u g 3 Jan  5  2020 twice",
      "lrwxrwxrwx 1 u g 7 Jan  5  2020 twice -> elsewhere",
      "odd",
  };
  std::vector<TIdFTPListItem> items = ParseListing(machine, true, 0);
  // The items are changed in place: none is added, removed or moved, so they can be compared with
  // the expected rows by index.
  TakeKindsFromList(items, ParseListing(list, false, KNow));
  const std::vector<std::pair<std::string, TIdFTPItemKind>> expected = {
      {"dlink", ikLink}, {"flink", ikLink},   {"sub", ikFolder}, {"a.txt", ikFile}, {"hidden", ikOther},
      {"twisted", ikOther}, {"twice", ikOther}, {"odd", ikOther}, {"ln", ikLink},    {"tty", ikOther},
  };
  // An ASSERT, since the loop below indexes both lists with the same i.
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].Name, expected[i].first);
    EXPECT_EQ(items[i].Kind, expected[i].second) << items[i].Name;
  }
  // The target comes from the LIST line, as the MLSD line for dlink carried only a type.
  EXPECT_EQ(items[0].LinkTarget, "../keep");
}

TEST(FtpFeatures, ReadsTheFeatureLines) {
  // A feature counts with or without the reply code in front, as "211-UTF8" shows.
  const TIdFTPFeatures features = TIdFTPFeatures::Parse(
      {"211-Features supported:", "MDTM", "MLST type*;Size*;modify*;UNIX.mode;perm;", "REST STREAM", "SIZE", "MFMT",
       "211-UTF8", "TVFS", "211 End"});
  EXPECT_TRUE(features.Answered);
  EXPECT_TRUE(features.Mlst);
  // The asterisk that marks a fact as enabled is removed while the spelling is kept, so the list
  // holds "Size" and the lookup for "size" must ignore case.
  EXPECT_EQ(features.MlstFacts, (std::vector<std::string>{"type", "Size", "modify", "UNIX.mode", "perm"}));
  EXPECT_TRUE(features.HasFact("size"));
  EXPECT_FALSE(features.HasFact("unique"));
  EXPECT_TRUE(features.Mdtm && features.Size && features.RestStream && features.Mfmt && features.Utf8 && features.Tvfs);
  EXPECT_TRUE(features.Has("mfmt"));
  EXPECT_FALSE(features.Has("MFF"));
  // The reply's own first and last lines are no features.
  EXPECT_FALSE(features.Has("Features"));
  EXPECT_FALSE(features.Has("End"));

  // REST alone is not enough: only "REST STREAM" sets RestStream.
  const TIdFTPFeatures few = TIdFTPFeatures::Parse({"211-Extensions:", "MDTM", "REST", "211 END"});
  EXPECT_TRUE(few.Mdtm);
  EXPECT_FALSE(few.Mlst || few.Mfmt || few.RestStream || few.Size);
  // In a reply of one line, that line is the reply's own text and not a feature.
  EXPECT_TRUE(TIdFTPFeatures::Parse({"211 No features"}).Lines.empty());
}

TEST(NaturalOrder, ComparesNamesAsPeopleRead) {
  // Runs of digits compare by value, even when they are too long for a 64-bit integer. Leading
  // zeros and letter case only break ties: "f2" comes before "f02", yet "f02" before "f3", and "a"
  // before "B" although "File" comes before "file". Several pairs appear in both directions to
  // show that swapping the names swaps the sign.
  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {"f2", "f10", -1},        {"f10", "f2", 1},        {"File", "file", -1},       {"file", "File", 1},
      {"a", "B", -1},           {"B", "a", 1},           {"f2", "f02", -1},          {"f02", "f2", 1},
      {"f02", "f3", -1},        {"x", "x", 0},           {"", "a", -1},              {"a", "", 1},
      {"a1b2", "a1b10", -1},    {"a", "a1", -1},         {"1", "a", -1},             {"-a", "1", -1},
      {"img12.png", "img12a.png", -1}, {"99999999999999999999999", "100000000000000000000000", -1},
      {"v1.10", "v1.9", 1},     {"f0", "f00", -1},       {"é", "z", 1},
  };
  for (const auto& [a, b, sign] : cases) {
    const int result = NaturalCompare(a, b);
    // Only the sign of the result has a meaning, so it is reduced to -1, 0 or 1 before comparing.
    EXPECT_EQ(result < 0 ? -1 : result > 0 ? 1 : 0, sign) << a << " vs " << b;
  }
}

TEST(NaturalOrder, SortsAListingWithFoldersFirst) {
  // The count must match the rows below: with fewer items the loop would write past the end, and
  // with more, nameless ones would end up in the sorted list.
  std::vector<TIdFTPListItem> items(7);
  const std::vector<std::pair<std::string, TIdFTPItemKind>> given = {
      {"f10.txt", ikFile}, {"Docs", ikFolder}, {"f2.txt", ikFile}, {"link", ikLink},
      {"a10", ikFolder},   {"a9", ikFolder},   {"F1.txt", ikFile}};
  for (size_t i = 0; i < given.size(); ++i) items[i].Name = given[i].first, items[i].Kind = given[i].second;
  std::sort(items.begin(), items.end(), ListItemLess);
  std::vector<std::string> names;
  for (const TIdFTPListItem& item : items) names.push_back(item.Name);
  // The link stands before "F1.txt" although l comes after f, so links are not sorted in among the
  // files. Within the folders the natural order puts "a9" before "a10".
  EXPECT_EQ(names, (std::vector<std::string>{"a9", "a10", "Docs", "link", "F1.txt", "f2.txt", "f10.txt"}));
}

}  // namespace

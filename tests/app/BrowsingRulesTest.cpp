// The text rules under the window: reading listing lines in both styles, the
// server text "host:port", and showing the server's bytes.

#include "core/ByteText.h"
#include "core/ListingEntry.h"
#include "core/ServerAddress.h"

#include <QTest>

namespace {

// Checks the parsing of listing lines, the conversion between bytes and text, and the splitting of
// server text, with fixed inputs and no server or window. Listing rows go through CheckLines,
// which parses each line in a style given by the test and compares first the kind, then the name,
// then the displayed text. How the style is chosen has its own test, so an error there does not
// disturb the line tests. The tests share no state and can run in any order.
struct TLineCase {
  const char* Line;
  TListingEntry::TKind Kind;
  const char* Name;
  const char* Shown;  // the file line for a file, the name for a directory
};

// Only a file gets the padded line. A skipped entry never comes here, because CheckLines moves on
// before it.
QString Shown(const TListingEntry& entry) {
  if (entry.Kind == TListingEntry::leFile)
    return FileLineText(entry);
  return DecodeBytes(entry.Name);
}

// A failed check returns from this helper only, not from the test that called it, and the rows
// after it are not tried. Keep the call last in a test, or code after it still runs.
void CheckLines(TListingStyle style, const std::vector<TLineCase>& cases) {
  for (const TLineCase& c : cases) {
    const TListingEntry entry = ParseListingLine(c.Line, style);
    // The kind comes first because it decides which text Shown builds. The raw line is the failure
    // message, since it identifies the row.
    QVERIFY2(entry.Kind == c.Kind, c.Line);
    // The empty name and text in such rows are not compared.
    if (c.Kind == TListingEntry::leSkip)
      continue;
    QCOMPARE(QString::fromStdString(entry.Name), QString::fromUtf8(c.Name));
    QCOMPARE(Shown(entry), QString::fromUtf8(c.Shown));
  }
}

}  // namespace

class BrowsingRulesTest : public QObject {
  Q_OBJECT

 private slots:
  // The first character of the first line decides: 0 to 3 gives DOS, as "3x" shows, while "4"
  // gives Unix. Later lines do not count, so an empty line before a DOS line gives Unix, as does
  // an empty listing.
  void listingStyleFollowsTheFirstLine() {
    struct {
      std::vector<std::string> Lines;
      TListingStyle Style;
    } cases[] = {
        {{"total 8"}, TListingStyle::lsUnix},
        {{"07-18-03  11:32AM       <DIR>          pub"}, TListingStyle::lsDos},
        {{"0"}, TListingStyle::lsDos},
        {{"1"}, TListingStyle::lsDos},
        {{"2"}, TListingStyle::lsDos},
        {{"3x"}, TListingStyle::lsDos},
        {{"4"}, TListingStyle::lsUnix},
        {{"drwxr-xr-x 2"}, TListingStyle::lsUnix},
        {{"", "07-18-03  11:32AM       <DIR>          pub"}, TListingStyle::lsUnix},
        {{}, TListingStyle::lsUnix},
    };
    // The message needs its own test for an empty list, as Lines[0] would not exist there.
    for (const auto& c : cases)
      QVERIFY2(ListingStyleOf(c.Lines) == c.Style, c.Lines.empty() ? "(none)" : c.Lines[0].c_str());
  }

  // A file's text is its name padded to 16 characters, then " : ", then the line without the
  // name's first occurrence. The blank before the name stays, so the expected texts end in one.
  void unixLines() {
    CheckLines(TListingStyle::lsUnix, {
        {"total 8", TListingEntry::leSkip, "", ""},
        // 39 characters: too short, whatever it holds.
        {"-rw-r--r--   1 u g    1 Jan  1 12:00 ab", TListingEntry::leSkip, "", ""},
        {"drwxr-xr-x   2 user     group        4096 Jan  1 12:00 docs", TListingEntry::leDirectory,
         "docs", "docs"},
        {"drwxr-xr-x   2 user     group        4096 Jan  1 12:00 .", TListingEntry::leSkip, "", ""},
        {"drwxr-xr-x   2 user     group        4096 Jan  1 12:00 ..", TListingEntry::leSkip, "", ""},
        {"-rw-r--r--   1 user     group        1234 Jan  1 12:00 readme.txt", TListingEntry::leFile,
         "readme.txt", "readme.txt       : -rw-r--r--   1 user     group        1234 Jan  1 12:00 "},
        {"-rw-r--r--   1 user     group        1234 Jan  1  2003 my notes.txt", TListingEntry::leFile,
         "my notes.txt", "my notes.txt     : -rw-r--r--   1 user     group        1234 Jan  1  2003 "},
        {"lrwxrwxrwx   1 user     group          11 Jan  1 12:00 link -> target",
         TListingEntry::leFile, "link -> target",
         "link -> target   : lrwxrwxrwx   1 user     group          11 Jan  1 12:00 "},
        // The first occurrence is cut: the owner field, not the name.
        {"-rw-r--r--   1 user     group        1234 Jan  1 12:00 user", TListingEntry::leFile,
         "user", "user             : -rw-r--r--   1      group        1234 Jan  1 12:00 user"},
        // A long name is not cut to 16 characters.
        {"-rw-r--r--   1 user     group        1234 Jan  1 12:00 a-rather-long-file-name.tar.gz",
         TListingEntry::leFile, "a-rather-long-file-name.tar.gz",
         "a-rather-long-file-name.tar.gz : -rw-r--r--   1 user     group        1234 Jan  1 12:00 "},
    });
  }

  // In "1234 my file.txt" the date, time, size and "my" are passed over. Only "file.txt" is cut
  // from the shown line, so "my " remains at its end.
  void dosLines() {
    CheckLines(TListingStyle::lsDos, {
        {"07-18-03  11:32AM       <DIR>          pub", TListingEntry::leDirectory, "pub", "pub"},
        {"07-18-03  11:32AM                 1234 file.txt", TListingEntry::leFile, "file.txt",
         "file.txt         : 07-18-03  11:32AM                 1234 "},
        // Four passes over three fields: a name with a blank loses its first word.
        {"07-18-03  11:32AM       <DIR>          My Documents", TListingEntry::leDirectory,
         "Documents", "Documents"},
        {"07-18-03  11:32AM                 1234 my file.txt", TListingEntry::leFile, "file.txt",
         "file.txt         : 07-18-03  11:32AM                 1234 my "},
        {"07-18-03  11:32AM       <DIR>          .", TListingEntry::leSkip, "", ""},
        {"07-18-03  11:32AM", TListingEntry::leSkip, "", ""},
    });
  }

  void namesAreBytesShownDecoded() {
    // UTF-8 "ü" (C3 BC) is shown as one character and padded by characters.
    const TListingEntry utf8 =
        ParseListingLine("-rw-r--r--   1 user     group        1234 Jan  1 12:00 gr\xC3\xBC\xC3\x9F.txt",
                         TListingStyle::lsUnix);
    QCOMPARE(utf8.Name, std::string("gr\xC3\xBC\xC3\x9F.txt"));
    // The name has 8 characters but 10 bytes. Padding to 16 characters plus " : " makes 19;
    // padding by bytes would leave two blanks too few.
    QCOMPARE(FileLineText(utf8).left(19), QString::fromUtf8("grüß.txt         : "));
    // Latin-1 "ü" (FC) is not valid UTF-8: shown as Latin-1, kept as the byte.
    const TListingEntry latin1 =
        ParseListingLine("-rw-r--r--   1 user     group        1234 Jan  1 12:00 gr\xFC\xDF.txt",
                         TListingStyle::lsUnix);
    QCOMPARE(latin1.Name, std::string("gr\xFC\xDF.txt"));
    // Both names show the same text, yet EncodeText makes UTF-8 of it. The Latin-1 bytes can
    // therefore be had only from Name, not from the shown text.
    QCOMPARE(DecodeBytes(latin1.Name), QString::fromUtf8("grüß.txt"));
    // The length is given because a plain literal would end at the zero byte.
    QCOMPARE(DecodeBytes(std::string("a\0b", 3)), QString::fromLatin1("a\0b", 3));
    QCOMPARE(EncodeText(QString::fromUtf8("grüß")), std::string("gr\xC3\xBC\xC3\x9F"));
    // A byte order mark in front of a name is kept, so it goes back unchanged.
    const std::string marked("\xEF\xBB\xBFname");
    QCOMPARE(DecodeBytes(marked), QString(QChar(0xFEFF)) + QLatin1String("name"));
    QCOMPARE(EncodeText(DecodeBytes(marked)), marked);
  }

  // A port is taken only after a single colon with a host before it, and only as plain digits from
  // 1 to 65535. Otherwise the whole text stays the host and the port is 21, so "localhost:65536"
  // is kept uncut.
  void serverTextHostAndPort() {
    struct {
      const char* Text;
      const char* Host;
      int Port;
    } cases[] = {
        {"ftp.example.org", "ftp.example.org", 21},
        {"127.0.0.1:2121", "127.0.0.1", 2121},
        {"localhost:1", "localhost", 1},
        {"localhost:65535", "localhost", 65535},
        {"localhost:65536", "localhost:65536", 21},
        {"localhost:0", "localhost:0", 21},
        {"localhost:", "localhost:", 21},
        {"localhost:21x", "localhost:21x", 21},
        {"localhost:-5", "localhost:-5", 21},
        {"localhost: 21", "localhost: 21", 21},
        {":2121", ":2121", 21},
        {"::1", "::1", 21},
        {"a:b:21", "a:b:21", 21},
        {"", "", 21},
    };
    for (const auto& c : cases) {
      const TServerAddress address = ParseServerText(c.Text);
      QVERIFY2(address.Host == c.Host && address.Port == c.Port, c.Text);
    }
  }
};

QTEST_GUILESS_MAIN(BrowsingRulesTest)
#include "BrowsingRulesTest.moc"

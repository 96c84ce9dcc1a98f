// The rule for names that may become local file names or one remote path
// component: every control character is refused, in any place of the name.
#include "IdPlainFileName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Bytes as "\xNN" where they are not printable ASCII, for the failing case.
std::string Shown(const std::string& AName) {
  static const char KDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : AName) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      text += c;
    } else {
      text += "\\x";
      text += KDigits[b >> 4];
      text += KDigits[b & 0xF];
    }
  }
  return text;
}

struct TNameCase {
  std::string Name;
  bool Plain;
};

}  // namespace

TEST(PlainFileName, NamesAndSeparators) {
  const std::vector<TNameCase> cases = {
      {"readme.txt", true}, {"my notes.txt", true}, {"..a", true}, {"a..", true}, {".hidden", true},
      {"a:b", true}, {"\xc3\xbcnic\xc3\xb6" "de", true}, {"\xe9t\xe9", true}, {"\xc2\xa0nbsp", true},
      {"\xc2", true}, {"end\xc2", true}, {"\xe2\x82\xac", true},
      {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"../x", false}, {"/etc/passwd", false},
      {"a\\b", false}, {"..\\evil", false}, {"\\", false}, {std::string("a\0b", 3), false},
      {std::string(1, '\0'), false},
  };
  for (const TNameCase& c : cases) EXPECT_EQ(IsPlainFileName(c.Name), c.Plain) << Shown(c.Name);
}

// Each control character, alone, at the start, inside and at the end of a name.
TEST(PlainFileName, EveryControlCharacterIsRefusedAnywhere) {
  std::vector<std::string> controls;
  for (int b = 0x01; b <= 0x1F; ++b) controls.push_back(std::string(1, static_cast<char>(b)));
  controls.push_back("\x7f");
  // The C1 controls U+0080 to U+009F in UTF-8: C2 80 to C2 9F (C2 9B is CSI).
  for (int b = 0x80; b <= 0x9F; ++b) controls.push_back(std::string("\xc2") + static_cast<char>(b));
  ASSERT_EQ(controls.size(), 32u + 32u);
  for (const std::string& control : controls)
    for (const std::string& name : {control, control + "name", "na" + control + "me", "name" + control})
      EXPECT_FALSE(IsPlainFileName(name)) << Shown(name);
}

// A byte 0x80 to 0x9F without its C2 is no UTF-8 character at all (a name in
// another encoding), so it is no C1 control either; nor is it one after
// another lead byte (E2 80 xx is U+2000 to U+203F).
TEST(PlainFileName, LoneBytes80To9FAreNoControls) {
  for (int b = 0x80; b <= 0x9F; ++b) {
    const char byte = static_cast<char>(b);
    for (const std::string& name : {std::string(1, byte), std::string("na") + byte + "me",
                                    std::string("\xc3\xbc") + byte, std::string("\xe2\x80") + byte})
      EXPECT_TRUE(IsPlainFileName(name)) << Shown(name);
  }
}

// Parsing one reply's lines, and the reply record's setters.
#include "IdRFCReply.h"

#include <gtest/gtest.h>

TEST(TIdRFCReply, ParseReplyTable) {
  struct Case {
    std::vector<std::string> lines;
    std::string textCode;
    int32_t numericCode;
    std::vector<std::string> text;
  };
  const Case cases[] = {
      {{"220 FTP server ready"}, "220", 220, {"FTP server ready"}},
      {{"230-Welcome", "230-Be nice", "230 Logged in"}, "230", 230, {"Welcome", "Be nice", "Logged in"}},
      {{"220-Hello", "Notice for all users", "220 Ready"}, "220", 220, {"Hello", "ce for all users", "Ready"}},
      {{"250 CWD command successful"}, "250", 250, {"CWD command successful"}},
      {{"200"}, "200", 200, {""}},
      {{"Hello world"}, "Hell", 0, {"o world"}},
      // Lines arrive trimmed, so a feature line of four characters keeps no text.
      {{"211-Features", "EPSV", "MDTM", "211 End"}, "211", 211, {"Features", "", "", "End"}},
      {{}, "", 0, {}},
      // A code reads as a number with one sign at most.
      {{"+-1 x"}, "+-1", 0, {"x"}},
      {{"+12 x"}, "+12", 12, {"x"}},
      {{"-12 x"}, "-12", -12, {"x"}},
  };
  for (const Case& c : cases) {
    TIdRFCReply reply;
    reply.ParseReply(c.lines);
    std::string where = c.lines.empty() ? "(none)" : c.lines.front();
    EXPECT_EQ(reply.TextCode(), c.textCode) << where;
    EXPECT_EQ(reply.NumericCode(), c.numericCode) << where;
    EXPECT_EQ(reply.Text, c.text) << where;
  }
}

TEST(TIdRFCReply, SettersKeepCodeAndTextInStep) {
  TIdRFCReply reply;
  reply.SetTextCode("331");
  EXPECT_EQ(reply.NumericCode(), 331);
  reply.SetTextCode("abc");
  EXPECT_EQ(reply.NumericCode(), 0);
  EXPECT_EQ(reply.TextCode(), "abc");
  reply.SetTextCode("");  // an empty text leaves the number alone
  reply.SetNumericCode(0);
  EXPECT_EQ(reply.TextCode(), "");
  reply.SetNumericCode(425);
  EXPECT_EQ(reply.TextCode(), "425");
  reply.SetNumericCode(-3);  // a number of 0 or less leaves the text alone
  EXPECT_EQ(reply.TextCode(), "425");
  EXPECT_EQ(reply.NumericCode(), -3);
}

TEST(TIdRFCReply, AssignCopiesAsStoredAndClearEmpties) {
  TIdRFCReply source;
  source.ParseReply({"550-No", "550 such file"});
  source.SetNumericCode(-1);  // code and text now disagree; Assign keeps both as they are
  TIdRFCReply copy;
  copy.ParseReply({"200 old"});
  copy.Assign(source);
  EXPECT_EQ(copy.NumericCode(), -1);
  EXPECT_EQ(copy.TextCode(), "550");
  EXPECT_EQ(copy.Text, (std::vector<std::string>{"No", "such file"}));
  copy.Clear();
  EXPECT_EQ(copy.NumericCode(), 0);
  EXPECT_EQ(copy.TextCode(), "");
  EXPECT_TRUE(copy.Text.empty());
}

// qlp_text_test.cc: the stand-in's own text helpers and state file parser,
// which the socket tests rely on without showing their corners.

#include <gtest/gtest.h>

#include "qlp_state.h"
#include "qlp_text.h"

using namespace qlp;

// Exercises the text helpers and the state parser directly, without a server. Most checks are
// round trips: text is encoded or dumped, read back and compared, so writer and reader must agree
// on special characters. The rest feed broken input and expect a refusal.
TEST(QlpText, XmlTextRoundTripsThroughChildText) {
  const char *texts[] = {"plain", "a<b", "x&y", "]]>", "a]]>b]]>c", ""};
  for (const char *t : texts) {
    for (bool cdata : {false, true}) {
      std::string xml = "<r><v>" + XmlText(t, cdata) + "</v></r>";
      std::string back;
      ASSERT_TRUE(XmlChildText(xml, "v", &back)) << xml;
      EXPECT_EQ(back, t) << xml;
    }
  }
}

TEST(QlpText, ChildTextFindsOnlyTheNamedElement) {
  std::string v;
  // The name volume is also the beginning of volumeName, so a prefix match would wrongly return A.
  EXPECT_TRUE(XmlChildText("<volumeName>A</volumeName><volume>B</volume>", "volume", &v));
  EXPECT_EQ(v, "B");
  EXPECT_TRUE(XmlChildText("<p><![CDATA[<path>x</path>]]></p><path>y</path>", "path", &v));
  EXPECT_EQ(v, "y");
  // Numeric references decode in decimal and hexadecimal (65 is A, hex 42 is B), while an unknown
  // entity stays as written.
  EXPECT_TRUE(XmlChildText("<v>&lt;&#65;&#x42;&bogus;</v>", "v", &v));
  EXPECT_EQ(v, "<AB&bogus;");
  EXPECT_FALSE(XmlChildText("<v>open", "v", &v));
  EXPECT_FALSE(XmlChildText("<v><![CDATA[never closed</v>", "v", &v));
  EXPECT_TRUE(XmlChildText("<v/>", "v", &v));
  EXPECT_EQ(v, "");
}

TEST(QlpText, TokensAndQuoting) {
  std::vector<std::string> tok;
  std::string err;
  ASSERT_TRUE(SplitTokens("trustee \"/a b/\\\"c\" 0x1 n # comment", &tok, &err));
  ASSERT_EQ(tok.size(), 4u);
  EXPECT_EQ(tok[1], "/a b/\"c");
  EXPECT_FALSE(SplitTokens("volume \"open", &tok, &err));
  // Unquoted, the empty text would yield no token, a b would yield two, and #x would be taken as a
  // comment.
  for (const char *t : {"", "a b", "#x", "q\"\\"}) {
    ASSERT_TRUE(SplitTokens(QuoteToken(t), &tok, &err));
    ASSERT_EQ(tok.size(), 1u);
    EXPECT_EQ(tok[0], t);
  }
  // The explicit length 4 keeps the embedded zero byte, which would otherwise end the string.
  EXPECT_EQ(TraceQuote(std::string("a\"\0\n", 4)), "\"a\\\"\\x00\\x0a\"");
}

TEST(QlpState, LoadRefusesBadLinesAndKeepsTheOldState) {
  State s;
  std::string err;
  ASSERT_TRUE(s.Load("volume V /v\n", &err));
  const char *bad[] = {
      "volume V", "volume V rel/path", "volume V /v 12x", "trustee /v/a zz N",
      "trustee rel 1 N", "irf /v", "unknown 1", "volume \"\" /v", "trustee /v 1 \"\"",
  };
  for (const char *line : bad) {
    EXPECT_FALSE(s.Load(line, &err)) << line;
    EXPECT_EQ(err.rfind("line 1: ", 0), 0u) << err;
  }
  ASSERT_EQ(s.volumes().size(), 1u);
  State t;
  ASSERT_TRUE(s.Load("volume V /v//\nvolume \"W X\" / 0x40000000\ntrustee /v/a// 3 N\nirf /v 7\n", &err));
  ASSERT_TRUE(t.Load(s.Dump(), &err)) << s.Dump();
  // Slashes are normalised on loading, so a dump loaded again must give the identical dump.
  EXPECT_EQ(t.Dump(), s.Dump());
  EXPECT_EQ(s.VolumeOfPath("/v/a")->name, "V");  // longest mount point wins over "/"
  EXPECT_EQ(s.VolumeOfPath("/other")->name, "W X");
  std::string path;
  EXPECT_TRUE(s.MapVolumePath("w x", "/etc//f", &path));
  EXPECT_EQ(path, "/etc/f");
}

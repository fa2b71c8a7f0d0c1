// match_test.cc: the wildcard matcher in both modes, each case run in bytes
// and in 32-bit characters. The control rows (exact names) show that the
// answers come from the wildcards, case rules and elements, not the setup.

#include <string>

#include <gtest/gtest.h>

#include "krvut_strings.h"
#include "width_text.h"

namespace {

struct MatchCase {
  int32_t ns;
  const char *pattern;
  const char *name;
  uint32_t mode;
  uint32_t expected;
};

class Matcher : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Matcher, AnswersInBothWidths) {
  const MatchCase &c = GetParam();
  for (int32_t family : {0, 512}) {
    const int32_t ns = c.ns + family;
    WidthText pattern(ns, c.pattern), name(ns, c.name);
    EXPECT_EQ(QZKRMatchName(ns, pattern.p(), name.p(), c.mode), c.expected)
        << "ns " << ns << " pattern '" << c.pattern << "' name '" << c.name << "'";
  }
}

constexpr uint32_t M = QZKR_MATCH, W = QZKR_MATCH_ON_THE_WAY, I = QZKR_MATCH_INSIDE,
                   N = QZKR_MATCH_NONE;

INSTANTIATE_TEST_SUITE_P(
    Cases, Matcher,
    ::testing::Values(
        // Mode 0: whole names.
        MatchCase{4, "report.txt", "report.txt", 0, M},  // control
        MatchCase{4, "*.TXT", "report.txt", 0, M},       // case ignored
        MatchCase{4, "r?port.*", "REPORT.DOC", 0, M},
        MatchCase{4, "r?port", "rport", 0, N},           // '?' is exactly one
        MatchCase{4, "a*b*c", "aXXbYYc", 0, M},
        MatchCase{4, "a*b*c", "aXXbYY", 0, N},
        MatchCase{4, "**x", "abx", 0, M},
        MatchCase{2, "*.txt", "a.TXT", 0, N},            // NFS names keep case
        MatchCase{2, "*.txt", "a.txt", 0, M},
        MatchCase{2, "/home/*/f", "/home/u/f", 0, M},
        MatchCase{2, "/home/*", "/home/u/f", 0, N},      // '*' stays in its element
        MatchCase{2, "/home/u/", "/home/u", 0, M},       // trailing separator ignored
        MatchCase{2, "/home/u", "/home/u/f", 0, N},      // mode 0 has no "inside"
        // Mode 1: paths.
        MatchCase{2, "/home/u/docs", "/home/u/docs", 1, M},
        MatchCase{2, "/home/u/docs", "/home", 1, W},
        MatchCase{2, "/home/*/docs", "/home/anna", 1, W},
        MatchCase{2, "/home/u", "/home/u/docs/a", 1, I},
        MatchCase{2, "/home/*", "/home/u/docs", 1, I},
        MatchCase{2, "/home/u", "/var", 1, N},
        MatchCase{2, "/home/u/docs", "/home/x", 1, N},
        MatchCase{2, "/", "/etc", 1, I},
        MatchCase{4, "VOL:", "VOL:dir/sub", 1, I},
        MatchCase{4, "vol:dir", "VOL:", 1, W},
        MatchCase{1, "VOL::a:b", "vol::a", 1, W},       // MAC separators
        MatchCase{1, "VOL::a", "VOL::a:b", 1, I}),
    [](const ::testing::TestParamInfo<MatchCase> &info) {
      return "row" + std::to_string(info.index);
    });

TEST(Matcher, NullArgumentsMatchNothing) {
  EXPECT_EQ(QZKRMatchName(2, nullptr, "a", 0), QZKR_MATCH_NONE);
  EXPECT_EQ(QZKRMatchName(2, "a", nullptr, 1), QZKR_MATCH_NONE);
}

// A pattern of many stars against a long name that fails at its end must
// not take exponential time.
TEST(Matcher, ManyStarsStayFast) {
  std::string pattern;
  for (int i = 0; i < 60; ++i) pattern += "*a";
  pattern += "b";
  std::string name(3000, 'a');
  EXPECT_EQ(QZKRMatchName(4, pattern.c_str(), name.c_str(), 0), QZKR_MATCH_NONE);
}

}  // namespace

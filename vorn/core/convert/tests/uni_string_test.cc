// uni_string_test.cc: growth of the wide-string record, and texts that
// point into the string they change (freed too early, ASan reports it).

#include <gtest/gtest.h>

#include <string>

#include "uni_string.h"

namespace {

// Frees the string at the end of a test.
struct Holder {
  UniString *s = nullptr;
  ~Holder() { UniString_Free(&s); }
};

std::wstring Text(UniString *s) { return s == nullptr ? L"<null>" : std::wstring(s->text); }

TEST(UniStringTest, ReserveRules) {
  Holder h;
  const struct {
    uint32_t ask;
    uint32_t capacityAfter;
    bool keepsRecord;
  } kSteps[] = {
      {0, 512, false},   // from nothing: 0 + 512
      {100, 512, true},  // already large enough
      {512, 512, true},  // exactly large enough: same record
      {0, 1024, false},  // current + 512
      {2000, 2000, false},
  };
  for (const auto &step : kSteps) {
    SCOPED_TRACE(step.ask);
    UniString *before = h.s;
    ASSERT_NE(UniString_Reserve(&h.s, step.ask), nullptr);
    EXPECT_EQ(h.s->capacity, step.capacityAfter);
    if (step.keepsRecord) {
      EXPECT_EQ(h.s, before);
    }
  }

  Holder small;
  for (uint32_t ask = 1; ask <= 4; ++ask) {
    ASSERT_NE(UniString_Reserve(&small.s, ask), nullptr);
    EXPECT_EQ(small.s->capacity, 4u);
  }
  EXPECT_EQ(UniString_Reserve(nullptr, 8), nullptr);
}

TEST(UniStringTest, ReserveZeroOnCapacity100GivesCapacity612AndKeepsText) {
  Holder h;
  ASSERT_NE(UniString_Reserve(&h.s, 100), nullptr);
  ASSERT_NE(UniString_Set(&h.s, L"keep", -1), nullptr);
  ASSERT_EQ(h.s->capacity, 100u);
  ASSERT_NE(UniString_Reserve(&h.s, 0), nullptr);
  EXPECT_EQ(h.s->capacity, 612u);
  EXPECT_EQ(Text(h.s), L"keep");
}

TEST(UniStringTest, SetLengths) {
  Holder h;
  ASSERT_NE(UniString_Set(&h.s, L"abcd", -1), nullptr);  // whole text
  EXPECT_EQ(Text(h.s), L"abcd");
  ASSERT_NE(UniString_Set(&h.s, L"wxyz", 8), nullptr);  // 2 characters
  EXPECT_EQ(Text(h.s), L"wx");
  ASSERT_NE(UniString_Set(&h.s, L"q", 0), nullptr);
  EXPECT_EQ(Text(h.s), L"");
  EXPECT_EQ(UniString_Set(&h.s, nullptr, -1), nullptr);
  EXPECT_EQ(Text(h.s), L"") << "a refused text leaves the string alone";

  // A longer text grows the record and replaces it.
  const std::wstring longText(300, L'z');
  ASSERT_NE(UniString_Set(&h.s, longText.c_str(), -1), nullptr);
  EXPECT_EQ(Text(h.s), longText);
  EXPECT_GE(h.s->capacity, 300u * 4);
}

TEST(UniStringTest, AppendGrowsAndTerminates) {
  Holder h;
  ASSERT_NE(UniString_Append(&h.s, L"a", -1), nullptr);  // from nothing
  ASSERT_NE(UniString_Append(&h.s, L"bc", -1), nullptr);
  EXPECT_EQ(Text(h.s), L"abc");
  ASSERT_NE(UniString_Append(&h.s, L"defg", 4), nullptr);  // one character
  EXPECT_EQ(Text(h.s), L"abcd");
  std::wstring expected = L"abcd";
  for (int i = 0; i < 1000; ++i) {
    ASSERT_NE(UniString_Append(&h.s, L"x", -1), nullptr);
    expected += L'x';
  }
  EXPECT_EQ(Text(h.s), expected);
  EXPECT_EQ(UniString_Append(&h.s, nullptr, -1), nullptr);
  EXPECT_EQ(UniString_Append(nullptr, L"x", -1), nullptr);
}

// Appending or setting from the string's own characters while it grows.
TEST(UniStringTest, TextInsideTheStringSurvivesGrowth) {
  Holder h;
  ASSERT_NE(UniString_Set(&h.s, L"ab", -1), nullptr);
  ASSERT_NE(UniString_Append(&h.s, h.s->text, -1), nullptr);
  EXPECT_EQ(Text(h.s), L"abab");
  ASSERT_NE(UniString_Set(&h.s, h.s->text + 1, -1), nullptr);
  EXPECT_EQ(Text(h.s), L"bab");
}

TEST(UniStringTest, JoinSkipsNullTexts) {
  Holder h;
  ASSERT_NE(UniString_Join(4, &h.s, L"a", L"b", nullptr, L"cd"), nullptr);
  EXPECT_EQ(Text(h.s), L"abcd");
  ASSERT_NE(UniString_Join(1, &h.s, L"only"), nullptr);
  EXPECT_EQ(Text(h.s), L"only");
  EXPECT_EQ(UniString_Join(0, &h.s, L"x"), nullptr);
  EXPECT_EQ(UniString_Join(2, &h.s, nullptr, L"x"), nullptr);
}

TEST(UniStringTest, FreeClearsThePointer) {
  UniString *s = nullptr;
  ASSERT_NE(UniString_Set(&s, L"x", -1), nullptr);
  UniString_Free(&s);
  EXPECT_EQ(s, nullptr);
  UniString_Free(&s);  // twice is harmless
  UniString_Free(nullptr);
}

}  // namespace

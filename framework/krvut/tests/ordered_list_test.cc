// ordered_list_test.cc: ordered lists keep entries in append order with
// their name space, copy the names, and free everything on destroy.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krvut_names.h"

namespace {

TEST(OrderedList, EntriesComeBackInOrderAndDestroyEmptiesTheList) {
  QZKRList list;
  ASSERT_EQ(QZKRInitList(&list), 0u);
  EXPECT_EQ(QZKRGetListHead(&list), nullptr);
  std::string first = "/home/a";
  ASSERT_EQ(QZKRAppendToList(&list, first.c_str(), 2), 0u);
  first[1] = 'X';  // the list holds its own copy
  const char32_t wide[] = U"/w";
  ASSERT_EQ(QZKRAppendToList(&list, wide, 514), 0u);
  ASSERT_EQ(QZKRAppendToList(&list, "VOL:", 4), 0u);

  std::vector<int32_t> spaces;
  const QZKRListEntry *e = QZKRGetListHead(&list);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "/home/a");
  for (; e; e = e->next) spaces.push_back(e->nameSpace);
  EXPECT_EQ(spaces, (std::vector<int32_t>{2, 514, 4}));
  const QZKRListEntry *w = QZKRGetListHead(&list)->next;
  EXPECT_EQ(w->nameBytes, 8u);
  EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t *>(w->name)), U"/w");
  EXPECT_EQ(list.count, 3u);

  ASSERT_EQ(QZKRDestroyList(&list), 0u);
  EXPECT_EQ(QZKRGetListHead(&list), nullptr);
  EXPECT_EQ(QZKRAppendToList(&list, "again", 2), 0u);  // usable after destroy
  QZKRDestroyList(&list);
}

TEST(OrderedList, UninitialisedHeaderIsRefused) {
  QZKRList list{};
  EXPECT_EQ(QZKRAppendToList(&list, "x", 2), UTIL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(QZKRGetListHead(&list), nullptr);
  EXPECT_EQ(QZKRAppendToList(nullptr, "x", 2), UTIL_ERR_INVALID_PARAMETER);
}

}  // namespace

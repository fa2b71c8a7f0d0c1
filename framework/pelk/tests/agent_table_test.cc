// agent_table_test.cc: the daemon's table of loaded agents and its listing.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pelk.h"

namespace {

// Adds, finds, lists and removes agents in one table that outlives a single test, so each test
// removes what it added. The two integers are never read; their addresses serve as distinct
// library handles. The listing test also checks the text a requester would get, with one line per
// agent in the order of adding.
int gHandleA, gHandleB;

TEST(AgentTable, AddFindRemove) {
  ASSERT_EQ(VORNTableAddEntry("vornfs", "--vornMode=Dual", &gHandleA), PELK_OK);
  // Names compare ignoring case, so this is a duplicate despite its different options and handle.
  EXPECT_EQ(VORNTableAddEntry("VORNFS", "", &gHandleB), PELK_ERR_ENTRY_EXISTS);

  void* handle = nullptr;
  EXPECT_EQ(VORNTableFindEntry("vornfs", 0, &handle), PELK_OK);
  EXPECT_EQ(handle, &gHandleA);
  // A null handle pointer is accepted, which lets a caller ask just whether the agent is loaded.
  EXPECT_EQ(VORNTableFindEntry("VornFS", 0, nullptr), PELK_OK);
  EXPECT_EQ(VORNTableFindEntry("vornvdx", 0, &handle), PELK_ERR_ENTRY_NOT_FOUND);
  EXPECT_EQ(VORNTableFindEntry(nullptr, 0, &handle), PELK_ERR_ENTRY_NOT_FOUND);

  EXPECT_EQ(VORNTableRemoveEntry("vornvdx"), PELK_ERR_ENTRY_NOT_FOUND);
  EXPECT_EQ(VORNTableRemoveEntry("vornfs"), PELK_OK);
  EXPECT_EQ(VORNTableFindEntry("vornfs", 0, nullptr), PELK_ERR_ENTRY_NOT_FOUND);
  // A removed agent can be loaded again.
  EXPECT_EQ(VORNTableAddEntry("vornfs", nullptr, &gHandleB), PELK_OK);
  EXPECT_EQ(VORNTableRemoveEntry("vornfs"), PELK_OK);
}

TEST(AgentTable, RefusesBadEntriesAndASeventeenthAgent) {
  EXPECT_EQ(VORNTableAddEntry(nullptr, "", &gHandleA), PELK_ERR_INVALID_PARAMETER);
  EXPECT_EQ(VORNTableAddEntry("", "", &gHandleA), PELK_ERR_INVALID_PARAMETER);
  EXPECT_EQ(VORNTableAddEntry(std::string(256, 'a').c_str(), "", &gHandleA), PELK_ERR_INVALID_PARAMETER);
  // 2,048 characters leave no room for a terminator in 2,048 bytes; the listing test below adds
  // 2,040 successfully.
  EXPECT_EQ(VORNTableAddEntry("a", std::string(2048, 'o').c_str(), &gHandleA), PELK_ERR_INVALID_PARAMETER);

  for (int i = 0; i < PELK_AGENT_SLOTS; ++i)
    ASSERT_EQ(VORNTableAddEntry(("agent" + std::to_string(i)).c_str(), "", &gHandleA), PELK_OK);
  EXPECT_EQ(VORNTableAddEntry("onemore", "", &gHandleA), PELK_ERR_TABLE_FULL);
  for (int i = 0; i < PELK_AGENT_SLOTS; ++i)
    EXPECT_EQ(VORNTableRemoveEntry(("agent" + std::to_string(i)).c_str()), PELK_OK);
}

TEST(AgentTable, ListingHoldsWholeLinesOnly) {
  char text[PELK_MESSAGE_TEXT_SIZE];
  // The junk fill proves that an empty table still yields a terminated empty string.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(GetLoadedVORNs(text, sizeof text), 0u);
  EXPECT_STREQ(text, "");

  ASSERT_EQ(VORNTableAddEntry("vornfs", "--vornMode=Linux -x", &gHandleA), PELK_OK);
  ASSERT_EQ(VORNTableAddEntry("quillpost", "", &gHandleB), PELK_OK);
  EXPECT_EQ(GetLoadedVORNs(text, sizeof text), 2u);
  // An agent without options gets no trailing blank after its name.
  EXPECT_STREQ(text, "vornfs --vornMode=Linux -x\nquillpost\n");

  // A buffer that only fits the first line gets exactly that line.
  char small[30];
  // The first line takes 27 characters plus the terminator, 28 of 30 bytes; the second needs 10
  // more.
  EXPECT_EQ(GetLoadedVORNs(small, sizeof small), 1u);
  EXPECT_STREQ(small, "vornfs --vornMode=Linux -x\n");
  char tiny[3] = {'x', 'x', 'x'};
  EXPECT_EQ(GetLoadedVORNs(tiny, sizeof tiny), 0u);
  EXPECT_STREQ(tiny, "");
  EXPECT_EQ(GetLoadedVORNs(nullptr, 10), 0u);

  // Long options of many agents never overrun the 2,048-byte reply text.
  std::string longOptions(2040, 'o');
  ASSERT_EQ(VORNTableAddEntry("big", longOptions.c_str(), &gHandleA), PELK_OK);
  // The line for "big" is 4 + 2,040 + 1 = 2,045 characters, which would fit alone but not after
  // the 37 already written.
  EXPECT_EQ(GetLoadedVORNs(text, sizeof text), 2u);  // "big" no longer fits
  EXPECT_LT(std::strlen(text), sizeof text);

  EXPECT_EQ(VORNTableRemoveEntry("vornfs"), PELK_OK);
  EXPECT_EQ(VORNTableRemoveEntry("quillpost"), PELK_OK);
  EXPECT_EQ(VORNTableRemoveEntry("big"), PELK_OK);
}

}  // namespace

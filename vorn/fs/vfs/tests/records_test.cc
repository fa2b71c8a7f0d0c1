// records_test.cc: the operation tables as start-up fills them.

#include <gtest/gtest.h>

#include "fs_table.h"
#include "sized_alloc.h"
#include "vfs.h"
#include "vorn_error.h"
#include "zinfo.h"

// Checks the two operation tables that FS_InitFSTables fills: a slot with no real operation behind
// it must still hold a function that answers with a fixed code. Both table tests run the
// initialiser themselves, so neither depends on the other's order. The last test covers the
// restore-record buffer, which the caller frees.
TEST(FSTables, BothInstancesCarryVersion3AndEverySlot) {
  FS_InitFSTables();
  for (const FSTable *t : {&DRAVFSTable, &VFSFSTable}) {
    EXPECT_EQ(t->version, FS_TABLE_VERSION);
    const void *const *slot = reinterpret_cast<const void *const *>(
        reinterpret_cast<const uint8_t *>(t) + offsetof(FSTable, SetScanMatchAttributes));
    // The slots are read as one pointer array from SetScanMatchAttributes on, so those members
    // must stay contiguous and pointer-sized.
    for (uint32_t i = 0; i < FS_TABLE_SLOTS; ++i) EXPECT_NE(slot[i], nullptr) << "slot " << i;
  }
  EXPECT_EQ(VFSFSTable.GetInfo, &FS_VFS_GetInfo);
  EXPECT_EQ(VFSFSTable.AllocInfoBuffer, DRAVFSTable.AllocInfoBuffer);
}

TEST(FSTables, DravSlotsNotBuiltAnswerNotSupported) {
  FS_InitFSTables();
  EXPECT_EQ(DRAVFSTable.Close(nullptr, 0), FS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(DRAVFSTable.InfoGetFileName(nullptr, 0), nullptr);
  EXPECT_EQ(VFSFSTable.IsArchiveStatusSupported(), VORN_ERR_NO_SUCH_PROPERTY);
  EXPECT_EQ(VFSFSTable.GetDirSpaceRestriction(nullptr, nullptr), FS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VFSFSTable.LockStream(nullptr, 0, 0, 0, 0, 0), VORN_ERR_DATA_SET_IN_USE);
  EXPECT_EQ(VFSFSTable.GetCompressedFileSize(nullptr), 0xFFFFFFFFu);
  // Slots 19 and 31 of the VFS instance never reach the DRAV module.
  EXPECT_EQ(VFSFSTable.SetFileEntryInfo(nullptr, 0x2, 0, 0x20, 0), 0u);
  EXPECT_EQ(VFSFSTable.SetNameSpaceName(nullptr, 2, L"x"), 0u);
}

TEST(FSTables, AllocInfoBufferIsAZeroedRestoreRecord) {
  void *buffer = nullptr;
  int32_t size = 0;
  void *block = FS_AllocInfoBuffer(&buffer, &size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block, buffer);
  EXPECT_EQ(size, 1592);
  // Offset 1588 is 1592 - 4, so this samples the zeroing close to the end of the record.
  EXPECT_EQ(static_cast<uint8_t *>(block)[1588], 0);
  MemFree(block);
}

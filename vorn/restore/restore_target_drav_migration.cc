// restore_target_drav_migration.cc: how a migrated file (one whose data a
// migration service keeps on secondary storage) is restored onto a DRAV
// volume: with its data, or as a stub that keeps the file's logical size
// and none of its bytes, so that the service recalls them from its own
// store. The choice is made when the entry is made, from what the backup
// holds, whether the target existed, the open mode and whether the volume
// takes migrated files at all.

#include <string.h>

#include "debug_log.h"
#include "drav_fs.h"
#include "restore_target_drav_internal.h"
#include "vorn_error.h"

namespace restore {
namespace drav_target {

namespace {

// Further streams a migration service keeps its stub information in.
constexpr const char *kStubStreams[] = {"CaminosoftRTDM", "DM_Target", "CVFSDMStub"};

}  // namespace

uint32_t isMigrationEnabled(const std::string &path, uint32_t *enabled) {
  DravVolumeFacts facts;
  if (FindDravVolume(path, &facts)) *enabled = facts.migrationEnabled ? 1 : 0;
  VORN_DEBUG_EXIT(0u);
  return 0;
}

bool MigrationAsked(const RestoreEntry &e) {
  return !e.isDirectory && !e.serverSpecific && (e.header.migrated || e.header.haveMigrationKey);
}

uint32_t dravMigration(DataSetRecord *dataSet, RestoreState *state, bool exists) {
  const DataSetHeaderFacts &header = state->entry.header;
  DravMigration &m = state->target.migration;
  uint32_t result = 0;
  const DataSetRecord *named = dataSet->restoreParent != nullptr ? dataSet->restoreParent : dataSet;
  if (header.stubOnly && header.haveMigrationKey) {
    result = VORN_ERR_CREATE_FILE;
  } else {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "%s",
                     (named->nameFlags & RESTORE_NAME_CHECKED) != 0 ? "rename restore\n"
                                                                     : "In place restore\n");
    if (exists) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "%s", "dataset exists\n");
      if (header.stubOnly) {
        result = VORN_ERR_DATA_SET_EXCLUDED;  // a stub never replaces a file
      } else {
        m.restoreData = true;
        VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "%s", "setting dSet->ResPDataStream=TRUE\n");
      }
    } else {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "%s", "dataset does not exist\n");
      if ((dataSet->restoreMode & kModeRestoreMigratedData) != 0 && !header.stubOnly) {
        m.restoreData = true;
      } else {
        VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "%s", "no include mig data or stub only backup\n");
        // A volume the restore knows nothing of takes no stub.
        uint32_t enabled = 0;
        result = isMigrationEnabled(state->target.path, &enabled);
        if (result == 0 && enabled == 0) result = VORN_ERR_CREATE_FILE;
        if (result == 0) m.restoreData = false;
      }
    }
  }
  if (result == 0) {
    m.decided = true;
    m.stub = !m.restoreData;
  } else {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "migrated file %s not restored: %x\n",
                     state->target.path.c_str(), result);
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

uint32_t SetStubSize(DataSetRecord *dataSet, RestoreState *state) {
  DravMigration &m = state->target.migration;
  if (!m.stub || m.logicalSizeSet) return 0;
  const uint64_t key = dataSet->fileHandle.streams[0].handle.drav.key;
  if (key == 0 || FS_SetLogicalEOF(key, state->entry.header.expandedSize) != 0) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot set the logical size of the stub %s\n",
                     state->target.path.c_str());
    return VORN_ERR_CREATE_FILE;
  }
  m.logicalSizeSet = true;
  return 0;
}

bool StubStreamWritten(const RestoreEntry &e, const std::string &streamName) {
  if (e.header.stubOnly) return true;
  for (const char *name : kStubStreams)
    if (streamName == name) return true;
  return false;
}

}  // namespace drav_target
}  // namespace restore

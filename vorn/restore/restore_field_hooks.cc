// restore_field_hooks.cc: the restore unit's fields of restore jobs and data
// sets, handed to the backup unit that creates and destroys the records.

#include "backup_unit_calls.h"
#include "restore_job.h"

namespace {

const RestoreFieldHooks kRestoreFieldHooks = {
    JOB_CreateRestoreFields,
    JOB_DestroyRestoreFields,
    DSET_CreateRestoreFields,
    DSET_DestroyRestoreFields,
};

}  // namespace

extern "C" void RESTORE_InstallFieldHooks(void) { JOB_SetRestoreFieldHooks(&kRestoreFieldHooks); }

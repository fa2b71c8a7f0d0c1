// backup_target_calls.cc: the table of target-service calls the backup
// engine goes through; by default the transport's calls.

#include "client_backup.h"
#include "client_connection.h"
#include "krv_wire_client.h"

namespace {

const BackupTargetCalls kTransportCalls = {
    QZKRTSScanDataSetBegin,     QZKRTSScanDataSetContinue, QZKRTSScanNextDataSet,
    QZKRTSScanDataSetEnd,       QZKRTSOpenDataSetForBackup, QZKRTSReadDataSet,
    QZKRTSCloseDataSet,         QZKRTSGetNameSpaceTypeInfo, QZKRTSSeparateDataSetName,
    ReconnectAfterFailover,     KRVSendCloseDataSet,       KRVTakeCloseResult,
};

BackupTargetCalls g_calls = kTransportCalls;

}  // namespace

extern "C" {

void SetBackupTargetCalls(const BackupTargetCalls *calls) {
  g_calls = calls != nullptr ? *calls : kTransportCalls;
}

const BackupTargetCalls *GetBackupTargetCalls(void) { return &g_calls; }

}  // extern "C"

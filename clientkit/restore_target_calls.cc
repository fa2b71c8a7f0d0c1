// restore_target_calls.cc: the table of target-service calls the restore
// engine goes through; by default the transport's calls.

#include "client_restore.h"
#include "krv_wire_client.h"

namespace {

const RestoreTargetCalls kTransportCalls = {
    QZKRTSSetRestoreOptions,      QZKRTSOpenDataSetForRestore, QZKRTSWriteDataSet,
    QZKRTSCloseDataSet,           QZKRTSGetNameSpaceTypeInfo,  KRVSendOpenDataSetForRestore,
    KRVSendChainedWrite,          KRVSendCloseDataSet,         KRVTakeSentResult,
    KRVSendChainedClose,          KRVSetStopCode,
};

RestoreTargetCalls g_calls = kTransportCalls;

}  // namespace

extern "C" {

void SetRestoreTargetCalls(const RestoreTargetCalls *calls) {
  g_calls = calls != nullptr ? *calls : kTransportCalls;
}

const RestoreTargetCalls *GetRestoreTargetCalls(void) { return &g_calls; }

}  // extern "C"

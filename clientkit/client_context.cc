// client_context.cc: creating and freeing the ClientContext, its options
// and the default scan control.

#include "client_context.h"

#include <stdlib.h>
#include <string.h>

#include "client_names.h"

extern "C" {

// Builds and tears down the client's working context: structures are zeroed first, then given the
// defaults that must be set explicitly. CreateClientContext prepares the embedded scan control
// through InitScanControl, and after a failed allocation hands the half-built context to
// FreeClientContext, which copes with null members. The reconnect policy is made separately and is
// freed with the context whose reconnectPolicy points to it.
void InitScanControl(ScanControl *scanControl) {
  if (scanControl == nullptr) return;
  memset(scanControl, 0, sizeof(*scanControl));
  scanControl->bufferSize = CLIENT_SCAN_CONTROL_SIZE;
  scanControl->controlSize = CLIENT_SCAN_CONTROL_CONTROL_SIZE;
  scanControl->scanType = CLIENT_SCAN_TYPE_DEFAULT;
  scanControl->childTerminalNameOnly = 1;
  scanControl->createSkippedDataSetsFile = 1;
  scanControl->scanChildNameSpace = -1;
  scanControl->returnNameSpace = -1;
}

ReconnectPolicy *CreateReconnectPolicy(void) {
  auto *policy = static_cast<ReconnectPolicy *>(calloc(1, sizeof(ReconnectPolicy)));
  if (policy == nullptr) return nullptr;
  policy->tries = 10;
  policy->pauseSeconds = 30;
  policy->firstWaitMinutes = 1;
  return policy;
}

ClientContext *CreateClientContext(void) {
  auto *ctx = static_cast<ClientContext *>(calloc(1, sizeof(ClientContext)));
  if (ctx == nullptr) return nullptr;
  // The zero left by calloc is standard input's descriptor, so the no-archive mark has to be set
  // explicitly.
  ctx->archiveFd = CLIENT_NO_ARCHIVE;
  ctx->dataBuffer = static_cast<uint8_t *>(malloc(CLIENT_DATA_BUFFER_SIZE));
  ctx->backupOptions = static_cast<BackupOptions *>(calloc(1, sizeof(BackupOptions)));
  ctx->restoreOptions = static_cast<RestoreOptions *>(calloc(1, sizeof(RestoreOptions)));
  if (ctx->dataBuffer == nullptr || ctx->backupOptions == nullptr ||
      ctx->restoreOptions == nullptr) {
    FreeClientContext(ctx);
    return nullptr;
  }
  ctx->backupOptions->writeArchive = 1;
  ctx->backupOptions->volumeNumber = 1;
  ctx->restoreOptions->overwrite = 1;
  ctx->restoreOptions->effectiveOverwrite = 1;
  ctx->restoreOptions->volumeNumber = 1;
  InitScanControl(&ctx->scanControl);
  return ctx;
}

// Neither the connection nor the archive descriptor is closed here; a caller that needs them
// closed does so while the context still exists.
void FreeClientContext(ClientContext *ctx) {
  if (ctx == nullptr) return;
  free(ctx->selectionList);
  free(ctx->dataBuffer);
  free(ctx->reconnectPolicy);
  // startNames is reached through backupOptions, so it is freed first; the null test covers a
  // context whose creation failed midway.
  if (ctx->backupOptions != nullptr) free(ctx->backupOptions->startNames);
  free(ctx->backupOptions);
  if (ctx->restoreOptions != nullptr) FreeRenameList(ctx->restoreOptions->renameList);
  free(ctx->restoreOptions);
  free(ctx->checkpointName);
  // The archive buffers are freed by the session's end; these catch a
  // session that never ended.
  free(ctx->transferBuffer);
  free(ctx->sessionHeaderBlock);
  free(ctx->trailerBlock);
  free(ctx->mediaHeaderBlock);
  free(ctx->tbHeader.bytes);
  // recordHeader lies inside the context, so what it holds is released before the context's own
  // memory goes.
  QZKRReleaseRecordHeaderInfo(&ctx->recordHeader);
  // The credential must not outlive the context in freed memory.
  explicit_bzero(&ctx->password, sizeof(ctx->password));
  free(ctx);
}

}  // extern "C"

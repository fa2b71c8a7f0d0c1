// daemon_core.cc: the data requester record's calls the daemon makes at
// start-up and shutdown: responder registration, the join of the default
// resource, removal of the record, and the orderly end of the daemon.

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "pelk.h"
#include "pelk_core.h"
#include "pelk_daemon.h"
#include "pelk_transport.h"

namespace {

bool IsOwnRecord(const PELKDataRequester *record) {
  return record != nullptr && record == pelk_core::OwnRequester() &&
         record->tag == PELK_REQUESTER_TAG;
}

}  // namespace

extern "C" uint32_t w32pelk_RegisterSvcTypes(PELKResponder *responder, uint32_t types) {
  if (responder == nullptr || responder != pelk_core::OwnResponder() ||
      responder->tag != PELK_RESPONDER_TAG || types == 0)
    return PELK_ERR_INVALID_PARAMETER;
  responder->serviceTypes |= types;
  return PELK_OK;
}

extern "C" uint32_t ProcessJoinEvent(uint32_t /*reserved*/, const PELKResourceRecord *resource) {
  PELKDataRequester *record = pelk_core::OwnRequester();
  if (resource == nullptr || record->tag != PELK_REQUESTER_TAG ||
      resource->tag != PELK_RESOURCE_TARGET_ARRIVED ||
      resource->transportCount == 0 || resource->transportCount > PELK_RESOURCE_TRANSPORTS)
    return PELK_ERR_INVALID_PARAMETER;
  // The caller holds the record's mutex (the daemon's start-up does).
  std::memcpy(&record->joined, resource, sizeof record->joined);
  record->joined.name[sizeof record->joined.name - 1] = '\0';
  record->flags |= 1u;
  return PELK_OK;
}

extern "C" uint32_t PELKGetJoinedResource(PELKResourceRecord *resource) {
  if (resource == nullptr) return PELK_ERR_INVALID_PARAMETER;
  PELKDataRequester *record = pelk_core::OwnRequester();
  if (pthread_mutex_lock(&record->mutex) != 0) return PELK_ERR_INVALID_PARAMETER;
  uint32_t rc = PELK_ERR_ENTRY_NOT_FOUND;
  if (record->tag == PELK_REQUESTER_TAG && (record->flags & 1u) != 0) {
    std::memcpy(resource, &record->joined, sizeof *resource);
    rc = PELK_OK;
  }
  pthread_mutex_unlock(&record->mutex);
  return rc;
}

extern "C" uint32_t W32pelk_Delete(PELKDataRequester *record) {
  if (!IsOwnRecord(record)) return PELK_ERR_INVALID_PARAMETER;
  pthread_mutex_lock(&record->mutex);
  record->flags = 0;
  std::memset(&record->joined, 0, sizeof record->joined);
  record->tag = 0;
  pthread_mutex_unlock(&record->mutex);
  pelk_core::OwnResponder()->serviceTypes = 0;
  pelk = nullptr;
  return PELK_OK;
}

extern "C" void PELKWipePassphrase(void) {
  size_t len = strnlen(privateKeyPasswd, sizeof privateKeyPasswd);
  // volatile so the first pass is not dropped as a dead store.
  volatile char *p = privateKeyPasswd;
  for (size_t i = 0; i < len; ++i) p[i] = '\0';
  for (size_t i = 0; i < len; ++i) p[i] = 'x';
  privateKeyPasswd[sizeof privateKeyPasswd - 1] = '\0';
}

extern "C" void LNX_SigTermHandler(int32_t status) {
  KRLogMessage(PELK_LOG_INFO, "PELK", "PELK going down");
  // Sessions first, so no call is inside an agent while it shuts down.
  PELKTransportShutdown();
  for (auto &agent : pelk_core::TakeAllAgents()) {
    void *sym = agent.second ? dlsym(agent.second, "VORNShutdown") : nullptr;
    if (sym == nullptr) continue;
    auto shutdown = reinterpret_cast<int32_t (*)(void)>(sym);
    int32_t rc = shutdown();
    KRLogMessage(PELK_LOG_INFO, "PELK", "VORN %s shut down (%d)", agent.first.c_str(), rc);
    // The library itself stays mapped until the process ends: exit-time
    // destructors of an agent that was just shut down must not run twice.
  }
  DeinitPelkSslServer();
  destroy_queue();
  if (pelk != nullptr) W32pelk_Delete(pelk);
  DeleteSharedData(1);
  ErasePidFile();
  EraseUDSSocketFile();
  PELKWipePassphrase();
  KRLogMessage(PELK_LOG_INFO, "PELK", "PELK is down");
  KRCloseLog();
  DeInitKRVDebug();
  std::exit(status & 0xFF);
}

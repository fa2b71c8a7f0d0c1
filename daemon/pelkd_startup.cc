// pelkd_startup.cc: the pid file and the default resource record the
// daemon joins once its services are up.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pelk.h"
#include "pelk_daemon.h"
#include "pelkd.h"

namespace {

// Holds the daemon's pid file open between two calls and builds its default resource record.
// CreatePidFile has to succeed first, because WritePidFile writes through the stream left in
// gPidFile and then closes it. InitializeDefaultResource is independent of both and hands over its
// result in defResource.
FILE *gPidFile = nullptr;

}  // namespace

extern "C" int32_t CreatePidFile(void) {
  unlink(kPelkdPidFile);
  if (createDirPath(kPelkdPidFile) != PELK_OK) {
    perror("pelkd:pidFile");
    return -1;
  }
  // With this mask fopen creates the file with mode 0600, so only its owner can read or write it.
  mode_t old = umask(077);
  gPidFile = std::fopen(kPelkdPidFile, "w");
  umask(0);
  (void)old;
  if (gPidFile == nullptr) {
    perror("pelkd:pidFile");
    return -1;
  }
  return 0;
}

extern "C" int32_t WritePidFile(int32_t pid) {
  if (gPidFile == nullptr) return -1;
  int n = std::fprintf(gPidFile, "%d", pid);
  // The number may sit in the stream's buffer until fclose, so a full disk can show up only in
  // this result.
  int closed = std::fclose(gPidFile);
  gPidFile = nullptr;
  return (n > 0 && closed == 0) ? 0 : -1;
}

extern "C" uint32_t InitializeDefaultResource(void) {
  auto *record = static_cast<PELKResourceRecord *>(std::calloc(1, sizeof(PELKResourceRecord)));
  if (record == nullptr) {
    FlogError_(__func__, __LINE__, "calloc", PELK_ERR_NO_MEMORY, 0);
    return PELK_ERR_NO_MEMORY;
  }
  uint8_t address[16] = {};
  char text[129] = "";
  if (GetAgentIPAddress(address, text) == 0) {
    Ftrack_(__func__, __LINE__, "Cannot get the primary IP Address..\n", 0x40);
    std::free(record);
    return PELK_ERR_NO_ADDRESS;
  }
  record->tag = PELK_RESOURCE_TARGET_ARRIVED;
  std::memcpy(record->name, text, sizeof record->name);
  record->name[sizeof record->name - 1] = '\0';
  uint32_t count = 0;
  PELKTransportEntry &tcp = record->transports[count++];
  std::memcpy(tcp.name, "TCP", 4);
  tcp.kind = 4;
  std::memcpy(tcp.address, address + 4, 4);  // the address word of the record
  if (useUDS) {
    PELKTransportEntry &uds = record->transports[count++];
    std::memcpy(uds.name, "UDS", 4);
    uds.kind = 0;
  }
  record->transportCount = count;
  // The previous record is freed only once the new one is complete, so the error returns above
  // leave defResource as it was.
  std::free(defResource);
  defResource = record;
  return PELK_OK;
}

// sidf_name_space_message.cc: the read log entry of a data set whose MAC or
// NFS information cannot be had. The read worker hands the read log text on
// to the connection's error log, so the section's absence is explained
// there.

#include <cstring>

#include "error_log.h"
#include "message_catalogue.h"
#include "sidf_characteristics.h"

namespace {

constexpr uint32_t kMessageNameSpaceInfo = 46;
constexpr size_t kNameLimit = 4096;  // a name is counted only this far

}  // namespace

extern "C" void SIDF_LogNameSpaceInfoError(DataSetRecord *dataSet, uint32_t code,
                                           uint32_t labelMessage) {
  if (dataSet == nullptr) return;
  const char *name = DSET_GetDisplayName(dataSet->serverSpecific, dataSet->byteFullPath);
  const char *label = GetMessageText(labelMessage);
  if (name == nullptr) name = "";
  if (label == nullptr) label = "";
  const uint32_t extra =
      static_cast<uint32_t>(strnlen(name, kNameLimit) + strnlen(label, kNameLimit));
  const bool locked =
      dataSet->logLock != nullptr && TrackedMutex_Lock(dataSet->logLock, __func__, __LINE__) == 0;
  LogErrorToBuffer(reinterpret_cast<MessageBuffer *>(&dataSet->readLog), extra,
                   kMessageNameSpaceInfo, code, label, name);
  if (locked) TrackedMutex_Unlock(dataSet->logLock);
}

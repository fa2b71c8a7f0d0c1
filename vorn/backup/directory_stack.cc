// directory_stack.cc: the directory stack that lets the scan worker walk
// depth first and come back, and the first data set of a resource.
//
// A frame owns the open listing it saved; a pop whose EndScan fails leaves
// the frame in place, so the stack never loses an open listing.

#include <string.h>
#include <wchar.h>

#include "backup_job.h"
#include "debug_log.h"
#include "sized_alloc.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace {

wchar_t *CopyWide(const wchar_t *text) {
  if (text == nullptr) return nullptr;
  size_t length = wcslen(text);
  auto *copy = static_cast<wchar_t *>(MemCalloc(length + 1, sizeof(wchar_t)));
  if (copy != nullptr) wmemcpy(copy, text, length);
  return copy;
}

bool HasOpenListing(const JobScanState &state) {
  return state.scanHandle != -1 || state.scanKey != 0;
}

void FreeFrame(DirectoryFrame *frame) {
  if (frame == nullptr) return;
  if (frame->streamSlot != nullptr) MemFree(frame->streamSlot->valueBuffer);
  MemFree(frame->streamSlot);
  MemFree(frame->directoryName);
  MemFree(frame->state.currentPath);
  MemFree(frame->fullPath);
  MemFree(frame);
}

}  // namespace

extern "C" {

uint32_t JOB_PushDirectory(JobRecord *job) {
  if (job == nullptr) return VORN_ERR_INVALID_PARAMETER;
  auto *frame = static_cast<DirectoryFrame *>(MemCalloc(1, sizeof(DirectoryFrame)));
  if (frame == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  JobScanState &state = job->scanState;
  frame->state = state;
  frame->streamSlot = static_cast<StreamEntry *>(MemCalloc(1, sizeof(StreamEntry)));
  wchar_t *freshPath = CopyWide(state.currentPath);
  if (frame->streamSlot == nullptr || (state.currentPath != nullptr && freshPath == nullptr)) {
    MemFree(freshPath);
    MemFree(frame->streamSlot);
    MemFree(frame);
    return VORN_ERR_OUT_OF_MEMORY;
  }
  if (state.streamSlot != nullptr) *frame->streamSlot = *state.streamSlot;
  // The frame now owns the listing, the directory name and the path.
  frame->directoryName = state.directoryName;
  frame->scanWord = state.scanWord;
  frame->pathPrefixLength = job->pathPrefixLength;
  memcpy(frame->pathLengths, job->pathLengths, sizeof(frame->pathLengths));
  if (job->pathPrefix != nullptr) {
    // prefix + directory name + "/": where the walk resumes after the pop.
    const wchar_t *name = state.directoryName != nullptr ? state.directoryName : L"";
    size_t length = job->pathPrefixLength + wcslen(name) + 1;
    frame->fullPath = static_cast<wchar_t *>(MemCalloc(length + 1, sizeof(wchar_t)));
    if (frame->fullPath == nullptr) {
      MemFree(freshPath);
      MemFree(frame->streamSlot);
      MemFree(frame);
      return VORN_ERR_OUT_OF_MEMORY;
    }
    wmemcpy(frame->fullPath, job->pathPrefix, job->pathPrefixLength);
    wcscat(frame->fullPath, name);
    wcscat(frame->fullPath, L"/");
  }
  frame->next = job->dirStack;
  job->dirStack = frame;

  uint32_t nameSpace = state.nameSpace;
  StreamEntry *slot = state.streamSlot;
  uint64_t openKey = state.openKey;
  memset(&state, 0, sizeof(state));
  state.nameSpace = nameSpace;
  state.streamSlot = slot;
  state.openKey = openKey;
  state.scanHandle = -1;
  state.currentPath = freshPath;
  memcpy(state.infoWords, frame->state.infoWords, sizeof(state.infoWords));
  state.resourceName = frame->state.resourceName;
  state.wholeResource = frame->state.wholeResource;
  if (slot != nullptr) memset(slot, 0, sizeof(*slot));
  return 0;
}

uint32_t JOB_PopDirectory(JobRecord *job) {
  if (job == nullptr || job->dirStack == nullptr) return VORN_ERR_INVALID_PARAMETER;
  JobScanState &state = job->scanState;
  if (job->fsTable != nullptr && job->fsTable->version == FS_TABLE_VERSION &&
      HasOpenListing(state) && job->fsTable->EndScan != nullptr) {
    if (job->fsTable->EndScan(&state.context) != 0) return VORN_ERR_SCAN_FAILED;
  }
  DirectoryFrame *frame = job->dirStack;
  job->dirStack = frame->next;
  StreamEntry *slot = state.streamSlot;
  if (slot != nullptr) {
    MemFree(slot->valueBuffer);
    *slot = *frame->streamSlot;
    frame->streamSlot->valueBuffer = nullptr;
  }
  MemFree(state.currentPath);
  MemFree(state.directoryName);
  MemFree(state.bytePath);
  state = frame->state;
  state.streamSlot = slot;
  state.directoryName = frame->directoryName;
  frame->directoryName = nullptr;
  frame->state.currentPath = nullptr;  // now the job's again
  job->pathPrefixLength = frame->pathPrefixLength;
  if (job->pathPrefix != nullptr) job->pathPrefix[job->pathPrefixLength] = L'\0';
  for (uint32_t i = 0; i < JOB_NAME_SPACES; ++i) {
    if (i == 3 || job->paths[i] == nullptr) continue;
    job->pathLengths[i] = frame->pathLengths[i];
    job->paths[i][job->pathLengths[i]] = L'\0';
  }
  FreeFrame(frame);
  return 0;
}

void JOB_ReleaseDirFrames(JobRecord *job) {
  if (job == nullptr) return;
  while (job->dirStack != nullptr) {
    DirectoryFrame *frame = job->dirStack;
    job->dirStack = frame->next;
    if (job->fsTable != nullptr && job->fsTable->EndScan != nullptr && HasOpenListing(frame->state))
      job->fsTable->EndScan(&frame->state.context);
    MemFree(frame->state.bytePath);
    FreeFrame(frame);
  }
}

uint32_t JOB_GetInfoAboutFirstDataSetEx(JobRecord *job, uint32_t *answer) {
  if (job == nullptr || answer == nullptr) return VORN_ERR_INVALID_PARAMETER;
  *answer = 0;
  const FSTable *table = job->fsTable;
  if (table == nullptr || table->GetInfo == nullptr || job->entryInfo == nullptr) {
    VORN_DEBUG_PRINT(DBG_SCANS, 3, "%s", "Failed to get info.\n");
    return VORN_ERR_INTERNAL;
  }
  // The VFS layer takes an information mask in this word (the whole scan
  // set, as a listing step fills); the name-space word would ask for the
  // name alone and leave the root without its attributes.
  uint64_t request = table == &VFSFSTable ? ZINFO_MASK_SCAN : job->scanState.nameSpace;
  if (table->GetInfo(&job->scanState.handle, request, job->entryInfoCapacity,
                     job->entryInfo) != 0) {
    VORN_DEBUG_PRINT(DBG_SCANS, 3, "%s", "Failed to get info.\n");
    return VORN_ERR_INTERNAL;
  }
  const auto *info = reinterpret_cast<const zInfo *>(job->entryInfo);
  uint32_t attributes = info->attributes;
  bool isDirectory = (attributes & ZATTR_DIRECTORY) != 0;
  if (job->scanState.wholeResource != 0) {
    job->scanState.directoryRoot = 1;
  } else if (!isDirectory) {
    job->singleFile = 1;
    if (job->pathPrefix != nullptr && job->pathPrefixLength > 0)
      job->pathPrefix[--job->pathPrefixLength] = L'\0';
    for (uint32_t i = 0; i < JOB_NAME_SPACES; ++i) {
      if (i == 3 || job->paths[i] == nullptr || job->pathLengths[i] == 0) continue;
      job->paths[i][--job->pathLengths[i]] = L'\0';
    }
  } else {
    job->scanState.directoryRoot = 1;
  }
  uint32_t scanType = job->scanControl != nullptr ? job->scanControl->scanType : 0;
  bool hidden = (attributes & ZATTR_HIDDEN) != 0, system = (attributes & ZATTR_SYSTEM) != 0;
  bool excluded = isDirectory ? (((scanType & 0x8u) && hidden) || ((scanType & 0x20u) && system))
                              : (((scanType & 0x4u) && hidden) || ((scanType & 0x10u) && system));
  if ((scanType & 0x3Cu) != 0 && excluded) {
    *answer = 2;
    job->walkWord = 0;
  }
  return 0;
}

// Slot 14 of both tables: the answer is the result (0 scan the root, 2 the
// root is excluded), or the failure code.
uint32_t JOB_GetInfoAboutFirstDataSet(JobRecord *job) {
  uint32_t answer = 0;
  uint32_t code = JOB_GetInfoAboutFirstDataSetEx(job, &answer);
  return code != 0 ? code : answer;
}

}  // extern "C"

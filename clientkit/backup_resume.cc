// backup_resume.cc: the name a backup's scan resumes after when a failover
// took the connection away mid-run.

#include <stdlib.h>
#include <string.h>

#include "backup_internal.h"
#include "krvut_names.h"
#include "krvut_strings.h"

namespace backup {

namespace {

// Keeps the last name a scan delivered as a parent and a child string, and joins them into a
// one-name list from which a scan can continue. Allocate must succeed before Remember, which
// writes into the buffers without a null test. Note captures the name space, order and separators
// once; Remember replaces the strings as names go by, and BuildList combines both.
constexpr size_t kNameStep = 256;

char *CopyOrNull(const char *text) { return text != nullptr ? strdup(text) : nullptr; }

}  // namespace

ResumePoint::~ResumePoint() {
  free(parent_);
  free(child_);
  free(volumeSeparator_);
  free(pathSeparator_);
}

bool ResumePoint::Allocate() {
  parent_ = static_cast<char *>(calloc(1, kNameStep));
  child_ = static_cast<char *>(calloc(1, kNameStep));
  parentCapacity_ = parent_ != nullptr ? kNameStep : 0;
  childCapacity_ = child_ != nullptr ? kNameStep : 0;
  return parent_ != nullptr && child_ != nullptr;
}

// Capacity grows in whole steps: a 256-byte name needs 257 bytes, so (257 + 255) / 256 * 256 gives
// 512. If realloc fails, the old buffer, text and capacity all stay valid.
bool ResumePoint::Store(char **buffer, size_t *capacity, const char *text) {
  size_t need = strlen(text) + 1;
  if (need > *capacity) {
    size_t grown = (need + kNameStep - 1) / kNameStep * kNameStep;
    char *bigger = static_cast<char *>(realloc(*buffer, grown));
    if (bigger == nullptr) return false;
    *buffer = bigger;
    *capacity = grown;
  }
  memcpy(*buffer, text, need);
  return true;
}

void ResumePoint::Note(const void *names) {
  // The first success wins, so the separator copies are made once; a failed read leaves noted_
  // false and a later call tries again.
  if (noted_) return;
  QZKRNameInfo info;
  memset(&info, 0, sizeof(info));
  if (QZKRGetOneName(names, QZKRGetNameListSize(names), &info) != 0) return;
  nameSpace_ = info.nameSpace;
  reverseOrder_ = info.reverseOrder;
  volumeSeparator_ = CopyOrNull(info.volumeSeparator);
  pathSeparator_ = CopyOrNull(info.pathSeparator);
  noted_ = true;
}

bool ResumePoint::Remember(const void *names, bool isParent, bool fullPaths) {
  QZKRNameInfo info;
  memset(&info, 0, sizeof(info));
  // The name in the noted name space, so that the continue call reads it
  // as the scan wrote it.
  if (!noted_ || QZKRGetDataSetName(names, nameSpace_, &info) != 0 || info.name == nullptr) {
    memset(&info, 0, sizeof(info));
    if (QZKRGetOneName(names, QZKRGetNameListSize(names), &info) != 0 || info.name == nullptr)
      return true;  // nothing to remember; the last good name stays
  }
  if (isParent) {
    if (!Store(&parent_, &parentCapacity_, info.name)) return false;
    // A child kept from the previous parent would otherwise be joined to this new one.
    child_[0] = '\0';
  } else {
    if (!Store(&child_, &childCapacity_, info.name)) return false;
    // The child already holds the whole path here, so a kept parent would be put in front of it a
    // second time.
    if (fullPaths) parent_[0] = '\0';
  }
  return true;
}

uint32_t ResumePoint::BuildList(void **list) const {
  *list = nullptr;
  char *joined = nullptr;
  uint32_t code = QZKRCatStrings(&joined, parent_, child_);
  if (code != 0) return code;
  code = QZKRPutOneName(list, nameSpace_, 0, reverseOrder_, volumeSeparator_, pathSeparator_,
                        joined);
  QZKRFreeString(joined);
  return code;
}

}  // namespace backup

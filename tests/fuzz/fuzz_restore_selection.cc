// fuzz_restore_selection.cc: an engine's restore selection list from
// arbitrary bytes, turned into the eight restore selection lists, and every
// accepted entry compared with fixed paths and with the other entries by
// the four rules (resource prefix, directory, file name, path/file). The
// list is copied into a buffer of exactly its declared size, so a read past
// it is caught.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krvut.h"
#include "restore_selection_internal.h"

using namespace restore_selection;

namespace {

constexpr int kLists = 8;
const char *const kPaths[] = {"/", "/home", "/home/u/f.txt", "VOL:/DIR/A", "/d/a/", ""};

void Compare(int32_t type, const std::string &entry, const std::string &path) {
  volatile bool sink = IsResourcePrefix(type, entry, path);
  sink = MatchesDirectory(type, entry, path);
  sink = MatchesFileName(type, entry, path);
  sink = MatchPathFile(type, entry, path, entry).bothMatched;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 65535) return 0;
  std::vector<uint8_t> list(data, data + size);
  const uint16_t declared = static_cast<uint16_t>(size);
  memcpy(list.data(), &declared, 2);  // the transport checks the size word against the frame
  QZKRList lists[kLists];
  for (QZKRList &l : lists) QZKRInitList(&l);
  BuildSelectionLists(lists, list.data());
  for (const QZKRList &l : lists) {
    for (const QZKRListEntry *e = QZKRGetListHead(&l); e != nullptr; e = e->next) {
      const int32_t type = CompareType(e->nameSpace);
      if (type < 0) continue;  // the rules refuse other name spaces before comparing
      const std::string entry = EntryText(e);
      for (const char *path : kPaths) Compare(type, entry, path);
      for (const QZKRList &other : lists)
        for (const QZKRListEntry *o = QZKRGetListHead(&other); o != nullptr; o = o->next)
          if (CompareType(o->nameSpace) == type) Compare(type, entry, EntryText(o));
    }
  }
  for (QZKRList &l : lists) QZKRDestroyList(&l);
  return 0;
}

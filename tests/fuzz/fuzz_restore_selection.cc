// fuzz_restore_selection.cc: an engine's restore selection list from
// arbitrary bytes, turned into the eight restore selection lists, and every
// accepted entry compared with fixed paths and with the other entries by
// the four rules (resource prefix, directory, file name, path/file).
// Contracts: the builder ends and gives back what it made (LeakSanitizer
// checks each run), every entry is terminated, and the rules never read
// past a text. The list is copied into a buffer of exactly its declared
// size. Seeds: selection lists of every type, written by the framework's
// name writer.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "krvut.h"
#include "restore_selection_internal.h"

using namespace restore_selection;

namespace {

constexpr int kLists = 8;
constexpr size_t kMostComparisons = 4096;
const char *const kPaths[] = {"/", "/home", "/home/u/f.txt", "VOL:/DIR/A", "/d/a/", ""};

void Compare(int32_t type, const std::string &entry, const std::string &path) {
  volatile bool sink = IsResourcePrefix(type, entry, path);
  sink = MatchesDirectory(type, entry, path);
  sink = MatchesFileName(type, entry, path);
  sink = MatchPathFile(type, entry, path, entry).bothMatched;
  (void)sink;
}

void WriteSeeds() {
  const struct {
    int32_t nameSpace;
    int32_t type;
    const char *name;
  } entries[] = {{2, 2, "/home"},      {2, 3, "/data"},   {2, 4, "/d/a"},    {2, 5, "/d"},
                 {2, 8, "*.tmp"},      {2, 9, "*.txt"},   {2, 16, "/d/a"},   {2, 17, "/e/b"},
                 {0, 4, "vol:"},       {0, 9, "A*.TXT"},  {258, 17, "/x/y"}, {1, 4, "MAC:a:b"}};
  void *list = nullptr;
  QZKRNameCursor *cursor = nullptr;
  bool first = true;
  for (const auto &e : entries) {
    const char *volume = e.nameSpace == 0 ? ":" : nullptr;
    const uint32_t rc =
        first ? QZKRPutFirstName(&list, e.nameSpace, e.type, 0, volume, "/", e.name, &cursor)
              : QZKRPutNextName(&list, cursor, e.nameSpace, e.type, 0, volume, "/", e.name);
    if (rc != UTIL_OK) fuzz::Broken("the name writer writes a seed list");
    first = false;
  }
  QZKRCloseName(cursor);
  fuzz::WriteSeed("restore-lists", std::string(static_cast<const char *>(list),
                                               QZKRGetNameListSize(list)));
  std::free(list);
}

}  // namespace

KRV_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 65535) return 0;
  std::vector<uint8_t> list(data, data + size);
  const uint16_t declared = static_cast<uint16_t>(size);
  std::memcpy(list.data(), &declared, 2);  // the transport checks the size word against the frame
  QZKRList lists[kLists];
  for (QZKRList &l : lists) QZKRInitList(&l);
  (void)BuildSelectionLists(lists, list.data());
  size_t compared = 0;
  for (const QZKRList &l : lists) {
    for (const QZKRListEntry *e = QZKRGetListHead(&l); e != nullptr; e = e->next) {
      for (uint32_t i = 0; i < KRsizeOfChar(e->nameSpace); ++i)
        fuzz::Expect(e->name[e->nameBytes + i] == '\0', "a list entry is terminated");
      const int32_t type = CompareType(e->nameSpace);
      if (type < 0) continue;  // the rules refuse other name spaces before comparing
      const std::string entry = EntryText(e);
      for (const char *path : kPaths) Compare(type, entry, path);
      for (const QZKRList &other : lists)
        for (const QZKRListEntry *o = QZKRGetListHead(&other);
             o != nullptr && compared < kMostComparisons; o = o->next, ++compared)
          if (CompareType(o->nameSpace) == type) Compare(type, entry, EntryText(o));
    }
  }
  for (QZKRList &l : lists) QZKRDestroyList(&l);
  return 0;
}

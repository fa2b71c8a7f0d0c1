// fuzz_selection_list.cc: the backup's selection-list builder over an
// engine's list from arbitrary bytes, then the name operations the scan
// runs on what it built: every entry normalised again (FixDirectoryPath,
// in place and into a holder) and matched against fixed paths and against
// the other entries (MatchSelectionName). Contracts: the builder ends and
// gives back what it made (LeakSanitizer checks each run), every entry is
// terminated in its name space's width, the matcher leaves pattern and path
// as they came, and a normalised path never grows.
//
// The list is copied into a buffer of exactly its declared size.
// Seeds: selection lists written by the framework's name writer.

#include <cstdlib>

#include "backup_job.h"
#include "fuzz_support.h"
#include "krvut.h"
#include "selection_list.h"

namespace {

const char *const kPaths[] = {"/", "/home", "/home/u/f.txt", "VOL:DIR/A", "/d/a/", "DATA:"};

std::string Terminated(const QZKRListEntry *e) {
  const uint32_t width = KRsizeOfChar(e->nameSpace);
  const std::string text(e->name, e->nameBytes);
  for (uint32_t i = 0; i < width; ++i)
    fuzz::Expect(e->name[e->nameBytes + i] == '\0', "a list entry is terminated");
  return text + std::string(width, '\0');
}

// A path of the entry's width from an ASCII text.
std::string InWidth(const char *ascii, uint32_t width) {
  std::string out;
  for (const char *p = ascii; *p != '\0'; ++p) {
    out += *p;
    out.append(width - 1, '\0');
  }
  return out + std::string(width, '\0');
}

void Match(int32_t nameSpace, const std::string &pattern, const std::string &path) {
  std::string p = pattern, q = path;
  (void)MatchSelectionName(nameSpace, p.data(), q.data());
  fuzz::Expect(p == pattern && q == path, "the matcher leaves pattern and path as they came");
}

void WriteSeeds() {
  const struct {
    int32_t nameSpace;
    int32_t type;
    const char *path;
  } entries[] = {{2, 2, "/home/u"}, {2, 3, "/home/u/tmp"}, {4, 8, "VOL:DIR/file"},
                 {2, 16, "/home/u/a.txt"}, {2, 17, "/var/log/x"}, {0, 4, "DATA:"}};
  void *list = nullptr;
  QZKRNameCursor *cursor = nullptr;
  bool first = true;
  for (const auto &e : entries) {
    const char *volume = e.nameSpace == 4 ? ":" : nullptr;
    const uint32_t rc =
        first ? QZKRPutFirstName(&list, e.nameSpace, e.type, 0, volume, "/", e.path, &cursor)
              : QZKRPutNextName(&list, cursor, e.nameSpace, e.type, 0, volume, "/", e.path);
    if (rc != UTIL_OK) fuzz::Broken("the name writer writes a seed list");
    first = false;
  }
  QZKRCloseName(cursor);
  const uint32_t size = QZKRGetNameListSize(list);
  fuzz::WriteSeed("lists", std::string(static_cast<const char *>(list), size));
  std::free(list);
}

}  // namespace

KRV_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 65535) return 0;
  std::vector<uint8_t> list(data, data + size);
  const uint16_t declared = static_cast<uint16_t>(size);
  std::memcpy(list.data(), &declared, 2);  // the transport checks the size word against the frame
  auto *job = static_cast<JobRecord *>(std::calloc(1, sizeof(JobRecord)));
  if (job == nullptr) return 0;
  (void)BuildSelectionList(job, list.data());
  size_t compared = 0;
  for (const QZKRList &l : job->selectionLists) {
    for (const QZKRListEntry *e = QZKRGetListHead(&l); e != nullptr; e = e->next) {
      const std::string entry = Terminated(e);
      const uint32_t width = KRsizeOfChar(e->nameSpace);
      std::string inPlace = entry;
      if (FixDirectoryPath(inPlace.data(), e->nameSpace, nullptr) != nullptr)
        fuzz::Expect(inPlace.size() == entry.size(), "normalising in place never grows");
      void *holder = nullptr;
      std::string copy = entry;
      (void)FixDirectoryPath(copy.data(), e->nameSpace, &holder);
      QZKRFreeString(holder);
      for (const char *path : kPaths) Match(e->nameSpace, entry, InWidth(path, width));
      for (const QZKRList &other : job->selectionLists)
        for (const QZKRListEntry *o = QZKRGetListHead(&other); o != nullptr && compared < 4096;
             o = o->next, ++compared)
          if (o->nameSpace == e->nameSpace) Match(e->nameSpace, entry, Terminated(o));
    }
  }
  for (QZKRList &l : job->selectionLists)
    if (l.magic != 0) QZKRDestroyList(&l);
  std::free(job);
  return 0;
}

// qlp_faults.h: the fault switches of the QLP stand-in. A fault is set by the
// option --fault or the control command "fault", both with the same words:
//
//   NAME [VALUE] [kind=KIND[,KIND...]] [count=N]
//
// kind limits the fault to requests of those kinds (list, view, modify, add,
// delete, scan, other; rpc = add,delete,scan; xml = list,view,modify; any);
// count limits it to the next N requests it applies to (default: until
// "clear"). Names and values are listed in README.md. Several faults may be
// active at once; each request takes every active fault that applies.
//
// Thread-safety: none; the server holds its state lock around every use.

#ifndef STANDINS_QLP_QLP_FAULTS_H_
#define STANDINS_QLP_QLP_FAULTS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qlp {

// Request kinds, as bits of a fault's kind mask.
enum RequestKind : uint32_t {
  kKindList = 0x1,
  kKindView = 0x2,
  kKindModify = 0x4,
  kKindAdd = 0x8,
  kKindDelete = 0x10,
  kKindScan = 0x20,
  kKindOther = 0x40,  // unknown verb or console request, malformed payload
  kKindAny = 0x7F,
};
const char *RequestKindName(uint32_t kind);

enum class FaultName {
  kRefuse,       // [MS] stop listening (for MS milliseconds, else until clear)
  kHang,         // [S] read the request, never answer; close after S seconds (30)
  kDelay,        // MS wait before answering
  kStatus,       // N answer status N (the payload is still sent)
  kEmpty,        // answer no payload (header length 0)
  kScanCount,    // N write N as the trustee count of a scan reply
  kCdata,        // every XML text in CDATA sections
  kEmptyVolume,  // an empty <volume/> element first in the volume list
  kShort,        // [N] send only N bytes (6) of the reply header, then close
  kBadMagic,     // a wrong magic in the reply header
  kBadLength,    // [N] announce length N (0xFFFFFFFF), send the real payload
  kClose,        // [N] send the header and N payload bytes (half), then close
  kSplit,        // [N] send the payload in pieces of N bytes (7), 2 ms apart
};

struct Fault {
  FaultName name = FaultName::kStatus;
  bool hasValue = false;
  uint32_t value = 0;
  uint32_t kinds = kKindAny;
  int64_t remaining = -1;  // requests left; -1 = until cleared
  std::chrono::steady_clock::time_point until{};  // refuse with a time
};

// Parses the words after "fault" (or of one --fault value).
bool ParseFault(const std::vector<std::string> &words, Fault *fault, std::string *error);

// What the faults that apply to one request ask of its reply.
struct AppliedFaults {
  std::string names;  // comma-separated, for the trace
  int32_t hangSeconds = -1;
  uint32_t delayMs = 0;
  bool setStatus = false;
  uint32_t status = 0;
  bool empty = false;
  bool setScanCount = false;
  uint32_t scanCount = 0;
  bool cdata = false;
  bool emptyVolume = false;
  int32_t shortBytes = -1;
  bool badMagic = false;
  bool setLength = false;
  uint32_t length = 0;
  int64_t closeAfter = -1;  // payload bytes; -2 = half the payload
  uint32_t split = 0;
};

class FaultSet {
 public:
  void Add(const Fault &fault) { faults_.push_back(fault); }
  void Clear() { faults_.clear(); }
  // True while a refuse fault is active (an expired timed one is dropped).
  bool Refusing();
  // Collects the faults that apply to a request of this kind and counts them
  // down.
  AppliedFaults Take(uint32_t kind);

 private:
  std::vector<Fault> faults_;
};

}  // namespace qlp

#endif  // STANDINS_QLP_QLP_FAULTS_H_

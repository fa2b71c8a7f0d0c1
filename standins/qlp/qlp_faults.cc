// qlp_faults.cc: parsing and applying the QLP stand-in's fault switches.

#include "qlp_faults.h"

#include <string_view>

#include "qlp_text.h"

namespace qlp {

namespace {

// Turns fault words into Fault values and works out what the active ones ask of a request.
// ParseFault looks the first word up in kNames and reads the rest as a value, a kind mask or a
// count. FaultSet keeps the parsed faults in the order they were added. Its owner polls Refusing()
// to decide whether to listen at all and calls Take() once per request, which merges the matching
// faults into one AppliedFaults and uses up their counts.
struct NameRow {
  const char *word;
  FaultName name;
  bool valueRequired;
  bool valueAllowed;
};

// ParseFault and FaultWord both search this table, so a fault without a row here could not be set
// and would be traced as "?".
constexpr NameRow kNames[] = {
    {"refuse", FaultName::kRefuse, false, true},
    {"hang", FaultName::kHang, false, true},
    {"delay", FaultName::kDelay, true, true},
    {"status", FaultName::kStatus, true, true},
    {"empty", FaultName::kEmpty, false, false},
    {"scancount", FaultName::kScanCount, true, true},
    {"cdata", FaultName::kCdata, false, false},
    {"emptyvolume", FaultName::kEmptyVolume, false, false},
    {"short", FaultName::kShort, false, true},
    {"badmagic", FaultName::kBadMagic, false, false},
    {"badlen", FaultName::kBadLength, false, true},
    {"close", FaultName::kClose, false, true},
    {"split", FaultName::kSplit, false, true},
};

struct KindRow {
  const char *word;
  uint32_t bits;
};

constexpr KindRow kKinds[] = {
    {"list", kKindList},     {"view", kKindView},   {"modify", kKindModify},
    {"add", kKindAdd},       {"delete", kKindDelete}, {"scan", kKindScan},
    {"other", kKindOther},   {"any", kKindAny},
    {"rpc", kKindAdd | kKindDelete | kKindScan},
    {"xml", kKindList | kKindView | kKindModify},
};

const char *FaultWord(FaultName name) {
  for (const NameRow &row : kNames)
    if (row.name == name) return row.word;
  return "?";
}

// Ors together the bits of comma-separated kind words: "list,scan" gives 0x1 | 0x20 = 0x21. Empty
// text or an unknown word fails, and *bits may then hold a partial mask.
bool ParseKinds(std::string_view text, uint32_t *bits) {
  *bits = 0;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view word = text.substr(0, comma);
    bool found = false;
    for (const KindRow &row : kKinds)
      if (word == row.word) {
        *bits |= row.bits;
        found = true;
      }
    if (!found) return false;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return *bits != 0;
}

}  // namespace

// Expects a single kind bit; a combined mask falls through to "other".
const char *RequestKindName(uint32_t kind) {
  switch (kind) {
    case kKindList: return "list";
    case kKindView: return "view";
    case kKindModify: return "modify";
    case kKindAdd: return "add";
    case kKindDelete: return "delete";
    case kKindScan: return "scan";
    default: return "other";
  }
}

bool ParseFault(const std::vector<std::string> &words, Fault *fault, std::string *error) {
  if (words.empty()) {
    *error = "fault: missing name";
    return false;
  }
  const NameRow *row = nullptr;
  for (const NameRow &r : kNames)
    if (words[0] == r.word) row = &r;
  if (!row) {
    *error = "fault: unknown name '" + words[0] + "'";
    return false;
  }
  // Filled in locally and copied out at the end, so a failed parse leaves *fault untouched.
  Fault f;
  f.name = row->name;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string &w = words[i];
    uint32_t n = 0;
    if (w.rfind("kind=", 0) == 0) {
      if (!ParseKinds(std::string_view(w).substr(5), &f.kinds)) {
        *error = "fault: bad kind in '" + w + "'";
        return false;
      }
    } else if (w.rfind("count=", 0) == 0) {
      // Zero is refused because Take counts down only values above zero: a remaining of 0 would
      // never run out.
      if (!ParseU32(std::string_view(w).substr(6), &n) || n == 0) {
        *error = "fault: bad count in '" + w + "'";
        return false;
      }
      f.remaining = n;
    } else if (row->valueAllowed && !f.hasValue && ParseU32(w, &n)) {
      f.hasValue = true;
      f.value = n;
    } else {
      *error = "fault " + words[0] + ": unexpected '" + w + "'";
      return false;
    }
  }
  if (row->valueRequired && !f.hasValue) {
    *error = "fault " + words[0] + ": a value is required";
    return false;
  }
  // The period starts at parsing, not when the fault is added to a set.
  if (f.name == FaultName::kRefuse && f.hasValue)
    f.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(f.value);
  *fault = f;
  return true;
}

bool FaultSet::Refusing() {
  auto now = std::chrono::steady_clock::now();
  bool refusing = false;
  // Walks the whole list instead of stopping at the first match, so that every expired refuse is
  // dropped. One without a value has no deadline and stays until Clear().
  for (auto it = faults_.begin(); it != faults_.end();) {
    if (it->name == FaultName::kRefuse) {
      if (it->hasValue && now >= it->until) {
        it = faults_.erase(it);
        continue;
      }
      refusing = true;
    }
    ++it;
  }
  return refusing;
}

// Where two matching faults set the same field the later one wins, though both appear in names.
AppliedFaults FaultSet::Take(uint32_t kind) {
  AppliedFaults a;
  for (auto it = faults_.begin(); it != faults_.end();) {
    Fault &f = *it;
    // Refuse concerns the listener and is handled by Refusing(), so it is neither named nor
    // counted down here.
    if (f.name == FaultName::kRefuse || (f.kinds & kind) == 0) {
      ++it;
      continue;
    }
    if (!a.names.empty()) a.names.push_back(',');
    a.names += FaultWord(f.name);
    switch (f.name) {
      case FaultName::kRefuse: break;
      case FaultName::kHang: a.hangSeconds = f.hasValue ? static_cast<int32_t>(f.value) : 30; break;
      case FaultName::kDelay: a.delayMs = f.value; break;
      case FaultName::kStatus: a.setStatus = true; a.status = f.value; break;
      case FaultName::kEmpty: a.empty = true; break;
      case FaultName::kScanCount: a.setScanCount = true; a.scanCount = f.value; break;
      case FaultName::kCdata: a.cdata = true; break;
      case FaultName::kEmptyVolume: a.emptyVolume = true; break;
      // Capped at 11 so that the 12-byte reply header is never complete: a value of 20 sends 11
      // bytes.
      case FaultName::kShort: a.shortBytes = f.hasValue ? static_cast<int32_t>(f.value < 12 ? f.value : 11) : 6; break;
      case FaultName::kBadMagic: a.badMagic = true; break;
      case FaultName::kBadLength: a.setLength = true; a.length = f.hasValue ? f.value : 0xFFFFFFFFu; break;
      case FaultName::kClose: a.closeAfter = f.hasValue ? static_cast<int64_t>(f.value) : -2; break;
      // A value of 0 becomes 7, because 0 in this field means no splitting.
      case FaultName::kSplit: a.split = f.hasValue && f.value > 0 ? f.value : 7; break;
    }
    // With count=2 the value goes 2, 1, 0 and the fault is dropped after its second matching
    // request. The default of -1 fails the first test and stays.
    if (f.remaining > 0 && --f.remaining == 0) {
      it = faults_.erase(it);
      continue;
    }
    ++it;
  }
  return a;
}

}  // namespace qlp

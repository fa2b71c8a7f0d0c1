// dispatcher.cc: see dispatcher.h.
//
// Each argument gets a small store: the word the agent reads or writes, or
// a copy of what the client sent (texts get their terminator here, so the
// agent never reads past what arrived). Bulk data the client writes is
// handed to the agent in place in the request frame; data the agent reads
// goes into one scratch buffer the session reuses.

#include "dispatcher.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "krv_wire.h"
#include "pelk.h"
#include "module_gate.h"
#include "operation_table.h"
#include "wire_codec.h"

namespace krv {
namespace {

// The address an out-only held pointer starts at, so "left alone" can be
// told from "set".
uint8_t gUntouched;

}  // namespace

struct ArgStore {
  alignas(8) uint8_t word[8] = {};  // scalar the agent reads or writes, host order
  std::string copy;                  // texts, lists, records, credentials
  void* ptr = nullptr;               // what a T** argument points at
  void* initial = nullptr;
  uint32_t capacity = 0;             // room of an out buffer
  bool present = false;
};

namespace {

uint64_t LoadWord(const uint8_t* p, unsigned width) {
  switch (width) {
    case 1: return *p;
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, p, 8); return v; }
  }
}

void StoreWord(uint8_t* p, uint64_t v, unsigned width) {
  switch (width) {
    case 1: *p = static_cast<uint8_t>(v); break;
    case 2: { uint16_t x = static_cast<uint16_t>(v); std::memcpy(p, &x, 2); break; }
    case 4: { uint32_t x = static_cast<uint32_t>(v); std::memcpy(p, &x, 4); break; }
    default: std::memcpy(p, &v, 8); break;
  }
}

// Bytes of a buffer the agent allocated, from its first word.
size_t GrownSize(const void* p, BufferFormat f) {
  size_t w = LoadU16(p);
  switch (f) {
    case BufferFormat::kSizeWord: return w < 2 ? 2 : w;
    case BufferFormat::kLengthWord: return w + 3;
    case BufferFormat::kCapacityEntries: return 2 + 2 * w;
    default: return 2;
  }
}

// A text arrives without its terminator; a NUL inside would make the agent
// see only the part before it ("krvtest\0junk" would log in as krvtest).
bool HasNul(const uint8_t* p, uint32_t n) { return n != 0 && std::memchr(p, 0, n) != nullptr; }

void Wipe(std::string* s) {
  if (!s->empty()) explicit_bzero(s->data(), s->size());
}

}  // namespace

// A login that failed, with who tried it from where, so that guessing shows
// in the daemon's log (PAM's own delay and lock-out rules meet it). The user
// name is the text just before the credential; only printable bytes of it
// are written.
void Dispatcher::LogRefusedLogin(const OperationRow& row, const ArgStore* st, uint32_t rc) {
  std::string user;
  for (int i = 0; i < row.argCount && row.args[i].kind != ArgKind::kAuth; ++i)
    if (row.args[i].kind == ArgKind::kText) user = st[i].copy;
  if (user.size() > 64) user.resize(64);
  for (char& c : user)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  KRLogMessage(PELK_LOG_WARNING, "PELK", "login of user \"%s\" from %s failed (0x%08X)",
               user.c_str(), policy_.peer.empty() ? "?" : policy_.peer.c_str(), rc);
}

uint32_t Dispatcher::Run(uint32_t slot, const uint64_t* words) {
  if (gone_ || !EnterModule(module_)) {
    gone_ = true;
    return KRV_ERR_MODULE_GONE;
  }
  // Inside the gate an unload waits for us, so the record cannot vanish
  // between this check and the call; a record retracted (or replaced)
  // meanwhile means the module this session bound to is gone.
  ModuleRecord* now = nullptr;
  if (PELKFindModule(displayName_.c_str(), &now, nullptr) != 0 || now != module_) {
    LeaveModule(module_);
    gone_ = true;
    return KRV_ERR_MODULE_GONE;
  }
  PELKOperation entry = module_->operations ? module_->operations->slots[slot].entry : nullptr;
  const OperationRow* row = FindOperation(slot);
  uint32_t rc = entry && row ? row->invoke(entry, words) : KRV_ERR_EMPTY_SLOT;
  LeaveModule(module_);
  return rc;
}

uint32_t Dispatcher::Call(uint32_t slot, const uint8_t* payload, size_t size,
                          std::vector<uint8_t>* reply, ReplyTail* tail) {
  if (tail) *tail = ReplyTail{};
  const OperationRow* row = FindOperation(slot);
  if (!row || (row->legacy && !policy_.legacyConnect)) return KRV_ERR_EMPTY_SLOT;
  if (row->credential && !policy_.secure) return KRV_ERR_REFUSED;

  ArgStore st[kMaxOperationArgs];
  uint64_t w[kMaxOperationArgs] = {};
  Reader r(payload, size);
  bool bad = false;  // a length that does not match the frame
  bool foreign = false;  // a connection this session did not create

  for (int i = 0; i < row->argCount && r.ok() && !bad; ++i) {
    const ArgSpec& a = row->args[i];
    ArgStore& s = st[i];
    uint32_t v32 = 0;
    uint8_t present = 0;
    switch (a.kind) {
      case ArgKind::kConn:
        r.U32(&v32);
        if (!connections_.count(v32)) foreign = true;
        w[i] = v32;
        continue;
      case ArgKind::kConnUnused:
      case ArgKind::kValue:
        r.U32(&v32);
        w[i] = v32;
        continue;
      case ArgKind::kValueByRef:
        r.U32(&v32);
        StoreWord(s.word, v32, 4);
        s.present = true;
        w[i] = reinterpret_cast<uintptr_t>(s.word);
        continue;
      default:
        break;
    }
    // Every other kind is a pointer that may arrive null.
    if (!r.U8(&present) || present > 1) { bad = true; break; }
    s.present = present;
    if (!present) { w[i] = 0; continue; }
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    switch (a.kind) {
      case ArgKind::kConnNew:
        w[i] = reinterpret_cast<uintptr_t>(s.word);
        break;
      case ArgKind::kConnRelease:
        r.U32(&v32);
        if (!connections_.count(v32)) foreign = true;
        s.capacity = v32;  // the handle as it came; the agent clears the word
        StoreWord(s.word, v32, 4);
        w[i] = reinterpret_cast<uintptr_t>(s.word);
        break;
      case ArgKind::kWordIn:
      case ArgKind::kWordInOut: {
        uint64_t v = 0;
        r.Word(&v, a.size);
        StoreWord(s.word, v, a.size);
        w[i] = reinterpret_cast<uintptr_t>(s.word);
        break;
      }
      case ArgKind::kWordOut:
        w[i] = reinterpret_cast<uintptr_t>(s.word);
        break;
      case ArgKind::kText:
      case ArgKind::kTextInOut:
        if (!r.Blob(&p, &n)) break;
        if (HasNul(p, n)) { bad = true; break; }
        s.copy.assign(reinterpret_cast<const char*>(p), n);  // std::string adds the NUL
        w[i] = reinterpret_cast<uintptr_t>(s.copy.data());
        break;
      case ArgKind::kTextOut:
        // 0xFF never starts a text, so an untouched buffer can be told apart.
        s.copy.assign(a.size, '\xFF');
        w[i] = reinterpret_cast<uintptr_t>(s.copy.data());
        break;
      case ArgKind::kNameList:
        if (!r.Blob(&p, &n)) break;
        if (n < 2 || LoadU16(p) > n) { bad = true; break; }
        s.copy.assign(reinterpret_cast<const char*>(p), n);
        w[i] = reinterpret_cast<uintptr_t>(s.copy.data());
        break;
      case ArgKind::kRecordIn:
        if (!r.Bytes(&p, a.size)) break;
        s.copy.assign(reinterpret_cast<const char*>(p), a.size);
        w[i] = reinterpret_cast<uintptr_t>(s.copy.data());
        break;
      case ArgKind::kAuth:
        if (!r.Blob(&p, &n, 65537)) break;
        if (n < 2 || 2u + LoadU16(p) > n) { bad = true; break; }
        s.copy.assign(reinterpret_cast<const char*>(p), n);
        w[i] = reinterpret_cast<uintptr_t>(s.copy.data());
        break;
      case ArgKind::kDataIn:
        if (!r.Blob(&p, &n, KRV_WIRE_MAX_DATA)) break;
        if (n != w[a.ref]) { bad = true; break; }
        w[i] = reinterpret_cast<uintptr_t>(p);  // in place: the frame outlives the call
        break;
      case ArgKind::kDataOut:
      case ArgKind::kSizedOut: {
        uint64_t room = a.kind == ArgKind::kDataOut
                            ? w[a.ref]
                            : (st[a.ref].present ? LoadWord(st[a.ref].word, 4) : 0);
        if (room > KRV_WIRE_MAX_DATA) { bad = true; break; }
        s.capacity = static_cast<uint32_t>(room);
        if (a.kind == ArgKind::kDataOut) {
          if (scratch_.size() < room) scratch_.resize(room);
          w[i] = reinterpret_cast<uintptr_t>(scratch_.data());
        } else {
          s.copy.assign(room, '\0');
          w[i] = reinterpret_cast<uintptr_t>(s.copy.data());
        }
        break;
      }
      case ArgKind::kActionArg:
        if (ActionTakesText(static_cast<uint32_t>(w[a.ref]))) {
          if (!r.Blob(&p, &n)) break;
          if (HasNul(p, n)) { bad = true; break; }
          s.copy.assign(reinterpret_cast<const char*>(p), n);
          w[i] = reinterpret_cast<uintptr_t>(s.copy.data());
        } else {
          uint64_t v = 0;
          r.U64(&v);
          StoreWord(s.word, v, 8);
          w[i] = reinterpret_cast<uintptr_t>(s.word);
        }
        break;
      case ArgKind::kHeldRecord: {
        s.ptr = &gUntouched;
        if (a.in) {
          uint8_t inner = 0;
          if (!r.U8(&inner) || inner > 1) { bad = true; break; }
          if (inner) {
            if (!r.Blob(&p, &n)) break;
            bool fits = a.size ? n == a.size : (n >= 2 && LoadU16(p) <= n);
            if (!fits) { bad = true; break; }
            s.copy.assign(reinterpret_cast<const char*>(p), n);
            s.ptr = s.copy.data();
          } else {
            s.ptr = nullptr;
          }
        }
        s.initial = s.ptr;
        w[i] = reinterpret_cast<uintptr_t>(&s.ptr);
        break;
      }
      case ArgKind::kGrownBuffer:
        s.ptr = nullptr;  // the agent allocates one of the size it needs
        w[i] = reinterpret_cast<uintptr_t>(&s.ptr);
        break;
      default:
        bad = true;
        break;
    }
  }
  auto wipe_credentials = [&] {
    for (int i = 0; i < row->argCount; ++i)
      if (row->args[i].kind == ArgKind::kAuth) Wipe(&st[i].copy);
  };
  if (bad || !r.ok() || r.left() != 0) {
    wipe_credentials();
    return KRV_ERR_BAD_REQUEST;
  }
  if (foreign) {
    wipe_credentials();
    return KRV_ERR_UNKNOWN_CONNECTION;
  }

  uint32_t rc = Run(slot, w);
  wipe_credentials();
  if (row->credential && rc != 0 && rc != KRV_ERR_MODULE_GONE) LogRefusedLogin(*row, st, rc);
  if (rc == KRV_ERR_EMPTY_SLOT || rc == KRV_ERR_MODULE_GONE) {
    // Nothing reached the agent: free what nothing filled and send no outputs.
    return rc;
  }

  // A delivered count beyond the room given is the agent's fault; the
  // client gets the count of the bytes that really travel.
  for (int i = 0; i < row->argCount; ++i) {
    const ArgSpec& a = row->args[i];
    if (a.kind != ArgKind::kDataOut || !st[i].present || !st[a.count].present) continue;
    if (LoadWord(st[a.count].word, 4) > st[i].capacity) StoreWord(st[a.count].word, st[i].capacity, 4);
  }

  Writer out(reply);
  for (int i = 0; i < row->argCount; ++i) {
    const ArgSpec& a = row->args[i];
    ArgStore& s = st[i];
    switch (a.kind) {
      case ArgKind::kConnNew: {
        if (!s.present) break;
        uint32_t handle = static_cast<uint32_t>(LoadWord(s.word, 4));
        if (rc == 0 && handle != 0) connections_.insert(handle);
        out.U32(handle);
        break;
      }
      case ArgKind::kConnRelease:
        if (!s.present) break;
        if (rc == 0) connections_.erase(s.capacity);
        out.U32(static_cast<uint32_t>(LoadWord(s.word, 4)));
        released_ = true;
        break;
      case ArgKind::kValueByRef:
        out.U32(static_cast<uint32_t>(LoadWord(s.word, 4)));
        break;
      case ArgKind::kWordOut:
      case ArgKind::kWordInOut:
        if (s.present) out.Word(LoadWord(s.word, a.size), a.size);
        break;
      case ArgKind::kTextInOut:
        if (s.present) out.Text(std::string_view(s.copy.c_str()));
        break;
      case ArgKind::kTextOut:
        if (!s.present) break;
        if (static_cast<uint8_t>(s.copy[0]) == 0xFF) {
          out.U8(0);
        } else {
          out.U8(1);
          out.Blob(s.copy.data(), strnlen(s.copy.data(), a.size - 1u));
        }
        break;
      case ArgKind::kDataOut: {
        if (!s.present) break;
        uint64_t got = st[a.count].present ? LoadWord(st[a.count].word, 4) : 0;
        if (tail && i == row->argCount - 1) {
          out.U32(static_cast<uint32_t>(got));
          tail->data = scratch_.data();
          tail->size = got;
        } else {
          out.Blob(scratch_.data(), got);
        }
        break;
      }
      case ArgKind::kSizedOut: {
        if (!s.present) break;
        uint64_t got = rc == 0 && st[a.ref].present ? LoadWord(st[a.ref].word, 4) : 0;
        if (got > s.capacity) got = s.capacity;
        out.Blob(s.copy.data(), got);
        break;
      }
      case ArgKind::kHeldRecord:
        if (!s.present) break;
        if (s.ptr == s.initial) {
          out.U8(1);  // left as the caller had it
        } else if (!s.ptr) {
          out.U8(0);
        } else {
          out.U8(2);
          size_t n = a.size ? a.size : (LoadU16(s.ptr) < 2 ? 2 : LoadU16(s.ptr));
          out.Blob(s.ptr, n);
        }
        break;
      case ArgKind::kGrownBuffer:
        if (!s.present) break;
        if (!s.ptr) {
          out.U8(0);
        } else {
          out.U8(2);
          out.Blob(s.ptr, GrownSize(s.ptr, a.format));
          std::free(s.ptr);  // the agent allocates with the system allocator
        }
        break;
      default:
        break;
    }
  }
  return rc;
}

void Dispatcher::ReleaseAll() {
  for (uint32_t handle : connections_) {
    uint32_t word = handle;
    uint64_t w[kMaxOperationArgs] = {reinterpret_cast<uintptr_t>(&word)};
    // A module that is gone or being unloaded frees them in its shutdown.
    if (Run(1, w) == KRV_ERR_MODULE_GONE) break;
  }
  connections_.clear();
}

}  // namespace krv

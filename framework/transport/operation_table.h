// operation_table.h: the one description of every agent operation the
// transport carries, read by the client stubs (to encode arguments and
// apply outputs) and by the daemon's dispatcher (to rebuild the call and
// encode its outputs). A row lists the kinds of its arguments in call
// order, and the C type of the agent's function in that slot: an agent fills
// the slot with a function of exactly that type. Nothing else in the
// transport knows an operation's signature.
//
// Constant data; safe from any thread.

#ifndef FRAMEWORK_TRANSPORT_OPERATION_TABLE_H_
#define FRAMEWORK_TRANSPORT_OPERATION_TABLE_H_

#include <cstdint>

#include "pelk_module.h"

namespace krv {

constexpr int kMaxOperationArgs = 11;

enum class ArgKind : uint8_t {
  kConn,          // u32 agent connection handle; must belong to the session
  kConnUnused,    // u32 handle the agent does not look at; passed through
  kConnNew,       // u32* out: the connection a connect creates
  kConnRelease,   // u32* in/out: the connection being released
  kValue,         // u32 by value (8- and 16-bit values travel as u32)
  kValueByRef,    // client passes u32 by value, the agent takes a u32* in/out
  kWordIn,        // pointer to a `size`-byte word (2, 4, 8), read only
  kWordOut,       // pointer to a word the agent writes
  kWordInOut,     // pointer to a word read and written
  kText,          // const char*, NUL-terminated
  kTextInOut,     // char*, NUL-terminated, changed in place (never longer)
  kTextOut,       // char*, the agent writes a text of at most `size` bytes
  kNameList,      // const void*, sized by its first u16
  kRecordIn,      // const void*, a fixed record of `size` bytes
  kAuth,          // const void*, u16 length then that many bytes: a credential
  kDataIn,        // const void*, as many bytes as the value of arg `ref`
  kDataOut,       // void*, room for the value of arg `ref`; *arg `count` delivered
  kSizedOut,      // void*, room for *arg `ref` (u32 in/out), written back to it
  kActionArg,     // u64* for most actions, a text for 0x2xxxx actions of arg `ref`
  kHeldRecord,    // T** the agent points at its own buffer (`size` bytes, or a
                  // name list when 0); the client keeps a copy per scan
  kGrownBuffer,   // void** the agent allocates or replaces; `format` sizes it
};

// How a buffer the agent allocates states its size in its first u16.
enum class BufferFormat : uint8_t {
  kNone,
  kSizeWord,         // the word counts the whole buffer in bytes
  kLengthWord,       // the word is the text's length; the buffer is length + 3
  kCapacityEntries,  // the word counts the u16 entries that follow it
};

struct ArgSpec {
  ArgKind kind;
  uint16_t size = 0;     // word width, record size, text room
  int8_t ref = -1;       // related argument (length, sequence, action)
  int8_t count = -1;     // kDataOut: the argument receiving the delivered count
  BufferFormat format = BufferFormat::kNone;
  uint8_t holder = 0;    // kHeldRecord: which of the scan's copies (0 info, 1 names)
  bool in = false;       // kHeldRecord: the agent also reads what the caller holds
};

// Argument of a call as one machine word: values zero-extended, pointers as
// addresses. Both ends convert through it, so a row is all they need.
using ArgWord = uint64_t;

// Calls an agent operation with the row's words, through the operation's own
// function type (never through one type for all, which is undefined).
using OperationInvoker = uint32_t (*)(PELKOperation entry, const ArgWord* words);

// What a parameter of the operation's type is, as the row's check needs it.
enum class ParamShape : uint8_t { kNone, kNarrow, kWide, kPointer };

struct OperationRow {
  const char* name = nullptr;  // the agent's operation name; null for an empty row
  uint8_t argCount = 0;
  ArgSpec args[kMaxOperationArgs] = {};
  bool credential = false;     // carries a password: only over TLS or the local socket
  bool legacy = false;         // the older connect, offered with --legacyconnections
  OperationInvoker invoke = nullptr;
  // The operation type's parameters, checked against the kinds at compile time.
  uint8_t paramCount = 0;
  ParamShape params[kMaxOperationArgs] = {};
};

// kActionArg: true when the action takes a text (paths, code sets) rather
// than a u64.
inline bool ActionTakesText(uint32_t action) { return (action & 0xFFFF0000u) == 0x20000u; }

// Slots the transport itself knows: streamed reads follow an open for
// backup, chained calls take the handle an open gave, and a close or a
// release ends what is kept of a data set.
constexpr uint32_t kReleaseSlot = 1;
constexpr uint32_t kOpenForBackupSlot = 6;
constexpr uint32_t kOpenForRestoreSlot = 7;
constexpr uint32_t kReadSlot = 10;
constexpr uint32_t kWriteSlot = 11;
constexpr uint32_t kCloseSlot = 27;

// The row of a slot; null for a slot outside the table or an empty row.
const OperationRow* FindOperation(uint32_t slot);

// True for the opens whose handle chained calls take.
inline bool OpensDataSet(uint32_t slot) {
  return slot == kOpenForBackupSlot || slot == kOpenForRestoreSlot;
}

// True when the row's first two arguments are a connection and a u32 that
// a chained call may take from the last open (the data set's handle).
inline bool TakesChainedHandle(const OperationRow& row) {
  return row.argCount >= 2 && row.args[0].kind == ArgKind::kConn &&
         (row.args[1].kind == ArgKind::kValue || row.args[1].kind == ArgKind::kValueByRef);
}


}  // namespace krv

#endif  // FRAMEWORK_TRANSPORT_OPERATION_TABLE_H_

// operation_table.cc: the rows of the 64 agent slots. Each row is the
// argument list of the agent operation in that slot, in call order; slots
// without a row answer as empty. Rows are kept in slot order so a reader
// can check them against the agent's own table at a glance.

#include "operation_table.h"

#include <initializer_list>
#include <type_traits>
#include <utility>

#include "krv_wire.h"

// The agent's scan record; only pointers to it pass through here.
struct ScanInformation;

namespace krv {
namespace {

using K = ArgKind;
using F = BufferFormat;

// Calls an operation through its own type: each argument word becomes the
// parameter's type (integers narrowed, pointers from their address), so the
// call is exactly the one the agent's function was compiled for.
template <typename T>
T FromWord(ArgWord w) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(static_cast<uintptr_t>(w));
  } else {
    return static_cast<T>(w);
  }
}

template <typename Signature>
struct Trampoline;
template <typename... P>
struct Trampoline<uint32_t(P...)> {
  static uint32_t Call(PELKOperation entry, const ArgWord* w) {
    return Apply(reinterpret_cast<uint32_t (*)(P...)>(entry), w,
                 std::index_sequence_for<P...>{});
  }
  template <size_t... I>
  static uint32_t Apply(uint32_t (*fn)(P...), const ArgWord* w, std::index_sequence<I...>) {
    return fn(FromWord<P>(w[I])...);
  }
};

template <typename T>
constexpr ParamShape ShapeOf() {
  if constexpr (std::is_pointer_v<T>) return ParamShape::kPointer;
  else if constexpr (sizeof(T) == 8) return ParamShape::kWide;
  else return ParamShape::kNarrow;
}

// A row from the operation's type and its argument kinds, in call order.
template <typename Signature>
constexpr OperationRow Row(const char* name, std::initializer_list<ArgSpec> args,
                           bool credential = false, bool legacy = false) {
  OperationRow row{};
  row.name = name;
  row.argCount = static_cast<uint8_t>(args.size());
  int i = 0;
  for (const ArgSpec& a : args) row.args[i++] = a;
  row.credential = credential;
  row.legacy = legacy;
  row.invoke = &Trampoline<Signature>::Call;
  [&]<typename... P>(uint32_t (*)(P...)) {
    row.paramCount = sizeof...(P);
    int j = 0;
    ((row.params[j++] = ShapeOf<P>()), ...);
  }(static_cast<Signature*>(nullptr));
  return row;
}

constexpr ArgSpec Conn{K::kConn};
constexpr ArgSpec ConnUnused{K::kConnUnused};
constexpr ArgSpec Value{K::kValue};
constexpr ArgSpec Text{K::kText};
constexpr ArgSpec NameList{K::kNameList};
constexpr ArgSpec U16Out{K::kWordOut, 2};
constexpr ArgSpec U32Out{K::kWordOut, 4};
constexpr ArgSpec U32InOut{K::kWordInOut, 4};
constexpr ArgSpec U64InOut{K::kWordInOut, 8};
constexpr ArgSpec ScanControlIn{K::kRecordIn, KRV_SCAN_CONTROL_SIZE};
constexpr ArgSpec TextOut60{K::kTextOut, 60};
constexpr ArgSpec StringBuffer{K::kGrownBuffer, 0, -1, -1, F::kSizeWord};
constexpr ArgSpec LengthString{K::kGrownBuffer, 0, -1, -1, F::kLengthWord};
constexpr ArgSpec Positions{K::kGrownBuffer, 0, -1, -1, F::kCapacityEntries};

// The scan's two agent-owned outputs, keyed by the sequence argument `seq`.
constexpr ArgSpec ScanInfoOut(int8_t seq, bool in = false) {
  return ArgSpec{K::kHeldRecord, KRV_SCAN_INFORMATION_SIZE, seq, -1, F::kNone, 0, in};
}
constexpr ArgSpec NamesOut(int8_t seq, bool in = false) {
  return ArgSpec{K::kHeldRecord, 0, seq, -1, F::kNone, 1, in};
}

constexpr OperationRow kEmpty{};

// The agent's operation types, one per shape of argument list.
using ScanStart = uint32_t(uint32_t, void*, void*, void*, uint32_t*, ScanInformation**, void**);
using ScanResume = uint32_t(uint32_t, void*, void*, void*, void*, uint32_t*, ScanInformation**,
                            void**);
using ScanStep = uint32_t(uint32_t, uint32_t*, ScanInformation**, void**);
using Conn1 = uint32_t(uint32_t);
using ConnWord = uint32_t(uint32_t, uint32_t*);
using ConnWordWord = uint32_t(uint32_t, uint32_t*, uint32_t*);
using ConnValue = uint32_t(uint32_t, uint32_t);
using ConnValueList = uint32_t(uint32_t, uint32_t, void*);
using ConnValueText = uint32_t(uint32_t, uint32_t, char*);
using ConnBitText = uint32_t(uint32_t, uint8_t, char*);
using NameSplit = uint32_t(uint32_t, uint32_t, char*, void**, void**);
using ResourceInfo = uint32_t(uint32_t, char*, uint16_t*, uint32_t*, uint32_t*, uint16_t*,
                              uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*);
using Unwritten = uint32_t();

constexpr OperationRow kRows[PELK_OPERATION_SLOTS] = {
    /* 0 */ Row<uint32_t(uint32_t*, char*, char*, void*)>(
        "ConnectToTargetService", {{K::kConnNew}, Text, Text, {K::kAuth}}, true, true),
    /* 1 */ Row<uint32_t(uint32_t*)>("ReleaseTargetService", {{K::kConnRelease}}),
    /* 2 */ Row<ScanStart>("ScanDataSetBegin", {Conn, NameList, ScanControlIn, NameList, U32Out,
                                                ScanInfoOut(4), NamesOut(4)}),
    /* 3 */ Row<ScanStep>("ScanNextDataSet", {Conn, U32InOut, ScanInfoOut(1), NamesOut(1)}),
    /* 4 */ Row<ScanStep>("ScanDataSetEnd",
                          {Conn, U32InOut, ScanInfoOut(1, true), NamesOut(1, true)}),
    /* 5 */ Row<uint32_t(uint32_t, uint32_t, uint32_t, void*)>("SetRestoreOptions",
                                                               {Conn, Value, Value, NameList}),
    /* 6 */ Row<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t*)>("OpenDataSetForBackup",
                                                                   {Conn, Value, Value, U32Out}),
    /* 7 */ Row<uint32_t(uint32_t, uint32_t, void*, uint32_t, uint32_t*)>(
        "OpenDataSetForRestore", {Conn, Value, NameList, Value, U32Out}),
    /* 8 */ Row<uint32_t(uint32_t, uint32_t, uint32_t, char*)>("RenameDataSet",
                                                               {Conn, Value, Value, Text}),
    /* 9 */ Row<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t)>("SetArchiveStatus",
                                                                  {Conn, Value, Value, Value}),
    /* 10 */ Row<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t*, void*)>(
        "ReadDataSet", {Conn, Value, Value, U32Out, {K::kDataOut, 0, 2, 3}}),
    /* 11 */ Row<uint32_t(uint32_t, uint32_t, uint32_t, void*)>(
        "WriteDataSet", {Conn, Value, Value, {K::kDataIn, 0, 2}}),
    /* 12 */ Row<uint32_t(uint32_t, uint32_t*, char*, char*)>(
        "ScanTargetServiceName", {Conn, U32InOut, Text, {K::kTextOut, 512}}),
    /* 13 */ Row<uint32_t(uint32_t, uint32_t*, char*)>("ScanTargetServiceResource",
                                                       {Conn, U32InOut, {K::kTextOut, 512}}),
    /* 14 */ Row<uint32_t(uint32_t, uint8_t, char*, uint32_t*, uint32_t*)>(
        "GetTargetScanTypeString", {Conn, Value, TextOut60, U32Out, U32Out}),
    /* 15 */ Row<uint32_t(uint32_t, uint8_t, char*, char*)>(
        "GetTargetSelectionTypeStr", {Conn, Value, TextOut60, TextOut60}),
    /* 16 */ Row<ConnValueText>("ConvertVORNError", {ConnUnused, Value, {K::kTextOut, 300}}),
    /* 17 */ Row<ConnValueList>("IsDataSetExcluded", {Conn, Value, NameList}),
    /* 18 */ Row<ConnValue>("DeleteDataSet", {Conn, Value}),
    /* 19 */ Row<ConnWord>("ReturnToParent", {Conn, U32InOut}),
    /* 20 */ Row<uint32_t(uint32_t, uint32_t*, char*, uint32_t*, char*)>(
        "ScanSupportedNameSpaces", {Conn, U32InOut, Text, U32Out, {K::kTextOut, 256}}),
    /* 21 */ Row<Conn1>("BuildResourceList", {Conn}),
    /* 22 */ Row<uint32_t(uint32_t, uint32_t, char*, char*, uint16_t, void**)>(
        "CatDataSetName", {Conn, Value, Text, Text, Value, StringBuffer}),
    /* 23 */ Row<uint32_t(uint32_t, uint32_t, char*, uint16_t*, void**, void**)>(
        "ParseDataSetName", {Conn, Value, {K::kTextInOut}, U16Out, Positions, Positions}),
    /* 24 */ Row<NameSplit>("SeparateDataSetName",
                            {Conn, Value, Text, LengthString, LengthString}),
    /* 25 */ Row<ResourceInfo>("GetTargetResourceInfo",
                               {Conn, Text, U16Out, U32Out, U32Out, U16Out, U32Out, U32Out,
                                U32Out, U32Out, U32Out}),
    /* 26 */ Row<uint32_t(uint32_t, uint32_t, uint16_t*, void**, void**)>(
        "GetNameSpaceTypeInfo", {Conn, Value, U16Out, StringBuffer, StringBuffer}),
    /* 27 */ Row<ConnWord>("CloseDataSet", {Conn, {K::kValueByRef}}),
    /* 28 */ Row<ConnBitText>("GetOpenModeOptionString", {Conn, Value, TextOut60}),
    /* 29 */ Row<uint32_t(uint32_t, const char*, char*, char*)>(
        "GetTargetServiceType", {ConnUnused, Text, {K::kTextOut, 64}, {K::kTextOut, 64}}),
    /* 30 */ kEmpty,
    /* 31 */ Row<ConnWordWord>("GetUnsupportedOptions", {Conn, U32Out, U32Out}),
    /* 32 */ Row<Unwritten>("ToBeImplemented", {}),
    /* 33 */ Row<Unwritten>("ToBeImplemented", {}),
    /* 34 */ Row<uint32_t(uint32_t, char*, uint32_t, uint16_t, uint16_t, void**)>(
        "FixDataSetName", {Conn, Text, Value, Value, Value, StringBuffer}),
    /* 35 */ Row<Conn1>("BeginRestoreSession", {Conn}),
    /* 36 */ Row<Unwritten>("ToBeImplemented", {}),
    /* 37 */ Row<Unwritten>("ToBeImplemented", {}),
    /* 38 */ Row<ScanResume>("ScanDataSetContinue", {Conn, NameList, ScanControlIn, NameList,
                                                     NameList, U32Out, ScanInfoOut(5),
                                                     NamesOut(5)}),
    /* 39 */ kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
    /* 49 */ kEmpty, kEmpty,
    /* 51 */ Row<uint32_t(uint32_t, uint32_t, uint64_t*)>("ConfigureTargetService",
                                                          {Conn, Value, {K::kActionArg, 8, 1}}),
    /* 52 */ Row<uint32_t(uint32_t*, char*, char*, void*, int32_t)>(
        "ConnectToTargetServiceEx", {{K::kConnNew}, Text, Text, {K::kAuth}, Value}, true),
    /* 53 */ Row<uint32_t(uint32_t, void*, void*, uint64_t*)>("PreScanSize",
                                                              {Conn, NameList, NameList,
                                                               U64InOut}),
    /* 54 */ Row<ConnWordWord>("GetTargetServiceApiVersion", {Conn, U32Out, U32Out}),
    /* 55 */ Row<ConnWord>("GetSupportedNameTypes", {Conn, U32Out}),
    /* 56 */ Row<uint32_t(uint32_t, char*, uint32_t*, void*)>(
        "GetTargetResourceInfoEx", {Conn, Text, U32InOut, {K::kSizedOut, 0, 2}}),
    /* 57 */ kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
};

// A row's references must point at arguments of the right kind; checked
// once at compile time so a typo in the table cannot reach the wire.
constexpr bool RowsConsistent() {
  for (const OperationRow& row : kRows) {
    if (row.name && row.paramCount != row.argCount) return false;
    for (int i = 0; i < row.argCount; ++i) {
      const ArgSpec& a = row.args[i];
      // Handles and values travel as u32: they fill integer parameters of
      // at most 32 bits; every other kind is a pointer.
      bool integer = a.kind == K::kConn || a.kind == K::kConnUnused || a.kind == K::kValue;
      if (row.params[i] != (integer ? ParamShape::kNarrow : ParamShape::kPointer)) return false;
      if (a.ref >= row.argCount || a.count >= row.argCount) return false;
      switch (a.kind) {
        case K::kDataIn:
        case K::kDataOut:
          if (a.ref < 0 || row.args[a.ref].kind != K::kValue) return false;
          if (a.kind == K::kDataOut &&
              (a.count < 0 || row.args[a.count].kind != K::kWordOut || row.args[a.count].size != 4))
            return false;
          break;
        case K::kSizedOut:
          if (a.ref < 0 || row.args[a.ref].kind != K::kWordInOut || row.args[a.ref].size != 4)
            return false;
          break;
        case K::kHeldRecord:
          if (a.ref < 0 || row.args[a.ref].size != 4) return false;
          break;
        case K::kActionArg:
          if (a.ref < 0 || row.args[a.ref].kind != K::kValue) return false;
          break;
        case K::kGrownBuffer:
          if (a.format == F::kNone) return false;
          break;
        case K::kWordIn:
        case K::kWordOut:
        case K::kWordInOut:
          if (a.size != 2 && a.size != 4 && a.size != 8) return false;
          break;
        case K::kTextOut:
          if (a.size == 0) return false;
          break;
        default:
          break;
      }
    }
  }
  return true;
}
static_assert(RowsConsistent(), "operation table references");
// Rows sit at their slot numbers (a missing or extra row shifts these).
static_assert(kRows[38].argCount == 8 && kRows[39].name == nullptr && kRows[50].name == nullptr &&
                  kRows[51].args[2].kind == K::kActionArg && kRows[52].credential &&
                  kRows[56].args[3].kind == K::kSizedOut && kRows[57].name == nullptr,
              "operation table slots");
static_assert(sizeof(void*) == sizeof(ArgWord), "a pointer travels as one call word");

}  // namespace

const OperationRow* FindOperation(uint32_t slot) {
  if (slot >= PELK_OPERATION_SLOTS || !kRows[slot].name) return nullptr;
  return &kRows[slot];
}


}  // namespace krv

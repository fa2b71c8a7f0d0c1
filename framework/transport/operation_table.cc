// operation_table.cc: the rows of the 64 agent slots. Each row is the
// argument list of the agent operation in that slot, in call order; slots
// without a row answer as empty. Rows are kept in slot order so a reader
// can check them against the agent's own table at a glance.

#include "operation_table.h"

#include "krv_wire.h"

namespace krv {
namespace {

using K = ArgKind;
using F = BufferFormat;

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

constexpr OperationRow kEmpty{nullptr, 0, {}, false, false};

constexpr OperationRow kRows[PELK_OPERATION_SLOTS] = {
    /* 0 */ {"ConnectToTargetService", 4, {{K::kConnNew}, Text, Text, {K::kAuth}}, true, true},
    /* 1 */ {"ReleaseTargetService", 1, {{K::kConnRelease}}, false, false},
    /* 2 */ {"ScanDataSetBegin", 7,
             {Conn, NameList, ScanControlIn, NameList, U32Out, ScanInfoOut(4), NamesOut(4)},
             false, false},
    /* 3 */ {"ScanNextDataSet", 4, {Conn, U32InOut, ScanInfoOut(1), NamesOut(1)}, false, false},
    /* 4 */ {"ScanDataSetEnd", 4, {Conn, U32InOut, ScanInfoOut(1, true), NamesOut(1, true)},
             false, false},
    /* 5 */ {"SetRestoreOptions", 4, {Conn, Value, Value, NameList}, false, false},
    /* 6 */ {"OpenDataSetForBackup", 4, {Conn, Value, Value, U32Out}, false, false},
    /* 7 */ {"OpenDataSetForRestore", 5, {Conn, Value, NameList, Value, U32Out}, false, false},
    /* 8 */ {"RenameDataSet", 4, {Conn, Value, Value, Text}, false, false},
    /* 9 */ {"SetArchiveStatus", 4, {Conn, Value, Value, Value}, false, false},
    /* 10 */ {"ReadDataSet", 5, {Conn, Value, Value, U32Out, {K::kDataOut, 0, 2, 3}}, false, false},
    /* 11 */ {"WriteDataSet", 4, {Conn, Value, Value, {K::kDataIn, 0, 2}}, false, false},
    /* 12 */ {"ScanTargetServiceName", 4, {Conn, U32InOut, Text, {K::kTextOut, 512}},
              false, false},
    /* 13 */ {"ScanTargetServiceResource", 3, {Conn, U32InOut, {K::kTextOut, 512}}, false, false},
    /* 14 */ {"GetTargetScanTypeString", 5, {Conn, Value, TextOut60, U32Out, U32Out}, false, false},
    /* 15 */ {"GetTargetSelectionTypeStr", 4, {Conn, Value, TextOut60, TextOut60}, false, false},
    /* 16 */ {"ConvertVORNError", 3, {ConnUnused, Value, {K::kTextOut, 300}}, false, false},
    /* 17 */ {"IsDataSetExcluded", 3, {Conn, Value, NameList}, false, false},
    /* 18 */ {"DeleteDataSet", 2, {Conn, Value}, false, false},
    /* 19 */ {"ReturnToParent", 2, {Conn, U32InOut}, false, false},
    /* 20 */ {"ScanSupportedNameSpaces", 5, {Conn, U32InOut, Text, U32Out, {K::kTextOut, 256}},
              false, false},
    /* 21 */ {"BuildResourceList", 1, {Conn}, false, false},
    /* 22 */ {"CatDataSetName", 6, {Conn, Value, Text, Text, Value,
                                    {K::kGrownBuffer, 0, -1, -1, F::kSizeWord}},
              false, false},
    /* 23 */ {"ParseDataSetName", 6, {Conn, Value, {K::kTextInOut}, U16Out, Positions, Positions},
              false, false},
    /* 24 */ {"SeparateDataSetName", 5, {Conn, Value, Text, LengthString, LengthString},
              false, false},
    /* 25 */ {"GetTargetResourceInfo", 11,
              {Conn, Text, U16Out, U32Out, U32Out, U16Out, U32Out, U32Out, U32Out, U32Out, U32Out},
              false, false},
    /* 26 */ {"GetNameSpaceTypeInfo", 5, {Conn, Value, U16Out, StringBuffer, StringBuffer},
              false, false},
    /* 27 */ {"CloseDataSet", 2, {Conn, {K::kValueByRef}}, false, false},
    /* 28 */ {"GetOpenModeOptionString", 3, {Conn, Value, TextOut60}, false, false},
    /* 29 */ {"GetTargetServiceType", 4, {ConnUnused, Text, {K::kTextOut, 64}, {K::kTextOut, 64}},
              false, false},
    /* 30 */ kEmpty,
    /* 31 */ {"GetUnsupportedOptions", 3, {Conn, U32Out, U32Out}, false, false},
    /* 32 */ {"ToBeImplemented", 0, {}, false, false},
    /* 33 */ {"ToBeImplemented", 0, {}, false, false},
    /* 34 */ {"FixDataSetName", 6, {Conn, Text, Value, Value, Value, StringBuffer}, false, false},
    /* 35 */ {"BeginRestoreSession", 1, {Conn}, false, false},
    /* 36 */ {"ToBeImplemented", 0, {}, false, false},
    /* 37 */ {"ToBeImplemented", 0, {}, false, false},
    /* 38 */ {"ScanDataSetContinue", 8,
              {Conn, NameList, ScanControlIn, NameList, NameList, U32Out, ScanInfoOut(5),
               NamesOut(5)},
              false, false},
    /* 39 */ kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
    /* 49 */ kEmpty, kEmpty,
    /* 51 */ {"ConfigureTargetService", 3, {Conn, Value, {K::kActionArg, 8, 1}}, false, false},
    /* 52 */ {"ConnectToTargetServiceEx", 5, {{K::kConnNew}, Text, Text, {K::kAuth}, Value},
              true, false},
    /* 53 */ {"PreScanSize", 4, {Conn, NameList, NameList, U64InOut}, false, false},
    /* 54 */ {"GetTargetServiceApiVersion", 3, {Conn, U32Out, U32Out}, false, false},
    /* 55 */ {"GetSupportedNameTypes", 2, {Conn, U32Out}, false, false},
    /* 56 */ {"GetTargetResourceInfoEx", 4, {Conn, Text, U32InOut, {K::kSizedOut, 0, 2}},
              false, false},
    /* 57 */ kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
};

// A row's references must point at arguments of the right kind; checked
// once at compile time so a typo in the table cannot reach the wire.
constexpr bool RowsConsistent() {
  for (const OperationRow& row : kRows) {
    for (int i = 0; i < row.argCount; ++i) {
      const ArgSpec& a = row.args[i];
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
static_assert(sizeof(void*) == 8, "the call words assume an LP64 target");

}  // namespace

const OperationRow* FindOperation(uint32_t slot) {
  if (slot >= PELK_OPERATION_SLOTS || !kRows[slot].name) return nullptr;
  return &kRows[slot];
}

uint32_t InvokeOperation(PELKOperation entry, const ArgWord* w) {
  using Widest = uint32_t (*)(ArgWord, ArgWord, ArgWord, ArgWord, ArgWord, ArgWord, ArgWord,
                              ArgWord, ArgWord, ArgWord, ArgWord);
  auto fn = reinterpret_cast<Widest>(entry);
  return fn(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10]);
}

}  // namespace krv

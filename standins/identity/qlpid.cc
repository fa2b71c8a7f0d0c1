// qlpid.cc: libqlpid, the identity-mapping stand-in: user identities and
// distinguished names to directory GUIDs and back, from the identity table.
//
// Entry points (extern "C", 0 on success):
//   int32_t OpenQLPServLib(void);  int32_t CloseQLPServLib(void);
//     only traced (tests count them); always 0.
//   int32_t QLPMapUIDToGUID(uint32_t uid, uint8_t guid[16]);
//     the GUID of the table's "guid ... uid=N" line.
//   int32_t QLPMapGUIDToDN(const uint8_t guid[16], char *dn, uint32_t dnSize);
//     ".DN.TREE." (as the translator names it), NUL-terminated within dnSize.
//   int32_t QLPMapDNToGUID(const char *dn, uint8_t guid[16]);
//     the GUID of a DN written "DN", ".DN." or ".DN.TREE.".
// Statuses: -1 a null argument; 2 no such identity; 5 the table cannot be
// read; 7 the DN does not fit dnSize. Built with STANDIN_OMIT_CLOSE, the
// library lacks CloseQLPServLib (for tests of a library missing a symbol).

#include <cstring>
#include <string>

#include "identity_table.h"

using identity::TableView;

namespace {

constexpr int32_t kBadArgument = -1;
constexpr int32_t kNotFound = 2;
constexpr int32_t kNoTable = 5;
constexpr int32_t kTooLong = 7;

std::string Trim(std::string dn, const std::string &tree) {
  if (!dn.empty() && dn.front() == '.') dn.erase(0, 1);
  if (!dn.empty() && dn.back() == '.') dn.pop_back();
  size_t dot = dn.rfind('.');
  if (dot != std::string::npos && !tree.empty() && identity::SameText(dn.substr(dot + 1), tree))
    dn.erase(dot);
  return dn;
}

}  // namespace

IDENTITY_EXPORT int32_t OpenQLPServLib(void) {
  identity::TraceCall("OpenQLPServLib rc=0");
  return 0;
}

#ifndef STANDIN_OMIT_CLOSE
IDENTITY_EXPORT int32_t CloseQLPServLib(void) {
  identity::TraceCall("CloseQLPServLib rc=0");
  return 0;
}
#endif

IDENTITY_EXPORT int32_t QLPMapUIDToGUID(uint32_t uid, uint8_t *guid) {
  if (!guid) return kBadArgument;
  int32_t rc = kNotFound;
  if (!identity::WithTable([&](TableView &v) {
        for (const identity::GuidEntry &e : v.table.guids)
          if (e.hasUid && e.uid == uid) {
            std::memcpy(guid, e.guid, 16);
            rc = 0;
            break;
          }
      }))
    rc = kNoTable;
  identity::TraceCall("QLPMapUIDToGUID uid=" + std::to_string(uid) + " rc=" + std::to_string(rc) +
                      (rc == 0 ? " guid=" + identity::HexBytes(guid, 16) : ""));
  return rc;
}

IDENTITY_EXPORT int32_t QLPMapGUIDToDN(const uint8_t *guid, char *dn, uint32_t dnSize) {
  if (!guid || !dn || dnSize == 0) return kBadArgument;
  int32_t rc = kNotFound;
  std::string out;
  if (!identity::WithTable([&](TableView &v) {
        for (const identity::GuidEntry &e : v.table.guids)
          if (std::memcmp(e.guid, guid, 16) == 0) {
            out = "." + e.dn + "." + (v.table.tree.empty() ? "" : v.table.tree + ".");
            rc = 0;
            break;
          }
      }))
    rc = kNoTable;
  if (rc == 0 && out.size() >= dnSize) rc = kTooLong;
  if (rc == 0) std::memcpy(dn, out.c_str(), out.size() + 1);
  identity::TraceCall("QLPMapGUIDToDN guid=" + identity::HexBytes(guid, 16) +
                      " rc=" + std::to_string(rc));
  return rc;
}

IDENTITY_EXPORT int32_t QLPMapDNToGUID(const char *dn, uint8_t *guid) {
  if (!dn || !guid) return kBadArgument;
  int32_t rc = kNotFound;
  if (!identity::WithTable([&](TableView &v) {
        std::string want = Trim(dn, v.table.tree);
        for (const identity::GuidEntry &e : v.table.guids)
          if (identity::SameText(e.dn, want)) {
            std::memcpy(guid, e.guid, 16);
            rc = 0;
            break;
          }
      }))
    rc = kNoTable;
  identity::TraceCall(std::string("QLPMapDNToGUID dn=") + dn + " rc=" + std::to_string(rc));
  return rc;
}

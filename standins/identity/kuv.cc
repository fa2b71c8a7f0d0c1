// kuv.cc: libkuv, the identity translator stand-in. It turns directory GUIDs
// and domain SIDs into names and back from the identity table.
//
// Entry points (extern "C", 0 on success):
//   int32_t kuvlib_get_userinfo_from_guid(const uint8_t guid[16], uint32_t *type,
//                                         void *, void *, void *, char **name);
//     *name = ".DN.TREE." in a buffer the caller frees with free().
//   int32_t kuvlib_get_userinfo_from_sid(const uint8_t sid[68], void *, void *,
//                                        void *, char **name);
//     *name = the SID's name, freed with free().
//   int32_t kuvlib_get_userinfo_from_name(const char *utf8Name, uint32_t *type,
//                                         uint8_t guid[16], uint8_t sid[68],
//                                         void *, void *);
//     type 1: the GUID of ".DN.T=TREE." (also ".DN.TREE." or "DN"); type 2: the
//     SID of a name. -9002 while the table's "busy" count lasts.
// Statuses: -1 a null argument or an unknown type; -9001 no such identity;
// -9002 busy; -9005 the table cannot be read. Unused arguments may be null.

#include <cstdlib>
#include <cstring>
#include <string>

#include "identity_table.h"

using identity::TableView;

namespace {

constexpr int32_t kBadArgument = -1;
constexpr int32_t kNotFound = -9001;
constexpr int32_t kBusy = -9002;
constexpr int32_t kNoTable = -9005;

int32_t HandOut(const std::string &text, char **name) {
  char *p = static_cast<char *>(std::malloc(text.size() + 1));
  if (!p) return kBadArgument;
  std::memcpy(p, text.c_str(), text.size() + 1);
  *name = p;
  return 0;
}

// The DN inside a qualified name: one leading and one trailing '.' off, and
// a last component that is the tree ("TREE" or "T=TREE") off.
std::string DnOf(std::string name, const std::string &tree) {
  if (!name.empty() && name.front() == '.') name.erase(0, 1);
  if (!name.empty() && name.back() == '.') name.pop_back();
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && !tree.empty()) {
    std::string last = name.substr(dot + 1);
    if (identity::SameText(last, tree) || identity::SameText(last, "T=" + tree))
      name.erase(dot);
  }
  return name;
}

}  // namespace

IDENTITY_EXPORT int32_t kuvlib_get_userinfo_from_guid(const uint8_t *guid, uint32_t *type, void *,
                                                      void *, void *, char **name) {
  if (!guid || !name) return kBadArgument;
  int32_t rc = kNotFound;
  std::string out;
  bool read = identity::WithTable([&](TableView &v) {
    for (const identity::GuidEntry &e : v.table.guids)
      if (std::memcmp(e.guid, guid, 16) == 0) {
        out = "." + e.dn + "." + (v.table.tree.empty() ? "" : v.table.tree + ".");
        rc = 0;
        break;
      }
  });
  if (!read) rc = kNoTable;
  if (rc == 0) rc = HandOut(out, name);
  identity::TraceCall("kuvlib_get_userinfo_from_guid guid=" + identity::HexBytes(guid, 16) +
                      " type=" + (type ? std::to_string(*type) : "null") + " rc=" +
                      std::to_string(rc) + (rc == 0 ? " name=" + out : ""));
  return rc;
}

IDENTITY_EXPORT int32_t kuvlib_get_userinfo_from_sid(const uint8_t *sid, void *, void *, void *,
                                                     char **name) {
  if (!sid || !name) return kBadArgument;
  int32_t rc = kNotFound;
  std::string out;
  bool read = identity::WithTable([&](TableView &v) {
    for (const identity::SidEntry &e : v.table.sids)
      if (std::memcmp(e.sid, sid, 68) == 0) {
        out = e.name;
        rc = 0;
        break;
      }
  });
  if (!read) rc = kNoTable;
  if (rc == 0) rc = HandOut(out, name);
  identity::TraceCall("kuvlib_get_userinfo_from_sid sid=" + identity::HexBytes(sid, 68) +
                      " rc=" + std::to_string(rc) + (rc == 0 ? " name=" + out : ""));
  return rc;
}

IDENTITY_EXPORT int32_t kuvlib_get_userinfo_from_name(const char *utf8Name, uint32_t *type,
                                                      uint8_t *guid, uint8_t *sid, void *, void *) {
  if (!utf8Name || !type || (*type == 1 && !guid) || (*type == 2 && !sid) ||
      (*type != 1 && *type != 2))
    return kBadArgument;
  const uint32_t want = *type;
  int32_t rc = kNotFound;
  bool read = identity::WithTable([&](TableView &v) {
    if (v.table.busy < 0 || v.busyUsed < v.table.busy) {
      ++v.busyUsed;
      rc = kBusy;
      return;
    }
    if (want == 1) {
      std::string dn = DnOf(utf8Name, v.table.tree);
      for (const identity::GuidEntry &e : v.table.guids)
        if (identity::SameText(e.dn, dn)) {
          std::memcpy(guid, e.guid, 16);
          rc = 0;
          break;
        }
    } else {
      for (const identity::SidEntry &e : v.table.sids)
        if (identity::SameText(e.name, utf8Name)) {
          std::memcpy(sid, e.sid, 68);
          rc = 0;
          break;
        }
    }
  });
  if (!read) rc = kNoTable;
  identity::TraceCall(std::string("kuvlib_get_userinfo_from_name name=") + utf8Name +
                      " type=" + std::to_string(want) + " rc=" + std::to_string(rc));
  return rc;
}

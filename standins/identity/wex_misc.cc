// wex_misc.cc: libwex_misc, the user-name stand-in: the directory name
// (FDN, comma-separated, e.g. "cn=jdoe,ou=users,o=org") of a Linux user,
// from the table's "fdn UID TEXT" lines.
//
// Entry points (extern "C", 0 on success; fdn is a 512-byte buffer that
// receives at most 511 bytes and a terminator):
//   int32_t wexGetUserFDNfromUIDCacheOnly(uint32_t uid, char *fdn);
//   int32_t wexGetUserFDNfromUID(uint32_t uid, char *fdn);   (the same lookup)
//   int32_t wexGetUserFDN(const char *userName, char *fdn);  (by account name)
// Statuses: -1 a null argument; 2 no FDN for the user (or no such account);
// 5 the table cannot be read. Built with STANDIN_OMIT_CACHE_ONLY, the library
// lacks wexGetUserFDNfromUIDCacheOnly.

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "identity_table.h"

using identity::TableView;

namespace {

constexpr int32_t kBadArgument = -1;
constexpr int32_t kNotFound = 2;
constexpr int32_t kNoTable = 5;
constexpr size_t kFdnBuffer = 512;

int32_t LookUp(const char *function, uint32_t uid, char *fdn) {
  if (!fdn) return kBadArgument;
  int32_t rc = kNotFound;
  if (!identity::WithTable([&](TableView &v) {
        for (const identity::FdnEntry &e : v.table.fdns)
          if (e.uid == uid) {
            // The table refuses longer names; checked again so that the
            // buffer's bound holds here on its own.
            if (e.fdn.size() >= kFdnBuffer) break;
            std::memcpy(fdn, e.fdn.c_str(), e.fdn.size() + 1);
            rc = 0;
            break;
          }
      }))
    rc = kNoTable;
  identity::TraceCall(std::string(function) + " uid=" + std::to_string(uid) +
                      " rc=" + std::to_string(rc) + (rc == 0 ? std::string(" fdn=") + fdn : ""));
  return rc;
}

}  // namespace

#ifndef STANDIN_OMIT_CACHE_ONLY
IDENTITY_EXPORT int32_t wexGetUserFDNfromUIDCacheOnly(uint32_t uid, char *fdn) {
  return LookUp("wexGetUserFDNfromUIDCacheOnly", uid, fdn);
}
#endif

IDENTITY_EXPORT int32_t wexGetUserFDNfromUID(uint32_t uid, char *fdn) {
  return LookUp("wexGetUserFDNfromUID", uid, fdn);
}

IDENTITY_EXPORT int32_t wexGetUserFDN(const char *userName, char *fdn) {
  if (!userName || !fdn) return kBadArgument;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 && size < 65536 ? static_cast<size_t>(size) : 16384);
  passwd pw;
  passwd *found = nullptr;
  if (getpwnam_r(userName, &pw, buf.data(), buf.size(), &found) != 0 || !found) {
    identity::TraceCall(std::string("wexGetUserFDN name=") + userName + " rc=2");
    return kNotFound;
  }
  return LookUp("wexGetUserFDN", found->pw_uid, fdn);
}

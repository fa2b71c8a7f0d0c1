// client_support.h: what the demo client and the system-test client share:
// this host's name as the agent knows it, the login record, codes in words,
// the test that tells a missing agent operation from a failing one, and the
// scan records as a backup engine fills and reads them.
//
// Not thread-safe; both programs run on one thread.

#ifndef TESTS_SYSTEM_CLIENT_SUPPORT_H_
#define TESTS_SYSTEM_CLIENT_SUPPORT_H_

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "krv_wire_client.h"
#include "krvut_names.h"

namespace krv_system {

constexpr const char *kAgentDisplayName = "Linux File System";

// Agent codes the clients act on.
constexpr uint32_t kVornInternal = 0xFFFDFFB1u;          // also what a missing operation answers
constexpr uint32_t kVornInvalidParameter = 0xFFFDFFDDu;  // a required pointer was null
constexpr uint32_t kVornLoginDenied = 0xFFFDFFD7u;
constexpr uint32_t kVornResourceNotFound = 0xFFFDFFC5u;  // also the end of the resource listing
constexpr uint32_t kVornNoMoreDataSets = 0xFFFDFFD1u;    // the normal end of a scan
constexpr uint32_t kAuthPassword = 1;                    // authentication type of a password

// Bounds every listing loop: an agent that never ends a listing is a fault
// to report, not a reason to spin.
constexpr int kMaxEntries = 4096;

// The host name the agent compares target names with (its first 48 bytes).
inline std::string LocalHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return std::string(name, strnlen(name, 48));
}

// The authentication record of a password: u16 length, then the bytes
// (no terminator). The caller wipes it with Wipe after the call.
inline std::vector<uint8_t> PasswordRecord(const char *password) {
  size_t n = std::strlen(password);
  if (n > 0xFFFF) n = 0xFFFF;
  std::vector<uint8_t> record(2 + n);
  uint16_t length = static_cast<uint16_t>(n);
  std::memcpy(record.data(), &length, 2);
  std::memcpy(record.data() + 2, password, n);
  return record;
}

inline void Wipe(std::vector<uint8_t> *record) {
  volatile uint8_t *p = record->data();
  for (size_t i = 0; i < record->size(); ++i) p[i] = 0;
}

// What the transport's own codes mean, for a person reading the output.
inline const char *TransportCodeText(uint32_t code) {
  switch (code) {
    case KRV_ERR_EMPTY_SLOT: return "the agent has no such operation";
    case KRV_ERR_LINK_LOST: return "the link to the daemon was lost";
    case KRV_ERR_REFUSED: return "the daemon refused the connection";
    case KRV_ERR_TIMED_OUT: return "the daemon did not answer in time";
    case KRV_ERR_UNREACHABLE: return "no daemon could be reached";
    case KRV_ERR_MODULE_GONE: return "the daemon has no such agent";
    case KRV_ERR_BAD_REQUEST: return "the request was malformed";
    default: return nullptr;
  }
}

// "0xFFFDFFD7" with its meaning: the transport's codes from the table
// above, the agent's own codes from the agent when it can give their text
// (ConvertVORNError needs no login).
inline std::string CodeInWords(uint32_t session, uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  std::string words = hex;
  if (const char *text = TransportCodeText(code)) return words + " (" + text + ")";
  if ((code >> 16) == 0xFFFDu && session != 0) {
    char text[301] = {};
    if (QZKRTSConvertVORNError(session, code, text) == 0 && text[0] != '\0') {
      std::string t = text;
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
      words += " (" + t + ")";
    }
  }
  return words;
}

// True when a connect that answered the internal-error code came from an
// agent whose connect operation is not built yet: the real operation checks
// its pointers first and refuses a null authentication record with the
// invalid-parameter code, while the stand-in answers the internal error to
// every call. The probe sends no credential.
inline bool ConnectIsMissing(uint32_t session, const char *target, const char *user) {
  uint32_t word = session;
  uint32_t rc = QZKRTSConnectToTargetServiceEx(&word, target, user, nullptr, kAuthPassword);
  return rc == kVornInternal;
}

// The same test for the resource listing: a null sequence is refused by the
// real operation before it looks at anything.
inline bool ResourceScanIsMissing(uint32_t connection) {
  char name[513] = {};
  return QZKRTSScanTargetServiceResource(connection, nullptr, name) == kVornInternal;
}

inline bool NameSpaceScanIsMissing(uint32_t connection, const char *resource) {
  return QZKRTSScanSupportedNameSpaces(connection, nullptr, resource, nullptr, nullptr) ==
         kVornInternal;
}

// The engine's scan records: name space numbers, the scan control's child
// and return name spaces, the scan information's size and parent flag.
constexpr int32_t kNameSpaceNfs = 2;
constexpr size_t kControlChildNameSpace = 52, kControlReturnNameSpace = 56;
constexpr size_t kInfoPrimarySize = 16, kInfoParent = 26;

// A scan control asking for NFS names of the children of any name space.
inline void NfsScanControl(uint8_t (&control)[KRV_SCAN_CONTROL_SIZE]) {
  std::memset(control, 0, sizeof control);
  control[0] = KRV_SCAN_CONTROL_SIZE;
  int32_t any = -1, nfs = kNameSpaceNfs;
  std::memcpy(control + kControlChildNameSpace, &any, 4);
  std::memcpy(control + kControlReturnNameSpace, &nfs, 4);
}

// Begins a scan of `resources` under `selection` (null for none) as the
// clients' engine does: NFS names of the children of any name space.
inline uint32_t BeginNfsScan(uint32_t connection, void *resources, void *selection,
                             uint32_t *sequence, ScanInformation **info, void **names) {
  uint8_t control[KRV_SCAN_CONTROL_SIZE];
  NfsScanControl(control);
  return QZKRTSScanDataSetBegin(connection, resources,
                                reinterpret_cast<const ScanControl *>(control), selection,
                                sequence, info, names);
}

// The NFS name of a data set's name list without a trailing separator.
inline std::string NfsName(const void *names) {
  QZKRNameInfo info{};
  if (names == nullptr || QZKRGetDataSetName(names, kNameSpaceNfs, &info) != 0 ||
      info.name == nullptr)
    return "<unreadable>";
  std::string name(info.name, info.nameLength);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

}  // namespace krv_system

#endif  // TESTS_SYSTEM_CLIENT_SUPPORT_H_

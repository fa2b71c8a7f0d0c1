// drav_quota.cc: the user quotas of a DRAV volume, listed page by page and
// set one by one through the module's management file "user.cmd": an XML
// request is written into the file, the reply read back from its start.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert_text.h"
#include "debug_log.h"
#include "drav_device.h"
#include "drav_internal.h"
#include "drav_names.h"
#include "drav_quota_reply.h"
#include "resource_list.h"
#include "space_restriction.h"
#include "utf16_name.h"
#include "vorn_error.h"

using drav::Owned;

namespace {

// Lists and sets user quotas by writing XML requests to one command file and reading the replies
// from its start. A listing runs over several calls of ScanUserSpaceRestrictions with the same
// cursor, which keeps the file open, and the same resume key, which carries the last user ID into
// the next request. Each call cuts the reply into user elements and turns them into records. An
// error, or a final page without entries, releases the cursor. AddUserSpaceRestriction opens the
// file, makes one exchange and closes it within a single call.
constexpr size_t kChunk = 1024;
// The limit value that stands for "no quota". A real limit of exactly this many blocks therefore
// cannot be set.
constexpr uint64_t kNoQuota = 0xFFFFFFFFull;
// Both opening forms have to be searched for, as neither contains the other. The closing ">" keeps
// "<user>" from matching "<userList>" or "<userID>".
const char kUserOpen[] = "<user>", kAdUserOpen[] = "<user type=\"adID\">", kUserClose[] = "</user>";
// Stands in front of the first user element of a reply and must match to the byte, line ends
// included.
const char kHeader[] = "<userReply>\r\n<userQuota>\r\n<list>\r\n<userList>";

// State behind the caller's cursor. fd is -1 while no file is open; offset is where the next user
// element starts in the current reply and goes back to 0 with each request.
struct ListingState {
  int32_t fd;
  int32_t offset;
};

uint32_t OpenUserFile(int32_t *fd) {
  *fd = DravDevice()->open(DRAV_USER_COMMAND_PATH, O_RDWR | O_CLOEXEC, 0);
  if (*fd < 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "open", static_cast<uint32_t>(errno), nullptr);
    *fd = -1;
    VORN_DEBUG_EXIT(VORN_ERR_INTERNAL);
    return VORN_ERR_INTERNAL;
  }
  VORN_DEBUG_EXIT(0);
  return 0;
}

// The resource's volume name (its device without the ":").
uint32_t VolumeName(uint32_t resourceId, std::string *volume) {
  uint32_t result = LockResourceList();
  if (result != 0) return result;
  const ResourceEntry *entry = GetResourceById(resourceId);
  if (entry != nullptr) {
    *volume = entry->device;
    // Drops the last character whatever it is, so "VOL1:" becomes "VOL1". The test is needed
    // because pop_back on an empty string is undefined.
    if (!volume->empty()) volume->pop_back();
  }
  UnlockResourceList();
  // After the unlock the pointer is only compared with null, no longer followed.
  return entry != nullptr ? 0 : VORN_ERR_RESOURCE_NOT_FOUND;
}

// One write of the whole request buffer: the text, its NUL, zero padding.
bool WriteRequest(int32_t fd, const std::string &text, size_t bufferSize) {
  // The size asked for is a minimum: the buffer is never shorter than the text and its NUL.
  std::string buffer(bufferSize > text.size() + 1 ? bufferSize : text.size() + 1, '\0');
  memcpy(&buffer[0], text.data(), text.size());
  ssize_t n = DravDevice()->write(fd, buffer.data(), buffer.size());
  // A short write counts as a failure; the rest is not sent in a second write.
  return n == static_cast<ssize_t>(buffer.size());
}

bool Seek(int32_t fd, off_t offset) { return DravDevice()->lseek(fd, offset, SEEK_SET) == offset; }

// Reads up to `size` bytes at the offset; -1 on failure.
ssize_t ReadAt(int32_t fd, int32_t offset, size_t size, std::string *out) {
  if (!Seek(fd, offset)) return -1;
  out->assign(size + 1, '\0');
  ssize_t n = DravDevice()->read(fd, &(*out)[0], size);
  if (n < 0) return -1;
  // Cut to the bytes really read. At the end of the file this leaves an empty string and returns
  // 0, which is not a failure.
  out->resize(static_cast<size_t>(n));
  return n;
}

// Finds the text between two marks. `found` tells an empty value from a missing mark, and `after`,
// the offset just past the closing mark, is set only when both marks were found.
std::string Between(const std::string &text, size_t from, const char *open, const char *close,
                    size_t *after, bool *found) {
  *found = false;
  size_t a = text.find(open, from);
  if (a == std::string::npos) return std::string();
  a += strlen(open);
  size_t b = text.find(close, a);
  if (b == std::string::npos) return std::string();
  *found = true;
  *after = b + strlen(close);
  return text.substr(a, b - a);
}

// Sets the caller's cursor to null as well, so a second call does nothing and the next scan starts
// afresh.
void Release(void **cursor) {
  auto *state = static_cast<ListingState *>(*cursor);
  if (state == nullptr) return;
  if (state->fd != -1) DravDevice()->close(state->fd);
  MemFree(state);
  *cursor = nullptr;
}

// One user element into `entry`. 0, 1 when the listing is over, or a code.
uint32_t ParseUser(const std::string &text, UserSpaceRestriction *entry, char *resumeKey) {
  drav::QuotaUser user;
  // The size passed here is what bounds the ID; the copies into resumeKey below have no check of
  // their own and depend on it.
  switch (drav::ParseQuotaUser(text, USER_SPACE_RESUME_KEY_SIZE, &user)) {
    case drav::QuotaParse::kUser: break;
    case drav::QuotaParse::kOver:
      // Even the reply that ends the listing may carry an ID, and the resume key then moves on to
      // it.
      if (!user.id.empty()) memcpy(resumeKey, user.id.c_str(), user.id.size() + 1);
      return 1;
    case drav::QuotaParse::kNoIdEnd:
      VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "could not find userID end tag\n");
      return VORN_ERR_INTERNAL;
    case drav::QuotaParse::kNoNameEnd:
      VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "could not find userName end tag\n");
      return VORN_ERR_INTERNAL;
    case drav::QuotaParse::kNoQuotaEnd:
      VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Could not find quota end tags!\n");
      return VORN_ERR_INTERNAL;
    case drav::QuotaParse::kNoQuota:
      VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Could not find any quota tags!\n");
      return VORN_ERR_INTERNAL;
    case drav::QuotaParse::kTooLong:
      return VORN_ERR_INTERNAL;
  }
  // The resume key moves to this user before the name is converted, so it names the last user
  // read, not the last one stored.
  memcpy(resumeKey, user.id.c_str(), user.id.size() + 1);
  Owned<wchar_t> wide;
  uint32_t length = 0;
  uint32_t result = KRV_LocalToUnicode(user.name.c_str(), &length, wide.out());
  if (result != 0) return result;
  Owned<uint16_t> units;
  result = FS_Fix4to2ByteUnicode(wide.get(), units.out());
  if (result != 0) return result;
  size_t n = 0;
  while (units.get()[n] != 0) ++n;
  // Counts the terminator: "ann" has 3 units and takes 8 bytes. The size is checked before `entry`
  // is touched.
  const size_t bytes = 2 * (n + 1);
  if (bytes > USER_SPACE_NAME_SIZE) return VORN_ERR_INTERNAL;  // does not fit the record
  memset(entry, 0, sizeof(*entry));
  entry->nameSize = static_cast<uint16_t>(bytes);
  memcpy(entry->name, units.get(), bytes);
  entry->limit = user.quota;
  entry->adWord = user.ad ? 1 : 0;
  VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "userDN=%s, quota=%lu\n", user.name.c_str(),
                   static_cast<unsigned long>(user.quota));
  return 0;
}

uint32_t ListPage(ListingState *state, const std::string &volume, uint32_t maximum,
                  UserSpaceRestriction *page, uint32_t *count, char *resumeKey, bool *over) {
  // strnlen stops at the field's size, so a resume key that fills it without a NUL is not read
  // past its end.
  std::string last(resumeKey, strnlen(resumeKey, USER_SPACE_RESUME_KEY_SIZE));
  std::string request = std::string("<virtualIO><datastream name=\"command\"/></virtualIO>"
                                    "<userRequest><userQuota><list><get><includeADIdentities/>"
                                    "<volumeName>") +
                        volume + "</volumeName><lastUserID>" + last +
                        "</lastUserID><numEntries>" + std::to_string(maximum) +
                        "</numEntries><dstPath/></get></list></userQuota></userRequest>";
  // Only a minimum; WriteRequest raises it when the text needs more.
  const size_t bufferSize = last.size() + volume.size() + 1 + 273;
  // The reads of the previous page moved the file position, and a request has to go to the start
  // of the file.
  if (!Seek(state->fd, 0) || !WriteRequest(state->fd, request, bufferSize)) {
    VORN_DEBUG_FAILURE(0x120u, "write", static_cast<uint32_t>(errno), nullptr);
    return VORN_ERR_INTERNAL;
  }
  state->offset = 0;
  if (!Seek(state->fd, 0)) return VORN_ERR_INTERNAL;
  // Takes one user per pass and reads again from where the last one ended. `*count` must be 0 on
  // entry; it also indexes the page.
  while (*count < maximum) {
    std::string chunk;
    size_t size = kChunk;
    ssize_t n = ReadAt(state->fd, state->offset, size, &chunk);
    if (n < 0) {
      VORN_DEBUG_FAILURE(0x120u, "read", static_cast<uint32_t>(errno), nullptr);
      return VORN_ERR_INTERNAL;
    }
    // A page's tail holds no user: the listing is over, the entries kept.
    if (chunk.find(kUserOpen) == std::string::npos && chunk.find(kAdUserOpen) == std::string::npos) {
      *over = true;
      return 0;
    }
    // A user element may run past the 1024 bytes read. It is then read again from the same offset
    // with 2048 bytes, and an element that does not end within those is an error.
    size_t end = chunk.find(kUserClose);
    if (end == std::string::npos) {
      size = 2 * kChunk;
      n = ReadAt(state->fd, state->offset, size, &chunk);
      end = n < 0 ? std::string::npos : chunk.find(kUserClose);
      if (end == std::string::npos) return VORN_ERR_INTERNAL;
    }
    std::string user = chunk.substr(0, end + strlen(kUserClose));
    size_t header = user.find(kHeader);
    // The header is removed for the parser only. `user` keeps it, because the offset has to count
    // it.
    std::string body = header != std::string::npos ? user.substr(header + strlen(kHeader)) : user;
    uint32_t parsed = ParseUser(body, &page[*count], resumeKey);
    if (parsed == 1) {
      *over = true;
      return 0;
    }
    if (parsed != 0) return parsed;
    // Moves just past this "</user>". If the header and first element take 300 bytes together, the
    // next read starts at 300.
    state->offset += static_cast<int32_t>(user.size());
    // Counted only after a complete parse, so the first `*count` records of the page are valid at
    // each exit.
    ++*count;
  }
  return 0;
}

}  // namespace

extern "C" {

uint32_t OpenDRAVXMLUserFile(int32_t *fd, void *, void *) {
  if (fd == nullptr) return VORN_ERR_INTERNAL;
  return OpenUserFile(fd);
}

uint32_t ScanUserSpaceRestrictions(uint32_t resourceId, void **cursor, uint32_t maximum,
                                   UserSpaceRestriction *page, uint32_t *count, char *resumeKey) {
  // Cleared before the parameters are checked, so a rejected call also reports no entries.
  if (count != nullptr) *count = 0;
  if (cursor == nullptr || page == nullptr || count == nullptr || resumeKey == nullptr ||
      maximum == 0 || maximum > 99)
    return VORN_ERR_INVALID_PARAMETER;
  // A null cursor starts a new listing and overwrites the resume key. Later calls must pass back
  // both the cursor and the key as this function left them.
  if (*cursor == nullptr) {
    auto *state = static_cast<ListingState *>(MemAlloc(sizeof(ListingState)));
    if (state == nullptr) return VORN_ERR_OUT_OF_MEMORY;
    state->fd = -1;
    state->offset = 0;
    *cursor = state;
    snprintf(resumeKey, USER_SPACE_RESUME_KEY_SIZE, "%s", USER_SPACE_RESUME_KEY_START);
    uint32_t opened = OpenUserFile(&state->fd);
    if (opened != 0) {
      Release(cursor);
      return opened;
    }
  }
  auto *state = static_cast<ListingState *>(*cursor);
  std::string volume;
  uint32_t result = VolumeName(resourceId, &volume);
  std::string escaped;
  // The volume name becomes element text in the request, so it is escaped first.
  if (result == 0 && !drav::EscapeXmlText(volume, &escaped)) result = VORN_ERR_INTERNAL;
  bool over = false;
  if (result == 0) result = ListPage(state, escaped, maximum, page, count, resumeKey, &over);
  // An error discards the whole page, including users already parsed, and ends the listing.
  if (result != 0) {
    *count = 0;
    Release(cursor);
  } else if (over && *count == 0) {
    Release(cursor);
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

uint32_t AddUserSpaceRestriction(uint32_t resourceId, const uint16_t *userName, uint64_t limit,
                                 uint32_t adFlag) {
  if (userName == nullptr) return VORN_ERR_INVALID_PARAMETER;
  // Beyond 2^52 blocks the byte count does not fit 64 bits.
  if (limit != kNoQuota && limit > (UINT64_MAX >> 12)) return VORN_ERR_INVALID_PARAMETER;
  int32_t fd = -1;
  uint32_t result = OpenUserFile(&fd);
  // From here on the file is open, so later errors are kept in `result` and run down to the close
  // at the end.
  if (result != 0) return result;
  std::string volume, escapedVolume, escapedName;
  Owned<wchar_t> wide;
  Owned<char> local;
  result = VolumeName(resourceId, &volume);
  // The name goes from UTF-16 through wide characters to the local code set, the reverse of
  // ParseUser, and is escaped only after that.
  if (result == 0) result = FS_Fix2to4ByteUnicodeName(userName, wide.out());
  uint32_t length = 0;
  if (result == 0) result = KRV_UnicodeToLocal(wide.get(), &length, local.out());
  if (result == 0 && (!drav::EscapeXmlText(volume, &escapedVolume) || !drav::EscapeXmlText(local.get(), &escapedName)))
    result = VORN_ERR_INVALID_PARAMETER;
  if (result == 0) {
    // The limit is in blocks of 4096 bytes and the request in bytes: 256 becomes 1048576. The
    // values 0 and kNoQuota have elements of their own and are never sent as numbers.
    std::string quota = limit == 0          ? std::string("<fullyRestricted/>")
                        : limit == kNoQuota ? std::string("<noQuota/>")
                                            : "<quota>" + std::to_string(limit << 12) + "</quota>";
    std::string request = std::string("<virtualIO><datastream name=\"command\"/></virtualIO>"
                                      "<userRequest><userQuota>") +
                          (adFlag != 0 ? "<set type=\"adID\">" : "<set>") + "<volumeName>" +
                          escapedVolume + "</volumeName><userName>" + escapedName +
                          "</userName>" + quota + "<dstPath/></set></userQuota></userRequest>";
    std::string reply;
    // The two extra bytes are the terminating NUL and one zero of padding.
    if (!WriteRequest(fd, request, request.size() + 2)) {
      VORN_DEBUG_FAILURE(0x2020u, "write", static_cast<uint32_t>(errno), nullptr);
      result = VORN_ERR_INTERNAL;
    } else if (ReadAt(fd, 0, kChunk, &reply) < 0) {
      VORN_DEBUG_FAILURE(0x2020u, "read", static_cast<uint32_t>(errno), nullptr);
      result = VORN_ERR_INTERNAL;
    } else {
      size_t after = 0;
      bool found = false;
      std::string value = Between(reply, 0, "<result value=\"", "\">", &after, &found);
      // `found` alone cannot tell which mark was missing, so the opening one is searched for again
      // to log the right message.
      if (reply.find("<result value=\"") == std::string::npos) {
        VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Could not find %s in VORN_DRAV_XML_SET_SUCCESS_TAG.\n",
                         reply.c_str());
        result = VORN_ERR_INTERNAL;
      } else if (!found) {
        VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Could not find %s in VORN_DRAV_XML_SET_TAG_END.\n",
                         reply.c_str());
        result = VORN_ERR_INTERNAL;
      } else if (atol(value.c_str()) != 0 || value.empty()) {
        VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Converting %s to value failed. Error=%d\n",
                         value.c_str(), static_cast<int>(atol(value.c_str())));
        result = VORN_ERR_INTERNAL;
      }
    }
  }
  DravDevice()->close(fd);
  return result;
}

}  // extern "C"

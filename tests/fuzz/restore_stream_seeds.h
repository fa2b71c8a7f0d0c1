// restore_stream_seeds.h: seeds of fuzz_restore_stream, each two bytes that
// choose the cut followed by one data set's stream: the kinds of entry a
// backup carries (paths, times, owners, ACLs, ext2 flags, links, sparse
// data, attributes) and the crafted forms a restore must refuse (names
// and links leading out of the target, oversized and repeated sections,
// sections after the trailer, a truncated stream).

#ifndef TESTS_FUZZ_RESTORE_STREAM_SEEDS_H_
#define TESTS_FUZZ_RESTORE_STREAM_SEEDS_H_

#include <string>

#include "fuzz_support.h"
#include "sidf_fields.h"
#include "sidf_vocabulary.h"

namespace fuzz {
namespace restore_seeds {

// One field as the backup encoder lays it out: fixed-size fields in their
// size, others in the short or long form.
inline std::string F(uint32_t fid, const std::string &data) {
  // Room for the largest field header plus 8192 data bytes. Bulk stream data does not go through
  // here; Data and Attribute append it raw.
  uint8_t out[KRDF_MAX_FIELD_HEADER + 8192];
  KRDFField entry{};
  entry.fid = fid;
  // Empty data, as Close passes, goes in as a null pointer with size 0.
  entry.data = data.empty() ? nullptr : data.data();
  const uint32_t size = static_cast<uint32_t>(data.size());
  entry.longSize = size;
  // A fixed-size field uses its byte count as the code. For others the limit is 128: 127 bytes
  // still give code 127, while 128 bytes switch to the long form, where the length comes from
  // longSize.
  const uint8_t code = KRDFFixedFieldSize(fid) != 0 || size < 128 ? static_cast<uint8_t>(size)
                                                                   : KRDF_SIZE_LONG;
  if (KRDFPutNextField(out, sizeof out, &entry, code, size) != 0 || entry.overflow != 0)
    Broken("the field writer writes a seed field");
  return std::string(reinterpret_cast<const char *>(out), entry.bytesWritten);
}
inline std::string U32(uint32_t fid, uint32_t v) { return F(fid, LE(v, 4)); }
inline std::string U64(uint32_t fid, uint64_t v) { return F(fid, LE(v, 8)); }
// The terminating NUL is part of the field, so "root" takes five data bytes.
inline std::string Text(uint32_t fid, const std::string &t) { return F(fid, t + '\0'); }
inline std::string Open(uint32_t fid) { return F(fid, "\xA5\x5A"); }
inline std::string Close(uint32_t fid) { return F(fid, ""); }
// Closes with the same fid it opened with. Lists that end with another fid, such as the ACLs, are
// put together by hand.
inline std::string Section(uint32_t fid, const std::string &body) {
  return Open(fid) + body + Close(fid);
}

// The mode carries the POSIX file type bits: 0100000 is a regular file, 040000 a directory,
// 0120000 a symbolic link. Further fields in more must land before the closing field.
inline std::string Nfs(uint32_t mode, const std::string &more = "") {
  return Section(NFS_CHARACTERISTICS, U32(NFS_FILE_ACCESS_MODE, mode) + U32(NFS_USER_ID, 0) +
                                          U32(NFS_GROUP_OWNER_ID, 0) + more);
}
// Meant for the more argument of Nfs. The path list is bracketed by one fid holding 1 at the start
// and 0 at the end. The final byte needs std::string(1, '\0'), because a "\0" literal would
// convert to an empty string and write a field without data.
inline std::string Links(uint32_t id, uint32_t kind, const std::string &path) {
  return U32(NFS_LINK_ID, id) + U32(NFS_LINK_KIND, kind) + F(NFS_HARD_LINK_PATHS, "\x01") +
         Text(NFS_HL_PATHNAME, path) + Close(NFS_HL_TERMINATOR) + F(NFS_HARD_LINK_PATHS, std::string(1, '\0'));
}
// The bytes between header and trailer are not wrapped in a field, so DATA_STREAM_SIZE has to
// match them exactly: "contents" declares 8.
inline std::string Data(const std::string &data, uint32_t number = 0) {
  return Section(DATA_STREAM_HEADER, U32(DATA_STREAM_TYPE, 0) + U32(DATA_STREAM_NUMBER, number) +
                                         U64(DATA_STREAM_SIZE, data.size())) +
         data + Section(DATA_STREAM_TRAILER, "");
}
// Same layout as Data, but the header also names the attribute and the stream holds its value.
inline std::string Attribute(const std::string &name, const std::string &value) {
  return Section(DATA_STREAM_HEADER, U32(DATA_STREAM_TYPE, 0) + U32(DATA_STREAM_NUMBER, 10) +
                                         U64(DATA_STREAM_SIZE, value.size()) +
                                         Text(EA_UTF8_KEY, name)) +
         value + Section(DATA_STREAM_TRAILER, "");
}
inline std::string Paths(const std::string &path) {
  return Section(FULL_PATHS, U32(NAME_SPACE_TYPE, 2) + Text(PATH_NAME, path));
}
inline std::string File(const std::string &body) {
  return Section(FILE_HEADER, "") + body + Section(FILE_TRAILER, "");
}

inline void WriteSeeds() {
  // The explicit length keeps the leading zero byte; without it the string would be empty and the
  // stream's own first two bytes would be taken as the cut.
  const std::string cutMiddle = std::string("\x00\x40", 2);
  const std::string acl =
      F(NFS_ACCESS_ACL_BEGIN, std::string(1, '\0')) + U32(ACL_ENTRY_TAG, 1) +
      U32(ACL_ENTRY_PERMISSIONS, 6) + U32(ACL_ENTRY_TAG, 2) + U32(ACL_ENTRY_PERMISSIONS, 4) +
      Text(NFS_OWNER_NAME, "nobody") + U32(ACL_ENTRY_TAG, 0x20) + U32(ACL_ENTRY_PERMISSIONS, 0) +
      Close(NFS_ACCESS_ACL_END);
  const std::string file =
      File(Paths("/r/file") + Nfs(0100640, Text(NFS_OWNER_NAME, "root") + acl +
                                            U32(NFS_EXT2_FLAGS, 0x40)) +
           Data("contents") + Attribute("user.note", "kept"));
  const std::string directory =
      Section(DIRECTORY_HEADER, "") + Section(CHARACTERISTICS, F(DIRECTORY, "")) +
      Nfs(040750, F(NFS_DEFAULT_ACL_BEGIN, std::string(1, '\0')) + U32(ACL_ENTRY_TAG, 1) +
                      U32(ACL_ENTRY_PERMISSIONS, 7) + Close(NFS_DEFAULT_ACL_END)) +
      Section(DIRECTORY_TRAILER, "");
  // Built by hand because Data writes neither a map nor an expanded size. The numbers must agree:
  // 0x05 has two bits set, and two blocks of 512 bytes make the 1024 stored bytes.
  const std::string sparse = File(
      Nfs(0100600) +
      Section(DATA_STREAM_HEADER, U32(DATA_STREAM_TYPE, 1) + U32(DATA_STREAM_NUMBER, 0) +
                                      U64(DATA_STREAM_SIZE, 1024) +
                                      U64(DATA_STREAM_EXPANDED_SIZE, 1 << 20) +
                                      U32(SPARSE_DATA_BLOCK_SIZE, 512) +
                                      F(SPARSE_DATA_STREAM_MAP, std::string("\x05\0\0\0", 4))) +
      std::string(1024, 's') + Section(DATA_STREAM_TRAILER, ""));
  // The raw field header bypasses F, which can only write a size that matches its data. The
  // section is left open on purpose.
  const std::string huge =
      Section(FILE_HEADER, "") + Open(CHARACTERISTICS) +
      std::string("\x81\x19\x80\0\0\0\x80\0\0\0\0", 11) + std::string(4096, '\0');
  const struct {
    const char *name;
    std::string stream;
  } seeds[] = {
      {"file", file},
      {"directory", directory},
      {"sparse", sparse},
      {"hard-link", File(Nfs(0100644, Links(77, 1, "/r/first")))},
      {"symbolic-link", File(Nfs(0120777, Links(0, 2, "../../etc")))},
      {"escape-by-name", File(Paths("/r/../../etc/passwd") + Data("x"))},
      {"escape-by-link", File(Nfs(0120777, Links(5, 2, "/etc")) + Data("through the link"))},
      {"link-outside", File(Nfs(0100644, Links(999, 1, "/etc/shadow")) + Data("mine"))},
      {"repeated-section", File(Nfs(0100644) + Nfs(0104755) + Data("x"))},
      {"oversized", huge},
      {"after-trailer", file + Nfs(0104755) + Data("later")},
      {"truncated", file.substr(0, file.size() / 2)},
  };
  // The prefix goes on after the streams are complete, so even the truncated seed keeps both cut
  // bytes.
  for (const auto &seed : seeds) WriteSeed(seed.name, cutMiddle + seed.stream);
}

}  // namespace restore_seeds
}  // namespace fuzz

#endif  // TESTS_FUZZ_RESTORE_STREAM_SEEDS_H_

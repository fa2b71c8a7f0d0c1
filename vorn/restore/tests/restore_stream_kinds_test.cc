// restore_stream_kinds_test.cc: what the restore step tells the engine's
// error log while a data set goes on, and streams a Linux file has no
// place for: stream CRCs, further data streams, compressed data, refused
// attributes, rights sections; open mode 0x400000 (links as plain files)
// and the Talvex names of an emulation connection.

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "krvut_time.h"
#include "pending_units.h"
#include "restore_stream_fixture.h"
#include "sized_alloc.h"

namespace {

using namespace restore_test;

// Open-mode bits: the cases below or them onto the base mode 1, so each differs from an ordinary
// restore by one bit.
constexpr uint32_t kIgnoreLinks = 0x400000u;
constexpr uint32_t kNoDataStreams = 0x100000u;

// The seed 0xFFFFFFFF has to match the one the restore starts from, or the case with a matching
// CRC would log a mismatch.
uint32_t Crc(const std::string &data) {
  return QZKRGenerateCRC(static_cast<uint32_t>(data.size()), 0xFFFFFFFFu,
                         reinterpret_cast<const uint8_t *>(data.data()));
}

// A data stream whose trailer carries `crc`.
Stream &DataWithCrc(Stream &s, const std::string &data, uint32_t crc) {
  // The raw bytes follow the header with no framing of their own, so DATA_STREAM_SIZE must equal
  // their length for the trailer to be found behind them.
  s.Open(DATA_STREAM_HEADER).U32(DATA_STREAM_TYPE, 0).U32(DATA_STREAM_NUMBER, 0)
      .U64(DATA_STREAM_SIZE, data.size()).Close(DATA_STREAM_HEADER);
  return s.Raw(data).Open(DATA_STREAM_TRAILER).U32(DATA_STREAM_CRC, crc).Close(DATA_STREAM_TRAILER);
}

// Leaves the data set unfinished on purpose: callers append data, attributes or trustees, then end
// it with WithTrailer.
Stream FileStart() {
  Stream s;
  s.Open(FILE_HEADER).Close(FILE_HEADER);
  s.Nfs(S_IFREG | 0640, getuid(), getgid()).Close(NFS_CHARACTERISTICS);
  return s;
}

// Takes the stream by value, so the caller's own copy stays without a trailer.
Bytes WithTrailer(Stream s) { return s.Open(FILE_TRAILER).Close(FILE_TRAILER).bytes; }

class RestoreStreamKinds : public RestoreStream {};

TEST_F(RestoreStreamKinds, ACrcMismatchIsLoggedWhenCheckedAndTheDataSetGoesOn) {
  const std::string data(3000, 'c');
  // Flipping the lowest bit gives a CRC that is certain to be wrong. The third case repeats that
  // wrong CRC with checking off, which ties the silence to the switch and not to the data.
  struct Case {
    bool check;
    uint32_t crc;
    size_t messages;
  } cases[] = {{true, Crc(data) ^ 1u, 1}, {true, Crc(data), 0}, {false, Crc(data) ^ 1u, 0}};
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(n);
    job_->restoreCheckCRC = c.check ? 1 : 0;
    Stream s = FileStart();
    const std::string path = root_ + "/crc" + std::to_string(n++);
    ASSERT_EQ(Restore(path, WithTrailer(DataWithCrc(s, data, c.crc))), 0u);
    EXPECT_EQ(Contents(path), data);
    // TakeLog empties the log, so the count covers this case alone.
    const std::string log = TakeLog();
    EXPECT_EQ(Count(log, "may be corrupted. An invalid CRC"), c.messages) << log;
    if (c.messages != 0) {
      EXPECT_NE(log.find("File " + path), std::string::npos) << log;
    }
  }
}

TEST_F(RestoreStreamKinds, StreamsWithoutAPlaceOnLinux) {
  const std::string data = "primary";
  auto further = [&](uint32_t number) {
    Stream s = FileStart();
    s.Data(data).Data("fork bytes", number, "MAC_RF");
    return WithTrailer(s);
  };
  // codeType is written only when compressType is set; compressed(0, 3, false, 0) therefore has no
  // compress-type field at all.
  auto compressed = [&](uint32_t number, uint32_t type, bool compressType, uint32_t codeType) {
    Stream s = FileStart();
    s.Open(DATA_STREAM_HEADER).U32(DATA_STREAM_TYPE, type).U32(DATA_STREAM_NUMBER, number)
        .U64(DATA_STREAM_SIZE, data.size());
    if (compressType) s.U32(DATA_STREAM_COMPRESS_TYPE, codeType);
    s.Close(DATA_STREAM_HEADER).Raw(data).Open(DATA_STREAM_TRAILER).Close(DATA_STREAM_TRAILER);
    return WithTrailer(s);
  };
  // Linux caps an attribute value at 65536 bytes, so 70000 is refused even for root. The trusted
  // namespace needs privilege instead, which is why that case expects a message only when not run
  // as root.
  auto attribute = [&](const std::string &name, size_t size) {
    Stream s = FileStart();
    s.Data(data).Attribute(name, std::string(size, 'v'));
    return WithTrailer(s);
  };
  // A part that cannot be placed costs one log line and code 0, with the primary data kept; a
  // refused primary stream or a malformed header fails the write. A null message demands an empty
  // log, not merely the absence of a known text.
  struct Case {
    const char *what;
    Bytes stream;
    uint32_t mode;
    uint32_t code;
    const char *message;  // the log's one line, or nothing
    bool restored;        // the primary data is in the file
  } cases[] = {
      {"a further data stream", further(1), 1, 0,
       "Open Data Stream failed for", true},
      {"stream number 9", further(9), 1, 0, "Open Data Stream failed for", true},
      {"further streams left out by the engine", further(1), 1 | kNoDataStreams, 0, nullptr, true},
      {"a compressed primary stream", compressed(0, 2, true, 1), 1,
       VORN_ERR_COMPRESSED_DATA_ON_UNCOMPRESSED_VOLUME,
       "An attempt was made to put compressed data on non-compressed volume.", false},
      {"an unknown compress type", compressed(0, 2, true, 7), 1,
       VORN_ERR_COMPRESSED_DATA_ON_UNCOMPRESSED_VOLUME, nullptr, false},
      {"a compressed further stream", compressed(3, 2, true, 1), 1, VORN_ERR_INTERNAL, nullptr,
       false},
      {"a compress type on plain data", compressed(0, 0, true, 1), 1, VORN_ERR_INTERNAL, nullptr,
       false},
      {"the data of a migrated file", compressed(0, 3, false, 0), 1, 0, nullptr, true},
      {"an attribute larger than Linux keeps", attribute("user.big", 70000), 1, 0,
       "The extended attributes for file", true},
      {"a root-only attribute", attribute("trusted.x", 3), 1, 0,
       getuid() == 0 ? nullptr : "The extended attributes for file", true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = root_ + "/kind" + std::to_string(n++);
    EXPECT_EQ(Restore(path, c.stream, c.mode), c.code);
    // Contents gives an empty string for a file it cannot open, so a refused stream passes whether
    // it left an empty file or none.
    EXPECT_EQ(Contents(path) == data, c.restored);
    const std::string log = TakeLog();
    if (c.message == nullptr) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_EQ(Count(log, c.message), 1u) << log;
    }
  }
}

TEST_F(RestoreStreamKinds, TheMessagesAreTheSameWhereverTheStreamIsCut) {
  job_->restoreCheckCRC = 1;
  const std::string data(300, 'm');
  Stream s = FileStart();
  // The test relies on 12345 differing from the real CRC of the data, so that every cut has one
  // CRC message and one further-stream message to produce.
  DataWithCrc(s, data, 12345).Data("fork", 1, "MAC_RF").Attribute("user.kept", "yes");
  const Bytes stream = WithTrailer(s);
  // Both ends are included: at cut 0 and at stream.size() one piece is empty and Restore skips it,
  // which leaves the whole stream in a single write.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string path = root_ + "/c" + std::to_string(cut);
    Bytes first(stream.begin(), stream.begin() + static_cast<long>(cut));
    Bytes second(stream.begin() + static_cast<long>(cut), stream.end());
    ASSERT_EQ(Restore(path, {first, second}), 0u);
    ASSERT_EQ(Contents(path), data);
    const std::string log = TakeLog();
    // Zero would mean a message lost at the cut, two that it was repeated for the second write.
    EXPECT_EQ(Count(log, "may be corrupted"), 1u) << log;
    EXPECT_EQ(Count(log, "Open Data Stream failed"), 1u) << log;
  }
}

TEST_F(RestoreStreamKinds, TrusteesThatCannotBeRestoredAreLoggedAndTheFileIsRestored) {
  // Only the connection's user changes; the process keeps its own, which FileStart writes as the
  // file's owner.
  connection_.userId = 4242;  // rights of a volume are root's to give
  Stream s = FileStart();
  // The data comes after the trustee section, so finding "x" in the file shows that the restore
  // read on past the refused rights.
  s.Open(TRUSTEE_HEADER).U16(AD_IDENTITY_FLAG, 0).Utf16(TRUSTEE_NAME, u"alice")
      .U16(TRUSTEE, 0x1F).Close(TRUSTEE_HEADER).Data("x");
  const std::string path = root_ + "/t";
  EXPECT_EQ(Restore(path, WithTrailer(s)), 0u);
  EXPECT_EQ(Contents(path), "x");
  const std::string log = TakeLog();
  EXPECT_EQ(Count(log, "An error occurred while restoring trustees for"), 1u) << log;
  // The code appears only in the log; Restore itself returned 0.
  EXPECT_NE(log.find("0xFFFDFFFF"), std::string::npos) << log;
}

// Open mode 0x400000: every name becomes a file of its own.
TEST_F(RestoreStreamKinds, LinksAreRestoredAsPlainFilesWhenTheModeSaysSo) {
  // Kind 1 goes with a regular file and linkPath names the first file of the link; kind 2 goes
  // with a symbolic link and linkPath is its target. All entries share link id 78.
  auto entry = [](uint32_t mode, uint32_t kind, const std::string &linkPath,
                  const std::string &data) {
    Stream s;
    s.Open(FILE_HEADER).Close(FILE_HEADER).Nfs(mode, getuid(), getgid())
        .U32(NFS_LINK_ID, 78).U32(NFS_LINK_KIND, kind);
    const uint8_t on = 1, off = 0;
    s.Field(NFS_HARD_LINK_PATHS, &on, 1).Text(NFS_HL_PATHNAME, linkPath).Close(NFS_HL_TERMINATOR)
        .Field(NFS_HARD_LINK_PATHS, &off, 1).Close(NFS_CHARACTERISTICS);
    if (!data.empty()) s.Data(data);
    return WithTrailer(s);
  };
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore);
    const std::string d = root_ + (ignore ? "/plain" : "/linked");
    const uint32_t mode = 1 | (ignore ? kIgnoreLinks : 0);
    // "a" must come first, because "b" carries no data and can only get "shared" by being linked
    // to the file already made for id 78. With links ignored, "b" stays empty.
    ASSERT_EQ(Restore(d + "/a", entry(S_IFREG | 0644, 1, d + "/a", "shared"), mode), 0u);
    ASSERT_EQ(Restore(d + "/b", entry(S_IFREG | 0644, 1, d + "/a", ""), mode), 0u);
    ASSERT_EQ(Restore(d + "/s", entry(S_IFLNK | 0777, 2, "a", ""), mode), 0u);
    struct stat a, b, link;
    ASSERT_EQ(stat((d + "/a").c_str(), &a), 0);
    ASSERT_EQ(stat((d + "/b").c_str(), &b), 0);
    // lstat is needed here: stat would follow the link to "a" and never report a link.
    ASSERT_EQ(lstat((d + "/s").c_str(), &link), 0);
    EXPECT_EQ(a.st_ino == b.st_ino, !ignore);
    EXPECT_EQ(S_ISLNK(link.st_mode), !ignore);
    EXPECT_EQ(Contents(d + "/b"), ignore ? "" : "shared");
  }
}

// An emulation engine's streams name entries in the Talvex form; the
// restore takes the Linux form of the name conversion.
std::string g_root;

// Called through a table of plain functions, it can capture nothing and so reads the root from
// g_root. "VOL:dir/f" loses its first four characters and becomes g_root + "/dir/f"; a name
// without that prefix is refused and *converted is left unset.
uint32_t ToLinux(int32_t, const void *name, void **converted, int32_t direction) {
  const std::string text = static_cast<const char *>(name);
  if (direction == 0 || text.compare(0, 4, "VOL:") != 0) return VORN_ERR_INVALID_PATH;
  const std::string path = g_root + "/" + text.substr(4);
  // The extra byte holds the terminating NUL, which the memcpy copies too. The buffer passes to
  // the caller through *converted and is not freed here.
  auto *copy = static_cast<char *>(MemAlloc(path.size() + 1));
  memcpy(copy, path.c_str(), path.size() + 1);
  *converted = copy;
  return 0;
}
// Reports success with a null result, meaning no converted list rather than an error.
uint32_t ListAsIs(void *, void **converted, int32_t) {
  *converted = nullptr;
  return 0;
}

TEST_F(RestoreStreamKinds, AnEmulationStreamIsPlacedByTheLinuxFormOfItsPath) {
  // Static, so that both tables outlive the call that installs them.
  static const DualNameCalls kDual = {ListAsIs, ToLinux};
  static const PendingUnits kUnits = {nullptr, &kDual, nullptr, nullptr};
  PendingUnitsInstall(&kUnits);
  g_root = root_;
  connection_.emulation = 1;
  auto byPath = [](const std::string &path) {
    Stream s;
    s.Open(FILE_HEADER).Close(FILE_HEADER).Open(FULL_PATHS).U32(NAME_SPACE_TYPE, kNfs)
        .Text(PATH_NAME, path).Close(FULL_PATHS);
    s.Nfs(S_IFREG | 0600, getuid(), getgid()).Close(NFS_CHARACTERISTICS).Data("talvex");
    return WithTrailer(s);
  };
  // The empty name makes Restore open with a null list, which leaves the path in the stream as the
  // only name for the file.
  EXPECT_EQ(Restore("", byPath("VOL:dir/f")), 0u);
  EXPECT_EQ(Contents(root_ + "/dir/f"), "talvex");
  // This is a usable Linux path inside the root, yet it lacks the prefix, so ToLinux's error must
  // come back and no file may appear.
  EXPECT_EQ(Restore("", byPath(root_ + "/g")), VORN_ERR_INVALID_PATH) << "not a Talvex name";
  EXPECT_FALSE(std::filesystem::exists(root_ + "/g"));
  // The units are installed without reference to a connection, so they must be removed before
  // other tests run. The checks above are EXPECT rather than ASSERT, so a failed one does not
  // return before this point.
  connection_.emulation = 0;
  PendingUnitsInstall(nullptr);
  ExpectOutsideUntouched();
}

}  // namespace

// The FULL_PATHS section: exact bytes for a file on a Linux file system,
// the order and forms of several name spaces, names of the child only,
// long paths in the long size form, the failures, and every room from
// exactly enough to one byte short, each in a heap block of exactly that
// size.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "convert_text.h"
#include "backup_unit_calls.h"
#include "fs_table.h"
#include "section_fixture.h"
#include "sidf_sections.h"
#include "sidf_vocabulary.h"
#include "vfs.h"
#include "vorn_error.h"

namespace {

using sidftest::Bytes;
using sidftest::Field;
using sidftest::TestDataSet;
using sidftest::Walk;

// These tests have SIDF_InsertFullPaths write a section from a data set built in memory, then
// compare it byte by byte or decode it into fields. A data set gets a file-system table, a creator
// name space and selected paths, and Insert runs the writer on it in a block of a chosen size.
// Walk splits the result into fields, from which Values and Texts pick by FID. The suite setup
// fills the shared file-system tables, so it has to run before a data set points at one of them.
// The last test calls SIDF_ParsePath directly and needs no fixture.
class FullPathsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FS_InitFSTables();
    JOB_FillFSTableSlots();
  }
};

struct Written {
  uint32_t code = 0;
  Bytes bytes;
};

// Returns the bytes counted as written even when the code is an error, so a caller has to look at
// the code before using them.
Written Insert(DataSetRecord *ds, uint32_t room, uint8_t childOnly = 0, uint32_t singleFile = 0) {
  // Room 0 still allocates one byte, so the cursor points at real storage while `left` tells the
  // writer there is none.
  std::unique_ptr<uint8_t[]> block(new uint8_t[room > 0 ? room : 1]);
  uint8_t *cursor = block.get();
  uint32_t left = room, written = 0;
  ScanControl control{};
  control.childTerminalNameOnly = childOnly;
  Written w;
  w.code = SIDF_InsertFullPaths(&cursor, &left, &written, ds, control, singleFile);
  // Cursor, remaining room and written count have to move by the same amount, on failure as well
  // as on success, because a caller continues from them.
  EXPECT_EQ(static_cast<uint32_t>(cursor - block.get()), written);
  EXPECT_EQ(left, room - written);
  w.bytes.assign(block.get(), block.get() + written);
  return w;
}

// One MiB is far more than these sections need, so tests using this form see no lack of room.
// Names are fully qualified, since childOnly stays 0.
Written Insert(DataSetRecord *ds) { return Insert(ds, 1 << 20); }

// The values of the fields with this FID, as integers or as text.
std::vector<uint64_t> Values(const std::vector<Field> &fields, uint32_t fid) {
  std::vector<uint64_t> out;
  // Matches keep the order they have in the section, which the name-space order test relies on.
  // The data may have any width: the bytes 02 01 give 258.
  for (const Field &f : fields)
    if (f.fid == fid) out.push_back(sidftest::LittleEndian(f.data));
  return out;
}
std::vector<std::string> Texts(const std::vector<Field> &fields, uint32_t fid) {
  // The terminating zero is part of the field's data and is kept, so expected strings have to end
  // in '\0' too.
  std::vector<std::string> out;
  for (const Field &f : fields)
    if (f.fid == fid) out.emplace_back(f.data.begin(), f.data.end());
  return out;
}

// Sets up a file created in name space 2 with two separate sources: the wide path for the byte and
// UTF-8 forms, and the Linux path for the VFS form. Tests can pass different paths to see which
// source a form took.
void VfsFile(TestDataSet &ds, const std::wstring &path, const std::string &linux) {
  ds.SetTable(&VFSFSTable);
  ds->entryInfo->nameSpace = 2;
  ds.Select(2, path);
  ds.SetLinuxPath(linux);
}

TEST_F(FullPathsTest, FileOnALinuxFileSystemIsWrittenInItsThreeForms) {
  TestDataSet ds;
  VfsFile(ds, L"/home/u/a", "/home/u/a");
  Written w = Insert(ds.get());
  ASSERT_EQ(w.code, 0u);
  // Offsets are 16-bit, low byte first. In "/home/u/a" the names start at 1, 6 and 8; the
  // separators after them are at 5 and 7, and the last entry is the length, 9.
  const Bytes positions = {0x27, 0x06, 1, 0, 6, 0, 8, 0, 0x28, 0x06, 5, 0, 7, 0, 9, 0};
  const Bytes path = {'/', 'h', 'o', 'm', 'e', '/', 'u', '/', 'a', 0};
  // The offset 105 counts from the end of its own 8 bytes to the closing 10 00: 2 for the
  // qualified flag, 3 + 16 + 12 for the byte form, and 6 + 16 + 14 for each of the other two
  // forms.
  Bytes expected = {0x10, 0x02, 0xA5, 0x5A, 0x01, 0x08, 105, 0, 0, 0, 0, 0, 0, 0, 0x50, 0x01};
  auto append = [&](const Bytes &b) { expected.insert(expected.end(), b.begin(), b.end()); };
  append({0x11, 0x01, 0x02});              // NAME_SPACE_TYPE 2
  append(positions);
  append({0x12, 0x0A});                    // PATH_NAME
  append(path);
  append({0x82, 0x80, 0x08, 0x02, 0x02, 0x01});  // UTF8_NAME_SPACE_TYPE 258
  append(positions);
  append({0x82, 0x80, 0x07, 0x0A});
  append(path);
  append({0x82, 0x80, 0x21, 0x02, 0x02, 0x03});  // VFS_NAME_SPACE_TYPE 770
  append(positions);
  append({0x82, 0x80, 0x20, 0x0A});
  append(path);
  append({0x10, 0x00});
  EXPECT_EQ(w.bytes, expected);
  sidftest::ExpectOffsetLandsOnClose(w.bytes);
}

TEST_F(FullPathsTest, NameSpacesFollowTheCreatorsAndOnlySelectedOnesAreWritten) {
  struct Case {
    const char *what;
    uint32_t creator;
    std::vector<uint32_t> selected;
    std::vector<uint64_t> order;
  };
  // The order starts at the creator's number, counts up and wraps to 0, leaving out what is not
  // selected. Creator 1 with 0, 1, 2 and 4 selected therefore gives 1, 2, 4, 0.
  const Case cases[] = {
      {"creator 4 with 0, 2, 4", 4, {0, 2, 4}, {4, 0, 2}},
      {"creator 4 not selected", 4, {0, 2}, {0, 2}},
      {"creator 1 wraps past 4", 1, {0, 1, 2, 4}, {1, 2, 4, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestDataSet ds;
    ds.SetTable(&DRAVFSTable);
    ds->entryInfo->nameSpace = c.creator;
    // Each name space gets a path in its own syntax, because the positions and separators depend
    // on it.
    for (uint32_t ns : c.selected)
      ds.Select(ns, ns == 1 ? L"VOL::DIR:F" : ns == 0 ? L"VOL:DIR\\F.TXT" : L"VOL:DIR/F.TXT");
    Written w = Insert(ds.get());
    ASSERT_EQ(w.code, 0u);
    std::vector<Field> fields = Walk(w.bytes);
    EXPECT_EQ(Values(fields, NAME_SPACE_TYPE), c.order);
    std::vector<uint64_t> utf8;
    // The UTF-8 form announces the same name space plus 256, so the order 4, 0, 2 shows up again
    // as 260, 256, 258.
    for (uint64_t ns : c.order) utf8.push_back(ns + 256);
    EXPECT_EQ(Values(fields, UTF8_NAME_SPACE_TYPE), utf8);
    // The DRAV table has no Linux form; DOS backslashes became slashes.
    EXPECT_TRUE(Values(fields, VFS_NAME_SPACE_TYPE).empty());
    for (const std::string &p : Texts(fields, PATH_NAME))
      EXPECT_EQ(p.find('\\'), std::string::npos) << p;
    sidftest::ExpectOffsetLandsOnClose(w.bytes);
  }
}

TEST_F(FullPathsTest, PositionsOfVolumePathsAndOneComponentPaths) {
  struct Case {
    uint32_t ns;
    std::wstring path;
    Bytes names, separators;
  };
  // In "VOL:DIR\F.TXT" the colon at 3 and the backslash at 7 both end a component, so names start
  // at 0, 4 and 8, and the length 13 closes the last one. In "/a" the leading slash is not counted
  // as a separator.
  const Case cases[] = {
      {0, L"VOL:DIR\\F.TXT", {0, 0, 4, 0, 8, 0}, {3, 0, 7, 0, 13, 0}},
      {2, L"/a", {1, 0}, {2, 0}},
  };
  for (const Case &c : cases) {
    TestDataSet ds;
    ds.SetTable(&DRAVFSTable);
    ds->entryInfo->nameSpace = c.ns;
    ds.Select(c.ns, c.path);
    Written w = Insert(ds.get());
    ASSERT_EQ(w.code, 0u);
    std::vector<Field> fields = Walk(w.bytes);
    // Guards the fixed indexes below: opening field, offset, qualified flag and name-space type
    // come first, then the name positions at 4 and the separator positions at 5.
    ASSERT_GE(fields.size(), 6u);
    EXPECT_EQ(fields[4].fid, uint32_t{NAME_POSITIONS});
    EXPECT_EQ(fields[4].data, c.names);
    EXPECT_EQ(fields[5].data, c.separators);
  }
}

TEST_F(FullPathsTest, WideCharactersKeepTheirBytesInTheUtf8AndLinuxForms) {
  TestDataSet ds;
  const std::string utf8 = "/d/J\xC3\xBCrgen/\xE6\x97\xA5";
  VfsFile(ds, L"/d/J\u00FCrgen/\u65E5", utf8);
  Written w = Insert(ds.get());
  ASSERT_EQ(w.code, 0u);
  std::vector<Field> fields = Walk(w.bytes);
  EXPECT_EQ(Texts(fields, UTF8_PATH_NAME), std::vector<std::string>{utf8 + '\0'});
  EXPECT_EQ(Texts(fields, VFS_PATH_NAME), std::vector<std::string>{utf8 + '\0'});
  // Byte positions: "Jürgen" is 7 bytes from offset 3 to 10.
  const Bytes names = {1, 0, 3, 0, 11, 0}, separators = {2, 0, 10, 0, 14, 0};
  // Indexes 8 and 9 are the positions of the UTF-8 form, which follows the seven fields up to
  // PATH_NAME and its own type field.
  EXPECT_EQ(fields[8].data, names);
  EXPECT_EQ(fields[9].data, separators);
  // The byte form is the server's code set as the conversion gives it.
  char *local = nullptr;
  uint32_t length = 0;
  // The expected text comes from the same conversion, so the test holds in whatever code set it
  // runs.
  ASSERT_EQ(KRV_UnicodeToLocal(L"/d/J\u00FCrgen/\u65E5", &length, &local), 0u);
  EXPECT_EQ(Texts(fields, PATH_NAME), std::vector<std::string>{std::string(local) + '\0'});
  MemFree(local);
}

TEST_F(FullPathsTest, LongPathsTakeTheLongSizeForm) {
  // The terminating zero counts toward the size: 126 characters make 127 bytes and keep the short
  // form, 127 make 128 and are the first to need the long one.
  for (size_t length : {126u, 127u, 4095u}) {
    SCOPED_TRACE(length);
    const std::string path = "/d/" + std::string(length - 3, 'x');
    TestDataSet ds;
    VfsFile(ds, std::wstring(path.begin(), path.end()), path);
    Written w = Insert(ds.get());
    ASSERT_EQ(w.code, 0u);
    std::vector<Field> fields = Walk(w.bytes);
    EXPECT_EQ(Texts(fields, PATH_NAME), std::vector<std::string>{path + '\0'});
    EXPECT_EQ(Texts(fields, VFS_PATH_NAME), std::vector<std::string>{path + '\0'});
    // PATH_NAME: FID byte, then 0x80 and 8 length bytes from 128 bytes on.
    const Field &name = *std::find_if(fields.begin(), fields.end(),
                                      [](const Field &f) { return f.fid == PATH_NAME; });
    const uint8_t sizeByte = w.bytes[name.at + 1];
    if (length + 1 < 128) EXPECT_EQ(sizeByte, length + 1);
    else EXPECT_EQ(sizeByte, 0x80);
    sidftest::ExpectOffsetLandsOnClose(w.bytes);
  }
}

TEST_F(FullPathsTest, ChildOnlyNamesForFilesButDirectoriesStayFullyQualified) {
  char dir[] = "/tmp/sidf-full-paths-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/child.txt";
  // The file has to exist on disk, since its lstat result fills the entry information below.
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  struct stat st;
  ASSERT_EQ(lstat(file.c_str(), &st), 0);

  struct Case {
    uint32_t isDirectory, singleFile;
    uint8_t flag;
  };
  // Only the plain file gets the bare child name; a directory or a single-file backup keeps the
  // full path and sets the flag to 1.
  for (Case c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{0, 1, 1}}) {
    SCOPED_TRACE(c.isDirectory * 10 + c.singleFile);
    TestDataSet ds;
    VfsFile(ds, L"/x/child.txt", file);
    uint32_t type = 0;
    ASSERT_EQ(FS_VFS_PopulatezInfoFromVFS(ds->entryInfo, 8192, &st, file.c_str(), ZINFO_MASK_SCAN,
                                          &type, 1),
              0u);
    // Set by hand after the entry information is filled: the entry on disk is a regular file in
    // each case, so this field alone makes it a directory for the writer.
    ds->isDirectory = c.isDirectory;
    Written w = Insert(ds.get(), 4096, 1, c.singleFile);
    ASSERT_EQ(w.code, 0u);
    std::vector<Field> fields = Walk(w.bytes);
    EXPECT_EQ(fields[2].fid, uint32_t{PATH_IS_FULLY_QUALIFIED});
    EXPECT_EQ(fields[2].data, Bytes{c.flag});
    const std::string byName = c.flag ? "/x/child.txt" : "child.txt";
    EXPECT_EQ(Texts(fields, PATH_NAME), std::vector<std::string>{byName + '\0'});
    EXPECT_EQ(Texts(fields, UTF8_PATH_NAME), std::vector<std::string>{byName + '\0'});
    // The selected path starts with /x and the Linux path with the scratch directory, so a fully
    // qualified name shows which of the two it was taken from.
    const std::string linux = c.flag ? file : "child.txt";
    EXPECT_EQ(Texts(fields, VFS_PATH_NAME), std::vector<std::string>{linux + '\0'});
  }
  unlink(file.c_str());
  rmdir(dir);
}

TEST_F(FullPathsTest, FailuresWriteNoUsableSection) {
  {
    SCOPED_TRACE("nothing selected");
    TestDataSet ds;
    ds.SetTable(&VFSFSTable);
    EXPECT_EQ(Insert(ds.get()).code, VORN_ERR_INVALID_PARAMETER);
  }
  {
    SCOPED_TRACE("the creator's name is missing");
    TestDataSet ds;
    ds.SetTable(&DRAVFSTable);  // its name slots answer nothing
    ds->entryInfo->nameSpace = 4;
    ds.Select(4, L"VOL:F");
    ds.Select(2, L"VOL:F");
    // The child-only flag matters here: the terminal name is asked of the table, whereas the next
    // case, with full paths, succeeds on the same table.
    EXPECT_EQ(Insert(ds.get(), 4096, 1).code, VORN_ERR_INTERNAL);
  }
  {
    SCOPED_TRACE("another name space's name is missing: skipped");
    TestDataSet ds;
    ds.SetTable(&DRAVFSTable);
    ds->entryInfo->nameSpace = 4;
    // Marked by hand to select the name space without giving it a path. A gap like this costs only
    // that name space, not the section.
    ds->usedNameSpaces[2] = 1;  // selected, but no path
    ds.Select(4, L"VOL:F");
    Written w = Insert(ds.get());
    ASSERT_EQ(w.code, 0u);
    EXPECT_EQ(Values(Walk(w.bytes), NAME_SPACE_TYPE), std::vector<uint64_t>{4});
  }
}

TEST_F(FullPathsTest, RoomExactlyEnoughSucceedsAndEveryShorterRoomAsksForMore) {
  TestDataSet ds;
  VfsFile(ds, L"/home/u/a", "/home/u/a");
  const Written whole = Insert(ds.get());
  ASSERT_EQ(whole.code, 0u);
  const uint32_t size = static_cast<uint32_t>(whole.bytes.size());
  EXPECT_EQ(Insert(ds.get(), size).bytes, whole.bytes);
  // The section is 14 + 105 + 2 = 121 bytes, so rooms 0 to 120 have to fail. The same data set
  // serves each attempt, as it does when a caller grows its buffer and tries again.
  for (uint32_t room = 0; room < size; ++room) {
    SCOPED_TRACE(room);
    EXPECT_EQ(Insert(ds.get(), room).code, VORN_ERR_UINT64_OVERFLOW);
  }
}

TEST(SidfParsePath, RefusesNameSpacesWithoutByteForm) {
  char path[] = "/a/b";
  uint16_t count = 7, *names = nullptr, *separators = nullptr;
  // 259 is name space 3 in the UTF-8 range (3 + 256), so it is refused along with 3 itself.
  for (uint32_t ns : {3u, 259u, 514u, 9u}) {
    SCOPED_TRACE(ns);
    EXPECT_EQ(SIDF_ParsePath(ns, path, 0, &count, &names, &separators),
              VORN_ERR_INVALID_NAME_SPACE);
  }
  // Arrays are reused while big enough and grown when not.
  ASSERT_EQ(SIDF_ParsePath(2, path, 0, &count, &names, &separators), 0u);
  EXPECT_EQ(count, 2u);
  // Slot 0 holds the capacity and the positions start at index 1, which is why the checks below
  // read names[9] for the ninth component.
  EXPECT_EQ(names[0], 6u);  // capacity: count + 4
  char longer[] = "/1/2/3/4/5/6/7/8/9";
  // Nine components exceed the capacity of 6, so both arrays have to grow. Component i starts at
  // 2i - 1 and ends at 2i, which gives 17 and 18 for the ninth.
  ASSERT_EQ(SIDF_ParsePath(2, longer, 0, &count, &names, &separators), 0u);
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(names[9], 17u);
  EXPECT_EQ(separators[9], 18u);
  // The arrays belong to the caller, which frees them once after the last parse.
  MemFree(names);
  MemFree(separators);
}

}  // namespace

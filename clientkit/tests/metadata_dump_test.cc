// metadata_dump_test.cc: the metadata listing of hand-built SIDF streams,
// whole, cut into blocks anywhere, and truncated or damaged.
//
// The streams are built byte by byte here, not with the agent's writer, so
// a fault shared by writer and reader cannot hide. Every block is handed
// over in a heap copy of its exact size, so the sanitizer sees any read
// past a block.

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "charconv.h"
#include "client_metadata_dump.h"
#include "toolkit_settings.h"

namespace {

// What a block of code writes to standard output, from a temporary file
// standing in for descriptor 1.
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    file_ = tmpfile();
    saved_ = dup(1);
    if (file_ != nullptr && saved_ >= 0) dup2(fileno(file_), 1);
  }
  ~StdoutCapture() { Text(); }
  std::string Text() {
    if (saved_ >= 0) {
      fflush(stdout);
      dup2(saved_, 1);
      close(saved_);
      saved_ = -1;
    }
    if (file_ == nullptr) return text_;
    rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file_)) > 0) text_.append(buffer, n);
    fclose(file_);
    file_ = nullptr;
    return text_;
  }

 private:
  FILE *file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

// ---- Building streams ----------------------------------------------------

std::string LE(uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i)
    bytes += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
  return bytes;
}

std::string Fid(uint32_t fid) {
  if (fid < 0x100) return std::string(1, static_cast<char>(fid));
  if (fid < 0x10000) return {static_cast<char>(fid >> 8), static_cast<char>(fid & 0xFF)};
  return {static_cast<char>(fid >> 16), static_cast<char>((fid >> 8) & 0xFF),
          static_cast<char>(fid & 0xFF)};
}

// A field with a size byte (the long form from 128 bytes).
std::string Field(uint32_t fid, const std::string &data) {
  if (data.size() < 128) return Fid(fid) + static_cast<char>(data.size()) + data;
  return Fid(fid) + '\x80' + LE(data.size(), 8) + data;
}
// A field of a fixed-size class: no size byte.
std::string Fixed(uint32_t fid, const std::string &data) { return Fid(fid) + data; }
std::string Bit(uint32_t fid, int value) { return Fid(fid) + static_cast<char>(0xC0 | value); }

// A section: opening field with the sync value, OFFSET_TO_END of `width`
// bytes unless 0, the body, the closing field.
std::string Section(uint32_t fid, int width, const std::string &body) {
  std::string offset = width > 0 ? Field(0x01, LE(body.size(), width)) : "";
  return Fid(fid) + "\x02\xA5\x5A" + offset + body + Fid(fid) + '\0';
}

// A name as the identity layer gives it: 16-bit units and a 0 unit.
std::string Name16(const std::u16string &name, bool terminated = true) {
  std::string bytes;
  for (char16_t unit : name) bytes += LE(unit, 2);
  if (terminated) bytes += LE(0, 2);
  return bytes;
}

std::string NameSpacePath(uint32_t nameSpace, const std::string &path) {
  return Field(0x11, LE(nameSpace, 1)) + Field(0x27, LE(0, 2)) + Field(0x28, LE(0, 2)) +
         Field(0x12, path + '\0');
}
std::string Utf8NameSpacePath(uint32_t nameSpace, const std::string &path) {
  return Field(0x828008, LE(nameSpace, 2)) + Field(0x828007, path + '\0');
}
std::string FullPaths(const std::string &paths) {
  return Section(0x10, 8, Fixed(0x50, "\x01") + paths);
}

std::string Identity(uint32_t fid, const std::u16string &name) {
  return Field(0x828023, LE(0, 2)) + Field(fid, Name16(name));
}

// A file: full paths in the long and DOS name spaces, characteristics with
// a mask, names and a field no one knows, NFS characteristics, two
// trustees, and a data stream whose bytes look like a characteristics
// section and a header.
std::string FileDataSet() {
  std::string raw = Section(0x13, 0, Identity(0x8119, u"intruder")) + Section(0x0E, 0, "") +
                    std::string(40, '\x13');
  std::string characteristics =
      Fixed(0x54, std::string(16, '\0')) + Bit(0x16, 1) + Bit(0x813C, 0) +
      Fixed(0x8152, LE(0x3, 4)) + Identity(0x8120, u"bob") +
      Identity(0x8119, u"CN=admin.O=corp") + Field(0x828099, "xyz");
  return Section(0x0E, 0, Bit(0x29, 0)) +
         FullPaths(NameSpacePath(4, "/vol/docs/report.txt") +
                   NameSpacePath(0, "/VOL/DOCS/REPORT.TXT")) +
         Section(0x13, 8, characteristics) +
         Section(0x80800A, 4, Fixed(0x80F203, LE(0100644, 4)) + Field(0x82800B, "root\0")) +
         Section(0x8131, 4,
                 Identity(0x8118, u"alice") + Field(0x812F, LE(0x1B, 2)) +
                     Identity(0x8118, u"CN=ops.O=corp") + Field(0x812F, LE(0x1FF, 2))) +
         Section(0x1D, 4,
                 Field(0x2C, LE(0, 1)) + Field(0x2B, LE(0, 1)) + Field(0x20, LE(raw.size(), 1))) +
         raw + Section(0x1E, 0, "") + Section(0x0F, 0, Bit(0x29, 0));
}

// A directory whose name is relative and holds a quote, with no long name
// space, a full mask, a directory quota past 2^31 KB, and volume
// restrictions with a limit wider than 32 bits.
std::string DirectoryDataSet() {
  return Section(0x0C, 0, Bit(0x29, 2)) +
         FullPaths(NameSpacePath(2, "home/o'neil") + NameSpacePath(0, "HOME/ONEIL")) +
         Section(0x13, 8, Fixed(0x8152, LE(0x1FF, 4)) + Field(0x8133, LE(0x20000000, 8))) +
         Section(0x81EFF7, 4,
                 Field(0x81EFF6, "VOL1\0") + Identity(0x81EFE9, u"carol") +
                     Field(0x81EFF4, LE(1000, 2)) + Identity(0x81EFE9, u"dave[1]") +
                     Field(0x81EFF4, LE(0x100000000ull, 8))) +
         Section(0x0D, 0, Bit(0x29, 2));
}

// A file without full paths: it lists under the name before it.
std::string UnnamedDataSet() {
  return Section(0x0E, 0, "") + Section(0x13, 8, Identity(0x8119, u"eve")) +
         Section(0x0F, 0, "");
}

const char kExpected[] =
    "- file: \"/vol/docs/report.txt\"\n"
    "  mask: RW\n"
    "  modifier: 'bob'\n"
    "  owner: 'CN=admin,O=corp'\n"
    "- file: \"/vol/docs/report.txt\"\n"
    "  trustee: alice\n"
    "  rights: RWCE\n"
    "- file: \"/vol/docs/report.txt\"\n"
    "  trustee: 'CN=ops,O=corp'\n"
    "  rights: RWCEAFMS\n"
    "- file: 'home/o''neil'\n"
    "  dir-quota: 2147483648\n"
    "- file: 'home/o''neil'\n"
    "  trustee: carol\n"
    "  user-quota: 4000\n"
    "- file: 'home/o''neil'\n"
    "  trustee: 'dave[1]'\n"
    "  user-quota: 17179869184\n"
    "- file: 'home/o''neil'\n"
    "  owner: 'eve'\n";

// Dumps the stream in blocks cut at `cuts` (offsets, ascending), each block
// in a heap copy of its exact size; the text printed. Every result must be 0.
std::string DumpInBlocks(const std::string &stream, const std::vector<size_t> &cuts) {
  ReleaseDumpName();
  StdoutCapture capture;
  size_t start = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(stream.size());
  for (size_t end : ends) {
    std::vector<uint8_t> block(stream.begin() + start, stream.begin() + end);
    uint32_t code = MetadataDump(block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_EQ(code, 0u) << "block " << start << ".." << end;
    start = end;
  }
  std::string text = capture.Text();
  ReleaseDumpName();
  return text;
}

std::string Dump(const std::string &stream) { return DumpInBlocks(stream, {}); }

class MetadataDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDebugLevel(0);
    ASSERT_EQ(KRInitUniLibrary("UTF-8"), 0);
  }
  void TearDown() override { ReleaseDumpName(); }
};

// ---- Whole streams and streams cut into blocks ---------------------------

TEST_F(MetadataDumpTest, ListsEachDataSetOfAStream) {
  EXPECT_EQ(Dump(FileDataSet() + DirectoryDataSet() + UnnamedDataSet()), kExpected);
}

// A section cut by a block's end is dumped once, when the block that
// completes it arrives; stream data cut anywhere is still passed over.
TEST_F(MetadataDumpTest, SameListingWhereverTheBlocksAreCut) {
  const std::string stream = FileDataSet() + DirectoryDataSet() + UnnamedDataSet();
  for (size_t cut = 1; cut < stream.size(); ++cut)
    ASSERT_EQ(DumpInBlocks(stream, {cut}), kExpected) << "cut at " << cut;
  std::vector<size_t> everyByte;
  for (size_t cut = 1; cut < stream.size(); ++cut) everyByte.push_back(cut);
  EXPECT_EQ(DumpInBlocks(stream, everyByte), kExpected);
}

// Without the skip the stream's bytes would list "intruder" under the file.
TEST_F(MetadataDumpTest, StreamDataThatLooksLikeSectionsListsNothing) {
  std::string text = Dump(FileDataSet());
  EXPECT_EQ(text.find("intruder"), std::string::npos) << text;
}

// ---- Names, masks and identities -----------------------------------------

struct PathCase {
  const char *what;
  std::string paths;
  const char *fileLine;
};

TEST_F(MetadataDumpTest, FullPathsChooseTheNameByNameSpace) {
  const PathCase cases[] = {
      {"long name space wins over NFS", NameSpacePath(2, "/nfs") + NameSpacePath(4, "/long"),
       "- file: \"/long\"\n"},
      {"whatever the order", NameSpacePath(4, "/long") + NameSpacePath(2, "/nfs"),
       "- file: \"/long\"\n"},
      {"NFS without a long name space", NameSpacePath(0, "/DOS") + NameSpacePath(2, "/nfs"),
       "- file: \"/nfs\"\n"},
      {"UTF-8 long", Utf8NameSpacePath(258, "/u8nfs") + Utf8NameSpacePath(260, "/u8long"),
       "- file: \"/u8long\"\n"},
      {"UTF-8 NFS", Utf8NameSpacePath(256, "/u8dos") + Utf8NameSpacePath(258, "/u8nfs"),
       "- file: \"/u8nfs\"\n"},
      {"no name space of use leaves no name", NameSpacePath(0, "/DOS"), "- file: ''\n"},
  };
  for (const PathCase &c : cases) {
    std::string stream = Section(0x0E, 0, "") + FullPaths(c.paths) +
                         Section(0x13, 8, Identity(0x8119, u"x"));
    EXPECT_EQ(Dump(stream), std::string(c.fileLine) + "  owner: 'x'\n") << c.what;
  }
}

TEST_F(MetadataDumpTest, BytePathsAreConvertedFromTheServerCodeSet) {
  ASSERT_EQ(KRInitUniLibrary("ISO-8859-1"), 0);
  std::string stream = FullPaths(NameSpacePath(4, "caf\xE9")) +
                       Section(0x13, 8, Identity(0x8119, u"x"));
  std::string text = Dump(stream);
  KRInitUniLibrary("UTF-8");
  EXPECT_EQ(text, "- file: 'caf\xC3\xA9'\n  owner: 'x'\n");
}

struct MaskCase {
  uint32_t mask;
  const char *lines;  // after the file line; null: no lines at all
};

TEST_F(MetadataDumpTest, MaskLineUnlessNoneOrAllRights) {
  const MaskCase cases[] = {
      {0x0, nullptr},   {0x1FF, nullptr}, {0x1FB, nullptr},  // all of 0x1FB: nothing to show
      {0x3, "  mask: RW\n"},
      {0x1F7, "  mask: RWEAFMS\n"},  // C missing, so not "all"
      {0x4, "  mask: \n"},           // the one bit without a letter
      {0x105, "  mask: RS\n"},
  };
  for (const MaskCase &c : cases) {
    std::string stream = FullPaths(NameSpacePath(4, "/m")) +
                         Section(0x13, 8, Fixed(0x8152, LE(c.mask, 4)));
    std::string expected = c.lines != nullptr ? std::string("- file: \"/m\"\n") + c.lines : "";
    EXPECT_EQ(Dump(stream), expected) << std::hex << c.mask;
  }
}

struct IdentityCase {
  const char *label;
  std::string value;
  std::string line;  // empty: nothing printed
};

TEST_F(MetadataDumpTest, IdentityLines) {
  const IdentityCase cases[] = {
      {"owner", Name16(u"CN=admin.O=corp"), "  owner: 'CN=admin,O=corp'\n"},
      {"trustee", Name16(u"alice"), "  trustee: alice\n"},
      {"trustee", Name16(u"a.b=c"), "  trustee: 'a,b=c'\n"},
      {"trustee", Name16(u"grp.x[2]"), "  trustee: 'grp.x[2]'\n"},
      {"modifier", Name16(u"O'Brien"), "  modifier: 'O''Brien'\n"},
      {"trustee", Name16(u"jos\u00e9\u20ac"), "  trustee: jos\xC3\xA9\xE2\x82\xAC\n"},
      {"owner", Name16(u"\U0001F600"), "  owner: '\xF0\x9F\x98\x80'\n"},
      // No 0 unit: the name ends with the field.
      {"trustee", Name16(u"bob", false), "  trustee: bob\n"},
      // 1,023 bytes fit the name buffer with the terminator; 1,024 do not.
      {"trustee", Name16(std::u16string(1023, u'x')), "  trustee: " + std::string(1023, 'x') + "\n"},
      {"trustee", Name16(std::u16string(1024, u'x')), ""},
  };
  for (const IdentityCase &c : cases) {
    // The bytes after the field are not the name's.
    std::string field = c.value + std::string("Z\0Z\0", 4);
    StdoutCapture capture;
    uint32_t code = PrintIdentity(field.data(), c.value.size(), c.label);
    std::string text = capture.Text();
    EXPECT_EQ(code, c.line.empty() ? METADATA_DUMP_BAD_NAME : 0u) << c.line;
    EXPECT_EQ(text, c.line);
  }
}

TEST_F(MetadataDumpTest, Utf16ToUtf8FormsAndLimits) {
  struct Case {
    std::u16string in;
    size_t size;
    int32_t result;
    const char *out;
  };
  const Case cases[] = {
      {u"A\u00e9\u07ff\u0800\u20ac", 64, 11, "A\xC3\xA9\xDF\xBF\xE0\xA0\x80\xE2\x82\xAC"},
      {u"abc", 4, 3, "abc"},
      {u"abc", 3, -1, "ab"},          // the terminator always has its byte
      {u"a\u20ac", 4, -1, "a"},       // a 3-byte form is never cut
      {u"", 1, 0, ""},
      // A surrogate pair is one character above U+FFFF, not two halves.
      {u"x\U0001F600", 64, 5, "x\xF0\x9F\x98\x80"},
      {u"\U0001F600", 4, -1, ""},     // nor is a 4-byte form cut
  };
  for (const Case &c : cases) {
    std::string units = Name16(c.in, false);
    std::vector<char> out(c.size, '#');
    EXPECT_EQ(Utf16ToUtf8(units.data(), c.in.size(), out.data(), out.size()), c.result);
    EXPECT_STREQ(out.data(), c.out);
  }
  char out[4];
  EXPECT_EQ(Utf16ToUtf8(nullptr, 1, out, sizeof(out)), -1);
  EXPECT_EQ(Utf16ToUtf8(u"a", 1, nullptr, 4), -1);
  EXPECT_EQ(Utf16ToUtf8(u"a", 1, out, 0), -1);
}

TEST_F(MetadataDumpTest, FileLines) {
  StdoutCapture capture;
  PrintFileLine("/abs/it's");
  PrintFileLine("rel/it's 'x'");
  PrintFileLine(nullptr);
  EXPECT_EQ(capture.Text(),
            "- file: \"/abs/it's\"\n"
            "- file: 'rel/it''s ''x'''\n"
            "- file: ''\n");
}

// ---- Truncated and malformed streams ---------------------------------------

struct BrokenCase {
  const char *what;
  std::string bytes;
  const char *printed;
};

// Each broken block is followed by a block with one good data set: the
// broken one prints what it says, and the dump recovers with the next block.
TEST_F(MetadataDumpTest, MalformedSectionsEndTheirBlockAndTheNextBlockLists) {
  const std::string good = FullPaths(NameSpacePath(4, "/good")) +
                           Section(0x13, 8, Identity(0x8119, u"g"));
  const std::string goodText = "- file: \"/good\"\n  owner: 'g'\n";
  const std::string nextInBlock = Section(0x13, 8, Identity(0x8119, u"lost"));
  const BrokenCase cases[] = {
      {"offset of 9 bytes",
       Fid(0x13) + "\x02\xA5\x5A" + Field(0x01, LE(0, 9)) + Fid(0x13) + '\0' + nextInBlock,
       ""},
      {"offset that misses the closing field",
       Fid(0x13) + "\x02\xA5\x5A" + Field(0x01, LE(1, 8)) + Field(0x2B, "\x01\x02") + Fid(0x13) +
           '\0' + nextInBlock,
       ""},
      {"offset of 2^40 bytes", Fid(0x13) + "\x02\xA5\x5A" + Field(0x01, LE(1ull << 40, 8)), ""},
      {"long length from 2^32",
       Fid(0x13) + "\x02\xA5\x5A" + Fid(0x1F) + '\x80' + LE(1ull << 32, 8) + "abc", ""},
      {"long length of 4 GB that is not there",
       Fid(0x13) + "\x02\xA5\x5A" + Fid(0x1F) + '\x80' + LE(0xFFFFFFF0u, 8) + "abc", ""},
      {"size byte no coding uses", Fid(0x13) + "\x02\xA5\x5A" + Fid(0x2B) + '\x90' + "abc", ""},
      // Framed by its offset, but a name inside claims more than the section.
      {"field running past its section",
       Section(0x13, 8, Fid(0x8119) + '\x14' + std::string("A\0", 2)), ""},
  };
  for (const BrokenCase &c : cases) {
    EXPECT_EQ(DumpInBlocks(c.bytes + good, {c.bytes.size()}), c.printed + goodText) << c.what;
  }
}

TEST_F(MetadataDumpTest, UnknownSectionsAndFieldsAreSkipped) {
  std::string stream = Section(0x2A, 4, Field(0x2B, "\x01") + Field(0x828099, "zz")) +
                       Section(0x1A, 0, Field(0x1B, "k\0")) +  // extended attributes
                       FullPaths(Field(0x77, std::string(16, 'q')) + NameSpacePath(4, "/u")) +
                       Section(0x13, 8, Field(0x828099, "zz") + Identity(0x8119, u"o"));
  EXPECT_EQ(Dump(stream), "- file: \"/u\"\n  owner: 'o'\n");
}

// Bytes that open a section and never close it are held only up to the
// limit; then they are dropped and the next block lists again.
TEST_F(MetadataDumpTest, ASectionThatNeverClosesIsDroppedAtTheLimit) {
  ReleaseDumpName();
  StdoutCapture capture;
  const std::string filler = Field(0x1F, std::string(127, 'f'));
  std::string block = Fid(0x2A) + "\x02\xA5\x5A";
  while (block.size() < 65535 - filler.size()) block += filler;
  std::vector<uint8_t> first(block.begin(), block.end());
  EXPECT_EQ(MetadataDump(first.data(), static_cast<uint32_t>(first.size())), 0u);
  std::string body;
  while (body.size() < 65535 - filler.size()) body += filler;
  std::vector<uint8_t> next(body.begin(), body.end());
  for (uint64_t held = first.size(); held <= METADATA_DUMP_MAX_SECTION; held += next.size())
    ASSERT_EQ(MetadataDump(next.data(), static_cast<uint32_t>(next.size())), 0u);
  std::string good = FullPaths(NameSpacePath(4, "/after")) +
                     Section(0x13, 8, Identity(0x8119, u"a"));
  std::vector<uint8_t> last(good.begin(), good.end());
  EXPECT_EQ(MetadataDump(last.data(), static_cast<uint32_t>(last.size())), 0u);
  EXPECT_EQ(capture.Text(), "- file: \"/after\"\n  owner: 'a'\n");
}

// Every prefix of the stream, and the stream with any one byte changed,
// returns 0 and stays inside its bytes (the sanitizer watches the reads).
TEST_F(MetadataDumpTest, TruncatedAndDamagedStreamsStayInsideTheirBytes) {
  const std::string stream = FileDataSet() + DirectoryDataSet() + UnnamedDataSet();
  for (size_t length = 0; length < stream.size(); ++length)
    DumpInBlocks(stream.substr(0, length), {});
  const uint8_t values[] = {0x00, 0x01, 0x13, 0x7F, 0x80, 0xC1, 0xFF};
  for (size_t i = 0; i < stream.size(); ++i) {
    for (uint8_t value : values) {
      std::string damaged = stream;
      damaged[i] = static_cast<char>(value);
      DumpInBlocks(damaged, {damaged.size() / 2});
    }
  }
}

}  // namespace

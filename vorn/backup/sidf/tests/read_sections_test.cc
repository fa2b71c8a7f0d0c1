// Tests of the sections around a read piece's data: the stream headers and
// trailers and the data-set header and trailer byte for byte, the drivers
// that write them as a piece's plan asks (with the buffer growth), and the
// bytes of whole data sets assembled piece by piece.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent_globals.h"
#include "backup_unit_calls.h"
#include "connection.h"
#include "fs_table.h"
#include "read_plan_fixture.h"
#include "sidf_characteristics.h"
#include "sidf_plan.h"
#include "sidf_templates.h"
#include "sidf_vocabulary.h"
#include "vorn_error.h"

namespace {

using sidftest::Assemble;
using sidftest::Bytes;
using sidftest::CutPieces;
using sidftest::ExpectOffsetLandsOnClose;
using sidftest::Outline;
using sidftest::PieceDataSet;
using sidftest::TestBuffer;

// Runs one stream writer into a roomy block; the bytes it wrote.
template <typename Write>
Bytes Written(Write write, uint32_t *code = nullptr) {
  // The block is far larger than any section written here, so an overflow cannot hide a wrong
  // result. Growth and short rooms are tested separately, with blocks of chosen sizes.
  std::vector<uint8_t> block(4096);
  uint8_t *cursor = block.data();
  uint32_t room = static_cast<uint32_t>(block.size());
  uint32_t written = 0;
  const uint32_t result = write(&cursor, &room, &written);
  // Callers that expect a refusal pass code and check it themselves. With code null, a nonzero
  // result fails the test here.
  if (code != nullptr) *code = result;
  else EXPECT_EQ(result, 0u);
  // A writer must move the cursor forward and shrink the room by exactly the count it reports.
  // This also runs for refusals: when written stays 0, the cursor must still be at the block's
  // start and the room untouched.
  EXPECT_EQ(cursor, block.data() + written);
  EXPECT_EQ(room, block.size() - written);
  return Bytes(block.begin(), block.begin() + written);
}

// Joins byte runs in the order given, so an expected section can be laid out field by field next
// to the bytes it stands for.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }
// The opening field has two data bytes, then comes field 0x01 with its size byte, 4. The four
// offset bytes are left out because they depend on what follows; each test adds them straight
// after this constant.
const Bytes kHeadOpen = {0x1D, 0x02, 0xA5, 0x5A, 0x01, 0x04};
// The closing field repeats the opening field's id with size 0. Searches for raw stream bytes rely
// on this pair sitting directly before the data.
const Bytes kHeadClose = {0x1D, 0x00};

// ---- stream headers and trailers ----

TEST(StreamSectionsTest, DataStreamHeadersByteForByte) {
  struct Case {
    const char *what;
    uint32_t type;
    uint64_t size;
    uint32_t index;
    const char *name;
    Bytes fields;
  };
  // The size field takes the narrowest of the widths 0, 1, 2 and 8 seen here: 100 is one byte
  // 0x64, 0x1234 is 34 12, and 0x100000000 needs five bytes but is written as eight. The name is
  // left out for stream 0, even when one is passed, and for a further stream whose name is empty.
  const Case cases[] = {
      {"primary", 0, 100, 0, "ignored", {0x2C, 0x01, 0x00, 0x2B, 0x01, 0x00, 0x20, 0x01, 0x64}},
      {"empty stream: no size bytes", 0, 0, 0, "", {0x2C, 0x01, 0x00, 0x2B, 0x01, 0x00, 0x20, 0x00}},
      {"named further stream", 0, 0x1234, 1, "alt",
       {0x2C, 0x01, 0x00, 0x2B, 0x01, 0x01, 0x20, 0x02, 0x34, 0x12, 0x1F, 0x03, 'a', 'l', 't'}},
      {"secondary storage, unnamed", 3, 0x100000000ull, 2, "",
       {0x2C, 0x01, 0x03, 0x2B, 0x01, 0x02, 0x20, 0x08, 0, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    const Bytes bytes = Written([&](uint8_t **cu, uint32_t *r, uint32_t *w) {
      return SIDF_InsertDataStreamHeaderOrTrailer(SIDF_WRITE_HEADER, c.type, c.size, c.index,
                                                  c.name, cu, r, w, 0, 0);
    });
    // The offset counts from the end of its own four data bytes to the closing field, so it equals
    // the size of the fields between. The primary case has three fields of three bytes and gives
    // 9; the empty stream loses its size byte and gives 8.
    const uint8_t offset = static_cast<uint8_t>(c.fields.size());
    EXPECT_EQ(bytes, Cat({kHeadOpen, {offset, 0, 0, 0}, c.fields, kHeadClose})) << c.what;
  }

  // A 200-byte name takes the long form.
  const std::string longName(200, 'n');
  const Bytes bytes = Written([&](uint8_t **cu, uint32_t *r, uint32_t *w) {
    return SIDF_InsertDataStreamHeaderOrTrailer(SIDF_WRITE_HEADER, 0, 1, 1, longName.c_str(),
                                                cu, r, w, 0, 0);
  });
  ExpectOffsetLandsOnClose(bytes);
  // Seven fields are the opening, the offset, type, index, size, name and closing, which puts the
  // name at position 5. The ASSERT guards the indexing below.
  const std::vector<sidftest::Field> fields = sidftest::Walk(bytes);
  ASSERT_EQ(fields.size(), 7u);
  EXPECT_EQ(fields[5].fid, 0x1Fu);
  EXPECT_EQ(fields[5].data, Text(longName));
  EXPECT_EQ(bytes[fields[5].at + 1], 0x80) << "long form";
}

TEST(StreamSectionsTest, CompressedSparseAttributeHeadersByteForByte) {
  // The stored size 0x10 goes into field 0x20 and the expanded size 0x1000 into field 80 06, as 00
  // 10. The offset 0x12 is 18: nine bytes of type, index and size, four for field 80 05 and five
  // for 80 06.
  Bytes bytes = Written([](uint8_t **cu, uint32_t *r, uint32_t *w) {
    return SIDF_InsertCompressedHeaderOrTrailer(SIDF_WRITE_HEADER, 0x10, 0, 0x1000, cu, r, w, 0,
                                                0);
  });
  EXPECT_EQ(bytes, Cat({kHeadOpen, {0x12, 0, 0, 0},
                        {0x2C, 0x01, 0x02, 0x2B, 0x01, 0x00, 0x20, 0x01, 0x10, 0x80, 0x05, 0x01,
                         0x01, 0x80, 0x06, 0x02, 0x00, 0x10},
                        kHeadClose}));

  const uint8_t map[] = {0x05, 0x00, 0x00, 0x00};
  // The logical size is the first argument but is written after the allocated one. The offset 0x19
  // is 25: ten bytes up to the allocated size, five for the logical size, four for the block size
  // and six for the map with its two-byte head. The map's bytes are copied unchanged.
  bytes = Written([&](uint8_t **cu, uint32_t *r, uint32_t *w) {
    return SIDF_InsertSparseStreamHeader(SIDF_WRITE_HEADER, 0x3000, 0x1000, 0, 0x1000, map, 4,
                                         cu, r, w);
  });
  EXPECT_EQ(bytes, Cat({kHeadOpen, {0x19, 0, 0, 0},
                        {0x2C, 0x01, 0x01, 0x2B, 0x01, 0x00, 0x20, 0x02, 0x00, 0x10,  // allocated
                         0x80, 0x06, 0x02, 0x00, 0x30,                                // logical
                         0x24, 0x02, 0x00, 0x10, 0x25, 0x04, 0x05, 0x00, 0x00, 0x00},
                        kHeadClose}));

  // Both names carry a terminating zero that their lengths include: "user.a" counts 7, and the
  // second name counts 8 because its last character takes two UTF-8 bytes. The offset 0x33 is 51,
  // made of 9 bytes of type, index and size, 17 for the first name, 5 for the 0x1234 field and 20
  // for the second name.
  bytes = Written([](uint8_t **cu, uint32_t *r, uint32_t *w) {
    return SIDF_InsertEAStreamHeaderOrTrailer(SIDF_WRITE_HEADER, 5, "user.a", "user.\xC3\xA4",
                                              0x1234, cu, r, w);
  });
  EXPECT_EQ(bytes, Cat({kHeadOpen, {0x33, 0, 0, 0},
                        {0x2C, 0x01, 0x00, 0x2B, 0x01, 0x0A, 0x20, 0x01, 0x05},
                        {0x1B, 0x80, 7, 0, 0, 0, 0, 0, 0, 0}, Text("user.a"), {0},
                        {0x81, 0x32, 0x02, 0x34, 0x12},
                        {0x82, 0x80, 0x22, 0x80, 8, 0, 0, 0, 0, 0, 0, 0}, Text("user.\xC3\xA4"),
                        {0}, kHeadClose}));
}

TEST(StreamSectionsTest, ServerSpecificNameAndHeader) {
  struct Case {
    const char *host;
    const char *expected;
  };
  // A host name of up to eight characters is used whole. From the ninth on, up to three more
  // follow a dot and the rest is dropped, so the 12- and 16-character names give the same result
  // and cannot be told apart.
  const Case cases[] = {
      {"fs1", "SYS:SYSTEM/fs1/f.dat"},
      {"ABCDEFGH", "SYS:SYSTEM/ABCDEFGH/f.dat"},
      {"ABCDEFGHI", "SYS:SYSTEM/ABCDEFGH.I/f.dat"},
      {"ABCDEFGHIJKL", "SYS:SYSTEM/ABCDEFGH.IJK/f.dat"},  // 12 characters: 8, dot, 3
      {"ABCDEFGHIJKLMNOP", "SYS:SYSTEM/ABCDEFGH.IJK/f.dat"},
  };
  for (const Case &c : cases) {
    char name[64];
    ASSERT_EQ(SIDF_ServerSpecificStreamName(c.host, "f.dat", name, sizeof name), 0u);
    EXPECT_STREQ(name, c.expected);
  }
  // The full name "SYS:SYSTEM/fs1/f.dat" needs 21 bytes with its terminator, so eight are refused
  // with an error instead of receiving a cut name.
  char tiny[8];
  EXPECT_EQ(SIDF_ServerSpecificStreamName("fs1", "f.dat", tiny, sizeof tiny),
            VORN_ERR_INVALID_PARAMETER);

  // The header writer takes the host name from this process-wide buffer, not from an argument. The
  // std::string holds a copy, which is needed because the next line overwrites the buffer, and the
  // old name goes back before the result is checked.
  const std::string saved(LocalServerName);
  strcpy(LocalServerName, "ABCDEFGHIJKL");
  const Bytes bytes = Written([](uint8_t **cu, uint32_t *r, uint32_t *w) {
    return SIDF_InsertSSIHeaderOrTrailer(SIDF_WRITE_HEADER, "vol.dat", 7, cu, r, w);
  });
  strcpy(LocalServerName, saved.c_str());
  const std::string name = "SYS:SYSTEM/ABCDEFGH.IJK/vol.dat";
  // The name precedes the size here, and there is no index field. The name has 31 characters plus
  // its zero, so its size byte is 0x20, and the offset is 3 + 34 + 3 = 40, or 0x28.
  EXPECT_EQ(bytes, Cat({kHeadOpen, {0x28, 0, 0, 0}, {0x2C, 0x01, 0x00},
                        {0x1F, static_cast<uint8_t>(name.size() + 1)}, Text(name), {0},
                        {0x20, 0x01, 0x07}, kHeadClose}));
}

TEST(StreamSectionsTest, TrailersCarryTheCrcOnlyWhenAsked) {
  // The last two arguments are the flag that asks for a checksum and its value. The value is
  // written low byte first, so 0x12345678 becomes 78 56 34 12.
  const Bytes withCrc = Written([](uint8_t **cu, uint32_t *r, uint32_t *w) {
    return SIDF_InsertDataStreamHeaderOrTrailer(SIDF_WRITE_TRAILER, 0, 0, 0, nullptr, cu, r, w,
                                                1, 0x12345678);
  });
  EXPECT_EQ(withCrc, Bytes({0x1E, 0x02, 0xA5, 0x5A, 0x22, 0x04, 0x78, 0x56, 0x34, 0x12, 0x1E,
                            0x00}));
  // A checksum of zero is still written when asked for: the flag decides, not the value. A writer
  // that tested the value would drop the field for data whose checksum happens to be 0.
  const Bytes zeroCrc = Written([](uint8_t **cu, uint32_t *r, uint32_t *w) {
    return SIDF_InsertCompressedHeaderOrTrailer(SIDF_WRITE_TRAILER, 0, 0, 0, cu, r, w, 1, 0);
  });
  EXPECT_EQ(zeroCrc, Bytes({0x1E, 0x02, 0xA5, 0x5A, 0x22, 0x04, 0, 0, 0, 0, 0x1E, 0x00}));

  const Bytes plain = {0x1E, 0x02, 0xA5, 0x5A, 0x1E, 0x00};
  // With the flag at 0, the checksum passed in must leave no trace. The attribute and
  // server-specific writers have no checksum argument at all, so their trailers take this six-byte
  // form. Trailers need no name, which is why null is passed.
  EXPECT_EQ(Written([](uint8_t **cu, uint32_t *r, uint32_t *w) {
              return SIDF_InsertDataStreamHeaderOrTrailer(SIDF_WRITE_TRAILER, 0, 0, 0, nullptr,
                                                          cu, r, w, 0, 0x12345678);
            }),
            plain);
  EXPECT_EQ(Written([](uint8_t **cu, uint32_t *r, uint32_t *w) {
              return SIDF_InsertEAStreamHeaderOrTrailer(SIDF_WRITE_TRAILER, 0, nullptr, nullptr,
                                                        0, cu, r, w);
            }),
            plain);
  EXPECT_EQ(Written([](uint8_t **cu, uint32_t *r, uint32_t *w) {
              return SIDF_InsertSSIHeaderOrTrailer(SIDF_WRITE_TRAILER, nullptr, 0, cu, r, w);
            }),
            plain);
}

TEST(StreamSectionsTest, RefusalsAndOverflowLeaveNothingCounted) {
  uint32_t code = 0;
  // The value 3 is neither the header nor the trailer kind. Other arguments are valid, so the
  // refusal can come from the kind alone.
  const auto kind3 = [](uint8_t **cu, uint32_t *r, uint32_t *w) {
    return SIDF_InsertEAStreamHeaderOrTrailer(3, 0, "k", "k", 0, cu, r, w);
  };
  EXPECT_TRUE(Written(kind3, &code).empty());
  EXPECT_EQ(code, VORN_ERR_INVALID_PARAMETER);
  // Type 2 is the value the compressed writer puts in its own type field. The plain writer accepts
  // 0 and 3 above but must refuse 2, because its header would lack the compressed stream's extra
  // fields.
  const auto compressedType = [](uint8_t **cu, uint32_t *r, uint32_t *w) {
    return SIDF_InsertDataStreamHeaderOrTrailer(SIDF_WRITE_HEADER, 2, 0, 0, "", cu, r, w, 0, 0);
  };
  EXPECT_TRUE(Written(compressedType, &code).empty());
  EXPECT_EQ(code, VORN_ERR_NOT_SUPPORTED);
  // The sparse writer produces headers and nothing else, so asking it for a trailer is reported as
  // unsupported, not as a bad argument.
  const auto sparseTrailer = [](uint8_t **cu, uint32_t *r, uint32_t *w) {
    return SIDF_InsertSparseStreamHeader(SIDF_WRITE_TRAILER, 0, 0, 0, 4096, nullptr, 0, cu, r,
                                         w);
  };
  EXPECT_TRUE(Written(sparseTrailer, &code).empty());
  EXPECT_EQ(code, VORN_ERR_NOT_SUPPORTED);

  // Every room short of the header's size overflows.
  const Bytes whole = Written([](uint8_t **cu, uint32_t *r, uint32_t *w) {
    return SIDF_InsertDataStreamHeaderOrTrailer(SIDF_WRITE_HEADER, 0, 100, 0, "", cu, r, w, 0,
                                                0);
  });
  // The whole header takes 21 bytes: 6 of opening and offset head, 4 of offset, 9 of fields and 2
  // of closing. Rooms 0 to 20 must therefore fail, wherever in the header the space runs out.
  for (uint32_t room = 0; room < whole.size(); ++room) {
    // One spare byte keeps the block from being empty at room 0, where data() could be null and
    // the call might fail for another reason than lack of room.
    std::vector<uint8_t> block(room + 1);
    uint8_t *cursor = block.data();
    uint32_t left = room;
    uint32_t written = 0;
    EXPECT_EQ(SIDF_InsertDataStreamHeaderOrTrailer(SIDF_WRITE_HEADER, 0, 100, 0, "", &cursor,
                                                   &left, &written, 0, 0),
              VORN_ERR_UINT64_OVERFLOW)
        << room;
  }
}

// ---- data-set header and trailer ----

class DataSetSectionsTest : public ::testing::Test {
 public:
  // The templates are shared state that the volume sections are copied from, so they are built
  // once before the suite's first test and freed after its last.
  static void SetUpTestSuite() { ASSERT_EQ(SIDF_InitPreFormatBuffers(), 0u); }
  static void TearDownTestSuite() { SIDF_FreePreFormatBuffers(); }

  // Writes one section into a fresh buffer and returns its bytes; header is 1 for the header and 0
  // for the trailer. Passing a capacity smaller than the section makes the writer grow the buffer
  // on the way.
  Bytes Section(uint32_t header, uint32_t scanType = 0, uint32_t capacity = 4096) {
    TestBuffer buffer(capacity);
    ScanControl control{};
    control.scanType = scanType;
    EXPECT_EQ(SIDF_InsertDSetHeaderOrTrailer(buffer.get(), ds_.get(), header, control), 0u);
    return buffer.Used();
  }

  PieceDataSet ds_;
};

// The option field 0x29 is left out when no option applies, so a plain file's header has six bytes
// and one with options eight. The option byte is 0xC0 plus 1 for left-out data and 2 for left-out
// attributes: scan type 0x1000 gives 0xC1 and open mode 0x300 gives 0xC3. The trailer repeats the
// header's option byte.
TEST_F(DataSetSectionsTest, OptionsAndFidsByKind) {
  ds_.SetStreams(1, 0, 10);
  struct Case {
    const char *what;
    uint32_t directory, serverSpecific, openMode, scanType;
    Bytes header, trailer;
  };
  const Case cases[] = {
      {"file", 0, 0, OPEN_MODE_UNSET, 0, {0x0E, 0x02, 0xA5, 0x5A, 0x0E, 0x00},
       {0x0F, 0x02, 0xA5, 0x5A, 0x0F, 0x00}},
      {"file without data streams", 0, 0, OPEN_MODE_UNSET, 0x1000,
       {0x0E, 0x02, 0xA5, 0x5A, 0x29, 0xC1, 0x0E, 0x00},
       {0x0F, 0x02, 0xA5, 0x5A, 0x29, 0xC1, 0x0F, 0x00}},
      {"file, open mode without data or attributes", 0, 0, 0x300, 0,
       {0x0E, 0x02, 0xA5, 0x5A, 0x29, 0xC3, 0x0E, 0x00},
       {0x0F, 0x02, 0xA5, 0x5A, 0x29, 0xC3, 0x0F, 0x00}},
      {"secondary storage bit needs remote data", 0, 0, 0x20000, 0x2000,
       {0x0E, 0x02, 0xA5, 0x5A, 0x0E, 0x00}, {0x0F, 0x02, 0xA5, 0x5A, 0x0F, 0x00}},
      {"directory: only the attribute bit", 1, 0, 0x100, 0x1800,
       {0x0C, 0x02, 0xA5, 0x5A, 0x29, 0xC2, 0x0C, 0x00},
       {0x0D, 0x02, 0xA5, 0x5A, 0x29, 0xC2, 0x0D, 0x00}},
      {"server-specific: never options", 0, 1, 0x300, 0x3800,
       {0x81, 0xEF, 0xCF, 0x02, 0xA5, 0x5A, 0x81, 0xEF, 0xCF, 0x00},
       {0x81, 0xEF, 0xCE, 0x02, 0xA5, 0x5A, 0x81, 0xEF, 0xCE, 0x00}},
  };
  for (const Case &c : cases) {
    // The data set is reused across the cases, so each one sets all three fields and nothing from
    // the case before leaks into its bytes.
    ds_->isDirectory = c.directory;
    ds_->serverSpecific = c.serverSpecific;
    ds_->openMode = c.openMode;
    EXPECT_EQ(Section(1, c.scanType), c.header) << c.what;
    EXPECT_EQ(Section(0, c.scanType), c.trailer) << c.what;
  }
}

TEST_F(DataSetSectionsTest, FileHeaderListsSpecialAndRemoteStreams) {
  // Three data streams are numbered 0 to 2 and one attribute stream follows as number 3. The
  // header names a data stream only if it is sparse, compressed or remote, so here streams 2 and 3
  // add nothing.
  ds_.SetStreams(3, 1, 0x10);
  ds_.SetSparse(0, Bytes(4, 0xFF), 4096, 0x10);
  ds_.Stream(1).kind = SIDF_STREAM_FLAG_COMPRESSED;
  // In these entries the index 0x2B comes before the type 0x2C, the reverse of their order in a
  // stream header.
  const Bytes local = {0x0E, 0x02, 0xA5, 0x5A,
                       0x2B, 0x01, 0x00, 0x2C, 0x01, 0x01,                            // sparse
                       0x2B, 0x01, 0x01, 0x2C, 0x01, 0x02, 0x80, 0x05, 0x01, 0x01,  // compressed
                       0x0E, 0x00};                    // stream 2 ordinary, the attribute never
  EXPECT_EQ(Section(1), local);
  EXPECT_EQ(Section(0), Bytes({0x0F, 0x02, 0xA5, 0x5A, 0x0F, 0x00})) << "the trailer lists none";

  // Remote data and open mode 0x20000 together raise option bit 4, hence 0xC4; the previous test
  // shows the mode alone does not. Each data stream now gets an entry ending in its size 0x10. The
  // sparse and compressed ones keep their own type and appear twice, while the ordinary one
  // appears once as type 3.
  ds_.SetRemote();
  ds_->openMode = 0x20000;
  const Bytes remote = {0x0E, 0x02, 0xA5, 0x5A, 0x29, 0xC4,
                        0x2B, 0x01, 0x00, 0x2C, 0x01, 0x01,                    // sparse ...
                        0x2B, 0x01, 0x00, 0x2C, 0x01, 0x01, 0x80, 0x06, 0x01, 0x10,  // ... remote
                        0x2B, 0x01, 0x01, 0x2C, 0x01, 0x02, 0x80, 0x05, 0x01, 0x01,
                        0x2B, 0x01, 0x01, 0x2C, 0x01, 0x02, 0x80, 0x06, 0x01, 0x10,
                        0x2B, 0x01, 0x02, 0x2C, 0x01, 0x03, 0x80, 0x06, 0x01, 0x10,  // type 3
                        0x0E, 0x00};
  EXPECT_EQ(Section(1), remote);
  // Growth from a buffer of one byte gives the same bytes.
  EXPECT_EQ(Section(1, 0, 1), remote);
}

TEST_F(DataSetSectionsTest, VolumeUsesItsTemplates) {
  // The volume mark wins over the directory mark set beside it, and a scan type that gives a
  // directory options adds none here: the bytes are the template's, unchanged.
  ds_->volumeWord = 1;
  ds_->isDirectory = 1;
  const Bytes header = {0x81, 0xEF, 0xFC, 0x02, 0xA5, 0x5A, 0x81, 0xEF, 0xFC, 0x00};
  const Bytes trailer = {0x81, 0xEF, 0xFB, 0x02, 0xA5, 0x5A, 0x81, 0xEF, 0xFB, 0x00};
  EXPECT_EQ(Section(1, 0x1800), header);
  EXPECT_EQ(Section(0), trailer);
  // The header is ten bytes long, so capacities 1 and 9 force growth while 10 fits exactly.
  for (uint32_t capacity : {1u, 9u, 10u}) EXPECT_EQ(Section(1, 0, capacity), header) << capacity;
}

// ---- the drivers ----

uint32_t FakeRightsMask(FileOrDirHandle *, ScanEntry *, uint32_t *mask) {
  *mask = 0;
  return 0;
}
// Answers the trustee scan with success and an empty list, so the characteristics group can be
// written without a volume behind the data set.
uint32_t FakeNoTrustees(FileOrDirHandle *, ScanEntry *entry) {
  entry->trustees = nullptr;
  entry->trusteeCount = 0;
  return 0;
}

class PieceSectionsTest : public ::testing::Test {
 public:
  // The table is filled once for the suite, before any SetUp copies it. Tests then replace single
  // entries in a complete table.
  static void SetUpTestSuite() {
    FS_InitFSTables();
    JOB_FillFSTableSlots();
    ASSERT_EQ(SIDF_InitPreFormatBuffers(), 0u);
  }
  static void TearDownTestSuite() { SIDF_FreePreFormatBuffers(); }

  void SetUp() override {
    // The whole table is copied by value, so TearDown undoes both overrides at once, including
    // after a failed test.
    saved_ = DRAVFSTable;
    DRAVFSTable.GetInheritedRightsMask = FakeRightsMask;
    DRAVFSTable.ScanTrustees = FakeNoTrustees;
    SwitchSkipIDs = 1;
    // The data set keeps a pointer to the global table, not a copy, so it sees the overrides made
    // above.
    ds_.base().SetTable(&DRAVFSTable);
    ds_.base().SetFullPath(L"VOL:dir/file");
    // Marks name space 0 as used and gives it a path; SetFullPath alone sets just the path of the
    // file handle.
    ds_.base().Select(0, L"VOL:dir/file");
  }
  void TearDown() override {
    DRAVFSTable = saved_;
    SwitchSkipIDs = 0;
  }

  FSTable saved_;
  Connection connection_{};
  PieceDataSet ds_;
};

// Passed to Assemble, this takes the characteristics group out of each plan, which leaves output
// short and fixed enough to compare byte for byte.
constexpr uint32_t kStrip = SIDF_PLAN_CHARACTERISTICS;
constexpr uint32_t kRaw = 0;  // Outline's marker for raw data

TEST_F(PieceSectionsTest, OnePieceFileInStreamOrder) {
  // Stream contents are the stream's number as a character, so stream 0 holds "00000" and a byte
  // in the wrong stream would show. A limit of 65536 puts the five bytes into one piece that
  // carries all sections.
  ds_.SetStreams(1, 0, 5);
  const sidftest::Assembled file =
      Assemble(&connection_, ds_.get(), CutPieces(ds_.get(), 65536), ScanControl{});
  ASSERT_EQ(file.code, 0u);
  EXPECT_EQ(Outline(file.bytes),
            (std::vector<uint32_t>{FILE_HEADER, FULL_PATHS, CHARACTERISTICS, DATA_STREAM_HEADER,
                                   kRaw, DATA_STREAM_TRAILER, FILE_TRAILER}));

  // Without the characteristics group, byte for byte.
  const sidftest::Assembled bare =
      Assemble(&connection_, ds_.get(), CutPieces(ds_.get(), 65536), ScanControl{}, kStrip);
  EXPECT_EQ(bare.bytes,
            Cat({{0x0E, 0x02, 0xA5, 0x5A, 0x0E, 0x00}, kHeadOpen, {0x09, 0, 0, 0},
                 {0x2C, 0x01, 0x00, 0x2B, 0x01, 0x00, 0x20, 0x01, 0x05}, kHeadClose,
                 Text("00000"), {0x1E, 0x02, 0xA5, 0x5A, 0x1E, 0x00},
                 {0x0F, 0x02, 0xA5, 0x5A, 0x0F, 0x00}}));
}

TEST_F(PieceSectionsTest, FileCutIntoThreePiecesCarriesTheCrcGiven) {
  ds_.SetStreams(1, 0, 10);
  ScanControl control{};
  control.generateCRC = 1;
  // Ten bytes cut at four give pieces of 4, 4 and 2. The first opens the file and stream, the last
  // closes them, and the middle one has plan 0: raw data with nothing around it.
  const std::vector<sidftest::Piece> pieces = CutPieces(ds_.get(), 4);
  ASSERT_EQ(pieces.size(), 3u);
  const sidftest::Assembled file =
      Assemble(&connection_, ds_.get(), pieces, control, kStrip, 0xCAFEF00D);
  ASSERT_EQ(file.code, 0u);
  EXPECT_EQ(file.plans, (std::vector<uint32_t>{SIDF_PLAN_DSET_HEADER | SIDF_PLAN_DATA_HEADER, 0,
                                               SIDF_PLAN_DATA_TRAILER | SIDF_PLAN_DSET_TRAILER}));
  // The header gives the stream's full size, 0x0A, not the first piece's 4. The checksum is the
  // value handed to Assemble, not one computed here, and it appears once, low byte first, in the
  // trailer of the last piece.
  EXPECT_EQ(file.bytes,
            Cat({{0x0E, 0x02, 0xA5, 0x5A, 0x0E, 0x00}, kHeadOpen, {0x09, 0, 0, 0},
                 {0x2C, 0x01, 0x00, 0x2B, 0x01, 0x00, 0x20, 0x01, 0x0A}, kHeadClose,
                 Text("0000000000"),
                 {0x1E, 0x02, 0xA5, 0x5A, 0x22, 0x04, 0x0D, 0xF0, 0xFE, 0xCA, 0x1E, 0x00},
                 {0x0F, 0x02, 0xA5, 0x5A, 0x0F, 0x00}}));
}

TEST_F(PieceSectionsTest, EmptyFileAndExcludedData) {
  // An empty stream still gets its header and trailer. Its size field has no data byte, so the
  // offset is 8 where a five-byte stream has 9.
  ds_.SetStreams(1, 0, 0);
  sidftest::Assembled file =
      Assemble(&connection_, ds_.get(), CutPieces(ds_.get(), 65536), ScanControl{}, kStrip);
  ASSERT_EQ(file.code, 0u);
  EXPECT_EQ(file.bytes,
            Cat({{0x0E, 0x02, 0xA5, 0x5A, 0x0E, 0x00}, kHeadOpen, {0x08, 0, 0, 0},
                 {0x2C, 0x01, 0x00, 0x2B, 0x01, 0x00, 0x20, 0x00}, kHeadClose,
                 {0x1E, 0x02, 0xA5, 0x5A, 0x1E, 0x00}, {0x0F, 0x02, 0xA5, 0x5A, 0x0F, 0x00}}));

  ds_.SetStreams(1, 0, 7);
  ScanControl control{};
  // Excluding data removes the stream's header and trailer as well as its bytes, though the stream
  // has seven. What remains is the file's header and trailer, both with option byte 0xC1 to tell a
  // reader that data was left out.
  control.scanType = 0x1000;
  file = Assemble(&connection_, ds_.get(), CutPieces(ds_.get(), 65536), control, kStrip);
  EXPECT_EQ(file.bytes, Bytes({0x0E, 0x02, 0xA5, 0x5A, 0x29, 0xC1, 0x0E, 0x00, 0x0F, 0x02, 0xA5,
                               0x5A, 0x29, 0xC1, 0x0F, 0x00}));
}

TEST_F(PieceSectionsTest, DirectoryAndAttributeStreams) {
  ds_->isDirectory = 1;
  // The data set has a data stream, but as a directory it must produce no stream sections.
  ds_.SetStreams(1, 0);
  ScanControl noRestrictions{};  // the directory's space and quota listings are not served here
  noRestrictions.scanType = SIDF_SCAN_EXCLUDE_VOLUME_RESTRICTIONS |
                            SIDF_SCAN_EXCLUDE_DIR_SPACE_RESTRICTIONS;
  sidftest::Assembled dir =
      Assemble(&connection_, ds_.get(), CutPieces(ds_.get(), 65536), noRestrictions);
  ASSERT_EQ(dir.code, 0u);
  EXPECT_EQ(Outline(dir.bytes), (std::vector<uint32_t>{DIRECTORY_HEADER, FULL_PATHS,
                                                       CHARACTERISTICS, DIRECTORY_TRAILER}));

  ds_->isDirectory = 0;
  // One data stream and two attribute streams of three bytes each, cut at two, so every stream
  // spans two pieces. The outline still shows one raw run per stream, because nothing is written
  // between the pieces of a stream.
  ds_.SetStreams(1, 2, 3);
  ds_.SetName(1, "user.one", "user.one");
  ds_.SetName(2, "user.two", "user.two");
  const sidftest::Assembled file =
      Assemble(&connection_, ds_.get(), CutPieces(ds_.get(), 2), ScanControl{});
  ASSERT_EQ(file.code, 0u);
  EXPECT_EQ(Outline(file.bytes),
            (std::vector<uint32_t>{FILE_HEADER, FULL_PATHS, CHARACTERISTICS, DATA_STREAM_HEADER,
                                   kRaw, DATA_STREAM_TRAILER, DATA_STREAM_HEADER, kRaw,
                                   DATA_STREAM_TRAILER, DATA_STREAM_HEADER, kRaw,
                                   DATA_STREAM_TRAILER, FILE_TRAILER}));
  // The raw bytes of each stream sit between its header and trailer.
  const Bytes bare = Assemble(&connection_, ds_.get(), CutPieces(ds_.get(), 2), ScanControl{},
                              kStrip).bytes;
  const std::string text(bare.begin(), bare.end());
  const size_t one = text.find("user.one");
  const size_t two = text.find("user.two");
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(two, std::string::npos);
  // The length 2 is needed because the zero byte would otherwise end the literal. The search
  // starts at the stream's name and looks for the header's closing field, the three data bytes and
  // the first byte of the trailer in direct succession.
  EXPECT_NE(text.find(std::string("\x1D\x00", 2) + "111\x1E", one), std::string::npos);
  EXPECT_NE(text.find(std::string("\x1D\x00", 2) + "222\x1E", two), std::string::npos);
}

TEST_F(PieceSectionsTest, SparseStreamCarriesItsMap) {
  ds_.SetStreams(1, 0, 3 * 4096);
  // The figures agree with each other: three blocks of 4096 are the logical size 0x3000, and the
  // map 0x05 has two bits set for the 8192 bytes, 0x2000, that are allocated.
  ds_.SetSparse(0, Bytes({0x05, 0x00, 0x00, 0x00}), 4096, 8192);
  uint32_t plan = 0;
  // The planner fills in the sections to write and returns the room to keep for them. The buffer
  // then gets that reserve plus 4096 bytes for one block of data.
  const uint32_t reserve =
      SIDF_GetSIDFFlagsAndSize(ds_.get(), 0, 1, 0, DSET_F_DATA_STREAMS, 4096, 0, &plan);
  plan &= ~kStrip;
  TestBuffer buffer(reserve + 4096);
  ASSERT_EQ(SIDF_ProcessHeaders(&connection_, buffer.get(), ds_.get(), plan, 0, 0,
                                ScanControl{}),
            0u);
  EXPECT_EQ(buffer.Used(),
            Cat({{0x0E, 0x02, 0xA5, 0x5A, 0x2B, 0x01, 0x00, 0x2C, 0x01, 0x01, 0x0E, 0x00},
                 kHeadOpen, {0x19, 0, 0, 0},
                 {0x2C, 0x01, 0x01, 0x2B, 0x01, 0x00, 0x20, 0x02, 0x00, 0x20, 0x80, 0x06, 0x02,
                  0x00, 0x30, 0x24, 0x02, 0x00, 0x10, 0x25, 0x04, 0x05, 0x00, 0x00, 0x00},
                 kHeadClose}));
}

TEST_F(PieceSectionsTest, ServerSpecificItemStreams) {
  ds_->serverSpecific = 1;
  ds_.SetStreams(5, 0, 1);
  for (uint32_t i = 0; i < 5; ++i) ds_.SetName(i, ("f" + std::to_string(i)).c_str());
  const sidftest::Assembled item =
      Assemble(&connection_, ds_.get(), CutPieces(ds_.get(), 65536), ScanControl{});
  ASSERT_EQ(item.code, 0u);
  // Each of the five streams gets its own header and trailer between one pair of item sections.
  // Neither paths nor characteristics may appear, although the plan is used without kStrip.
  std::vector<uint32_t> expected = {SERVER_SPECIFIC_HEADER};
  for (int i = 0; i < 5; ++i)
    expected.insert(expected.end(), {DATA_STREAM_HEADER, kRaw, DATA_STREAM_TRAILER});
  expected.push_back(SERVER_SPECIFIC_TRAILER);
  EXPECT_EQ(Outline(item.bytes), expected) << "no characteristics group";
}

TEST_F(PieceSectionsTest, GrowthFromEveryRoomGivesTheSameBytes) {
  ds_.SetStreams(1, 0, 0);
  ds_.SetName(0, "");
  const uint32_t plan = SIDF_PLAN_DSET_HEADER | SIDF_PLAN_DATA_HEADER;
  const uint32_t tail = SIDF_PLAN_DATA_TRAILER | SIDF_PLAN_DSET_TRAILER;
  ScanControl control{};
  control.generateCRC = 1;
  // The reference bytes come from a buffer that never has to grow. Both drivers append to the same
  // buffer, the trailers starting where the headers stopped.
  TestBuffer roomy(4096);
  ASSERT_EQ(SIDF_ProcessHeaders(&connection_, roomy.get(), ds_.get(), plan, 0, 0, control), 0u);
  ASSERT_EQ(SIDF_ProcessTrailers(&connection_, roomy.get(), ds_.get(), tail, 7, control), 0u);
  const Bytes expected = roomy.Used();
  // The sections take 6 + 20 + 12 + 6 = 44 bytes, so capacities 1 to 44 make the space run out at
  // each possible byte. A retry must start its section afresh, or the part already written would
  // show up twice.
  for (uint32_t capacity = 1; capacity <= expected.size(); ++capacity) {
    TestBuffer buffer(capacity);
    ASSERT_EQ(SIDF_ProcessHeaders(&connection_, buffer.get(), ds_.get(), plan, 0, 0, control),
              0u)
        << capacity;
    ASSERT_EQ(SIDF_ProcessTrailers(&connection_, buffer.get(), ds_.get(), tail, 7, control), 0u)
        << capacity;
    EXPECT_EQ(buffer.Used(), expected) << capacity;
  }

  // A map larger than three attempts can make room for fails whole; the
  // plan's reserve holds it.
  ds_.SetStreams(1, 0, 1 << 30);
  ds_.SetSparse(0, Bytes(10000, 0xFF), 4096, 1 << 30);
  TestBuffer tiny(8);
  EXPECT_EQ(SIDF_ProcessHeaders(&connection_, tiny.get(), ds_.get(), SIDF_PLAN_SPARSE_HEADER, 0,
                                0, ScanControl{}),
            VORN_ERR_UINT64_OVERFLOW);
  // A failed write must not be counted, so a caller never takes part of a header for a valid one.
  EXPECT_EQ(tiny->used, 0u);
  uint32_t sparsePlan = 0;
  const uint32_t reserve =
      SIDF_GetSIDFFlagsAndSize(ds_.get(), 0, 1, 0, DSET_F_DATA_STREAMS, 4096, 0, &sparsePlan);
  // The first-piece share of the reserve is taken off because this plan has no sections besides
  // the sparse header. What is left must hold that header with its 10000-byte map, and the
  // unchanged capacity shows that it did.
  TestBuffer sized(reserve - SIDF_RESERVE_FIRST_PIECE);
  EXPECT_EQ(SIDF_ProcessHeaders(&connection_, sized.get(), ds_.get(), SIDF_PLAN_SPARSE_HEADER, 0,
                                0, ScanControl{}),
            0u);
  EXPECT_EQ(sized->capacity, reserve - SIDF_RESERVE_FIRST_PIECE) << "no growth was needed";
}

TEST_F(PieceSectionsTest, DriversRefuseWhatTheyCannotWrite) {
  ds_.SetStreams(1, 0, 1);
  TestBuffer buffer(64);
  // Missing objects and a missing stream are reported as internal errors because a caller's own
  // plan should rule them out. With one stream, index 0 is the last valid one, so index 1 is
  // refused.
  EXPECT_EQ(SIDF_ProcessHeaders(&connection_, nullptr, ds_.get(), SIDF_PLAN_DATA_HEADER, 0, 0,
                                ScanControl{}),
            VORN_ERR_INTERNAL);
  EXPECT_EQ(SIDF_ProcessTrailers(&connection_, buffer.get(), nullptr, SIDF_PLAN_DATA_TRAILER, 0,
                                 ScanControl{}),
            VORN_ERR_INTERNAL);
  EXPECT_EQ(SIDF_ProcessHeaders(&connection_, buffer.get(), ds_.get(), SIDF_PLAN_DATA_HEADER, 1,
                                0, ScanControl{}),
            VORN_ERR_INTERNAL)
      << "no such stream";
  EXPECT_EQ(buffer->used, 0u);
  // A piece from the middle of a stream has an empty plan, so plan 0 must succeed and not count as
  // a mistake.
  EXPECT_EQ(SIDF_ProcessHeaders(&connection_, buffer.get(), ds_.get(), 0, 0, 0, ScanControl{}),
            0u);
  EXPECT_EQ(buffer->used, 0u) << "an empty plan writes nothing";
}

}  // namespace

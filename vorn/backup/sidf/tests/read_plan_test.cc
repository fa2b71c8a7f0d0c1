// Tests of the piece plan: which sections each piece of a data set carries
// and the bytes reserved for them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read_plan_fixture.h"
#include "sidf_plan.h"

namespace {

using sidftest::PieceDataSet;

// Short names for the plan bits let an expected plan read as a sum of sections. The reserves below
// add up the same way: 8448 for H and C together (256 when H stands without C), 400 for a stream
// header, 32 for a stream trailer and 256 for T.
constexpr uint32_t H = SIDF_PLAN_DSET_HEADER;
constexpr uint32_t C = SIDF_PLAN_CHARACTERISTICS;
constexpr uint32_t T = SIDF_PLAN_DSET_TRAILER;
constexpr uint32_t DH = SIDF_PLAN_DATA_HEADER;
constexpr uint32_t DT = SIDF_PLAN_DATA_TRAILER;
constexpr uint32_t EH = SIDF_PLAN_EA_HEADER;
constexpr uint32_t ET = SIDF_PLAN_EA_TRAILER;
constexpr uint32_t DATA = DSET_F_DATA_STREAMS;
constexpr uint32_t EXTRA = DSET_F_EXTRA_STREAMS;

// The fields from stream to scanType are inputs and the last two are the expected results. Rows
// are filled by position, and stream comes before offset here, unlike in the call.
struct PieceCase {
  const char *what;
  uint32_t stream;
  uint64_t offset;
  uint32_t length;
  uint32_t first;
  uint32_t state;
  uint32_t scanType;
  uint32_t plan;
  uint32_t reserve;
};

void Check(PieceDataSet &ds, const std::vector<PieceCase> &cases) {
  for (const PieceCase &c : cases) {
    // The non-zero start value exposes a call that leaves plan unwritten, which a row expecting 0
    // would otherwise miss.
    uint32_t plan = 0xDEAD;
    const uint32_t reserve = SIDF_GetSIDFFlagsAndSize(ds.get(), c.offset, c.first, c.stream,
                                                      c.state, c.length, c.scanType, &plan);
    EXPECT_EQ(plan, c.plan) << c.what << std::hex << " got 0x" << plan;
    EXPECT_EQ(reserve, c.reserve) << c.what;
  }
}

TEST(PiecePlanTest, FilePiecesFromFirstToLast) {
  PieceDataSet ds;
  ds.SetStreams(1, 0, 100);
  // A piece is the last when offset plus length reaches the size of 100: 40 + 40 = 80 does not,
  // while 60 + 40 = 100 and 80 + 40 = 120 do.
  Check(ds, {
      {"one piece holds it all", 0, 0, 65536, 1, DATA, 0, H | C | DH | DT | T,
       8448 + 400 + 32 + 256},
      {"first of three", 0, 0, 40, 1, DATA, 0, H | C | DH, 8448 + 400},
      {"middle", 0, 40, 40, 0, DATA, 0, 0, 0},
      {"last reaches the size", 0, 80, 40, 0, DATA, 0, DT | T, 32 + 256},
      {"last ends exactly at the size", 0, 60, 40, 0, DATA, 0, DT | T, 32 + 256},
  });
  ds.SetStreams(1, 0, 0);
  Check(ds, {{"empty file: its one piece", 0, 0, 65536, 1, DATA, 0, H | C | DH | DT | T,
              8448 + 400 + 32 + 256}});
}

TEST(PiecePlanTest, ExcludedOrDroppedDataHasNeitherHeaderNorTrailer) {
  PieceDataSet ds;
  ds.SetStreams(1, 0, 10);
  // Only the stream's 432 bytes drop out. The data set is still opened and closed, so H, C and T
  // stay.
  Check(ds, {{"scan type excludes data streams", 0, 0, 64, 1, DATA, 0x1000, H | C | T,
              8448 + 256}});
  ds->openMode = 0x100;
  Check(ds, {{"open mode excludes data streams", 0, 0, 64, 1, DATA, 0, H | C | T, 8448 + 256}});
  // Each cause is undone before the next is set, so every check sees a single reason for the
  // missing data.
  ds->openMode = OPEN_MODE_UNSET;
  ds->noDataStreams = 1;
  Check(ds, {{"no-data flag", 0, 0, 64, 1, DATA, 0, H | C | T, 8448 + 256}});
  ds->noDataStreams = 0;
  ds->link.flags = 0x1;  // a later name of a hard-linked file: its data went with the first
  Check(ds, {{"dropped by the link table", 0, 0, 64, 1, DATA, 0, H | C | T, 8448 + 256}});
}

TEST(PiecePlanTest, DirectoryStreamZeroCarriesNoStreamSections) {
  PieceDataSet ds;
  ds->isDirectory = 1;
  ds.SetStreams(1, 0);
  Check(ds, {{"directory alone", 0, 0, 65536, 1, DATA, 0, H | C | T, 8448 + 256}});
  ds.SetStreams(1, 1, 5);
  ds.SetName(1, "user.x", "user.x");
  // With one data stream, slot 1 is the first attribute slot and takes EXTRA. T moves to it
  // because it is now the last stream.
  Check(ds, {
      {"directory with an attribute", 0, 0, 65536, 1, DATA, 0, H | C, 8448},
      {"its attribute", 1, 0, 65536, 1, EXTRA, 0, EH | ET | T, 400 + 32 + 256},
  });
}

TEST(PiecePlanTest, ExtendedAttributeStreamsFollowTheData) {
  PieceDataSet ds;
  ds.SetStreams(1, 2, 3);
  Check(ds, {
      {"primary", 0, 0, 65536, 1, DATA, 0, H | C | DH | DT, 8448 + 400 + 32},
      {"first attribute", 1, 0, 65536, 1, EXTRA, 0, EH | ET, 432},
      {"last attribute ends the data set", 2, 0, 65536, 1, EXTRA, 0, EH | ET | T, 432 + 256},
  });
}

TEST(PiecePlanTest, SparseCompressedAndRemoteStreams) {
  PieceDataSet ds;
  ds.SetStreams(2, 0, 1 << 20);
  ds.SetSparse(0, sidftest::Bytes(16, 0x0F), 4096, 8192);
  ds.Stream(1).kind = SIDF_STREAM_FLAG_COMPRESSED;
  // The sparse cut marks the piece after which no allocated block follows.
  SIDF_StreamReadState(&ds.Stream(0))->finalPiece = 1;
  // The mark, not the size, decides where a sparse stream ends: 12288 + 4096 = 16384 is far below
  // the 1 MiB size, yet DT is due. T is absent because stream 1 still follows.
  SIDF_StreamReadState(&ds.Stream(0))->finalOffset = 12288;
  Check(ds, {
      {"sparse first: the map is reserved", 0, 0, 4096, 1, DATA, 0,
       H | C | SIDF_PLAN_SPARSE_HEADER, 8448 + 400 + 16},
      {"sparse piece before the marked one", 0, 4096, 4096, 0, DATA, 0, 0, 0},
      {"sparse piece at the final mark", 0, 12288, 4096, 0, DATA, 0, DT, 32},
      {"compressed", 1, 0, 65536, 1, DATA, 0, SIDF_PLAN_COMPRESSED_HEADER, 400},
  });

  // New slots discard the sparse map and the kinds set above.
  ds.SetStreams(2, 0, 10);
  ds.SetRemote();
  Check(ds, {
      {"remote primary", 0, 0, 64, 1, DATA, 0, H | C | DH | DT, 8448 + 432},
      {"remote further stream", 1, 0, 64, 1, DATA, 0, SIDF_PLAN_REMOTE_HEADER | DT | T,
       432 + 256},
      {"remote primary not recalled", 0, 0, 64, 1, DATA, 0x2000, H | C, 8448},
      {"open further stream not recalled", 1, 0, 64, 1, DATA, 0x2000,
       SIDF_PLAN_REMOTE_HEADER | DT | T, 432 + 256},
  });
  // Closing the slot makes the difference: the open stream above kept its sections without recall,
  // this one keeps only T as the last stream.
  ds.Close(1);
  ds->openMode = 0x20000;
  Check(ds, {{"closed further stream not recalled", 1, 0, 64, 1, DATA, 0, T, 256}});
}

TEST(PiecePlanTest, ServerSpecificItem) {
  PieceDataSet ds;
  ds->serverSpecific = 1;
  ds.SetStreams(5, 0, 7);
  // Scan type 0x1000, which removes the data sections of an ordinary file, leaves those of a
  // server-specific item in place.
  Check(ds, {
      {"first stream", 0, 0, 65536, 1, DATA, 0,
       H | SIDF_PLAN_SSI_HEADER | SIDF_PLAN_SSI_TRAILER, 256 + 400 + 32},
      {"last stream", 4, 0, 65536, 1, DATA, 0x1000,
       SIDF_PLAN_SSI_HEADER | SIDF_PLAN_SSI_TRAILER | T, 400 + 32 + 256},
  });
}

TEST(PiecePlanTest, MissingArgumentsPlanNothing) {
  uint32_t plan = 0xDEAD;
  EXPECT_EQ(SIDF_GetSIDFFlagsAndSize(nullptr, 0, 1, 0, DATA, 64, 0, &plan), 0u);
  EXPECT_EQ(plan, 0u);
  PieceDataSet ds;
  ds.SetStreams(1, 0, 10);
  // Without a place for the plan the reserve is 0 too, even for a valid data set.
  EXPECT_EQ(SIDF_GetSIDFFlagsAndSize(ds.get(), 0, 1, 0, DATA, 64, 0, nullptr), 0u);
}

TEST(PiecePlanTest, StreamOpenByEitherLayer) {
  // Descriptor 0 counts as not open, so a freshly zeroed slot is closed.
  StreamEntry stream{};
  EXPECT_EQ(SIDF_IsStreamOpen(&stream), 0) << "zero-filled slot";
  stream.handle.vfs.fd = -1;
  EXPECT_EQ(SIDF_IsStreamOpen(&stream), 0) << "closed descriptor";
  stream.handle.vfs.fd = 7;
  EXPECT_EQ(SIDF_IsStreamOpen(&stream), 1);
  memset(&stream.handle, 0, sizeof stream.handle);
  // The low 32 bits of this key are zero, so a check that narrowed it to 32 bits would fail here.
  stream.handle.drav.key = 0x100000000ull;
  EXPECT_EQ(SIDF_IsStreamOpen(&stream), 1) << "a DRAV key";
  EXPECT_EQ(SIDF_IsStreamOpen(nullptr), 0);
}

}  // namespace

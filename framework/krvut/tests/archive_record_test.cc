// archive_record_test.cc: archive record headers written and read back,
// their refusal to straddle the room given, the reader against every
// truncation and against bytes that are no record header, and the limits
// of the header information strings.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krvut_archive.h"
#include "krvut_names.h"
#include "sidf_fields.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Holds what a first record describes: one name list and one scan information. The library
// allocates the list and the destructor frees it, so a copied Fixture would free it twice. Headers
// take f.names and &f.scan as plain pointers, so the Fixture has to outlive every call that uses
// them.
struct Fixture {
  void *names = nullptr;
  ScanInformation scan{};
  Fixture() {
    QZKRPutOneName(&names, 2, 0, 0, nullptr, "/", "/data/file.txt");
    scan.size = sizeof(ScanInformation);
    scan.parentFlag = 1;
    scan.primarySize = 12345;
  }
  ~Fixture() { free(names); }
};

// Writes one record header into a buffer of `room` bytes; answers the code
// and the bytes used.
uint32_t Write(QZKRRecordHeader *h, Bytes *out, uint32_t room) {
  // The 0xEE fill keeps a byte that the writer left alone from passing for a written zero.
  out->assign(room, 0xEE);
  uint8_t *position = out->data();
  uint32_t free = room, used = 0;
  uint32_t rc = QZKRSetNewRecordHeader(&position, &free, &used, 0, h);
  if (rc == UTIL_OK) {
    // The moved position, the used count and the remaining room must all tell the same story: a
    // header of 100 bytes in a room of 1024 leaves used at 100 and free at 924.
    EXPECT_EQ(used, static_cast<uint32_t>(position - out->data()));
    EXPECT_EQ(free + used, room);
    // After this, size() is the header's length. Shrinking a vector does not move its storage, so
    // what h remembers of the buffer stays valid for a later QZKRUpdateRecordHeader. After a
    // failure the buffer keeps its full room.
    out->resize(used);
  }
  return rc;
}

TEST(ArchiveRecord, FirstRecordCarriesItsDataSetAndReadsBack) {
  Fixture f;
  QZKRRecordHeader h{};
  h.mode = QZKR_RECORD_FIRST;
  h.nameList = f.names;
  h.scanInformation = &f.scan;
  h.fullNameFlag = 1;
  Bytes bytes;
  ASSERT_EQ(Write(&h, &bytes, 1024), UTIL_OK);
  // The data size is set only after the header is written. The update gets no buffer, just h, so
  // it has to patch the size into the bytes already written; the reader below then finds 70000.
  h.dataSize = 70000;
  ASSERT_EQ(QZKRUpdateRecordHeader(&h), UTIL_OK);

  QZKRRecordHeader r{};
  // Reading takes two steps on the same r: this call fills in kind and sizes, and
  // QZKRGetDataSetInfo then adds copies of the names and the scan information.
  ASSERT_EQ(QZKRGetRecordHeaderOnly(bytes.data(), bytes.size(), &r), UTIL_OK);
  EXPECT_EQ(r.recordKind, QZKR_RECORD_FIRST);
  EXPECT_EQ(r.dataSize, 70000u);
  EXPECT_EQ(r.headerBytes, bytes.size());
  ASSERT_EQ(QZKRGetDataSetInfo(bytes.data(), bytes.size(), &r), UTIL_OK);
  EXPECT_EQ(r.fullNameFlag, 1);
  ASSERT_NE(r.nameList, nullptr);
  ASSERT_NE(r.nameList, f.names) << "a copy, not the writer's list";
  EXPECT_EQ(memcmp(r.nameList, f.names, QZKRGetNameListSize(f.names)), 0);
  ASSERT_NE(r.scanInformation, nullptr);
  EXPECT_EQ(memcmp(r.scanInformation, &f.scan, sizeof(ScanInformation)), 0);

  // The copies of this record stay valid while the next data set's header
  // is read, and are freed with the one after (the leak checker watches).
  void *first = r.nameList;
  ASSERT_EQ(QZKRGetDataSetInfo(bytes.data(), bytes.size(), &r), UTIL_OK);
  EXPECT_EQ(r.retiredNameList, first);
  EXPECT_EQ(memcmp(first, f.names, QZKRGetNameListSize(f.names)), 0);
  // The third read frees the first copy and retires the second, so the pointer in first must not
  // be used from here on. The release then drops both the current and the retired copy.
  ASSERT_EQ(QZKRGetDataSetInfo(bytes.data(), bytes.size(), &r), UTIL_OK);
  QZKRReleaseRecordHeaderInfo(&r);
  EXPECT_EQ(r.nameList, nullptr);
  EXPECT_EQ(r.retiredNameList, nullptr);
}

TEST(ArchiveRecord, ContinuationCarriesNoDataSet) {
  Fixture f;
  QZKRRecordHeader h{};
  h.mode = QZKR_RECORD_CONTINUED;
  h.nameList = f.names;  // ignored for a continuation
  Bytes bytes;
  ASSERT_EQ(Write(&h, &bytes, 256), UTIL_OK);
  QZKRRecordHeader r{};
  ASSERT_EQ(QZKRGetRecordHeaderOnly(bytes.data(), bytes.size(), &r), UTIL_OK);
  EXPECT_EQ(r.recordKind, QZKR_RECORD_CONTINUED);
  // Zero because no update followed the write.
  EXPECT_EQ(r.dataSize, 0u);
  ASSERT_EQ(QZKRGetDataSetInfo(bytes.data(), bytes.size(), &r), UTIL_OK);
  EXPECT_EQ(r.nameList, nullptr);
  EXPECT_EQ(r.scanInformation, nullptr);
}

TEST(ArchiveRecord, HeaderThatDoesNotFitWritesNothing) {
  Fixture f;
  QZKRRecordHeader h{};
  h.mode = QZKR_RECORD_FIRST;
  h.nameList = f.names;
  h.scanInformation = &f.scan;
  Bytes whole;
  ASSERT_EQ(Write(&h, &whole, 1024), UTIL_OK);
  for (uint32_t room = 0; room < whole.size(); ++room) {
    // The extra byte keeps data() a real address when room is 0; the writer is still told only
    // room.
    Bytes buffer(room + 1, 0xEE);
    uint8_t *position = buffer.data();
    // A nonzero start for used tells "left alone" apart from "reset to 0".
    uint32_t free = room, used = 7;
    // Cleared before each try, so that the check after the call shows whether a refused write
    // stored a pointer.
    h.sizeField = nullptr;
    ASSERT_EQ(QZKRSetNewRecordHeader(&position, &free, &used, 0, &h), UTIL_ERR_FIELD_BUFFER_FULL)
        << "room " << room;
    EXPECT_EQ(position, buffer.data());
    EXPECT_EQ(free, room);
    EXPECT_EQ(used, 7u);
    EXPECT_EQ(h.sizeField, nullptr);
  }
}

TEST(ArchiveRecord, EveryTruncationUnderflowsAndNothingIsReadPastIt) {
  Fixture f;
  QZKRRecordHeader h{};
  h.mode = QZKR_RECORD_FIRST;
  h.nameList = f.names;
  h.scanInformation = &f.scan;
  Bytes whole;
  ASSERT_EQ(Write(&h, &whole, 1024), UTIL_OK);
  // Stops one byte short of the whole header, which would read back as UTIL_OK.
  for (size_t n = 0; n < whole.size(); ++n) {
    // An exact-size heap copy, so that a read past it trips the sanitizer.
    std::unique_ptr<uint8_t[]> cut(new uint8_t[n + 1]);
    memcpy(cut.get(), whole.data(), n);
    QZKRRecordHeader r{};
    // A cut that falls between two fields leaves only well-formed fields, yet it must count as
    // underflow and not as malformed, because the closing field has not been reached.
    EXPECT_EQ(QZKRGetRecordHeaderOnly(cut.get(), static_cast<uint32_t>(n), &r),
              UTIL_ERR_BUFFER_UNDERFLOW)
        << "length " << n;
  }
}

// Encodes one field as the library would, with 16 bytes of slack for what the coding adds to the
// data, then trims to the bytes written. The size argument is a uint8_t, so data of 300 bytes
// would pass as 44; the longest used here is 10.
Bytes Field(uint32_t fid, Bytes data) {
  Bytes out(16 + data.size());
  KRDFField field{};
  field.fid = fid;
  field.data = data.data();
  EXPECT_EQ(KRDFPutNextField(out.data(), out.size(), &field,
                             static_cast<uint8_t>(data.size()), data.size()),
            UTIL_OK);
  out.resize(field.bytesWritten);
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ArchiveRecord, BytesThatAreNoRecordHeaderAreRefused) {
  // The same field id opens and closes a header: with the two sync bytes it opens, with no data it
  // closes.
  const Bytes sync = Field(QZKR_FID_RECORD, {0xA5, 0x5A});
  const Bytes close = Field(QZKR_FID_RECORD, {});
  const Bytes kind0 = Field(QZKR_FID_RECORD_KIND, {0});
  const Bytes size = Field(QZKR_FID_RECORD_SIZE, {1, 0, 0, 0});
  Bytes badList = {9, 0, 40, 0, 1, 12, 0, 0, 0};  // a first entry that is not there
  // Apart from the blank space, each refused row is the control with a single field changed or
  // left out, so the refusal can be traced to that field.
  struct Case {
    const char *what;
    Bytes bytes;
    uint32_t rc;
  } cases[] = {
      {"control: sync, kind, size", Cat({sync, kind0, size, close}), UTIL_OK},
      {"blank space", Bytes(64, 0), UTIL_ERR_MALFORMED},
      {"wrong sync", Cat({Field(QZKR_FID_RECORD, {0x5A, 0xA5}), kind0, size, close}),
       UTIL_ERR_MALFORMED},
      {"kind 2", Cat({sync, Field(QZKR_FID_RECORD_KIND, {2}), size, close}), UTIL_ERR_MALFORMED},
      {"no size", Cat({sync, kind0, close}), UTIL_ERR_MALFORMED},
      {"no kind", Cat({sync, size, close}), UTIL_ERR_MALFORMED},
      {"size wider than 32 bits", Cat({sync, kind0, Field(QZKR_FID_RECORD_SIZE, Bytes(5, 1)), close}),
       UTIL_ERR_MALFORMED},
  };
  for (const Case &c : cases) {
    QZKRRecordHeader r{};
    EXPECT_EQ(QZKRGetRecordHeaderOnly(c.bytes.data(), c.bytes.size(), &r), c.rc) << c.what;
  }

  struct InfoCase {
    const char *what;
    Bytes field;
  } infoCases[] = {
      {"list smaller than it says", Field(QZKR_FID_RECORD_NAMES, badList)},
      {"list size word disagrees", Field(QZKR_FID_RECORD_NAMES, {40, 0, 0, 0, 1, 12})},
      {"scan information of 10 bytes", Field(QZKR_FID_RECORD_SCAN_INFO, Bytes(10, 0))},
  };
  for (const InfoCase &c : infoCases) {
    Bytes bytes = Cat({sync, kind0, size, c.field, close});
    QZKRRecordHeader r{};
    // The first step accepts these headers since it does not judge the names or the scan
    // information; the fault shows only when the second step copies them. A refusal there must
    // leave both pointers null, with no half-made copy to free.
    ASSERT_EQ(QZKRGetRecordHeaderOnly(bytes.data(), bytes.size(), &r), UTIL_OK) << c.what;
    EXPECT_EQ(QZKRGetDataSetInfo(bytes.data(), bytes.size(), &r), UTIL_ERR_MALFORMED) << c.what;
    EXPECT_EQ(r.nameList, nullptr) << c.what;
    EXPECT_EQ(r.scanInformation, nullptr) << c.what;
  }
}

// The value of field `fid` in an information string, as text.
std::string FieldText(const Bytes &info, uint32_t fid) {
  // Steps from field to field by the consumed count and returns the first match. The text is built
  // from pointer and size, without relying on a terminator. "<missing>" keeps an absent field
  // distinct from one that is present but empty.
  uint32_t at = 0;
  KRDFFieldInfo f;
  while (at < info.size() && KRDFGetNextField(info.data() + at, info.size() - at, &f) == UTIL_OK) {
    if (f.fid == fid) return std::string(reinterpret_cast<const char *>(f.data), f.dataSize);
    at += f.consumed;
  }
  return "<missing>";
}

TEST(ArchiveHeaderInfo, SessionTextsAreCutAndTheWholeFitsItsLimit) {
  // Both texts are longer than their limits: the label is cut from 300 to 80 characters, the
  // source name from 1000 to 256.
  const std::string label(300, 'L'), source(1000, 'S');
  QZKRSessionHeaderInfo info{};
  info.label = label.c_str();
  info.sourceName = source.c_str();
  Bytes out(QZKR_SESSION_INFO_MAX);
  uint32_t length = 0;
  ASSERT_EQ(QZKRSetSessionHeaderInfo(&info, out.data(), out.size(), &length), UTIL_OK);
  out.resize(length);
  EXPECT_EQ(FieldText(out, QZKR_FID_SESSION_LABEL), label.substr(0, 80));
  EXPECT_EQ(FieldText(out, QZKR_FID_SOURCE_NAME), source.substr(0, 256));

  // With null texts the label field is still written, only empty, which is why FieldText gives ""
  // and not "<missing>".
  QZKRSessionHeaderInfo empty{};
  Bytes small(QZKR_SESSION_INFO_MAX);
  ASSERT_EQ(QZKRSetSessionHeaderInfo(&empty, small.data(), small.size(), &length), UTIL_OK);
  small.resize(length);
  EXPECT_EQ(FieldText(small, QZKR_FID_SESSION_LABEL), "");
  // One byte less than the length just reported must be refused, which shows that the reported
  // length is the exact need.
  Bytes tiny(length - 1);
  EXPECT_EQ(QZKRSetSessionHeaderInfo(&empty, tiny.data(), tiny.size(), &length),
            UTIL_ERR_FIELD_BUFFER_FULL);

  QZKRMediaHeaderInfo media{};
  media.mediaSetNumber = 1;
  Bytes m(QZKR_MEDIA_INFO_MAX);
  ASSERT_EQ(QZKRSetMediaHeaderInfo(&media, m.data(), m.size(), &length), UTIL_OK);
  EXPECT_LE(length, QZKR_MEDIA_INFO_MAX);
}

}  // namespace

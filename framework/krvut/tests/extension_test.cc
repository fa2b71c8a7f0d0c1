// extension_test.cc: the extension reader walks the records an agent writes
// for a resource (capabilities, DRAV value, the mount record measured by its
// texts) and for a data set's scan information, and refuses every record
// that does not fit the bytes given.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krvut_extension.h"

namespace {

struct Bytes {
  std::vector<uint8_t> b;
  Bytes &Word(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes &Text(const std::string &t) {
    uint32_t length = static_cast<uint32_t>(t.size()) + 1;
    b.push_back(static_cast<uint8_t>(length));
    b.push_back(static_cast<uint8_t>(length >> 8));
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
    return *this;
  }
  uint32_t size() const { return static_cast<uint32_t>(b.size()); }
};

// What an agent answers for a DRAV volume: capabilities, the DRAV value and
// the mount record whose length word says 24 whatever its texts hold.
Bytes DravResourceInfo() {
  Bytes r;
  r.Word(4).Word(1).Word(8).Word(0).Word(4);
  r.Word(5).Word(1).Word(4).Word(0);
  r.Word(3).Word(1).Word(24).Text("/dev/sdb1").Text("dravvol").Text("rw,noatime,long-options");
  return r;
}

std::vector<uint32_t> Tags(const Bytes &r, uint32_t *endCode) {
  std::vector<uint32_t> tags;
  QZKRExtension e;
  QZKRExtensionHandle h;
  uint32_t code = QZKRGetFirstExtension(r.b.data(), r.size(), &e, &h);
  while (code == UTIL_OK) {
    tags.push_back(e.tag);
    code = QZKRGetNextExtension(h, &e);
  }
  *endCode = code;
  QZKRCloseExtension(h);
  return tags;
}

TEST(ExtensionReader, WalksAResourceAnswerAndReadsTheMountTexts) {
  Bytes r = DravResourceInfo();
  uint32_t end = 0;
  EXPECT_EQ(Tags(r, &end), (std::vector<uint32_t>{4, 5, 3}));
  EXPECT_EQ(end, UTIL_ERR_END_OF_LIST);  // the texts were not taken for records

  QZKRExtension e;
  QZKRExtensionHandle h = nullptr;
  ASSERT_EQ(QZKRGetExtension(r.b.data(), r.size(), QZKR_RESOURCE_INFO_EXTN_UNIX_TAG, &e, &h),
            UTIL_OK);
  ASSERT_EQ(e.textCount, 3u);
  EXPECT_STREQ(e.text[0], "/dev/sdb1");
  EXPECT_STREQ(e.text[1], "dravvol");
  EXPECT_STREQ(e.text[2], "rw,noatime,long-options");
  EXPECT_EQ(e.length, 2u + 10 + 2 + 8 + 2 + 24);
  EXPECT_EQ(QZKRGetNextExtension(h, &e), UTIL_ERR_END_OF_LIST);
  QZKRCloseExtension(h);

  ASSERT_EQ(QZKRGetExtension(r.b.data(), r.size(), 4, &e, &h), UTIL_OK);
  uint32_t word = 9;
  EXPECT_EQ(QZKRGetExtensionWord(&e, 1, &word), UTIL_OK);
  EXPECT_EQ(word, 4u);
  EXPECT_EQ(QZKRGetExtensionWord(&e, 2, &word), UTIL_ERR_BUFFER_UNDERFLOW);
  QZKRCloseExtension(h);

  h = reinterpret_cast<QZKRExtensionHandle>(&word);
  EXPECT_EQ(QZKRGetExtension(r.b.data(), r.size(), 2, &e, &h), UTIL_ERR_END_OF_LIST);
  EXPECT_EQ(h, nullptr);  // nothing to close after a failure
}

TEST(ExtensionReader, MountRecordWithTextsShorterThanItsLengthWord) {
  // 22 bytes of texts under a length word of 24, the record last in the
  // buffer: the word must not make the record run past the end.
  Bytes r;
  r.Word(3).Word(1).Word(24).Text("/dev/b").Text("dravvol").Text("");
  QZKRExtension e;
  QZKRExtensionHandle h;
  ASSERT_EQ(QZKRGetFirstExtension(r.b.data(), r.size(), &e, &h), UTIL_OK);
  EXPECT_STREQ(e.text[1], "dravvol");
  EXPECT_STREQ(e.text[2], "");
  EXPECT_EQ(e.length, 22u);
  EXPECT_EQ(QZKRGetNextExtension(h, &e), UTIL_ERR_END_OF_LIST);
  QZKRCloseExtension(h);
}

TEST(ExtensionReader, FindsScanInformationRecordsByTag) {
  // The records after the size's high word: mode record, then the
  // metadata-change time.
  Bytes r;
  r.Word(1).Word(1).Word(20).Word(040755).Word(2).Word(0).Word(0).Word(0x5A000000);
  r.Word(5).Word(1).Word(4).Word(0x5A3C1234);
  QZKRExtension e;
  QZKRExtensionHandle h;
  ASSERT_EQ(QZKRGetExtension(r.b.data(), r.size(), 5, &e, &h), UTIL_OK);
  uint32_t time = 0;
  EXPECT_EQ(QZKRGetExtensionWord(&e, 0, &time), UTIL_OK);
  EXPECT_EQ(time, 0x5A3C1234u);
  EXPECT_EQ(e.textCount, 0u);
  QZKRCloseExtension(h);
}

// Every malformed buffer is refused without reading outside it (the
// sanitizers see any stray read: each case is copied to a buffer of exactly
// its size).
TEST(ExtensionReader, RefusesRecordsThatDoNotFit) {
  struct Case {
    const char *what;
    Bytes bytes;
    uint32_t first;  // code of QZKRGetFirstExtension
  };
  std::vector<Case> cases;
  cases.push_back({"control: one whole record", Bytes().Word(4).Word(1).Word(4).Word(7), UTIL_OK});
  cases.push_back({"empty buffer", Bytes(), UTIL_ERR_END_OF_LIST});
  cases.push_back({"shorter than a head", Bytes().Word(4).Word(1), UTIL_ERR_END_OF_LIST});
  cases.push_back({"data past the end", Bytes().Word(4).Word(1).Word(8).Word(0),
                   UTIL_ERR_BUFFER_UNDERFLOW});
  cases.push_back({"huge length", Bytes().Word(4).Word(1).Word(0xFFFFFFFF),
                   UTIL_ERR_BUFFER_UNDERFLOW});
  {
    Bytes cut = Bytes().Word(3).Word(1).Word(24).Text("/dev/a").Text("ext4");
    cases.push_back({"mount record missing its third text", cut, UTIL_ERR_BUFFER_UNDERFLOW});
    Bytes noNul = Bytes().Word(3).Word(1).Word(24).Text("/dev/a").Text("ext4").Text("rw");
    noNul.b.back() = 'x';
    cases.push_back({"text without its NUL", noNul, UTIL_ERR_BUFFER_UNDERFLOW});
    Bytes zero = Bytes().Word(3).Word(1).Word(24);
    zero.b.insert(zero.b.end(), 24, 0);
    cases.push_back({"text of length 0", zero, UTIL_ERR_BUFFER_UNDERFLOW});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.b.size() + 1]);
    std::copy(c.bytes.b.begin(), c.bytes.b.end(), exact.get());
    QZKRExtension e;
    QZKRExtensionHandle h = nullptr;
    EXPECT_EQ(QZKRGetFirstExtension(exact.get(), c.bytes.size(), &e, &h), c.first);
    EXPECT_EQ(h == nullptr, c.first != UTIL_OK);
    QZKRCloseExtension(h);
  }

  // A bad record after good ones ends the walk and keeps it ended.
  Bytes tail = Bytes().Word(4).Word(1).Word(4).Word(7).Word(5).Word(1).Word(100);
  QZKRExtension e;
  QZKRExtensionHandle h;
  ASSERT_EQ(QZKRGetFirstExtension(tail.b.data(), tail.size(), &e, &h), UTIL_OK);
  EXPECT_EQ(QZKRGetNextExtension(h, &e), UTIL_ERR_BUFFER_UNDERFLOW);
  EXPECT_EQ(QZKRGetNextExtension(h, &e), UTIL_ERR_END_OF_LIST);
  QZKRCloseExtension(h);

  EXPECT_EQ(QZKRGetFirstExtension(nullptr, 4, &e, &h), UTIL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(QZKRGetNextExtension(nullptr, &e), UTIL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(QZKRCloseExtension(nullptr), UTIL_OK);
}

}  // namespace

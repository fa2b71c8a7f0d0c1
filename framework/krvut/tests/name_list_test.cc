// name_list_test.cc: data-set name lists: round trips in every width, walks
// of several names, the engines' padded buffers, the skipped-data-set log
// record and lists whose words lie.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krvut_names.h"

namespace {

// Deleter for lists the library allocated, which are released with free. Held in a unique_ptr, a
// list is freed even when a failed ASSERT leaves the test early.
struct Freer {
  void operator()(void *p) const { std::free(p); }
};

// Copies the stored positions out with memcpy, so their address need not be aligned for uint16_t.
// With n of 0 the pointers may be null, and memcpy is skipped.
std::vector<uint16_t> Positions(const void *p, uint32_t n) {
  std::vector<uint16_t> v(n);
  if (n) std::memcpy(v.data(), p, 2u * n);
  return v;
}

// Widens byte by byte without decoding, which is enough for the ASCII samples. The cast keeps a
// byte such as 0xE9 from being sign-extended to 0xFFFFFFE9.
std::u32string Wide(const char *s) {
  std::u32string w;
  for (; *s; ++s) w.push_back(static_cast<unsigned char>(*s));
  return w;
}

// begins and ends hold, for each element of the name, its first character and the one just past
// its last. For "/home/user/f" the element "user" runs from 6 to 10. They count characters in the
// wide rows too: in "/w/xy" the second element is 3 to 5, not 12 to 20.
struct RoundTripCase {
  int32_t ns;
  const char *vol;
  const char *path;
  const char *name;
  std::vector<uint16_t> begins;
  std::vector<uint16_t> ends;
};

class NameListRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(NameListRoundTrip, PutThenGetGivesNameSeparatorsAndPositions) {
  const RoundTripCase &c = GetParam();
  // Name spaces 512 to 767 take 4-byte characters, the other rows single bytes. The widened
  // strings are named locals because the pointers below refer into them until the test ends.
  const bool wide = c.ns >= 512 && c.ns < 768;
  std::u32string wv = Wide(c.vol), wp = Wide(c.path), wn = Wide(c.name);
  const void *vol = wide ? static_cast<const void *>(wv.c_str()) : c.vol;
  const void *path = wide ? static_cast<const void *>(wp.c_str()) : c.path;
  const void *name = wide ? static_cast<const void *>(wn.c_str()) : c.name;
  const size_t w = wide ? 4 : 1;

  void *list = nullptr;
  ASSERT_EQ(QZKRPutOneName(&list, c.ns, 5, 1, vol, path, name), 0u);
  std::unique_ptr<void, Freer> owner(list);

  QZKRNameInfo info;
  ASSERT_EQ(QZKRGetOneName(list, QZKRGetNameListSize(list), &info), 0u);
  EXPECT_EQ(info.nameSpace, c.ns);
  EXPECT_EQ(info.selectionType, 5);
  EXPECT_EQ(info.reverseOrder, 1);
  // The length is in bytes and leaves out the terminator: "/w/xy" gives 20. The comparisons below
  // add one character to cover the terminator as well.
  EXPECT_EQ(info.nameLength, std::strlen(c.name) * w);
  EXPECT_EQ(std::memcmp(info.name, name, (std::strlen(c.name) + 1) * w), 0);
  EXPECT_EQ(std::memcmp(info.volumeSeparator, vol, (std::strlen(c.vol) + 1) * w), 0);
  EXPECT_EQ(std::memcmp(info.pathSeparator, path, (std::strlen(c.path) + 1) * w), 0);
  EXPECT_EQ(info.count, c.begins.size());
  EXPECT_EQ(Positions(info.namePositions, info.count), c.begins);
  EXPECT_EQ(Positions(info.separatorPositions, info.count), c.ends);
  if (wide) {  // wide names start 4-aligned in a list this library allocated
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.name) % 4, 0u);
  }

  QZKRNameInfo byNs;
  ASSERT_EQ(QZKRGetDataSetName(list, c.ns, &byNs), 0u);
  // Equal pointers show that both lookups point into the list itself, so a name is valid only as
  // long as its list.
  EXPECT_EQ(byNs.name, info.name);
}

// Test names may hold only letters, digits and underscores, so a negative name space is mapped
// above 1000: -2 in row 5 becomes "ns1002_5". The index keeps rows with the same name space apart.
std::string CaseName(const ::testing::TestParamInfo<RoundTripCase> &info) {
  return "ns" + std::to_string(info.param.ns < 0 ? 1000 - info.param.ns : info.param.ns) + "_" +
         std::to_string(info.index);
}

// A separator may be longer than one character: in "VOL::dir:file" the volume ends at 3 and the
// next element begins at 5. With both separators empty, "ERROR LOG" is a single element from 0 to
// 9.
INSTANTIATE_TEST_SUITE_P(
    EveryWidth, NameListRoundTrip,
    ::testing::Values(
        RoundTripCase{2, "", "/", "/home/user/f", {1, 6, 11}, {5, 10, 12}},
        RoundTripCase{4, ":", "/", "VOL:dir/file", {0, 4, 8}, {3, 7, 12}},
        RoundTripCase{4, ":", "/", "/a:b/c", {1, 5}, {4, 6}},  // no volume after "/"
        RoundTripCase{1, "::", ":", "VOL::dir:file", {0, 5, 9}, {3, 8, 13}},
        RoundTripCase{258, "", "/", "/a//b/", {1, 4}, {2, 5}},  // empty elements skipped
        RoundTripCase{-2, "", "", "ERROR LOG", {0}, {9}},
        RoundTripCase{0, ":", "/", "", {}, {}},
        RoundTripCase{514, ":", "/", "/w/xy", {1, 3}, {2, 5}},
        RoundTripCase{516, ":", "/", "V:a", {0, 2}, {1, 3}}),
    CaseName);

TEST(NameList, WalkGivesEveryNameThenEndOfList) {
  void *list = nullptr;
  QZKRNameCursor *put = nullptr;
  ASSERT_EQ(QZKRPutFirstName(&list, 4, 3, 0, ":", "/", "VOL:a", &put), 0u);
  ASSERT_EQ(QZKRPutNextName(&list, put, 2, 9, 0, "", "/", "/mnt/a"), 0u);
  const char32_t wide[] = U"/w";
  ASSERT_EQ(QZKRPutNextName(&list, put, 514, 0, 0, nullptr, U"/", wide), 0u);
  QZKRCloseName(put);
  // Ownership is taken only after the last put, because each put receives &list and can replace
  // the pointer.
  std::unique_ptr<void, Freer> owner(list);

  QZKRNameCursor *cur = nullptr;
  QZKRNameInfo info;
  std::vector<int32_t> seen;
  ASSERT_EQ(QZKRGetFirstName(list, &info, &cur), 0u);
  // QZKRGetFirstName has already filled info, so the body runs before the first step. Asking again
  // after the end must still answer end of list.
  do {
    seen.push_back(info.nameSpace);
  } while (QZKRGetNextName(cur, &info) == 0);
  EXPECT_EQ(QZKRGetNextName(cur, &info), UTIL_ERR_END_OF_LIST);
  QZKRCloseName(cur);
  EXPECT_EQ(seen, (std::vector<int32_t>{4, 2, 514}));

  // The lookup goes by name space, not by place in the list. Since an absent name space also
  // answers 0, a caller has to test info.name and not the code.
  ASSERT_EQ(QZKRGetDataSetName(list, 2, &info), 0u);
  EXPECT_STREQ(info.name, "/mnt/a");
  EXPECT_EQ(info.selectionType, 9);
  ASSERT_EQ(QZKRGetDataSetName(list, 260, &info), 0u);  // absent: 0 and no name
  EXPECT_EQ(info.name, nullptr);
}

TEST(NameList, PutNextRefusesAForeignCursorOrList) {
  void *a = nullptr, *b = nullptr;
  QZKRNameCursor *ca = nullptr;
  ASSERT_EQ(QZKRPutFirstName(&a, 2, 0, 0, "", "/", "/a", &ca), 0u);
  ASSERT_EQ(QZKRPutOneName(&b, 2, 0, 0, "", "/", "/b"), 0u);
  // The cursor was opened on list a, so it may not append to b.
  EXPECT_EQ(QZKRPutNextName(&b, ca, 2, 0, 0, "", "/", "/c"), UTIL_ERR_INVALID_PARAMETER);
  QZKRNameCursor *reader = nullptr;
  QZKRNameInfo info;
  ASSERT_EQ(QZKRGetFirstName(b, &info, &reader), 0u);
  // This cursor does belong to b, but it comes from reading; appending needs one from
  // QZKRPutFirstName.
  EXPECT_EQ(QZKRPutNextName(&b, reader, 2, 0, 0, "", "/", "/c"), UTIL_ERR_INVALID_PARAMETER);
  QZKRCloseName(reader);
  QZKRCloseName(ca);
  std::free(a);
  std::free(b);
}

TEST(NameList, ListNeverPassesSixtyFourKilobytes) {
  // Sizes in a list are 16-bit words, so 65,535 is the most they can state. One name of 40,000
  // bytes fits, two do not.
  std::string big(40000, 'x');
  void *list = nullptr;
  QZKRNameCursor *put = nullptr;
  ASSERT_EQ(QZKRPutFirstName(&list, 2, 0, 0, "", "/", big.c_str(), &put), 0u);
  const uint32_t before = QZKRGetNameListSize(list);
  EXPECT_EQ(QZKRPutNextName(&list, put, 2, 0, 0, "", "/", big.c_str()), UTIL_ERR_FIELD_BUFFER_FULL);
  // The refused put must leave the list as it was, with the same size and its first name still
  // readable.
  EXPECT_EQ(QZKRGetNameListSize(list), before);
  QZKRNameInfo info;
  EXPECT_EQ(QZKRGetOneName(list, before, &info), 0u);
  std::string huge(70000, 'y');
  void *other = nullptr;
  EXPECT_EQ(QZKRPutOneName(&other, 2, 0, 0, "", "/", huge.c_str()), UTIL_ERR_FIELD_BUFFER_FULL);
  // A refused first name leaves no list behind, so there is nothing to free here.
  EXPECT_EQ(other, nullptr);
  QZKRCloseName(put);
  std::free(list);
}

// Engines hand back their whole 1,031-byte buffer with the size word set to
// its capacity and zeros after the names.
TEST(NameList, PaddedEngineBufferIsRead) {
  void *list = nullptr;
  QZKRNameCursor *put = nullptr;
  ASSERT_EQ(QZKRPutFirstName(&list, -2, 0, 0, "", "", "/home", &put), 0u);
  ASSERT_EQ(QZKRPutNextName(&list, put, 0, 0, 0, ":", "/", "SYS:"), 0u);
  QZKRCloseName(put);
  std::vector<unsigned char> engine(1031, 0);
  std::memcpy(engine.data(), list, QZKRGetNameListSize(list));
  std::free(list);
  const uint16_t padded = 1031;
  // The size word now claims all 1,031 bytes, so the reader cannot find the end from it. It has to
  // take the zeros after the second name as the end.
  std::memcpy(engine.data(), &padded, 2);

  QZKRNameCursor *cur = nullptr;
  QZKRNameInfo info;
  ASSERT_EQ(QZKRGetFirstName(engine.data(), &info, &cur), 0u);
  EXPECT_STREQ(info.name, "/home");
  ASSERT_EQ(QZKRGetNextName(cur, &info), 0u);
  EXPECT_STREQ(info.name, "SYS:");
  EXPECT_EQ(QZKRGetNextName(cur, &info), UTIL_ERR_END_OF_LIST);
  QZKRCloseName(cur);
}

// The skipped-data-set log copies a list into a buffer 6 bytes longer,
// stores the reason at (byte 5) + 10, sets the first word to the second
// word + 2 and writes that many bytes. The record must read back as a
// one-name list that carries the reason in its tag.
TEST(NameList, SkippedDataSetRecordReadsBackWithItsReason) {
  void *list = nullptr;
  QZKRNameCursor *put = nullptr;
  ASSERT_EQ(QZKRPutFirstName(&list, 2, 0, 0, "", "/", "/srv/a b", &put), 0u);
  ASSERT_EQ(QZKRPutNextName(&list, put, 4, 0, 0, ":", "/", "VOL:srv/A_B"), 0u);
  QZKRCloseName(put);
  const uint32_t size = QZKRGetNameListSize(list);
  std::vector<unsigned char> rec(size + 6, 0);
  std::memcpy(rec.data(), list, size);
  std::free(list);
  // Byte 5 holds 12, so the reason goes to byte 22. The first entry starts at byte 6, which puts
  // the reason 16 bytes into it, right after the name length word at 14 and before the count at
  // 20.
  ASSERT_EQ(rec[5] + 10, 22);
  const uint32_t reason = 0xFFFDFFDC;
  std::memcpy(rec.data() + rec[5] + 10, &reason, 4);
  uint16_t second;
  std::memcpy(&second, rec.data() + 2, 2);
  const uint16_t recordSize = second + 2;
  std::memcpy(rec.data(), &recordSize, 2);
  // Trims the buffer to exactly the bytes the record claims, so the next record in the log starts
  // at recordSize.
  rec.resize(recordSize);

  // Two records back to back, the second cut short, as the log is read in
  // pieces: the first reads, the second is incomplete.
  std::vector<unsigned char> log(rec);
  log.insert(log.end(), rec.begin(), rec.begin() + 9);
  QZKRNameInfo info;
  // The length passed covers more than this record; the record's own size word decides where it
  // ends.
  ASSERT_EQ(QZKRGetOneName(log.data(), log.size(), &info), 0u);
  EXPECT_STREQ(info.name, "/srv/a b");
  EXPECT_EQ(info.tag, reason);
  // Nine held bytes are fewer than the size word states. That answers end of list and not
  // malformed, so a log reader can tell a record still to be completed from a damaged one.
  EXPECT_EQ(QZKRGetOneName(log.data() + recordSize, log.size() - recordSize, &info),
            UTIL_ERR_END_OF_LIST);
}

// Returns the two-name list in a vector of exactly its size, with the library's own allocation
// already freed. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<unsigned char> SampleList() {
  void *list = nullptr;
  QZKRNameCursor *put = nullptr;
  EXPECT_EQ(QZKRPutFirstName(&list, 4, 0, 0, ":", "/", "VOL:dir/file", &put), 0u);
  EXPECT_EQ(QZKRPutNextName(&list, put, 2, 0, 0, "", "/", "/m/dir/file"), 0u);
  QZKRCloseName(put);
  const auto *p = static_cast<unsigned char *>(list);
  std::vector<unsigned char> v(p, p + QZKRGetNameListSize(list));
  std::free(list);
  return v;
}

// Stores in the host's byte order, through memcpy so that any offset will do.
void Put16(std::vector<unsigned char> &v, size_t at, uint16_t x) { std::memcpy(&v[at], &x, 2); }

TEST(NameList, ListsWhoseWordsLieAreRefused) {
  const std::vector<unsigned char> good = SampleList();
  QZKRNameInfo info;
  ASSERT_EQ(QZKRGetOneName(good.data(), good.size(), &info), 0u);  // control row
  struct Mutation {
    const char *what;
    size_t at;
    uint16_t value;
  };
  // Offsets 0 and 2 are words of the list's header. Those written as 6 + n lie in the first entry,
  // which follows the 6-byte header. Each row changes one word of a good list, so the refusal
  // comes from that word alone.
  const Mutation kCases[] = {
      {"size 0", 0, 0},
      {"size 1", 0, 1},
      {"size 5", 0, 5},
      {"size cuts the first entry", 0, 20},
      {"lead disagrees", 2, 10},
      {"entry size odd", 6, 33},
      {"entry size below fixed part", 6, 30},
      {"entry size past the list", 6, 4000},
      {"name offset past the entry", 6 + 22, 3000},
      {"name offset into fixed part", 6 + 22, 4},
      {"name length past the entry", 6 + 14, 2000},
      {"count past the entry", 6 + 20, 1000},
      {"positions odd", 6 + 30, 33},
      {"separator offset past entry", 6 + 26, 5000},
  };
  for (const Mutation &m : kCases) {
    std::vector<unsigned char> bad(good);
    Put16(bad, m.at, m.value);
    SCOPED_TRACE(m.what);
    // Starts as a non-null value that must never be followed, so the null check below proves that
    // the refused call cleared it.
    QZKRNameCursor *cur = reinterpret_cast<QZKRNameCursor *>(1);
    EXPECT_NE(QZKRGetFirstName(bad.data(), &info, &cur), 0u);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(QZKRGetOneName(bad.data(), bad.size(), &info), UTIL_ERR_MALFORMED);
  }
  std::vector<unsigned char> noTerminator(good);
  uint16_t nameOff, nameLen;
  std::memcpy(&nameOff, &good[6 + 22], 2);
  std::memcpy(&nameLen, &good[6 + 14], 2);
  // The name offset counts from the start of the entry, hence the 6. This overwrites the byte just
  // after the 12 characters of "VOL:dir/file", its terminator.
  noTerminator[6 + nameOff + nameLen] = 'x';
  EXPECT_EQ(QZKRGetOneName(noTerminator.data(), noTerminator.size(), &info), UTIL_ERR_MALFORMED);
  std::vector<unsigned char> badPosition(good);
  uint16_t posOff;
  std::memcpy(&posOff, &good[6 + 30], 2);
  // The three begins take 6 bytes and the ends follow, so the third end lies 10 bytes after
  // posOff. Its true value is 12, the length of the name; 99 points past it.
  Put16(badPosition, 6 + posOff + 2 * 3 + 2 * 2, 99);  // last element ends past the name
  EXPECT_EQ(QZKRGetOneName(badPosition.data(), badPosition.size(), &info), UTIL_ERR_MALFORMED);
}

// Every prefix of a list: held bytes short of the size word are incomplete,
// and a size word cut to the prefix never leads outside it.
TEST(NameList, EveryTruncationIsAnErrorNotARead) {
  const std::vector<unsigned char> good = SampleList();
  QZKRNameInfo info;
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<unsigned char> part(good.begin(), good.begin() + n);
    EXPECT_EQ(QZKRGetOneName(part.data(), static_cast<uint32_t>(n), &info), UTIL_ERR_END_OF_LIST)
        << n;
    if (n >= 2) {
      // With the size word made to agree with the bytes held, that first check no longer stops the
      // read, and the inner sizes and offsets have to. 0 is a fair answer too: a cut after the
      // first entry can leave its name whole.
      Put16(part, 0, static_cast<uint16_t>(n));
      uint32_t rc = QZKRGetOneName(part.data(), static_cast<uint32_t>(n), &info);
      EXPECT_TRUE(rc == UTIL_ERR_MALFORMED || rc == UTIL_ERR_END_OF_LIST || rc == 0u) << n;
    }
  }
}

TEST(NameList, EmptyListHasNoFirstName) {
  // The size word equals the header's own 6 bytes, so no entry follows. The two calls that fetch a
  // first name report end of list, while the lookup by name space answers 0 with a null name.
  const unsigned char empty[6] = {6, 0, 0, 0, QZKR_NAME_LIST_VERSION, QZKR_NAME_LIST_TAG_BASE};
  QZKRNameInfo info;
  QZKRNameCursor *cur = nullptr;
  EXPECT_EQ(QZKRGetFirstName(empty, &info, &cur), UTIL_ERR_END_OF_LIST);
  EXPECT_EQ(QZKRGetOneName(empty, 6, &info), UTIL_ERR_END_OF_LIST);
  EXPECT_EQ(QZKRGetDataSetName(empty, 2, &info), 0u);
  EXPECT_EQ(info.name, nullptr);
}

}  // namespace

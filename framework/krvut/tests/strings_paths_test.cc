// strings_paths_test.cc: name-space families, strings by width (each case
// run in bytes and in 32-bit characters), counted strings and path pieces.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "krvut_strings.h"
#include "width_text.h"

namespace {

// Runs string and path functions over byte text and 32-bit text and expects the same answers.
// Adding 512 to a byte name space gives its wide twin, so 2 and 514 form a pair. WidthText builds
// the text in the width of the name space, gives pointers by character index and turns results
// back into narrow strings, which lets one table of narrow literals serve both widths. The
// functions that build strings on the heap hand them to the caller, who releases them with
// QZKRFreeString.
const int32_t kWidths[] = {2, 514};

TEST(NameSpaces, FamiliesAndMaps) {
  struct Case {
    int32_t ns;
    int32_t ascii, utf8, wide, drav;
  };
  // Mapping drops the family part, so 260 and 516 both become 4. The exception is 515, which stays
  // as it is, and numbers outside the three families, such as -2 and 768, also pass through
  // unchanged.
  const Case kCases[] = {
      {0, 1, 0, 0, 0},     {4, 1, 0, 0, 4},     {3, 1, 0, 0, 3},  {255, 1, 0, 0, 255},
      {256, 0, 1, 0, 0},   {258, 0, 1, 0, 2},   {260, 0, 1, 0, 4}, {512, 0, 0, 1, 0},
      {513, 0, 0, 1, 1},   {516, 0, 0, 1, 4},   {515, 0, 0, 1, 515}, {-2, 0, 0, 0, -2},
      {768, 0, 0, 0, 768}, {770, 0, 0, 0, 770},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(QZKRIsNameSpaceAscii(c.ns) != 0, c.ascii != 0);
    EXPECT_EQ(QZKRIsNameSpaceUtf8(c.ns) != 0, c.utf8 != 0);
    EXPECT_EQ(QZKRIsNameSpaceUnicode(c.ns) != 0, c.wide != 0);
    EXPECT_EQ(MapToDRAVNameSpace(c.ns), c.drav);
    EXPECT_EQ(MapToAsciiNameSpace(c.ns), c.drav);
    EXPECT_EQ(KRsizeOfChar(c.ns), c.wide ? 4u : 1u);
  }
}

TEST(GenericStrings, SameResultsInBothWidths) {
  for (int32_t ns : kWidths) {
    SCOPED_TRACE(ns);
    // Room for 20 because "World" is appended later: 13 + 5 characters and the terminator make 19.
    WidthText a(ns, "Hello/World/x", 20);
    EXPECT_EQ(KRstrlen(ns, a.p()), 13u);
    EXPECT_EQ(KRstrchr(ns, a.p(), '/'), a.at(5));
    EXPECT_EQ(KRstrrchr(ns, a.p(), '/'), a.at(11));
    EXPECT_EQ(KRstrchr(ns, a.p(), 'q'), nullptr);
    EXPECT_EQ(KRstrchr(ns, a.p(), 0), a.at(13));  // like strchr, the terminator is found
    WidthText needle(ns, "World");
    EXPECT_EQ(KRstrstr(ns, a.p(), needle.p()), a.at(6));
    WidthText empty(ns, "");
    EXPECT_EQ(KRstrstr(ns, a.p(), empty.p()), a.p());
    EXPECT_EQ(KRendChar(ns, a.p()), a.at(13));
    EXPECT_EQ(KRlastChar(ns, a.p()), a.at(12));
    // An empty string has no last character, so the result is null, whereas KRendChar points at
    // the terminator.
    EXPECT_EQ(KRlastChar(ns, empty.p()), nullptr);
    EXPECT_EQ(GenericCountPositions(ns, a.p(), '/'), 2u);
    EXPECT_EQ(GenericChar(ns, a.at(1)), static_cast<uint32_t>('e'));
    EXPECT_TRUE(KRcheckChar(ns, a.at(5), '/'));

    WidthText b(ns, "hello/world/X");
    EXPECT_NE(KRstrcmp(ns, a.p(), b.p()), 0);
    EXPECT_EQ(KRstrnicmp(ns, a.p(), b.p(), 100), 0);
    EXPECT_TRUE(StrNIEqu(ns, a.p(), b.p(), 5));
    WidthText shorter(ns, "hello");
    EXPECT_FALSE(StrNIEqu(ns, a.p(), shorter.p(), 8));  // one ends first

    KRstrupr(ns, b.p());
    EXPECT_EQ(b.str(), "HELLO/WORLD/X");
    KRstrcat(ns, a.p(), needle.p());
    EXPECT_EQ(a.str(), "Hello/World/xWorld");
    KRstrcpy(ns, a.p(), shorter.p());
    EXPECT_EQ(a.str(), "hello");
    KRsetChar(ns, a.p(), 'J');
    EXPECT_EQ(a.str(), "Jello");
    // The last argument is a capacity in bytes, hence the factor. Three characters cannot hold
    // seven and a terminator, and the failure is reported as null.
    EXPECT_EQ(GenericString(ns, "toolong", a.p(), 3 * KRsizeOfChar(ns)), nullptr);
  }
  EXPECT_TRUE(StrIEqu("Full Pool", "FULL POOL"));
  EXPECT_FALSE(StrIEqu("Full Pool", "FULL POO"));
}

TEST(CountedStrings, CopyKeepsABigEnoughRecordAndReplacesASmallOne) {
  // A null pointer makes the first copy allocate the record. Later copies may replace it, so
  // callers must go on with the pointer left in rec.
  QZKRString *rec = nullptr;
  ASSERT_EQ(QZKRCopyString(&rec, "abc", -1), 0u);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->size, 6u);  // word + 3 + terminator
  EXPECT_STREQ(reinterpret_cast<char *>(rec) + 2, "abc");
  QZKRString *kept = rec;
  ASSERT_EQ(QZKRCopyString(&rec, "xyz", -1), 0u);  // size 6 >= 3 + 3: kept
  EXPECT_EQ(rec, kept);
  ASSERT_EQ(QZKRCopyString(&rec, "longer text", -1), 0u);
  EXPECT_STREQ(rec->text, "longer text");
  // The last argument limits the text length, here 5 for six characters; the -1 used elsewhere
  // sets no such limit.
  EXPECT_EQ(QZKRCopyString(&rec, "abcdef", 5), UTIL_ERR_FIELD_BUFFER_FULL);
  EXPECT_STREQ(rec->text, "longer text");  // unchanged on failure
  // Even without a limit the copy fails, because the record keeps its size in a two-byte word and
  // 70000 does not fit.
  std::string huge(70000, 'h');
  EXPECT_EQ(QZKRCopyString(&rec, huge.c_str(), -1), UTIL_ERR_FIELD_BUFFER_FULL);
  QZKRFreeString(rec);

  char *joined = nullptr;
  ASSERT_EQ(QZKRCatStrings(&joined, "/home/", "user"), 0u);
  EXPECT_STREQ(joined, "/home/user");
  QZKRFreeString(joined);
  // Starting from null, the first call creates the string and the second extends it. The pointer
  // is passed by address because it may change.
  void *grown = nullptr;
  const char32_t part[] = U"/w";
  ASSERT_EQ(QZKRCatGenericString(514, &grown, part), 0u);
  ASSERT_EQ(QZKRCatGenericString(514, &grown, part), 0u);
  EXPECT_EQ(std::u32string(static_cast<char32_t *>(grown)), U"/w/w");
  QZKRFreeString(grown);
}

// The plain function answers 1 or 0, the generic one returns the separator it removed. A lone "/"
// stays, and only one separator goes: "VOL::d:" becomes "VOL::d".
TEST(Paths, StripEndSeparator) {
  struct Case {
    int32_t ns;
    const char *in;
    const char *out;
    uint32_t plain;    // QZKRStripEndSeparator
    uint32_t generic;  // QZKRGenericStripEndSeparator
  };
  const Case kCases[] = {
      {2, "/a/b/", "/a/b", 1, '/'}, {2, "/a/b", "/a/b", 0, 0}, {2, "/", "/", 0, 0},
      {1, "VOL::d:", "VOL::d", 1, ':'}, {0, "A\\B\\", "A\\B", 0, '\\'}, {2, "", "", 0, 0},
  };
  for (const Case &c : kCases) {
    for (int32_t family : {0, 512}) {
      const int32_t ns = c.ns + family;
      SCOPED_TRACE(std::string(c.in) + " ns " + std::to_string(ns));
      WidthText a(ns, c.in), b(ns, c.in);
      EXPECT_EQ(QZKRStripEndSeparator(ns, a.p()), c.plain);
      // The out column describes the generic function. In the backslash row the plain one returns
      // 0, so its text is not compared.
      if (c.plain) {
        EXPECT_EQ(a.str(), c.out);
      }
      EXPECT_EQ(QZKRGenericStripEndSeparator(ns, b.p()), c.generic);
      EXPECT_EQ(b.str(), c.out);
    }
  }
}

// Parent and child together give the input, and a trailing separator goes with the child: "/a/b/"
// splits into "/a/" and "b/". QZKRGetPathChild finds none where no parent would remain, as for
// "file" and "VOL:", though stripping moves that whole text to the child.
TEST(Paths, StripAndGetPathChild) {
  struct Case {
    int32_t ns;
    const char *in;
    const char *parent;
    const char *child;
    const char *getChild;  // QZKRGetPathChild, "<null>" for none
  };
  const Case kCases[] = {
      {2, "/a/b/c", "/a/b/", "c", "c"},
      {2, "/a/b/", "/a/", "b/", "b/"},
      {2, "/file", "/", "file", "file"},
      {2, "file", "", "file", "<null>"},
      {2, "/", "/", "", "<null>"},
      {4, "VOL:dir", "VOL:", "dir", "dir"},
      {4, "VOL:", "", "VOL:", "<null>"},
      {4, "VOL:/", "VOL:/", "", "<null>"},
      {4, "VOL:d/e", "VOL:d/", "e", "e"},
      {1, "VOL::d:e", "VOL::d:", "e", "e"},
      {0, "C:\\x\\y", "C:\\x\\", "y", "y"},
  };
  for (const Case &c : kCases) {
    for (int32_t family : {0, 512}) {
      const int32_t ns = c.ns + family;
      SCOPED_TRACE(std::string(c.in) + " ns " + std::to_string(ns));
      WidthText path(ns, c.in);
      const std::string whole = path.str();
      // Has to run before the strip, which cuts the path in place.
      EXPECT_EQ(WidthText::Ascii(ns, QZKRGetPathChild(ns, path.p())), c.getChild);
      WidthText child(ns, "", 64);
      ASSERT_EQ(QZKRStripPathChild(ns, path.p(), child.p(), 64 * KRsizeOfChar(ns)), 0u);
      EXPECT_EQ(path.str(), c.parent);
      EXPECT_EQ(child.str(), c.child);
      // Putting the child's first character back restores the path.
      if (*c.child) {
        // Works because the strip only ends the path at the child's first character and leaves the
        // rest in the buffer. For "/a/b/c" the parent has 5 characters, so writing 'c' at index 5
        // restores it.
        KRsetChar(ns, path.at(std::string(c.parent).size()), GenericChar(ns, child.p()));
        EXPECT_EQ(path.str(), whole);
      }
    }
  }
  WidthText path(2, "/a/verylongchild"), child(2, "", 4);
  // The child needs 14 bytes and gets 4; the refusal must come before the path is cut.
  EXPECT_EQ(QZKRStripPathChild(2, path.p(), child.p(), 4), UTIL_ERR_FIELD_BUFFER_FULL);
  EXPECT_EQ(path.str(), "/a/verylongchild");
}

// In name space 4 a path without a volume is not fully qualified, while in 2 even the relative
// "dir/file" passes.
TEST(Paths, QualifiedWildAndPositions) {
  EXPECT_NE(QZKRPathIsNotFullyQualified(4, "file.txt"), 0);
  EXPECT_EQ(QZKRPathIsNotFullyQualified(4, "VOL:file.txt"), 0);
  EXPECT_EQ(QZKRPathIsNotFullyQualified(2, "/etc/passwd"), 0);
  EXPECT_EQ(QZKRPathIsNotFullyQualified(2, "dir/file"), 0);
  EXPECT_NE(QZKRGenericIsWild(2, "*.txt"), 0);
  EXPECT_NE(QZKRGenericIsWild(2, "a?c"), 0);
  EXPECT_EQ(QZKRGenericIsWild(2, "abc"), 0);
  // A path directly below a volume root counts at most 2.
  EXPECT_EQ(CountPositions(4, "VOL:Network Trash Folder", ":", "/"), 2u);
  EXPECT_EQ(CountPositions(4, "VOL:a/Network Trash Folder", ":", "/"), 3u);
  // Empty pieces do not count: the doubled and the trailing separator add nothing, leaving a and
  // b.
  EXPECT_EQ(CountPositions(2, "/a//b/", "", "/"), 2u);
  EXPECT_EQ(CountPositions(2, "", "", "/"), 0u);
}

}  // namespace

// qlp_xml_test.cc: the element reader, the request texts and the small
// helpers of the QLP client, none of which needs a server.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qlp_client.h"
#include "qlp_xml.h"
#include "sized_alloc.h"

namespace {

// One row of the table. The content is compared only when the result is 0, so in the refusal rows
// its nullptr is a filler. In a row with result 0, nullptr asks for a null content pointer, which
// is a different answer from "", an element that is there but holds nothing.
struct FindCase {
  const char *text;
  const char *name;
  int32_t result;
  const char *content;  // expected content (nullptr: an empty element)
};

// The control row reads a plain element; the others are the shapes the
// reader must get right or refuse without reading past the text.
const FindCase kFindCases[] = {
    {"<a><b>x</b></a>", "b", 0, "x"},
    {"<volumeName>v</volumeName><volume>w</volume>", "volume", 0, "w"},
    {"<nameSpace>n</nameSpace><name>m</name>", "name", 0, "m"},
    {"<a x=\"1\">y</a>", "a", 0, "y"},
    {"<a/>", "a", 0, nullptr},
    {"<a></a>", "a", 0, ""},
    {"<a><a>in</a>out</a>", "a", 0, "<a>in</a>out"},
    {"<a><![CDATA[a<b]]></a>", "a", 0, "a<b"},
    {"<a><![CDATA[</a>]]></a>", "a", 0, "</a>"},
    {"<a><b><![CDATA[x]]></b></a>", "a", 0, "<b><![CDATA[x]]></b>"},
    {"<a>unterminated", "a", -1, nullptr},
    {"<a><![CDATA[never closed</a>", "a", -1, nullptr},
    {"<a", "a", -1, nullptr},
    {"<ab>x</ab>", "a", -1, nullptr},
    {"", "a", -1, nullptr},
};

// Each row goes to the reader as a start and an end pointer. In the nested row
// "<a><a>in</a>out</a>" the reader has to count inner elements of the same name: stopping at the
// first end tag would give "<a>in" instead of the 12 characters "<a>in</a>out".
TEST(QlpXml, FindElementCases) {
  for (const FindCase &c : kFindCases) {
    SCOPED_TRACE(c.text);
    // Exactly the text's bytes, so an over-read shows under the sanitizer.
    size_t length = std::strlen(c.text);
    // No terminator is copied, so the end pointer alone tells the reader where to stop. The empty
    // row asks for one byte because malloc(0) may answer null.
    char *text = static_cast<char *>(malloc(length ? length : 1));
    std::memcpy(text, c.text, length);
    XmlElement element{};
    int32_t rc = XmlFindElement(c.name, text, text + length, &element);
    EXPECT_EQ(rc, c.result);
    if (rc == 0) {
      // The end pointer is inclusive: it stands on the closing '>' and not one past it, which for
      // "<a/>" is the character at index 3.
      EXPECT_EQ(*element.end, '>');
      if (c.content == nullptr) {
        EXPECT_EQ(element.content, nullptr);
        EXPECT_EQ(element.contentLength, 0u);
      } else {
        // This has to be an ASSERT, since building a std::string from a null pointer on the next
        // line would be undefined.
        ASSERT_NE(element.content, nullptr);
        EXPECT_EQ(std::string(element.content, element.contentLength), c.content);
        // contentLast is inclusive too, so it equals content when the length is 1. Empty content
        // has no last character, and the check is left out for it.
        if (element.contentLength > 0) {
          EXPECT_EQ(element.contentLast, element.content + element.contentLength - 1);
        }
      }
    }
    free(text);
  }
}

TEST(QlpXml, CdataWithLessThanKeepsThreeCharacters) {
  char text[] = "<name><![CDATA[a<b]]></name>";
  uint32_t length = 0;
  // sizeof counts the terminator, 29 bytes here; one is taken off to pass the 28 characters of the
  // text.
  char *content = XmlElementContent(text, sizeof(text) - 1, "name", &length);
  ASSERT_NE(content, nullptr);
  // The '<' inside the section is data and the CDATA wrapper is not counted, so only a, < and b
  // remain.
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::string(content, length), "a<b");
}

// The names are looked up through their enum constants at the start, in the middle and at the end,
// so a name added to or lost from only one of the two lists shows up as a shift.
TEST(QlpXml, TagTable) {
  EXPECT_STREQ(QLPTagNames[0], "accessControl");
  EXPECT_STREQ(QLPTagNames[QLP_TAG_GET_ALL_EFFECTIVE_RIGHTS], "getAllEffectiveRights");
  EXPECT_STREQ(QLPTagNames[QLP_TAG_INHERITED_RIGHTS_FILTER], "inheritedRightsFilter");
  EXPECT_STREQ(QLPTagNames[QLP_TAG_QLP_CONSOLE_REQUEST], "qlpConsoleRequest");
  EXPECT_STREQ(QLPTagNames[QLP_TAG_PATH], "path");
  EXPECT_STREQ(QLPTagNames[QLP_TAG_RIGHTS], "rights");
  EXPECT_STREQ(QLPTagNames[QLP_TAG_SET], "set");
  EXPECT_STREQ(QLPTagNames[QLP_TAG_VOLUME_NAME], "volumeName");
  EXPECT_STREQ(QLPTagNames[QLP_TAG_COUNT - 1], "write");
  // The table has one entry more than QLP_TAG_COUNT: a null pointer that ends it for code walking
  // the names without a count.
  EXPECT_EQ(QLPTagNames[QLP_TAG_COUNT], nullptr);
}

// The builders return an allocated text that the caller releases with MemFree, and its length
// through the last argument. The texts are compared whole, so the nesting and the order of
// volumeName, path and rights are fixed as well.
TEST(QlpRequests, FilterRequestTexts) {
  uint64_t length = 0;
  char *view = BuildViewIRMRequest("VOL1", "dir/file", &length);
  ASSERT_NE(view, nullptr);
  const std::string expectedView =
      "<qlpConsoleRequest><inheritedRightsFilter><getAllEffectiveRights><volumeName>VOL1"
      "</volumeName><path>dir/file</path></getAllEffectiveRights></inheritedRightsFilter>"
      "</qlpConsoleRequest>";
  EXPECT_EQ(std::string(view, length), expectedView);
  MemFree(view);

  // The rights are written as 0x and eight lower-case digits padded with zeros, so 0x1fb becomes
  // 0x000001fb.
  char *modify = BuildModifyIRMRequest("VOL1", "d", 0x1fb, &length);
  ASSERT_NE(modify, nullptr);
  EXPECT_EQ(std::string(modify, length),
            "<qlpConsoleRequest><inheritedRightsFilter><set><volumeName>VOL1</volumeName>"
            "<path>d</path><rights>0x000001fb</rights></set></inheritedRightsFilter>"
            "</qlpConsoleRequest>");
  MemFree(modify);
}

// A file name holding markup must stay a name: it used to be pasted into
// the request as it stood and could close the path element.
TEST(QlpRequests, NamesAreEscaped) {
  uint64_t length = 0;
  char *view = BuildViewIRMRequest("V&<", "a</path><x>&b", &length);
  ASSERT_NE(view, nullptr);
  std::string text(view, length);
  // The '&' must be escaped before, or together with, the '<'. Doing '<' first and '&' afterwards
  // would turn "&lt;" into "&amp;lt;".
  EXPECT_NE(text.find("<volumeName>V&amp;&lt;</volumeName>"), std::string::npos);
  EXPECT_NE(text.find("<path>a&lt;/path&gt;&lt;x&gt;&amp;b</path>"), std::string::npos);
  MemFree(view);
}

// The base follows the prefix as in C: 0x1fb is 507, 017 is 15 and 42 is decimal. An empty rights
// element, a missing one, and one outside inheritedRightsFilter are each an error and do not count
// as rights of 0.
TEST(QlpRequests, InheritedRightsReplyBases) {
  const struct {
    const char *reply;
    int32_t result;
    uint64_t rights;
  } kCases[] = {
      {"<inheritedRightsFilter><rights>0x1fb</rights></inheritedRightsFilter>", 0, 0x1fb},
      {"<inheritedRightsFilter><rights>017</rights></inheritedRightsFilter>", 0, 017},
      {"<inheritedRightsFilter><rights>42</rights></inheritedRightsFilter>", 0, 42},
      {"<inheritedRightsFilter><rights/></inheritedRightsFilter>", -1, 0},
      {"<inheritedRightsFilter></inheritedRightsFilter>", -1, 0},
      {"<rights>5</rights>", -1, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.reply);
    std::string buffer(c.reply);
    uint64_t offset = 0, rights = 0;
    EXPECT_EQ(ReadInheritedRightsReply(buffer.data(), buffer.size(), &offset, &rights), c.result);
    if (c.result == 0) {
      EXPECT_EQ(rights, c.rights);
      // The offset starts at 0 and must have moved past the whole reply, which here is the end of
      // the buffer.
      EXPECT_EQ(offset, buffer.size());
    }
  }
}

// The text has eight fixed columns and a terminator, hence nine bytes. A right that is not held
// leaves a blank, so the letters keep their columns: 0x1 and 0x40 together fill only columns 1 and
// 7, counted from 0. In 0x1FB bit 0x4 is clear, and the eight bits that are set give the eight
// letters.
TEST(QlpRequests, FormatTrusteeRights) {
  char buffer[9];
  EXPECT_STREQ(FormatTrusteeRights(buffer, 0x1FB), "SRWECMAF");
  EXPECT_STREQ(FormatTrusteeRights(buffer, 0x1 | 0x40), " R     F");
  EXPECT_STREQ(FormatTrusteeRights(buffer, 0), "        ");
}

TEST(QlpRequests, TooLongArgumentsFailWithoutConnecting) {
  // One character over the limit, the shortest name that has to be refused.
  std::string volume(QLP_MAX_VOLUME_NAME + 1, 'v');
  uint64_t rights = 0;
  EXPECT_EQ(IPCViewIRM(volume.c_str(), "p", &rights, nullptr), -1);
  EXPECT_EQ(IPCModifyIRM(volume.c_str(), "p", 1, nullptr), -1);
  std::string path(QLP_TRUSTEE_PATH_SIZE, 'p');  // no room for the terminator
  EXPECT_EQ(addQlpTrustee(1, nullptr, path.c_str(), "n"), -1);
  // As with the path, the size includes the terminator, so a name of exactly this many characters
  // is already too long.
  std::string name(QLP_TRUSTEE_NAME_SIZE, 'n');
  EXPECT_EQ(deleteQlpTrustee("/p", name.c_str()), -1);
  // This compares with 0 and not with a count taken at the start, so a test that sends a request
  // earlier in the same process would make it fail.
  EXPECT_EQ(TotalRPCCount, 0u);  // nothing reached the transport
  QLPVolumeItem *items[1];
  uint32_t zero = 0;
  EXPECT_EQ(IPCListVolumes(items, &zero), -1);
}

}  // namespace

// flow_test.cc: the pieces of krvtool's run that need no agent: the one
// escaped form of names in every list, the shortened progress line, and
// the resource listings over scripted answers of the target calls.

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "fd_capture.h"
#include "krv_wire_client.h"
#include "krvtool_diff_internal.h"
#include "krvtool_flow.h"
#include "krvtool_settings.h"

namespace {

// A backslash is doubled and a control byte becomes a backslash with three octal digits, so no two
// different names can look alike. A line feed, 10, is written \012; byte 0x1f is \037 and 0x7f is
// \177. The bytes of letters outside ASCII pass unchanged.
TEST(KrvtoolNames, EveryListWritesOneUnambiguousForm) {
  const struct {
    std::string name;
    std::string written;
  } cases[] = {
      {"/srv/plain name", "/srv/plain name"},         // control row: kept as it is
      {"/srv/a\nCopy:/etc", "/srv/a\\012Copy:/etc"},  // cannot forge a second line
      {"/srv/back\\slash", "/srv/back\\\\slash"},
      {"/srv/\\012", "/srv/\\\\012"},                 // differs from a real line feed
      {std::string("/srv/\x01\t\r\x1f\x7f", 10), "/srv/\\001\\011\\015\\037\\177"},
      {"/srv/ünïcødé", "/srv/ünïcødé"},
  };
  for (const auto &c : cases) {
    std::string out;
    // The length is passed along with the pointer, and the text is appended, so out starts empty
    // for each row.
    AppendEscapedName(&out, c.name.data(), c.name.size());
    EXPECT_EQ(out, c.written) << c.written;
  }
}

// Below the base /vol/ the first row has the levels a, b, c and d, of which a and d are kept
// around "...". With just a and b nothing is dropped, and the closing slash goes. A name outside
// the base is shown whole. The base may be given with or without its closing slash.
TEST(KrvtoolProgress, ShowsTheFirstAndLastLevelOfADeepDirectory) {
  const struct {
    const char *name, *base;
    bool destination;
    const char *line;
  } cases[] = {
      {"/vol/a/b/c/d/", "/vol/", false, "Scanning source path /vol/a/.../d/\n"},
      {"/vol/a/b/c/d/", "/vol", true, "Scanning destination path /vol/a/.../d/\n"},
      {"/vol/a/b/", "/vol/", false, "Scanning source path /vol/a/b\n"},
      {"/other/a/b/c/", "/vol/", false, "Scanning source path /other/a/b/c\n"},
  };
  for (const auto &c : cases) {
    // Created inside the loop, so each capture holds the line of one row.
    krv_test::StderrCapture capture;
    krvdiff::ShowScanProgress(c.name, c.base, c.destination);
    EXPECT_EQ(capture.Text(), c.line) << c.name;
  }
}

// Scripted answers of the target calls: resources and their extended
// information.
struct FakeTarget {
  // The order matters: FakeList and FakeScan hand the resources out as they stand here, and the
  // listings are compared line by line. An entry in sizeAnswer changes only the answer to the size
  // query; the bytes copied still come from info.
  std::vector<std::string> resources;
  std::map<std::string, std::vector<uint8_t>> info;  // absent: the call fails
  std::map<std::string, uint32_t> sizeAnswer;         // a size other than the record's
};
// The call table holds plain functions that cannot carry a fixture, so they reach the script
// through this pointer. It must be set before a listing runs.
FakeTarget *g_target = nullptr;

// The list is allocated here and belongs to the caller, who gives it back through FakeFree. It is
// initialized before the first append.
uint32_t FakeList(uint32_t, QZKRList **list) {
  *list = static_cast<QZKRList *>(calloc(1, sizeof(QZKRList)));
  QZKRInitList(*list);
  for (const std::string &r : g_target->resources) QZKRAppendToList(*list, r.c_str(), -2);
  return 0;
}
uint32_t FakeFree(QZKRList *list) {
  // The entries go first, then the list structure itself, which FakeList took from calloc.
  QZKRDestroyList(list);
  free(list);
  return 0;
}
uint32_t FakeScan(uint32_t, uint32_t *sequence, char *name) {
  // The caller's sequence is the index of the next resource and advances by one with each name.
  // Once it reaches the count, the invalid-resource answer marks the end of the scan.
  if (*sequence >= g_target->resources.size()) return KRVTOOL_INVALID_RESOURCE;
  strcpy(name, g_target->resources[(*sequence)++].c_str());
  return 0;
}
// Works in two steps: a call with a null buffer only reports the size, and a second call with a
// buffer copies the record. A resource without a record fails in both.
uint32_t FakeInfo(uint32_t, const char *resource, uint32_t *length, void *buffer) {
  auto found = g_target->info.find(resource);
  if (found == g_target->info.end()) return KRVTOOL_INVALID_RESOURCE;
  const std::vector<uint8_t> &bytes = found->second;
  if (buffer == nullptr) {
    auto size = g_target->sizeAnswer.find(resource);
    *length = size != g_target->sizeAnswer.end() ? size->second : bytes.size();
    return 0;
  }
  // A buffer that is too small gets an error of its own and nothing is copied.
  if (*length < bytes.size()) return 0xFFFDFFFDu;
  memcpy(buffer, bytes.data(), bytes.size());
  *length = static_cast<uint32_t>(bytes.size());
  return 0;
}
const KrvtoolResourceCalls kFakeCalls = {FakeList, FakeFree, FakeScan, FakeInfo};

// Builds the byte form of an answer. The calls return the record itself, so they can be chained in
// the order in which the bytes are laid out.
struct Record {
  std::vector<uint8_t> b;
  Record &Word(uint32_t v) {
    // The lowest byte goes first whatever the machine's own order: 24 becomes 18 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Record &Text(const std::string &t) {
    // The 16-bit length counts the closing zero as well: "ext4" is stored as 05 00, the four
    // letters and 00, and an empty text as 01 00 00.
    uint16_t n = static_cast<uint16_t>(t.size() + 1);
    b.push_back(static_cast<uint8_t>(n));
    b.push_back(static_cast<uint8_t>(n >> 8));
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
    return *this;
  }
};
// What the agent answers for a mount point on a device.
std::vector<uint8_t> MountInfo(const std::string &device) {
  // The device is the first of the three texts, and it is what ListClusterVolumes prints before
  // the tab: "POOL1:" on /mnt/pool1 gives "POOL1:\t/mnt/pool1".
  return Record()
      .Word(4).Word(1).Word(8).Word(42).Word(4)
      .Word(3).Word(1).Word(24).Text(device).Text("ext4").Text("rw")
      .b;
}

class ResourceListing : public ::testing::Test {
 protected:
  void SetUp() override {
    g_target = &target_;
    // From here on the listings use the scripted functions, so no agent is contacted.
    krvtoolResourceCalls = &kFakeCalls;
    ctx_ = CreateClientContext();
    ASSERT_NE(ctx_, nullptr);
    out_ = tmpfile();
    krvtoolSettings.outputFile = out_;
  }
  void TearDown() override {
    // Cleared before the file is closed, so the global settings do not keep a pointer to a closed
    // stream.
    krvtoolSettings.outputFile = nullptr;
    fclose(out_);
    FreeClientContext(ctx_);
    g_target = nullptr;
  }
  std::string Output() {
    // Flushed before rewinding, so that all written text can be read back. Reading leaves the
    // position at the end; a test that lists again into the same file truncates and rewinds it
    // first.
    fflush(out_);
    rewind(out_);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), out_)) > 0) text.append(buffer, n);
    return text;
  }
  FakeTarget target_;
  ClientContext *ctx_ = nullptr;
  FILE *out_ = nullptr;
};

TEST_F(ResourceListing, ClusterVolumesOfALinuxClusterResource) {
  strcpy(ctx_->agentName, "node1.Linux Cluster File System");
  target_.resources = {"/mnt/pool1", "/mnt/gone", "/mnt/pool2"};
  target_.info["/mnt/pool1"] = MountInfo("POOL1:");
  target_.info["/mnt/pool2"] = MountInfo("POOL2:");
  // No information for /mnt/gone: reported, and the next resource listed.
  krv_test::StderrCapture capture;
  EXPECT_EQ(ListClusterVolumes(ctx_), 0xFFFDFFC5u);
  std::string err = capture.Text();
  // Only the line written before /mnt/gone is expected. The failed call ends the listing and its
  // error becomes the answer, so /mnt/pool2 does not appear.
  EXPECT_EQ(Output(), "POOL1:\t/mnt/pool1\n");
  EXPECT_NE(err.find("Unable to retrieve extended resource information:  0xfffdffc5"),
            std::string::npos) << err;
}

TEST_F(ResourceListing, ClusterVolumesFormsAndEnds) {
  strcpy(ctx_->agentName, "node1.Linux Cluster File System");
  target_.resources = {"/mnt/pool1", "/mnt/pool2"};
  target_.info["/mnt/pool1"] = MountInfo("POOL1:");
  target_.info["/mnt/pool2"] = MountInfo("POOL2:");
  EXPECT_EQ(ListClusterVolumes(ctx_), 0u);
  EXPECT_EQ(Output(), "POOL1:\t/mnt/pool1\nPOOL2:\t/mnt/pool2\n");

  // Truncating alone would leave the stream's position behind the new end, so it is rewound too
  // and the next listing starts at offset 0.
  ftruncate(fileno(out_), 0);
  rewind(out_);
  target_.sizeAnswer["/mnt/pool1"] = 0;  // no extended information at all ends the listing
  // The size of 0 is met at the first resource, so nothing was printed yet, and the good record of
  // /mnt/pool2 is not reached.
  EXPECT_EQ(ListClusterVolumes(ctx_), static_cast<uint32_t>(-1));
  EXPECT_EQ(Output(), "");

  strcpy(ctx_->agentName, "node1.Talvex Cluster File System");
  // No records exist under these names and the answer is still 0: this form prints the resource
  // names alone. "Full Pool" is left out.
  target_.resources = {"POOL1:", "Full Pool", "POOL2:"};
  EXPECT_EQ(ListClusterVolumes(ctx_), 0u);
  EXPECT_EQ(Output(), "POOL1:\nPOOL2:\n");

  ftruncate(fileno(out_), 0);
  rewind(out_);
  strcpy(ctx_->agentName, "node1.Linux File System");  // no cluster resource: nothing
  EXPECT_EQ(ListClusterVolumes(ctx_), 0u);
  EXPECT_EQ(Output(), "");
}

TEST_F(ResourceListing, ExtensionsOfTheResourceThatHoldsThePath) {
  // "/" also holds the path and comes first, so taking the first match would be wrong; the longer
  // resource has to win. /media/drav/VOL1 equals the first 16 characters, but the next one is '0'
  // and not '/'.
  target_.resources = {"/", "/media/drav/VOL1", "/media/drav/VOL10"};
  target_.info["/media/drav/VOL1"] = MountInfo("/dev/a");
  target_.info["/media/drav/VOL10"] =
      Record().Word(4).Word(1).Word(8).Word(0).Word(4).Word(5).Word(1).Word(4).Word(0)
          .Word(9).Word(1).Word(0).Word(3).Word(1).Word(24).Text("/dev/b").Text("dravvol").Text("")
          .b;
  krvtoolRun.sourcePath = "/media/drav/VOL10/dir";  // VOL1 is a prefix, but not its resource
  EXPECT_EQ(ListExtensions(ctx_), 0u);
  // The record that starts with 9 is reported by its number, and the listing goes on to the one
  // after it and still answers 0.
  EXPECT_EQ(Output(),
            "QZKR_RESOURCE_INFO_EXTN_UNSUPPORTED_TAG\n"
            "QZKR_RESOURCE_INFO_EXTN_META_MODIFIED_TIME\n"
            "Error: Unknown extension: 9\n"
            "QZKR_RESOURCE_INFO_EXTN_UNIX_TAG\n");

  // One capture covers both failing calls. They return the same value, so only the two messages
  // tell a refused path from a resource without information.
  krv_test::StderrCapture capture;
  krvtoolRun.sourcePath = "relative/path";
  EXPECT_EQ(ListExtensions(ctx_), KRVTOOL_INVALID_RESOURCE);
  krvtoolRun.sourcePath = "/elsewhere";  // on no listed resource: "/", which has none here
  EXPECT_EQ(ListExtensions(ctx_), KRVTOOL_INVALID_RESOURCE);
  std::string err = capture.Text();
  EXPECT_NE(err.find("Invalid Path Specified"), std::string::npos) << err;
  EXPECT_NE(err.find("Unable to retrieve extended resource information :  0xfffdffc5"),
            std::string::npos) << err;
}

}  // namespace

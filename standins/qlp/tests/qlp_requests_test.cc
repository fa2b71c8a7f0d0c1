// qlp_requests_test.cc: each request kind against the server's state: the
// volume list, the trustee requests and the inherited rights filter.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qlp_client.h"
#include "qlp_server_fixture.h"

using namespace qlptest;

namespace {

// Checks the server's answers to well-formed requests against a known state. A test starts the
// server with this text, sends requests through the client helpers, parses the payload and
// compares it with the entries here; changes are confirmed by a later scan, view or dump. The
// trace gives a second view of the same requests, showing how the server read them. The order
// within a test matters, because adds, deletes and modifies stay in effect for the requests that
// follow.
const char kState[] =
    "# two visible volumes, one the client leaves out\n"
    "volume VOL1 /media/vol1\n"
    "volume DATA /srv/data 0\n"
    "volume HIDDEN /srv/hidden 0x40000000\n"
    "trustee /media/vol1/dir 0x1fb .CN=admin.O=org\n"
    "trustee /media/vol1/dir 0x3 .CN=guest.O=org\n"
    "irf /media/vol1/dir/f 0x1f\n";

// Looks for a substring, so a caller may name just the fields it cares about.
bool HasLine(const std::vector<std::string> &lines, const std::string &part) {
  for (const std::string &l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST_F(QlpServerTest, AddressIsTheSixteenByteAbstractName) {
  ASSERT_TRUE(Start(kState));
  // With a terminator counted (length 17) the name is a different socket.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, "/tmp/.qlpserv", 13);
  // The right length is 2 bytes of family, one leading zero and 13 characters, 16 in all. With 17
  // the zero after the name becomes part of it, and since nobody listens under that name the
  // kernel refuses the connection.
  EXPECT_NE(connect(fd, reinterpret_cast<sockaddr *>(&addr), 17), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(fd);
  EXPECT_EQ(Request(kTypeXml, kListVolumesText).rc, 0);
}

TEST_F(QlpServerTest, ListVolumesGivesEveryVolumeWithStatus) {
  // The added line quotes both tokens, as the mount point contains spaces and both hold characters
  // that are special in XML.
  ASSERT_TRUE(Start(std::string(kState) + "volume \"A<B&C\" \"/srv/odd ]]> name\"\n"));
  Result r = Request(kTypeXml, kListVolumesText);
  ASSERT_EQ(r.rc, 0);
  EXPECT_NE(r.payload.find("result value=\"0\""), std::string::npos);
  std::vector<ListedVolume> vols;
  ASSERT_TRUE(ParseVolumeList(r.payload, &vols));
  ASSERT_EQ(vols.size(), 4u);
  EXPECT_EQ(vols[0].name, "VOL1");
  EXPECT_EQ(vols[0].mountPoint, "/media/vol1");
  EXPECT_EQ(vols[1].name, "DATA");
  EXPECT_EQ(vols[2].status, 0x40000000u);  // the client's filter, not the server's
  // Markup characters travel in CDATA, so a reader without entity decoding
  // gets the bytes back.
  EXPECT_EQ(vols[3].name, "A<B&C");
  // This mount point contains the sequence that ends a CDATA section, so a single plain section
  // could not carry it.
  EXPECT_EQ(vols[3].mountPoint, "/srv/odd ]]> name");
  EXPECT_TRUE(HasLine(RequestLines(), "kind=list type=0xdeadbeef"));
}

TEST_F(QlpServerTest, EmptyStateListsNoVolumes) {
  ASSERT_TRUE(Start(""));
  Result r = Request(kTypeXml, kListVolumesText);
  ASSERT_EQ(r.rc, 0);
  std::vector<ListedVolume> vols;
  // Success here separates an empty list from a broken reply: the result value must be present and
  // 0 even without volumes.
  ASSERT_TRUE(ParseVolumeList(r.payload, &vols));
  EXPECT_TRUE(vols.empty());
}

TEST_F(QlpServerTest, TrusteesRoundTrip) {
  ASSERT_TRUE(Start(kState));
  uint32_t count = 0;
  std::vector<ScannedTrustee> list;

  // The trailing slash must not matter; the state holds the path without it.
  Result scan = ScanTrustees(0, "/media/vol1/dir/");
  ASSERT_EQ(scan.rc, 0);
  ASSERT_TRUE(ParseScan(scan.payload, &count, &list));
  ASSERT_EQ(count, 2u);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, ".CN=admin.O=org");
  EXPECT_EQ(list[0].rights, 0x1FBu);
  EXPECT_EQ(list[1].name, ".CN=guest.O=org");

  EXPECT_EQ(AddTrustee(0x7, "/media/vol1/dir", ".CN=jdoe.O=org").rc, 0);
  EXPECT_EQ(AddTrustee(0x1, "/media/vol1/dir", ".cn=GUEST.o=org").rc, 0);  // same name, new rights
  scan = ScanTrustees(0, "/media/vol1/dir");
  ASSERT_TRUE(ParseScan(scan.payload, &count, &list));
  ASSERT_EQ(list.size(), 3u);
  // Names match without regard to case, so the second add changed guest in place: the list grew
  // from 2 to 3, not 4, and guest kept index 1 while jdoe went to the end.
  EXPECT_EQ(list[1].rights, 0x1u);
  EXPECT_EQ(list[2].name, ".CN=jdoe.O=org");

  // A later sequence starts the list there.
  scan = ScanTrustees(2, "/media/vol1/dir");
  ASSERT_TRUE(ParseScan(scan.payload, &count, &list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, ".CN=jdoe.O=org");

  EXPECT_EQ(DeleteTrustee("/media/vol1/dir", ".CN=admin.O=org").rc, 0);
  // Deleting the same name again finds nothing, which is an error status and not a silent success.
  EXPECT_EQ(DeleteTrustee("/media/vol1/dir", ".CN=admin.O=org").rc, 156);

  std::string dump;
  ASSERT_EQ(Ctl("dump", &dump), 0);
  // The name occurs in the state only in the deleted entry, so a bare substring search is enough.
  EXPECT_EQ(dump.find("admin"), std::string::npos);
  EXPECT_NE(dump.find("trustee /media/vol1/dir 0x7 .CN=jdoe.O=org"), std::string::npos);

  // The trace shows the frame as the client sent it.
  EXPECT_TRUE(HasLine(RequestLines(),
                      "kind=add type=0x55554444 length=5212 status=0 verb=1 version=1 msglen=5196 "
                      "seq=0 rights=0x7 name=\".CN=jdoe.O=org\" path=\"/media/vol1/dir\" "
                      "reserved=0x0"));
}

TEST_F(QlpServerTest, TrusteeStatusesForMissingEntries) {
  ASSERT_TRUE(Start(kState));
  // The requests run while this array is being built, in the order written, before the loop looks
  // at a result. The failed add and delete change nothing, so the control scan at the end still
  // finds its trustees. Status 2 stands for a path outside the volumes, 156 for an entry that does
  // not exist.
  struct Case {
    const char *what;
    Result result;
    int32_t rc;
  } cases[] = {
      {"scan of a path with no trustees", ScanTrustees(0, "/media/vol1/other"), 156},
      {"scan past the last trustee", ScanTrustees(5, "/media/vol1/dir"), 156},
      {"scan off every volume", ScanTrustees(0, "/etc/passwd"), 2},
      {"add off every volume", AddTrustee(1, "/etc", ".CN=x"), 2},
      {"delete of an unknown trustee", DeleteTrustee("/media/vol1/dir", ".CN=nobody"), 156},
      {"control: scan that finds trustees", ScanTrustees(0, "/media/vol1/dir"), 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.result.rc, c.rc) << c.what;
    if (c.rc != 0) {
      EXPECT_FALSE(c.result.hasPayload) << c.what;
    }
  }
}

TEST_F(QlpServerTest, InheritedRightsFilterByVolumeAndPath) {
  ASSERT_TRUE(Start(kState));
  // The rights element is looked up inside the content of the filter element, not in the whole
  // reply. On a failed request rights is left as it was, so the returned rc has to be checked too.
  auto view = [](const std::string &vol, const std::string &path, std::string *rights) {
    Result r = Request(kTypeXml, ViewIrmText(vol, path));
    std::string filter;
    if (r.rc == 0 && ElementContent(r.payload, "inheritedRightsFilter", &filter))
      ElementContent(filter, "rights", rights);
    return r.rc;
  };
  std::string rights;
  EXPECT_EQ(view("VOL1", "dir/f", &rights), 0);
  EXPECT_EQ(rights, "0x0000001f");
  // Leading, doubled and trailing slashes are dropped before the lookup, so this reaches the same
  // entry as dir/f.
  EXPECT_EQ(view("vol1", "/dir//f/", &rights), 0);  // volume name in any case
  EXPECT_EQ(rights, "0x0000001f");
  // The filter set on dir/f does not reach up to its parent.
  EXPECT_EQ(view("VOL1", "dir", &rights), 0);
  EXPECT_EQ(rights, "0x000001fb");  // nothing set: every right

  EXPECT_EQ(Request(kTypeXml, ModifyIrmText("DATA", "/", 0x3)).rc, 0);
  EXPECT_EQ(view("DATA", "", &rights), 0);  // the volume's root
  EXPECT_EQ(rights, "0x00000003");

  // A path sent as CDATA or with entities reaches the same entry.
  EXPECT_EQ(Request(kTypeXml, ModifyIrmText("VOL1", "<![CDATA[a<b]]>", 0x5)).rc, 0);
  EXPECT_EQ(view("VOL1", "a&lt;b", &rights), 0);
  EXPECT_EQ(rights, "0x00000005");

  Result unknown = Request(kTypeXml, ViewIrmText("NOVOL", "x"));
  EXPECT_EQ(unknown.rc, 2);
  // Unlike a failed trustee request, a failed XML request still carries a payload, which repeats
  // the status.
  EXPECT_NE(unknown.payload.find("result value=\"2\""), std::string::npos);
  EXPECT_TRUE(HasLine(RequestLines(), "kind=modify"));
  // The volume's root is traced as the bare mount point, without a slash from the requested path.
  EXPECT_TRUE(HasLine(RequestLines(), "linux=\"/srv/data\""));
}

TEST_F(QlpServerTest, StateFileChangesAreServed) {
  ASSERT_TRUE(Start(kState));
  std::vector<ListedVolume> vols;
  // No reload command follows: the very next request must already see the new file.
  WriteState("volume NEW /mnt/new\n");
  ASSERT_TRUE(ParseVolumeList(Request(kTypeXml, kListVolumesText).payload, &vols));
  ASSERT_EQ(vols.size(), 1u);
  EXPECT_EQ(vols[0].name, "NEW");

  // A broken file is reported in the trace; the last good state stays.
  WriteState("volume\n");
  ASSERT_TRUE(ParseVolumeList(Request(kTypeXml, kListVolumesText).payload, &vols));
  EXPECT_EQ(vols.size(), 1u);
  EXPECT_TRUE(HasLine(TraceLines(), "reload error=\"line 1: expected: volume NAME MOUNTPOINT"));
  std::string out;
  // An explicit reload of the same broken file reports the parse error to the caller as well.
  EXPECT_EQ(Ctl("reload", &out), 1);
  EXPECT_NE(out.find("error: line 1"), std::string::npos);
}

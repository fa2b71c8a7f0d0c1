// qlp_faults_test.cc: every fault switch as the client sees it, set by
// option or by control command, with its kind filter and count.

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "qlp_client.h"
#include "qlp_server_fixture.h"

using namespace qlptest;

namespace {

// Compares what the client makes of a disturbed reply with what it makes of a normal one. The
// tests start a server on this state, switch faults on through start-up options or through Ctl,
// then send Scan or List and inspect the returned Result. Scan travels as an RPC request and List
// as XML, so a test can show that a kind filter hits one and spares the other. Several tests
// finish with an undisturbed request, which proves that the fault has ended and the server still
// answers.
const char kState[] =
    "volume VOL1 /media/vol1\n"
    "trustee /media/vol1/d 0x1fb .CN=admin.O=org\n"
    "trustee /media/vol1/d 0x3 .CN=guest.O=org\n";

Result Scan() { return ScanTrustees(0, "/media/vol1/d"); }
Result List() { return Request(kTypeXml, kListVolumesText); }

}  // namespace

TEST_F(QlpServerTest, ReplyFaultsAsTheClientSeesThem) {
  ASSERT_TRUE(Start(kState));
  const Result normal = Scan();
  ASSERT_EQ(normal.rc, 0);
  // The checks below compare against this payload, and the half-payload case would prove nothing
  // if it were empty.
  ASSERT_GT(normal.payload.size(), 8u);

  // Each check receives the Result of the one faulted scan. An ASSERT inside a check leaves only
  // that lambda, so the loop still goes on to the scan that must be normal again.
  struct Case {
    const char *fault;
    std::function<void(const Result &)> check;
  } cases[] = {
      {"status 2", [&](const Result &r) {  // status with the payload still sent
         // A reply status does not stop the client from reading the payload, so a non-zero rc
         // alone does not mean that hasPayload is false.
         EXPECT_EQ(r.rc, 2);
         EXPECT_EQ(r.payload, normal.payload);
       }},
      {"empty", [](const Result &r) {
         EXPECT_EQ(r.rc, 0);
         EXPECT_FALSE(r.hasPayload);
       }},
      {"badmagic", [](const Result &r) { EXPECT_EQ(r.rc, -1); }},
      {"short", [](const Result &r) { EXPECT_EQ(r.rc, -1); }},
      {"short 0", [](const Result &r) { EXPECT_EQ(r.rc, -1); }},
      {"badlen", [](const Result &r) { EXPECT_EQ(r.rc, -1); }},  // 0xFFFFFFFF: refused
      {"badlen 100000", [&](const Result &r) {  // more announced than sent, then closed
         // An early end of stream is not a local failure: rc still carries the status 0, and only
         // received being smaller than announced shows the shortfall.
         EXPECT_EQ(r.rc, 0);
         EXPECT_EQ(r.announced, 100000u);
         EXPECT_EQ(r.received, normal.payload.size());
       }},
      {"close", [&](const Result &r) {  // half the payload, the rest reads as zeros
         EXPECT_EQ(r.rc, 0);
         EXPECT_EQ(r.received, normal.payload.size() / 2);
         EXPECT_EQ(r.payload.substr(0, r.received), normal.payload.substr(0, r.received));
         EXPECT_EQ(r.payload.substr(r.received), std::string(r.payload.size() - r.received, '\0'));
       }},
      {"close 0", [](const Result &r) { EXPECT_EQ(r.received, 0u); }},
      {"split 3", [&](const Result &r) {  // reassembled from 3-byte pieces
         EXPECT_EQ(r.rc, 0);
         EXPECT_EQ(r.payload, normal.payload);
       }},
      {"scancount 1000", [](const Result &r) {
         uint32_t count = 0;
         std::vector<ScannedTrustee> list;
         ASSERT_TRUE(ParseScan(r.payload, &count, &list));
         // The count word and the entries disagree on purpose: it says 1000 while the two trustees
         // of kState are present, and ParseScan must stop at the end of the data.
         EXPECT_EQ(count, 1000u);
         EXPECT_EQ(list.size(), 2u);
       }},
      {"delay 300", [](const Result &r) { EXPECT_EQ(r.rc, 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fault);
    // The control command itself must not use up the count, or the scan after it would come back
    // undisturbed.
    ASSERT_EQ(Ctl(std::string("fault ") + c.fault + " count=1"), 0);
    auto t0 = std::chrono::steady_clock::now();
    c.check(Scan());
    if (std::string(c.fault) == "delay 300") {
      EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    }
    EXPECT_EQ(Scan().payload, normal.payload) << "count=1 must end the fault";
  }
}

TEST_F(QlpServerTest, StatusAndEmptyTogetherGiveAStatusWithoutPayload) {
  // Both faults apply to the same reply: one sets the status, the other removes the payload that a
  // status fault alone would still send.
  ASSERT_TRUE(Start(kState, {"--fault", "status 5 kind=scan", "--fault", "empty kind=scan"}));
  Result r = Scan();
  EXPECT_EQ(r.rc, 5);
  EXPECT_FALSE(r.hasPayload);
  EXPECT_EQ(List().rc, 0);  // kind=scan leaves the list alone
  ASSERT_EQ(Ctl("clear"), 0);
  EXPECT_EQ(Scan().rc, 0);
}

TEST_F(QlpServerTest, ListShapingFaults) {
  ASSERT_TRUE(Start(kState, {"--fault", "cdata kind=list", "--fault", "emptyvolume"}));
  Result r = List();
  ASSERT_EQ(r.rc, 0);
  EXPECT_NE(r.payload.find("<name><![CDATA[VOL1]]></name>"), std::string::npos);
  std::vector<ListedVolume> vols;
  ASSERT_TRUE(ParseVolumeList(r.payload, &vols));
  // The state has one volume; the second entry is the empty element that the fault puts in front
  // of it.
  ASSERT_EQ(vols.size(), 2u);
  EXPECT_EQ(vols[0].name, "");  // <volume/>
  EXPECT_EQ(vols[1].name, "VOL1");
  EXPECT_EQ(vols[1].mountPoint, "/media/vol1");
}

TEST_F(QlpServerTest, HangHoldsTheConnectionWithoutAnswer) {
  ASSERT_TRUE(Start(kState, {"--fault", "hang 1 count=1"}));
  // The time-out is shared by later calls too, so it is shortened just for the hanging request and
  // raised again before the next one.
  SetReceiveTimeout(300);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(List().rc, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  SetReceiveTimeout(3000);
  EXPECT_EQ(List().rc, 0);
}

TEST_F(QlpServerTest, RefuseClosesTheListener) {
  ASSERT_TRUE(Start(kState, {"--fault", "refuse"}));
  Result r = List();
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.connectErrno, ECONNREFUSED);
  ASSERT_EQ(Ctl("clear"), 0);
  // The listener comes back within a round of the main loop.
  for (int i = 0; i < 40 && List().rc != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(List().rc, 0);

  ASSERT_EQ(Ctl("fault refuse 300"), 0);  // timed: ends by itself
  // The first probe comes 150 ms into the 300 ms fault, the second after at least 550 ms, so both
  // keep a wide margin from the moment it ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(List().connectErrno, ECONNREFUSED);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(List().rc, 0);
}

TEST_F(QlpServerTest, BadFaultWordsAreRefused) {
  ASSERT_TRUE(Start(kState));
  for (const char *words : {"fault", "fault nosuch", "fault status", "fault status x",
                            "fault delay 5 kind=bogus", "fault empty 3", "fault split count=0"}) {
    std::string out;
    EXPECT_EQ(Ctl(words, &out), 1) << words;
    EXPECT_EQ(out.rfind("error: ", 0), 0u) << words << ": " << out;
  }
  // None of the refused commands may leave a fault behind, not even a partly parsed one.
  EXPECT_EQ(Scan().rc, 0);
  std::string out;
  // The same mistake given as a start-up option must end the program with a failure; RunCapture
  // relies on that, because it waits for the exit.
  EXPECT_NE(RunCapture({QLPSERV_STANDIN_PATH, "--fault", "status"}, &out), 0);
}

// pelk_queue_test.cc: the request queue between processes, as krvconfig
// and pelkd use it: requests to address 2, replies to the requester's pid,
// refusals, stale replies and bounded waits. Each "daemon" runs in a forked
// child, so the instance lock it takes ends with it.

#include <gtest/gtest.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "pelk.h"

namespace {

ConfigEventMessage Request(int32_t command, int32_t pid, const std::string& text) {
  ConfigEventMessage m;
  std::memset(&m, 0, sizeof m);
  m.command = command;
  m.senderPid = pid;
  std::snprintf(m.text, sizeof m.text, "%s", text.c_str());
  m.textLength = static_cast<int32_t>(std::strlen(m.text));
  return m;
}

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Waits for a child; its exit status, or -1 when it did not exit normally.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

constexpr int32_t kQuit = 99;  // test command: stop serving, no reply

// A daemon child answering each request with "re:<text>" and result = the
// request's command, until it receives kQuit; then it removes its queue.
// Returns once the child's queue exists: a queue left by an earlier daemon
// would otherwise take a request that the new daemon then throws away with
// it when it replaces the leftover.
pid_t StartDaemon() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid != 0) {
    close(ready[1]);
    char byte = 0;
    struct timeval limit = {20, 0};
    fd_set set;
    FD_ZERO(&set);
    FD_SET(ready[0], &set);
    if (pid < 0 || select(ready[0] + 1, &set, nullptr, nullptr, &limit) != 1 ||
        read(ready[0], &byte, 1) != 1)
      ADD_FAILURE() << "the daemon child did not create its queue";
    close(ready[0]);
    return pid;
  }
  close(ready[0]);
  if (create_queue() != PELK_OK) _exit(10);
  if (write(ready[1], "", 1) != 1) _exit(13);
  close(ready[1]);
  double deadline = Now() + 20;
  while (Now() < deadline) {
    ConfigEventMessage req;
    if (read_message(PELK_DAEMON_ADDRESS, &req) != PELK_OK) continue;
    if (req.command == kQuit) {
      destroy_queue();
      _exit(0);
    }
    ConfigEventMessage reply = Request(PELK_CMD_REPLY, req.senderPid, std::string("re:") + req.text);
    reply.result = req.command;
    if (write_message(req.senderPid, &reply) != PELK_OK) _exit(11);
  }
  _exit(12);
}

// Stops a StartDaemon child and returns its exit status.
int StopDaemon(pid_t daemon) {
  ConfigEventMessage quit = Request(kQuit, getpid(), "");
  if (write_message(PELK_DAEMON_ADDRESS, &quit) != PELK_OK) return -2;
  return Wait(daemon);
}

// Opens the daemon's queue once the child has created it.
bool OpenWhenReady() {
  for (double end = Now() + 10; Now() < end; usleep(10000))
    if (IsPelkLoaded() && open_queue() == PELK_OK) return true;
  return false;
}

class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the queue belongs to root";
  }
};

TEST_F(Queue, RoundTripBetweenProcessesWithAddresses) {
  ASSERT_EQ(IsPelkLoaded(), 0);
  pid_t daemon = StartDaemon();
  ASSERT_TRUE(OpenWhenReady());

  // Two requesters at once: each reply reaches the pid that asked.
  pid_t requesters[2];
  for (pid_t& r : requesters) {
    r = fork();
    if (r == 0) {
      if (open_queue() != PELK_OK) _exit(20);
      std::string text = "vornfs --x " + std::to_string(getpid());
      ConfigEventMessage req = Request(PELK_CMD_LOAD, getpid(), text);
      if (write_message(PELK_DAEMON_ADDRESS, &req) != PELK_OK) _exit(21);
      ConfigEventMessage reply;
      if (read_message(getpid(), &reply) != PELK_OK) _exit(22);
      if (reply.command != PELK_CMD_REPLY || reply.senderPid != getpid() || reply.result != 0) _exit(23);
      if (std::string(reply.text) != "re:" + text || reply.textLength != static_cast<int>(text.size()) + 3)
        _exit(24);
      _exit(0);
    }
  }
  ConfigEventMessage req = Request(7, getpid(), "");
  ASSERT_EQ(write_message(PELK_DAEMON_ADDRESS, &req), PELK_OK);
  ConfigEventMessage reply;
  ASSERT_EQ(read_message(getpid(), &reply), PELK_OK);
  EXPECT_EQ(reply.result, 7);
  EXPECT_STREQ(reply.text, "re:");

  for (pid_t r : requesters) EXPECT_EQ(Wait(r), 0);
  EXPECT_EQ(StopDaemon(daemon), 0);
  EXPECT_EQ(IsPelkLoaded(), 0);
  EXPECT_EQ(open_queue(), PELK_ERR_QUEUE);  // the daemon removed its queue
}

TEST_F(Queue, DaemonRefusesBadRequestsAndTerminatesTexts) {
  // One child is daemon and sender: it writes crafted requests to itself.
  pid_t child = fork();
  if (child == 0) {
    if (create_queue() != PELK_OK) _exit(10);
    ConfigEventMessage got;
    pid_t self = getpid();
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);

    struct {
      ConfigEventMessage msg;
      uint32_t want;
    } cases[] = {
        {Request(PELK_CMD_LIST, self, ""), PELK_OK},  // control row
        {Request(PELK_CMD_REPLY, self, "x"), PELK_ERR_REFUSED},
        {Request(PELK_CMD_LOAD, 2, "x"), PELK_ERR_REFUSED},
        {Request(PELK_CMD_LOAD, 1, "x"), PELK_ERR_REFUSED},
        {Request(PELK_CMD_LOAD, -5, "x"), PELK_ERR_REFUSED},
        {Request(PELK_CMD_LOAD, dead, "x"), PELK_ERR_REFUSED},
    };
    int i = 0;
    for (auto& c : cases) {
      ++i;
      if (write_message(PELK_DAEMON_ADDRESS, &c.msg) != PELK_OK) _exit(20 + i);
      if (read_message(PELK_DAEMON_ADDRESS, &got) != c.want) _exit(30 + i);
    }
    // Unterminated text with a lying length comes back terminated.
    ConfigEventMessage raw = Request(PELK_CMD_LOAD, self, "");
    std::memset(raw.text, 'A', sizeof raw.text);
    raw.textLength = 99999;
    if (write_message(PELK_DAEMON_ADDRESS, &raw) != PELK_OK) _exit(40);
    if (read_message(PELK_DAEMON_ADDRESS, &got) != PELK_OK) _exit(41);
    if (got.text[sizeof got.text - 1] != '\0' || got.textLength != 2047) _exit(42);
    // Nothing queued: one bounded round.
    double t0 = Now();
    if (read_message(PELK_DAEMON_ADDRESS, &got) != PELK_ERR_TIMEOUT) _exit(43);
    if (Now() - t0 > 3) _exit(44);
    // No reply to a process that is gone, and no bad addresses.
    if (write_message(dead, &raw) != PELK_ERR_REFUSED) _exit(45);
    if (write_message(1, &raw) != PELK_ERR_INVALID_PARAMETER) _exit(46);
    if (write_message(PELK_DAEMON_ADDRESS, nullptr) != PELK_ERR_INVALID_PARAMETER) _exit(47);
    destroy_queue();
    _exit(0);
  }
  EXPECT_EQ(Wait(child), 0);
}

TEST_F(Queue, StaleRepliesAreNotTakenForNewAnswers) {
  pid_t me = getpid();
  pid_t daemon = fork();
  if (daemon == 0) {
    if (create_queue() != PELK_OK) _exit(10);
    // A reply to an earlier request by a process that had our pid.
    ConfigEventMessage stale = Request(PELK_CMD_REPLY, me, "stale");
    if (write_message(me, &stale) != PELK_OK) _exit(11);
    ConfigEventMessage req;
    double deadline = Now() + 20;
    while (read_message(PELK_DAEMON_ADDRESS, &req) != PELK_OK)
      if (Now() > deadline) _exit(12);
    ConfigEventMessage reply = Request(PELK_CMD_REPLY, req.senderPid, "fresh");
    if (write_message(req.senderPid, &reply) != PELK_OK) _exit(13);
    usleep(300000);  // let the requester read before the queue goes
    destroy_queue();
    _exit(0);
  }
  ASSERT_TRUE(OpenWhenReady());
  usleep(200000);  // the stale reply is in the queue by now
  ConfigEventMessage req = Request(PELK_CMD_LIST, me, "");
  ASSERT_EQ(write_message(PELK_DAEMON_ADDRESS, &req), PELK_OK);
  ConfigEventMessage reply;
  ASSERT_EQ(read_message(me, &reply), PELK_OK);
  EXPECT_STREQ(reply.text, "fresh");
  EXPECT_EQ(Wait(daemon), 0);
}

TEST_F(Queue, RequesterStopsWaitingWhenTheDaemonDies) {
  // The daemon takes the request and dies without answering.
  pid_t daemon = fork();
  if (daemon == 0) {
    if (create_queue() != PELK_OK) _exit(10);
    ConfigEventMessage req;
    double deadline = Now() + 20;
    while (read_message(PELK_DAEMON_ADDRESS, &req) != PELK_OK)
      if (Now() > deadline) _exit(12);
    _exit(0);  // leaves its queue behind, as a crash would
  }
  ASSERT_TRUE(OpenWhenReady());
  ConfigEventMessage req = Request(PELK_CMD_LIST, getpid(), "");
  ASSERT_EQ(write_message(PELK_DAEMON_ADDRESS, &req), PELK_OK);
  double t0 = Now();
  ConfigEventMessage reply;
  EXPECT_EQ(read_message(getpid(), &reply), PELK_ERR_QUEUE);
  EXPECT_LT(Now() - t0, 4.0);
  EXPECT_EQ(Wait(daemon), 0);

  // The next daemon replaces the leftover queue.
  pid_t next = StartDaemon();
  ASSERT_TRUE(OpenWhenReady());
  req = Request(PELK_CMD_LIST, getpid(), "again");
  ASSERT_EQ(write_message(PELK_DAEMON_ADDRESS, &req), PELK_OK);
  ASSERT_EQ(read_message(getpid(), &reply), PELK_OK);
  EXPECT_STREQ(reply.text, "re:again");
  EXPECT_EQ(StopDaemon(next), 0);
}

}  // namespace

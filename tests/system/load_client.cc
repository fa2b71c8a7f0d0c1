// load_client.cc: many clients at once against the daemon, for the
// whole-system load tests. Each command prints key=value lines a shell test
// compares; times are in milliseconds.
//
//   load_client guess NAME TARGET USER PASSWORD GUESSERS PATH
//       logs one session in, then starts GUESSERS threads that log in with
//       a wrong password over and over; while they guess, times a right
//       login on a new session ("login=0x%08X login_ms=N") and a backup
//       scan of PATH on the first session ("scan_entries=N scan_ms=N");
//       then "guesses=N" (wrong logins answered while it ran).
//   load_client connects NAME TARGET USER PASSWORD CLIENTS LOGINS
//       LOGINS threads log in and out over and over while CLIENTS clients
//       bind at once and release; "lost=N" counts the binds that failed,
//       "logins=N" the right logins done meanwhile, "failed_logins=N"
//       those that failed.
//
// Exit status: 0 when the command ran, 2 for a usage error.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client_support.h"

namespace {

using namespace krv_system;
using Clock = std::chrono::steady_clock;

long MillisecondsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A session logged in (0 and *connection), or the failing code.
uint32_t Login(const char *name, const char *target, const char *user, const char *password,
               uint32_t *connection) {
  uint32_t rc = QZKRConnectToVORN(name, connection);
  if (rc != 0) return rc;
  std::vector<uint8_t> record = PasswordRecord(password);
  rc = QZKRTSConnectToTargetServiceEx(connection, target, user, record.data(),
                                      static_cast<int32_t>(kAuthPassword));
  Wipe(&record);
  if (rc != 0) QZKRReleaseVORN(connection);
  return rc;
}

int Guess(const char *name, const char *target, const char *user, const char *password,
          int guessers, const char *path) {
  uint32_t scanning = 0;
  uint32_t rc = Login(name, target, user, password, &scanning);
  if (rc != 0) {
    std::printf("first_login=0x%08X\n", rc);
    return 0;
  }
  std::atomic<bool> stop{false};
  std::atomic<int> guesses{0};
  std::string wrong = std::string("x") + password;
  std::vector<std::thread> threads;
  for (int i = 0; i < guessers; ++i)
    threads.emplace_back([&] {
      while (!stop.load()) {
        uint32_t c = 0;
        if (Login(name, target, user, wrong.c_str(), &c) == kVornLoginDenied) ++guesses;
        else if (c != 0) QZKRTSReleaseTargetService(&c);
      }
    });
  // Every guesser is inside its login (and PAM's delay) by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  Clock::time_point start = Clock::now();
  uint32_t fresh = 0;
  rc = Login(name, target, user, password, &fresh);
  std::printf("login=0x%08X login_ms=%ld\n", rc, MillisecondsSince(start));
  if (rc == 0) QZKRTSReleaseTargetService(&fresh);

  void *resources = nullptr;
  int entries = 0;
  start = Clock::now();
  if (QZKRPutOneName(&resources, kNameSpaceNfs, 0, 0, nullptr, "/", path) == 0) {
    uint32_t sequence = 0;
    ScanInformation *info = nullptr;
    void *names = nullptr;
    // A stalled daemon fails the test within 10 s instead of holding it.
    for (rc = BeginNfsScan(scanning, resources, nullptr, &sequence, &info, &names);
         rc == 0 && entries < kMaxEntries && MillisecondsSince(start) < 10000; ++entries)
      rc = QZKRTSScanNextDataSet(scanning, &sequence, &info, &names);
    QZKRTSScanDataSetEnd(scanning, &sequence, &info, &names);
  }
  std::printf("scan=0x%08X scan_entries=%d scan_ms=%ld\n", rc, entries, MillisecondsSince(start));
  free(resources);

  stop = true;
  for (auto &t : threads) t.join();
  std::printf("guesses=%d\n", guesses.load());
  QZKRTSReleaseTargetService(&scanning);
  return 0;
}

int Connects(const char *name, const char *target, const char *user, const char *password,
             int clients, int loginThreads) {
  std::atomic<bool> stop{false};
  std::atomic<int> logins{0}, failedLogins{0}, lost{0}, go{0};
  std::vector<std::thread> loggers;
  for (int i = 0; i < loginThreads; ++i)
    loggers.emplace_back([&] {
      while (!stop.load()) {
        uint32_t c = 0;
        if (Login(name, target, user, password, &c) == 0) {
          ++logins;
          QZKRTSReleaseTargetService(&c);
        } else {
          ++failedLogins;
        }
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<std::thread> binders;
  for (int i = 0; i < clients; ++i)
    binders.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      uint32_t c = 0;
      if (QZKRConnectToVORN(name, &c) != 0) ++lost;
      else QZKRReleaseVORN(&c);
    });
  go = 1;
  for (auto &t : binders) t.join();
  stop = true;
  for (auto &t : loggers) t.join();
  std::printf("lost=%d logins=%d failed_logins=%d\n", lost.load(), logins.load(),
              failedLogins.load());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "guess" && argc == 8)
    return Guess(argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]), argv[7]);
  if (command == "connects" && argc == 8)
    return Connects(argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]), std::atoi(argv[7]));
  std::fprintf(stderr,
               "usage: load_client guess NAME TARGET USER PASSWORD GUESSERS PATH\n"
               "       load_client connects NAME TARGET USER PASSWORD CLIENTS LOGINS\n");
  return 2;
}

// qlp_server_fixture.h: starts qlpserv-standin for one test with a state
// file and a trace file of its own, and stops it again (SIGTERM; the exit
// status must be 0). The abstract socket exists per network namespace, so
// the fixture refuses to run outside the test sandbox.

#ifndef STANDINS_QLP_TESTS_QLP_SERVER_FIXTURE_H_
#define STANDINS_QLP_TESTS_QLP_SERVER_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

class QlpServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the state file and starts the server with these extra options.
  // False (with a test failure) when it does not report ready.
  bool Start(const std::string &state, const std::vector<std::string> &options = {});
  // Replaces the state file atomically (write, then rename).
  void WriteState(const std::string &state);
  // Runs "qlpserv-standin --ctl COMMAND"; returns its exit status.
  int Ctl(const std::string &command, std::string *output = nullptr);
  std::vector<std::string> TraceLines() const;
  // Trace lines of requests (those that start with "n=").
  std::vector<std::string> RequestLines() const;

  std::string dir_;
  std::string statePath_;
  std::string tracePath_;
  pid_t pid_ = -1;
};

// Runs a program, returns its exit status and its standard output.
int RunCapture(const std::vector<std::string> &argv, std::string *output);

#endif  // STANDINS_QLP_TESTS_QLP_SERVER_FIXTURE_H_

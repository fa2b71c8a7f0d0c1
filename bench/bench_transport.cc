// bench_transport.cc: what one call costs through the daemon's listeners.
//
// Workloads:
//   RoundTrip/<via>   a call with one word out (GetSupportedNameTypes)
//   Read64K/<via>     ReadDataSet of 65,536 bytes, the backup's read size
//   SocketBaseline    the same exchange over a bare Unix socket pair: a
//                     16-byte request answered by 65,536 bytes, the floor
//                     any framing sits on
//   Stream64K/<via>   ReadDataSet of 65,535 bytes on a data set opened for
//                     backup, as the engine reads: the daemon streams the
//                     reads ahead (wire version 2)
//   SocketStream      a bare Unix socket pair copying 65,535-byte blocks one
//                     way, the floor of a streamed transfer
// At the end the bulk transfers through the local socket are printed beside
// the bare socket's, with the ratio of their times: call by call against
// the bare exchange, streamed against the bare copy.
// <via> is "local" (the local socket) or "tls" (TLS on loopback). Run as
// root: the local socket is root's. The module is the transport's test
// module in this process, so the figures are the transport's own.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "krv_wire_client.h"
#include "test_module.h"

namespace {

uint32_t Connect(bool local) {
  krvtest::StartTestDaemon();
  uint32_t conn = 0;
  return krvtest::LogIn(local, &conn) == 0 ? conn : 0;
}

void RoundTrip(benchmark::State& state, bool local) {
  uint32_t conn = Connect(local);
  if (!conn) {
    state.SkipWithError("cannot log in (run as root)");
    return;
  }
  uint32_t types = 0;
  for (auto _ : state) benchmark::DoNotOptimize(QZKRTSGetSupportedNameTypes(conn, &types));
  state.SetItemsProcessed(state.iterations());
  QZKRTSReleaseTargetService(&conn);
}

void Read64K(benchmark::State& state, bool local) {
  uint32_t conn = Connect(local);
  if (!conn) {
    state.SkipWithError("cannot log in (run as root)");
    return;
  }
  std::vector<uint8_t> buf(65536);
  uint32_t got = 0;
  for (auto _ : state) {
    if (QZKRTSReadDataSet(conn, 3, 65536, &got, buf.data()) != 0 || got != 65536) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * 65536);
  QZKRTSReleaseTargetService(&conn);
}

void Stream64K(benchmark::State& state, bool local) {
  constexpr uint32_t kSeq = 0x00030031u;
  krvtest::PlanDataSet(kSeq, uint64_t{1} << 50);
  uint32_t conn = Connect(local);
  uint32_t handle = 0;
  if (!conn || QZKRTSOpenDataSetForBackup(conn, kSeq, 0, &handle) != 0) {
    state.SkipWithError("cannot log in and open (run as root)");
    return;
  }
  std::vector<uint8_t> buf(65535);
  uint32_t got = 0;
  for (auto _ : state) {
    if (QZKRTSReadDataSet(conn, handle, 65535, &got, buf.data()) != 0 || got != 65535) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * 65535);
  QZKRTSCloseDataSet(conn, handle);
  QZKRTSReleaseTargetService(&conn);
}

void SocketStream(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  std::thread server([&] {
    std::vector<uint8_t> out(65535, 2);
    while (send(sv[1], out.data(), out.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  std::vector<uint8_t> back(65535);
  for (auto _ : state) {
    size_t n = 0;
    while (n < back.size()) {
      ssize_t r = read(sv[0], back.data() + n, back.size() - n);
      if (r <= 0) break;
      n += static_cast<size_t>(r);
    }
  }
  state.SetBytesProcessed(state.iterations() * 65535);
  shutdown(sv[0], SHUT_RDWR);
  server.join();
  close(sv[0]);
  close(sv[1]);
}

void SocketBaseline(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  constexpr size_t kRequest = 16;
  std::vector<uint8_t> request(kRequest, 1), back(65536);
  std::thread server([&] {
    std::vector<uint8_t> in(kRequest), out(65536, 2);
    for (;;) {
      size_t n = 0;
      while (n < in.size()) {
        ssize_t r = read(sv[1], in.data() + n, in.size() - n);
        if (r <= 0) return;
        n += static_cast<size_t>(r);
      }
      if (write(sv[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) return;
    }
  });
  for (auto _ : state) {
    if (write(sv[0], request.data(), request.size()) != static_cast<ssize_t>(request.size())) break;
    size_t n = 0;
    while (n < back.size()) {
      ssize_t r = read(sv[0], back.data() + n, back.size() - n);
      if (r <= 0) break;
      n += static_cast<size_t>(r);
    }
  }
  state.SetBytesProcessed(state.iterations() * 65536);
  close(sv[0]);
  server.join();
  close(sv[1]);
}

// The console's report, and the bulk transfer's figures kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the medians stand for the workloads.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const std::string name = run.benchmark_name();
      if (name.rfind("Read64K/local", 0) == 0) transport_ = run.GetAdjustedRealTime();
      if (name.rfind("SocketBaseline", 0) == 0) raw_ = run.GetAdjustedRealTime();
      if (name.rfind("Stream64K/local", 0) == 0) streamed_ = run.GetAdjustedRealTime();
      if (name.rfind("SocketStream", 0) == 0) rawCopy_ = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (transport_ > 0 && raw_ > 0)
      std::printf("bulk transfer of 65,536-byte reads: transport %.1f us, raw socket %.1f us, "
                  "ratio %.2f\n",
                  transport_ / 1000.0, raw_ / 1000.0, transport_ / raw_);
    if (streamed_ > 0 && rawCopy_ > 0)
      std::printf("streamed transfer of 65,535-byte reads: transport %.1f us, raw socket copy "
                  "%.1f us, ratio %.2f\n",
                  streamed_ / 1000.0, rawCopy_ / 1000.0, streamed_ / rawCopy_);
  }

 private:
  double transport_ = 0, raw_ = 0, streamed_ = 0, rawCopy_ = 0;
};

}  // namespace

namespace {

BENCHMARK_CAPTURE(RoundTrip, local, true)->UseRealTime();
BENCHMARK_CAPTURE(RoundTrip, tls, false)->UseRealTime();
BENCHMARK_CAPTURE(Read64K, local, true)->UseRealTime();
BENCHMARK_CAPTURE(Read64K, tls, false)->UseRealTime();
BENCHMARK(SocketBaseline)->UseRealTime();
BENCHMARK_CAPTURE(Stream64K, local, true)->UseRealTime();
BENCHMARK_CAPTURE(Stream64K, tls, false)->UseRealTime();
BENCHMARK(SocketStream)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// bench_transport.cc: what one call costs through the daemon's listeners.
//
// Workloads:
//   RoundTrip/<via>   a call with one word out (GetSupportedNameTypes)
//   Read64K/<via>     ReadDataSet of 65,536 bytes, the backup's read size
//   SocketBaseline    the same 65,536 bytes written and read back over a
//                     bare Unix socket pair: the floor any framing sits on
// <via> is "local" (the local socket) or "tls" (TLS on loopback). Run as
// root: the local socket is root's. The module is the transport's test
// module in this process, so the figures are the transport's own.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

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

void SocketBaseline(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  std::vector<uint8_t> buf(65536, 1), back(65536);
  std::thread echo([&] {
    std::vector<uint8_t> b(65536);
    for (;;) {
      size_t n = 0;
      while (n < b.size()) {
        ssize_t r = read(sv[1], b.data() + n, b.size() - n);
        if (r <= 0) return;
        n += static_cast<size_t>(r);
      }
      if (write(sv[1], b.data(), b.size()) != static_cast<ssize_t>(b.size())) return;
    }
  });
  for (auto _ : state) {
    if (write(sv[0], buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) break;
    size_t n = 0;
    while (n < back.size()) {
      ssize_t r = read(sv[0], back.data() + n, back.size() - n);
      if (r <= 0) break;
      n += static_cast<size_t>(r);
    }
  }
  state.SetBytesProcessed(state.iterations() * 65536);
  close(sv[0]);
  echo.join();
  close(sv[1]);
}

BENCHMARK_CAPTURE(RoundTrip, local, true)->UseRealTime();
BENCHMARK_CAPTURE(RoundTrip, tls, false)->UseRealTime();
BENCHMARK_CAPTURE(Read64K, local, true)->UseRealTime();
BENCHMARK_CAPTURE(Read64K, tls, false)->UseRealTime();
BENCHMARK(SocketBaseline)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

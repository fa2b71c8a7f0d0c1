// bench_charconv.cc: name conversion, the hot path of every scan and
// restore.  Each benchmark converts one million typical file names (one
// name per iteration); the baselines make one bare iconv call per name
// with a descriptor opened once, which shows what the library's
// per-conversion iconv_open/iconv_close and its size queries cost.
//
// Workloads:
//   Utf8ToWide, WideToUtf8         the library's own UTF-8 coder
//   WideToLoc, LocToWide           through the server's code set
//                                  (ISO-8859-1, mb functions off and on)
//   LocToUtf8                      code set to UTF-8 (always iconv)
//   LocToUtf8/QueryThenConvert     size query + conversion, as the
//                                  allocating wrappers call it
//   Baseline/*                     one iconv call per name, opened once

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "charconv.h"

namespace {

constexpr size_t kNames = 1000000;

// Names a file server holds: mostly ASCII, some accented Latin-1, a few
// CJK (which the ISO-8859-1 code set escapes).
struct NameSet {
  std::vector<std::string> utf8;
  std::vector<std::wstring> wide;
  std::vector<std::string> latin1;  // the names as ISO-8859-1 holds them (escapes included)
};

const NameSet &Names() {
  static const NameSet set = [] {
    static const wchar_t *const stems[] = {
        L"report",     L"invoice",  L"IMG_",         L"Rechnung_M\u00e4rz", L"r\u00e9sum\u00e9",
        L"backup",     L"notes",    L"\u00dcbersicht", L"projet_\u00e9t\u00e9", L"data",
        L"\u4e2d\u6587\u6587\u4ef6", L"Quartalsbericht", L"photo", L"caf\u00e9_men\u00fc", L"log",
    };
    static const wchar_t *const exts[] = {L".pdf", L".txt", L".jpg", L".docx", L".tar.gz", L""};
    NameSet s;
    s.utf8.reserve(kNames);
    s.wide.reserve(kNames);
    s.latin1.reserve(kNames);
    KRInitUniLibrary("ISO-8859-1");
    for (size_t i = 0; i < kNames; ++i) {
      std::wstring w = stems[i % 15];
      w += L"_" + std::to_wstring(i * 2654435761u % 100000);
      w += exts[i % 6];
      char u[256];
      uint64_t len = sizeof u;
      KRuni2utf8(u, w.c_str(), &len);
      char l[256];
      len = sizeof l;
      KRuni2loc(l, &len, w.c_str(), nullptr, nullptr);
      s.wide.push_back(std::move(w));
      s.utf8.emplace_back(u);
      s.latin1.emplace_back(l);
    }
    return s;
  }();
  return set;
}

void Setup(uint32_t mb) {
  setlocale(LC_CTYPE, "en_US");  // ISO-8859-1
  KRUseMbFunctions = mb;
  KRInitUniLibrary("ISO-8859-1");
}

void Finish(benchmark::State &state, uint32_t failures) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  if (failures != 0) state.SkipWithError("conversion failed");
}

void BM_Utf8ToWide(benchmark::State &state) {
  const NameSet &n = Names();
  wchar_t out[256];
  size_t i = 0;
  uint32_t failures = 0;
  for (auto _ : state) {
    uint64_t len = 256;
    failures += KRutf82uni(out, n.utf8[i].c_str(), &len) != 0;
    benchmark::DoNotOptimize(out);
    if (++i == kNames) i = 0;
  }
  Finish(state, failures);
}

void BM_WideToUtf8(benchmark::State &state) {
  const NameSet &n = Names();
  char out[256];
  size_t i = 0;
  uint32_t failures = 0;
  for (auto _ : state) {
    uint64_t len = sizeof out;
    failures += KRuni2utf8(out, n.wide[i].c_str(), &len) != 0;
    benchmark::DoNotOptimize(out);
    if (++i == kNames) i = 0;
  }
  Finish(state, failures);
}

void BM_WideToLoc(benchmark::State &state) {
  const NameSet &n = Names();
  Setup(static_cast<uint32_t>(state.range(0)));
  char out[256];
  size_t i = 0;
  uint32_t failures = 0;
  for (auto _ : state) {
    uint64_t len = sizeof out;
    failures += KRuni2loc(out, &len, n.wide[i].c_str(), nullptr, nullptr) != 0;
    benchmark::DoNotOptimize(out);
    if (++i == kNames) i = 0;
  }
  Finish(state, failures);
}

void BM_LocToWide(benchmark::State &state) {
  const NameSet &n = Names();
  Setup(static_cast<uint32_t>(state.range(0)));
  wchar_t out[256];
  size_t i = 0;
  uint32_t failures = 0;
  for (auto _ : state) {
    uint64_t len = 256;
    failures += KRloc2uni(out, &len, n.latin1[i].c_str(), nullptr, nullptr) != 0;
    benchmark::DoNotOptimize(out);
    if (++i == kNames) i = 0;
  }
  Finish(state, failures);
}

void BM_LocToUtf8(benchmark::State &state) {
  const NameSet &n = Names();
  Setup(1);
  const bool query = state.range(0) != 0;
  char out[512];
  size_t i = 0;
  uint32_t failures = 0;
  for (auto _ : state) {
    uint64_t len = sizeof out;
    if (query) failures += KRloc2utf8(nullptr, &len, n.latin1[i].c_str(), nullptr, nullptr) != 0;
    failures += KRloc2utf8(out, &len, n.latin1[i].c_str(), nullptr, nullptr) != 0;
    benchmark::DoNotOptimize(out);
    if (++i == kNames) i = 0;
  }
  Finish(state, failures);
}

// One iconv call per name, descriptor opened once: the floor for any
// iconv-based conversion.
void Baseline(benchmark::State &state, const char *to, const char *from, bool wide_source) {
  const NameSet &n = Names();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  char out[1024];
  size_t i = 0;
  uint32_t failures = 0;
  for (auto _ : state) {
    char *in = wide_source ? reinterpret_cast<char *>(const_cast<wchar_t *>(n.wide[i].c_str()))
                           : const_cast<char *>(n.latin1[i].c_str());
    size_t inleft = wide_source ? (n.wide[i].size() + 1) * sizeof(wchar_t) : n.latin1[i].size() + 1;
    char *o = out;
    size_t outleft = sizeof out;
    failures += iconv(cd, &in, &inleft, &o, &outleft) == static_cast<size_t>(-1) && errno != EILSEQ;
    benchmark::DoNotOptimize(out);
    if (++i == kNames) i = 0;
  }
  iconv_close(cd);
  Finish(state, failures);
}

void BM_Baseline_LocToUtf8(benchmark::State &state) { Baseline(state, "UTF-8", "ISO-8859-1", false); }
void BM_Baseline_LocToWide(benchmark::State &state) { Baseline(state, "WCHAR_T", "ISO-8859-1", false); }
void BM_Baseline_WideToUtf8(benchmark::State &state) { Baseline(state, "UTF-8", "WCHAR_T", true); }

BENCHMARK(BM_Utf8ToWide)->Iterations(kNames);
BENCHMARK(BM_WideToUtf8)->Iterations(kNames);
BENCHMARK(BM_Baseline_WideToUtf8)->Iterations(kNames);
BENCHMARK(BM_WideToLoc)->ArgName("mb")->Arg(0)->Arg(1)->Iterations(kNames);
BENCHMARK(BM_LocToWide)->ArgName("mb")->Arg(0)->Arg(1)->Iterations(kNames);
BENCHMARK(BM_Baseline_LocToWide)->Iterations(kNames);
BENCHMARK(BM_LocToUtf8)->ArgName("QueryThenConvert")->Arg(0)->Arg(1)->Iterations(kNames);
BENCHMARK(BM_Baseline_LocToUtf8)->Iterations(kNames);

}  // namespace

int main(int argc, char **argv) {
  setlocale(LC_CTYPE, "en_US");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Names();  // built once, outside the timings
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

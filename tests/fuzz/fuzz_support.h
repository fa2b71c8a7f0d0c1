// fuzz_support.h: what the fuzz targets share: a reader that takes the
// shape of a run (splits, choices) from the front of the input, the check
// that stops a run on a broken contract, and the seeds.
//
// Seeds are written by the project's own writers. When KRV_FUZZ_SEEDS names
// a directory (scripts/run-fuzz sets it to the target's corpus), the
// target's LLVMFuzzerInitialize writes its seeds there before libFuzzer
// reads the corpus; without it nothing is written.

#ifndef TESTS_FUZZ_FUZZ_SUPPORT_H_
#define TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

// A broken contract: abort with the reason, so the run stops here.
[[noreturn]] inline void Broken(const char *what) {
  std::fprintf(stderr, "contract broken: %s\n", what);
  std::abort();
}
inline void Expect(bool ok, const char *what) {
  if (!ok) Broken(what);
}

// Takes bytes off the front of the input.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  size_t left() const { return size_; }
  uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  uint32_t U16() { return Byte() | static_cast<uint32_t>(Byte()) << 8; }
  uint32_t U24() { return U16() | static_cast<uint32_t>(Byte()) << 16; }
  // Up to n bytes.
  std::string Take(size_t n) {
    if (n > size_) n = size_;
    std::string out(reinterpret_cast<const char *>(data_), n);
    data_ += n;
    size_ -= n;
    return out;
  }
  std::string Rest() { return Take(size_); }

 private:
  const uint8_t *data_;
  size_t size_;
};

// A little-endian integer of `width` bytes.
inline std::string LE(uint64_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// `pieces` pieces of the rest of the input: first the cut lengths (three
// bytes each, taken modulo what is left), then the bytes; the last piece
// takes what is left.
inline std::vector<std::string> Cut(Input &in, size_t pieces) {
  std::vector<uint32_t> lengths;
  for (size_t i = 0; i + 1 < pieces; ++i) lengths.push_back(in.U24());
  const std::string text = in.Rest();
  std::vector<std::string> out;
  size_t at = 0;
  for (uint32_t length : lengths) {
    const size_t n = length % (text.size() - at + 1);
    out.push_back(text.substr(at, n));
    at += n;
  }
  out.push_back(text.substr(at));
  return out;
}

inline const char *SeedDir() {
  const char *dir = std::getenv("KRV_FUZZ_SEEDS");
  return dir != nullptr && dir[0] != '\0' ? dir : nullptr;
}

inline void WriteSeed(const char *name, const std::string &bytes) {
  const char *dir = SeedDir();
  if (dir == nullptr) return;
  const std::string path = std::string(dir) + "/seed-" + name;
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// Standard output is the listing of some decoders; a run keeps it quiet.
inline void QuietStdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) Broken("cannot quiet stdout");
}

}  // namespace fuzz

// Defines the initialiser that writes the seeds (see above).
#define KRV_FUZZ_SEEDS(writer)                                          \
  extern "C" int LLVMFuzzerInitialize(int *, char ***) {                \
    if (fuzz::SeedDir() != nullptr) writer();                           \
    return 0;                                                           \
  }

#endif  // TESTS_FUZZ_FUZZ_SUPPORT_H_

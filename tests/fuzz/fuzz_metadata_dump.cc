// fuzz_metadata_dump.cc: the metadata listing over a stream cut into
// blocks, as a metadata-only backup reads them. Contracts: every block is
// taken (0, or no memory), what a section holds across blocks is released
// at the end of the run (LeakSanitizer checks each run), and a run starts
// afresh after ReleaseDumpName.
//
// Input: the number of blocks, the cut lengths (three bytes each), the
// stream.

#include "client_metadata_dump.h"
#include "fuzz_support.h"
#include "sidf_seed_writer.h"

namespace {

void WriteSeeds() {
  const std::string one = fuzz::SeedDataSet("/vol/dir/file", "abc");
  const std::string two = one + fuzz::SeedDataSet("/vol/dir/other", std::string(300, '\x13'));
  fuzz::WriteSeed("one", std::string(1, '\x01') + one);
  // Three blocks cut inside sections.
  fuzz::WriteSeed("cut", std::string("\x02\x07\x00\x00\x29\x00\x00", 7) + two);
}

}  // namespace

KRV_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = (fuzz::QuietStdout(), true);
  (void)quiet;
  if (size > 1u << 20) return 0;
  fuzz::Input in(data, size);
  const size_t blocks = 1 + in.Byte() % 8;
  for (const std::string &piece : fuzz::Cut(in, blocks)) {
    // Each block in a buffer of exactly its bytes.
    std::vector<uint8_t> block(piece.begin(), piece.end());
    const uint32_t rc = MetadataDump(block.empty() ? nullptr : block.data(),
                                     static_cast<uint32_t>(block.size()));
    fuzz::Expect(rc == 0 || rc == METADATA_DUMP_NO_MEMORY, "a block is taken");
  }
  ReleaseDumpName();
  return 0;
}

// fuzz_options.cc: the option library's configuration file and command
// line over a table of every value type. The file part of the input goes
// into a configuration file, the rest is the command line. Contracts: the
// parse ends, every string variable stays terminated inside its buffer, the
// error text inside its 257 bytes, and a handler gets terminated text.
//
// Seeds: configuration files the library's writer wrote for the same
// table, with the command line that set the values.

#include <unistd.h>

#include "cmdline.h"
#include "fuzz_support.h"

namespace {

// The single instance v is the target of every value row in kTable, so its members must keep their
// addresses and widths. Start zeroes it before each use, and CheckResult then reads the two string
// buffers directly.
struct Values {
  uint16_t on, off;
  char c;
  uint8_t uc;
  int8_t sc;
  uint16_t us;
  int16_t ss;
  uint32_t ui, level, hui;
  int32_t si, opt;
  uint64_t ul, ull, hull;
  int64_t sl, sll;
  char text[16];
  char path[1023];
} v;

// Runs strlen over the value and over each remaining argument, so text without a terminator shows
// up as a read past its buffer when a sanitizer is active. The rows -w, -o, -t and --* all share
// it.
char *Handler(CmdLineHandlerParams *params) {
  if (params->valueText != nullptr) (void)std::strlen(params->valueText);
  for (int32_t i = 0; params->remainingArgs != nullptr && i < params->remainingCount; ++i)
    (void)std::strlen(params->remainingArgs[i]);
  return nullptr;
}

const char *Message(uint32_t) { return "help text"; }

// The variable addresses go through an untyped field, so the compiler won't notice a CL_ type flag
// that disagrees with its member's width; change both together. String rows put the buffer size
// where the CL_RANGE row puts its lower bound, 1, with 32 as the upper one. The table is passed
// without a count, so the all-null row must stay last.
const CmdLineSwitch kTable[] = {
    {"-h", "--help", CL_HELP, nullptr, nullptr, 0, 0, 1, 0, 0},
    {nullptr, "--on", CL_BOOLEAN, nullptr, &v.on, 0, 0, 1, 0, 0},
    {"-f", nullptr, CL_BOOLEAN, nullptr, &v.off, 0, 0, 0, 0, 0},
    {"-w", "--word", CL_SWITCH, Handler, nullptr, 0, 0, 0, 0, 0},
    {nullptr, "--c", CL_VALUE | CL_CHAR, nullptr, &v.c, 0, 0, 0, 0, 0},
    {"-u", "--uc", CL_VALUE | CL_UCHAR, nullptr, &v.uc, 0, 0, 0, 0, 0},
    {nullptr, "--sc", CL_VALUE | CL_SCHAR | CL_HEX, nullptr, &v.sc, 0, 0, 0, 0, 0},
    {nullptr, "--us", CL_VALUE | CL_USHORT, nullptr, &v.us, 0, 0, 0, 0, 0},
    {nullptr, "--ss", CL_VALUE | CL_SHORT, nullptr, &v.ss, 0, 0, 0, 0, 0},
    {nullptr, "--ui", CL_VALUE | CL_UINT, nullptr, &v.ui, 0, 0, 0, 0, 0},
    {"-l", "--level", CL_VALUE | CL_UINT | CL_RANGE, nullptr, &v.level, 1, 32, 0, 0, 0},
    {nullptr, "--hui", CL_VALUE | CL_UINT | CL_HEX, nullptr, &v.hui, 0, 0, 0, 0, 0},
    {nullptr, "--si", CL_VALUE | CL_INT, nullptr, &v.si, 0, 0, 0, 0, 0},
    {"-o", "--opt", CL_OPTIONAL_VALUE | CL_INT, Handler, &v.opt, 0, 0, 0, 0, 0},
    {nullptr, "--ul", CL_VALUE | CL_ULONG, nullptr, &v.ul, 0, 0, 0, 0, 0},
    {nullptr, "--ull", CL_VALUE | CL_ULONGLONG, nullptr, &v.ull, 0, 0, 0, 0, 0},
    {nullptr, "--hull", CL_VALUE | CL_ULONGLONG | CL_HEX, nullptr, &v.hull, 0, 0, 0, 0, 0},
    {nullptr, "--sl", CL_VALUE | CL_LONG, nullptr, &v.sl, 0, 0, 0, 0, 0},
    {nullptr, "--sll", CL_VALUE | CL_LONGLONG, nullptr, &v.sll, 0, 0, 0, 0, 0},
    {"-t", "--text", CL_VALUE | CL_STRING, Handler, v.text, sizeof(v.text), 0, 0, 0, 0},
    {nullptr, "--DebugFileName", CL_VALUE | CL_STRING, nullptr, v.path, sizeof(v.path), 0, 0, 0, 0},
    {nullptr, "--*", CL_SWITCH | CL_HIDDEN, Handler, nullptr, 0, 0, 0, 0, 0},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

std::string ConfigPath() {
  // Computed once per process, and the process id keeps parallel fuzzers out of each other's file.
  // With TMPDIR unset or empty and process id 4321 the result is /tmp/fuzz_options.4321.conf.
  static const std::string path = [] {
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/fuzz_options." +
           std::to_string(getpid()) + ".conf";
  }();
  return path;
}

bool Start(const std::string &path) {
  // Drops the state of an earlier round first, which lets WriteSeeds call Start repeatedly without
  // its own clean-up in between. The callers keep path alive until their final CmdLineDeInit,
  // because info carries only a pointer to its characters.
  CmdLineDeInit();
  CmdLineProgramInfo info{};
  info.programName = "fuzz";
  info.configFilePath = path.c_str();
  info.getMessageText = Message;
  for (int32_t &word : info.helpWords) word = -1;
  if (CmdLineInit(&info) != 0) return false;
  // Zeroed buffers also count as terminated, so CheckResult holds for input that sets no string at
  // all.
  std::memset(&v, 0, sizeof v);
  return CmdLineRegisterSwitches(kTable) == 0;
}

void CheckResult(const CmdLineResult &result) {
  fuzz::Expect(v.text[sizeof v.text - 1] == '\0' || std::memchr(v.text, 0, sizeof v.text),
               "string value terminated in its buffer");
  fuzz::Expect(std::memchr(v.path, 0, sizeof v.path) != nullptr, "path value terminated");
  // A null optionText is accepted as having no text. Otherwise a zero must turn up within the
  // first 257 bytes, which allows at most 256 characters.
  if (result.optionText != nullptr)
    fuzz::Expect(std::memchr(result.optionText, 0, 257) != nullptr, "error text terminated");
}

void WriteSeeds() {
  // Several values need the full width or sign of their type: 65000 doesn't fit a signed 16-bit
  // number, 4000000000 doesn't fit a signed 32-bit one, and 18446744073709551615 is the largest
  // 64-bit value.
  const char *const lines[] = {
      "fuzz --on -u 200 --sc=-5 --us 65000 --ss -3 --ui 4000000000 -l 7 --hui DEADBEEF",
      "fuzz --si=-2000000000 --ul 18446744073709551615 --hull FEDCBA9876543210 --sll -5",
      "fuzz -t \"two words\" --DebugFileName=/var/opt/a:b -o 3 -fw --c Z",
  };
  const std::string path = ConfigPath();
  int n = 0;
  for (const char *line : lines) {
    if (!Start(path)) continue;
    CmdLineProcessDataByCmdLine(line, CL_PROCESS_STARTUP | CL_PROCESS_WRITE_CONFIG);
    std::string written;
    // If the file can't be opened, written stays empty and the seed still carries its command
    // line.
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) written.append(buffer, got);
      std::fclose(f);
    }
    // The shape byte, the file, a zero, then the command line.
    fuzz::WriteSeed(std::to_string(n++).c_str(), std::string(1, '\x03') + written + '\0' + line);
  }
  CmdLineDeInit();
  unlink(path.c_str());
}

}  // namespace

KRV_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = (fuzz::QuietStdout(), true);
  (void)quiet;
  if (size > 16384) return 0;
  fuzz::Input in(data, size);
  const uint8_t shape = in.Byte();
  const std::string rest = in.Rest();
  const size_t cut = rest.find('\0');
  const std::string file = rest.substr(0, cut);
  // The npos test matters because npos + 1 wraps to 0, which would make the whole file text the
  // command line too. Without a zero byte, everything after the shape byte is the file and the
  // command line is just the program name.
  std::string line = cut == std::string::npos ? "fuzz" : rest.substr(cut + 1);
  // Further zero bytes become spaces, since c_str() would otherwise end the command line at the
  // first of them.
  for (char &c : line)
    if (c == '\0') c = ' ';
  const std::string path = ConfigPath();
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  if (!Start(path)) fuzz::Broken("the table registers");
  const uint32_t flags = (shape & 1) ? CL_PROCESS_STARTUP : 0;
  // Bit 1 of shape adds a pass over the file before the command line, and bit 0 sets the startup
  // flag for both passes. Seeds use 3, which turns on both. The two passes share one registration
  // and one v, so values from the file are still there when the command line is parsed.
  if (shape & 2) CheckResult(CmdLineProcessDataByFile(flags));
  CheckResult(CmdLineProcessDataByCmdLine(line.c_str(), flags));
  CmdLineDeInit();
  unlink(path.c_str());
  return 0;
}

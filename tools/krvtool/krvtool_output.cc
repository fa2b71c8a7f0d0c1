// krvtool_output.cc: how names reach krvtool's lists. Another tool reads
// these lists line by line and copies or deletes what they name, so a name
// must never read as two lines or as a different name: control characters
// and the backslash are escaped, in one fixed form.

#include <errno.h>
#include <stdio.h>

#include <string>

#include "krvtool_flow.h"
#include "krvtool_settings.h"

namespace {

int g_writeError = 0;

}  // namespace

void AppendEscapedName(std::string *out, const char *name, size_t length) {
  static const char kOctal[] = "01234567";
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '\\') {
      out->append("\\\\");
    } else if (c < 0x20 || c == 0x7F) {
      const char escaped[4] = {'\\', kOctal[c >> 6], kOctal[(c >> 3) & 7], kOctal[c & 7]};
      out->append(escaped, 4);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

FILE *KrvtoolListOutput(void) {
  return krvtoolSettings.outputFile != nullptr ? krvtoolSettings.outputFile : stdout;
}

bool WriteKrvtoolName(FILE *out, const char *prefix, const char *name, size_t length) {
  // One buffer per line keeps the line whole in the stdio buffer.
  static std::string line;
  line.clear();
  line.append(prefix);
  AppendEscapedName(&line, name, length);
  line.push_back('\n');
  if (fwrite(line.data(), 1, line.size(), out) == line.size()) return true;
  if (g_writeError == 0) g_writeError = errno != 0 ? errno : EIO;
  return false;
}

int KrvtoolOutputError(void) { return g_writeError; }

bool FlushKrvtoolOutputs(void) {
  KrvtoolSettings &s = krvtoolSettings;
  bool ok = true;
  for (FILE *f : {stdout, s.outputFile, s.metaOutputFile, s.deleteListFile}) {
    if (f == nullptr) continue;
    if (fflush(f) != 0 || ferror(f)) {
      if (g_writeError == 0) g_writeError = errno != 0 ? errno : EIO;
      ok = false;
    }
  }
  return ok;
}

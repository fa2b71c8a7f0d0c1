// vorntest_settings.cc: the defaults of vorntest's settings and the
// handling of the password record.

#include "vorntest_settings.h"

#include <string.h>
#include <unistd.h>

// Holds the one settings record and sets it to its start state. The reset wipes the password,
// zeroes the record and then fills in the defaults that are not zero, so it must run before
// switches are parsed or it discards their values.
VorntestSettings vorntestSettings;

void ResetVorntestSettings(void) {
  ForgetVorntestPassword();
  VorntestSettings &s = vorntestSettings;
  s = VorntestSettings{};
  // gethostname need not terminate a name that fills the buffer.
  if (gethostname(s.serverName, sizeof(s.serverName)) != 0) s.serverName[0] = '\0';
  s.serverName[sizeof(s.serverName) - 1] = '\0';
  s.readSize = VORNTEST_DEFAULT_READ_SIZE;
  strcpy(s.logFileName, VORNTEST_DEFAULT_LOG_FILE);
  s.waitOnExit = 1;
  s.bucketCount = VORNTEST_DEFAULT_BUCKET_COUNT;
  s.maxBucketValue = VORNTEST_DEFAULT_MAX_BUCKET;
  s.minBucketValue = 0;
  s.goOn = true;
  s.continueRun = true;
  s.passes = 1;
  s.lowerFactor = 0.9;
  s.upperFactor = 1.1;
  s.groupLength = VORNTEST_DEFAULT_GROUP_LENGTH;
  strcpy(s.averageFileName, VORNTEST_DEFAULT_AVERAGE_FILE);
}

void SetVorntestPassword(const char *text) {
  VorntestPassword &p = vorntestSettings.password;
  explicit_bzero(&p, sizeof(p));
  // Null gives length 0 and an empty record. Longer text is cut at 126, which leaves at least two
  // zero bytes in the 128-byte text. The source must not lie inside the record, which is already
  // wiped here.
  size_t length = text != nullptr ? strnlen(text, VORNTEST_PASSWORD_MAX) : 0;
  if (length > 0) memcpy(p.text, text, length);
  p.length = static_cast<uint16_t>(length);
}

void ForgetVorntestPassword(void) {
  explicit_bzero(&vorntestSettings.password, sizeof(vorntestSettings.password));
  explicit_bzero(vorntestSettings.passwordSwitch, sizeof(vorntestSettings.passwordSwitch));
}

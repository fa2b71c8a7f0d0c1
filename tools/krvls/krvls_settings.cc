// krvls_settings.cc: the defaults of krvls's settings.

#include "krvls_settings.h"

KrvlsSettings krvlsSettings;

void ResetKrvlsSettings(void) {
  KrvlsSettings &s = krvlsSettings;
  s = KrvlsSettings{};
  s.options.optionsValid = 1;
  s.listDirectories = 1;
}

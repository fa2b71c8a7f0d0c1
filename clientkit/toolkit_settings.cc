// toolkit_settings.cc: the toolkit's process globals and their setters.

#include "toolkit_settings.h"

#include <string.h>

extern "C" {

// Holds the settings and run state shared by the whole process, with setters for two of them.
ToolkitSettings toolkitSettings;
int32_t toolkitDebugLevel = 0;
char moduleName[TOOLKIT_MODULE_NAME_SIZE];
int32_t toolkitEngineNesting = 0;
volatile sig_atomic_t toolkitInterrupted = 0;
uint32_t toolkitDataSetErrors = 0;

void SetDebugLevel(int32_t level) { toolkitDebugLevel = level; }

void SetModuleName(const char *name) {
  if (name == nullptr) return;
  strncpy(moduleName, name, sizeof(moduleName) - 1);
  // strncpy writes no terminator when the name fills the buffer.
  moduleName[sizeof(moduleName) - 1] = '\0';
}

}  // extern "C"

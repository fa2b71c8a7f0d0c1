// debug_log_internal.h: what the debug log's units share inside vorn_core.
// Not installed; tests include it for the directory-root seam.

#ifndef VORN_CORE_DEBUG_LOG_INTERNAL_H_
#define VORN_CORE_DEBUG_LOG_INTERNAL_H_

#include <cstdint>
#include <string>

namespace vorn_debug {

constexpr const char *kModuleName = "vornfs";

// Sends a finished line (ending in a line feed) to standard output with
// KrvDebug2 0x2000 and to the log file with 0x4000. The file pointer is read
// under the write mutex.
void EmitLine(const char *line);

// Low 32 bits of the calling thread's identifier.
uint32_t ThreadColumn();

// The base name the log now uses (the handler of the file-name switch moves
// the log from it and then records the new one).
std::string CurrentBase();
void SetCurrentBase(const char *base);

// Prefix put before the fixed log directories ("" in production). Tests point
// it at a temporary directory so that nothing is created under /var.
void SetDirectoryRoot(const char *root);

}  // namespace vorn_debug

#endif  // VORN_CORE_DEBUG_LOG_INTERNAL_H_

// logs_internal.h: what the temporary-file units share: the two private
// directories, the check that makes one safe to use, and the record of the
// numbered files this process holds open.
//
// Thread-safety: the directory in use is an atomic index. DirectoryMutex()
// serialises the making and removing of numbered files, and guards the
// live-file record.

#ifndef VORN_CORE_LOGS_LOGS_INTERNAL_H_
#define VORN_CORE_LOGS_LOGS_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "temp_file.h"

namespace vornlogs {

constexpr uint8_t kDirectoryCount = 2;
constexpr size_t kTempNameSize = 16;  // "vorn$temp.FFF" and its NUL

// The index of the directory in use and the path of a directory.
uint8_t CurrentDirectory();
const char *DirectoryPath(uint8_t index);

// A descriptor of the directory when it is safe to put files in: a real
// directory (not reached through a symbolic link) owned by the effective
// user; its mode is made 0700. Creates it (0700) when missing and asked to.
// -1 otherwise.
int OpenPrivateDirectory(const char *path, bool create);

// "vorn$temp." and the number as three upper-case hexadecimal digits.
void TempFileName(uint32_t number, char (&name)[kTempNameSize]);

std::mutex &DirectoryMutex();
// Under DirectoryMutex().
void MarkLive(uint8_t directory, uint32_t number, bool live);
bool IsLive(uint8_t directory, uint32_t number);

}  // namespace vornlogs

#ifdef KRV_LOGS_TEST_HOOKS
// Points the two directories elsewhere and puts the first in use (tests).
extern "C" void TempDirectory_SetPathsForTesting(const char *primary, const char *alternate);
#endif

#endif  // VORN_CORE_LOGS_LOGS_INTERNAL_H_

// restore_rights_internal.h: what the trustee and volume-restriction
// decoders share: the walk over the section the restore step framed, the
// data set's name for the error log, and the stream's 2-byte names.
//
// A framed section is complete: a field that runs past its end is a
// malformed stream (VORN_ERR_INVALID_DATA), never a request for more bytes,
// so no decoder leaves the step waiting on a section whose bytes it no
// longer owns.

#ifndef VORN_RESTORE_RESTORE_RIGHTS_INTERNAL_H_
#define VORN_RESTORE_RESTORE_RIGHTS_INTERNAL_H_

#include <stdint.h>

#include <string>

#include "backup_job.h"
#include "restore_options.h"
#include "sidf_fields.h"

namespace restore_rights {

constexpr uint32_t kMessageNoField = 29;  // "... cannot get the field for %1$s ..."

// Fields of [sectionStart, sectionEnd), one after another.
class SectionWalk {
 public:
  explicit SectionWalk(const DataSetRecord *dataSet);
  // 0 with the next field; VORN_ERR_INVALID_DATA when the bytes left hold
  // no whole field (also at the end without a closing field); the reader's
  // code for a field no coding uses.
  uint32_t Next(KRDFFieldInfo *field);

 private:
  const uint8_t *position_;
  const uint8_t *end_;
};

// The little-endian value of the field's first min(size, width) bytes.
uint64_t FieldValue(const KRDFFieldInfo &field, uint32_t width);

// The data set's name as the error log shows it: its own name, else its
// first decoded path, else "<Unknown>".
std::string DisplayName(const DataSetRecord *dataSet);
// Catalogue message n with the arguments to the connection's error log.
void LogToConnection(const DataSetRecord *dataSet, uint32_t extraSize, uint32_t number, ...);
// Message 29 for a field that could not be read.
void LogFieldFailure(const DataSetRecord *dataSet, uint32_t code);

// A 2-byte name of the stream as UTF-16 units without terminator: false
// for an odd size, an empty name, a 0 unit before the end (only trailing 0
// units end a name), a control character or an unpaired surrogate - names
// that could not reach a request as they were backed up.
bool ReadStreamName(const uint8_t *bytes, uint64_t size, std::u16string *name);
// The units as a wide string (surrogate pairs joined).
std::wstring WideFromUtf16(const std::u16string &name);
// The name in UTF-8 (exact, every plane) and in the server's code set
// ("NULL" when it cannot be had), for requests and messages.
bool Utf8FromUtf16(const std::u16string &name, std::string *utf8);
std::string LocalName(const std::u16string &name);

// True when the restoring user may change rights a volume keeps (trustees,
// quotas): the daemon makes those changes with its own rights.
bool MayChangeVolumeRights(const DataSetRecord *dataSet);

// The quota call in use (RESTORE_InstallOptionCalls); never NULL, its
// entry may be.
const RestoreOptionCalls *RestoreOptionCallsInUse();
// Says once per installation, in the debug log, that a unit is absent.
enum AbsentUnit { kAbsentNameConversion = 0, kAbsentQuota = 1 };
void SayAbsentOnce(AbsentUnit unit, const char *text);

}  // namespace restore_rights

#endif  // VORN_RESTORE_RESTORE_RIGHTS_INTERNAL_H_

// quillpost_internal.h: what the mail-database support's units share.

#ifndef VORN_QUILLPOST_QUILLPOST_INTERNAL_H_
#define VORN_QUILLPOST_QUILLPOST_INTERNAL_H_

#include <cwchar>

struct DataSetRecord;

namespace quillpost {

// The wide volume and path separators of the data set's name space (a
// UTF-8 name space counts as its wide twin); false for an unknown one.
bool SeparatorsOf(const DataSetRecord *dataSet, wchar_t *volume, wchar_t *path);

}  // namespace quillpost

#endif  // VORN_QUILLPOST_QUILLPOST_INTERNAL_H_

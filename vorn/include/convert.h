/*
 * convert.h: the agent's shared small services in one include: text
 * conversions (convert_text.h), wide strings (uni_string.h), times
 * (convert_time.h), name-space maps and separators (convert_name_space.h),
 * bitmaps, searches and string operations (convert_memory.h). All come from
 * the static library vorn_convert.
 */
#ifndef VORN_INCLUDE_CONVERT_H_
#define VORN_INCLUDE_CONVERT_H_

#include "convert_memory.h"
#include "convert_name_space.h"
#include "convert_text.h"
#include "convert_time.h"
#include "uni_string.h"

#endif  /* VORN_INCLUDE_CONVERT_H_ */

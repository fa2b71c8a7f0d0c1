/* krvut.h: the framework utility library libkrvut, as the agent, the daemon
 * and the clients call it.
 *
 * Conventions of every call:
 * 1. Entry points are C functions; no exception leaves the library.
 * 2. Calls that can fail answer a 32-bit code: 0 for success, else one of
 *    the UTIL_ERR_* codes of krvut_codes.h. Results go to out-parameters;
 *    an out-parameter is only written as its comment says.
 * 3. Anything the library allocates comes from the system allocator and is
 *    released with free() or QZKRFreeString, unless a call says otherwise.
 * 4. Every parser checks the bytes it is given against their stated size
 *    and never reads or writes outside them.
 * 5. No call keeps state between calls; the library may be used from any
 *    number of threads on distinct data.
 *
 * Families: krvut_names.h (name lists, ordered lists), krvut_strings.h
 * (name spaces, strings by width, paths, matching), krvut_time.h (times,
 * CRC, code texts), sidf_fields.h (SIDF field coding), krvut_archive.h
 * (archive header information and record headers), krvut_extension.h
 * (extension records of resource and scan information).
 */
#ifndef INCLUDE_KRVUT_H_
#define INCLUDE_KRVUT_H_

#include "krvut_archive.h"
#include "krvut_codes.h"
#include "krvut_extension.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "krvut_time.h"
#include "sidf_fields.h"

#endif /* INCLUDE_KRVUT_H_ */

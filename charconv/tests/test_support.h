// test_support.h: puts the library into a known code set and locale for a
// test.  Each test runs in a process of its own (ctest), so the process
// locale a test sets does not reach another one.

#ifndef CHARCONV_TESTS_TEST_SUPPORT_H_
#define CHARCONV_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <locale.h>

#include <string>
#include <vector>

#include "charconv.h"

namespace charconv_test {

// locale: an LC_CTYPE locale name; codeset: the library's code set;
// mb: the host's KRUseMbFunctions.
inline void UseCodeset(const char *locale, const char *codeset, uint32_t mb) {
  ASSERT_NE(setlocale(LC_CTYPE, locale), nullptr) << "locale " << locale << " not installed";
  KRUseMbFunctions = mb;
  ASSERT_EQ(KRInitUniLibrary(codeset), 0) << codeset;
}

// KRuni2loc/KRuni2locNoMap/KRloc2utf8... through a size query and a heap
// buffer of exactly that size (so AddressSanitizer sees any overrun).
using ToBytes = uint32_t (*)(char *, uint64_t *, const wchar_t *, void *, void *);
using FromBytes = uint32_t (*)(wchar_t *, uint64_t *, const char *, void *, void *);

inline uint32_t ToBytesExact(ToBytes fn, const wchar_t *src, std::string *out) {
  uint64_t size = 0;
  uint32_t rc = fn(nullptr, &size, src, nullptr, nullptr);
  if (rc != 0) return rc;
  std::vector<char> buf(size);
  rc = fn(buf.data(), &size, src, nullptr, nullptr);
  if (rc == 0) out->assign(buf.data());
  return rc;
}

inline uint32_t FromBytesExact(FromBytes fn, const char *src, std::wstring *out) {
  uint64_t size = 0;
  uint32_t rc = fn(nullptr, &size, src, nullptr, nullptr);
  if (rc != 0) return rc;
  std::vector<wchar_t> buf(size);
  rc = fn(buf.data(), &size, src, nullptr, nullptr);
  if (rc == 0) out->assign(buf.data());
  return rc;
}

}  // namespace charconv_test

#endif  // CHARCONV_TESTS_TEST_SUPPORT_H_

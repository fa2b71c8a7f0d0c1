// value_convert.cc: converts a switch's value text into the program's
// variable by the row's value type, and the range test.
//
// Decimal texts are read the way atoi/atol/atoll read them (blanks, sign,
// digits up to the first other character, 0 when there are none, no error);
// hexadecimal texts through hexatoll. Stores go through memcpy because the
// caller's variable need not be aligned for the width written.

#include <cstdlib>
#include <cstring>

#include "cmdline_internal.h"

namespace {

// atoi and atol without their undefined behaviour on overflow: the
// conversion that glibc performs, kept to the width asked for.
int64_t ReadDecimal64(const char *text) { return strtoll(text, nullptr, 10); }
// Unsigned 64-bit rows read the full unsigned range, so that every value
// the writer puts in a file ("%llu") reads back; "-1" still gives all ones.
int64_t ReadUnsignedDecimal64(const char *text) {
  return static_cast<int64_t>(strtoull(text, nullptr, 10));
}
int32_t ReadDecimal32(const char *text) {
  return static_cast<int32_t>(static_cast<uint32_t>(strtol(text, nullptr, 10)));
}

template <typename T>
void Store(void *to, T value) {
  memcpy(to, &value, sizeof(value));
}

}  // namespace

extern "C" {

unsigned char inHexRange(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return 255;
}

uint64_t hexatoull(const char *text) {
  if (text == nullptr) return 0;
  uint64_t value = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    unsigned char digit = inHexRange(*p);
    if (digit == 255) return 0;
    // Refuse every wrap, not only those that happen to come out smaller.
    if (value > (UINT64_MAX - digit) / 16) return 0;
    value = value * 16 + digit;
  }
  return value;
}

int64_t hexatoll(const char *text) {
  if (text == nullptr) return 0;
  if (text[0] == '-') return static_cast<int64_t>(0 - hexatoull(text + 1));
  return static_cast<int64_t>(hexatoull(text));
}

}  // extern "C"

namespace optlib {

int32_t StoreValue(CmdLineSwitch *row, const char *text) {
  const bool hex = (row->flags & CL_HEX) != 0;
  int64_t compared = 0;
  switch (TypeOf(*row)) {
    case CL_INT:
    case CL_UINT:
    case CL_SHORT:
    case CL_USHORT:
    case CL_UCHAR:
    case CL_SCHAR: {
      int32_t v = hex ? static_cast<int32_t>(static_cast<uint32_t>(hexatoll(text)))
                      : ReadDecimal32(text);
      uint32_t t = TypeOf(*row);
      if (t == CL_INT || t == CL_UINT)
        Store(row->value, v);
      else if (t == CL_SHORT || t == CL_USHORT)
        Store(row->value, static_cast<uint16_t>(static_cast<uint32_t>(v)));
      else
        Store(row->value, static_cast<uint8_t>(static_cast<uint32_t>(v)));
      compared = v;
      break;
    }
    case CL_LONG:
    case CL_ULONG:
    case CL_LONGLONG:
    case CL_ULONGLONG: {
      uint32_t t = TypeOf(*row);
      bool isUnsigned = t == CL_ULONG || t == CL_ULONGLONG;
      int64_t v = hex ? hexatoll(text)
                      : isUnsigned ? ReadUnsignedDecimal64(text) : ReadDecimal64(text);
      Store(row->value, v);
      compared = v;
      break;
    }
    case CL_CHAR:
      Store(row->value, text[0]);
      break;
    case CL_STRING: {
      // minimum >= 1 is guaranteed at registration.
      size_t size = static_cast<size_t>(row->minimum);
      size_t len = strlen(text);
      char *buffer = static_cast<char *>(row->value);
      size_t keep = len < size - 1 ? len : size - 1;
      memcpy(buffer, text, keep);
      memset(buffer + keep, 0, size - keep);
      row->maximum = len > INT32_MAX ? INT32_MAX : static_cast<int32_t>(len);
      break;
    }
    default:
      break;
  }
  if ((row->flags & CL_RANGE) != 0 && (compared < row->minimum || compared > row->maximum))
    return CL_ERR_RANGE;
  return 0;
}

void StripQuotes(char *text) {
  if (text == nullptr || (text[0] != '"' && text[0] != '\'')) return;
  char *close = strchr(text + 1, text[0]);
  if (close == nullptr) return;
  size_t n = static_cast<size_t>(close - (text + 1));
  memmove(text, text + 1, n);
  text[n] = '\0';
}

}  // namespace optlib

// login_name.cc: the forms of a login name that the check tries when the
// name is not in the password database as given.

#include <charconv.h>

#include <vector>

#include "auth_internal.h"
#include "vorn_error.h"

namespace vorn_auth {

// Derives other spellings of a login name: the first component of a directory name without its
// attribute type, and the local-encoding form of a UTF-8 name. With separator '.',
// ".cn=alice.o=org" is read from index 1 up to 9, which gives "cn=alice" and then "alice".
std::string ReduceDirectoryName(const std::string &name, char separator) {
  size_t start = !name.empty() && name[0] == separator ? 1 : 0;
  size_t end = name.find(separator, start);
  std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t equals = part.find('=');
  if (equals != std::string::npos) part.erase(0, equals + 1);
  return part;
}

uint32_t ConvertUTF8NameToLocal(const std::string &name, std::string *local) {
  uint64_t characters = 0;
  if (KRutf82uni(nullptr, name.c_str(), &characters) != 0) return VORN_ERR_INVALID_PATH;
  std::vector<wchar_t> wide(characters + 1);
  uint64_t room = characters + 1;
  if (KRutf82uni(wide.data(), name.c_str(), &room) != 0) return VORN_ERR_INVALID_PATH;
  wide[characters] = L'\0';

  uint64_t bytes = 0;
  // A count of 0 is refused as well, so an empty result is an error; *local is written only after
  // both conversions have succeeded.
  if (KRuni2loc(nullptr, &bytes, wide.data(), nullptr, nullptr) != 0 || bytes == 0)
    return VORN_ERR_INVALID_PATH;
  std::vector<char> converted(bytes + 1);
  uint64_t capacity = bytes + 1;
  if (KRuni2loc(converted.data(), &capacity, wide.data(), nullptr, nullptr) != 0)
    return VORN_ERR_INVALID_PATH;
  converted[bytes] = '\0';
  local->assign(converted.data());
  return 0;
}

}  // namespace vorn_auth

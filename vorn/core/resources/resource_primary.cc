// resource_primary.cc: the resource of the resource list that holds a path
// (the longest leading part of it, in whole components, that a resource
// carries as its name). The backup path, the restore path and the
// file-system layer's volume query all ask it.
//
// The list is read under "VORN Resource List Lock" only; the matched name
// is copied out before the lock is released.

#include <cstring>
#include <cwchar>
#include <string>

#include "krvut_names.h"
#include "krvut_strings.h"
#include "resource_list.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

template <typename Char>
Char PathSeparator(int32_t nameSpace) {
  return MapToAsciiNameSpace(nameSpace) == 1 ? Char(':') : Char('/');
}

template <typename Char>
Char *CopyToAgent(const std::basic_string<Char> &text) {
  Char *out = static_cast<Char *>(MemAlloc((text.size() + 1) * sizeof(Char)));
  if (out != nullptr) {
    memcpy(out, text.data(), text.size() * sizeof(Char));
    out[text.size()] = Char(0);
  }
  return out;
}

// The longest leading part of `path`, in whole components, that a resource
// carries as its name; `find` runs under the lock and answers the matched
// name. 0, VORN_ERR_INVALID_PATH, or the lock's failure.
template <typename Char, typename Find>
uint32_t Walk(std::basic_string<Char> copy, Char separator, bool stripEnd, Find find,
              std::basic_string<Char> *found) {
  if (stripEnd && copy.size() > 1 && copy.back() == separator) copy.pop_back();
  uint32_t status = LockResourceList();
  if (status != 0) return status;
  status = VORN_ERR_INVALID_PATH;
  for (bool last = false;;) {
    if (!copy.empty() && find(copy, found)) {
      status = 0;
      break;
    }
    if (last) break;
    size_t at = copy.rfind(separator);
    if (at == std::basic_string<Char>::npos) break;
    if (at == 0) {
      copy.assign(1, separator);  // the root is tried once, last
      last = true;
    } else {
      copy.resize(at);
    }
  }
  UnlockResourceList();
  return status;
}

}  // namespace

extern "C" wchar_t *GetPrimaryResourceUni(const wchar_t *const *path, int32_t nameSpace,
                                          wchar_t **resourceName) {
  if (resourceName != nullptr) *resourceName = nullptr;
  if (path == nullptr || *path == nullptr) return nullptr;
  bool whole = nameSpace == QZKR_NAME_SPACE_RESOURCE;
  int32_t ns = whole ? 2 : nameSpace;
  std::wstring found;
  auto find = [](const std::wstring &name, std::wstring *out) {
    const ResourceEntry *entry = GetResourceByUniName(name.c_str());
    if (entry == nullptr) return false;
    *out = entry->uniName;
    return true;
  };
  uint32_t status;
  try {
    status = Walk<wchar_t>(*path, PathSeparator<wchar_t>(ns), !whole, find, &found);
  } catch (...) {
    return nullptr;
  }
  if (status != 0) return nullptr;
  wchar_t *copy = CopyToAgent(found);
  if (resourceName != nullptr) *resourceName = copy;
  return copy;
}

extern "C" uint32_t GetPrimaryResource(const char *path, int32_t nameSpace, char **resourceName) {
  if (resourceName == nullptr || path == nullptr) return VORN_ERR_INVALID_PARAMETER;
  *resourceName = nullptr;
  bool whole = nameSpace == QZKR_NAME_SPACE_RESOURCE;
  int32_t ns = whole ? 0 : nameSpace;
  std::string found;
  auto find = [](const std::string &name, std::string *out) {
    const ResourceEntry *entry = GetResourceByName(name.c_str());
    if (entry == nullptr) return false;
    *out = entry->name;
    return true;
  };
  uint32_t status;
  try {
    status = Walk<char>(path, PathSeparator<char>(ns), !whole, find, &found);
  } catch (...) {
    return VORN_ERR_OUT_OF_MEMORY;
  }
  if (status != 0) return status;
  *resourceName = CopyToAgent(found);
  return *resourceName != nullptr ? 0 : VORN_ERR_OUT_OF_MEMORY;
}


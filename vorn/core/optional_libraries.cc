// optional_libraries.cc: the libraries the agent binds at run time. Each is
// bound once at start-up and released at shutdown; a missing library or
// symbol only disables its own feature (the pointers stay null).
//
// The user-name library may also be bound by a connect on any thread, so its
// binding and release run under one mutex and bind at most once.

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "agent_globals.h"
#include "debug_log.h"
#include "pelk.h"

namespace {

// Opens shared libraries with dlopen and publishes their functions as pointers in global
// structures. An import returns at once when its library is already bound, and it delivers the
// full set of a library's functions or none: one missing symbol clears what was stored and closes
// the handle. The unload functions clear the pointers before dlclose and do nothing harmful when
// nothing was bound. For the KUV library just the handle is kept here, and no symbol is looked up.
constexpr const char *kQLPLibrary = "/opt/corvane/lib64/libqlpid.so";
constexpr const char *kACLLibrary = "libacl.so.1";
constexpr const char *kExt2Library = "libe2p.so.2";
constexpr const char *kWEXLibrary = "/usr/lib64/libwex_misc.so";
constexpr const char *kKUVLibrary = "/opt/corvane/lib64/libkuv.so";
constexpr const char *kKUVFallback = "libkuv.so";

// The position in this table is the slot in ACLApi.symbols: acl_get_file goes to slot 0 and
// acl_get_fd to slot 18. Moving a name therefore moves its function to another slot.
constexpr const char *kACLSymbols[ACL_SYMBOL_COUNT] = {
    "acl_get_file",     "acl_get_entry",    "acl_get_tag_type", "acl_get_permset",
    "acl_get_qualifier", "acl_init",        "acl_create_entry", "acl_set_tag_type",
    "acl_set_permset",  "acl_set_qualifier", "acl_delete_entry", "acl_calc_mask",
    "acl_set_file",     "acl_free",         "acl_entries",      "acl_add_perm",
    "acl_delete_perm",  "acl_dup",          "acl_get_fd"};

// Not recursive: code that already holds it must call UnloadWEXLocked, because UnloadWEXApis would
// lock it a second time.
std::mutex g_wexMutex;

// dlerror returns NULL when no error is pending, so an empty string stands in to keep the %s of
// the messages valid. Reading the text also clears it, so it can be fetched once per failure.
const char *LoaderError() {
  const char *text = dlerror();
  return text != nullptr ? text : "";
}

// One symbol with the loader's error state cleared before and read after;
// NULL (and the error text in *error) when the lookup failed.
void *TakeSymbol(void *handle, const char *name, const char **error) {
  // Drops any error left by an earlier loader call, which would otherwise be taken for a failure
  // of this lookup.
  dlerror();
  void *symbol = dlsym(handle, name);
  const char *text = dlerror();
  // A symbol may resolve to a null address without a loader error. That counts as a failure too,
  // with an empty error text, since a null pointer could not be called.
  if (text != nullptr || symbol == nullptr) {
    *error = text != nullptr ? text : "";
    return nullptr;
  }
  return symbol;
}

// The path the data requester's library gives for a system library; NULL
// when it refuses the name (the library is then not opened at all).
bool LibraryPath(const char *name, char (&path)[PELK_LIBRARY_PATH_SIZE]) {
  // Emptied first, so that a call which reports success but writes no path is still treated as a
  // refusal.
  path[0] = '\0';
  return GetDLNameForModule(name, path) == 0 && path[0] != '\0';
}

// Turns the object pointer from dlsym into a function pointer by copying its bytes. T must have
// the size of a void pointer, or the build stops at the assertion.
template <typename T>
T As(void *symbol) {
  T out;
  static_assert(sizeof(out) == sizeof(symbol));
  memcpy(&out, &symbol, sizeof(out));
  return out;
}

// The caller must hold g_wexMutex. Clearing bound lets a later ImportWEXApis try again, and a NULL
// handle is skipped, so a second call changes nothing.
void UnloadWEXLocked() {
  WEXApi.getUserFDN = nullptr;
  WEXApi.getUserFDNfromUID = nullptr;
  WEXApi.getUserFDNfromUIDCacheOnly = nullptr;
  WEXApi.bound = 0;
  if (WEXApi.handle != nullptr) dlclose(WEXApi.handle);
  WEXApi.handle = nullptr;
}

}  // namespace

extern "C" {

struct QLPApis QLPApi = {};
struct ACLApis ACLApi = {};
struct Ext2Apis Ext2Api = {};
struct WEXApis WEXApi = {};
void *KUVLibraryHandle = nullptr;

void ImportQLPApis(void) {
  if (QLPApi.handle != nullptr) return;
  void *handle = dlopen(kQLPLibrary, RTLD_LAZY);
  if (handle == nullptr) {
    VORN_DEBUG_PRINT(DBG_STARTUP, 3, "Unable to open libqlpid.so because: %s", LoaderError());
    return;
  }
  // Stored before the symbols are looked up, because UnloadQLPApis closes the library through this
  // field when a lookup fails.
  QLPApi.handle = handle;
  struct Step {
    const char *symbol;
    const char *failure;
    void **slot;
  };
  // Each step pairs a symbol with its own failure text, whose single %s takes the loader's error,
  // and with the field that receives the pointer.
  const Step steps[] = {
      {"QLPMapGUIDToDN", "Ombrin Import QLPMapGUIDToDN Failed with error: %s",
       reinterpret_cast<void **>(&QLPApi.mapGUIDToDN)},
      {"QLPMapDNToGUID", "Ombrin Import QLPMapDNToGUID Failed with error: %s",
       reinterpret_cast<void **>(&QLPApi.mapDNToGUID)},
      {"QLPMapUIDToGUID", "Ombrin Import QLPMapUIDToGUID Failed with error: %s",
       reinterpret_cast<void **>(&QLPApi.mapUIDToGUID)},
      {"OpenQLPServLib", "Ombrin Import OpenQLPServ Failed with error: %s",
       reinterpret_cast<void **>(&QLPApi.openServLib)},
      {"CloseQLPServLib", "Ombrin Import CloseQLPServ Failed with error: %s",
       reinterpret_cast<void **>(&QLPApi.closeServLib)},
  };
  for (const Step &step : steps) {
    const char *error = nullptr;
    void *symbol = TakeSymbol(handle, step.symbol, &error);
    if (symbol == nullptr) {
      if (DEBUG_MESSAGE_ON(DBG_STARTUP)) DebugPrintf(__func__, __LINE__, 3, step.failure, error);
      // Also clears the pointers bound by earlier steps: if the third symbol is missing, the first
      // two are reset before the library is closed.
      UnloadQLPApis();
      return;
    }
    // Copies the pointer's bytes, as the field behind slot is really a function pointer and not a
    // void pointer.
    memcpy(step.slot, &symbol, sizeof(symbol));
  }
}

// Every pointer it bound is cleared, so none dangles after the close.
void UnloadQLPApis(void) {
  QLPApi.mapGUIDToDN = nullptr;
  QLPApi.mapDNToGUID = nullptr;
  QLPApi.mapUIDToGUID = nullptr;
  QLPApi.openServLib = nullptr;
  QLPApi.closeServLib = nullptr;
  if (QLPApi.handle != nullptr) dlclose(QLPApi.handle);
  QLPApi.handle = nullptr;
}

void ImportACLApis(void) {
  // With SwitchVfsACL at 0 the library is never opened, and ACLApi stays unavailable.
  if (SwitchVfsACL == 0 || ACLApi.handle != nullptr) return;
  char path[PELK_LIBRARY_PATH_SIZE];
  // RTLD_NOW resolves the library's own undefined symbols here, so a broken dependency fails at
  // the open and not at the first call.
  void *handle = LibraryPath(kACLLibrary, path) ? dlopen(path, RTLD_NOW) : nullptr;
  if (handle == nullptr) {
    VORN_DEBUG_PRINT(DBG_STARTUP, 3, "Unable to dynamically open ACL library %s", kACLLibrary);
    return;
  }
  for (int i = 0; i < ACL_SYMBOL_COUNT; ++i) {
    void *symbol = dlsym(handle, kACLSymbols[i]);
    if (symbol == nullptr) {
      // The handle is not yet in ACLApi, so it is closed directly here; the slots filled by
      // earlier rounds are cleared with it.
      memset(ACLApi.symbols, 0, sizeof(ACLApi.symbols));
      dlclose(handle);
      return;
    }
    ACLApi.symbols[i] = symbol;
  }
  ACLApi.handle = handle;
  // Set last, after every slot has been filled.
  ACLApi.available = 1;
}

void UnloadACLApis(void) {
  memset(ACLApi.symbols, 0, sizeof(ACLApi.symbols));
  ACLApi.available = 0;
  if (ACLApi.handle != nullptr) dlclose(ACLApi.handle);
  ACLApi.handle = nullptr;
}

void ImportExt2Apis(void) {
  if (Ext2Api.handle != nullptr) return;
  char path[PELK_LIBRARY_PATH_SIZE];
  void *handle = LibraryPath(kExt2Library, path) ? dlopen(path, RTLD_NOW) : nullptr;
  if (handle == nullptr) {
    VORN_DEBUG_PRINT(DBG_STARTUP, 3, "Unable to dynamically open EXT2 library %s", kExt2Library);
    return;
  }
  void *get = dlsym(handle, "fgetflags");
  // The second lookup is skipped when the first fails. Nothing has been written to Ext2Api by
  // then, so closing the handle is the whole clean-up.
  void *set = get != nullptr ? dlsym(handle, "fsetflags") : nullptr;
  if (get == nullptr || set == nullptr) {
    dlclose(handle);
    return;
  }
  Ext2Api.handle = handle;
  Ext2Api.fgetflags = As<Ext2GetFlagsFn>(get);
  Ext2Api.fsetflags = As<Ext2SetFlagsFn>(set);
  Ext2Api.available = 1;
}

void UnloadExt2Apis(void) {
  Ext2Api.fgetflags = nullptr;
  Ext2Api.fsetflags = nullptr;
  Ext2Api.available = 0;
  if (Ext2Api.handle != nullptr) dlclose(Ext2Api.handle);
  Ext2Api.handle = nullptr;
}

void ImportWEXApis(void) {
  std::lock_guard<std::mutex> hold(g_wexMutex);
  // Tested under the mutex, so of two threads that arrive together the second finds the library
  // bound and leaves the reference count of the handle alone.
  if (WEXApi.bound != 0) return;
  void *handle = dlopen(kWEXLibrary, RTLD_NOW);
  if (handle == nullptr) {
    VORN_DEBUG_PRINT(DBG_STARTUP, 3, "Unable to dynamically open QLP library %s", kWEXLibrary);
    return;
  }
  // Kept in WEXApi at once so that UnloadWEXLocked can close it on each failure path below.
  WEXApi.handle = handle;
  const char *error = nullptr;
  void *fdn = TakeSymbol(handle, "wexGetUserFDN", &error);
  if (fdn == nullptr) {
    VORN_DEBUG_PRINT(DBG_STARTUP, 3, "Unable to bind symbol QLPwexGetUserFDN : %s", error);
    UnloadWEXLocked();
    return;
  }
  void *fromUid = TakeSymbol(handle, "wexGetUserFDNfromUID", &error);
  if (fromUid == nullptr) {
    VORN_DEBUG_PRINT(DBG_STARTUP, 3, "Unable to bind symbol wexGetUserFDNfromUID : %s", error);
    UnloadWEXLocked();
    return;
  }
  void *cacheOnly = TakeSymbol(handle, "wexGetUserFDNfromUIDCacheOnly", &error);
  if (cacheOnly == nullptr) {
    VORN_DEBUG_PRINT(DBG_STARTUP, 3, "Unable to bind symbol QLPwexGetUserFDNfromUIDCacheOnly : %s",
                     error);
    UnloadWEXLocked();
    return;
  }
  // The pointers are published after all three lookups have succeeded, and bound is set after
  // them.
  WEXApi.getUserFDN = As<WexUserFDNFn>(fdn);
  WEXApi.getUserFDNfromUID = As<WexUserFDNFromUIDFn>(fromUid);
  WEXApi.getUserFDNfromUIDCacheOnly = As<WexUserFDNFromUIDFn>(cacheOnly);
  WEXApi.bound = 1;
}

void UnloadWEXApis(void) {
  std::lock_guard<std::mutex> hold(g_wexMutex);
  UnloadWEXLocked();
}

void ImportKUVApis(void) {
  if (KUVLibraryHandle != nullptr) return;
  KUVLibraryHandle = dlopen(kKUVLibrary, RTLD_LAZY);
  if (KUVLibraryHandle == nullptr) {
    VORN_DEBUG_PRINT(DBG_STARTUP, 3, "Unable to open libkuv.so because: %s", LoaderError());
    // The fallback has no slash, so the loader searches its usual library directories for it. If
    // this fails as well, the handle stays NULL and a later call tries both again.
    KUVLibraryHandle = dlopen(kKUVFallback, RTLD_LAZY);
  }
}

void CloseKUVLibrary(void) {
  if (KUVLibraryHandle != nullptr) dlclose(KUVLibraryHandle);
  KUVLibraryHandle = nullptr;
}

}  // extern "C"

// engine_loader.cc: loading the mail server's engine library into a
// connection's record, and unloading it.
//
// The library is optional: when it or one of its entries is missing, or the
// engine does not come up, the record is marked unavailable for the rest of
// the connection and the support goes on without time stamps.

#include <dlfcn.h>

#include "debug_log.h"
#include "quillpost.h"

namespace {

// Tells the engine who starts and stops it.
constexpr const char kSource[] = "vornfs mail-database support";

bool IsLoaded(const QuillpostEngineContext *engine) {
  return engine->library != nullptr || engine->setBackupTimestamp != nullptr ||
         engine->setRestoreTimestamp != nullptr;
}

void ClearEntries(QuillpostEngineContext *engine) {
  engine->setBackupTimestamp = nullptr;
  engine->setRestoreTimestamp = nullptr;
  engine->engineInit = nullptr;
  engine->engineCleanup = nullptr;
  engine->lockManagerInit = nullptr;
  engine->lockManagerFree = nullptr;
  engine->library = nullptr;
}

template <typename Fn>
bool Bind(void *library, const char *name, Fn *entry) {
  void *symbol = dlsym(library, name);
  *entry = reinterpret_cast<Fn>(symbol);
  if (symbol == nullptr) VORN_DEBUG_FAILURE(DBG_BACKUP_PATH, "dlsym", 0, name);
  return symbol != nullptr;
}

// The six entries in the order of the record; the first missing one ends.
bool BindEntries(void *library, QuillpostEngineContext *engine) {
  return Bind(library, "ZkeSetBackupTimestamp", &engine->setBackupTimestamp) &&
         Bind(library, "ZkeSetRestoreTimestamp", &engine->setRestoreTimestamp) &&
         Bind(library, "ZkmmTestUInit", &engine->engineInit) &&
         Bind(library, "ZkmmTestUCleanup", &engine->engineCleanup) &&
         Bind(library, "kvdLockMgrInit", &engine->lockManagerInit) &&
         Bind(library, "kvdLockMgrFree", &engine->lockManagerFree);
}

bool StartEngine(QuillpostEngineContext *engine) {
  if (engine->engineInit(kSource, __LINE__) != 0) return false;
  if (engine->lockManagerInit() == 0) return true;
  engine->engineCleanup(kSource, __LINE__);
  return false;
}

}  // namespace

extern "C" {

void LoadQuillpostEngine(QuillpostEngineContext *engine) {
  // A loaded record stays as it is: loading again would leak the library
  // and its engine.
  if (engine == nullptr || engine->unavailable != 0 || IsLoaded(engine)) return;
  void *library = dlopen(QP_ENGINE_LIBRARY, RTLD_LAZY | RTLD_GLOBAL);
  if (library == nullptr) VORN_DEBUG_FAILURE(DBG_BACKUP_PATH, "dlopen", 0, QP_ENGINE_LIBRARY);
  if (library != nullptr && BindEntries(library, engine) && StartEngine(engine)) {
    engine->library = library;
    return;
  }
  ClearEntries(engine);
  if (library != nullptr) dlclose(library);
  engine->unavailable = 1;
}

void UnloadQuillpostEngine(QuillpostEngineContext *engine) {
  if (engine == nullptr || engine->unavailable != 0) return;
  if (engine->library != nullptr) {
    if (engine->lockManagerFree != nullptr) engine->lockManagerFree();
    if (engine->engineCleanup != nullptr) engine->engineCleanup(kSource, __LINE__);
    dlclose(engine->library);
    ClearEntries(engine);
  }
  engine->setBackupTimestamp = nullptr;
  engine->setRestoreTimestamp = nullptr;
}

}  // extern "C"

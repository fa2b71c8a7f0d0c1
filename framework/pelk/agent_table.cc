// agent_table.cc: the agents the daemon has loaded, by module name, with
// their options text and library handle.
//
// The daemon's request loop adds and removes entries; later the session
// threads read them, so one mutex guards the table. Names compare ignoring
// case, so "vornfs" and "VORNFS" cannot be loaded twice.

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pelk.h"
#include "pelk_core.h"
#include "pelk_internal.h"

namespace {

struct AgentEntry {
  std::string name;
  std::string options;
  void* handle;
};

struct AgentTable {
  std::mutex mutex;
  std::vector<AgentEntry> entries;  // load order; guarded by mutex
};

AgentTable& table() {
  static AgentTable t;
  return t;
}

// REQUIRES: mutex held.
std::vector<AgentEntry>::iterator find_entry(AgentTable& t, const char* name) {
  for (auto it = t.entries.begin(); it != t.entries.end(); ++it)
    if (pelk::NamesEqual(it->name.c_str(), name, PELK_MODULE_NAME_SIZE)) return it;
  return t.entries.end();
}

}  // namespace

extern "C" uint32_t VORNTableFindEntry(const char* name, uint32_t /*reserved*/, void** handle) {
  if (!name) return PELK_ERR_ENTRY_NOT_FOUND;
  AgentTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = find_entry(t, name);
  if (it == t.entries.end()) return PELK_ERR_ENTRY_NOT_FOUND;
  if (handle) *handle = it->handle;
  return PELK_OK;
}

extern "C" uint32_t VORNTableAddEntry(const char* name, const char* options, void* handle) {
  if (!name || name[0] == '\0' || strnlen(name, PELK_MODULE_NAME_SIZE) >= PELK_MODULE_NAME_SIZE)
    return PELK_ERR_INVALID_PARAMETER;
  if (!options) options = "";
  if (strnlen(options, PELK_MESSAGE_TEXT_SIZE) >= PELK_MESSAGE_TEXT_SIZE)
    return PELK_ERR_INVALID_PARAMETER;
  AgentTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (find_entry(t, name) != t.entries.end()) return PELK_ERR_ENTRY_EXISTS;
  if (t.entries.size() >= PELK_AGENT_SLOTS) return PELK_ERR_TABLE_FULL;
  try {
    t.entries.push_back(AgentEntry{name, options, handle});
  } catch (...) {
    return PELK_ERR_NO_MEMORY;
  }
  return PELK_OK;
}

extern "C" uint32_t VORNTableRemoveEntry(const char* name) {
  if (!name) return PELK_ERR_ENTRY_NOT_FOUND;
  AgentTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = find_entry(t, name);
  if (it == t.entries.end()) return PELK_ERR_ENTRY_NOT_FOUND;
  t.entries.erase(it);
  return PELK_OK;
}

extern "C" uint32_t GetLoadedVORNs(char* text, uint32_t size) {
  if (!text || size == 0) return 0;
  text[0] = '\0';
  AgentTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  size_t used = 0;
  uint32_t listed = 0;
  for (const AgentEntry& e : t.entries) {
    // One whole line or nothing: name, optional " options", newline.
    size_t need = e.name.size() + (e.options.empty() ? 0 : 1 + e.options.size()) + 1;
    if (used + need + 1 > size) break;
    std::memcpy(text + used, e.name.data(), e.name.size());
    used += e.name.size();
    if (!e.options.empty()) {
      text[used++] = ' ';
      std::memcpy(text + used, e.options.data(), e.options.size());
      used += e.options.size();
    }
    text[used++] = '\n';
    text[used] = '\0';
    ++listed;
  }
  return listed;
}

namespace pelk_core {

std::vector<std::pair<std::string, void*>> TakeAllAgents() {
  std::vector<std::pair<std::string, void*>> out;
  AgentTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  try {
    out.reserve(t.entries.size());
    for (auto it = t.entries.rbegin(); it != t.entries.rend(); ++it)
      out.emplace_back(it->name, it->handle);
  } catch (...) {
    // Out of memory at shutdown: the caller then simply closes nothing.
    out.clear();
  }
  t.entries.clear();
  return out;
}

}  // namespace pelk_core

// module_gate.cc: see module_gate.h. The gates live in a small vector: the
// registry holds at most 16 records, so a linear walk beats any map.

#include "module_gate.h"

#include <strings.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pelk.h"
#include "pelk_transport.h"

namespace krv {
namespace {

struct Gate {
  ModuleRecord* module;
  std::string moduleName;  // the record's moduleName when first seen
  uint32_t inside = 0;     // calls now inside the module
  bool stopped = false;
};

struct Gates {
  std::mutex mutex;
  std::condition_variable drained;  // signalled when a gate's count reaches 0
  std::vector<Gate> gates;          // guarded by mutex
  std::vector<std::string> stopped; // module names stopped, guarded by mutex
};

Gates& gates() {
  static Gates g;
  return g;
}

std::string NameOf(const ModuleRecord* m) {
  return std::string(m->moduleName, strnlen(m->moduleName, sizeof m->moduleName));
}

// REQUIRES: mutex held.
Gate& GateOf(Gates& g, ModuleRecord* module) {
  for (Gate& gate : g.gates)
    if (gate.module == module) return gate;
  // A record first seen while its module is stopped starts stopped.
  Gate gate{module, NameOf(module)};
  for (const std::string& name : g.stopped)
    if (strcasecmp(name.c_str(), gate.moduleName.c_str()) == 0) gate.stopped = true;
  g.gates.push_back(gate);
  return g.gates.back();
}

bool Matches(const Gate& gate, const char* name) {
  return strcasecmp(gate.moduleName.c_str(), name) == 0;
}

}  // namespace

bool EnterModule(ModuleRecord* module) {
  Gates& g = gates();
  std::lock_guard<std::mutex> lock(g.mutex);
  Gate& gate = GateOf(g, module);
  if (gate.stopped) return false;
  ++gate.inside;
  return true;
}

void LeaveModule(ModuleRecord* module) {
  Gates& g = gates();
  std::lock_guard<std::mutex> lock(g.mutex);
  Gate& gate = GateOf(g, module);
  if (gate.inside > 0 && --gate.inside == 0) g.drained.notify_all();
}

bool ModuleStopped(ModuleRecord* module) {
  Gates& g = gates();
  std::lock_guard<std::mutex> lock(g.mutex);
  return GateOf(g, module).stopped;
}

void StopModuleCalls(const char* moduleName) {
  Gates& g = gates();
  std::unique_lock<std::mutex> lock(g.mutex);
  g.stopped.emplace_back(moduleName);
  for (Gate& gate : g.gates)
    if (Matches(gate, moduleName)) gate.stopped = true;
  // Operations wait in 1-second rounds, so a call in flight ends; there is
  // no deadline that would let an unload pull code from under it.
  g.drained.wait(lock, [&] {
    for (const Gate& gate : g.gates)
      if (Matches(gate, moduleName) && gate.inside > 0) return false;
    return true;
  });
}

void ResumeModuleCalls(const char* moduleName) {
  Gates& g = gates();
  std::lock_guard<std::mutex> lock(g.mutex);
  std::erase_if(g.stopped, [&](const std::string& n) { return strcasecmp(n.c_str(), moduleName) == 0; });
  for (Gate& gate : g.gates)
    if (Matches(gate, moduleName)) gate.stopped = false;
}

}  // namespace krv

extern "C" uint32_t PELKTransportStopModule(const char* moduleName) {
  if (!moduleName) return PELK_ERR_INVALID_PARAMETER;
  krv::StopModuleCalls(moduleName);
  return PELK_OK;
}

extern "C" uint32_t PELKTransportResumeModule(const char* moduleName) {
  if (!moduleName) return PELK_ERR_INVALID_PARAMETER;
  krv::ResumeModuleCalls(moduleName);
  return PELK_OK;
}

// module_gate.h: the daemon's count of calls inside each module, so an
// unload can stop dispatch to a module and wait until no call is inside it.
//
// A gate is keyed by the module record's address. Sessions Enter before
// every call and Leave after it; StopModule marks the gates of a module
// name stopped (Enter then fails) and waits for the calls inside to
// finish; ResumeModule opens them again (after the unload is done or has
// failed). Thread-safe: one mutex guards every gate.

#ifndef FRAMEWORK_TRANSPORT_MODULE_GATE_H_
#define FRAMEWORK_TRANSPORT_MODULE_GATE_H_

#include <cstdint>

#include "pelk_module.h"

namespace krv {

// True when a call may go into the module; the caller must then Leave.
bool EnterModule(ModuleRecord* module);
void LeaveModule(ModuleRecord* module);
// True when the module (by record) is stopped now.
bool ModuleStopped(ModuleRecord* module);

// Marks stopped every record whose moduleName equals the name (ignoring
// case), also records first seen later, and waits until no call is inside
// them. ResumeModuleCalls lifts the stop.
void StopModuleCalls(const char* moduleName);
void ResumeModuleCalls(const char* moduleName);

}  // namespace krv

#endif  // FRAMEWORK_TRANSPORT_MODULE_GATE_H_

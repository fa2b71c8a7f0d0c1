// agent_exports.cc: the shared library's own translation unit. The entry
// points live in agent_lifecycle.cc (vorn_agent, linked whole); the version
// script keeps everything but them local.

#include "vornfs_entry.h"

static_assert(sizeof(VORNInitFn) == sizeof(void *), "entry point type");

// pelk_core.h: what the daemon-core units of libpelk share. Kept apart from
// pelk_internal.h, whose namespace would clash with the global data
// requester record `pelk` of pelk_daemon.h.

#ifndef FRAMEWORK_PELK_PELK_CORE_H_
#define FRAMEWORK_PELK_PELK_CORE_H_

#include <string>
#include <utility>
#include <vector>

struct PELKDataRequester;
struct PELKResponder;

namespace pelk_core {

// The record and responder this process owns (pelk points at the record
// until W32pelk_Delete).
PELKDataRequester* OwnRequester();
PELKResponder* OwnResponder();

// Empties the agent table and hands back its entries (name, library
// handle), the last loaded first, so the daemon can shut each one down.
std::vector<std::pair<std::string, void*>> TakeAllAgents();

}  // namespace pelk_core

#endif  // FRAMEWORK_PELK_PELK_CORE_H_

// dispatcher.h: the daemon's side of one call: decode a call frame by its
// operation row, run the agent operation, encode the outputs.
//
// A dispatcher belongs to one session and is used by its thread only.

#ifndef FRAMEWORK_TRANSPORT_DISPATCHER_H_
#define FRAMEWORK_TRANSPORT_DISPATCHER_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "pelk_module.h"

namespace krv {

struct ArgStore;
struct OperationRow;

struct SessionPolicy {
  bool secure = false;        // TLS or the local socket
  bool legacyConnect = true;  // the older connect (slot 0) is offered
  std::string peer;           // who the client is, for the log
};

// The data a read delivered, left out of the reply so that it is sent from
// where the agent put it: the reply then ends with the data's byte count,
// and these bytes follow it on the wire. Valid until the next call.
struct ReplyTail {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

class Dispatcher {
 public:
  // displayName: the name the session bound by (checked before each call).
  Dispatcher(ModuleRecord* module, const std::string& displayName, SessionPolicy policy)
      : module_(module), displayName_(displayName), policy_(policy) {}

  // Runs the call of `slot` whose arguments are payload[0, size). The reply
  // payload is appended to *reply (which already holds the header room);
  // an empty reply payload means the call was refused before it reached the
  // agent. Returns the call's result. With `tail`, data a read delivered as
  // its last output is left out of *reply and named in *tail.
  uint32_t Call(uint32_t slot, const uint8_t* payload, size_t size, std::vector<uint8_t>* reply,
                ReplyTail* tail = nullptr);

  // True after a release: the session ends once its reply is sent.
  bool released() const { return released_; }

  // Releases, through the agent, every connection the session still holds.
  void ReleaseAll();

  const std::set<uint32_t>& connections() const { return connections_; }

 private:
  // Runs slot's operation inside the module's gate; KRV_ERR_MODULE_GONE or
  // KRV_ERR_EMPTY_SLOT when nothing reached the agent.
  uint32_t Run(uint32_t slot, const uint64_t* words);
  void LogRefusedLogin(const OperationRow& row, const ArgStore* stores, uint32_t rc);

  ModuleRecord* module_;
  std::string displayName_;
  SessionPolicy policy_;
  std::set<uint32_t> connections_;  // agent handles this session created
  std::vector<uint8_t> scratch_;    // room for data the agent writes
  bool released_ = false;
  bool gone_ = false;               // the module went away: every call fails
};

}  // namespace krv

#endif  // FRAMEWORK_TRANSPORT_DISPATCHER_H_

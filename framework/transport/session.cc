// session.cc: see session.h.

#include "session.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <string>

#include "krv_wire.h"
#include "module_gate.h"
#include "pelk.h"
#include "pelk_transport.h"


namespace krv {
namespace {

void SetReadTimeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool Reply(Stream* s, uint16_t type, uint16_t slot, uint32_t result, std::vector<uint8_t>* frame) {
  FrameHeader h;
  h.type = type;
  h.slot = slot;
  h.result = result;
  return s->WriteFrame(h, frame);
}

}  // namespace

void EncodeModuleList(Writer* out) {
  std::vector<std::string> names;
  char name[PELK_DISPLAY_NAME_SIZE + 1];
  for (uint32_t i = 0; i < PELK_MODULE_SLOTS; ++i) {
    if (PELKEnumerateModules(i, name, sizeof name) != 0) break;
    names.emplace_back(name);
  }
  out->U32(static_cast<uint32_t>(names.size()));
  for (const std::string& n : names) out->Text(n);
}

void ServeSession(Stream* s, SessionPolicy policy) {
  SetReadTimeout(s->fd(), kBindSeconds);
  std::vector<uint8_t> payload, frame;
  FrameHeader h;
  ModuleRecord* module = nullptr;
  std::string displayName;

  // Before the bind: list requests and the bind itself.
  while (!module) {
    if (!s->ReadFrame(&h, &payload)) return;
    StartFrame(&frame);
    Writer out(&frame);
    Reader in(payload.data(), payload.size());
    uint32_t version = 0;
    if (h.type == KRV_FRAME_LIST) {
      EncodeModuleList(&out);
      if (!Reply(s, KRV_FRAME_LIST_REPLY, 0, 0, &frame)) return;
      continue;
    }
    if (h.type != KRV_FRAME_BIND) return;  // nothing else is spoken before a bind
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    uint32_t rc = 0;
    if (!in.U32(&version) || !in.Blob(&p, &n, PELK_DISPLAY_NAME_SIZE) || in.left() != 0) {
      rc = KRV_ERR_BAD_REQUEST;
    } else {
      displayName.assign(reinterpret_cast<const char*>(p), n);
      if (version != KRV_WIRE_VERSION) rc = KRV_ERR_BAD_REQUEST;
      else if (displayName.find('\0') != std::string::npos) rc = KRV_ERR_BAD_REQUEST;
      else if (PELKAcquireModule(displayName.c_str(), &module) != 0) rc = KRV_ERR_MODULE_GONE;
      else if (ModuleStopped(module)) {
        PELKReleaseModule(module);
        module = nullptr;
        rc = KRV_ERR_MODULE_GONE;
      }
    }
    out.U32(policy.secure ? KRV_SESSION_SECURE : 0);
    if (!Reply(s, KRV_FRAME_BIND_REPLY, 0, rc, &frame)) {
      if (module) PELKReleaseModule(module);
      return;
    }
  }

  // Bound: calls wait as long as the operation takes (keepalive finds dead
  // peers), one at a time.
  SetReadTimeout(s->fd(), 0);
  Dispatcher dispatcher(module, displayName, policy);
  while (s->ReadFrame(&h, &payload)) {
    if (h.type != KRV_FRAME_CALL) break;
    StartFrame(&frame);
    uint32_t rc = dispatcher.Call(h.slot, payload.data(), payload.size(), &frame);
    if (!Reply(s, KRV_FRAME_CALL_REPLY, h.slot, rc, &frame)) break;
    if (dispatcher.released()) break;
  }
  dispatcher.ReleaseAll();
  PELKReleaseModule(module);
}

}  // namespace krv

// qlp_requests.cc: the trustee RPCs and the console requests of the QLP
// stand-in.

#include "qlp_requests.h"

#include <cstdio>
#include <cstring>

#include "qlp_text.h"
#include "qlp_wire.h"

namespace qlp {

namespace {

// Computes the reply to one request without touching a socket. AnswerRequest sends RPC payloads to
// AnswerRpc and uses ClassifyRequest to pick AnswerList or AnswerFilter for XML ones. Those
// functions read or change the State passed in and return a Reply by value. Its detail text is
// built up as fields are decoded, so that a refused request still traces what was understood; each
// piece begins with a space and can simply be appended.
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// Appends the value in the byte order of the host, without padding.
void PutU32(std::string *out, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out->append(b, 4);
}

// The reply has a status but no payload; XmlError is the counterpart that also carries an XML
// body.
Reply Bad(const std::string &reason) {
  Reply r;
  r.status = kStatusBadRequest;
  r.detail = " error=" + TraceQuote(reason);
  return r;
}

std::string XmlResult(uint32_t status) {
  return "<result value=\"" + std::to_string(status) + "\"/>";
}

Reply XmlError(uint32_t status, const std::string &detail) {
  Reply r;
  r.status = status;
  r.payload = "<qlpConsoleReply>" + XmlResult(status) + "</qlpConsoleReply>";
  r.detail = detail;
  return r;
}

// A string field of the trustee record: its text up to the NUL, or false
// when the field holds no NUL.
bool FieldText(const char *field, size_t size, std::string *text) {
  const void *nul = std::memchr(field, '\0', size);
  if (!nul) return false;
  text->assign(field, static_cast<const char *>(nul) - field);
  return true;
}

Reply AnswerRpc(State *state, std::string_view payload, const AppliedFaults &faults) {
  // The exact length is settled before the three copies below, which do no bounds checks of their
  // own. They use memcpy because the payload bytes need not be aligned for these structs.
  if (payload.size() != kRpcPayloadLength)
    return Bad("rpc length " + std::to_string(payload.size()) + ", want 5212");
  RpcHead head;
  std::memcpy(&head, payload.data(), sizeof head);
  TrusteeRecord rec;
  std::memcpy(&rec, payload.data() + sizeof head, sizeof rec);
  uint32_t reserved = 0;
  std::memcpy(&reserved, payload.data() + sizeof head + sizeof rec, 4);

  std::string detail = " verb=" + std::to_string(head.verb) +
                       " version=" + std::to_string(head.version) +
                       " msglen=" + std::to_string(head.messageLength);
  if (head.version != kRpcVersion || head.messageLength != sizeof(TrusteeRecord)) {
    Reply r = Bad("bad version or message length");
    // Bad() fills detail with the error alone, so the fields decoded so far are put back in front
    // of it. The other error branches do the same.
    r.detail = detail + r.detail;
    return r;
  }
  std::string name, rawPath, reservedText;
  // The three fields are checked before their text is used or traced, since a field without a NUL
  // has no defined end.
  if (!FieldText(rec.trusteeName, sizeof rec.trusteeName, &name) ||
      !FieldText(rec.path, sizeof rec.path, &rawPath) ||
      !FieldText(rec.reserved, sizeof rec.reserved, &reservedText)) {
    Reply r = Bad("string field without terminator");
    r.detail = detail + r.detail;
    return r;
  }
  detail += " seq=" + std::to_string(rec.scanSequence) + " rights=" + Hex(rec.rights) +
            " name=" + TraceQuote(name) + " path=" + TraceQuote(rawPath) +
            " reserved=" + Hex(reserved);

  Reply r;
  std::string path = NormalisePath(rawPath);
  if (path.empty() || path[0] != '/') {
    r = Bad("path not absolute");
    r.detail = detail + r.detail;
    return r;
  }
  r.detail = detail;
  // Tested before the verb, so a path outside the known volumes gets this status even when the
  // verb is unknown.
  if (!state->VolumeOfPath(path)) {
    r.status = kStatusNoSuchEntry;
    return r;
  }
  switch (head.verb) {
    case kVerbAddTrustee:
      if (name.empty()) {
        r = Bad("empty trustee name");
        r.detail = detail + r.detail;
        return r;
      }
      state->AddTrustee(path, name, rec.rights);
      return r;
    case kVerbDeleteTrustee:
      // Unlike adding, deleting does not reject an empty name beforehand; the outcome of
      // DeleteTrustee decides the status.
      if (!state->DeleteTrustee(path, name)) r.status = kStatusNoTrustees;
      return r;
    case kVerbScanTrustees: {
      const std::vector<Trustee> *list = state->TrusteesOf(path);
      // Also keeps the subtraction below from wrapping. With 3 trustees, sequence 1 returns the
      // last 2 and sequence 3 reports that there are none.
      if (!list || rec.scanSequence >= list->size()) {
        r.status = kStatusNoTrustees;
        return r;
      }
      uint32_t count = static_cast<uint32_t>(list->size() - rec.scanSequence);
      PutU32(&r.payload, 0);  // next sequence: everything fits one reply
      // The fault alters only the announced count. The entries that follow and the count in the
      // trace stay true to the list.
      PutU32(&r.payload, faults.setScanCount ? faults.scanCount : count);
      for (size_t i = rec.scanSequence; i < list->size(); ++i) {
        PutU32(&r.payload, (*list)[i].rights);
        r.payload.append((*list)[i].name);
        // Entries have no padding: 4 bytes of rights, the name and its NUL, so a five-letter name
        // takes 10 bytes.
        r.payload.push_back('\0');
      }
      r.detail += " count=" + std::to_string(count);
      return r;
    }
    default: {
      Reply bad = Bad("unknown verb");
      bad.detail = detail + bad.detail;
      return bad;
    }
  }
}

Reply AnswerList(const State &state, const AppliedFaults &faults) {
  Reply r;
  std::string &x = r.payload;
  x = "<qlpConsoleReply>" + XmlResult(0) + "<listVolumes>";
  // Goes ahead of the real volumes and is not included in the traced count.
  if (faults.emptyVolume) x += "<volume/>";
  for (const Volume &v : state.volumes()) {
    x += "<volume><status>" + std::to_string(v.status) + "</status><name>" +
         XmlText(v.name, faults.cdata) + "</name><mountPoint>" +
         XmlText(v.mountPoint, faults.cdata) + "</mountPoint></volume>";
  }
  x += "</listVolumes></qlpConsoleReply>";
  r.detail = " volumes=" + std::to_string(state.volumes().size());
  return r;
}

// Serves both directions: set stores the filter given in the request, otherwise the current one is
// returned. Everything that can fail comes before SetInheritedRights, so a refused request changes
// nothing.
Reply AnswerFilter(State *state, std::string_view xml, bool set, const AppliedFaults &faults) {
  std::string volume, relPath, rightsText;
  if (!XmlChildText(xml, "volumeName", &volume) || !XmlChildText(xml, "path", &relPath))
    return XmlError(kStatusBadRequest, " error=\"missing volumeName or path\"");
  std::string detail = " volume=" + TraceQuote(volume) + " path=" + TraceQuote(relPath);
  uint32_t rights = 0;
  if (set) {
    if (!XmlChildText(xml, "rights", &rightsText) || !ParseU32(rightsText, &rights))
      return XmlError(kStatusBadRequest, detail + " error=\"bad rights\"");
    detail += " rights=" + Hex(rights);
  }
  std::string path;
  if (!state->MapVolumePath(volume, relPath, &path))
    return XmlError(kStatusNoSuchEntry, detail + " error=\"unknown volume\"");
  detail += " linux=" + TraceQuote(path);
  Reply r;
  r.detail = detail;
  if (set) {
    state->SetInheritedRights(path, rights);
    r.payload = "<qlpConsoleReply>" + XmlResult(0) + "</qlpConsoleReply>";
    return r;
  }
  char hex[16];
  // Padded to eight digits, so rights of 0x1fb are sent as "0x000001fb", while the trace uses the
  // short form from Hex().
  std::snprintf(hex, sizeof hex, "0x%08x", state->InheritedRights(path));
  r.payload = "<qlpConsoleReply>" + XmlResult(0) + "<inheritedRightsFilter><rights>" +
              XmlText(hex, faults.cdata) + "</rights></inheritedRightsFilter></qlpConsoleReply>";
  return r;
}

}  // namespace

uint32_t ClassifyRequest(uint32_t type, std::string_view payload) {
  if (type == kTypeRpc) {
    // Only the head is needed to tell the verb. A payload with a whole head but a wrong total
    // length still gets its verb's kind, so faults limited to that kind apply, and AnswerRpc then
    // rejects it.
    if (payload.size() < sizeof(RpcHead)) return kKindOther;
    uint32_t verb = 0;
    std::memcpy(&verb, payload.data(), 4);
    switch (verb) {
      case kVerbAddTrustee: return kKindAdd;
      case kVerbDeleteTrustee: return kKindDelete;
      case kVerbScanTrustees: return kKindScan;
      default: return kKindOther;
    }
  }
  if (type == kTypeXml && XmlHasElement(payload, "qlpConsoleRequest")) {
    // The order decides when several elements are present: listVolumes wins over a filter request,
    // and getAllEffectiveRights wins over set.
    if (XmlHasElement(payload, "listVolumes")) return kKindList;
    if (XmlHasElement(payload, "inheritedRightsFilter")) {
      if (XmlHasElement(payload, "getAllEffectiveRights")) return kKindView;
      if (XmlHasElement(payload, "set")) return kKindModify;
    }
  }
  return kKindOther;
}

Reply AnswerRequest(State *state, uint32_t type, std::string_view payload,
                    const AppliedFaults &faults) {
  if (type == kTypeRpc) {
    if (payload.size() < sizeof(RpcHead))
      return Bad("rpc length " + std::to_string(payload.size()) + ", want 5212");
    return AnswerRpc(state, payload, faults);
  }
  if (type != kTypeXml) return Bad("unknown request type " + Hex(type));
  // Yields the same kind the caller gets by classifying this payload itself, so fault matching and
  // dispatch agree. The default branch takes XML that matches no known request.
  switch (ClassifyRequest(type, payload)) {
    case kKindList: return AnswerList(*state, faults);
    case kKindView: return AnswerFilter(state, payload, false, faults);
    case kKindModify: return AnswerFilter(state, payload, true, faults);
    default: return XmlError(kStatusBadRequest, " error=\"unknown console request\"");
  }
}

}  // namespace qlp

// qlp_state.cc: the QLP stand-in's volumes, trustees and filters.

#include "qlp_state.h"

#include <strings.h>

#include <cstdio>

#include "qlp_text.h"

namespace qlp {

namespace {

// Turns state-file text into volumes, trustees and filters, answers lookups on them and writes
// them out as text again. Load splits each line into tokens, puts paths through NormalisePath and
// fills a separate State, which replaces the current one only after the last line has parsed. The
// trustee and filter maps are keyed by exact path bytes, so callers of those methods must pass
// normalised paths. Volume and trustee names go through SameName, which ignores case but requires
// equal length.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The character after the prefix must be '/' or the end, so mount "/vol/a" covers "/vol/a/x" but
// not "/vol/ab". The root needs its own case: for "/x" the general test would expect a '/' at
// index 1 and find 'x'.
bool PathUnder(const std::string &path, const std::string &mount) {
  if (mount == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, mount.size(), mount) == 0 &&
         (path.size() == mount.size() || path[mount.size()] == '/');
}

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

}  // namespace

std::string NormalisePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  // The size test keeps "/" from becoming empty. One pop is enough, since the loop has already
  // collapsed runs of slashes.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool State::Load(std::string_view text, std::string *error) {
  State next;
  size_t lineNo = 0;
  size_t pos = 0;
  // With <=, text ending in a newline gives one more, empty line, which has no tokens and is
  // skipped. A last line without a newline sets pos to size + 1 and ends the loop.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineNo;
    std::vector<std::string> tok;
    std::string why;
    auto fail = [&](const std::string &reason) {
      *error = "line " + std::to_string(lineNo) + ": " + reason;
      return false;
    };
    if (!SplitTokens(line, &tok, &why)) return fail(why);
    if (tok.empty()) continue;
    const std::string &kw = tok[0];
    uint32_t num = 0;
    if (kw == "volume") {
      if (tok.size() < 3 || tok.size() > 4) return fail("expected: volume NAME MOUNTPOINT [STATUS]");
      Volume v;
      v.name = tok[1];
      v.mountPoint = NormalisePath(tok[2]);
      if (v.name.empty()) return fail("empty volume name");
      if (v.mountPoint.empty() || v.mountPoint[0] != '/') return fail("mount point must be absolute");
      if (tok.size() == 4) {
        if (!ParseU32(tok[3], &num)) return fail("bad status '" + tok[3] + "'");
        v.status = num;
      }
      // Repeated names are kept as separate entries; MapVolumePath then uses the first one.
      next.volumes_.push_back(std::move(v));
    } else if (kw == "trustee") {
      if (tok.size() != 4) return fail("expected: trustee PATH RIGHTS NAME");
      std::string path = NormalisePath(tok[1]);
      if (path.empty() || path[0] != '/') return fail("path must be absolute");
      if (!ParseU32(tok[2], &num)) return fail("bad rights '" + tok[2] + "'");
      if (tok[3].empty()) return fail("empty trustee name");
      // A repeated name on the same path replaces the earlier rights and keeps its place in the
      // list.
      next.AddTrustee(path, tok[3], num);
    } else if (kw == "irf") {
      if (tok.size() != 3) return fail("expected: irf PATH RIGHTS");
      std::string path = NormalisePath(tok[1]);
      if (path.empty() || path[0] != '/') return fail("path must be absolute");
      if (!ParseU32(tok[2], &num)) return fail("bad rights '" + tok[2] + "'");
      next.SetInheritedRights(path, num);
    } else {
      return fail("unknown keyword '" + kw + "'");
    }
  }
  *this = std::move(next);
  return true;
}

std::string State::Dump() const {
  std::string out;
  for (const Volume &v : volumes_)
    out += "volume " + QuoteToken(v.name) + " " + QuoteToken(v.mountPoint) + " " +
           Hex(v.status) + "\n";
  for (const auto &[path, list] : trustees_)
    for (const Trustee &t : list)
      out += "trustee " + QuoteToken(path) + " " + Hex(t.rights) + " " + QuoteToken(t.name) + "\n";
  for (const auto &[path, rights] : filters_)
    out += "irf " + QuoteToken(path) + " " + Hex(rights) + "\n";
  return out;
}

const Volume *State::VolumeOfPath(const std::string &path) const {
  const Volume *best = nullptr;
  // The strict comparison lets the earlier volume win when mount points are equal. With "/" and
  // "/vol", path "/vol/x" matches both and the 4-character mount wins.
  for (const Volume &v : volumes_)
    if (PathUnder(path, v.mountPoint) && (!best || v.mountPoint.size() > best->mountPoint.size()))
      best = &v;
  return best;
}

bool State::MapVolumePath(std::string_view volume, std::string_view relPath,
                          std::string *path) const {
  for (const Volume &v : volumes_) {
    if (!SameName(v.name, volume)) continue;
    // The slash is added unconditionally and NormalisePath tidies the result: mount "/" with "a"
    // goes from "//a" to "/a", and an empty relPath gives the mount point itself.
    std::string joined = v.mountPoint;
    joined.push_back('/');
    joined.append(relPath);
    *path = NormalisePath(joined);
    return true;
  }
  return false;
}

// The pointer refers to the list inside the map, so adding or deleting trustees on this path, or a
// new Load, can invalidate it.
const std::vector<Trustee> *State::TrusteesOf(const std::string &path) const {
  auto it = trustees_.find(path);
  return it == trustees_.end() || it->second.empty() ? nullptr : &it->second;
}

void State::AddTrustee(const std::string &path, std::string_view name, uint32_t rights) {
  std::vector<Trustee> &list = trustees_[path];
  for (Trustee &t : list)
    if (SameName(t.name, name)) {
      t.rights = rights;
      return;
    }
  list.push_back(Trustee{std::string(name), rights});
}

bool State::DeleteTrustee(const std::string &path, std::string_view name) {
  auto it = trustees_.find(path);
  if (it == trustees_.end()) return false;
  for (auto t = it->second.begin(); t != it->second.end(); ++t)
    if (SameName(t->name, name)) {
      // Erasing invalidates the loop iterator, so the function returns right after it. A list that
      // becomes empty is removed together with its path.
      it->second.erase(t);
      if (it->second.empty()) trustees_.erase(it);
      return true;
    }
  return false;
}

uint32_t State::InheritedRights(const std::string &path) const {
  auto it = filters_.find(path);
  return it == filters_.end() ? kDefaultInheritedRights : it->second;
}

void State::SetInheritedRights(const std::string &path, uint32_t rights) {
  // Stored even when equal to the default, so Dump then writes an irf line for the path.
  filters_[path] = rights;
}

}  // namespace qlp

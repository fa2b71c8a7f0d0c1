// qlp_state.h: what the QLP stand-in serves: the exported volumes with their
// mount points, and per Linux path the trustees and the inherited rights
// filter. Loaded from a state file (format in README.md), changed by the add
// and delete trustee and set filter requests, written back as text by the
// control command "dump".
//
// Paths are kept normalised (no "//", no trailing '/' except for "/"). A
// trustee request names the entry by its Linux path; a filter request names
// it by volume name (compared without regard to case) and the path within
// the volume, which maps to the mount point joined with that path.
//
// Thread-safety: none; the server holds its state lock around every use.

#ifndef STANDINS_QLP_QLP_STATE_H_
#define STANDINS_QLP_QLP_STATE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qlp {

struct Volume {
  std::string name;
  std::string mountPoint;
  uint32_t status = 0;  // bit 0x40000000: the client leaves the volume out
};

struct Trustee {
  std::string name;  // as the server reports it, e.g. ".CN=admin.O=org"
  uint32_t rights = 0;
};

// Filter reported for a path that has none set: every right.
constexpr uint32_t kDefaultInheritedRights = 0x1FB;

class State {
 public:
  // Parses the state file's text. On failure returns false with the line
  // number and reason in *error; *this is left unchanged.
  bool Load(std::string_view text, std::string *error);
  // The state as state-file text; Load(Dump()) gives the same state.
  std::string Dump() const;

  const std::vector<Volume> &volumes() const { return volumes_; }

  // The volume whose mount point holds the (normalised) path, longest mount
  // point first; null when none does.
  const Volume *VolumeOfPath(const std::string &path) const;
  // The Linux path of a path within a named volume; false for an unknown
  // volume.
  bool MapVolumePath(std::string_view volume, std::string_view relPath, std::string *path) const;

  // Trustees of a path, in the order they were added.
  const std::vector<Trustee> *TrusteesOf(const std::string &path) const;
  // Adds a trustee or replaces the rights of one with the same name (names
  // compare without regard to ASCII case).
  void AddTrustee(const std::string &path, std::string_view name, uint32_t rights);
  // False when the path has no trustee of that name.
  bool DeleteTrustee(const std::string &path, std::string_view name);

  uint32_t InheritedRights(const std::string &path) const;
  void SetInheritedRights(const std::string &path, uint32_t rights);

 private:
  std::vector<Volume> volumes_;
  std::map<std::string, std::vector<Trustee>> trustees_;
  std::map<std::string, uint32_t> filters_;
};

// "/a//b/" -> "/a/b"; "" stays ""; relative paths stay relative.
std::string NormalisePath(std::string_view path);

}  // namespace qlp

#endif  // STANDINS_QLP_QLP_STATE_H_

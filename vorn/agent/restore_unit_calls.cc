// restore_unit_calls.cc: hands the restore unit the calls it makes into the
// DRAV layer, once, when the agent library is loaded. Nothing refers to
// this file: the library takes its units whole, so the installer runs there
// and unit tests that link single units keep their own calls.

#include "restore_options.h"
#include "space_restriction.h"

namespace {

const RestoreOptionCalls kRestoreCalls = {nullptr, AddUserSpaceRestriction};

struct Installer {
  Installer() { RESTORE_InstallOptionCalls(&kRestoreCalls); }
};
const Installer kInstalled;

}  // namespace

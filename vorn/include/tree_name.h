// tree_name.h: the pieces of the server's tree name and locale figures
// (GetServerTreeName, CheckLocaleCodeset in agent_globals.h) that are
// checked on their own.

#ifndef VORN_INCLUDE_TREE_NAME_H_
#define VORN_INCLUDE_TREE_NAME_H_

#include <string>

namespace vorn_agent {

// The tree name in the tool's output (see tree_name.cc); empty for none.
std::string FilterTreeName(const std::string &output);
// True when the locale name holds one of the four UTF-8 spellings.
bool LocaleNameIsUTF8(const char *name);

}  // namespace vorn_agent

#endif  // VORN_INCLUDE_TREE_NAME_H_

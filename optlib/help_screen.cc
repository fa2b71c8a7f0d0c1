// help_screen.cc: composes the help screen from the registry.
//
// Order: description texts, usage texts, example texts (each from its
// row's handler), then one line group per visible switch: its names in the
// left pane and its help text in the right pane.

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cmdline_internal.h"

namespace {

constexpr int kLeftWidth = 79;
constexpr int kUsageWord = 0;
constexpr int kExampleWord = 10;

std::string LayoutWord(int index, const char *builtIn) {
  int32_t number = g_cmdline.helpWords[index];
  std::string word = number == -1 ? builtIn : optlib::MessageText(static_cast<uint32_t>(number));
  return word + ":";
}

// Prints the text blocks of one help kind. The line feed after a block is
// written outside the printer, so the next left-pane print opens a new line
// and the blocks stand apart by an empty line.
int32_t PrintBlocks(uint32_t kind, const char *word) {
  int n = optlib::RegistryCount();
  for (int i = 0; i < n; ++i) {
    const CmdLineSwitch &row = g_cmdline.registry[i];
    if (optlib::KindOf(row) != kind) continue;
    // A help row without a handler has no text to show.
    char *text = row.handler != nullptr ? row.handler(nullptr) : nullptr;
    if (text == nullptr) return CL_ERR_HELP_TEXT;
    int rc = 0;
    if (word != nullptr) rc = print_left_pane(word, kLeftWidth, 0);
    if (rc == 0) rc = print_left_pane(text, kLeftWidth, 0);
    free(text);
    if (rc != 0) return CL_ERR_OUTPUT;
    fputc('\n', stdout);
  }
  return 0;
}

std::string LeftText(const CmdLineSwitch &row) {
  std::string left;
  char letter = optlib::ShortLetter(row.shortName);
  if (row.shortName != nullptr) {
    left += '-';
    if (letter != '\0') left += letter;
  } else {
    left = "    ";
  }
  if (row.longName != nullptr) {
    if (row.shortName != nullptr) left += ", ";
    left += optlib::KindOf(row) == CL_BOOLEAN ? "--(no)" : "--";
    left += optlib::LongNameProper(row.longName);
  }
  return left;
}

int32_t DisplayHelp() {
  init_screen();
  int32_t rc = PrintBlocks(CL_DESCRIPTION, nullptr);
  if (rc == 0) rc = PrintBlocks(CL_USAGE, LayoutWord(kUsageWord, "Usage").c_str());
  if (rc == 0) rc = PrintBlocks(CL_EXAMPLE, LayoutWord(kExampleWord, "Example").c_str());
  if (rc != 0) return rc;

  int n = optlib::RegistryCount();
  for (int i = 0; i < n; ++i) {
    const CmdLineSwitch &row = g_cmdline.registry[i];
    if ((row.flags & CL_HIDDEN) != 0 || (row.flags2 & CL_NEGATED) != 0) continue;
    if (print_left_pane(LeftText(row).c_str(), kLeftWidth, 1) != 0) return CL_ERR_OUTPUT;
    char *help = strdup(optlib::MessageText(row.helpMessage));
    if (help == nullptr) continue;
    remove_newlines(help);
    print_right_pane(help, kLeftWidth);
    free(help);
  }
  if (print_left_pane("\n", kLeftWidth, 0) != 0) return CL_ERR_OUTPUT;
  fflush(stdout);
  return 0;
}

}  // namespace

extern "C" {

int32_t CmdLineDisplayHelp(void) {
  try {
    return DisplayHelp();
  } catch (...) {  // no memory for a left text
    return CL_ERR_OUTPUT;
  }
}

}  // extern "C"

// module_names_test.cc: module names to library paths, the first word of a
// request text, and the argument vectors handed to agent entry points.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pelk.h"

namespace {

// Checks the text handling between a load request and an agent's entry point. nxtWord cuts the
// module name from the request, GetDLNameForModule turns it into a library path, and BuildArgsList
// splits the remaining options into an argument vector that FreeArgsList releases. Module names
// made of letters, digits and underscores resolve inside the agent directory, while versioned
// system library names come back bare for the loader to search. Names with slashes, blanks or a
// malformed version are refused.
TEST(GetDLNameForModule, ResolvesOnlySafeNames) {
  struct Case {
    std::string name;
    uint32_t want;
    std::string path;
  } cases[] = {
      {"vornfs", PELK_OK, "/opt/corvane/lib64/libvornfs.so"},  // control row
      {"vornvdx", PELK_OK, "/opt/corvane/lib64/libvornvdx.so"},
      {"Mod_2", PELK_OK, "/opt/corvane/lib64/libMod_2.so"},
      {std::string(255, 'a'), PELK_OK, "/opt/corvane/lib64/lib" + std::string(255, 'a') + ".so"},
      {"libacl.so.1", PELK_OK, "libacl.so.1"},  // system libraries the agent binds
      {"libe2p.so.2", PELK_OK, "libe2p.so.2"},
      {"libstdc++.so.6", PELK_OK, "libstdc++.so.6"},
      {"", PELK_ERR_BAD_MODULE_NAME, ""},
      {"../x", PELK_ERR_BAD_MODULE_NAME, ""},
      {"a/b", PELK_ERR_BAD_MODULE_NAME, ""},
      {"/tmp/libevil.so", PELK_ERR_BAD_MODULE_NAME, ""},
      {"vorn fs", PELK_ERR_BAD_MODULE_NAME, ""},
      {"vornfs\n", PELK_ERR_BAD_MODULE_NAME, ""},
      {"x.so", PELK_ERR_BAD_MODULE_NAME, ""},
      {"lib.so", PELK_ERR_BAD_MODULE_NAME, ""},
      {"libx.so.1/../../y", PELK_ERR_BAD_MODULE_NAME, ""},
      {"libx.so.", PELK_ERR_BAD_MODULE_NAME, ""},
      {"libx.so.1a", PELK_ERR_BAD_MODULE_NAME, ""},
      {std::string(256, 'a'), PELK_ERR_BAD_MODULE_NAME, ""},
  };
  for (const Case& c : cases) {
    char path[PELK_LIBRARY_PATH_SIZE];
    // The junk fill shows that a refused name leaves an empty path, not stale bytes a caller might
    // load.
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(GetDLNameForModule(c.name.c_str(), path), c.want) << c.name;
    EXPECT_EQ(path, c.path) << c.name;
    // Only names that resolve in the agent directory are module names.
    bool agent = c.want == PELK_OK && c.path.rfind("/opt/", 0) == 0;
    // "libacl.so.1" resolves but is no module name, so a caller that must accept agents only needs
    // PELKIsModuleName as well.
    EXPECT_EQ(PELKIsModuleName(c.name.c_str()) != 0, agent) << c.name;
  }
  EXPECT_EQ(PELKIsModuleName(nullptr), 0);
  char path[PELK_LIBRARY_PATH_SIZE];
  EXPECT_EQ(GetDLNameForModule(nullptr, path), PELK_ERR_BAD_MODULE_NAME);
  EXPECT_EQ(GetDLNameForModule("vornfs", nullptr), PELK_ERR_INVALID_PARAMETER);
}

// The return value points at the options with leading blanks skipped, and the word lands in the
// caller's buffer. Blank text gives an empty word and an empty rest, never a null pointer.
TEST(NxtWord, SplitsTheModuleNameFromItsOptions) {
  struct Case {
    const char* text;
    const char* word;
    const char* rest;
  } cases[] = {
      {"vornfs --vornMode=Dual -x", "vornfs", "--vornMode=Dual -x"},
      {"  vornfs\t \t--a", "vornfs", "--a"},
      {"vornfs", "vornfs", ""},
      {"vornfs   ", "vornfs", ""},
      {"", "", ""},
      {"   ", "", ""},
  };
  for (const Case& c : cases) {
    char word[PELK_MODULE_NAME_SIZE] = "junk";
    EXPECT_STREQ(nxtWord(c.text, word), c.rest) << c.text;
    EXPECT_STREQ(word, c.word) << c.text;
  }
  char word[PELK_MODULE_NAME_SIZE] = "junk";
  EXPECT_STREQ(nxtWord(nullptr, word), "");
  EXPECT_STREQ(word, "");
  // A word too long for a module name never overruns the 256-byte buffer.
  std::string longText = std::string(300, 'w') + " rest";
  // The oversized word is dropped whole instead of being cut, since a cut name could match another
  // module. The text after it is still found.
  EXPECT_STREQ(nxtWord(longText.c_str(), word), "rest");
  EXPECT_STREQ(word, "");
  // 255 characters plus the terminator fill the buffer exactly, so this is the longest word that
  // is kept.
  std::string edge = std::string(255, 'w') + " r";
  EXPECT_STREQ(nxtWord(edge.c_str(), word), "r");
  EXPECT_EQ(std::string(word), std::string(255, 'w'));
}

std::vector<std::string> split(const char* text) {
  // A deliberately invalid start value proves that BuildArgsList sets the pointer to null when
  // there are no words.
  char** argv = reinterpret_cast<char**>(0x1);
  int32_t argc = BuildArgsList(text, &argv);
  std::vector<std::string> out;
  // Text without words yields 0, not 1: the program name is not added on its own.
  if (argc == 0) {
    EXPECT_EQ(argv, nullptr);
    return out;
  }
  // Slot 0 holds the program name as in main, so the words from the text start at index 1.
  EXPECT_STREQ(argv[0], "pelkd");
  for (int32_t i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  // The vector ends with a null pointer that argc does not count.
  EXPECT_EQ(argv[argc], nullptr);
  // The words were copied into strings above, because the vector is released here.
  FreeArgsList(argc, argv);
  return out;
}

using Words = std::vector<std::string>;

// Quotes may open in the middle of a word and are removed, and blanks inside them do not split. An
// empty pair still makes an empty word, and a missing closing quote runs to the end of the text. A
// backslash escapes a quote or another backslash only within quotes.
TEST(BuildArgsList, SplitsAtBlanksAndHonoursQuotes) {
  struct Case {
    const char* text;
    Words words;
  } cases[] = {
      {"--vornMode=Dual -x 5", {"--vornMode=Dual", "-x", "5"}},
      {"  a \t b\n c  ", {"a", "b", "c"}},
      {"", {}},
      {" \t ", {}},
      {"--DebugFileName=\"/var/log/a b\"", {"--DebugFileName=/var/log/a b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"\"\"", {""}},
      {"\"say \\\"hi\\\"\" \"back\\\\slash\"", {"say \"hi\"", "back\\slash"}},
      {"C:\\dir", {"C:\\dir"}},  // backslashes outside quotes are plain
      {"\"unterminated rest", {"unterminated rest"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.text), c.words) << c.text;
  EXPECT_EQ(split(nullptr), Words{});
  EXPECT_EQ(BuildArgsList("a", nullptr), 0);
}

TEST(BuildArgsList, LongTexts) {
  // One word as long as a message text can hold, leaving one byte for the terminator.
  std::string oneWord(PELK_MESSAGE_TEXT_SIZE - 1, 'w');
  EXPECT_EQ(split(oneWord.c_str()), Words{oneWord});

  std::string many;
  Words want;
  // The 1,000 words add up to 5,890 characters, so neither the word count nor the text length may
  // be tied to the message size.
  for (int i = 0; i < 1000; ++i) {
    many += "-o" + std::to_string(i) + " ";
    want.push_back("-o" + std::to_string(i));
  }
  EXPECT_EQ(split(many.c_str()), want);
}

}  // namespace

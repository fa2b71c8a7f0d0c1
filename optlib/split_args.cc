// split_args.cc: turns a command-line text into an argument vector and
// back.
//
// Words are separated by white space; a double quote opens a part in which
// white space belongs to the word, up to the next double quote or the end.
// Scanning resumes right after the closing quote, so text that follows it
// without white space starts the next word.

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cmdline.h"

namespace {

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char **SplitWords(const char *text, int *count) {
  std::vector<std::string> words;
  const char *p = text;
  while (*p != '\0') {
    while (IsWhite(*p)) ++p;
    if (*p == '\0') break;
    std::string word;
    while (*p != '\0' && !IsWhite(*p)) {
      if (*p != '"') {
        word += *p++;
        continue;
      }
      ++p;
      while (*p != '\0' && *p != '"') word += *p++;
      if (*p == '"') ++p;
      break;
    }
    words.push_back(std::move(word));
  }
  if (words.empty()) return nullptr;
  char **argv = static_cast<char **>(calloc(words.size() + 1, sizeof(char *)));
  if (argv == nullptr) return nullptr;
  for (size_t i = 0; i < words.size(); ++i) {
    argv[i] = strdup(words[i].c_str());
    if (argv[i] == nullptr) {
      free_buffers(argv, static_cast<int>(i));
      return nullptr;
    }
  }
  *count = static_cast<int>(words.size());
  return argv;
}

}  // namespace

extern "C" {

char **split_args(const char *text, int *count) {
  if (count != nullptr) *count = 0;
  if (text == nullptr || count == nullptr) return nullptr;
  try {
    return SplitWords(text, count);
  } catch (...) {
    *count = 0;
    return nullptr;
  }
}

void free_buffers(char **argv, int count) {
  if (argv == nullptr) return;
  for (int i = 0; i < count; ++i) free(argv[i]);
  free(argv);
}

char *concatinate_args(int argc, char **argv) {
  if (argv == nullptr || argc < 0) return nullptr;
  size_t size = 1;
  for (int i = 0; i < argc; ++i) size += strlen(argv[i]) + 3;
  char *text = static_cast<char *>(malloc(size));
  if (text == nullptr) return nullptr;
  char *out = text;
  for (int i = 0; i < argc; ++i) {
    bool quote = strpbrk(argv[i], " \t") != nullptr;
    if (i > 0) *out++ = ' ';
    if (quote) *out++ = '"';
    size_t n = strlen(argv[i]);
    memcpy(out, argv[i], n);
    out += n;
    if (quote) *out++ = '"';
  }
  *out = '\0';
  return text;
}

}  // extern "C"

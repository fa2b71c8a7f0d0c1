// program_run.h: one run of a program under test, with standard input from
// /dev/null and both outputs captured, in the environment the test gives.

#ifndef TESTS_SUPPORT_PROGRAM_RUN_H_
#define TESTS_SUPPORT_PROGRAM_RUN_H_

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace krv_test {

struct ProgramRun {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
  std::string err;
};

inline std::string ReadWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// This process's environment without the variables whose "NAME=" (or any
// other prefix) is listed in `dropped`, followed by `extra`.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string> &dropped,
                                                 const std::vector<std::string> &extra) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    bool drop = false;
    for (const std::string &prefix : dropped) drop = drop || v.rfind(prefix, 0) == 0;
    if (!drop) env.push_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

inline ProgramRun RunProgram(const char *path, const std::vector<std::string> &args,
                             const std::vector<std::string> &environment) {
  ProgramRun run;
  char dir[] = "/tmp/program_run_XXXXXX";
  if (mkdtemp(dir) == nullptr) return run;
  const std::string outPath = std::string(dir) + "/out", errPath = std::string(dir) + "/err";
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> env = environment;
  std::vector<char *> argv, envp;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int create = O_WRONLY | O_CREAT | O_TRUNC;
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), create, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), create, 0600);
  pid_t pid;
  if (posix_spawn(&pid, path, &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = ReadWholeFile(outPath);
    run.err = ReadWholeFile(errPath);
  }
  posix_spawn_file_actions_destroy(&actions);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  rmdir(dir);
  return run;
}

}  // namespace krv_test

#endif  // TESTS_SUPPORT_PROGRAM_RUN_H_

// agent_kind_test.cc: the agent chosen from the server's list by the kind
// of file system, and what the kind does to the path and volume switches.

#include <string.h>

#include "krvut_names.h"
#include "setup_fixture.h"

namespace vorntest_test {
namespace {

class AgentKindTest : public SetUpTest {
 protected:
  void TearDown() override {
    QZKRDestroyList(&list_);
    SetUpTest::TearDown();
  }
  // Chooses from these agents with the given path and -v state; the
  // message printed.
  std::string Choose(const std::vector<std::string> &agents, const std::string &path,
                     bool volumeGiven) {
    QZKRDestroyList(&list_);
    list_ = QZKRList{};
    EXPECT_EQ(QZKRInitList(&list_), 0u);
    for (const std::string &a : agents) EXPECT_EQ(QZKRAppendToList(&list_, a.c_str(), 0), 0u);
    ResetVorntestSettings();
    snprintf(vorntestSettings.path, sizeof(vorntestSettings.path), "%s", path.c_str());
    vorntestSettings.volumeGiven = volumeGiven;
    FdCapture out(stdout, 1);
    ChooseAgentKind(&list_);
    return out.Text();
  }
  QZKRList list_{};
};

const char kTalvex[] = "alpha.Talvex File System";
const char kLinux[] = "alpha.Linux File System";
const char kTalvexCluster[] = "alpha.Talvex Cluster File System";
const char kOthers[] = "alpha.Larkbox Store";

TEST_F(AgentKindTest, FirstFileSystemAgentInListOrder) {
  const struct {
    std::vector<std::string> agents;
    const char *chosen;
  } kCases[] = {
      {{kOthers, kLinux, kTalvex}, kLinux},
      {{kTalvex, kLinux}, kTalvex},
      {{"alpha.Corvane Directory", "alpha.Linux Cluster File System", kTalvexCluster},
       kTalvexCluster},
      {{"alpha.Corvane Directory", kOthers}, ""},
      {{}, ""},
  };
  for (const auto &c : kCases) {
    EXPECT_EQ(Choose(c.agents, "", false), "");
    EXPECT_STREQ(vorntestSettings.agentName, c.chosen);
    EXPECT_TRUE(vorntestSettings.goOn);
  }
}

TEST_F(AgentKindTest, LinuxAgentRefusesAVolume) {
  EXPECT_EQ(Choose({kLinux, kTalvex}, "/srv", true),
            "Invalid option  '-v'.Try vorntest --help for more information\n");
  EXPECT_FALSE(vorntestSettings.goOn);
  EXPECT_STREQ(vorntestSettings.path, "/srv");
  // The Talvex agent first: -v is what it expects.
  EXPECT_EQ(Choose({kTalvex, kLinux}, "", true), "");
  EXPECT_TRUE(vorntestSettings.goOn);
}

TEST_F(AgentKindTest, PathSeparatorByKind) {
  const struct {
    const char *agent;
    const char *path;
    bool volumeGiven;
    const char *after;
  } kCases[] = {
      {kTalvex, "dir\\sub", false, "dir\\sub\\"},
      {kTalvex, "dir\\sub\\", false, "dir\\sub\\"},
      {kTalvex, "", false, ""},
      {kTalvexCluster, "a/b", true, "a/b/"},
      {kTalvexCluster, "a/b/", true, "a/b/"},
      {kTalvexCluster, "a\\b/c", true, "a\\b/c\\"},
      {kTalvexCluster, "abc", true, "abc\\"},
      {kTalvexCluster, "a/b", false, "a/b"},
      {kLinux, "/srv/data", false, "/srv/data"},
  };
  for (const auto &c : kCases) {
    EXPECT_EQ(Choose({c.agent}, c.path, c.volumeGiven), "") << c.agent << " " << c.path;
    EXPECT_STREQ(vorntestSettings.path, c.after) << c.agent << " " << c.path;
  }
  // A path that fills its buffer gets no separator written past it.
  std::string full(511, 'p');
  EXPECT_NE(Choose({kTalvex}, full, false), "");
  EXPECT_FALSE(vorntestSettings.goOn);
  EXPECT_EQ(std::string(vorntestSettings.path), full);
}

}  // namespace
}  // namespace vorntest_test

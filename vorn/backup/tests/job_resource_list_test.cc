// The resource list of a new scan job for "Talvex server" and "Full Pool":
// built from the resource list, with the cluster volumes of a cluster
// table the test installs.

#include <string>
#include <vector>

#include "backup_job_fixture.h"
#include "pending_units.h"

namespace {

// One cluster target, VS1, on this node, with the volume "clvol".
const ClusterCalls kCluster = {
    [] { return 0u; },
    [] {},
    [](const char *) { return 2u; },
    [](const char *) { return 0u; },
    [](const char *, char **, uint32_t *, char **) { return 2u; },
    [](const char *) { return 2u; },
    [](uint32_t, void *) { return 0u; },
    [](const char *volume) { return strcasecmp(volume, "clvol") == 0 ? 0u : 3u; },
    [](uint64_t *, char *) { return VORN_ERR_NO_MORE_DATA; },
    [](const char *target, char *volume, uint64_t *cursor) {
      // The target name is compared without regard to case. For a name other than VS1 the call
      // answers 2 and leaves volume and cursor as they were.
      if (strcasecmp(target, "VS1") != 0) return 2u;
      // Emptied first, so a call past the only volume hands back an empty name, not the caller's
      // old bytes.
      volume[0] = '\0';
      // Cursor 0 yields "clvol" and moves on to 5; a call with 5 yields the empty name and
      // 0xFFFFFFFF. The answer is 0 both times, so the end shows only in the outputs.
      if (*cursor == 0) strcpy(volume, "clvol");
      *cursor = *cursor == 0 ? 5 : 0xFFFFFFFFull;
      return 0u;
    },
};
const PendingUnits kUnits = {&kCluster, nullptr, nullptr, nullptr};

class JobResourceList : public BackupJobTest {
 protected:
  void SetUp() override {
    BackupJobTest::SetUp();
    PendingUnitsInstall(&kUnits);
    SwitchCluster = 1;
    ResourceMountEntry plain{"/dev/sdb1", "/srv/a", "ext4", "rw"};
    ASSERT_EQ(AddResource(20, "/srv/a", &plain, 8, 0), 0u);
    // The device name ties this resource to the cluster: the table's volume check answers 0 for
    // "clvol" but 3 for "/dev/sdb1".
    ResourceMountEntry pooled{"clvol", "/srv/cl", "ext4", "rw"};
    ASSERT_EQ(AddResource(21, "/srv/cl", &pooled, 8, 0), 0u);
  }
  void TearDown() override {
    PendingUnitsInstall(nullptr);
    BackupJobTest::TearDown();
  }

  struct Name {
    int32_t nameSpace;
    std::string text;
    // Compares the name space too, so an expected list also pins that; Has() looks at the text
    // alone.
    bool operator==(const Name &o) const { return nameSpace == o.nameSpace && text == o.text; }
  };

  // The job's resource list for a request of these names (the first one a
  // resource name).
  std::vector<Name> ListFor(const std::vector<std::string> &request, uint32_t *code,
                            uint64_t *serverJob = nullptr) {
    void *list = nullptr;
    QZKRNameCursor *cursor = nullptr;
    for (size_t i = 0; i < request.size(); ++i) {
      // A request of {"/srv/a", "/srv/a/x"} goes in as name spaces QZKR_NAME_SPACE_RESOURCE and 0.
      // The first put starts the list and the cursor that later puts continue from.
      int32_t ns = i == 0 ? QZKR_NAME_SPACE_RESOURCE : 0;
      EXPECT_EQ(i == 0 ? QZKRPutFirstName(&list, ns, 0, 0, nullptr, "/", request[i].c_str(), &cursor)
                       : QZKRPutNextName(&list, cursor, ns, 0, 0, nullptr, "/", request[i].c_str()),
                0u);
    }
    QZKRCloseName(cursor);
    JobRecord *job = JOB_CreateJob(connection_, list, &control_, nullptr, JOB_MODE_BACKUP, code);
    free(list);
    std::vector<Name> names;
    // A refused job gives an empty list and leaves *serverJob untouched; the reason is in *code.
    if (job == nullptr) return names;
    QZKRNameInfo info{};
    cursor = nullptr;
    for (uint32_t rc = QZKRGetFirstName(job->resourceList, &info, &cursor); rc == 0;
         rc = QZKRGetNextName(cursor, &info))
      names.push_back({info.nameSpace, info.name});
    QZKRCloseName(cursor);
    // Must be read before the job is destroyed; the names are already copied into strings.
    if (serverJob != nullptr) *serverJob = job->serverJob;
    JOB_DestroyJob(job);
    return names;
  }

  static bool Has(const std::vector<Name> &names, const char *text) {
    for (const Name &n : names)
      if (n.text == text) return true;
    return false;
  }
};

TEST_F(JobResourceList, ServerListsEveryResourceButClusterVolumes) {
  uint32_t code = 0;
  uint64_t serverJob = 0;
  // The spelling differs in case from "Talvex server", so the test also needs the match to ignore
  // case.
  std::vector<Name> names = ListFor({"talvex SERVER", "/extra/name"}, &code, &serverJob);
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(serverJob, 1u);
  // Guards front() and back() below; a lower bound leaves room for further resources.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), (Name{QZKR_NAME_SPACE_RESOURCE, "Server Specific Info"}));
  EXPECT_EQ(names.back(), (Name{0, "/extra/name"}));
  EXPECT_TRUE(Has(names, "/srv/a"));
  EXPECT_FALSE(Has(names, "/srv/cl")) << "a volume of a cluster pool is the pool's";
}

TEST_F(JobResourceList, FullPoolListsTheTargetsVolumes) {
  connection_->targetName = strdup("VS1");
  uint32_t code = 0;
  std::vector<Name> names = ListFor({"Full Pool"}, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(names, (std::vector<Name>{{QZKR_NAME_SPACE_RESOURCE, "/srv/cl"}}));
  free(connection_->targetName);
  // A target this node does not serve.
  connection_->targetName = strdup("VS2");
  names = ListFor({"Full Pool"}, &code);
  EXPECT_EQ(code, VORN_ERR_INTERNAL);
  free(connection_->targetName);
  // Cleared so that the teardown does not meet the freed string.
  connection_->targetName = nullptr;
}

TEST_F(JobResourceList, OtherNamesAreCopied) {
  uint32_t code = 0;
  // Starts at 1 so that the 0 expected below proves it was written.
  uint64_t serverJob = 1;
  std::vector<Name> names = ListFor({"/srv/a", "/srv/a/x"}, &code, &serverJob);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(serverJob, 0u);
  EXPECT_EQ(names, (std::vector<Name>{{QZKR_NAME_SPACE_RESOURCE, "/srv/a"}, {0, "/srv/a/x"}}));
}

}  // namespace

// fuzz_restore_rights.cc: a trustee section and a volume-restrictions
// section of a restore stream from arbitrary bytes, decoded for a data set
// whose file-system table accepts every name. The first input byte chooses
// the switches and the target (QLP volume, directory, AD answers, layer
// refusals); the rest is the framed section, in a buffer of exactly its
// size. Contracts: every trustee list and quota name handed to the layers
// is whole and terminated, nothing is left on the data set, and the
// decoders give back what they took (LeakSanitizer checks each run).
// Seeds: sections written by the framework's field writer, as the agent's
// backup writes them.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent_globals.h"
#include "backup_job.h"
#include "connection.h"
#include "fs_table.h"
#include "fuzz_support.h"
#include "restore_options.h"
#include "sidf_seed_writer.h"

namespace {

uint32_t g_layerAnswer = 0;

uint32_t AddTrustee(FileOrDirHandle *, ScanEntry *entry) {
  // Walk the list as the layers do, reading every node whole.
  volatile uint32_t sink = 0;
  const TrusteeNode *node = entry->trustees;
  for (uint32_t i = 0; i < entry->trusteeCount && node != nullptr; ++i, node = node->next) {
    sink = sink + node->rights + node->id[0] + node->id[67];
    if (node->name != nullptr) sink = sink + static_cast<uint32_t>(strlen(node->name));
    if (i + 1 == entry->trusteeCount) fuzz::Expect(node->next == nullptr, "the list ends with its count");
  }
  return g_layerAnswer;
}

uint32_t NameToID(const void *name, uint32_t length, void *id) {
  memset(id, 0, RESTORE_OBJECT_ID_SIZE);
  memcpy(id, name, length < RESTORE_OBJECT_ID_SIZE ? length : RESTORE_OBJECT_ID_SIZE);
  return length > 64 ? 0xFFFFFFFAu : 0;
}

uint32_t NameToADID(const void *name, uint32_t length, void *record) {
  memset(record, 0, RESTORE_AD_RECORD_SIZE);
  memcpy(record, name, length < RESTORE_AD_RECORD_SIZE ? length : RESTORE_AD_RECORD_SIZE);
  return 0;
}

uint32_t SetQuota(uint32_t, const uint16_t *user, uint64_t, uint32_t) {
  volatile size_t units = 0;
  while (user[units] != 0) units = units + 1;
  return g_layerAnswer;
}

FSTable MakeTable() {
  FSTable table{};
  table.version = FS_TABLE_VERSION;
  table.AddTrustee = AddTrustee;
  table.ConvertNameToID = NameToID;
  table.ConvertNameToADID = NameToADID;
  return table;
}
FSTable g_table = MakeTable();
const RestoreOptionCalls kCalls = {SetQuota};
const uint32_t kLayerAnswers[] = {0, 0xFFFFFDA7u, 0xFFFFFFFAu, 0xFFFDFFC9u, 0xFFFBFFF0u};

void WriteSeeds() {
  using fuzz::Field;
  using fuzz::LE;
  using fuzz::Section;
  using fuzz::Units16;
  const std::string trustees =
      Section(0x8131, Field(0x828023, LE(0, 2)) + Field(0x8118, Units16("alice")) +
                          Field(0x812F, LE(0x1FB, 2)) + Field(0x828023, LE(1, 2)) +
                          Field(0x8118, Units16("bob")) + Field(0x8118, Units16("carol")) +
                          Field(0x812F, LE(3, 2)) + Field(0x812F, LE(1, 2)));
  const std::string quotas =
      Section(0x81EFF7, Field(0x81EFF6, std::string("vol1") + '\0') + Field(0x828023, LE(0, 2)) +
                            Field(0x81EFE9, Units16("alice")) +
                            Field(0x81EFF4, LE(0x1000, 8), KRDF_SIZE_UINT) +
                            Field(0x828023, LE(1, 2)) + Field(0x81EFE9, Units16("bob")) +
                            Field(0x81EFF4, LE(0xFFFFFFFF, 8), KRDF_SIZE_UINT));
  for (uint8_t choice : {0x00, 0x01, 0x08, 0x21}) {
    fuzz::WriteSeed(("trustees-" + std::to_string(choice)).c_str(),
                    std::string(1, static_cast<char>(choice)) + trustees);
    fuzz::WriteSeed(("quotas-" + std::to_string(choice)).c_str(),
                    std::string(1, static_cast<char>(choice)) + quotas);
  }
}

}  // namespace

KRV_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  std::vector<uint8_t> section(data + 1, data + size);
  SwitchTrusteeOptimization = (choice & 0x1) != 0;
  g_layerAnswer = kLayerAnswers[(choice >> 5) % 5];
  RESTORE_InstallOptionCalls(&kCalls);

  Connection connection{};
  connection.userId = 0;
  connection.errorLog.fd = -1;
  connection.treeMigrationWord = (choice & 0x2) != 0;
  auto *job = static_cast<JobRecord *>(calloc(1, sizeof(JobRecord)));
  auto *dataSet = static_cast<DataSetRecord *>(calloc(1, sizeof(DataSetRecord)));
  job->connection = &connection;
  dataSet->job = job;
  dataSet->isDirectory = (choice & 0x4) != 0;
  dataSet->fileHandle.qlpHandle = (choice & 0x8) != 0;
  char name[] = "/vol/d/f";
  dataSet->restoreName = name;
  dataSet->restoreNameSpace = 2;
  dataSet->sectionStart = section.data();
  dataSet->sectionEnd = section.data() + section.size();

  dataSet->fsTable = reinterpret_cast<const FSTableView *>(&g_table);
  SIDF_DecodeTrustees(dataSet);
  dataSet->fsTable = reinterpret_cast<const FSTableView *>(&DRAVFSTable);
  dataSet->scanEntry.resourceRoot = 1;
  SIDF_DecodeVolumeRestrictions(dataSet);
  fuzz::Expect(dataSet->scanEntry.trustees == nullptr && dataSet->scanEntry.trusteeCount == 0,
               "no trustee is left on the data set");

  free(dataSet);
  free(job);
  return 0;
}

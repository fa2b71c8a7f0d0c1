// cbackup_branches.h: the actions of a connected run: backing up (also
// appending and listing metadata), extracting and asking the agent's
// version. Each answers the run's exit status so far and says whether the
// agent's logs are to be copied afterwards.

#ifndef TOOLS_CBACKUP_CBACKUP_BRANCHES_H_
#define TOOLS_CBACKUP_CBACKUP_BRANCHES_H_

#include <stdint.h>

#include "client_context.h"

struct BranchResult {
  int32_t status;
  bool copyLogs;
};

// The exit status of a failing call's code: its low 8 bits, or 1 when they
// are 0 (a failure never exits 0).
int32_t StatusOfCode(uint32_t code);

BranchResult RunBackupBranch(ClientContext *ctx);
BranchResult RunExtractBranch(ClientContext *ctx);
BranchResult RunVersionBranch(ClientContext *ctx);

// Checks that the archive open for appending ends with a session trailer
// and places it over that trailer: 0, or 1 after saying why not.
int32_t PlaceOverTrailer(ClientContext *ctx);

#endif  // TOOLS_CBACKUP_CBACKUP_BRANCHES_H_

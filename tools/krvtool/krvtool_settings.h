// krvtool_settings.h: krvtool's process-wide state: what its command line
// set, the lists and files its switches opened and the two contexts the
// user switches write into.
//
// The option library writes the texts (each holds at most its size less
// one byte) and the 16-bit Booleans; the handlers set the rest. Everything
// is set on the main thread while the command line is parsed and read
// afterwards.

#ifndef TOOLS_KRVTOOL_KRVTOOL_SETTINGS_H_
#define TOOLS_KRVTOOL_KRVTOOL_SETTINGS_H_

#include <stdint.h>
#include <stdio.h>

#include "client_context.h"
#include "krvut_names.h"
#include "shared_switches.h"

#define KRVTOOL_ACTION_VALUE_SIZE 1024
#define KRVTOOL_USER_SIZE 512
#define KRVTOOL_PASSWORD_SIZE 512
#define KRVTOOL_CODE_SET_SIZE 20
#define KRVTOOL_DATE_TEXT_SIZE 128
#define KRVTOOL_FILE_NAME_SIZE 512
#define KRVTOOL_SCRATCH_SIZE 512
#define KRVTOOL_REMOTE_HOST_SIZE 512   // room given to -R in the agent name

// The date switches, in the order they are checked.
enum KrvtoolDate {
  KRVTOOL_MODIFIED_AFTER,
  KRVTOOL_MODIFIED_BEFORE,
  KRVTOOL_ACCESSED_AFTER,
  KRVTOOL_ACCESSED_BEFORE,
  KRVTOOL_CREATED_AFTER,
  KRVTOOL_CREATED_BEFORE,
  KRVTOOL_SYNC_TIME,
  KRVTOOL_DATE_COUNT
};
// The six that filter a listing; the sync time only compares.
#define KRVTOOL_DATE_FILTER_COUNT 6

struct KrvtoolSettings {
  ClientOptionState options;          // optionsValid starts at 1

  int32_t actionCount;
  uint16_t listFiles;
  uint16_t findDiff;
  uint16_t listExtensions;
  uint16_t listClusterVolumes;        // Boolean, also an action

  uint16_t printFullPaths;            // -F, default 1
  uint16_t recurse;                   // default 1
  uint16_t printDirsOnly;             // default 1
  uint16_t printDeletedPaths;
  uint16_t continueAfterFailover;
  uint16_t trusteesDirsOnly;

  uint16_t codeSetGiven;
  uint16_t dateGiven[KRVTOOL_DATE_COUNT];
  uint16_t dateFilterGiven;           // one of the six filters parsed
  uint16_t destinationUserGiven;
  uint16_t userFromEnvironment;
  uint16_t outputFileGiven;
  uint16_t metaOutputFileGiven;
  uint16_t excludePathListSeen;       // once-flag of an --exclude-path @-list

  int32_t parsedDate[KRVTOOL_DATE_COUNT];  // packed date and time, -1 not given

  char actionValue[KRVTOOL_ACTION_VALUE_SIZE];
  char sourceUser[KRVTOOL_USER_SIZE];
  char sourcePassword[KRVTOOL_PASSWORD_SIZE];
  char destinationUser[KRVTOOL_USER_SIZE];
  char destinationPassword[KRVTOOL_PASSWORD_SIZE];
  char codeSet[KRVTOOL_CODE_SET_SIZE];
  char dateText[KRVTOOL_DATE_COUNT][KRVTOOL_DATE_TEXT_SIZE];
  char outputFileName[KRVTOOL_FILE_NAME_SIZE];
  char metaOutputFileName[KRVTOOL_FILE_NAME_SIZE];
  char scratch[KRVTOOL_SCRATCH_SIZE];

  QZKRList sourcePaths;
  QZKRList destinationPaths;
  QZKRList excludePaths;
  QZKRList excludeFiles;

  FILE *outputFile;                   // -o
  FILE *metaOutputFile;               // --metaoutput-file
  FILE *deleteListFile;               // output file name + ".delete"

  ClientContext *sourceContext;
  ClientContext *destinationContext;
};

extern KrvtoolSettings krvtoolSettings;

// Puts every member back to its start value (contexts, lists and files
// must have been released).
void ResetKrvtoolSettings(void);
// Closes the files and destroys the lists; the contexts stay (their
// owner frees them). Secret texts are wiped.
void ReleaseKrvtoolSettings(void);

#endif  // TOOLS_KRVTOOL_KRVTOOL_SETTINGS_H_

// cbackup_settings.h: cbackup's process-wide state: what its command line
// set, the lists its switches filled and the one client context the run
// uses.
//
// The option library writes the texts (each holds at most its size less
// one byte) and the 16-bit Booleans; the handlers set the rest. The
// handlers read the whole value of a switch, never the cut copy, so lists,
// renames and the checkpoint keep long values whole. Everything is set on
// the main thread while the command line is parsed and read afterwards.
//
// Switches whose results the toolkit reads (-t, -l, -R, the extract-file
// and extract-object lists and the Booleans of restore and scan) live in
// toolkitSettings (toolkit_settings.h); those that name context fields
// (-f, -V, -U, -L, --progress-interval, --checkpoint) in the context.

#ifndef TOOLS_CBACKUP_CBACKUP_SETTINGS_H_
#define TOOLS_CBACKUP_CBACKUP_SETTINGS_H_

#include <stdint.h>
#include <stdio.h>

#include "client_context.h"
#include "krvut_names.h"
#include "shared_switches.h"

#define CBACKUP_PASSWORD_SIZE 512
#define CBACKUP_INPUT_FILE_SIZE 512
#define CBACKUP_MOVE_TO_SIZE 128
#define CBACKUP_TARGET_TYPE_SIZE 128
#define CBACKUP_DATE_TEXT_SIZE 128
#define CBACKUP_CODE_SET_SIZE 20
#define CBACKUP_RESTORE_TO_SIZE 512
#define CBACKUP_CHECKPOINT_SIZE 512
#define CBACKUP_SCRATCH_SIZE 512
#define CBACKUP_USER_SIZE 512          // room the -U row gives the context's user
// Room for the text a failure message names (a path); longer ones are cut
// in the message only.
#define CBACKUP_ERROR_ARGUMENT_SIZE 1024

// The date switches, in the order of the switch table.
enum CbackupDate {
  CBACKUP_MODIFIED_AFTER,
  CBACKUP_MODIFIED_BEFORE,
  CBACKUP_ACCESSED_AFTER,
  CBACKUP_ACCESSED_BEFORE,
  CBACKUP_CREATED_AFTER,
  CBACKUP_CREATED_BEFORE,
  CBACKUP_DATE_COUNT
};

struct CbackupSettings {
  ClientOptionState options;          // optionsValid starts at 1
  // The text the stored message names, when it names one ("" otherwise).
  char errorArgument[CBACKUP_ERROR_ARGUMENT_SIZE];

  int32_t actionCount;
  uint16_t create;                    // -c
  uint16_t append;                    // -a
  uint16_t extract;                   // -x
  uint16_t versionQuery;              // --list-vorn-version (its Boolean)

  uint16_t pathsGiven;                // path arguments or -T
  uint16_t restoreOptionGiven;        // -k, -r, -m
  uint16_t extractSelectionGiven;     // any of the three below
  uint16_t extractDirGiven;
  uint16_t extractFileGiven;
  uint16_t extractObjectGiven;
  uint16_t labelGiven;                // -V
  uint16_t multiVolume;               // -M or -L
  uint16_t tapeLengthGiven;           // -L
  uint16_t progressIntervalGiven;
  uint16_t summary;                   // -S
  uint16_t verbose;                   // -v
  uint16_t debug;                     // -d
  uint16_t keepOldFiles;              // -k
  uint16_t codeSetGiven;
  uint16_t dateGiven[CBACKUP_DATE_COUNT];
  uint16_t inputFileSeen;             // once-flag of -T
  uint16_t moveToSeen;                // once-flag of -m
  uint16_t excludePathListSeen;       // once-flag of an --exclude-path @-list
  uint16_t extractDirListSeen;        // once-flag of an --extract-dir @-list
  uint16_t extractFileOrObjectListSeen; // shared by --extract-file and --extract-object

  uint16_t fullPaths;                 // -F
  uint16_t expandCompressedSwitch;    // --expand-compressed-data
  uint16_t expandCompressedThisPath;  // set per name by the job driver
  uint16_t disableCaching;
  uint16_t trusteesDirsOnly;
  uint16_t userFromEnvironment;       // the check took the user from USER or user

  char password[CBACKUP_PASSWORD_SIZE];   // wiped on release
  char inputFile[CBACKUP_INPUT_FILE_SIZE];
  char moveTo[CBACKUP_MOVE_TO_SIZE];      // the cut copy; the rename pair holds it whole
  char targetType[CBACKUP_TARGET_TYPE_SIZE];
  char dateText[CBACKUP_DATE_COUNT][CBACKUP_DATE_TEXT_SIZE];
  char codeSet[CBACKUP_CODE_SET_SIZE];
  char restoreTo[CBACKUP_RESTORE_TO_SIZE];
  char checkpoint[CBACKUP_CHECKPOINT_SIZE];
  char scratch[CBACKUP_SCRATCH_SIZE];     // shared by the five list switches

  QZKRList paths;
  QZKRList excludePaths;
  QZKRList excludeFiles;
  QZKRList extractDirs;
  QZKRList extractFiles;              // toolkitSettings.extractFileList once used
  QZKRList extractObjects;            // toolkitSettings.extractObjectList once used

  // Renames of -r and -m in order: name space 2, old and new name in the
  // server's code set (oldNameLocal, newNameLocal, both owned here).
  RenamePair *renameList;
  FILE *inputFileHandle;              // the -T file while the job driver reads it

  ClientContext *context;             // the run's context; its owner frees it
};

extern CbackupSettings cbackupSettings;

// Puts every member back to its start value (the lists, the rename list
// and the input file must have been released).
void ResetCbackupSettings(void);
// Closes the input file, destroys the lists and the rename list, takes the
// two extract lists back from the toolkit settings and wipes the password.
// The context stays (its owner frees it).
void ReleaseCbackupSettings(void);
// Frees a rename list of the command line: each node's two names in the
// server's code set, then the nodes with their UTF-8 names.
void FreeCommandLineRenameList(RenamePair *head);

#endif  // TOOLS_CBACKUP_CBACKUP_SETTINGS_H_

// krvls_settings.h: everything krvls's command line and state file leave
// for the run. One process-wide record, filled on the main thread before
// the run; the signal handler only sets `interrupted`.

#ifndef TOOLS_KRVLS_KRVLS_SETTINGS_H_
#define TOOLS_KRVLS_KRVLS_SETTINGS_H_

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "client_context.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "shared_switches.h"

#define KRVLS_TEXT_SIZE 512
#define KRVLS_PATH_SIZE 1024
#define KRVLS_EPOCH_SIZE 64   // at most 63 characters
#define KRVLS_MAX_EPOCHS 10

// The separators of the context's name space, as the agent gives them.
struct KrvlsSeparators {
  uint16_t reverseOrder;
  QZKRString *volumeSeparator;
  QZKRString *pathSeparator;
  const char *Volume() const { return volumeSeparator != nullptr ? volumeSeparator->text : ""; }
  const char *Path() const { return pathSeparator != nullptr ? pathSeparator->text : "/"; }
};

struct KrvlsSettings {
  ClientOptionState options;

  uint16_t listArchived;      // -a
  uint16_t listMetaArchived;  // -m
  uint16_t listDirectories;   // --dirs, default 1
  uint16_t initialise;        // --init
  uint16_t listEpochs;        // --list-epochs
  uint16_t outputGiven;
  uint16_t confFileGiven;

  char outputName[KRVLS_TEXT_SIZE];
  char user[KRVLS_TEXT_SIZE];
  char password[KRVLS_TEXT_SIZE];
  char confFile[KRVLS_TEXT_SIZE];
  char path[KRVLS_PATH_SIZE];

  // What --path found in the mount table.
  char volumeName[KRVLS_TEXT_SIZE];
  char mountPoint[KRVLS_PATH_SIZE];
  char pathBelowMount[KRVLS_PATH_SIZE];  // empty: the mount point itself
  bool volumeFound;

  // From the state file.
  uint32_t storedDate;        // packed; 0 when not used
  bool storedDateValid;
  char storedEpoch[KRVLS_EPOCH_SIZE];

  KrvlsSeparators separators;
  FILE *changedList;
  FILE *deletedList;
  // The time of this run, taken before the scan begins: what the state
  // file records, so that nothing changed during the run is missed.
  time_t runStart;

  ClientContext *context;
  volatile sig_atomic_t interrupted;
};

extern KrvlsSettings krvlsSettings;

// Every value to its default (--dirs on, options valid).
void ResetKrvlsSettings(void);

#endif  // TOOLS_KRVLS_KRVLS_SETTINGS_H_

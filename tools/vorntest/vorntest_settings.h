// vorntest_settings.h: everything vorntest's set-up leaves for the run: the
// switch values, the run flags and the password record. One process-wide
// record, filled on the main thread before the run starts; the run reads
// it and the signal handler touches nothing of it.

#ifndef TOOLS_VORNTEST_VORNTEST_SETTINGS_H_
#define TOOLS_VORNTEST_VORNTEST_SETTINGS_H_

#include <stdint.h>

// Buffer sizes of the string switches (terminator included).
#define VORNTEST_SERVER_SIZE 64
#define VORNTEST_VOLUME_SIZE 32
#define VORNTEST_PATH_SIZE 512
#define VORNTEST_USER_SIZE 128
#define VORNTEST_PASSWORD_SWITCH_SIZE 128
#define VORNTEST_FILE_NAME_SIZE 256     // --log, --err
#define VORNTEST_ITERATIONS_SIZE 256
#define VORNTEST_GROWTH_SIZE 10
#define VORNTEST_AVERAGE_SIZE 128
#define VORNTEST_RESULT_FILE_SIZE 512
#define VORNTEST_AGENT_NAME_SIZE 4096

#define VORNTEST_DEFAULT_READ_SIZE 65536u
#define VORNTEST_DEFAULT_LOG_FILE ".//vorntest.log"
#define VORNTEST_DEFAULT_AVERAGE_FILE ".//vorntest.ave"
#define VORNTEST_DEFAULT_GROUP_LENGTH 64u
#define VORNTEST_MAX_GROUP_LENGTH 1024u
#define VORNTEST_DEFAULT_BUCKET_COUNT 32u
#define VORNTEST_DEFAULT_MAX_BUCKET 128u

// The password as the target-service login takes it: a length, then the
// text. At most VORNTEST_PASSWORD_MAX characters; the zero-filled rest of
// the text ends it.
#define VORNTEST_PASSWORD_MAX 126
struct VorntestPassword {
  uint16_t length;
  char text[VORNTEST_PASSWORD_MAX + 2];
};
static_assert(sizeof(VorntestPassword) == 130, "length word, then the text");

struct VorntestSettings {
  // ---- switch values (Booleans are the option library's 16-bit words)
  char serverName[VORNTEST_SERVER_SIZE];        // -s; default the host name
  char volume[VORNTEST_VOLUME_SIZE];            // -v
  char path[VORNTEST_PATH_SIZE];                // --path
  uint32_t readSize;                            // -b
  char userName[VORNTEST_USER_SIZE];            // -u, or the answer to the prompt
  char passwordSwitch[VORNTEST_PASSWORD_SWITCH_SIZE];  // -p; wiped once copied
  char logFileName[VORNTEST_FILE_NAME_SIZE];    // --log
  char iterationsText[VORNTEST_ITERATIONS_SIZE];// -i
  uint32_t totalSize;                           // --size
  uint16_t showNames;                           // --shownames
  uint32_t scanTypes;                           // -c
  uint16_t presentation;                        // --pres
  char errorLogName[VORNTEST_FILE_NAME_SIZE];   // --err
  uint16_t fullLog;                             // --fulllog
  uint16_t cluster;                             // --cluster
  uint16_t milliseconds;                        // --ms
  uint16_t microseconds;                        // --microsec
  uint16_t aggregate;                           // --agg
  char growthText[VORNTEST_GROWTH_SIZE];        // -g
  uint16_t waitOnExit;                          // --waitonexit, default on
  char averageText[VORNTEST_AVERAGE_SIZE];      // --ave
  uint32_t bucketCount;                         // --bucketCount
  uint32_t maxBucketValue;                      // --maxBucketValue
  uint32_t minBucketValue;                      // --minBucketValue
  char resultFileName[VORNTEST_RESULT_FILE_SIZE]; // -f, --outfile

  // ---- run flags
  bool exitFlag;          // help, usage, description, version or a stray word
  bool goOn;              // cleared by any switch error or refused set-up
  bool strayWord;         // the catch-all saw a word that is no switch
  bool userGiven;
  bool passwordGiven;
  bool volumeGiven;
  bool allVolumesSeen;    // a -v ALL came before
  bool allResources;      // every volume of the server
  bool directoryService;  // the target is the directory service (-v VDX)
  bool logOn;
  bool scanTypesGiven;
  bool resultFileGiven;
  bool iterationsGiven;
  bool continueRun;       // cleared when the older login call fails
  int32_t passes;         // -i; 1 without it

  bool averageOn;
  double lowerFactor;     // 1 - tolerance / 100, not below 0
  double upperFactor;     // 1 + tolerance / 100
  uint32_t groupLength;
  char averageFileName[VORNTEST_AVERAGE_SIZE];

  uint32_t growthAddend;      // 0: none
  uint32_t growthMultiplier;  // 0: none

  // The agent SelectAgentKind chose; empty when none fits.
  char agentName[VORNTEST_AGENT_NAME_SIZE];

  VorntestPassword password;  // wiped by ForgetVorntestPassword
};

extern VorntestSettings vorntestSettings;

// Sets every switch to its default and every flag to its start value
// (go-on set, one pass, the read size 65,536, the host name as server).
// The password is wiped first.
void ResetVorntestSettings(void);

// Copies text (at most VORNTEST_PASSWORD_MAX characters) into the password
// record and wipes the rest of it.
void SetVorntestPassword(const char *text);

// Wipes the password record and the -p buffer.
void ForgetVorntestPassword(void);

#endif  // TOOLS_VORNTEST_VORNTEST_SETTINGS_H_

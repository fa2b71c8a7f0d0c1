// krvls_events.cc: the client of a DRAV volume's file-event list: requests
// written into its management file and replies read back from it, the
// epochs, --init and --list-epochs, and the list of deleted files.
//
// A listing run keeps every change: it starts the new epoch before it reads
// the stored one, writes the state file with the new epoch, and only then
// stops and removes the stored epoch. A run that stops half-way leaves the
// stored epoch recording, so the next run lists what this one missed.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "drav_device.h"
#include "krvls_flow.h"
#include "krvls_messages.h"
#include "krvls_settings.h"

namespace {

constexpr size_t kReadPiece = 1023;
constexpr size_t kRecordLimit = 4095;
const char kResultStart[] = "<result value=\"";
const char kResultEnd[] = "\"><description>";

// The reply's complete lines (each ends with a line feed; the text after
// the last one is never looked at), without their line feeds.
std::vector<std::string> CompleteLines(const std::string &reply) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = reply.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(reply.substr(at, end - at));
  return lines;
}

// The text between start and end markers in line; false when either is
// missing.
bool Between(const std::string &line, const char *start, const char *end, std::string *out) {
  size_t a = line.find(start);
  if (a == std::string::npos) return false;
  a += strlen(start);
  size_t b = line.find(end, a);
  if (b == std::string::npos) return false;
  *out = line.substr(a, b - a);
  return true;
}

// The reply's result, or 58 when it carries none.
int32_t ReplyResult(const std::string &reply) {
  std::string number;
  for (const std::string &line : CompleteLines(reply))
    if (Between(line, kResultStart, kResultEnd, &number)) return static_cast<int32_t>(atol(number.c_str()));
  PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_BAD_REPLY);
  return KRVLS_MSG_BAD_REPLY;
}

int32_t Exchange(const char *volume, const std::string &request, std::string *reply) {
  char path[KRVLS_TEXT_SIZE + 64];
  snprintf(path, sizeof(path), DRAV_FILE_EVENTS_FORMAT, volume);
  std::string text = "<dravRequest><fileEventList>" + request + "</fileEventList></dravRequest>";
  const DravDeviceCalls *device = DravDevice();
  int fd = device->open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_OPEN_FAILED, path);
    PrintProgramMessage(KRVLS_LEVEL_ERROR, GetProgramMessage(KRVLS_MSG_SYSTEM_CALL), "fopen",
                        errno);
    return -1;
  }
  int32_t result = 0;
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = device->write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  reply->clear();
  if (written == text.size() && device->lseek(fd, 0, SEEK_SET) == 0) {
    char piece[kReadPiece];
    ssize_t n;
    while ((n = device->read(fd, piece, sizeof(piece))) > 0) reply->append(piece, static_cast<size_t>(n));
  }
  if (reply->empty()) {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_READ_FAILED, path);
    result = KRVLS_MSG_READ_FAILED;
  }
  device->close(fd);
  return result;
}

void RequestFailed(const char *what, int32_t result) {
  PrintProgramMessage(KRVLS_LEVEL_ERROR, GetProgramMessage(KRVLS_MSG_REQUEST_FAILED), what,
                      result);
}

std::string EpochRequest(const char *name, const char *epoch) {
  return std::string("<") + name + " epochNumber=\"" + epoch + "\"/>";
}

bool OnFilter(const std::string &name, const std::string &filter) {
  if (filter.empty()) return true;
  return name.compare(0, filter.size(), filter) == 0 &&
         (name.size() == filter.size() || name[filter.size()] == '/');
}

// The deletions of one reply into the deleted-file list: 0, 58 after a
// record without a name (the others are still written), -1 for a record
// past the line limit.
int32_t WriteDeletions(const std::string &reply, const std::string &filter, int32_t *result) {
  const KrvlsSettings &s = krvlsSettings;
  std::vector<std::string> lines = CompleteLines(reply);
  int32_t status = 0;
  uint32_t names = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string record = lines[i];
    if (record.find("<action>2</action>") != std::string::npos) {
      // A record split over lines is joined up to its end.
      while (record.rfind("<file>", 0) == 0 && record.find("</file>") == std::string::npos &&
             i + 1 < lines.size()) {
        record += lines[++i];
        if (record.size() > kRecordLimit) {
          fprintf(stderr, "\n\nLine greater than %d!! Aborting!\n", 4096);
          return -1;
        }
      }
      std::string name;
      if (!Between(record, "<name><![CDATA[", "]]></name>", &name)) {
        PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_BAD_REPLY);
        status = KRVLS_MSG_BAD_REPLY;
        continue;
      }
      if (++names % 10 == 0) fputc('.', stderr);
      for (char &c : name)
        if (c == '\\') c = '/';
      if (!OnFilter(name, filter) || s.deletedList == nullptr) continue;
      std::string full = std::string(s.mountPoint) + name;
      std::string line = QuoteListedName(full.c_str(), full.size());
      // The deleted list holds bare names: the quotes go, the escapes stay.
      line = line.substr(1, line.size() - 2) + "\n";
      fwrite(line.data(), 1, line.size(), s.deletedList);
    } else {
      std::string number;
      if (Between(record, kResultStart, kResultEnd, &number)) *result = static_cast<int32_t>(atol(number.c_str()));
    }
  }
  return status;
}

}  // namespace

int32_t SendEflRequest(const char *volume, const std::string &request, std::string *reply) {
  int32_t code = Exchange(volume, request, reply);
  return code != 0 ? code : ReplyResult(*reply);
}

int32_t ListEpochs(const char *volume, std::vector<std::string> *epochs) {
  epochs->clear();
  std::string reply;
  int32_t result = SendEflRequest(volume, "<listEpochs/>", &reply);
  if (result != 0) {
    RequestFailed("listEpoch", result);
    return result;
  }
  bool inside = false;
  for (const std::string &line : CompleteLines(reply)) {
    if (!inside) {
      inside = line.find("<activeEpochs>") != std::string::npos;
      continue;
    }
    if (line.find("</activeEpochs>") != std::string::npos) break;
    std::string epoch;
    if (!Between(line, "<epoch value=\"", "\"/>", &epoch) || epoch.size() >= KRVLS_EPOCH_SIZE) {
      PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_BAD_REPLY);
      result = -1;
      continue;
    }
    if (epochs->size() < KRVLS_MAX_EPOCHS) epochs->push_back(epoch);
  }
  return result;
}

int32_t StartEventEpoch(const char *volume, std::string *epoch) {
  std::string reply;
  int32_t result = SendEflRequest(volume, "<startEventEpoch/>", &reply);
  if (result != 0) {
    RequestFailed("startEventEpoch", result);
    return result;
  }
  for (const std::string &line : CompleteLines(reply))
    if (line.find("<newEpoch value=\"") != std::string::npos) {
      if (Between(line, "<newEpoch value=\"", "\"/>", epoch) && !epoch->empty() &&
          epoch->size() < KRVLS_EPOCH_SIZE)
        return 0;
      break;
    }
  PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_BAD_REPLY);
  return KRVLS_MSG_BAD_REPLY;
}

int32_t StopEventEpoch(const char *volume, const char *epoch) {
  std::string reply;
  int32_t result = SendEflRequest(volume, EpochRequest("stopEventEpoch", epoch), &reply);
  if (result != 0) RequestFailed("stopEventEpoch", result);
  return result;
}

int32_t RemoveEventEpoch(const char *volume, const char *epoch) {
  std::string reply;
  int32_t result = SendEflRequest(volume, EpochRequest("removeEventEpoch", epoch), &reply);
  if (result != 0) RequestFailed("removeEventEpoch", result);
  return result;
}

int32_t InitializeEpoch(void) {
  KrvlsSettings &s = krvlsSettings;
  char question[KRVLS_TEXT_SIZE + 128];
  if (ReadStateFile() == 0 && s.storedEpoch[0] != '\0') {
    snprintf(question, sizeof(question),
             "\nWARNING - there is an EFL epoch already assigned to %s.\nAre you sure you want "
             "to override it ? (y/n): ",
             s.volumeName);
    if (AskYesNo(question) == 'n') {
      printf("Aborting operation...\n");
      return 1;
    }
  }
  std::vector<std::string> epochs;
  int32_t result = ListEpochs(s.volumeName, &epochs);
  if (result != 0) return result;
  if (!epochs.empty()) {
    snprintf(question, sizeof(question), "\nThere are %d active epochs on %s. Remove them ? (y/n): ",
             static_cast<int>(epochs.size()), s.volumeName);
    if (AskYesNo(question) == 'y') {
      for (const std::string &epoch : epochs) {
        if (StopEventEpoch(s.volumeName, epoch.c_str()) != 0)
          printf("Failed to stop epoch: %s\n", epoch.c_str());
        if (RemoveEventEpoch(s.volumeName, epoch.c_str()) != 0)
          printf("Failed to remove epoch: %s\n", epoch.c_str());
      }
    }
  }
  std::string epoch;
  s.runStart = time(nullptr);
  result = StartEventEpoch(s.volumeName, &epoch);
  return result == 0 ? UpdateConfFile(epoch.c_str()) : result;
}

int32_t ShowEpochs(void) {
  KrvlsSettings &s = krvlsSettings;
  std::vector<std::string> epochs;
  int32_t result = ListEpochs(s.volumeName, &epochs);
  if (result != 0) {
    RequestFailed("listEpochs", result);
    return result;
  }
  if (!epochs.empty()) {
    printf("Active epochs for volume %s:\n", s.volumeName);
    for (const std::string &epoch : epochs) printf("%s\n", epoch.c_str());
  }
  if (ReadStateFile() != 0)
    printf("No current epoch initialised in file %s.\n", s.confFile);
  else
    printf("Current  epoch in file %s is:\n%s", s.confFile, s.storedEpoch);
  fflush(stdout);
  return 0;
}

int32_t ListDeletedFiles(void) {
  KrvlsSettings &s = krvlsSettings;
  std::string newEpoch;
  int32_t result = StartEventEpoch(s.volumeName, &newEpoch);
  if (result != 0) return result;
  std::string reply;
  int32_t code = Exchange(s.volumeName, EpochRequest("listFileEvents", s.storedEpoch), &reply);
  if (code != 0) return code;
  PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_GENERATING_DELETED);
  std::string filter = s.pathBelowMount[0] != '\0' ? std::string("/") + s.pathBelowMount : "";
  result = KRVLS_MSG_BAD_REPLY;  // until the reply's result line is seen
  code = WriteDeletions(reply, filter, &result);
  if (code == -1) return -1;
  if (result == 0 && code != 0) result = code;
  if (result != 0) {
    if (result != KRVLS_MSG_BAD_REPLY) RequestFailed("listFileEvents", result);
    return result;
  }
  fputc('\n', stderr);
  if (s.deletedList != nullptr && fflush(s.deletedList) != 0) return -1;
  // The stored epoch goes only once the state file names the new one.
  int32_t updated = UpdateConfFile(newEpoch.c_str());
  if (updated != 0) {
    RequestFailed("UpdateConfFile", updated);
    return updated;
  }
  result = StopEventEpoch(s.volumeName, s.storedEpoch);
  if (result == 0) result = RemoveEventEpoch(s.volumeName, s.storedEpoch);
  if (result != 0) RequestFailed("RemoveEventEpoch", result);
  return result;
}

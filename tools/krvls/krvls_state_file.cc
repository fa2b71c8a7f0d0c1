// krvls_state_file.cc: the state file of --conf-file: the time of the last
// listing ("modified-date") and the epoch of the volume's file-event list
// in use ("epoch"). It is replaced whole and atomically, the previous one
// kept beside it as ".prev".

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "client_text_utils.h"
#include "krvls_flow.h"
#include "krvls_messages.h"
#include "krvls_settings.h"
#include "krvut_time.h"

namespace {

// Years a packed date can hold.
constexpr long kFirstYear = 1980;
constexpr long kLastYear = 2107;

// The whole text must be a decimal number within low and high: "12x" fails because end stops at
// the x, and "08" reads as 8. On failure *value is left alone.
bool ReadNumber(const char *text, long low, long high, long *value) {
  if (text == nullptr || *text == '\0') return false;
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

// write may take only part of the text, so the loop resumes at done. A signal before any byte was
// written just repeats the call.
bool WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Prints the current errno, so call it directly after the failure, before another call can change
// the value.
void SystemCallFailed(const char *call) {
  PrintProgramMessage(KRVLS_LEVEL_ERROR, GetProgramMessage(KRVLS_MSG_SYSTEM_CALL), call, errno);
}

// Keeps a copy of the current state file as ".prev" (a missing one is no
// error: --init writes the first).
void KeepPrevious(const std::string &path) {
  FILE *in = fopen(path.c_str(), "r");
  if (in == nullptr) return;
  std::string text;
  char chunk[1024];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), in)) > 0) text.append(chunk, n);
  fclose(in);
  // A copy rather than a rename, so the state file's own name stays in place until UpdateConfFile
  // replaces it. A failed copy does not stop the update.
  std::string prev = path + ".prev";
  int fd = open(prev.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  WriteAll(fd, text);
  close(fd);
}

}  // namespace

// Reads day, month, year and an optional time; missing time fields count as 0. Returns the packed
// date or -1. Blanks, tabs, dashes and colons separate alike, so "1-2-2024" is 1 February at
// midnight.
int64_t ParseStoredDate(const char *text) {
  // strtok_r writes zeros into its input, and the fields point into this copy. Null becomes an
  // empty text, which yields no fields and so -1.
  std::string copy = text != nullptr ? text : "";
  const char *fields[6] = {};
  int count = 0;
  char *save = nullptr;
  for (char *f = strtok_r(copy.data(), " \t-:", &save); f != nullptr;
       f = strtok_r(nullptr, " \t-:", &save)) {
    // Refuses a seventh field before it could be stored past the end of the array.
    if (count == 6) return -1;
    fields[count++] = f;
  }
  long day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (count < 3 || count == 4) return -1;  // an hour needs its minute
  if (!ReadNumber(fields[0], 1, 31, &day) || !ReadNumber(fields[1], 1, 12, &month) ||
      !ReadNumber(fields[2], kFirstYear, kLastYear, &year))
    return -1;
  if (count >= 5 && (!ReadNumber(fields[3], 0, 24, &hour) || !ReadNumber(fields[4], 0, 60, &minute)))
    return -1;
  if (count == 6 && !ReadNumber(fields[5], 0, 60, &second)) return -1;
  return QZKRPackDateTime(static_cast<uint32_t>(year), static_cast<uint32_t>(month),
                          static_cast<uint32_t>(day), static_cast<uint32_t>(hour),
                          static_cast<uint32_t>(minute), static_cast<uint32_t>(second));
}

// Writes local time in the field order ParseStoredDate reads. A date with a four-digit year takes
// 19 characters, so the buffer needs 20 bytes; strftime answers 0 when it is too small.
bool FormatTime(time_t when, char *buffer, size_t size) {
  tm local{};
  if (localtime_r(&when, &local) == nullptr) {
    SystemCallFailed("localtime");
    return false;
  }
  if (strftime(buffer, size, "%d-%m-%Y %H:%M:%S", &local) == 0) {
    SystemCallFailed("strftime");
    return false;
  }
  return true;
}

// Clears the stored values first, so a failed open leaves none from an earlier read. A line
// without a colon, an unknown key or an overlong epoch gives -1.
int32_t ReadStateFile(void) {
  KrvlsSettings &s = krvlsSettings;
  s.storedDate = 0;
  s.storedDateValid = false;
  s.storedEpoch[0] = '\0';
  FILE *in = fopen(s.confFile, "r");
  if (in == nullptr) return -1;
  int32_t result = 0;
  char line[1024];
  while (result == 0 && fgets(line, sizeof(line), in) != nullptr) {
    line[strcspn(line, "\r\n")] = '\0';
    if (line[0] == '#') continue;
    // Splits at the first colon only, so the colons within the time stay in the value.
    char *colon = strchr(line, ':');
    if (colon == nullptr) {
      result = -1;
      break;
    }
    *colon = '\0';
    char *value = TrimBlanks(colon + 1);
    if (strcmp(line, "modified-date") == 0) {
      // A date that does not parse leaves no valid date, which the run
      // reports (it never lists as if nothing had changed).
      int64_t date = ParseStoredDate(value);
      if (date >= 0) {
        s.storedDate = static_cast<uint32_t>(date);
        s.storedDateValid = true;
      }
    } else if (strcmp(line, "epoch") == 0) {
      // An epoch of 63 characters still fits with its terminator; 64 are refused rather than cut.
      if (strlen(value) >= sizeof(s.storedEpoch)) result = -1;
      else snprintf(s.storedEpoch, sizeof(s.storedEpoch), "%s", value);
    } else {
      result = -1;
    }
  }
  fclose(in);
  return result;
}

int32_t UpdateConfFile(const char *epoch) {
  const KrvlsSettings &s = krvlsSettings;
  PrintKrvlsMessage(KRVLS_LEVEL_ALWAYS, KRVLS_MSG_UPDATING);
  char date[200];
  if (!FormatTime(s.runStart != 0 ? s.runStart : time(nullptr), date, sizeof(date))) return -1;
  std::string path = s.confFile;
  std::string text = std::string("modified-date:") + date + "\nepoch:" + epoch;
  std::string temporary = path + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    SystemCallFailed("open");
    return -1;
  }
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  bool written = WriteAll(fd, text) && fsync(fd) == 0;
  // Reported before close, which could overwrite errno.
  if (!written) SystemCallFailed("write");
  close(fd);
  if (!written) {
    unlink(temporary.c_str());
    return -1;
  }
  KeepPrevious(path);
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    SystemCallFailed("rename");
    unlink(temporary.c_str());
    return -1;
  }
  // The rename itself reaches the disk with the directory.
  std::string directory = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
  // A file directly under the root, such as "/vol.conf", gives an empty directory part, hence "/".
  // Failure here is ignored, as the new file is already in place.
  int dir = open(directory.empty() ? "/" : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

// Asks until a line begins with a lower-case y or n; end of input counts as no. The rest of the
// line is consumed, so "yes" answers y and leaves nothing for the next question.
char AskYesNo(const char *question) {
  for (;;) {
    fputs(question, stdout);
    fflush(stdout);
    int c = getchar();
    if (c == EOF) return 'n';
    int rest = c;
    while (rest != '\n' && rest != EOF) rest = getchar();
    if (c == 'y' || c == 'n') return static_cast<char>(c);
    // Without this check, an unfit answer cut off by end of input would cause the question to be
    // printed once more.
    if (rest == EOF) return 'n';
  }
}

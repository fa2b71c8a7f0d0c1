// krvls_scan.cc: the connection to this machine's agent, the output files
// and the changed-file scan of the path: a date-range (or archive-bit)
// scan whose data sets go to the changed-file list.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "client_connection.h"
#include "client_names.h"
#include "client_output.h"
#include "krv_wire_client.h"
#include "krvls_flow.h"
#include "krvls_messages.h"
#include "krvls_settings.h"
#include "krvut_time.h"
#include "scan_records.h"

namespace {

// Connects a context to the agent on this host, logs it in, opens the two list files and writes a
// quoted line for each data set that qualifies. ConnectKrvlsContext has to succeed before
// ScanChangedFiles, which works on the connection it leaves in the context. The path, the
// separators, the password and both list streams are shared through krvlsSettings, so those must
// be filled first. A scan is one begin call and then next calls until kEndOfScan, with a new begin
// after a failover. FreeKrvlsState comes last and gives everything back.
constexpr size_t kHostNameBytes = 300;
constexpr uint32_t kSequenceStart = 0xFF00FF00u;
constexpr uint32_t kEndOfScan = 0xFFFDFFD1u;
constexpr uint32_t kTooManySeparators = 0xFFFBFFFAu;
const char *const kAgentKinds[] = {"Talvex Cluster File System", "Talvex File System",
                                   "Linux Cluster File System", "Linux File System"};

// The volatile pointer keeps the compiler from dropping these writes as dead stores, which it may
// do with a plain memset on memory that is not read again.
void Wipe(void *data, size_t size) {
  volatile char *p = static_cast<volatile char *>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// The kind may stand anywhere in the name, so "node1.Linux File System" matches. The cluster kinds
// need their own entries: "Linux File System" is not a substring of "Linux Cluster File System".
bool NamesAgentKind(const char *name) {
  for (const char *kind : kAgentKinds)
    if (strstr(name, kind) != nullptr) return true;
  return false;
}

// Tries the settings, then the environment, then a prompt; an empty text counts as not given. Text
// beyond CLIENT_PASSWORD_MAX bytes is cut off.
void TakePassword(ClientContext *ctx) {
  KrvlsSettings &s = krvlsSettings;
  const char *password = s.password[0] != '\0' ? s.password : nullptr;
  if (password == nullptr) {
    const char *env = getenv("KRVLS_USER_PASSWORD");
    if (env != nullptr && env[0] != '\0') password = env;
  }
  char *prompted = nullptr;
  if (password == nullptr) password = prompted = getpass(GetProgramMessage(KRVLS_MSG_PASSWORD_PROMPT));
  size_t length = password != nullptr ? strnlen(password, CLIENT_PASSWORD_MAX) : 0;
  // Clearing the whole field first means a shorter password leaves no tail of an earlier one
  // behind it.
  Wipe(&ctx->password, sizeof(ctx->password));
  ctx->password.length = static_cast<uint16_t>(length);
  if (length != 0) memcpy(ctx->password.text, password, length);
  // getpass returns a static buffer that would otherwise keep the text. Both wipes must follow the
  // memcpy, because password may point into either buffer.
  if (prompted != nullptr) Wipe(prompted, strlen(prompted));
  Wipe(s.password, sizeof(s.password));
}

// An existing list is emptied, so lines of an earlier run do not mix with this one. Returns null
// when the file cannot be opened; otherwise the caller owns the stream.
FILE *CreateList(const std::string &name) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd < 0 ? nullptr : fdopen(fd, "w");
}

// The name of the data set in the context's name space.
bool DataSetName(ClientContext *ctx, const void *names, std::string *name) {
  QZKRNameInfo info{};
  if (names == nullptr ||
      QZKRGetDataSetName(names, static_cast<int32_t>(ctx->nameSpace), &info) != 0 ||
      info.name == nullptr)
    return false;
  // Copies by length, so a control character inside the name reaches QuoteListedName unchanged.
  name->assign(info.name, info.nameLength);
  return true;
}

// Resets the sequence and both result pointers on each call, so a scan restarted after a failover
// carries nothing over from the broken one.
uint32_t BeginScan(ClientContext *ctx, void *names, uint32_t *sequence, ScanInformation **info,
                   void **dataSetNames) {
  *sequence = kSequenceStart;
  *info = nullptr;
  *dataSetNames = nullptr;
  return QZKRTSScanDataSetBegin(ctx->connection, names, &ctx->scanControl, ctx->selectionList,
                                sequence, info, dataSetNames);
}

}  // namespace

// Keeps each name on one line of the list, whatever bytes it holds. Bytes from 0x80 up pass
// through as they are, so UTF-8 text stays readable.
std::string QuoteListedName(const char *name, size_t length) {
  static const char kOctal[] = "01234567";
  std::string out = "\"";
  for (size_t i = 0; i < length; ++i) {
    // Where char is signed, a byte such as 0xC3 would be negative without this cast, pass the test
    // for control characters and index kOctal out of range.
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      // Three octal digits, highest first: 0x7F is 127, which gives 1, 7 and 7, hence \177.
      const char escaped[4] = {'\\', kOctal[c >> 6], kOctal[(c >> 3) & 7], kOctal[c & 7]};
      out.append(escaped, 4);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// Returns 0 once logged in, -1 when the host name does not resolve, else a message number or the
// failing call's code. Every failure after the connection is made closes it again.
int32_t ConnectKrvlsContext(ClientContext *ctx) {
  // The extra zero byte terminates a host name that fills all kHostNameBytes.
  char host[kHostNameBytes + 1] = {};
  gethostname(host, kHostNameBytes);
  snprintf(ctx->agentName, sizeof(ctx->agentName), "%s", host);
  if (ResolveVORNName(ctx->agentName, nullptr) != 0) {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_NO_TARGET_LIST, ctx->agentName);
    return -1;
  }
  uint32_t code = QZKRConnectToVORN(ctx->agentName, &ctx->connection);
  if (code != 0) {
    PrintProgramMessage(KRVLS_LEVEL_ERROR, GetProgramMessage(KRVLS_MSG_CONNECT_FAILED),
                        ctx->agentName, code);
    ctx->connection = 0;
    return static_cast<int32_t>(code);
  }
  QZKRList *targets = nullptr;
  // A name without a known kind is no use as a filter, so all targets are asked for and the first
  // one is taken.
  const char *pattern = NamesAgentKind(ctx->agentName) ? ctx->agentName : "*";
  code = QZKRTSListTargetServices(ctx->connection, pattern, &targets);
  const QZKRListEntry *first = code == 0 ? QZKRGetListHead(targets) : nullptr;
  // An agent that lists its targets only after a login refuses the list
  // here; it serves its own server, the part of its name before the kind.
  std::string target = first != nullptr && first->name != nullptr ? first->name : "";
  // The entry belongs to the list, so its name had to be copied into target before this call.
  QZKRFreeNameList(targets);
  if (target.empty()) {
    // "node1.Linux File System" gives "node1"; a name without a dot is used whole.
    const char *dot = strchr(ctx->agentName, '.');
    target.assign(ctx->agentName, dot != nullptr ? static_cast<size_t>(dot - ctx->agentName)
                                                 : strlen(ctx->agentName));
  }
  int32_t result = 0;
  // A name exactly as long as the buffer is refused too, since the copy below includes the
  // terminating zero.
  if (target.empty() || target.size() >= sizeof(ctx->targetName)) {
    if (code != 0) ReportAPIError(code, "QZKRTSListTargetServices", __LINE__, ctx);
    result = KRVLS_MSG_CONNECT_FAILED;
  } else {
    memcpy(ctx->targetName, target.c_str(), target.size() + 1);
  }
  if (result == 0) {
    TakePassword(ctx);
    code = LoginToTargetService(ctx);
    if (code != 0) result = static_cast<int32_t>(code);
  }
  if (result != 0) CloseConnection(ctx);
  return result;
}

// Returns 1 for success and 0 for failure, unlike the connect and scan functions. If just one file
// opens, its stream stays in the settings for FreeKrvlsState to close.
int32_t OpenKrvlsOutputFiles(void) {
  KrvlsSettings &s = krvlsSettings;
  if (s.context != nullptr)
    snprintf(s.context->archiveName, sizeof(s.context->archiveName), "%s", s.outputName);
  s.changedList = CreateList(s.outputName);
  s.deletedList = CreateList(std::string(s.outputName) + ".deleted");
  return s.changedList != nullptr && s.deletedList != nullptr ? 1 : 0;
}

uint32_t ScanChangedFiles(ClientContext *ctx) {
  KrvlsSettings &s = krvlsSettings;
  void *names = nullptr;
  std::string path = s.path;
  if (ctx->utf8NameSpaces != 0) {
    char *utf8 = nullptr;
    if (AllocLocToUtf8(s.path, nullptr, &utf8) != 0 || utf8 == nullptr) {
      PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_NAME_FORMAT);
      return KRVLS_MSG_NAME_FORMAT;
    }
    path = utf8;
    free(utf8);
  }
  uint32_t code = QZKRPutOneName(&names, static_cast<int32_t>(ctx->nameSpace), 0,
                                 s.separators.reverseOrder, s.separators.Volume(),
                                 s.separators.Path(), path.c_str());
  if (code != 0) {
    ReportAPIError(code, "QZKRPutOneName", __LINE__, ctx);
    return code;
  }
  uint32_t sequence = 0;
  ScanInformation *info = nullptr;
  void *dataSetNames = nullptr;
  code = BeginScan(ctx, names, &sequence, &info, &dataSetNames);
  // The first begin gets one retry after a reconnect; a second failure is reported below like any
  // other error.
  if (code != 0 && IsFailoverError(code) && ctx->reconnectPolicy != nullptr) {
    if (ReconnectAfterFailover(ctx) != 0) {
      PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_RECONNECT_FAILED);
      free(names);
      return KRVLS_MSG_RECONNECT_FAILED;
    }
    code = BeginScan(ctx, names, &sequence, &info, &dataSetNames);
  }
  if (code != 0) {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_OPEN_DATA_SET, s.path);
    ReportAPIError(code, "QZKRTSScanDataSetBegin", __LINE__, ctx);
    free(names);
    return code;
  }
  uint64_t files = 0;
  while (code == 0) {
    // Checked once per data set, so an interrupt ends the scan in an orderly way between two
    // calls.
    if (s.interrupted) {
      QZKRTSScanDataSetEnd(ctx->connection, &sequence, &info, &dataSetNames);
      code = KRVLS_STATUS_INTERRUPTED;
      break;
    }
    std::string name;
    if (!DataSetName(ctx, dataSetNames, &name)) {
      PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_NAME_FORMAT);
    } else {
      bool directory = info != nullptr && info->parentFlag != 0;
      bool listed = !directory;
      // Directories stay out of the list unless the switch is on and a stored date exists; then
      // the modification time decides.
      if (directory && s.listDirectories && s.storedDate != 0)
        listed = QZKRCheckDateAndTimeRange(s.storedDate, 0, info->modifyDateTime) == 0;
      if (listed && s.changedList != nullptr) {
        std::string line = QuoteListedName(name.data(), name.size()) + "\n";
        fwrite(line.data(), 1, line.size(), s.changedList);
      }
      if (!directory) ++files;
    }
    if (files % 100 == 0) fputc('.', stderr);
    code = QZKRTSScanNextDataSet(ctx->connection, &sequence, &info, &dataSetNames);
    // The end of the scan arrives as a nonzero code and is turned into 0, the success answer of
    // this function.
    if (code == kEndOfScan) {
      code = 0;
      break;
    }
    if (code != 0 && IsFailoverError(code) && ctx->reconnectPolicy != nullptr) {
      if (ReconnectAfterFailover(ctx) != 0) {
        PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_RECONNECT_FAILED);
        code = KRVLS_MSG_RECONNECT_FAILED;
        break;
      }
      // The scan starts over; the names it gives again are listed again.
      code = BeginScan(ctx, names, &sequence, &info, &dataSetNames);
      if (code != 0) ReportAPIError(code, "QZKRTSScanDataSetBegin", __LINE__, ctx);
      // Goes back to the loop test with the answer of the new begin: 0 handles its first data set,
      // anything else ends the loop.
      continue;
    }
    if (code == kTooManySeparators) {
      PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_TOO_DEEP);
    } else if (code != 0) {
      ReportDataSetError(code, "QZKRTSScanNextDataSet", 0, nullptr, ctx, 1, dataSetNames);
    }
  }
  free(names);
  // Buffered lines may fail to reach the file only now, for instance on a full disk. An earlier
  // scan error keeps precedence.
  if (s.changedList != nullptr && fflush(s.changedList) != 0 && code == 0) code = KRVLS_MSG_OPEN_FAILED;
  return code;
}

// Accepts a null context and then releases just the streams and separators.
void FreeKrvlsState(ClientContext *ctx) {
  KrvlsSettings &s = krvlsSettings;
  if (ctx != nullptr) {
    CloseConnection(ctx);
    FreeClientContext(ctx);
  }
  for (FILE **f : {&s.changedList, &s.deletedList}) {
    if (*f != nullptr) fclose(*f);
    *f = nullptr;
  }
  QZKRFreeString(s.separators.volumeSeparator);
  QZKRFreeString(s.separators.pathSeparator);
  // Without this reset, Volume() and Path() would read freed strings; afterwards they return their
  // defaults.
  s.separators = KrvlsSeparators{};
  s.context = nullptr;
}

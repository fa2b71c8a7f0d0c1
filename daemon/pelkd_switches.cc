// pelkd_switches.cc: the daemon's switch tables and their handlers. Most
// switches only fill a variable the data requester reads when its services
// start; the handlers check and normalise the values.

#include <arpa/inet.h>
#include <errno.h>
#include <libintl.h>
#include <locale.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cmdline.h"
#include "pelk.h"
#include "pelk_daemon.h"
#include "pelk_transport.h"
#include "pelkd.h"

// Describes the daemon's switches in tables and checks the values they deliver.
// InitializeCommandLine registers the tables; after that the option library puts a switch's value
// in the variable named by its row and calls the row's handler, which rewrites that variable in
// place. Handlers talk back through shared state: pelkState bits, ipAddr, the autoload list,
// cmdLineHelpOption, and the stop flag in their params. This flag is raised when a key or
// certificate file cannot be read, and nothing here lowers it again.
bool gKeyFileUnreadable = false;

namespace {

// Upper bound for a help text including its terminator; HelpText cuts longer text at 1023
// characters.
constexpr size_t kHelpTextSize = 1024;

// Forces the terminator at the last byte of a switch's string buffer.
void Terminate(char *buffer, size_t size) { buffer[size - 1] = '\0'; }

// Asks the option library to process no further switches. The bit is OR-ed in so that other result
// flags survive, and a null params is accepted, in which case nothing is signalled.
void Stop(CmdLineHandlerParams *params) {
  if (params != nullptr) params->resultFlags |= CL_RESULT_STOP;
}

// Prefers the long name, then the short one, and yields an empty string when neither or no row
// exists, so InvalidValue can print the result without a null check.
const char *SwitchName(const CmdLineHandlerParams *params) {
  if (params == nullptr || params->switchEntry == nullptr) return "";
  const CmdLineSwitch *row = params->switchEntry;
  return row->longName != nullptr ? row->longName : (row->shortName ? row->shortName : "");
}

void InvalidValue(const CmdLineHandlerParams *params) {
  std::printf("Invalid value is specified for option %s\n", SwitchName(params));
}

// Replaces buffer by `a` or `b` when it begins with one of them (any case).
bool Normalise(char *buffer, size_t size, const char *a, const char *b) {
  // The terminator must be in place before strncasecmp reads the buffer as a string.
  Terminate(buffer, size);
  for (const char *word : {a, b}) {
    // Only the word's own length is compared, so "tlsv1_3x" is accepted and cut to "tlsv1_3", and
    // "TLSV1_2" becomes lower case. A shorter value such as "tls" does not match. When neither
    // word fits, the buffer keeps what was typed and the caller decides what to put there.
    if (strncasecmp(buffer, word, std::strlen(word)) == 0) {
      std::snprintf(buffer, size, "%s", word);
      return true;
    }
  }
  return false;
}

// Returns a fresh heap copy, or null when memory runs out. Nothing here keeps or frees it, so
// ownership passes to whoever called the handler.
char *HelpText(const char *text) {
  char *out = static_cast<char *>(std::calloc(kHelpTextSize, 1));
  if (out != nullptr) std::snprintf(out, kHelpTextSize, "%s", text);
  return out;
}

// ---- table 1 ----

char *arg_processor(CmdLineHandlerParams *params) {
  // Both a missing params and a missing value text end up as an empty string, which keeps the
  // message below printable.
  const char *rest = params && params->valueText ? params->valueText : "";
  std::fprintf(stderr, "invalid option '%s'\n", rest);
  printPELKUsage();
  // A stray word on the command line ends the daemon like a help request.
  // Text the configuration file could not place is reported and start-up
  // goes on, as for any other fault of that file: a bad line must not keep
  // the daemon from starting while reporting success.
  bool fromFile = params != nullptr && params->remainingArgs == nullptr;
  if (!fromFile) cmdLineHelpOption = 1;
  return nullptr;
}

char *description(CmdLineHandlerParams *) {
  return HelpText("pelkd - Corvane Krevmark Data Requestor daemon. \n");
}

char *usage(CmdLineHandlerParams *) {
  return HelpText("pelkd [--(no)slp] [--(no)hosts] [--ip <local ip address>]\n");
}

// Unlike the description and usage handlers, which return text, this one has the library print the
// help itself and records in cmdLineHelpOption that help was requested.
char *display_help(CmdLineHandlerParams *) {
  CmdLineDisplayHelp();
  cmdLineHelpOption = 1;
  return nullptr;
}

// ---- table 2 ----

char *CmdLnEnableSLP(CmdLineHandlerParams *) {
  // Runs after slpEnabled has received the switch's value, so --slp and --noslp share this
  // handler. Only the one bit changes, because pelkState also carries other fields: 0x53 becomes
  // 0x52 for --noslp.
  if (slpEnabled)
    pelkState |= PELK_STATE_SLP_ON;
  else
    pelkState &= ~PELK_STATE_SLP_ON;
  return nullptr;
}

char *CmdLnSetDataEncryption(CmdLineHandlerParams *params) {
  if (Normalise(cmdLnDataEncryption, sizeof cmdLnDataEncryption, "mandatory", "optional"))
    return nullptr;
  // The complaint is limited to the daemon, but the strict value and the stop below apply to every
  // program using this switch.
  if (isDaemon) InvalidValue(params);
  // A value we do not know never weakens the listener: take the strict mode.
  std::snprintf(cmdLnDataEncryption, sizeof cmdLnDataEncryption, "%s", "mandatory");
  Stop(params);
  return nullptr;
}

// ---- table 3 ----

void FallBackToDefaultAddress() {
  // Both buffers have to change together: ipAddr is emptied so that no rejected address stays in
  // it, while cmdLnIPAddr shows "default".
  ipAddr[0] = '\0';
  std::snprintf(cmdLnIPAddr, sizeof cmdLnIPAddr, "%s", "default");
}

char *CmdLnIpSpecified(CmdLineHandlerParams *) {
  Terminate(cmdLnIPAddr, sizeof cmdLnIPAddr);
  // The comparison ignores case and leaves the spelling alone, so "DEFAULT" stays in cmdLnIPAddr
  // as typed; only ipAddr is cleared.
  if (strcasecmp(cmdLnIPAddr, "default") == 0) {
    ipAddr[0] = '\0';
    Ftrack_(__func__, __LINE__, "IP specified as default. Using Primary IP address", 0x40);
    return nullptr;
  }
  // The address is stored before it has been checked, so each failure path below must call
  // FallBackToDefaultAddress. None of them sets the stop flag, so a bad address does not keep
  // later switches from being processed.
  std::snprintf(ipAddr, sizeof ipAddr, "%s", cmdLnIPAddr);
  in_addr_t address = inet_addr(ipAddr);
  if (address == INADDR_NONE) {
    std::printf("Invalid IP address specified:%s\n", ipAddr);
    std::printf("Binding to default address\n");
    FallBackToDefaultAddress();
    return nullptr;
  }
  // This socket exists only to find out whether the address can be bound on this machine. It never
  // listens and is closed before the handler returns.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::printf("Not a valid local IP address\n");
    std::printf("Binding to default address\n");
    FallBackToDefaultAddress();
    return nullptr;
  }
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    // stdout may still hold buffered messages while stderr is normally unbuffered; flushing first
    // keeps the output in order.
    std::fflush(stdout);
    perror("setsockopt");
    std::printf("\nBinding to default address\n");
    FallBackToDefaultAddress();
    close(fd);
    return nullptr;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(PELK_TRANSPORT_PORT);
  // inet_addr already delivers network byte order, so unlike the port this value must not go
  // through htonl.
  sa.sin_addr.s_addr = address;
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    std::printf("Not a valid local IP address\n");
    std::printf("Binding to default address\n");
    FallBackToDefaultAddress();
  }
  // Reached whether or not the bind worked. The probe has to release the port, or it would stay
  // bound to a descriptor nobody uses.
  close(fd);
  return nullptr;
}

char *CmdLnAutoLoad(CmdLineHandlerParams *) {
  // Outside the daemon the switch is accepted and ignored, without touching the list.
  if (!isDaemon) return nullptr;
  Terminate(cmdLnModStr, sizeof cmdLnModStr);
  // Checked before copying, so a surplus entry is reported and dropped while the earlier ones keep
  // their places. With a maximum of 12 the last index written is 11.
  if (iNoOfAutoLoads >= PELK_MAX_AUTOLOADS) {
    std::fprintf(stderr, "Max VORN count reached.\n");
    return nullptr;
  }
  // Every --autoload arrives in the same cmdLnModStr buffer, so the text must be copied before the
  // next one overwrites it. The list owns the copy.
  char *copy = strdup(cmdLnModStr);
  if (copy == nullptr) {
    std::fprintf(stderr, "Unable to allocate memory for autoload options\n");
    return nullptr;
  }
  cmdLnAutoLoadStrs[iNoOfAutoLoads++] = copy;
  return nullptr;
}

char *CmdLnSetPublicKeyType(CmdLineHandlerParams *params) {
  // On a mismatch the buffer is not replaced by a default: "p12" stays in it, and the caller
  // learns of the problem through the message and the stop flag.
  if (!Normalise(cmdLnPublicKeyType, sizeof cmdLnPublicKeyType, "pem", "der")) {
    InvalidValue(params);
    Stop(params);
  }
  return nullptr;
}

char *CmdLnSetPrivateKeyType(CmdLineHandlerParams *params) {
  if (!Normalise(cmdLnPrivateKeyType, sizeof cmdLnPrivateKeyType, "pem", "der")) {
    InvalidValue(params);
    Stop(params);
  }
  return nullptr;
}

// A key or certificate file that cannot be read: the path is emptied and
// start-up is refused later (running without the key would fall back to
// an unprotected listener).
void CheckReadable(char *path, size_t size, const char *message, CmdLineHandlerParams *params) {
  Terminate(path, size);
  // access tests with the real user ID, not the effective one. An empty path fails as well and is
  // handled like any unreadable file.
  if (access(path, R_OK) == 0) return;
  // A null message keeps the failure silent, as for the trusted certificate; the emptied path, the
  // flag and the stop still follow. The format must hold exactly one %s, which takes the error
  // text.
  if (message != nullptr) std::printf(message, std::strerror(errno));
  path[0] = '\0';
  gKeyFileUnreadable = true;
  Stop(params);
}

char *CmdLnSetPublicKey(CmdLineHandlerParams *params) {
  CheckReadable(cmdLnPublicKey, sizeof cmdLnPublicKey,
                "Unable to access public key file for reading. %s", params);
  return nullptr;
}

char *CmdLnSetPrivateKey(CmdLineHandlerParams *params) {
  CheckReadable(cmdLnPrivateKey, sizeof cmdLnPrivateKey,
                "Unable to access private key file for reading. %s", params);
  return nullptr;
}

char *CmdLnPromptSslPasswd(CmdLineHandlerParams *params) { return GetPrivateKeyPasswd(params); }

char *CmdLnSetTlsVersion(CmdLineHandlerParams *params) {
  // An unknown version is not reported on the output, unlike an unknown encryption mode; only the
  // stop flag tells the caller.
  if (!Normalise(cmdLnTlsVersion, sizeof cmdLnTlsVersion, "tlsv1_3", "tlsv1_2")) {
    // Unknown versions mean the strictest one we speak.
    std::snprintf(cmdLnTlsVersion, sizeof cmdLnTlsVersion, "%s", "tlsv1_3");
    Stop(params);
  }
  return nullptr;
}

// ---- table 4 ----

char *CmdLnEnableHosts(CmdLineHandlerParams *) {
  // Works like CmdLnEnableSLP on a different bit, so the rest of pelkState is kept: --nohosts
  // turns 0x53 into 0x43.
  if (hostsEnabled)
    pelkState |= PELK_STATE_HOSTS_ON;
  else
    pelkState &= ~PELK_STATE_HOSTS_ON;
  return nullptr;
}

char *CmdLnSetOldProtocol(CmdLineHandlerParams *) { return nullptr; }

char *CmdLnSetTrustedCertificateType(CmdLineHandlerParams *params) {
  if (!Normalise(cmdLnTrustedCertificateType, sizeof cmdLnTrustedCertificateType, "pem", "der"))
    Stop(params);
  return nullptr;
}

char *CmdLnSetTrustedCertificate(CmdLineHandlerParams *params) {
  CheckReadable(cmdLnTrustedCertificate, sizeof cmdLnTrustedCertificate, nullptr, params);
  return nullptr;
}

constexpr uint32_t kString = CL_VALUE | CL_STRING;
constexpr uint32_t kHidden = CL_HIDDEN;
// The all-null row that closes each table. CmdLineRegisterSwitches gets no row count, so a table
// has to end with it.
constexpr CmdLineSwitch kEnd = {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0};

const CmdLineSwitch kTable1[] = {
    {nullptr, "--*", CL_SWITCH | kHidden, arg_processor, nullptr, 0, 0, 0, 0, 0},
    {nullptr, "--description", CL_DESCRIPTION | kHidden, description, nullptr, 0, 0, 0, 0, 0},
    {nullptr, "--usage", CL_USAGE | kHidden, usage, nullptr, 0, 0, 0, 0, 0},
    {"-?", "--help", CL_HELP, display_help, nullptr, 0, 0, 103, 0, 0},
    kEnd,
};

// Registered for the daemon alone. A string row must give the size of its own buffer. Rows with a
// null handler, such as --uds and --slprefreshtime, get no check in this code beyond what their
// type flags ask of the library.
const CmdLineSwitch kTable3[] = {
    {nullptr, "--ip", kString, CmdLnIpSpecified, cmdLnIPAddr, sizeof cmdLnIPAddr, 0, 105, 0, 0},
    {nullptr, "--krvdebug", CL_VALUE | CL_INT | CL_HEX | kHidden, CmdLnSetKrvDebug, &krvdebug, 0, 0,
     0, 0, 0},
    {nullptr, "--krvdebug2", CL_VALUE | CL_INT | CL_HEX | kHidden, CmdLnSetKrvDebug2, &krvdebug2,
     0, 0, 0, 0, 0},
    {nullptr, "--debugfilename", kString | kHidden, CmdLnSetDbgFile, krvdebugfile,
     sizeof krvdebugfile, 0, 0, 0, 0},
    {nullptr, "--uds", CL_BOOLEAN | kHidden, nullptr, &useUDS, 0, 0, 0, 0, 0},
    {nullptr, "--autoload", kString | kHidden, CmdLnAutoLoad, cmdLnModStr, sizeof cmdLnModStr, 0, 0,
     0, 0},
    {nullptr, "--publickeytype", kString, CmdLnSetPublicKeyType, cmdLnPublicKeyType,
     sizeof cmdLnPublicKeyType, 0, 117, 0, 0},
    {nullptr, "--publickey", kString, CmdLnSetPublicKey, cmdLnPublicKey, sizeof cmdLnPublicKey, 0,
     118, 0, 0},
    {nullptr, "--privatekeytype", kString, CmdLnSetPrivateKeyType, cmdLnPrivateKeyType,
     sizeof cmdLnPrivateKeyType, 0, 119, 0, 0},
    {nullptr, "--privatekey", kString, CmdLnSetPrivateKey, cmdLnPrivateKey, sizeof cmdLnPrivateKey,
     0, 120, 0, 0},
    {nullptr, "--promptsslpasswd", CL_SWITCH, CmdLnPromptSslPasswd, nullptr, 0, 0, 122, 0, 0},
    {nullptr, "--slprefreshtime", CL_VALUE | CL_UINT, nullptr, &slpAdvertTimeInMins, 0, 0, 125, 0,
     0},
    {nullptr, "--tlsversion", kString | kHidden, CmdLnSetTlsVersion, cmdLnTlsVersion,
     sizeof cmdLnTlsVersion, 0, 0, 0, 0},
    kEnd,
};

const CmdLineSwitch kTable4[] = {
    {nullptr, "--hosts", CL_BOOLEAN | kHidden, CmdLnEnableHosts, &hostsEnabled, 0, 0, 0, 0, 0},
    {nullptr, "--priority", kString | kHidden, CmdLnPriority, cmdLnPriorityStr,
     sizeof cmdLnPriorityStr, 0, 0, 0, 0},
    {nullptr, "--legacyconnections", CL_BOOLEAN | kHidden, CmdLnSetOldProtocol, &cmdLnOldProtocol, 0,
     0, 0, 0, 0},
    {nullptr, "--trustedcertificatetype", kString | kHidden, CmdLnSetTrustedCertificateType,
     cmdLnTrustedCertificateType, sizeof cmdLnTrustedCertificateType, 0, 0, 0, 0},
    {nullptr, "--trustedcertificate", kString | kHidden, CmdLnSetTrustedCertificate,
     cmdLnTrustedCertificate, sizeof cmdLnTrustedCertificate, 0, 0, 0, 0},
    kEnd,
};

// The registry copies the rows, so the tables stay constant.
int32_t Register(const CmdLineSwitch *table) {
  int32_t rc = CmdLineRegisterSwitches(table);
  // Only the daemon prints the failure; other callers just get the code.
  if (rc != 0 && isDaemon) std::fprintf(stderr, "CmdLineRegisterSwitches() returned %d", rc);
  return rc;
}

}  // namespace

extern "C" int32_t InitializeCommandLine(int32_t isDaemonArg) {
  static const CmdLineProgramInfo kProgram = {
      "pelkd", kPelkdConfigFile, getMessage, 0, 0, 0,
      {106, 107, 108, 109, 110, 111, 112, 113, 114, 116, -1}};
  int32_t rc = CmdLineInit(&kProgram);
  // Has to be set before the first Register call, which reads it to decide whether to print, and
  // before the error branch below.
  isDaemon = isDaemonArg != 0;
  if (rc != 0) {
    if (isDaemon) std::fprintf(stderr, "CmdLineInit retured %d", rc);
    return rc;
  }
  if ((rc = Register(kTable1)) != 0) return rc;
  // This table lives on the stack and is gone when the function returns, which works only because
  // the registry copies the rows.
  const CmdLineSwitch table2[] = {
      {nullptr, "--slp", CL_BOOLEAN, CmdLnEnableSLP, &slpEnabled, 0, 0, 104, 0, 0},
      {nullptr, "--dataencryption", kString, CmdLnSetDataEncryption, cmdLnDataEncryption,
       sizeof cmdLnDataEncryption, 0, 121, 0, 0},
      kEnd,
  };
  if ((rc = Register(table2)) != 0) return rc;
  if (isDaemon) {
    // The locale is taken from the environment. A failure in any of these four calls ends
    // initialisation with -1, before tables 3 and 4 are registered.
    if (setlocale(LC_ALL, "") == nullptr) {
      std::printf("FATAL:setlocale failed");
      return -1;
    }
    if (textdomain("pelkd") == nullptr) {
      std::printf("FATAL:textdomain failed");
      return -1;
    }
    if (bindtextdomain("pelkd", "/usr/share/locale") == nullptr) {
      std::printf("FATAL:bindtextdomain failed");
      return -1;
    }
    // Makes gettext return this domain's messages in UTF-8 whatever character set the locale uses.
    if (bind_textdomain_codeset("pelkd", "UTF-8") == nullptr) {
      std::printf("FATAL:bind_textdomain_codeset failed");
      return -1;
    }
    if ((rc = Register(kTable3)) != 0) return rc;
    if ((rc = Register(kTable4)) != 0) return rc;
  }
  return 0;
}

// Turns a library error code into a message on stdout and always adds the usage text. A null
// option prints as an empty name, and an unlisted code is shown as its number.
extern "C" void PELKProcessErrors(int32_t code, const char *option) {
  const char *opt = option != nullptr ? option : "";
  switch (code) {
    case CL_ERR_RANGE: std::printf("The value passed to the option '%s' is out of range\n", opt); break;
    case CL_ERR_VALUE_REQUIRED: std::printf("The option '%s' requires an argument.\n", opt); break;
    case CL_ERR_INVALID_OPTION: std::printf("invalid option '%s'\n", opt); break;
    case CL_ERR_NO_VALUE_ALLOWED: std::printf("The option '%s' takes no argument.\n", opt); break;
    case CL_ERR_STARTUP_ONLY:
      std::printf("The option '%s' is a load time option and cannot be used at runtime.\n", opt);
      break;
    case CL_ERR_RUNTIME_ONLY:
      std::printf("The option '%s' is a run time option and cannot be used at loadtime.\n", opt);
      break;
    default: std::printf("Command line error: %d", code); break;
  }
  printPELKUsage();
}

extern "C" void printPELKUsage(void) {
  std::printf(
      "Usage:\npelkd [--(no)slp] [--(no)hosts] [--ip <local ip address>]\nTry 'pelkd --help' for "
      "more information\n");
}

// daemon_globals.cc: the daemon's switch variables and the data requester
// record, kept in libpelk so the transport reads the very words the
// daemon's switch handlers wrote.

#include <pthread.h>

#include "pelk_core.h"
#include "pelk_daemon.h"

extern "C" {
char cmdLnDataEncryption[PELK_SWITCH_WORD_SIZE] = "optional";
char cmdLnIPAddr[PELK_IP_TEXT_SIZE] = "";
char cmdLnModStr[PELK_SWITCH_TEXT_SIZE] = "";
char cmdLnPublicKeyType[PELK_SWITCH_WORD_SIZE] = "pem";
char cmdLnPublicKey[PELK_SWITCH_PATH_SIZE] = "";
char cmdLnPrivateKeyType[PELK_SWITCH_WORD_SIZE] = "pem";
char cmdLnPrivateKey[PELK_SWITCH_PATH_SIZE] = "";
char cmdLnTrustedCertificateType[PELK_SWITCH_WORD_SIZE] = "pem";
char cmdLnTrustedCertificate[PELK_SWITCH_PATH_SIZE] = "";
char cmdLnTlsVersion[PELK_SWITCH_WORD_SIZE] = "tlsv1_3";
char cmdLnPriorityStr[PELK_SWITCH_TEXT_SIZE] = "";
uint16_t cmdLnOldProtocol = 1;
uint32_t slpAdvertTimeInMins = 65535;
int32_t isDaemon = 0;
char privateKeyPasswd[PELK_PASSPHRASE_SIZE] = "";

uint16_t slpEnabled = 0;
uint16_t hostsEnabled = 0;
uint16_t useUDS = 0;
uint32_t pelkState = 0;
int32_t iNoOfAutoLoads = 0;
char *cmdLnAutoLoadStrs[PELK_MAX_AUTOLOADS] = {};
volatile uint64_t gSigInt = 0;
PELKResourceRecord *defResource = nullptr;
}

namespace {

PELKResponder gResponder = {PELK_RESPONDER_TAG, 0};

PELKDataRequester gRequester = [] {
  PELKDataRequester r{};
  r.tag = PELK_REQUESTER_TAG;
  r.responder = &gResponder;
  pthread_mutex_init(&r.mutex, nullptr);
  return r;
}();

}  // namespace

extern "C" {
PELKDataRequester *pelk = &gRequester;
}

namespace pelk_core {

// The record and responder of this process, for the core calls' checks.
PELKDataRequester *OwnRequester() { return &gRequester; }
PELKResponder *OwnResponder() { return &gResponder; }

}  // namespace pelk_core

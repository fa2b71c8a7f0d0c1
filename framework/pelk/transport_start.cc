// transport_start.cc: the daemon's start of the transport, fed from its
// switch variables (pelk_daemon.h): the local socket, TLS and the TCP
// listener, through the transport's listeners-by-parts calls.
//
// Safe forms chosen here: an unknown --dataencryption value counts as
// "mandatory" and an unknown --tlsversion as the strictest version; a key
// or certificate switch that names an unusable file fails the start rather
// than falling back to plain sessions.

#include <strings.h>

#include <cstring>

#include "pelk.h"
#include "pelk_daemon.h"
#include "pelk_transport.h"

namespace {

bool IsDer(const char* type) { return strncasecmp(type, "der", 3) == 0; }

// "optional" only when the value says so; anything else is the strict mode.
bool EncryptionMandatory() {
  cmdLnDataEncryption[sizeof cmdLnDataEncryption - 1] = '\0';
  return strncasecmp(cmdLnDataEncryption, "optional", 8) != 0;
}

}  // namespace

extern "C" uint32_t InitializePELK(void) {
  if (!useUDS) return PELK_OK;
  uint32_t rc = PELKTransportListenLocal(PELKSocketPath());
  if (rc != PELK_OK)
    KRLogMessage(PELK_LOG_FATAL, "PELK", "Could not listen on %s", PELKSocketPath());
  return rc;
}

extern "C" uint32_t InitPelkSslServer(void) {
  cmdLnPublicKey[sizeof cmdLnPublicKey - 1] = '\0';
  cmdLnPrivateKey[sizeof cmdLnPrivateKey - 1] = '\0';
  cmdLnTrustedCertificate[sizeof cmdLnTrustedCertificate - 1] = '\0';
  cmdLnTlsVersion[sizeof cmdLnTlsVersion - 1] = '\0';
  privateKeyPasswd[sizeof privateKeyPasswd - 1] = '\0';
  bool mandatory = EncryptionMandatory();
  bool haveCert = cmdLnPublicKey[0] != '\0', haveKey = cmdLnPrivateKey[0] != '\0';

  PELKTransportSetLegacyConnect(cmdLnOldProtocol);
  char address[160] = {};
  unsigned char record[16];
  if (!GetAgentIPAddress(record, address)) {
    PELKWipePassphrase();
    KRLogMessage(PELK_LOG_FATAL, "PELK", "No address to listen on");
    return PELK_ERR_NO_ADDRESS;
  }
  if (haveCert != haveKey || (mandatory && !haveCert)) {
    PELKWipePassphrase();
    KRLogMessage(PELK_LOG_FATAL, "PELK",
                 "TLS needs both --publickey and --privatekey%s",
                 mandatory ? " (--dataencryption is mandatory)" : "");
    return PELK_ERR_REFUSED;
  }
  PELKTransportTls tls{};
  tls.certificateFile = cmdLnPublicKey;
  tls.certificateDer = IsDer(cmdLnPublicKeyType);
  tls.privateKeyFile = cmdLnPrivateKey;
  tls.privateKeyDer = IsDer(cmdLnPrivateKeyType);
  tls.passphrase = privateKeyPasswd[0] ? privateKeyPasswd : nullptr;
  tls.lowestVersion = cmdLnTlsVersion;
  tls.trustedFile = cmdLnTrustedCertificate;
  tls.trustedDer = IsDer(cmdLnTrustedCertificateType);
  if (!haveCert)
    KRLogMessage(PELK_LOG_WARNING, "PELK",
                 "No TLS key given: TCP sessions are plain and cannot log in");
  uint32_t rc = PELKTransportListenTcp(address, PELK_TRANSPORT_PORT, haveCert ? &tls : nullptr,
                                       mandatory, nullptr);
  PELKWipePassphrase();  // the key is loaded; the phrase is needed no more
  if (rc != PELK_OK)
    KRLogMessage(PELK_LOG_FATAL, "PELK", "Could not listen on %s port %u", address,
                 PELK_TRANSPORT_PORT);
  return rc;
}

extern "C" uint32_t DeinitPelkSslServer(void) {
  PELKTransportStopTcp();
  return PELK_OK;
}

// The list answer is built from the registry at each request, so there is
// nothing cached to refresh.
extern "C" uint32_t readvertiseTargets(void) { return PELK_OK; }

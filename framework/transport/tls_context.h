// tls_context.h: the OpenSSL contexts of both ends.
//
// The daemon's context holds its certificate and private key (PEM or DER),
// accepts nothing older than the configured lowest version, and when a
// trusted certificate is given it requires and verifies a client
// certificate. The client's context verifies the daemon against the given
// trust file (else the system's trust store) and may present a certificate.
// Contexts are built once and then only read, from any thread.

#ifndef FRAMEWORK_TRANSPORT_TLS_CONTEXT_H_
#define FRAMEWORK_TRANSPORT_TLS_CONTEXT_H_

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace krv {

struct TlsServerConfig {
  std::string certificateFile;
  bool certificateDer = false;
  std::string privateKeyFile;
  bool privateKeyDer = false;
  const char* passphrase = nullptr;  // not kept; the caller wipes it
  std::string lowestVersion;         // "tlsv1_2" or "tlsv1_3"; anything else: 1.3
  std::string trustedFile;           // empty: clients are not asked for a certificate
  bool trustedDer = false;
};

// The daemon's context, or null with the reason in *error.
SSL_CTX* BuildServerTls(const TlsServerConfig& config, std::string* error);

// The client's context, or null with the reason. Empty names use the
// defaults (system trust store; no client certificate). Client
// certificates and keys are PEM.
SSL_CTX* BuildClientTls(const std::string& trustedFile, const std::string& certificateFile,
                        const std::string& privateKeyFile, std::string* error);

// The lowest protocol version for a switch value (the strictest for a value
// we do not know).
int LowestTlsVersion(const std::string& value);

}  // namespace krv

#endif  // FRAMEWORK_TRANSPORT_TLS_CONTEXT_H_

// tls_context.cc: see tls_context.h.

#include "tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace krv {
namespace {

// Builds the OpenSSL contexts for the daemon and for its clients from certificate and key files.
// Both builders work in the same order: create the context, set protocol floor and mode, load
// credentials and trust, then hand the raw pointer to the caller. A failed step returns null and
// puts a message from Reason in *error. The smart pointers free whatever was loaded on every path
// out.
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
struct X509Free { void operator()(X509* x) const { X509_free(x); } };
struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// Takes the oldest error queued on this thread, then empties the queue, since SSL_get_error also
// looks there and a leftover entry could spoil the verdict on a later, unrelated call.
std::string Reason(const std::string& what, const std::string& file) {
  std::string text = what + " " + file;
  unsigned long e = ERR_get_error();
  if (e) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

// Hands OpenSSL the pass phrase without copying it anywhere else.
int PassphraseCallback(char* buf, int size, int, void* userdata) {
  const char* pass = static_cast<const char*>(userdata);
  // Returning 0 makes an encrypted key fail to load when no pass phrase was given, where OpenSSL's
  // default callback would prompt on the terminal.
  if (!pass || size <= 0) return 0;
  // The scan stops at size, so n equals size when no terminator was found in that range. With size
  // 1024, a phrase of 1023 characters passes and one of 1024 is refused rather than cut short.
  size_t n = strnlen(pass, static_cast<size_t>(size));
  if (n >= static_cast<size_t>(size)) return 0;  // would not fit: refuse
  std::memcpy(buf, pass, n);
  return static_cast<int>(n);
}

// Null means either that the file would not open or that it did not parse; the OpenSSL queue tells
// which.
X509Ptr ReadCertificate(const std::string& file, bool der) {
  BioPtr bio(BIO_new_file(file.c_str(), "rb"));
  if (!bio) return nullptr;
  return X509Ptr(der ? d2i_X509_bio(bio.get(), nullptr)
                     : PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

KeyPtr ReadPrivateKey(const std::string& file, bool der, const char* pass) {
  BioPtr bio(BIO_new_file(file.c_str(), "rb"));
  if (!bio) return nullptr;
  void* user = const_cast<char*>(pass);
  if (!der) return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, PassphraseCallback, user));
  // DER: a plain key, else an encrypted PKCS#8 one.
  KeyPtr key(d2i_PrivateKey_bio(bio.get(), nullptr));
  if (key) return key;
  // Drops the errors of the plain attempt, so that Reason reports why the encrypted one failed.
  // The rewind is needed because the first parse already consumed bytes.
  ERR_clear_error();
  BIO_reset(bio.get());
  return KeyPtr(d2i_PKCS8PrivateKey_bio(bio.get(), nullptr, PassphraseCallback, user));
}

}  // namespace

int LowestTlsVersion(const std::string& value) {
  // The match is exact, so "TLSV1_2" or an empty string also gives 1.3.
  return value == "tlsv1_2" ? TLS1_2_VERSION : TLS1_3_VERSION;
}

SSL_CTX* BuildServerTls(const TlsServerConfig& c, std::string* error) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()),
                                                         SSL_CTX_free);
  if (!ctx) { *error = Reason("cannot create the TLS context", ""); return nullptr; }
  SSL_CTX_set_min_proto_version(ctx.get(), LowestTlsVersion(c.lowestVersion));
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_AUTO_RETRY);

  X509Ptr cert = ReadCertificate(c.certificateFile, c.certificateDer);
  // The context takes its own reference, so cert may be freed on return.
  if (!cert || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1) {
    *error = Reason("cannot load the certificate", c.certificateFile);
    return nullptr;
  }
  KeyPtr key = ReadPrivateKey(c.privateKeyFile, c.privateKeyDer, c.passphrase);
  if (!key || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) {
    *error = Reason("cannot load the private key", c.privateKeyFile);
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx.get()) != 1) {
    *error = Reason("the private key does not match the certificate", c.privateKeyFile);
    return nullptr;
  }
  if (!c.trustedFile.empty()) {
    bool loaded;
    if (c.trustedDer) {
      X509Ptr trusted = ReadCertificate(c.trustedFile, true);
      // DER adds this one certificate, while the PEM branch accepts a file holding several.
      loaded = trusted && X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), trusted.get()) == 1;
    } else {
      loaded = SSL_CTX_load_verify_locations(ctx.get(), c.trustedFile.c_str(), nullptr) == 1;
    }
    if (!loaded) {
      *error = Reason("cannot load the trusted certificate", c.trustedFile);
      return nullptr;
    }
    // Without the second flag, a client that sends no certificate would still complete the
    // handshake.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  // Ownership passes to the caller, who must release it with SSL_CTX_free.
  return ctx.release();
}

SSL_CTX* BuildClientTls(const std::string& trustedFile, const std::string& certificateFile,
                        const std::string& privateKeyFile, std::string* error) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                         SSL_CTX_free);
  if (!ctx) { *error = Reason("cannot create the TLS context", ""); return nullptr; }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_AUTO_RETRY);
  bool trusted = trustedFile.empty()
                     ? SSL_CTX_set_default_verify_paths(ctx.get()) == 1
                     : SSL_CTX_load_verify_locations(ctx.get(), trustedFile.c_str(), nullptr) == 1;
  if (!trusted) {
    *error = Reason("cannot load the trusted certificates", trustedFile);
    return nullptr;
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (!certificateFile.empty()) {
    // The certificate goes first: OpenSSL then checks the key against it, so a mismatched pair
    // fails here and not during a handshake.
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      *error = Reason("cannot load the client certificate", certificateFile);
      return nullptr;
    }
  }
  return ctx.release();
}

}  // namespace krv

// test_certs.cc: see test_certs.h.

#include "test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace krvtest {
namespace {

// Makes the key and certificate files the transport tests run on, using OpenSSL. MakeCertificates
// generates a P-256 key, SelfSigned builds a certificate around it, and Write puts each encoding
// in a file through a BIO; a second, unrelated pair follows in PEM only. Check aborts the process
// when a step it guards gives null, zero or a negative result, so a broken setup stops the run at
// once.
void Check(bool ok) {
  if (!ok) std::abort();
}

X509* SelfSigned(EVP_PKEY* key) {
  X509* x = X509_new();
  Check(x);
  // The version field counts from zero: 2 means X.509 v3, which the extensions below require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Starting an hour back tolerates a clock that is slightly off; the end is one day from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("krv test daemon"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (const char* ext : {"subjectAltName=IP:127.0.0.1,DNS:localhost", "basicConstraints=CA:TRUE"}) {
    // X509V3_EXT_conf wants name and value as two strings, so each pair is copied to a writable
    // buffer and cut at its first '='.
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s", ext);
    char* eq = buf;
    while (*eq != '=') ++eq;
    *eq = '\0';
    X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, buf, eq + 1);
    Check(e);
    // X509_add_ext adds a copy, so the original is still freed here.
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
  // Signing comes last because the signature covers every field set above.
  Check(X509_sign(x, key, EVP_sha256()) > 0);
  return x;
}

template <typename F>
void Write(const std::string& path, F write) {
  BIO* b = BIO_new_file(path.c_str(), "wb");
  Check(b && write(b));
  BIO_free(b);
}

}  // namespace

CertificateFiles MakeCertificates(const std::string& dir) {
  CertificateFiles f;
  f.certificatePem = dir + "/cert.pem";
  f.certificateDer = dir + "/cert.der";
  f.privateKeyPem = dir + "/key.pem";
  f.privateKeyDer = dir + "/key.der";
  f.encryptedKeyPem = dir + "/key-enc.pem";
  f.encryptedKeyDer = dir + "/key-enc.der";
  f.otherCertificatePem = dir + "/other.pem";
  f.otherKeyPem = dir + "/other-key.pem";

  EVP_PKEY* key = EVP_EC_gen("P-256");
  Check(key);
  X509* cert = SelfSigned(key);
  const char* pass = kKeyPassphrase;
  Write(f.certificatePem, [&](BIO* b) { return PEM_write_bio_X509(b, cert); });
  Write(f.certificateDer, [&](BIO* b) { return i2d_X509_bio(b, cert); });
  Write(f.privateKeyPem, [&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  Write(f.privateKeyDer, [&](BIO* b) { return i2d_PrivateKey_bio(b, key); });
  Write(f.encryptedKeyPem, [&](BIO* b) {
    // The 10 is the length of kKeyPassphrase without its terminator; change both together.
    return PEM_write_bio_PKCS8PrivateKey(b, key, EVP_aes_256_cbc(), pass, 10, nullptr, nullptr);
  });
  Write(f.encryptedKeyDer, [&](BIO* b) {
    return i2d_PKCS8PrivateKey_bio(b, key, EVP_aes_256_cbc(), const_cast<char*>(pass), 10,
                                   nullptr, nullptr);
  });

  EVP_PKEY* other = EVP_EC_gen("P-256");
  Check(other);
  X509* otherCert = SelfSigned(other);
  Write(f.otherCertificatePem, [&](BIO* b) { return PEM_write_bio_X509(b, otherCert); });
  Write(f.otherKeyPem, [&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, other, nullptr, nullptr, 0, nullptr, nullptr);
  });
  X509_free(otherCert);
  EVP_PKEY_free(other);
  X509_free(cert);
  EVP_PKEY_free(key);
  return f;
}

}  // namespace krvtest

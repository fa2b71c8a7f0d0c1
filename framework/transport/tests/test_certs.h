// test_certs.h: a self-signed certificate for 127.0.0.1 and localhost and
// its key in the forms the daemon accepts, made fresh for each test run.

#ifndef FRAMEWORK_TRANSPORT_TESTS_TEST_CERTS_H_
#define FRAMEWORK_TRANSPORT_TESTS_TEST_CERTS_H_

#include <string>

namespace krvtest {

constexpr char kKeyPassphrase[] = "key phrase";

struct CertificateFiles {
  std::string certificatePem, certificateDer;
  std::string privateKeyPem, privateKeyDer;
  std::string encryptedKeyPem, encryptedKeyDer;  // with kKeyPassphrase
  std::string otherCertificatePem;               // a certificate nobody trusts
  std::string otherKeyPem;
};

// Writes the files into dir; aborts when OpenSSL cannot make them.
CertificateFiles MakeCertificates(const std::string& dir);

}  // namespace krvtest

#endif  // FRAMEWORK_TRANSPORT_TESTS_TEST_CERTS_H_

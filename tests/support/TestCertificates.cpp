/*
 * Makes throwaway X.509 certificates with OpenSSL and keeps them as PEM files in a temporary
 * directory that lasts as long as the object. The constructor creates a CA that signs itself and
 * writes its certificate and key; each Issue then reads both back from disk, unless the
 * certificate is to sign itself, and writes a new certificate and key beside them. The helpers
 * build a certificate in steps that end with the signature, and Check turns a failed step into an
 * exception.
 */
#include "TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TCert = std::unique_ptr<X509, decltype(&X509_free)>;

void Check(bool AOk, const char* AWhat) {
  if (!AOk) throw std::runtime_error(std::string("test certificate: ") + AWhat);
}

TKey NewKey() {
  TKey key(EVP_RSA_gen(2048), EVP_PKEY_free);
  Check(key != nullptr, "key");
  return key;
}

// Builds the extension from OpenSSL's configuration text. The context supplies the certificates
// that some values are derived from: "hash" takes the subject's public key, so the key must be set
// beforehand. X509_add_ext stores a copy, hence the free here; -1 appends.
void AddExtension(X509* ACert, X509* AIssuer, int ANid, const std::string& AValue) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, AIssuer, ACert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, ANid, AValue.c_str());
  Check(ext != nullptr, "extension");
  X509_add_ext(ACert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Returns a certificate still without issuer, extensions and signature, which the caller adds in
// that order. Version 2 is the encoded value for X.509 v3, the version that allows extensions. Day
// counts are offsets from now, so -1 starts the validity 86400 seconds ago.
TCert NewCertificate(EVP_PKEY* AKey, const std::string& ACommonName, int AFromDays, int AToDays, long ASerial) {
  TCert cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ASerial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(AFromDays) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(AToDays) * 86400);
  X509_set_pubkey(cert.get(), AKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vondrel Tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(ACommonName.c_str()), -1,
                             -1, 0);
  return cert;
}

// Writes the certificate if ACert is given, otherwise the key, unencrypted because no cipher is
// passed. The file is closed before the result is checked, so a failed write does not leak it.
void WritePem(const std::string& APath, X509* ACert, EVP_PKEY* AKey) {
  FILE* f = std::fopen(APath.c_str(), "w");
  Check(f != nullptr, "open");
  const bool ok = ACert ? PEM_write_X509(f, ACert) == 1
                        : PEM_write_PrivateKey(f, AKey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  Check(ok, "write");
}

TKey ReadKey(const std::string& APath) {
  FILE* f = std::fopen(APath.c_str(), "r");
  Check(f != nullptr, "open key");
  TKey key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::fclose(f);
  Check(key != nullptr, "read key");
  return key;
}

TCert ReadCertificate(const std::string& APath) {
  FILE* f = std::fopen(APath.c_str(), "r");
  Check(f != nullptr, "open certificate");
  TCert cert(PEM_read_X509(f, nullptr, nullptr, nullptr), X509_free);
  std::fclose(f);
  Check(cert != nullptr, "read certificate");
  return cert;
}

}  // namespace

TTestCertificates::TTestCertificates() {
  char pattern[] = "/tmp/vondrel-certs-XXXXXX";
  Check(::mkdtemp(pattern) != nullptr, "directory");
  FDir = pattern;
  FCAFile = FDir + "/ca.pem";
  FCAKeyFile = FDir + "/ca.key";
  TKey key = NewKey();
  TCert ca = NewCertificate(key.get(), "Vondrel Test CA", -1, 30, 1);
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  Check(X509_sign(ca.get(), key.get(), EVP_sha256()) > 0, "sign CA");
  WritePem(FCAFile, ca.get(), nullptr);
  WritePem(FCAKeyFile, nullptr, key.get());
}

TTestCertificates::~TTestCertificates() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(FDir, ignored);
}

TTestCertificates::TFiles TTestCertificates::Issue(const std::string& AName, const TTestCertificateOptions& AOptions) {
  // Shared by all instances in the process: the first certificate issued gets 101, clear of the
  // CA's 1.
  static long serial = 100;
  TKey key = NewKey();
  TCert cert = NewCertificate(key.get(), AOptions.CommonName, AOptions.ValidFromDays, AOptions.ValidToDays, ++serial);
  TKey caKey = AOptions.SelfSigned ? TKey(nullptr, EVP_PKEY_free) : ReadKey(FCAKeyFile);
  TCert ca = AOptions.SelfSigned ? TCert(nullptr, X509_free) : ReadCertificate(FCAFile);
  X509* issuer = AOptions.SelfSigned ? cert.get() : ca.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  std::string names;
  for (const std::string& dns : AOptions.DnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& ip : AOptions.IpAddresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  if (!names.empty()) AddExtension(cert.get(), issuer, NID_subject_alt_name, names);
  AddExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
  // Signed last, because the signature covers the issuer and extensions set above.
  Check(X509_sign(cert.get(), AOptions.SelfSigned ? key.get() : caKey.get(), EVP_sha256()) > 0, "sign");
  TFiles files{FDir + "/" + AName + ".crt", FDir + "/" + AName + ".key"};
  WritePem(files.Certificate, cert.get(), nullptr);
  WritePem(files.Key, nullptr, key.get());
  return files;
}

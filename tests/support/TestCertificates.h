// Certificates made while the tests run (no private key lives in the
// repository): one test CA, and server certificates that it signs (or that
// sign themselves) for chosen names, addresses and validity.
//
//   TTestCertificates certs;                       // a temporary directory
//   auto good = certs.Issue("server", {});         // localhost, 127.0.0.1, valid now
//   ftp.CAFile = certs.CAFile();
#pragma once

#include <string>
#include <vector>

struct TTestCertificateOptions {
  std::string CommonName = "localhost";
  // subjectAltName entries.
  std::vector<std::string> DnsNames = {"localhost"};
  std::vector<std::string> IpAddresses = {"127.0.0.1"};
  // Validity, in days from now.
  int ValidFromDays = -1;
  int ValidToDays = 30;
  // Signed by its own key instead of the test CA.
  bool SelfSigned = false;
};

class TTestCertificates {
public:
  // A PEM certificate and its private key, as files.
  struct TFiles {
    std::string Certificate;
    std::string Key;
  };

  // Makes the CA in a new temporary directory. Throws std::runtime_error.
  TTestCertificates();
  // Removes the directory.
  ~TTestCertificates();
  TTestCertificates(const TTestCertificates&) = delete;
  TTestCertificates& operator=(const TTestCertificates&) = delete;

  // Issues a server certificate as AOptions say, written as AName.crt and AName.key.
  // Throws std::runtime_error.
  TFiles Issue(const std::string& AName, const TTestCertificateOptions& AOptions);
  // The CA's certificate (PEM), for CAFile.
  const std::string& CAFile() const { return FCAFile; }
  // The directory holding every file.
  const std::string& Dir() const { return FDir; }

private:
  std::string FDir;
  std::string FCAFile;
  std::string FCAKeyFile;
};

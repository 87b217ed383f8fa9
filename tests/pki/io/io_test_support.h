#pragma once
// A scratch folder of openssl-made keys, certificates and bundles shared by
// the certificate file tests: a three-certificate RSA chain (Root, Mid,
// Leaf with its key), an unrelated EC certificate with its key, and the
// files made from them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../support/run_tool.h"
#include "pki/x509/cert_storage.h"
#include "rtl/bytes.h"

namespace io_test {

namespace fs = std::filesystem;

inline ovik::ByteArray ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return ovik::ByteArray(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& p, ovik::ByteSpan data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline std::string CommonName(const ovik::TElX509Certificate& c) {
  const auto& rdn = c.GetSubjectRDN();
  return rdn.GetCount() > 0 ? ovik::StringOf(rdn.GetValue(rdn.GetCount() - 1)) : std::string();
}

// Common names in storage order, "+" marking a certificate with its key.
inline std::vector<std::string> Names(ovik::TElCustomCertStorage& s) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < s.GetCount(); ++i) {
    auto c = s.GetCertificate(i);
    out.push_back(CommonName(*c) + (c->GetPrivateKeyExists() ? "+" : ""));
  }
  return out;
}

class CertFiles : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("ovik_certio_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=Root -days 2");
    Run("printf 'basicConstraints=CA:TRUE\\n' > ca.ext");
    Run("openssl req -newkey rsa:2048 -nodes -keyout mid.key -out mid.csr -subj /CN=Mid");
    Run("openssl x509 -req -in mid.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out mid.pem -days 2 "
        "-extfile ca.ext");
    Run("openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=Leaf");
    Run("openssl x509 -req -in leaf.csr -CA mid.pem -CAkey mid.key -CAcreateserial -out leaf.pem -days 2");
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.pem "
        "-subj /CN=Ec -days 2");
    Run("cat leaf.pem mid.pem ca.pem > chain.pem");
    Run("cat mid.pem ca.pem > cas.pem");
    Run("openssl rsa -in leaf.key -traditional -out leaf.rsa.key");
    Run("openssl pkcs8 -topk8 -in leaf.key -passout pass:pw -out leaf.enc.key");
    Run("openssl rsa -in leaf.key -traditional -aes128 -passout pass:pw -out leaf.proc.key");
    Run("openssl x509 -in leaf.pem -outform DER -out leaf.der");
    Run("openssl crl2pkcs7 -nocrl -certfile chain.pem -outform DER -out chain.p7b");
    Run("openssl crl2pkcs7 -nocrl -certfile chain.pem -out chain.p7b.pem");
    Run("openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile cas.pem -passout pass:secret "
        "-out chain.pfx");
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  static std::string Run(const std::string& cmd) {
    int status = 0;
    std::string out = ovik::test::RunTool("cd " + dir.string() + " && " + cmd + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << cmd;
    return out;
  }
  static ovik::ByteArray File(const std::string& name) { return ReadFile(dir / name); }
  static std::string Text(const std::string& name) {
    ovik::ByteArray b = File(name);
    return std::string(b.begin(), b.end());
  }

  static inline fs::path dir;
};

}  // namespace io_test

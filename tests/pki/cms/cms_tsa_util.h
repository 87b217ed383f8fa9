#pragma once
// A time-stamp authority for the CMS tests: the file transport of the
// time-stamp client, answered by `openssl ts -reply` with the committed TSA
// of tests/data/pki/tsp; and openssl's verdict on a token.
#include <fstream>
#include <string>
#include <unistd.h>

#include "asn1/oid_tables.h"
#include "cms_test_util.h"
#include "pki/tsp/tsp_client.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"

namespace cms_tsa {

using namespace ovik;

inline std::string TspDir() { return std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp"; }

inline std::string Temp(const std::string& Name) {
  return "/tmp/ovik_cms_tsa_" + std::to_string(::getpid()) + "_" + Name;
}

inline std::string Write(const std::string& Name, ByteSpan Data) {
  const std::string path = Temp(Name);
  cms_test::WriteFile(path, Data);
  return path;
}

// The DER of the first PEM block of a file.
inline ByteArray PEMBody(const std::string& Path) {
  const ByteArray pem = cms_test::ReadFile(Path);
  const std::string text(pem.begin(), pem.end());
  const size_t begin = text.find('\n', text.find("-----BEGIN"));
  return Base64DecodeTolerant(text.substr(begin, text.find("-----END", begin) - begin));
}

// One TimeStampReq in, the TSA's TimeStampResp out.
inline ByteArray Reply(ByteSpan Request) {
  const std::string req = Write("request.tsq", Request), serial = Temp("serial"), out = Temp("reply.tsr");
  static int next = 0x1000;
  std::ofstream(serial) << std::hex << ++next << "\n";  // an even number of digits
  ::unlink(out.c_str());
  cms_test::RunTool("cd '" + TspDir() + "' && TSA_SERIAL='" + serial +
                    "' openssl ts -reply -config tsa.cnf -section tsa_full -queryfile '" + req + "' -out '" + out +
                    "' 2>/dev/null");
  return cms_test::ReadFile(out);
}

// The client's file transport wired to Reply; the TSA certificate must
// chain to the test CA.
class Tsa : public TElFileTSPClient {
public:
  explicit Tsa(int32_t HashAlgorithm = SB_ALGORITHM_DGST_SHA256) {
    SetHashAlgorithm(HashAlgorithm);
    TElX509Certificate ca;
    ca.LoadFromBuffer(PEMBody(TspDir() + "/ca.pem"));
    FTrusted.Add(&ca);
    SetTrustedCertificates(&FTrusted);
    OnTimestampNeeded = [](TObject*, TElStream* Request, TElStream* ReplyStream, bool& Succeeded) {
      ByteArray req(size_t(Request->GetSize()));
      Request->Read(req.data(), int64_t(req.size()));
      const ByteArray reply = Reply(req);
      ReplyStream->Write(reply.data(), int64_t(reply.size()));
      Succeeded = !reply.empty();
    };
  }

private:
  TElMemoryCertStorage FTrusted;
};

// Whether openssl accepts Token as a time-stamp over Digest (SHA-256) from
// the test TSA.
inline bool OpenSSLVerifiesDigest(ByteSpan Token, ByteSpan Digest) {
  const std::string token = Write("verify.tst", Token);
  int status = 0;
  cms_test::RunTool("openssl ts -verify -digest " + BinaryToHex(Digest) + " -token_in -in '" + token + "' -CAfile '" +
                        TspDir() + "/ca.pem' -untrusted '" + TspDir() + "/tsa.pem' >/dev/null 2>&1",
                    &status);
  return status == 0;
}

}  // namespace cms_tsa

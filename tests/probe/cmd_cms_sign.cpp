// Probe command of the message signer:
//   cms sign DOC CERT KEY [--detached] [--pss] [--hash H]
// Signs DOC (read as a stream) with the certificate (PEM or DER) and its
// private key (PEM or DER) and writes the DER message to stdout. H is a
// digest name such as sha256 (the default), sha1, sha384, sha512.
#include <cstdio>
#include <map>
#include <string>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "pki/cms/pkcs7/pkcs7_constants.h"
#include "pki/cms/message/message_signer.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/streams.h"

namespace ovik::probe {

void LoadCertificates(const ByteArray& Data, TElMemoryCertStorage& Storage);  // cmd_cms_verify.cpp

// sha1, sha224, sha256, sha384 or sha512 to its digest id.
bool ParseHashName(const std::string& Name, int32_t& Id) {
  static const std::map<std::string, int32_t> hashes = {{"sha1", SB_ALGORITHM_DGST_SHA1},
                                                        {"sha224", SB_ALGORITHM_DGST_SHA224},
                                                        {"sha256", SB_ALGORITHM_DGST_SHA256},
                                                        {"sha384", SB_ALGORITHM_DGST_SHA384},
                                                        {"sha512", SB_ALGORITHM_DGST_SHA512}};
  auto it = hashes.find(Name);
  if (it == hashes.end()) return false;
  Id = it->second;
  return true;
}

// The first certificate of CertPath (PEM or DER) with the private key of
// KeyPath (PEM or DER); false, with a message printed, when either fails.
bool LoadSigningCertificate(const std::string& CertPath, const std::string& KeyPath, TElMemoryCertStorage& Storage) {
  LoadCertificates(ReadFileArg(CertPath), Storage);
  if (Storage.GetCount() == 0) {
    PrintLine("no certificate in " + CertPath);
    return false;
  }
  const ByteArray key = ReadFileArg(KeyPath);
  TElCertificateRef cert = Storage.GetCertificate(0);
  if (std::string(key.begin(), key.end()).find("-----BEGIN") != std::string::npos) {
    if (cert->LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), "") != 0) {
      PrintLine("cannot load the key");
      return false;
    }
  } else {
    cert->LoadKeyFromBuffer(key.data(), int32_t(key.size()));
  }
  return true;
}

int RunCmsSign(const Args& A) {
  const char* usage = "cms sign DOC CERT KEY [--detached] [--pss] [--hash H]";
  if (A.size() < 4) return Usage(usage);
  bool detached = false, pss = false;
  int32_t hash = SB_ALGORITHM_DGST_SHA256;
  for (size_t i = 4; i < A.size(); ++i) {
    if (A[i] == "--detached") {
      detached = true;
    } else if (A[i] == "--pss") {
      pss = true;
    } else if (A[i] == "--hash" && i + 1 < A.size() && ParseHashName(A[i + 1], hash)) {
      ++i;
    } else {
      return Usage(usage);
    }
  }
  TElMemoryCertStorage storage;
  if (!LoadSigningCertificate(A[2], A[3], storage)) return 1;
  TElMessageSigner signer;
  signer.SetCertStorage(&storage);
  signer.SetHashAlgorithm(hash);
  signer.SetUsePSS(pss);
  signer.SetSigningOptions((1u << soInsertMessageDigests) | (1u << soInsertSigningTime));
  // Signed attributes carry the content type, as RFC 5652 verifiers require.
  TElPKCS7Attributes* attrs = signer.GetAuthenticatedAttributes();
  attrs->SetCount(1);
  attrs->SetAttributeType(0, StrToOID("1.2.840.113549.1.9.3"));
  attrs->GetValues(0)->push_back(ASN1EncodePrimitive(0x06, SB_OID_PKCS7_DATA()));
  TElFileStream in(A[1], fmOpenRead);
  TElMemoryStream out;
  const int32_t rc = signer.SignStream(&in, &out, detached);
  if (rc != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", unsigned(rc));
    PrintLine(std::string("signing failed: ") + code + " " + signer.GetErrorInfo());
    return 1;
  }
  out.SetPosition(0);
  WriteStdout(out.ReadBytes());
  return 0;
}

}  // namespace ovik::probe

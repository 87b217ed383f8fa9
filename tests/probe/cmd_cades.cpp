// Probe commands of the typed CMS signatures:
//   cades sign DOC CERT KEY [--detached] [--hash H] [--policy OID:HASHHEX] [--commitment OID]
// signs DOC as a CAdES-BES signature (signing time, content type and a
// signing-certificate reference among the signed attributes) and writes the
// DER message to stdout. An RSA-PSS certificate signs with RSASSA-PSS. The
// policy hash algorithm follows from the length of HASHHEX.
#include <map>
#include <string>

#include "asn1/oid_tables.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/streams.h"

namespace ovik::probe {

bool ParseHashName(const std::string& Name, int32_t& Id);  // cmd_cms_sign.cpp
bool LoadSigningCertificate(const std::string& CertPath, const std::string& KeyPath,
                            TElMemoryCertStorage& Storage);  // cmd_cms_sign.cpp

namespace {

const char* const kUsage = "cades sign DOC CERT KEY [--detached] [--hash H] [--policy OID:HASHHEX] [--commitment OID]";

bool SetPolicy(TElCMSSignaturePolicy& Policy, const std::string& Spec) {
  static const std::map<size_t, int32_t> bySize = {{20, SB_ALGORITHM_DGST_SHA1},
                                                   {28, SB_ALGORITHM_DGST_SHA224},
                                                   {32, SB_ALGORITHM_DGST_SHA256},
                                                   {48, SB_ALGORITHM_DGST_SHA384},
                                                   {64, SB_ALGORITHM_DGST_SHA512}};
  const size_t colon = Spec.find(':');
  if (colon == std::string::npos) return false;
  ByteArray oid;
  if (!TryStrToOID(Spec.substr(0, colon), oid)) return false;
  const ByteArray hash = HexToBinary(Spec.substr(colon + 1));
  auto alg = bySize.find(hash.size());
  if (alg == bySize.end()) return false;
  Policy.SetPolicyIdentifier(oid);
  Policy.GetPolicyHash().SetAlgorithm(alg->second);
  Policy.GetPolicyHash().SetHashValue(hash);
  Policy.SetIncluded(true);
  return true;
}

int RunCadesSign(const Args& A) {
  if (A.size() < 4) return Usage(kUsage);  // A[0] is "sign"
  TElMemoryCertStorage storage;
  if (!LoadSigningCertificate(A[2], A[3], storage)) return 1;
  TElCertificateRef cert = storage.GetCertificate(0);

  const ByteArray doc = ReadFileArg(A[1]);
  TElSignedCMSMessage message;
  message.CreateNew(doc.data(), int64_t(doc.size()));
  TElCMSSignature* sig = message.GetSignature(message.AddSignature());
  for (size_t i = 4; i < A.size(); ++i) {
    int32_t hash = 0;
    ByteArray oid;
    if (A[i] == "--detached") {
      message.SetDetached(true);
    } else if (A[i] == "--hash" && i + 1 < A.size() && ParseHashName(A[i + 1], hash)) {
      sig->SetDigestAlgorithm(hash);
      ++i;
    } else if (A[i] == "--policy" && i + 1 < A.size() && SetPolicy(sig->GetSignaturePolicy(), A[i + 1])) {
      ++i;
    } else if (A[i] == "--commitment" && i + 1 < A.size() && TryStrToOID(A[i + 1], oid)) {
      sig->GetCommitmentTypeIndication().GetCustomCommitmentTypes().push_back(oid);
      sig->GetCommitmentTypeIndication().SetIncluded(true);
      ++i;
    } else {
      return Usage(kUsage);
    }
  }
  sig->SetUsePSS(cert->GetPublicKeyAlgorithm() == SB_CERT_ALGORITHM_ID_RSAPSS);
  sig->Sign(cert.get());
  TElMemoryStream out;
  message.Save(&out);
  out.SetPosition(0);
  WriteStdout(out.ReadBytes());
  return 0;
}

int RunCades(const Args& A) {
  if (!A.empty() && A[0] == "sign") return RunCadesSign(A);
  return Usage(kUsage);
}

}  // namespace

static ProbeCommand cmd("cades", kUsage, RunCades);

}  // namespace ovik::probe

// Probe commands of the typed CMS signatures:
//   cades sign DOC CERT KEY [--detached] [--hash H] [--policy OID:HASHHEX] [--commitment OID]
// signs DOC as a CAdES-BES signature (signing time, content type and a
// signing-certificate reference among the signed attributes) and writes the
// DER message to stdout. An RSA-PSS certificate signs with RSASSA-PSS. The
// policy hash algorithm follows from the length of HASHHEX.
//   cades validate FILE [--content DOC]
// prints the validity of the signature (csvValid, csvInvalid,
// csvSignerNotFound, csvGeneralFailure), then one line per signed attribute
// the check covered: "contentType OID", "messageDigest HEX", or the
// attribute's name (its dotted OID when it has none here). With several
// signers each block starts "signature N: VALIDITY" (N from 0) instead. A
// signature digested with MD2 or MD5 gets a warning on stderr. Exits with 1
// unless every signature is csvValid.
#include <cstdio>
#include <map>
#include <string>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/streams.h"

namespace ovik::probe {
int RunSignAsyncBegin(const Args& A, bool Typed);  // cmd_cms_async.cpp
int RunSignAsyncEnd(const Args& A, bool Typed);

bool ParseHashName(const std::string& Name, int32_t& Id);  // cmd_cms_sign.cpp
bool LoadSigningCertificate(const std::string& CertPath, const std::string& KeyPath,
                            TElMemoryCertStorage& Storage);  // cmd_cms_sign.cpp
int RunCadesTimestamps(const Args& A);                       // cmd_cades_timestamp.cpp: timestamp, imprint, hashindex
int RunCadesProcessor(const Args& A);                        // cmd_cades_processor.cpp: check, add-data
int RunCadesLevelSign(const Args& A);                        // cmd_cades_levels.cpp: sign --level
int RunCadesUpgrade(const Args& A);                          // cmd_cades_levels.cpp: upgrade
int RunCadesLevels(const Args& A);                           // cmd_cades_levels.cpp: levels

namespace {

const char kValidateUsage[] = "cades validate FILE [--content DOC]";

const char* ValidityName(TSBCMSSignatureValidity V) {
  switch (V) {
    case csvValid: return "csvValid";
    case csvInvalid: return "csvInvalid";
    case csvSignerNotFound: return "csvSignerNotFound";
    default: return "csvGeneralFailure";
  }
}

std::string AttributeName(const std::string& OID) {
  static const std::pair<const char*, const char*> names[] = {
      {"1.2.840.113549.1.9.3", "contentType"},
      {"1.2.840.113549.1.9.4", "messageDigest"},
      {"1.2.840.113549.1.9.5", "signingTime"},
      {"1.2.840.113549.1.9.15", "smimeCapabilities"},
      {"1.2.840.113549.1.9.16.2.12", "signingCertificate"},
      {"1.2.840.113549.1.9.16.2.47", "signingCertificateV2"},
      {"1.2.840.113549.1.9.16.2.15", "signaturePolicyIdentifier"},
      {"1.2.840.113549.1.9.16.2.16", "commitmentTypeIndication"},
      {"1.2.840.113549.1.9.16.2.17", "signerLocation"},
      {"1.2.840.113549.1.9.16.2.4", "contentHints"},
      {"1.2.840.113549.1.9.16.2.7", "contentIdentifier"},
      {"1.2.840.113549.1.9.16.2.10", "contentReference"},
      {"1.2.840.113549.1.9.16.2.18", "signerAttributes"},
      {"0.4.0.19122.1.1", "signerAttributesV2"},
      {"1.2.840.113549.1.9.52", "cmsAlgorithmProtection"},
  };
  for (const auto& [oid, name] : names)
    if (OID == oid) return name;
  return OID;
}

void PrintCoveredAttributes(TElCMSSignature& signature) {
  const TElPKCS7Attributes& attrs = *signature.GetSigner()->GetAuthenticatedAttributes();
  for (int32_t i = 0; i < attrs.GetCount(); ++i) {
    const std::string name = AttributeName(OIDToStr(attrs.GetAttributeType(i)));
    const TElByteArrayList& values = *attrs.GetValues(i);
    uint8_t tag = 0;
    const ByteArray first = values.empty() ? ByteArray() : ASN1StripTagHeader(values.front(), tag);
    if (name == "contentType" && tag == 0x06)
      PrintLine(name + " " + OIDToStr(first));
    else if (name == "messageDigest" && tag == 0x04)
      PrintLine(name + " " + BinaryToHex(first));
    else
      PrintLine(name);
  }
  if (signature.GetWeakDigestAlgorithm()) std::fprintf(stderr, "warning: weak digest algorithm (MD2 or MD5)\n");
}

int RunValidate(const Args& A) {
  if (A.size() != 2 && !(A.size() == 4 && A[2] == "--content")) return Usage(kValidateUsage);
  TElMemoryStream source(ReadFileArg(A[1]));
  TElMemoryStream content;
  const bool detached = A.size() == 4;
  if (detached) content.Bytes() = ReadFileArg(A[3]);
  TElSignedCMSMessage message;
  message.Open(&source, detached ? &content : nullptr);
  if (message.GetSignatureCount() == 0) {
    std::fprintf(stderr, "no signature\n");
    return 1;
  }
  const int32_t count = message.GetSignatureCount();
  bool allValid = true;
  for (int32_t s = 0; s < count; ++s) {
    TElCMSSignature& signature = *message.GetSignature(s);
    const TSBCMSSignatureValidity validity = signature.Validate();
    allValid = allValid && validity == csvValid;
    const std::string name = ValidityName(validity);
    PrintLine(count == 1 ? name : "signature " + std::to_string(s) + ": " + name);
    PrintCoveredAttributes(signature);
  }
  PrintUnread(message.GetUnreadEntries());
  return allValid ? 0 : 1;
}

const char* const kSignUsage = "cades sign DOC CERT KEY [--detached] [--hash H] [--policy OID:HASHHEX] [--commitment OID]";
const char* const kCadesUsage =
    "cades sign DOC CERT KEY [--detached] [--hash H] [--policy OID:HASHHEX] [--commitment OID]\n"
    "cades sign DOC CERT KEY --level bes|epes|t|c|x1|x2|xl1|xl2|b|bt|lt|lta|e-bes|e-epes|e-t|e-c|e-x1|e-x2|e-xl1|"
    "e-xl2|ea [--detached] [--hash H] [--chain F]... [--tsa-cmd CMD] [--archive-tsa-cmd CMD] [--crl F]... "
    "[--ocsp F]... [--known F]... [--trust CA]... [--online] [--grace N] [--no-values] [--policy OID:HASHHEX] "
    "[--policy-hash H] [--policy-uri U] [--notice ORG:N,N:TEXT] [--ignore-chain-errors]\n"
    "cades upgrade FILE --to t|c|x1|x2|xl1|xl2|lt|lta|ea [--content DOC] [TSA and source options of sign]\n"
    "cades levels FILE [--check] [--content DOC] [--crl F]... [--ocsp F]... [--known F]... [--trust CA]...\n"
    "cades validate FILE [--content DOC]\n"
    "cades check FILE [--content DOC] [--trust CA]... [--known F]... [--crl F]... [--ocsp F]... [--offline] "
    "[--no-revocation] [--moment UNIXTIME] [--legacy-order yes|no] [--ignore-chain-errors] [--not-strict] [--log]\n"
    "cades add-data FILE (--refs [--values] | --values | --message) [options of check]\n"
    "cades timestamp FILE --tsa-cmd CMD [--kind sig|content|esc|refs|archive|archive2|archive3] [--hash H] "
    "[--content DOC] [--v1] [--v3]\n"
    "cades imprint FILE --kind K [--ts N] [--content DOC]\n"
    "cades hashindex FILE [--ts N]\n"
    "cades sign-async-begin DOC CERT OUT STATE [--pkcs7] [--pss] [--detached] [--level bes|epes] "
    "[--policy OID:HASHHEX]\n"
    "cades sign-async-end OUT STATE REPLY";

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
  if (A.size() < 4) return Usage(kSignUsage);  // A[0] is "sign"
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
      return Usage(kSignUsage);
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
  if (!A.empty() && A[0] == "sign") {
    for (const std::string& a : A)
      if (a == "--level") return RunCadesLevelSign(A);
    return RunCadesSign(A);
  }
  if (!A.empty() && A[0] == "upgrade") return RunCadesUpgrade(A);
  if (!A.empty() && A[0] == "levels") return RunCadesLevels(A);
  if (!A.empty() && A[0] == "sign-async-begin") return RunSignAsyncBegin(A, true);
  if (!A.empty() && A[0] == "sign-async-end") return RunSignAsyncEnd(A, true);
  if (!A.empty() && A[0] == "validate") return RunValidate(A);
  if (!A.empty() && (A[0] == "check" || A[0] == "add-data")) return RunCadesProcessor(A);
  if (!A.empty() && (A[0] == "timestamp" || A[0] == "imprint" || A[0] == "hashindex")) return RunCadesTimestamps(A);
  return Usage(kCadesUsage);
}

}  // namespace

static ProbeCommand cmd("cades", kCadesUsage, RunCades);

}  // namespace ovik::probe

// Probe commands of CAdES signatures:
//   cades validate FILE [--content DOC]
// prints the validity of the first signature (csvValid, csvInvalid,
// csvSignerNotFound, csvGeneralFailure), then one line per signed attribute
// the check covered: "contentType OID", "messageDigest HEX", or the
// attribute's name (its dotted OID when it has none here). A signature
// digested with MD2 or MD5 gets a warning on stderr.
#include <cstdio>
#include <string>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "pki/cms/signature/cms_message.h"
#include "probe.h"
#include "rtl/streams.h"

namespace ovik::probe {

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
  TElCMSSignature& signature = *message.GetSignature(0);
  const TSBCMSSignatureValidity validity = signature.Validate();
  PrintLine(ValidityName(validity));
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
  return 0;
}

int RunCades(const Args& A) {
  if (!A.empty() && A[0] == "validate") return RunValidate(A);
  return Usage(kValidateUsage);
}

}  // namespace

static ProbeCommand cmd("cades", kValidateUsage, RunCades);

}  // namespace ovik::probe

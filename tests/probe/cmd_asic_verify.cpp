// ovik-probe asic verify | unsign: the ASiC verifier from a shell.
//   asic verify FILE [--extract none|all|signed|valid DIR] [--offline] [--no-revocation] [--moment T]
//               [--trust CA]... [--legacy yes|no]
// prints a line per signature record ("signature INDEX type T level L files
// A,B result R chain C details 0xD claimed TIME validated TIME", times empty
// when unknown), then "AllSignaturesValid true|false".
//   asic unsign IN OUT INDEX
// removes signature INDEX (every signature and manifest for -1) and writes OUT.
#include <memory>
#include <string>

#include "components/asic/asic_verifier.h"
#include "components/pki/records/certificate_record.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {

namespace {

const char* const kTypes[] = {"unknown", "cades", "xades", "timestamp"};

}  // namespace

extern const char* const kASiCVerifyUsage;
const char* const kASiCVerifyUsage =
    "asic verify FILE [--extract none|all|signed|valid DIR] [--offline] [--no-revocation] [--moment T] "
    "[--trust CA]... [--legacy yes|no]\n"
    "asic unsign IN OUT INDEX";

int RunASiCVerify(const Args& A) {
  if (A.size() < 2) return Usage(kASiCVerifyUsage);
  CASiCVerifier v(nullptr, nullptr);
  v.SetInputFile(A[1]);
  CCertificateCollection trusted;
  std::string legacy = "No";
  for (size_t i = 2; i < A.size(); ++i) {
    const std::string& o = A[i];
    const bool more = i + 1 < A.size();
    if (o == "--offline") {
      v.SetOfflineMode(true);
    } else if (o == "--no-revocation") {
      v.SetRevocationCheck(0);
    } else if (o == "--moment" && more) {
      v.SetValidationMoment(A[++i]);
    } else if (o == "--trust" && more) {
      trusted.AddOwnedElement(std::make_unique<CCertificate>(A[++i]));
    } else if (o == "--legacy" && more) {
      legacy = A[++i] == "yes" ? "Yes" : "No";
    } else if (o == "--extract" && i + 2 < A.size()) {
      const std::string& mode = A[++i];
      const int32_t m = mode == "none" ? 0 : mode == "all" ? 1 : mode == "signed" ? 2 : mode == "valid" ? 3 : -1;
      if (m < 0) return Usage(kASiCVerifyUsage);
      v.SetExtractionMode(m);
      v.SetOutputPath(A[++i]);
    } else {
      return Usage(kASiCVerifyUsage);
    }
  }
  v.Do_Config("UseLegacyAdESValidation=" + legacy);
  v.SetTrustedCertificates(&trusted);
  v.Do_Verify();
  CASiCSignatureCollection* list = v.GetASiCSignatures();
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    CASiCSignature* s = list->GetSignature(i);
    std::string files;
    for (const std::string& f : s->GetSignedFileList()) files += (files.empty() ? "" : ",") + f;
    const int32_t type = s->GetSignatureType();
    PrintLine("signature " + std::to_string(i) + " type " + (type >= 0 && type < 4 ? kTypes[type] : "?") +
              " level " + std::to_string(s->GetLevel()) + " files " + files + " result " +
              std::to_string(s->GetSignatureValidationResult()) + " chain " +
              std::to_string(s->GetChainValidationResult()) + " details 0x" +
              IntToHex(uint32_t(s->GetChainValidationDetails()), 1) + " claimed " + s->GetClaimedSigningTime() +
              " validated " + s->GetValidatedSigningTime());
  }
  PrintLine(std::string("AllSignaturesValid ") + (v.GetAllSignaturesValid() ? "true" : "false"));
  return 0;
}

int RunASiCUnsign(const Args& A) {
  if (A.size() != 4) return Usage(kASiCVerifyUsage);
  int32_t index = 0;
  if (!TryStrToInt(A[3], index)) return Usage(kASiCVerifyUsage);
  CASiCVerifier v(nullptr, nullptr);
  v.SetInputFile(A[1]);
  v.SetOutputFile(A[2]);
  v.Do_Unsign(index);
  PrintLine("unsigned " + std::to_string(v.GetASiCSignatures()->GetCount()));
  return 0;
}

}  // namespace ovik::probe

// ovik-probe asic verify | unsign: the ASiC verifier from a shell.
//   asic verify FILE [--extract none|all|signed|valid DIR] [--offline] [--no-revocation] [--moment T]
//               [--trust CA]... [--ocsp F.der]... [--crl F]... [--legacy yes|no]
// (--ocsp, --crl: an OCSP answer or a CRL known beforehand) prints a line per signature
// record ("signature INDEX type T level L files A,B result R chain C details
// 0xD claimed TIME validated TIME", times empty when unknown; a corrupted signature or a file that could not be
// loaded adds "signature INDEX file NAME WHY"; a part the model of a XAdES signature left out, as the
// signature's log names it, adds
// "signature INDEX qualifying properties|signed property|unsigned property ignored: WHY"),
// a line "uncovered PATH" per file
// no signature covers, a line
// "warning TEXT" per layout warning, then "AllSignaturesValid true|false".
//   asic unsign IN OUT INDEX
// removes signature INDEX (every signature and manifest for -1) and writes OUT.
#include <memory>
#include <utility>
#include <string>

#include "components/asic/asic_verifier_facade.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/revocation_records.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {

namespace {

const char* const kTypes[] = {"unknown", "cades", "xades", "timestamp"};

}  // namespace

extern const char* const kASiCVerifyUsage;
const char* const kASiCVerifyUsage =
    "asic verify FILE [--extract none|all|signed|valid DIR] [--offline] [--no-revocation] [--moment T] "
    "[--trust CA]... [--ocsp F.der]... [--crl F]... [--legacy yes|no]\n"
    "asic unsign IN OUT INDEX";

// Drives the component in the order the application's report does.
int RunASiCVerify(const Args& A) {
  if (A.size() < 2) return Usage(kASiCVerifyUsage);
  TsbxASiCVerifier v(nullptr);
  CCertificateCollection trusted;
  COCSPResponseCollection ocsps;
  CCRLCollection crls;
  std::string legacy = "No", moment, outputPath;
  bool offline = false, revocation = true;
  int32_t mode = aemNone;
  for (size_t i = 2; i < A.size(); ++i) {
    const std::string& o = A[i];
    const bool more = i + 1 < A.size();
    if (o == "--offline") {
      offline = true;
    } else if (o == "--no-revocation") {
      revocation = false;
    } else if (o == "--moment" && more) {
      moment = A[++i];
    } else if (o == "--trust" && more) {
      trusted.AddOwnedElement(std::make_unique<CCertificate>(A[++i]));
    } else if (o == "--ocsp" && more) {
      const ByteArray b = ReadFileArg(A[++i]);
      ocsps.AddOwnedElement(std::make_unique<COCSPResponse>(b, 0, int32_t(b.size())));
    } else if (o == "--crl" && more) {
      crls.AddOwnedElement(std::make_unique<CCRL>(A[++i]));
    } else if (o == "--legacy" && more) {
      legacy = A[++i] == "yes" ? "Yes" : "No";
    } else if (o == "--extract" && i + 2 < A.size()) {
      const std::string& m = A[++i];
      mode = m == "none" ? 0 : m == "all" ? 1 : m == "signed" ? 2 : m == "valid" ? 3 : -1;
      if (mode < 0) return Usage(kASiCVerifyUsage);
      outputPath = A[++i];
    } else {
      return Usage(kASiCVerifyUsage);
    }
  }
  v.SetOfflineMode(offline);
  v.GetTLSSettings()->SetAutoValidateCertificates(false);
  v.Config("OCSPHashAlgorithm=SHA256");
  v.Config("GracePeriod=0");
  v.Config("UseLegacyAdESValidation=" + legacy);
  TElFileStream input(A[1], fmOpenRead);
  v.SetInputStream(&input);
  if (!revocation) v.SetRevocationCheck(crcNone);
  v.SetExtractionMode(mode);
  v.SetOutputPath(outputPath);
  if (!moment.empty()) v.SetValidationMoment(moment);
  v.GetxxObj()->SetTrustedCertificates(&trusted);
  v.GetxxObj()->SetKnownOCSPs(&ocsps);
  v.GetxxObj()->SetKnownCRLs(&crls);
  v.Verify();
  TsbxASiCSignatureList* list = v.GetSignatures();
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    TsbxASiCSignature* s = list->GetItem(i);
    std::string files = s->GetSignedFiles();
    for (size_t p; (p = files.find("\r\n")) != std::string::npos;) files.replace(p, 2, ",");
    if (!files.empty() && files.back() == ',') files.pop_back();
    const int32_t type = s->GetSignatureType();
    PrintLine("signature " + std::to_string(i) + " type " + (type >= 0 && type < 4 ? kTypes[type] : "?") +
              " level " + std::to_string(int32_t(s->GetLevel())) + " files " + files + " result " +
              std::to_string(int32_t(s->GetSignatureValidationResult())) + " chain " +
              std::to_string(int32_t(s->GetChainValidationResult())) + " details 0x" +
              IntToHex(uint32_t(s->GetChainValidationDetails()), 1) + " claimed " + s->GetClaimedSigningTime() +
              " validated " + s->GetValidatedSigningTime());
    // A signature that does not stand, or a file that could not be loaded,
    // says why: the first line of its log.
    const std::string& log = s->GetValidationLog();
    if (s->GetSignatureValidationResult() == svtCorrupted && !log.empty())
      PrintLine("signature " + std::to_string(i) + " file " + s->GetFileName() + " " + log.substr(0, log.find('\n')));
  }
  // The parts each XAdES signature's model left out, as its log names them.
  for (int32_t i = 0; i < list->GetCount(); ++i)
    for (const std::string& line : LogLines(list->GetItem(i)->GetValidationLog()))
      for (const auto& [logged, named] : {std::pair<std::string, std::string>{"Ignored unsigned property: ",
                                                                              "unsigned property ignored: "},
                                          {"Ignored signed property: ", "signed property ignored: "},
                                          {"Ignored qualifying properties: ", "qualifying properties ignored: "}})
        if (line.starts_with(logged))
          PrintLine("signature " + std::to_string(i) + " " + named + line.substr(logged.size()));
  for (const std::string& name : v.GetxxObj()->GetUncoveredFiles()) PrintLine("uncovered " + name);
  for (const std::string& w : v.GetxxObj()->GetWarnings()) PrintLine("warning " + w);
  PrintLine(std::string("AllSignaturesValid ") + (v.GetAllSignaturesValid() ? "true" : "false"));
  return 0;
}

int RunASiCUnsign(const Args& A) {
  if (A.size() != 4) return Usage(kASiCVerifyUsage);
  int32_t index = 0;
  if (!TryStrToInt(A[3], index)) return Usage(kASiCVerifyUsage);
  TsbxASiCVerifier v(nullptr);
  v.SetInputFile(A[1]);
  v.SetOutputFile(A[2]);
  v.Unsign(index);
  PrintLine("unsigned " + std::to_string(v.GetSignatures()->GetCount()));
  return 0;
}

}  // namespace ovik::probe

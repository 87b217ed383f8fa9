// ovik-probe pdf verify | revision | unsign: the PDF verifier processor
// from a shell.
#include <cstdio>
#include <memory>

#include "components/pdf/pdf_verifier.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/revocation_records.h"
#include "pki/x509/cert_storage.h"
#include "probe.h"
#include "rtl/ades_settings.h"
#include "rtl/text.h"

namespace ovik::probe {

namespace {

// One text serves all three subcommands, so a wrong argument to any of them prints the syntax of
// the whole group.
const char* kVerifyUsage =
    "pdf verify FILE [--trust CA.pem]... [--crl F.der]... [--ocsp F.der]... [--offline] [--moment TIME] "
    "[--no-validate] | pdf revision FILE INDEX OUT | pdf unsign FILE OUT INDEX MODE";

// The three tables are indexed by the numeric value of the verifier's results, so their order has
// to follow the enumerations. A value added in the middle of one shifts the names printed after
// it.
const char* kValidities[] = {"svtValid", "svtUnknown", "svtCorrupted", "svtSignerNotFound", "svtFailure"};
const char* kChains[] = {"cvtValid", "cvtValidButUntrusted", "cvtInvalid", "cvtCantBeEstablished"};
const char* kLevels[] = {"pslLegacy", "pslBES", "pslEPES", "pslLTV", "pslDocumentTimestamp"};

// A value outside the table gives "?" rather than a read past its end: with the four chain names,
// 1 gives "cvtValidButUntrusted" and 4 gives "?". The sign is tested before the cast to size_t.
const char* NameOf(const char* const* names, size_t count, int32_t v) {
  return v >= 0 && size_t(v) < count ? names[v] : "?";
}

// Collects the options, runs one verification and prints what the verifier then holds. The
// validation switch set below is global and is not put back on return.
int RunVerify(const Args& a) {
  if (a.size() < 2) return Usage(kVerifyUsage);
  // The application checks earlier signatures at the proven times of later ones.
  UseLegacyAdESValidation = false;
  CPDFVerifier v(nullptr, nullptr);
  v.SetInputFile(a[1]);
  // These are handed to the verifier by address after the loop, so they live at function scope.
  CCertificateCollection trusted;
  CCRLCollection crls;
  COCSPResponseCollection ocsps;
  // An option that takes a value matches only when another argument follows, so a trailing
  // "--trust" falls through to the usage text. Each such branch steps i over its value.
  for (size_t i = 2; i < a.size(); ++i) {
    const std::string& o = a[i];
    if (o == "--offline") {
      v.SetOfflineMode(true);
    } else if (o == "--no-validate") {
      v.SetAutoValidateSignatures(false);
    } else if (i + 1 < a.size() && o == "--trust") {
      trusted.AddOwnedElement(std::make_unique<CCertificate>(a[++i]));
    } else if (i + 1 < a.size() && o == "--crl") {
      const ByteArray b = ReadFileArg(a[++i]);
      crls.AddOwnedElement(std::make_unique<CCRL>(b, 0, int32_t(b.size())));
    } else if (i + 1 < a.size() && o == "--ocsp") {
      const ByteArray b = ReadFileArg(a[++i]);
      ocsps.AddOwnedElement(std::make_unique<COCSPResponse>(b, 0, int32_t(b.size())));
    } else if (i + 1 < a.size() && o == "--moment") {
      v.SetValidationMoment(a[++i]);
    } else {
      return Usage(kVerifyUsage);
    }
  }
  v.SetTrustedCertificates(&trusted);
  v.SetKnownCRLs(&crls);
  v.SetKnownOCSPs(&ocsps);
  v.Do_Verify();
  CPDFSignatureCollection& sigs = *v.GetSignatures();
  CTimestampInfoCollection& stamps = *v.GetTimestamps();
  for (const std::string& entry : v.GetSkippedDSSEntries()) PrintLine("DSS entry skipped: " + entry);
  PrintLine("Signatures: " + IntToStr(sigs.GetCount()));
  for (int32_t i = 0; i < sigs.GetCount(); ++i) {
    CPDFSignature& s = *sigs.GetSignature(i);
    PrintLine("Signature " + IntToStr(i) + ": field " + s.GetSignatureName());
    PrintLine("  Level: " + std::string(NameOf(kLevels, std::size(kLevels), s.GetLevel())));
    PrintLine("  SignatureValidationResult: " +
              std::string(NameOf(kValidities, std::size(kValidities), s.GetSignatureValidationResult())));
    PrintLine("  ChainValidationResult: " +
              std::string(NameOf(kChains, std::size(kChains), s.GetChainValidationResult())) + " details 0x" +
              IntToHex(uint32_t(s.GetChainValidationDetails()), 4));
    PrintLine("  ValidatedSigningTime: " + s.GetValidatedSigningTime());
    PrintLine("  CoverageEndsAt: " + IntToStr(s.GetCoverageEndsAt()));
    if (!s.GetChangesAfterSigning().empty()) PrintLine("  ChangedAfterSigning: " + s.GetChangesAfterSigning());
    // Only the first line of the log is printed; without a line break find gives npos and substr
    // keeps the whole text.
    if (s.GetSignatureValidationResult() == svtUnknown && !s.GetValidationLog().empty())
      PrintLine("  NotChecked: " + s.GetValidationLog().substr(0, s.GetValidationLog().find('\n')));
    // Time-stamps come in one list for the document, so each signature picks out its own by index.
    // The number printed is the place in that list: a signature's first stamp may well be
    // "Timestamp 2".
    for (int32_t j = 0; j < stamps.GetCount(); ++j) {
      CTimestampInfo& t = *stamps.GetTimestampInfo(j);
      if (t.GetSignatureIndex() != i) continue;
      PrintLine("  Timestamp " + IntToStr(j) + ": " + t.GetTime() + " result " + IntToStr(t.GetValidationResult()) +
                " chain " + NameOf(kChains, std::size(kChains), t.GetChainValidationResult()) + " details 0x" +
                IntToHex(uint32_t(t.GetChainValidationDetails()), 4));
    }
  }
  PrintLine(std::string("AllSignaturesValid: ") + (v.GetAllSignaturesValid() ? "True" : "False"));
  // The exit code is 0 even when a signature is invalid; a script has to read the printed lines.
  return 0;
}

int RunRevision(const Args& a) {
  if (a.size() != 4) return Usage(kVerifyUsage);
  CPDFVerifier v(nullptr, nullptr);
  v.SetInputFile(a[1]);
  v.SetAutoValidateSignatures(false);
  // The document is opened explicitly before the revision is extracted and closed after it, with
  // the output file set in between.
  v.Do_Open(false);
  v.SetOutputFile(a[3]);
  v.Do_GetSignedVersion(StrToInt(a[2]));
  v.Do_Close(false);
  return 0;
}

int RunUnsign(const Args& a) {
  if (a.size() != 5) return Usage(kVerifyUsage);
  CPDFVerifier v(nullptr, nullptr);
  v.SetInputFile(a[1]);
  v.SetOutputFile(a[2]);
  v.SetAutoValidateSignatures(false);
  // INDEX and MODE go on as plain numbers, with no range check here.
  v.Do_Unsign(StrToInt(a[3]), StrToInt(a[4]));
  return 0;
}

}  // namespace

// Whatever is neither "verify" nor "revision" is run as unsign, so the caller must pass only these
// three names, and at least one argument.
int RunPdfVerifier(const Args& a) {
  if (a[0] == "verify") return RunVerify(a);
  if (a[0] == "revision") return RunRevision(a);
  return RunUnsign(a);
}

}  // namespace ovik::probe

// ovik-probe pdf signer: the PDF signer processor from a shell, set up as
// the application's signing road sets it (chain errors ignored, no
// revocation collection, SHA-256), each setting open to --config.
//   pdf signer IN OUT --p12 F:PW [--level bes|epes|ltv|dts] [--tsa URL] [--config NAME=VALUE]...
//              [--widget NAME=VALUE]... [--widget-text "TEXT;X;Y;SIZE"]... [--widget-data OPS]...
//              [--trust CA.pem] [--offline] [--tsa-cmd CMD]
//              [--crl F.der]... [--ocsp F.der]... [--profile NAME] [--policy OID:HASHALG:HASHHEX]
//              [--commitments LIST] [--output-intents LIST]
// --profile without --level leaves the level to the profile (legacy).
// --widget names: Invisible, FontName, BackgroundStyle, PositionAnchor,
// PagesToPlaceOn, HideDefaultText, Header; widget texts and operators are
// added in the order given.
// A "virtual://" server is answered by the shell command CMD (TimeStampReq
// on stdin, reply on stdout). Prints the notifications, one a line
// ("note: ID"), then "signed, value N" with the size of the inserted
// signature value, and ", time-stamped" when the signature carries one.
#include <memory>
#include <string>

#include "components/pdf/pdf_signer.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/revocation_records.h"
#include "pdf/document/handler_registry.h"
#include "pki/tsp/tsp_client.h"
#include "pdf_signer_sink.h"
#include "probe.h"
#include "rtl/bytes.h"
#include "rtl/object.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik::probe {

std::unique_ptr<TElFileTSPClient> MakeCommandTSPClient(const std::string& Command);  // cmd_cades_timestamp.cpp
std::string CheckWrittenSignatures(const std::string& path, const std::string& password, int32_t expected,
                                   bool atLeast);                                      // cmd_pdfsig.cpp
int32_t ListedSignatureCount(const std::string& path);                                // cmd_pdfsig.cpp

namespace {

const char* kSignerUsage =
    "pdf signer IN OUT --p12 F:PW [--level bes|epes|ltv|dts] [--tsa URL] [--config NAME=VALUE]... "
    "[--widget NAME=VALUE]... [--widget-text \"TEXT;X;Y;SIZE\"]... [--widget-data OPS]... [--trust CA.pem] "
    "[--offline] [--tsa-cmd CMD] [--crl F.der]... [--ocsp F.der]... "
    "[--profile NAME] [--policy OID:HASHALG:HASHHEX] [--commitments LIST] [--output-intents LIST]";

bool SplitPair(const std::string& text, std::string& name, std::string& value) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  name = text.substr(0, eq);
  value = text.substr(eq + 1);
  return true;
}

bool ProbeBool(const std::string& v) { return SameText(v, "true") || v == "1" || SameText(v, "yes"); }

bool SetProbeWidget(CPDFWidget& w, const std::string& name, const std::string& value) {
  if (SameText(name, "Invisible")) w.SetInvisible(ProbeBool(value));
  else if (SameText(name, "FontName")) w.SetFontName(value);
  else if (SameText(name, "BackgroundStyle")) w.SetBackgroundStyle(StrToInt(value));
  else if (SameText(name, "PositionAnchor")) w.SetPositionAnchor(StrToInt(value));
  else if (SameText(name, "PagesToPlaceOn")) w.SetPagesToPlaceOn(value);
  else if (SameText(name, "HideDefaultText")) w.SetHideDefaultText(ProbeBool(value));
  else if (SameText(name, "Header")) w.SetHeader(value);
  else return false;
  return true;
}

}  // namespace

int RunPdfSigner(const Args& a) {
  if (a.size() < 3) return Usage(kSignerUsage);
  ProbeSignerSink sink;
  CPDFSigner s(&sink, nullptr);
  s.SetInputFile(a[1]);
  s.SetOutputFile(a[2]);
  s.GetNewSignature()->SetHashAlgorithm("SHA256");
  s.SetConfigProp("AutoCollectRevocationInfo", "False");
  s.SetConfigProp("PAdESOptions", "UseSigningCertificateV2");
  s.SetIgnoreChainValidationErrors(true);
  s.GetNewSignature()->SetLevel(pslBES);
  CCertificateCollection trusted;
  CCRLCollection crls;
  COCSPResponseCollection ocsps;
  std::unique_ptr<CCertificate> signer;
  bool levelGiven = false, profileGiven = false;
  for (size_t i = 3; i < a.size(); ++i) {
    const std::string& k = a[i];
    const bool more = i + 1 < a.size();
    std::string name, value;
    if (k == "--offline") {
      s.SetOfflineMode(true);
    } else if (!more) {
      return Usage(kSignerUsage);
    } else if (k == "--p12") {
      const std::string& spec = a[++i];
      const size_t colon = spec.rfind(':');
      if (colon == std::string::npos) return Usage(kSignerUsage);
      signer = std::make_unique<CCertificate>(spec.substr(0, colon), spec.substr(colon + 1));
    } else if (k == "--level") {
      const std::string& l = a[++i];
      if (l == "bes") s.GetNewSignature()->SetLevel(pslBES);
      else if (l == "epes") s.GetNewSignature()->SetLevel(pslEPES);
      else if (l == "ltv") s.GetNewSignature()->SetLevel(pslLTV);
      else if (l == "dts") s.GetNewSignature()->SetLevel(pslDocumentTimestamp);
      else if (l == "legacy") s.GetNewSignature()->SetLevel(pslLegacy);
      else return Usage(kSignerUsage);
      levelGiven = true;
    } else if (k == "--tsa") {
      s.SetTimestampServer(a[++i]);
    } else if (k == "--config" && SplitPair(a[i + 1], name, value)) {
      ++i;
      s.SetConfigProp(name, value);
    } else if (k == "--widget" && SplitPair(a[i + 1], name, value)) {
      ++i;
      if (!SetProbeWidget(*s.GetWidget(), name, value)) return Usage(kSignerUsage);
    } else if (k == "--widget-text") {
      // TEXT;X;Y;SIZE, split from the right so that the text may hold ";".
      const StringArray parts = SplitString(a[++i], ';');
      if (parts.size() < 4) return Usage(kSignerUsage);
      std::string text = parts[0];
      for (size_t p = 1; p + 3 < parts.size(); ++p) text += ";" + parts[p];
      const size_t n = parts.size();
      s.Do_AddWidgetText(text, StrToInt(parts[n - 3]), StrToInt(parts[n - 2]), parts[n - 1]);
    } else if (k == "--widget-data") {
      s.Do_AddWidgetCustomData(a[++i]);
    } else if (k == "--tsa-cmd") {
      sink.Command = MakeCommandTSPClient(a[++i]);
    } else if (k == "--trust") {
      trusted.AddOwnedElement(std::make_unique<CCertificate>(a[++i]));
    } else if (TakeRevocationFile(a, i, crls, ocsps)) {
    } else if (k == "--profile") {
      s.SetProfile(a[++i]);
      profileGiven = true;
    } else if (k == "--policy") {
      // OID:HASHALG:HASHHEX
      const std::string& p = a[++i];
      const size_t c1 = p.find(':'), c2 = c1 == std::string::npos ? c1 : p.find(':', c1 + 1);
      if (c2 == std::string::npos) return Usage(kSignerUsage);
      s.GetNewSignature()->SetPolicyID(p.substr(0, c1));
      s.GetNewSignature()->SetPolicyHashAlgorithm(p.substr(c1 + 1, c2 - c1 - 1));
      s.GetNewSignature()->SetPolicyHash(p.substr(c2 + 1));
    } else if (k == "--commitments") {
      s.SetConfigProp("Commitments", a[++i]);
    } else if (k == "--output-intents") {
      s.SetConfigProp("AddOutputIntents", a[++i]);
    } else {
      return Usage(kSignerUsage);
    }
  }
  if (trusted.GetCount() > 0) s.SetTrustedCertificates(&trusted);
  if (crls.GetCount() > 0) s.SetKnownCRLs(&crls);
  if (ocsps.GetCount() > 0) s.SetKnownOCSPs(&ocsps);
  if (profileGiven && !levelGiven) s.GetNewSignature()->SetLevel(pslLegacy);
  if (signer) {
    s.SetSigningCertificate(signer.get());
    s.GetNewSignature()->SetAuthorName(signer->GetSubject() + " --");
  }
  const int32_t before = ListedSignatureCount(a[1]);
  s.Do_Sign();
  // What the file says, not what was asked.
  if (const std::string wrong = before < 0 ? std::string() : CheckWrittenSignatures(a[2], std::string(), before + 1, true);
      !wrong.empty()) {
    PrintLine("not signed as asked: " + wrong);
    return 3;
  }
  PrintLine("signed, value " + IntToStr(GetLastInsertedSignatureSize()) + (s.GetTimestamped() ? ", time-stamped" : ""));
  return 0;
}

}  // namespace ovik::probe

/*
 * Writes the validation report as HTML text, collected line by line in FText. GetValPage starts it
 * with the selected signer certificate, if there is one, and then picks a section for a
 * certificate, PDF or ASiC file by its extension. The PDF and ASiC sections let a document
 * verifier check the signature values and then pass the certificates of signers and time-stamps to
 * a separate chain validator. All chain checks meet in AddChainValidation, which chooses the
 * source of trust, adds the CA certificates of the configured folder, validates and prints the
 * outcome. Those CA certificates are read once per report object and reused.
 */
#include "app/val_report.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "app/did.h"
#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/text_utils.h"
#include "components/asic/asic_signature.h"
#include "components/asic/asic_verifier_facade.h"
#include "components/pdf/pdf_verifier_facade.h"
#include "components/pki/cert_validator_facade.h"
#include "components/pki/records/timestamp_info.h"
#include "net/http/server/oauth2.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/string_list.h"
#include "rtl/text.h"

namespace ovik {

namespace {

const char* const kCRLF = "\r\n";

// Indexed by the numeric service status, so the order has to follow the sqs constants. Entry 0
// also serves for values out of range.
const char* const kQualifiedStatusNames[20] = {
    "Unknown", "None", "Granted", "Withdrawn", "SetByNationalLaw", "DeprecatedByNationalLaw",
    "RecognizedAtNationalLevel", "DeprecatedAtNationalLevel", "UnderSupervision", "SupervisionInCessation",
    "SupervisionCeased", "SupervisionRevoked", "Accredited", "AccreditationCeased", "AccreditationRevoked",
    "InAccordance", "Expired", "Suspended", "Revoked", "NotInAccordance"};

// Indexed by the validator's chain result; the last line also stands in for values out of range.
// The texts are written without escaping, so they must not contain "<" or "&".
const char* const kChainResultLines[4] = {
    " The chain is valid ",
    " The chain is valid, but the root certificate is not trusted ",
    " The chain is not valid (some of certificates are revoked, expired, or contain an invalid signature) ",
    " The validity of the chain cannot be established because of missing or unavailable validation information "
    "(certificates, CRLs, or OCSP responses) "};

// Entry n describes bit n of the validation details, so the order must not change. Details of 10
// (binary 1010) have bits 1 and 3 set and print the lines for revoked and for expired
// certificates.
const char* const kChainDetailTexts[16] = {
    "One or more certificates in the validation path are malformed",
    "One or more certificates are revoked",
    "One or more certificates are not yet valid",
    "One or more certificates are expired",
    "A certificate contains a non-valid digital signature",
    "A CA certificate for one or more certificates has not been found (chain incomplete)",
    "One of the CA certificates are not authorized to act as CA",
    "One or more CRLs could not be verified",
    "One or more OCSP responses could not be verified",
    "The identity protected by the certificate (a TLS endpoint or an e-mail addressee) does not match what is "
    "recorded in the certificate",
    "A mandatory key usage is not enabled in one of the chain certificates",
    "One or more certificates are blocked",
    "General validation failure",
    "Chain loop: one of the CA certificates recursively signs itself",
    "A weak algorithm is used in one of certificates or revocation elements",
    "The chain was considered invalid following intervention from a user code"};

// Entry 1, "Unknown", is the fallback for results out of range, both in the log and in the report
// section.
const char* const kPDFResults[5] = {" Valid ", " Unknown ", " Corrupted ", " Signer Not Found ", " Failure "};

// A PDF signature's log: the verifier's own when it kept one (it does when
// it checks the chain itself), else what the check of the signature found.
std::string PDFSignatureLog(const TsbxPDFSignature& S) {
  std::string log = S.GetValidationLog();
  if (!log.empty()) return log;
  const int32_t result = S.GetSignatureValidationResult();
  // Builds a substitute log from the properties of the signature. The hash algorithm and the
  // validated time are added only when known, so the log may consist of just the result and the
  // time-stamp line.
  log = "Signature:" + std::string(kPDFResults[result >= 0 && result < 5 ? result : 1]);
  if (!S.GetHashAlgorithm().empty()) log += "\r\nHash algorithm: " + S.GetHashAlgorithm();
  log += S.GetTimestamped() ? "\r\nTime-stamped" : "\r\nNot time-stamped";
  if (!S.GetValidatedSigningTime().empty()) log += "\r\nValidated signing time: " + S.GetValidatedSigningTime() + " (UTC)";
  return log;
}
const char* const kPDFLevels[5] = {"Legacy", "BES", "EPES", "LTV", "Document Timestamp"};
// Levels count from 1, so the index is the level less one: level 9 is entry 8, "Baseline B". Level
// 0 has no entry and is shown as "Unknown" by the caller.
const char* const kASiCLevels[22] = {
    "BES", "EPES", "T", "C", "XType1", "XType2", "XLType1", "XLType2", "Baseline B", "Baseline T", "Baseline LT",
    "Baseline LTA", "Extended BES", "Extended EPES", "Extended T", "Extended C", "Extended XType1",
    "Extended XType2", "Extended XLType1", "Extended XLType2", "Extended A", "A"};
const char* const kTimestampTypes[17] = {
    "Unknown", "Legacy  Authenticode", "Trusted  Authenticode", "Generic  CAdES", "ESC  CAdES", "Content  CAdES",
    "CertsAndCRLs  CAdES", "Archive  CAdES, JAdES and XAdES", "Archive2  CAdES", "Archive3  CAdES",
    "IndividualDataObjects   XAdES", "AllDataObjects  XAdES", "Signature  CAdES, XAdES, JAdES",
    "RefsOnly   CAdES, XAdES, JAdES", "SigAndRefs  CAdES, XAdES, JAdES", "SignedData  JAdES", "Archive141  XAdES "};

// The codes match the order of kPDFResults, without the blanks around the words. Code 1 and any
// unlisted value become "Unknown", so an unfamiliar result is never shown as valid.
std::string ASiCResultText(int32_t Value) {
  switch (Value) {
    case 0: return "Valid";
    case 2: return "Corrupted";
    case 3: return "Signer Not Found";
    case 4: return "Failure";
    default: return "Unknown";
  }
}

std::string LowerText(std::string Text) {
  // Taking the character as unsigned matters: tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return Text;
}

// Trust comes from the trusted lists for certificates shown with a
// qualified level, "Web" or as a time-stamping key.
bool TrustFromTSLs(const std::string& CertInfo) {
  if (CertInfo.empty()) return false;
  // The labels are compared with the start of the summary only. Their closing blank makes them
  // match whole words: "Web " fits "Web server" but not "Website".
  for (const char* label : {"ZEV ", "QESeal ", "AdES-QC ", "AdESeal-QC ", "Web ", "TimeStamp "})
    if (CertInfo.rfind(label, 0) == 0) return true;
  return false;
}

std::string ReportMoment() { return DateTimeText(NowUTC()); }

// The document verifiers check signature values only, off-line; chains are
// the report's own blocks, under the window's on-line switch.
template <class TVerifier>
void ConfigureVerifier(TVerifier& V, TElStream& Stream, const std::string& TempPath) {
  // Shared by the PDF and ASiC verifiers, and to be called before Verify. The stream is handed
  // over by address, so it must outlive the verification.
  V.SetOfflineMode(true);
  V.GetTLSSettings()->SetAutoValidateCertificates(false);
  V.Config("HttpUserAgent=" + GVersionString);
  V.Config("TempPath=" + TempPath);
  V.Config("OCSPHashAlgorithm=SHA256");
  V.Config("GracePeriod=0");
  V.Config("UseLegacyAdESValidation=No");
  V.SetInputStream(&Stream);
  // Called for each signature found; the two reference parameters are the answer. Asking for the
  // chain here as well would repeat the work of AddChainValidation under other settings.
  V.OnSignatureFound = [](TObject*, int32_t, const std::string&, const ByteArray&, const ByteArray&, bool,
                          bool& ValidateSignature, bool& ValidateChain) {
    ValidateSignature = true;
    ValidateChain = false;
  };
  V.SetRevocationCheck(crcNone);
}

}  // namespace

std::string BytesToHex(ByteSpan Bytes) { return BinaryToHex(Bytes, true); }

// True for statuses under which a service counts as granted. Withdrawn, deprecated, ceased,
// revoked, unknown and any new value fall to the default, so a status has to be listed to count.
bool IsGrantedQualifiedStatus(int32_t Status) {
  switch (Status) {
    case sqsGranted:
    case sqsSetByNationalLaw:
    case sqsRecognizedAtNationalLevel:
    case sqsUnderSupervision:
    case sqsSupervisionInCessation:
    case sqsAccredited:
    case sqsInAccordance:
      return true;
    default:
      return false;
  }
}

std::string QualifiedStatusName(int32_t Status) {
  return Status >= 0 && Status < 20 ? kQualifiedStatusNames[Status] : kQualifiedStatusNames[0];
}

// OCSP addresses take precedence, and CRL distribution points are used only when there are none.
// Of a list such as "a|b" the first address, "a", is returned; a null certificate or one without
// addresses gives an empty string.
std::string FirstRevocationAddress(const TsbxCertificate* Cert) {
  if (!Cert) return std::string();
  std::string list = Cert->GetOCSPLocations();
  if (list.empty()) list = Cert->GetCRLDistributionPoints();
  return TextBeforeBar(list);
}

TValReport::TValReport() = default;
TValReport::~TValReport() = default;

// Adds the text as it is. Whoever passes data from a file or certificate has to escape it first,
// as AddDefinition and ResultLine do for their values.
void TValReport::Line(const std::string& Text) { FText += Text + kCRLF; }

// The heading is not escaped, so it should be a fixed text of the program. Unlike AddDefinition,
// this writes the entry even when the text is empty.
void TValReport::ResultLine(const std::string& Heading, const std::string& Text) {
  Line("<dt>" + Heading + "</dt>");
  Line("<dd><code>" + HTMLEscape(Text) + "</code></dd>");
}

void TValReport::AddDefinition(const std::string& Label, const std::string& Value, const std::string& Suffix) {
  // An empty value leaves out the whole entry, so callers can pass optional properties without a
  // test, and a suffix such as " UTC" never stands alone.
  if (Value.empty()) return;
  Line("<dt>" + HTMLEscape(Label) + "</dt>");
  Line("<dd><code>" + HTMLEscape(Value + Suffix) + "</code></dd>");
}

void TValReport::AddCACertificates(TsbxCertificateValidator& V) {
  if (!FCALoaded) {
    // Set before the folder is read, so a failed attempt is not repeated for each certificate of
    // the report. A change of CADirectory after the first chain check has no effect on this
    // object.
    FCALoaded = true;
    if (!CADirectory.empty()) {
      std::string dir = CADirectory;
      if (dir.back() != '/') dir += '/';
      // Given no list, ListDirectory creates one, and the unique_ptr takes ownership of it.
      std::unique_ptr<TStringList> names(ListDirectory(dir + "*", false, nullptr));
      std::vector<std::string> sorted;
      for (int32_t i = 0; i < names->GetCount(); ++i) sorted.push_back(names->Get(i));
      // The directory is read in no fixed order; sorting by name gives the validator the same
      // sequence on each run.
      std::sort(sorted.begin(), sorted.end());
      for (const auto& name : sorted) {
        try {
          TsbxCertificate c(dir + name);
          // Kept as encoded bytes with the self-signed flag, so later validators can be filled
          // without reading the folder again.
          FCACerts.emplace_back(c.GetBytes(), c.GetSelfSigned());
        } catch (const std::exception&) {
          // Not a certificate: the folder may hold notes beside them.
        }
      }
      // The trusted roots first, then the issued ones, as the validator gets them.
      std::stable_sort(FCACerts.begin(), FCACerts.end(),
                       [](const auto& a, const auto& b) { return a.second && !b.second; });
    }
  }
  for (const auto& [der, selfSigned] : FCACerts) {
    try {
      TsbxCertificate c(der, 0, int32_t(der.size()));
      // Being self-signed is what makes a certificate of the folder a trust anchor. The others
      // only help to build the path and still need a trusted root above them.
      if (selfSigned) V.GetTrustedCertificates()->Add(&c);
      else V.GetKnownCertificates()->Add(&c);
    } catch (const std::exception&) {
    }
  }
}

void TValReport::AddQualifiedBlock(TsbxCertificateValidator& V, TsbxQualifiedInfo& Q) {
  const int32_t status = Q.GetStatus();
  // Without a status there is nothing to report, so the block is left out entirely.
  if (status == sqsUnknown || status == sqsNone) return;
  try {
    // A withdrawn or revoked service grants nothing: its status word stands instead.
    AddDefinition("Cer Qualified Info", Q.GetQualified() ? "Qualified" : QualifiedStatusName(status));
    AddDefinition("- Status", QualifiedStatusName(status));
    AddDefinition("- Qualifiers", Q.GetQualifiers());
    // The list properties read below by name are taken from the wrapped object.
    CQualifiedInfo* q = Q.Unwrap();
    // A failure here skips the rest of the list properties only; the provider and service entries
    // still follow. Failures outside the inner blocks end the qualified block, with the lines
    // already written kept and the chain result still to come.
    try {
      AddDefinition("- Scheme Operator Name", q->GetQualifiedInfoConfigProp("TSLSchemeOperatorName"));
      AddDefinition("- Scheme Operator Address", q->GetQualifiedInfoConfigProp("TSLSchemeOperatorAddress"));
      AddDefinition("- Sequence Number", q->GetQualifiedInfoConfigProp("TSLSequenceNumber"));
      AddDefinition("- List Issue Date Time", q->GetQualifiedInfoConfigProp("TSLListIssueDateTime"), " UTC");
      AddDefinition("- Next Update", Q.GetNextUpdate(), " UTC");
      AddDefinition("- Scheme Territory", q->GetQualifiedInfoConfigProp("TSLSchemeTerritory"));
      AddDefinition("- Distribution Points", q->GetQualifiedInfoConfigProp("TSLDistributionPoints"));
    } catch (const std::exception&) {
    }
    AddDefinition("- Provider", Q.GetProvider());
    AddDefinition("- Service Name", Q.GetServiceName());
    AddDefinition("- Service Type Id", Q.GetServiceTypeId());
    AddDefinition("- Address", Q.GetAddress());
    AddDefinition("- Custom TSLs", Q.GetCustomTSLs());
    AddDefinition("- Download Log", Q.GetDownloadLog());
    AddDefinition("- Information URI", Q.GetInformationURI());
    AddDefinition("- Service Status Starting Time", q->GetQualifiedInfoConfigProp("TSLTSPServiceStatusStartingTime"),
                  " UTC");
    try {
      AddDefinition("- Service Supply Points", q->GetQualifiedInfoConfigProp("TSLTSPServiceSupplyPoints"));
      AddDefinition("- Service Information Extensions",
                    q->GetQualifiedInfoConfigProp("TSLTSPServiceInformationExtensions"));
      AddDefinition("- Languages", Q.GetLanguages());
    } catch (const std::exception&) {
    }
    AddDefinition("- Trade Name", Q.GetTradeName());
    AddDefinition("- Validation Log", Q.GetValidationLog());
    static const char* const sources[4] = {"Unknown", "Certificate", "TSL", "Both"};
    const int32_t source = Q.GetSource();
    AddDefinition("- Source", sources[source >= 0 && source < 4 ? source : 0]);
  } catch (const std::exception&) {
  }
  (void)V;
}

void TValReport::AddChainValidation(TsbxCertificateValidator& V, const std::string& CertInfo,
                                    const std::string& Url) {
  // With a hook set, the hook alone decides about on-line access, and Online is not applied here.
  // Without one, Online false means no network.
  if (OnSetValProxy) OnSetValProxy(V, CertInfo, Url);
  else V.SetOfflineMode(!Online);
  const bool fromTSLs = TrustFromTSLs(CertInfo);
  // The two sources of trust exclude each other: a summary beginning with "ZEV " is judged by the
  // trusted lists, one without a known label by the system's certificates. The CA folder is added
  // in both cases.
  V.SetUseSystemCertificates(!fromTSLs);
  V.SetUseDefaultTSLs(fromTSLs);
  V.SetRevocationCheck(crcAnyOCSPOrCRL);
  // Read back from the validator rather than from Online, because the hook may have chosen
  // otherwise.
  AddDefinition("Validation mode", V.GetOfflineMode() ? "Off-line" : "On-line");
  AddCACertificates(V);
  V.Validate();
  AddDefinition("Validation Moment", V.GetValidationMoment(), " UTC");
  if (TsbxQualifiedInfo* q = V.GetQualifiedInfo()) AddQualifiedBlock(V, *q);
  Line("<dt>Chain Validation Result</dt>");
  const int32_t result = V.GetChainValidationResult();
  Line(std::string("<dd><code>") + kChainResultLines[result >= 0 && result < 4 ? result : 3] + "</code></dd>");
  const int32_t details = V.GetChainValidationDetails();
  if (details > 0) {
    Line("<dt>Chain Validation Details</dt>");
    // The details are a set of flags, so several lines may follow one heading. Bits from 16 up
    // have no text and are passed over.
    for (int bit = 0; bit < 16; ++bit)
      if (details & (1 << bit)) Line(std::string("<dd><code>") + kChainDetailTexts[bit] + "</code></dd>");
  }
}

// Prepares the validator for one certificate and runs the chain check. The known certificates,
// CRLs and OCSP responses come from the document itself and may each be null. This method only
// adds to the validator's lists and clears none, which matters because callers use one validator
// for several signatures.
void TValReport::CheckCertificate(TsbxCertificateValidator& V, TsbxCertificate* Cert, TsbxCertificateList* Known,
                                  TsbxCRLList* CRLs, TsbxOCSPResponseList* OCSPs, const std::string& Moment) {
  const std::string summary = CertificateSummary(Cert);
  AddDefinition("Signature Certificate", summary);
  V.SetCertificate(Cert);
  if (Known)
    for (int32_t i = 0; i < Known->GetCount(); ++i) V.GetKnownCertificates()->Add(Known->GetItem(i));
  if (CRLs)
    for (int32_t i = 0; i < CRLs->GetCount(); ++i) V.GetKnownCRLs()->Add(CRLs->GetItem(i));
  if (OCSPs)
    for (int32_t i = 0; i < OCSPs->GetCount(); ++i) V.GetKnownOCSPs()->Add(OCSPs->GetItem(i));
  // Has to be set before the chain check. With the signing time as the moment, a certificate that
  // expired later is judged as it stood when it was used.
  V.SetValidationMoment(Moment);
  // The summary does double duty: it was printed above, and here its opening label selects the
  // source of trust.
  AddChainValidation(V, summary, FirstRevocationAddress(Cert));
}

void TValReport::AddTimestampBlock(int32_t Index, const CTimestampInfo& Ts) {
  AddDefinition("Timestamp", std::to_string(Index));
  AddDefinition("Time", Ts.GetTime(), " (UTC)");
  const int64_t accuracy = Ts.GetAccuracy();
  if (accuracy > 0) {
    // The accuracy is in microseconds and is split into three parts: 1500250 gives 1 second, 500
    // milliseconds and 250 microseconds. Parts that are zero are not printed.
    const int64_t sec = accuracy / 1000000, milli = (accuracy / 1000) % 1000, micro = accuracy % 1000;
    if (sec > 0) AddDefinition("Accuracy sec", std::to_string(sec));
    if (milli > 0) AddDefinition("Accuracy Milli", std::to_string(milli));
    if (micro > 0) AddDefinition("Accuracy Micro", std::to_string(micro));
  }
  AddDefinition("TSA Name", Ts.GetTSAName());
  AddDefinition("Hash Algorithm", Ts.GetHashAlgorithm());
  AddDefinition("Serial Number", BytesToHex(Ts.GetSerialNumber()));
  AddDefinition("Signature Index", std::to_string(Ts.GetSignatureIndex()));
  const int32_t type = Ts.GetTimestampType();
  Line("<dt>Timestamp Type</dt>");
  if (type >= 0 && type < 17) Line(std::string("<dd><code>") + kTimestampTypes[type] + "</code></dd>");
  ResultLine("Validation Result", ASiCResultText(Ts.GetValidationResult()));
  if (Online) AddDefinition("Validation Log", Ts.GetValidationLog());
}

void TValReport::AddTimestamps(TsbxCertificateValidator& V, const std::vector<CTimestampInfo*>& Timestamps,
                               TsbxCertificateList* Certs, bool BreakLine) {
  for (size_t j = 0; j < Timestamps.size(); ++j) {
    const CTimestampInfo& ts = *Timestamps[j];
    Line("<dl>");
    const int32_t ci = ts.GetCertificateIndex();
    // Without a usable certificate index the chain check is skipped, but the time-stamp's own
    // block is still written.
    if (Certs && ci >= 0 && ci < Certs->GetCount()) {
      // The chain is judged at the time the stamp states. No known lists are passed on here.
      CheckCertificate(V, Certs->GetItem(ci), nullptr, nullptr, nullptr, ts.GetTime());
      AddDefinition("Validation Log TsCert", V.GetValidationLog());
    }
    if (BreakLine) Line("<br>");
    AddTimestampBlock(int32_t(j), ts);
    Line("</dl>");
  }
}

void TValReport::AddCertificateFileSection(const std::string& FileName, TElStream& Stream) {
  // Content that is not a certificate raises an exception here, which goes on to the caller of
  // GetValPage before any line of this section is written.
  TsbxCertificate cert(Stream);
  TsbxCertificateValidator v;
  // Both separators are recognised, so only "a.cer" is shown for a path ending in "/a.cer" or
  // "\a.cer".
  const size_t slash = FileName.find_last_of("/\\");
  Line("<br>Certificate File Name: " + HTMLEscape(slash == std::string::npos ? FileName : FileName.substr(slash + 1)));
  Line("<dl>");
  const std::string summary = CertificateSummary(&cert);
  AddDefinition("Signature Certificate", summary);
  v.SetCertificate(&cert);
  v.SetValidationMoment(std::string());
  AddChainValidation(v, summary, FirstRevocationAddress(&cert));
  Line("</dl>");
  AddDefinition("Validation Log Cert", v.GetValidationLog());
}

void TValReport::AddPDFSection(const std::string& FileName, TElStream& Stream, bool IsRevisionList) {
  TsbxPDFVerifier pv;
  ConfigureVerifier(pv, Stream, TempPath);
  pv.SetValidationMoment(ReportMoment());
  // Runs after the common settings and before Verify, so the hook can override them for this
  // verifier.
  if (OnSetPDFProxy) OnSetPDFProxy(pv);
  pv.Verify();

  TsbxCertificateValidator v;
  Line("<br>PDF File Name: " + HTMLEscape(FileName));
  const std::string skipped = JoinStrings(pv.GetSkippedDSSEntries(), "\r\n");
  if (!skipped.empty()) {
    Line("<dl>");
    AddDefinition("DSS Entries Skipped", skipped);
    Line("</dl>");
  }
  TsbxPDFSignatureList* sigs = pv.GetSignatures();
  TsbxCertificateList* certs = pv.GetCertificates();
  // Runs from the highest index down, so the list begins with the last signature. The index itself
  // is printed as the revision number.
  for (int32_t i = sigs->GetCount() - 1; i >= 0; --i) {
    TsbxPDFSignature* s = sigs->GetItem(i);
    Line("<dl>");
    AddDefinition("PDF Revision", std::to_string(i));
    if (!pv.GetValidationMoment().empty()) AddDefinition("Validation Moment", pv.GetValidationMoment(), " (UTC)");
    const int32_t result = s->GetSignatureValidationResult();
    Line("<dt>Signature Validation Result</dt>");
    Line(std::string("<dd><code>") + kPDFResults[result >= 0 && result < 5 ? result : 1] + "</code></dd>");
    AddDefinition("Author Name", s->GetAuthorName());
    AddDefinition("Claimed Signing Time", s->GetClaimedSigningTime(), " (UTC)");
    AddDefinition("Contact Info", s->GetContactInfo());
    AddDefinition("Filter Name", s->GetFilterName());
    AddDefinition("Full Signature Name", s->GetFullSignatureName());
    AddDefinition("Hash Algorithm", s->GetHashAlgorithm());
    AddDefinition("Location", s->GetLocation());
    AddDefinition("Reason", s->GetReason());
    AddDefinition("Signature Name", s->GetSignatureName());
    AddDefinition("Validated Signing Time", s->GetValidatedSigningTime(), " (UTC)");
    AddDefinition("Changed After Signing", s->GetChangesAfterSigning());
    const int32_t level = s->GetLevel();
    Line("<dt>Signature Levels</dt>");
    if (level >= 0 && level < 5) Line(std::string("<dd><code>") + kPDFLevels[level] + "</code></dd>");
    if (level == pslEPES) {
      AddDefinition("Policy ID", s->GetPolicyID());
      AddDefinition("Policy Hash Algorithm", s->GetPolicyHashAlgorithm());
      AddDefinition("Policy Hash", s->GetPolicyHash());
    }
    // Fetched once because it may be printed twice, inside the list and again after it.
    const std::string signatureLog = PDFSignatureLog(*s);
    AddDefinition("Validation Log", signatureLog);
    const int32_t ci = s->GetCertificateIndex();
    if (ci != -1 && ci >= 0 && ci < certs->GetCount()) {
      // The validated time is preferred, as the claimed one is only the signer's statement. If
      // both are missing, an empty moment is passed on.
      std::string moment = s->GetValidatedSigningTime();
      if (moment.empty()) moment = s->GetClaimedSigningTime();
      CheckCertificate(v, certs->GetItem(ci), certs, pv.GetCRLs(), pv.GetOCSPs(), moment);
    }
    Line("</dl>");
    // For a revision list only the signature with the highest index is described. The two log
    // entries below are skipped with it, but the time-stamps after the loop are still reported.
    if (IsRevisionList) break;
    AddDefinition("Validation Log Sig", signatureLog);
    AddDefinition("Validation Log Cert", v.GetValidationLog());
  }
  TsbxTimestampInfoList* tss = pv.GetTimestamps();
  Line("<br><br>Timestamps: " + std::to_string(tss->GetCount()));
  std::vector<CTimestampInfo*> list;
  // These pointers lead to objects reached through the verifier, so it has to stay alive until
  // AddTimestamps returns.
  for (int32_t j = 0; j < tss->GetCount(); ++j) list.push_back(tss->GetItem(j)->Unwrap());
  AddTimestamps(v, list, certs, true);
}

void TValReport::AddASiCSection(const std::string& FileName, TElStream& Stream) {
  TsbxASiCVerifier av;
  ConfigureVerifier(av, Stream, TempPath);
  // The report needs no files from the container, so none are extracted.
  av.SetExtractionMode(aemNone);
  av.SetValidationMoment(ReportMoment());
  av.Verify();

  // Collects the verifier's results as plain pointers for the overload that writes the section.
  // The verifier is a local of this method and outlives that call, but the input must not be kept
  // beyond it.
  TASiCReportInput input;
  TsbxASiCSignatureList* sigs = av.GetSignatures();
  for (int32_t i = 0; i < sigs->GetCount(); ++i) input.Signatures.push_back(sigs->GetItem(i)->Unwrap());
  TsbxTimestampInfoList* tss = av.GetTimestamps();
  for (int32_t j = 0; j < tss->GetCount(); ++j) input.Timestamps.push_back(tss->GetItem(j)->Unwrap());
  input.Certificates = av.GetCertificates();
  input.CRLs = av.GetCRLs();
  input.OCSPs = av.GetOCSPs();
  input.UncoveredFiles = av.GetxxObj()->GetUncoveredFiles();
  AddASiCSection(FileName, input);
}

// Works from collected results alone and runs no document verifier, so it can also report on input
// put together elsewhere. Certificates may be null, in which case signatures and time-stamps are
// listed without chain checks.
void TValReport::AddASiCSection(const std::string& FileName, const TASiCReportInput& Input) {
  TsbxCertificateValidator v;
  Line("<br>ASiC File Name: " + HTMLEscape(FileName));
  TsbxCertificateList* certs = Input.Certificates;
  for (size_t i = 0; i < Input.Signatures.size(); ++i) {
    const CASiCSignature& s = *Input.Signatures[i];
    Line("<dl>");
    AddDefinition("ASiC Sig ", std::to_string(i));
    AddDefinition("Signed Files", s.GetSignedFiles());
    AddDefinition("Subject RDN", s.GetSubjectRDN());
    const int32_t level = s.GetLevel();
    Line("<dt>Signature Levels</dt>");
    Line(std::string("<dd><code>") + (level >= 1 && level <= 22 ? kASiCLevels[level - 1] : "Unknown") +
         "</code></dd>");
    // The policy entries are read for this one level; signatures of the other levels go straight
    // on to their type.
    if (level == aslEPES) {
      AddDefinition("Policy ID", s.GetPolicyID());
      AddDefinition("Policy URI", s.GetPolicyURI());
      AddDefinition("Policy Hash Algorithm", s.GetPolicyHashAlgorithm());
      AddDefinition("Policy Hash", s.GetPolicyHash());
    }
    static const char* const types[4] = {"Unknown", "CAdES", "XAdES", "Timestamp"};
    const int32_t type = s.GetSignatureType();
    ResultLine("Signature Type", types[type >= 0 && type < 4 ? type : 0]);
    AddDefinition("Subject Key ID", BytesToHex(s.GetSubjectKeyID()));
    AddDefinition("Issuer RDN", s.GetIssuerRDN());
    AddDefinition("Serial Number", BytesToHex(s.GetSerialNumber()));
    AddDefinition("Claimed Signing Time", s.GetClaimedSigningTime(), " (UTC)");
    AddDefinition("Timestamped", s.GetTimestamped() ? "Yes" : "No");
    AddDefinition("Validated Signing Time", s.GetValidatedSigningTime(), " (UTC)");
    AddDefinition("File Name", s.GetFileName());
    AddDefinition("Content Type", s.GetContentType());
    AddDefinition("Hash Algorithm", s.GetHashAlgorithm());
    ResultLine("Signature Validation Result", ASiCResultText(s.GetSignatureValidationResult()));
    const int32_t ci = s.GetCertificateIndex();
    if (certs && ci != -1 && ci >= 0 && ci < certs->GetCount()) {
      // Follows the same order as the PDF section: validated time first, then the claimed one.
      std::string moment = s.GetValidatedSigningTime();
      if (moment.empty()) moment = s.GetClaimedSigningTime();
      CheckCertificate(v, certs->GetItem(ci), certs, Input.CRLs, Input.OCSPs, moment);
    }
    AddDefinition("Validation Log Sig", s.GetValidationLog());
    AddDefinition("Validation Log Cert", v.GetValidationLog());
    Line("</dl>");
  }
  // What the container holds beside the signed files, listed as they are.
  if (!Input.UncoveredFiles.empty()) {
    std::string names;
    // One name per line, gathered into a single value so that they share one heading and are
    // escaped together.
    for (const std::string& name : Input.UncoveredFiles) names += name + kCRLF;
    Line("<dl>");
    AddDefinition("Files No Signature Covers", names);
    Line("</dl>");
  }
  if (!Input.Timestamps.empty()) Line("<br> Timestamps Count: " + std::to_string(Input.Timestamps.size()));
  AddTimestamps(v, Input.Timestamps, certs, false);
}

std::string TValReport::GetValPage(const TsbxCertificate* Selected, TDocMng* Job, TFileAndSigFile* Entry) {
  // Each call starts an empty page, while the loaded CA certificates stay from earlier calls.
  FText.clear();
  if (Selected) {
    TsbxCertificateValidator v;
    Line("<dl>");
    const std::string summary = CertificateSummary(Selected);
    AddDefinition("Selected Signer Certificate", summary);
    // The validator keeps a copy; the key store keeps its own certificate.
    TsbxCertificate copy(Selected->GetBytes(), 0, int32_t(Selected->GetBytes().size()));
    v.SetCertificate(&copy);
    // A certificate about to be used for signing is judged as of now, unlike those found in
    // documents, which are judged at their signing time.
    v.SetValidationMoment(ReportMoment());
    AddChainValidation(v, summary, FirstRevocationAddress(Selected));
    FText += std::string("</dl>") + kCRLF + kCRLF;
  }
  // Without a document the page ends after the signer certificate, or is empty if none was
  // selected.
  if (!Job || !Entry) return FText;
  if (!Entry->FFileStream) throw Exception("Error - DMS AddSignatureClick DocMng is nil! TFileAndSigFile is nil");
  const std::string ext = LowerText(ExtractFileExt(Entry->FFileName));
  const bool isASiC = ext == ".asice" || ext == ".sce" || ext == ".asics" || ext == ".scs";
  // Other file types are no error: the page is returned with what it holds so far.
  if (ext != ".cer" && ext != ".pdf" && !isASiC) return FText;
  // The sections read a temporary copy, so their seeking doesn't disturb the stream that the entry
  // goes on using.
  TSharedFileStream copy = Job->GetTmpFStream(ext, true);
  TElStream& source = *Entry->FFileStream;
  // Rewound before copying, since the size covers the whole stream and an earlier reader may have
  // left it anywhere. Afterwards both streams go back to the start, the copy because writing left
  // it at its end.
  source.Seek(0, soBeginning);
  copy->CopyFrom(source, source.GetSize());
  source.Seek(0, soBeginning);
  copy->Seek(0, soBeginning);
  // Has to be set before the sections run, because ConfigureVerifier hands it to the verifiers.
  TempPath = Job->TMPZIPStreamDir();
  if (ext == ".cer") {
    AddCertificateFileSection(Entry->FFileName, *copy);
  } else if (ext == ".pdf") {
    // The last level of the job tells whether the file is shown as a list of PDF revisions. A
    // missing level counts as no, and all signatures are described.
    TDocMng* last = Job->LastLevel();
    AddPDFSection(Entry->FFileName, *copy, last && last->isRevPDF);
  } else {
    AddASiCSection(Entry->FFileName, *copy);
  }
  return FText;
}

}  // namespace ovik

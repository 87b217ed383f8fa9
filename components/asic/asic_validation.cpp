// Validation of the signatures of an open ASiC container: CAdES signers,
// XAdES signatures and time-stamp token files, one record at a time, with
// the time-stamps of each CAdES signer and the verdict over them all.
#include <algorithm>

#include "asn1/oid_tables.h"
#include "components/asic/asic_processor.h"
#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pki/cert_validator_tuner.h"
#include "components/pki/records/pki_utils.h"
#include "containers/asic/asic_container.h"
#include "containers/asic/asic_signatures.h"
#include "names/rdn.h"
#include "pki/cades/cades_processor.h"
#include "pki/cms/cades/cms_signature_policy.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/cms/signature/cms_timestamp.h"
#include "pki/ocsp/ocsp_storage.h"
#include "pki/tsp/tsp_info.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl_storage.h"
#include "rtl/datetime.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_sig_processor.h"
#include "xml/dsig/xml_signature.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/dsig/xml_x509_data.h"
#include "xml/xades/xades_processor.h"
#include "xml/xades/xades_verifier.h"

namespace ovik {

namespace {

// The record's results are the processor's to write.
struct TASiCRecordFields : CAdESSignatureBase {
  // The upcast is written inside a derived type, so it is allowed even where the fields are not
  // public to other code. No object of this type is ever made, and the returned reference is the
  // record itself, so writes through it land there directly.
  static TAdESSignatureFields& Of(CAdESSignatureBase& Record) { return Record; }
};

// Reported as the chain's details where no certificate was found for a signer, together with chain
// result 3.
constexpr int32_t kUnknownCAReason = 0x20;

// The results are the numbers the records and events carry: 0 is valid, 2 invalid, 3 signer not
// found. Anything else, csvGeneralFailure included, becomes 4, so a new enumerator can never read
// as valid.
int32_t ConvertCMSValidity(TSBCMSSignatureValidity Value) noexcept {
  switch (Value) {
    case csvValid: return 0;
    case csvInvalid: return 2;
    case csvSignerNotFound: return 3;
    default: return 4;
  }
}

// Three statuses share result 2, so callers that need to tell a bad signature value from changed
// data must look at the status itself, as ValidateTimestampFile does. A status not listed gives 1,
// never 0.
int32_t ConvertContainerValidity(uint8_t Status) noexcept {
  switch (Status) {
    case asicValid: return 0;
    case asicInvalid:
    case asicDataMissingOrChanged:
    case asicParsed: return 2;
    default: return 1;
  }
}

// Null both for a missing token and for one whose info is of another class, so callers have to
// test the result before using it.
TElClientTSPInfo* TokenInfo(TElCMSTimestamp* Token) {
  return Token ? dynamic_cast<TElClientTSPInfo*>(Token->GetTSPInfo()) : nullptr;
}

// The first level the processor recognises, most demanding first.
int32_t RecognisedLevel(TElCAdESSignatureProcessor& P) {
  struct Test {
    int32_t Level;
    bool (*Holds)(TElCAdESSignatureProcessor&);
  };
  static const Test kTests[] = {
      {aslBaselineLTA, [](TElCAdESSignatureProcessor& p) { return p.IsBaselineLTA(); }},
      {aslExtendedA, [](TElCAdESSignatureProcessor& p) { return p.IsExtendedA(); }},
      {aslBaselineLT, [](TElCAdESSignatureProcessor& p) { return p.IsBaselineLT(); }},
      {aslExtendedXLType2, [](TElCAdESSignatureProcessor& p) { return p.IsExtendedXLType2(); }},
      {aslExtendedXLType1, [](TElCAdESSignatureProcessor& p) { return p.IsExtendedXLType1(); }},
      {aslXLType2, [](TElCAdESSignatureProcessor& p) { return p.IsXLType2(); }},
      {aslXLType1, [](TElCAdESSignatureProcessor& p) { return p.IsXLType1(); }},
      {aslExtendedXType2, [](TElCAdESSignatureProcessor& p) { return p.IsExtendedXType2(); }},
      {aslExtendedXType1, [](TElCAdESSignatureProcessor& p) { return p.IsExtendedXType1(); }},
      {aslXType2, [](TElCAdESSignatureProcessor& p) { return p.IsXType2(); }},
      {aslXType1, [](TElCAdESSignatureProcessor& p) { return p.IsXType1(); }},
      {aslExtendedC, [](TElCAdESSignatureProcessor& p) { return p.IsExtendedC(); }},
      {aslC, [](TElCAdESSignatureProcessor& p) { return p.IsC(); }},
      {aslBaselineT, [](TElCAdESSignatureProcessor& p) { return p.IsBaselineT(); }},
      {aslExtendedT, [](TElCAdESSignatureProcessor& p) { return p.IsExtendedT(); }},
      {aslT, [](TElCAdESSignatureProcessor& p) { return p.IsT(); }},
      {aslExtendedEPES, [](TElCAdESSignatureProcessor& p) { return p.IsExtendedEPES(); }},
      {aslEPES, [](TElCAdESSignatureProcessor& p) { return p.IsEPES(); }},
      {aslBaselineB, [](TElCAdESSignatureProcessor& p) { return p.IsBaselineB(); }},
      {aslExtendedBES, [](TElCAdESSignatureProcessor& p) { return p.IsExtendedBES(); }},
      {aslBES, [](TElCAdESSignatureProcessor& p) { return p.IsBES(); }},
  };
  for (const Test& t : kTests) {
    // Each test has its own try, so a test that throws counts as not met and the next, less
    // demanding one still gets its turn. Fatal exceptions are not swallowed.
    try {
      if (t.Holds(P)) return t.Level;
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
  }
  return aslUnknown;
}

// The certificate a X509Data item stands for: its own, else the end of the
// chain its storage holds (the one that issued none of the others).
TElCertificateRef CertificateOfX509Data(TElXMLKeyInfoX509Data& Data, TElCertificateRef& Holder) {
  if (TElX509Certificate* c = Data.GetCertificate()) {
    Holder = nullptr;
    // Builds a reference with an empty owner: it points at the certificate without keeping it
    // alive. The result is usable as long as Data is, and a copy of it does not extend that.
    return TElCertificateRef(TElCertificateRef(), c);
  }
  TElCustomCertStorage* s = Data.GetCertStorage();
  if (!s || s->GetCount() == 0) return nullptr;
  // With R, C and L in the storage, where R issued C and C issued L, R is passed over because C
  // names it as issuer, C because L does, and L is returned, whatever the order of the three.
  for (int32_t i = 0; i < s->GetCount(); ++i) {
    TElCertificateRef c = s->GetCertificate(i);
    const std::string subject = RDNToString(c->GetSubjectRDN());
    bool issuer = false;
    for (int32_t j = 0; j < s->GetCount() && !issuer; ++j) {
      if (j == i) continue;
      TElCertificateRef o = s->GetCertificate(j);
      // Certificates with the same subject do not count against each other. Two copies of one
      // self-signed certificate would otherwise each look like the issuer of the other, and
      // neither could be chosen.
      issuer = RDNToString(o->GetIssuerRDN()) == subject && RDNToString(o->GetSubjectRDN()) != subject;
    }
    if (!issuer) return c;
  }
  // Reached when every certificate issued another one, as when two name each other as issuer; the
  // first is taken rather than none.
  return s->GetCertificate(0);
}

}  // namespace

// --- the certificates and time-stamps of the signature files -------------------

void CASiCProcessor::FillCAdESRecord(CASiCSignature* Record, TElASiCCAdESSignatureEntry* Entry, int32_t Index) {
  // A record without a parsed signature is left as it is; nothing below can be read without one.
  TElCMSSignature* cms = Entry ? Entry->GetSignature() : nullptr;
  if (!cms) return;
  TElCertificateRef cert;
  try {
    cert = cms->GetSignerCertificate();
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  // The signature's own lookup comes first. If it throws or finds nothing, the certificate is
  // searched for by the issuer the signer names, and if that fails too, the record keeps no signer
  // certificate.
  if (!cert) cert = FindCertificateByIssuer(cms->GetSignerIssuer());
  if (cert) AssignSignerCertificate(Record, cert.get());
  auto add = [&](TElCMSTimestamp* token, int32_t type) {
    // A token without readable info or with empty CMS bytes gets no entry in the list of
    // time-stamps, though it still counts towards FTimestamped below.
    TElClientTSPInfo* info = TokenInfo(token);
    if (info && !info->GetCMS().empty()) AddTimestampInfo(Index, info, type);
  };
  // Signature time-stamps are listed under type 12 and content time-stamps under type 5, the same
  // codes ValidateCAdESSignature uses for them. Validation time-stamps state their own type, which
  // is converted.
  for (int32_t i = 0; i < cms->GetTimestampCount(); ++i) add(cms->GetTimestamp(i), 12);
  for (int32_t i = 0; i < cms->GetContentTimestampCount(); ++i) add(cms->GetContentTimestamp(i), 5);
  for (int32_t i = 0; i < cms->GetValidationTimestampCount(); ++i) {
    TElCMSTimestamp* t = cms->GetValidationTimestamp(i);
    add(t, CPKIUtils::ConvertTimestampType(t->GetTimestampType()));
  }
  TASiCRecordFields::Of(*Record).FTimestamped =
      cms->GetTimestampCount() + cms->GetContentTimestampCount() + cms->GetValidationTimestampCount() > 0;
}

// --- validators -------------------------------------------------------------------

void CASiCProcessor::FillUnloadedRecord(CASiCSignature* Record, const std::string& FileName, uint8_t Kind,
                                        int32_t Code, const std::string& Message) {
  // This is the final verdict of such a record: ValidateSignature returns early for it, so neither
  // a validation of all signatures nor a later revalidation overwrites these fields.
  Record->SetFileName(FileName);
  Record->SetSignatureType(Kind == asicKindCAdES ? castCAdES : castXAdES);
  Record->SetLevel(aslUnknown);
  TAdESSignatureFields& f = TASiCRecordFields::Of(*Record);
  f.FSignatureValidationResult = svtCorrupted;
  f.FValidationLog =
      "The signature file " + FileName + " could not be loaded: " + Message + " (code " + std::to_string(Code) + ")";
}

// The caller has to pass the validator to ReleaseChainValidator before freeing it, because the
// tuner may be attached to it. TChainValidatorScope does both.
std::unique_ptr<TElX509CertificateValidator> CASiCProcessor::NewChainValidator() {
  auto v = std::make_unique<TElX509CertificateValidator>();
  if (CCertValidatorTuner* t = GetCertValidatorTuner()) t->Attach(v.get());
  UpdateNativeStorages();
  ApplyValidatorSettings(v.get());
  // Set after ApplyValidatorSettings so that the general settings cannot switch it off again.
  v->SetLookupCRLByNameIfDPNotPresent(true);
  return v;
}

// Detaches without freeing; the owner does that. A missing tuner or a null validator is accepted,
// and noexcept lets the scope's destructor call it while an exception is on its way.
void CASiCProcessor::ReleaseChainValidator(TElX509CertificateValidator* Validator) noexcept {
  if (CCertValidatorTuner* t = GetCertValidatorTuner(); t && Validator) t->Detach(Validator);
}

namespace {

// Detaches and frees the validator on every way out.
class TChainValidatorScope {
public:
  TChainValidatorScope(std::unique_ptr<TElX509CertificateValidator> V, std::function<void(TElX509CertificateValidator*)> Release)
      : FValidator(std::move(V)), FRelease(std::move(Release)) {}
  // Runs before the fields are destroyed, so the tuner is detached from a validator that still
  // exists. The type cannot be copied because of its unique_ptr, so the release happens once.
  ~TChainValidatorScope() { FRelease(FValidator.get()); }
  TElX509CertificateValidator* operator->() const noexcept { return FValidator.get(); }
  TElX509CertificateValidator* Get() const noexcept { return FValidator.get(); }

private:
  std::unique_ptr<TElX509CertificateValidator> FValidator;
  std::function<void(TElX509CertificateValidator*)> FRelease;
};

// Empty when there is no validator or it has no logger, so the result can be appended without a
// test.
std::string LogOf(TElX509CertificateValidator* V) { return V && V->GetLogger() ? V->GetLogger()->GetText() : ""; }

std::string PathOf(TElZipArchiveDirectoryEntry* Entry) {
  return Entry ? Entry->GetFullPath() : std::string("the signed data");
}

// Why a signature's check of what it signs failed, a line each: a container
// without a mimetype entry (its form is then taken from its files), each
// signed file missing or changed, and Value, the line of a value that does
// not verify (empty when it does). Files not Digested (the check stopped at
// the value) are not named. A failing record gives these ahead of the log of
// its chain, so that its reason is read first.
std::string DataFailure(TElASiCContainer& Container, const TElASiCReferenceList* References,
                        const std::string& Value, bool Digested = true) {
  // Stays empty when nothing is found to report, and each part that is added ends with a newline,
  // so the chain's log can be appended directly.
  std::string out;
  TElZipArchiveDirectoryEntry* mime = Container.GetDirectory()->FindEntry("mimetype", true);
  if (!mime || mime->GetIsDirectory())
    out += std::string("The container has no mimetype entry; it was read as ") +
           (Container.GetSignatureForm() == asfASiCS ? "ASiC-S" : "ASiC-E") + "\n";
  // References may be null, as for a CAdES signature in an ASiC-S container, which covers its data
  // object directly; then no file lines are written.
  for (int32_t i = 0; References && i < References->GetReferenceCount(); ++i) {
    const TElASiCDataObjectReference* r = References->GetReferences(i);
    if (!r || r->GetValid() || (r->GetEntry() && !Digested)) continue;
    const std::string& uri = r->GetURI();
    // A URI such as a.txt with no entry names a file that is absent. An empty URI, or one starting
    // with '#', which points inside the signature document, names no file of the container and is
    // therefore not called missing.
    if (!r->GetEntry() && !uri.empty() && uri[0] != '#')
      out += "The signed file " + uri + " is not in the container\n";
    else
      out += "The digest of " + (uri.empty() ? std::string("the signed data") : uri) + " does not match\n";
  }
  if (!Value.empty()) out += Value + "\n";
  return out;
}

constexpr const char* kNotTimeStampingAuthority =
    "is not signed by a time-stamping authority (the certificate's extended key usage must be critical and name "
    "id-kp-timeStamping alone); it is no evidence of time";

// Whether the token's signer (Known, else the one the token carries) may
// sign time-stamps. An unknown signer is judged by its missing chain.
bool SignedByTimeStampingAuthority(TElClientTSPInfo* Info, const TElCertificateRef& Known) {
  // The conditional groups to the right: Known if set, else the certificate carried by the token,
  // else null. Null counts as acceptable at this step; the chain result then stays at 3, so such a
  // token still proves no time.
  const TElCertificateRef c = Known ? Known : Info ? Info->GetSignerCertificate() : nullptr;
  return !c || IsTimeStampingCertificate(*c);
}

// The reasons that speak of a certificate chain only, the signer's or a
// time-stamp authority's.
constexpr uint32_t kChainReasons =
    XAdESValidationReasons::ChainIncomplete | XAdESValidationReasons::ChainInvalid |
    XAdESValidationReasons::IndividualDataObjectsTimestampChainIncomplete |
    XAdESValidationReasons::AllDataObjectsTimestampChainIncomplete |
    XAdESValidationReasons::SignatureTimestampChainIncomplete | XAdESValidationReasons::RefsOnlyTimestampChainIncomplete |
    XAdESValidationReasons::SigAndRefsTimestampChainIncomplete | XAdESValidationReasons::ArchiveTimestampChainIncomplete;

// The reasons that speak of a time-stamp's token.
constexpr uint32_t kTimestampReasons =
    XAdESValidationReasons::IndividualDataObjectsTimestampInvalid |
    XAdESValidationReasons::AllDataObjectsTimestampInvalid | XAdESValidationReasons::SignatureTimestampInvalid |
    XAdESValidationReasons::RefsOnlyTimestampInvalid | XAdESValidationReasons::SigAndRefsTimestampInvalid |
    XAdESValidationReasons::ArchiveTimestampInvalid;

// Gives null when the processor is null or of another class.
xades::TElXAdESVerifier* AsXAdESVerifier(TElXAdESProcessor* Processor) {
  return dynamic_cast<xades::TElXAdESVerifier*>(Processor);
}

// The XAdES verifier's own reason for refusing a signature whose value
// verifies (unsigned qualifying properties, say); empty for none.
std::string XAdESRefusal(TElXAdESProcessor* Processor) {
  // Without qualifying properties there is no XAdES verdict to explain, and the caller falls back
  // to saying that the signature does not verify.
  auto* verifier = AsXAdESVerifier(Processor);
  if (!verifier || !verifier->ClaimsQualifyingProperties()) return {};
  uint32_t reasons = 0;
  // A text is returned only when Validate gives 0 and still reports reasons, none of them
  // SignatureInvalid. With SignatureInvalid among them the value itself failed, which the caller
  // words on its own.
  if (verifier->Validate(nullptr, false, false, reasons) != 0 || reasons == 0 ||
      (reasons & XAdESValidationReasons::SignatureInvalid))
    return {};
  const std::vector<std::string>& log = verifier->GetValidationLog();
  return XAdESValidationReasonsToString(reasons) + (log.empty() ? std::string() : ": " + log.front());
}

// A null list and null items count as holding. For an ASiC-S time-stamp, which has no manifest,
// this gives true and lets the caller blame the imprint.
bool ReferencesHold(const TElASiCReferenceList* References) {
  for (int32_t i = 0; References && i < References->GetReferenceCount(); ++i)
    if (References->GetReferences(i) && !References->GetReferences(i)->GetValid()) return false;
  return true;
}

}  // namespace

// --- the walk -----------------------------------------------------------------------

void CASiCProcessor::Do_Revalidate(int32_t SigIndex) {
  // Checked ahead of the try block, so this error goes out as raised and is not wrapped as a
  // failed operation.
  if (!FContainer) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "The document is not opened");
  try {
    ValidateSignature(SigIndex);
  } catch (const CoreException&) {
    // A CoreException is passed on unchanged so that it keeps its own code and message; other
    // exceptions are wrapped by the branch below.
    throw;
  } catch (const std::exception& e) {
    CBaseUtils::RaiseException(&e, "Operation failed");
  }
}

void CASiCProcessor::ValidateSignature(int32_t Index) {
  CASiCSignatureCollection* list = GetASiCSignatures();
  if (Index < 0 || Index >= list->GetCount() || !FContainer) CDavUtils::RaiseIndexOutOfBoundsException(Index, "");
  // Records are numbered through all files in a fixed order: CAdES signers, XAdES entries,
  // time-stamp files, then files that could not be loaded. With CAdES files of 2 and 1 signers and
  // one XAdES entry, index 4 moves first to 2, 3 and 4, so t is 0, the first time-stamp file.
  // ValidateAllSignatures counts in the same order, and the two must stay in step.
  int32_t first = 0;
  for (int32_t i = 0; i < FContainer->GetCAdESSignatureCount(); ++i) {
    TElASiCCAdESSignature* file = FContainer->GetCAdESSignatures(i);
    if (Index < first + file->GetSignerCount()) {
      try {
        // Brings the state of the whole file up to date before one of its signers is judged. An
        // ordinary failure is dropped here, because the call below still has to write a verdict
        // for the record.
        FContainer->ValidateSignature(file);
      } catch (const std::exception& e) {
        if (IsFatalException(e)) throw;
      }
      ValidateCAdESSignature(Index, list->GetSignature(Index), file, file->GetSigners(Index - first));
      return;
    }
    first += file->GetSignerCount();
  }
  for (int32_t i = 0; i < FContainer->GetXAdESSignatureCount(); ++i) {
    TElASiCXAdESSignature* file = FContainer->GetXAdESSignatures(i);
    if (Index < first + file->GetEntryCount()) {
      try {
        // ValidateXAdESSignature reads its verdict from the entry's status, so the container's
        // check has to come before it.
        FContainer->ValidateSignature(file);
      } catch (const std::exception& e) {
        if (IsFatalException(e)) throw;
      }
      ValidateXAdESSignature(Index, list->GetSignature(Index), file->GetEntries(Index - first));
      return;
    }
    first += file->GetEntryCount();
  }
  const int32_t t = Index - first;
  // The records of files that could not be loaded keep their verdict.
  if (t >= FContainer->GetTimestampCount()) return;
  if (t < 0) CDavUtils::RaiseIndexOutOfBoundsException(Index, "");
  // The container is not asked to validate the file here, because ValidateTimestampFile does that
  // itself, once the application has agreed to it.
  ValidateTimestampFile(Index, list->GetSignature(Index), FContainer->GetTimestamps(t));
}

void CASiCProcessor::ValidateAllSignatures() {
  // The flag starts out true and is taken back by the loop at the end, so an open container
  // without signatures leaves it true.
  SetAllSignaturesValid(true);
  CASiCSignatureCollection* list = GetASiCSignatures();
  // Makes the new signature current again on every way out, also when a validation throws.
  struct RestoreCurrent {
    CASiCProcessor& P;
    ~RestoreCurrent() { P.SetCurrentSignature(P.GetNewSignature()); }
  } restore{*this};
  if (!FContainer) return;
  // One check per file, however many signers it has; its results are then shared by the records of
  // that file.
  auto validateFile = [&](TElASiCSignature* file) {
    try {
      FContainer->ValidateSignature(file);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
  };
  int32_t index = 0;
  for (int32_t i = 0; i < FContainer->GetCAdESSignatureCount(); ++i) {
    TElASiCCAdESSignature* file = FContainer->GetCAdESSignatures(i);
    validateFile(file);
    // The test against the list's count keeps the walk inside the list if it holds fewer records
    // than the container has signers. The index runs on from one file to the next.
    for (int32_t j = 0; j < file->GetSignerCount() && index < list->GetCount(); ++j, ++index)
      ValidateCAdESSignature(index, list->GetSignature(index), file, file->GetSigners(j));
  }
  for (int32_t i = 0; i < FContainer->GetXAdESSignatureCount(); ++i) {
    TElASiCXAdESSignature* file = FContainer->GetXAdESSignatures(i);
    validateFile(file);
    for (int32_t j = 0; j < file->GetEntryCount() && index < list->GetCount(); ++j, ++index)
      ValidateXAdESSignature(index, list->GetSignature(index), file->GetEntries(j));
  }
  for (int32_t i = 0; i < FContainer->GetTimestampCount() && index < list->GetCount(); ++i, ++index)
    ValidateTimestampFile(index, list->GetSignature(index), FContainer->GetTimestamps(i));
  // Goes over the whole list, so records of files that were never loaded count as well. The
  // signature result alone decides; a chain that does not hold leaves this flag as it is.
  for (int32_t i = 0; i < list->GetCount(); ++i)
    if (list->GetSignature(i)->GetSignatureValidationResult() != 0) SetAllSignaturesValid(false);
}

// --- CAdES ------------------------------------------------------------------------------

void CASiCProcessor::ValidateCAdESSignature(int32_t Index, CASiCSignature* Record, TElASiCCAdESSignature* File,
                                            TElASiCCAdESSignatureEntry* Entry) {
  SetCurrentSignature(Record);
  // Clears an earlier run first: the chain's log is appended to FValidationLog below, and a second
  // validation must not add to the text of the first.
  Record->ClearValidationResult();
  UpdateNativeStorages();
  TAdESSignatureFields& f = TASiCRecordFields::Of(*Record);
  TElCMSSignature* cms = Entry ? Entry->GetSignature() : nullptr;
  if (!cms) {
    // Without a parsed signature there is nothing to tell the application about, so no event is
    // raised and the record just gets result 4.
    f.FSignatureValidationResult = 4;
    return;
  }
  TElCAdESSignatureProcessor processor(cms);
  processor.SetTrustedCertificates(&GetNativeTrustedCertificates());
  TElCertificateRef cert = FindCertificateByIssuer(cms->GetSignerIssuer());

  f.FHashAlgorithm = CPKIUtils::GetHashAlgorithmStr(cms->GetDigestAlgorithm());
  Record->SetContentType(cms->GetContentType().empty() ? std::string() : OIDToStr(cms->GetContentType()));
  f.FTimestamped = cms->GetTimestampCount() > 0;
  f.FClaimedSigningTime = cms->GetSigningTime();
  // 0 stands for no proven time. ValidateCMSTimestamp fills it in later, from time-stamps that
  // hold in full; the claimed time above is merely what the signer wrote.
  f.FValidatedSigningTime = 0;
  TElCMSSignaturePolicy& policy = cms->GetSignaturePolicy();
  if (!policy.GetPolicyIdentifier().empty()) {
    f.FPolicyID = OIDToStr(policy.GetPolicyIdentifier());
    f.FPolicyHash = policy.GetPolicyHash().GetHashValue();
    f.FPolicyHashAlgorithm = CPKIUtils::GetHashAlgorithmStr(policy.GetPolicyHash().GetAlgorithm());
    // Each qualifier overwrites what an earlier one of its kind wrote, so with two notices the
    // last one stays. The notice numbers are cleared first, or the numbers of both would be mixed.
    for (int32_t i = 0; i < policy.GetPolicyQualifierCount(); ++i) {
      const TElCMSSigPolicyQualifier* q = policy.GetPolicyQualifier(i);
      if (q->GetKind() == spqkSPURI) {
        f.FPolicyURI = q->GetSPURI();
      } else if (q->GetKind() == spqkUserNotice) {
        f.FPolicyNoticeNumbers.clear();
        for (int32_t n = 0; n < q->GetNoticeNumberCount(); ++n) f.FPolicyNoticeNumbers.push_back(q->GetNoticeNumber(n));
        f.FPolicyNoticeOrganization = q->GetOrganization();
        f.FPolicyExplicitText = q->GetExplicitText();
      }
    }
  }
  Record->SetLevel(RecognisedLevel(processor));

  // Both flags start as true, so an application that does not handle the event gets the full
  // validation.
  bool validateSignature = true, validateChain = true;
  DoSignatureFound(Index, Record->GetIssuerRDN(), Record->GetSerialNumber(), Record->GetSubjectKeyID(),
                   cert != nullptr, validateSignature, validateChain);
  if (cert && validateSignature) {
    FireSupercoreIntercept(0, GetControlName() + ".BeforeSignatureValidate.CMSSignature", nullptr);
    FireSupercoreIntercept(0, GetControlName() + ".BeforeSignatureValidate.SignatureProcessor", &processor);
    // The content carries the digest of this signer's algorithm over what
    // the file covers; the data check of the file comes first.
    TElZipArchiveDirectoryEntry* covered = nullptr;
    // Turned false by a manifest whose files do not match, by a missing manifest outside ASiC-S,
    // or by content that cannot be digested.
    bool dataIntact = true;
    if (FContainer->GetSignatureForm() == asfASiCS) {
      covered = FContainer->GetDataObject();
    } else if (TElASiCManifest* m = File->GetManifest()) {
      covered = m->GetEntry();
      // Outside ASiC-S the signature covers the manifest, and the manifest holds the digests of
      // the files. Both links must be checked: the value below speaks for the manifest, this call
      // for the files.
      dataIntact = FContainer->CheckManifestReferences(m);
    } else {
      dataIntact = false;
    }
    TElCMSContent* content = File->GetMessage() ? File->GetMessage()->GetContent() : nullptr;
    // Taken with this signer's own algorithm, since signers of one file may use different ones.
    // Empty when nothing is covered, which skips the check of the value and leaves the result at
    // 4.
    const ByteArray digest = covered ? FContainer->GetEntryDigest(covered, cms->GetDigestAlgorithm()) : ByteArray();
    TSBCMSSignatureValidity validity = csvGeneralFailure;
    if (content && !digest.empty()) {
      content->SetIsDigest(false);
      // The content belongs to the message and is shared by its signers, so the digest left there
      // by the previous signer has to go before this one's is added.
      content->ClearContentHashes();
      content->AddContentHash(cms->GetDigestAlgorithm(), {}, digest);
      // The known certificates are lent to the signature for this one check. The previous storage
      // is put back on both paths, before a fatal exception is rethrown too, so the signature does
      // not keep a pointer to the processor's storage.
      TElCustomCertStorage* extra = cms->GetExtraCertificates();
      cms->SetExtraCertificates(&GetNativeKnownCertificates());
      try {
        validity = cms->Validate();
      } catch (const std::exception& e) {
        cms->SetExtraCertificates(extra);
        if (IsFatalException(e)) throw;
        validity = csvGeneralFailure;
      }
      cms->SetExtraCertificates(extra);
    } else {
      dataIntact = false;
    }
    f.FSignatureValidationResult = ConvertCMSValidity(validity);
    // A value over a manifest whose data changed proves nothing of the data.
    if (f.FSignatureValidationResult == 0 && !dataIntact) f.FSignatureValidationResult = 2;
    if (f.FSignatureValidationResult == 2) {
      TElASiCManifest* manifest = FContainer->GetSignatureForm() == asfASiCS ? nullptr : File->GetManifest();
      // The line about the value is passed only when the value itself failed. If it verified and a
      // file was changed, the log names the file and does not blame the signature.
      f.FValidationLog = DataFailure(
          *FContainer, manifest,
          validity == csvInvalid ? "The signature value does not match " + PathOf(covered) : std::string());
    }
    // Raised once the verdict is complete, with the state of the data included, and before the
    // chain is looked at.
    DoSignatureValidated(Index, Record->GetIssuerRDN(), Record->GetSerialNumber(), Record->GetSubjectKeyID(),
                         f.FSignatureValidationResult);

    if (validateChain) {
      FireSupercoreIntercept(0, GetControlName() + ".BeforeChainValidate.CMSSignature", nullptr);
      FireSupercoreIntercept(0, GetControlName() + ".BeforeChainValidate.SignatureProcessor", &processor);
      TChainValidatorScope v(NewChainValidator(), [this](TElX509CertificateValidator* x) { ReleaseChainValidator(x); });
      TElMemoryCertStorage carried;
      TElMemoryCRLStorage crls;
      TElOCSPResponseStorage ocsps;
      // The certificates, CRLs and OCSP responses carried by the file are offered to the validator
      // as known material, not as trusted, so a signer cannot vouch for itself by enclosing its
      // own root.
      File->CollectValidationData(&carried, &crls, &ocsps);
      v->AddKnownCertificates(&carried);
      v->AddKnownCRLs(&crls);
      for (int32_t i = 0; i < ocsps.GetCount(); ++i) v->AddKnownOCSPResponse(ocsps.GetResponse(i));
      // Starts as invalid, so a validation that sets no result cannot pass for a good one.
      TSBCertificateValidity validity2 = cvInvalid;
      TSBCertificateValidityReason reason = 0;
      // The chain is judged at the configured validation moment, unlike those of time-stamps,
      // which are judged at the time in the token.
      v->Validate(cert.get(), &carried, GetForceCompleteChainValidation(), GetValidationMomentValue(), validity2,
                  reason);
      f.FChainValidationResult = CPKIUtils::ConvertCertificateValidity(validity2);
      f.FChainValidationDetails = CPKIUtils::ConvertCertificateValidityReason(reason);
      // Appended, so that a reason written above stays ahead of the chain's log.
      f.FValidationLog += LogOf(v.Get());
      DoChainValidated(Index, CPKIUtils::GetCertSubjectDNString(cert.get()), f.FChainValidationResult,
                       f.FChainValidationDetails);
    }
  } else if (validateSignature) {
    // No certificate was found, so there is no key to check the value with. The application is
    // still told, with result 3. If it declined the validation, neither branch runs and no
    // validated event is raised.
    f.FSignatureValidationResult = 3;
    DoSignatureValidated(Index, Record->GetIssuerRDN(), Record->GetSerialNumber(), Record->GetSubjectKeyID(), 3);
  }

  // Time-stamps are walked whatever the outcome above, even if the application declined the
  // signature; each one asks through its own event.
  for (int32_t i = 0; i < cms->GetTimestampCount(); ++i) ValidateCMSTimestamp(Record, cms->GetTimestamp(i), 12);
  for (int32_t i = 0; i < cms->GetContentTimestampCount(); ++i)
    ValidateCMSTimestamp(Record, cms->GetContentTimestamp(i), 5);
  for (int32_t i = 0; i < cms->GetValidationTimestampCount(); ++i) {
    TElCMSTimestamp* t = cms->GetValidationTimestamp(i);
    ValidateCMSTimestamp(Record, t, CPKIUtils::ConvertTimestampType(t->GetTimestampType()));
  }
}

void CASiCProcessor::ValidateCMSTimestamp(CASiCSignature* Record, TElCMSTimestamp* Token, int32_t TypeCode) {
  TElClientTSPInfo* info = TokenInfo(Token);
  bool validateTimestamp = true, validateChain = true;
  ProcessTimestampFound(info, TypeCode, validateTimestamp, validateChain);
  // A declined time-stamp raises no validated event and cannot contribute a signing time.
  if (!validateTimestamp) return;

  // The result for a token whose Validate returns false: 2 if its info can be read, 4 if not. A
  // token that passes is then judged by its first signer, and one without signers gives 3.
  int32_t result = info ? 2 : 4;
  try {
    if (Token->Validate()) {
      TElCMSSignature* signer = Token->GetSignatureCount() > 0 ? Token->GetSignature(0) : nullptr;
      result = ConvertCMSValidity(signer ? signer->Validate() : csvSignerNotFound);
    }
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    result = 4;
  }
  TElCertificateRef cert = info ? FindCertificateByIssuer(info->GetSignerID()) : nullptr;
  // These values go out unchanged when the application declines the chain: result 3 with no
  // details.
  int32_t chain = 3, reason = 0;
  std::string log;
  // Tested only on a token that is otherwise valid, so that a more basic failure keeps its own
  // result.
  if (result == 0 && !SignedByTimeStampingAuthority(info, cert)) {
    result = 2;
    log = std::string("The time-stamp ") + kNotTimeStampingAuthority + "\n";
  }
  if (validateChain && cert) {
    TChainValidatorScope v(NewChainValidator(), [this](TElX509CertificateValidator* x) { ReleaseChainValidator(x); });
    TSBCertificateValidity validity = cvInvalid;
    TSBCertificateValidityReason why = 0;
    // Judged at the token's own time, since the authority's certificate may have expired since
    // then without harm to the time-stamp. A found certificate implies info, so info is not null
    // here.
    v->Validate(cert.get(), &Token->GetCertificates(), GetForceCompleteChainValidation(), info->GetTime(), validity,
                why);
    chain = CPKIUtils::ConvertCertificateValidity(validity);
    reason = CPKIUtils::ConvertCertificateValidityReason(why);
    log += LogOf(v.Get());
  } else if (validateChain) {
    reason = kUnknownCAReason;
  }
  // Only a token whose authority chains to the trust proves its time: one
  // whose chain went unchecked proves nothing.
  TAdESSignatureFields& f = TASiCRecordFields::Of(*Record);
  // Keeps the earliest proven time. With tokens of 10:00, 09:30 and 11:00 the field goes from 0 to
  // 10:00, then to 09:30, and stays there, because the signature must have existed by the earliest
  // of them.
  if (info && result == 0 && chain == 0 && (f.FValidatedSigningTime == 0 || f.FValidatedSigningTime > info->GetTime()))
    f.FValidatedSigningTime = info->GetTime();
  ProcessTimestampValidated(info, result, chain, reason, log);
}

// --- XAdES ------------------------------------------------------------------------------

void CASiCProcessor::ValidateXAdESSignature(int32_t Index, CASiCSignature* Record, TElASiCXAdESSignatureEntry* Entry) {
  // Expects the container to have checked the entry's file already; both callers do that first,
  // and the status read below depends on it.
  SetCurrentSignature(Record);
  Record->ClearValidationResult();
  TAdESSignatureFields& f = TASiCRecordFields::Of(*Record);
  TElXAdESProcessor* verifier = Entry ? Entry->GetXAdESProcessor() : nullptr;
  if (verifier) ApplyXAdESProcessorSettings(verifier);
  UpdateNativeStorages();
  if (!Entry) {
    f.FSignatureValidationResult = 4;
    return;
  }
  Record->SetLevel(verifier ? CASiCUtils::GetASiCLevelFromXAdESFormNative(verifier->GetXAdESForm()) : aslUnknown);
  f.FHashAlgorithm = CPKIUtils::GetHashAlgorithmStr(Entry->GetHashAlgorithm());
  FireSupercoreIntercept(0, GetControlName() + ".BeforeValidateSignature.XMLVerifier", Entry->GetVerifier());
  FireSupercoreIntercept(0, GetControlName() + ".BeforeValidateSignature.XAdESVerifier", verifier);

  TElCertificateRef cert, holder;
  TElCustomCertStorage* x509Storage = nullptr;
  TElXMLSignature* signature = Entry->GetVerifier() ? Entry->GetVerifier()->GetSignature() : nullptr;
  if (TElXMLKeyInfo* keyInfo = signature ? signature->GetKeyInfo() : nullptr) {
    // Stops at the first X509Data item that yields a certificate. Its storage is remembered with
    // it, so that the chain is later built from the same item; it may be null when the item held a
    // single certificate.
    for (int32_t i = 0; i < keyInfo->GetCount() && !cert; ++i) {
      auto* x509 = dynamic_cast<TElXMLKeyInfoX509Data*>(keyInfo->GetItem(i));
      if (!x509) continue;
      cert = CertificateOfX509Data(*x509, holder);
      if (cert) x509Storage = x509->GetCertStorage();
    }
  }
  if (cert) {
    AssignSignerCertificate(Record, cert.get());
  }
  bool validateSignature = true, validateChain = true;
  DoSignatureFound(Index, Record->GetIssuerRDN(), Record->GetSerialNumber(), Record->GetSubjectKeyID(),
                   cert != nullptr, validateSignature, validateChain);
  // The application declined: the result says whether the signer is at least known (1) or not (3),
  // and no validated event follows.
  if (!validateSignature) {
    f.FSignatureValidationResult = cert ? 1 : 3;
    return;
  }
  f.FSignatureValidationResult = ConvertContainerValidity(Entry->GetStatus());
  if (f.FSignatureValidationResult == 2) {
    // A signature refused before its files were digested names no file.
    const bool refused = Entry->GetStatus() == asicInvalid;
    std::string value;
    if (refused) {
      const std::string why = XAdESRefusal(verifier);
      value = "The signature in " + Record->GetFileName() + (why.empty() ? " does not verify" : " is refused: " + why);
    }
    f.FValidationLog = DataFailure(*FContainer, Entry, value, !refused);
  }
  // After the reason it does not stand, ahead of the log of its chain.
  NameLeftOutParts(verifier, Record);
  // Why the verifier refused a signature whose value holds, as one line of
  // the log; empty while it refused nothing. The lines of the verifier's log
  // naming the parts left out (the record's log holds them already) are no
  // reason.
  std::string refusal;
  auto refuse = [&](uint32_t Reasons) {
    xades::TElXAdESVerifier* xv = AsXAdESVerifier(verifier);
    const TElXMLVerifier* xml = xv->GetXMLVerifier();
    auto leftOutLine = [&](const std::string& line) {
      return xml && std::any_of(xml->GetLeftOut().begin(), xml->GetLeftOut().end(),
                                [&](const TElXMLLeftOutPart& part) { return LeftOutLogLine(part) == line; });
    };
    const std::vector<std::string>& log = xv->GetValidationLog();
    // Takes the first line that does not name a left-out part. If the log holds nothing else, the
    // refusal gives the reasons without a detail after them.
    const auto reason = std::find_if_not(log.begin(), log.end(), leftOutLine);
    refusal = "The signature in " + Record->GetFileName() + " is refused: " + XAdESValidationReasonsToString(Reasons) +
              (reason == log.end() ? std::string() : ": " + *reason) + "\n";
  };
  // A signature refused for its time-stamps alone is still checked in full,
  // so that its chain and time-stamps are reported.
  bool stampsOnly = false;
  if (verifier) {
    FireSupercoreIntercept(0, GetControlName() + ".AfterPrepareVerifier.XAdESVerifier", verifier);
    if (f.FSignatureValidationResult == 0) {
      ReadXAdESProperties(verifier, Record);
      if (HasXAdESVerdict(verifier)) {
        // The time-stamps' tokens are checked here, before the verdict is
        // told: one that fails leaves the signature not valid.
        uint32_t reasons = 0;
        try {
          // First of two passes. The chain is not asked for here; the pass at the end of the
          // method does that, once the verdict has been told.
          if (!CXAdESComponentBase::ValidateXAdESSignature(verifier, Index, Record, false, false, &reasons)) {
            f.FSignatureValidationResult = 2;
            // True when the reasons are all time-stamp ones. SignatureTimestampInvalid alone gives
            // true; with ChainInvalid added, a bit is left after the mask and it is false. No
            // reasons at all also gives false.
            stampsOnly = reasons != 0 && (reasons & ~kTimestampReasons) == 0;
            if (reasons) refuse(reasons);
            f.FValidationLog = refusal + f.FValidationLog;
          }
        } catch (const std::exception& e) {
          if (IsFatalException(e)) throw;
          // A check that breaks off counts as not valid; stampsOnly was not set, so the method
          // ends after the event.
          f.FSignatureValidationResult = 2;
        }
      }
    }
  } else {
    // A plain XML signature without an XAdES processor: it carries no XAdES time-stamps, and its
    // chain is checked by ValidateSigningChain below.
    Record->SetXAdES(false);
    f.FTimestamped = false;
  }
  DoSignatureValidated(Index, Record->GetIssuerRDN(), Record->GetSerialNumber(), Record->GetSubjectKeyID(),
                       f.FSignatureValidationResult);
  // The chain of a signature that failed for its value, its files or any reason other than its
  // time-stamps is not examined.
  if (f.FSignatureValidationResult != 0 && !stampsOnly) return;
  if (Record->GetXAdES() && verifier) {
    FireSupercoreIntercept(0, GetControlName() + ".BeforeVerifyXAdES.XAdESVerifier", verifier);
    UpdateNativeStorages();
    // Clears the native storages when the block is left, also by an exception. They were filled
    // just above and are needed until the validation has returned.
    struct Empty {
      CASiCProcessor& P;
      ~Empty() { P.ClearNativeStorages(); }
    } empty{*this};
    uint32_t reasons = 0;
    const bool valid = CXAdESComponentBase::ValidateXAdESSignature(verifier, Index, Record, true, validateChain, &reasons);
    // The chain's verdict is kept apart; any other reason (an authority's
    // chain that does not hold, say) leaves the signature not valid.
    const bool known = !refusal.empty();
    // ChainIncomplete alone is masked out, so the signature stays valid and the chain result tells
    // the rest. If SignatureTimestampInvalid is reported with it, that bit remains and the
    // signature is refused. A refusal told by the first pass is kept as it was worded.
    if (const uint32_t refused = reasons & ~kChainReasons; !valid && refused && !known) refuse(refused);
    if (!refusal.empty()) {
      // Applies to a refusal of the first pass too, so whatever the full pass wrote to the record,
      // a refused signature does not end up valid.
      f.FSignatureValidationResult = 2;
      // The full validation adds its log after a refusal told already.
      if (!known) f.FValidationLog = refusal + f.FValidationLog;
    }
  } else if (validateChain) {
    UpdateNativeStorages();
    struct Empty {
      CASiCProcessor& P;
      ~Empty() { P.ClearNativeStorages(); }
    } empty{*this};
    ValidateSigningChain(Index, Record, cert.get(), x509Storage);
  }
}

// --- time-stamp token files ----------------------------------------------------------------

void CASiCProcessor::ValidateTimestampFile(int32_t Index, CASiCSignature* Record, TElASiCTimestamp* File) {
  SetCurrentSignature(Record);
  Record->ClearValidationResult();
  UpdateNativeStorages();
  TAdESSignatureFields& f = TASiCRecordFields::Of(*Record);
  // A time-stamp token is no AdES signature to be tested for a level, so it gets this fixed one.
  Record->SetLevel(aslBES);
  TElClientTSPInfo* info = File ? File->GetTokenInfo() : nullptr;
  if (info) f.FHashAlgorithm = CPKIUtils::GetHashAlgorithmStr(info->GetHashAlgorithm());
  // Looked up by the signer the token names. May stay null, in which case the event reports the
  // certificate as not found and a second lookup follows before the chain is checked.
  TElCertificateRef cert = info ? FindCertificateByIssuer(info->GetSignerID()) : nullptr;
  if (cert) AssignSignerCertificate(Record, cert.get());
  const std::string issuer = info ? info->GetSignerIssuerRDN() : std::string();
  const ByteArray serial = info ? info->GetSignerSerialNumber() : ByteArray();
  const ByteArray keyId = info ? info->GetSignerSubjectKeyIdentifier() : ByteArray();

  bool validateSignature = true, validateChain = true;
  DoSignatureFound(Index, issuer, serial, keyId, cert != nullptr, validateSignature, validateChain);
  if (validateSignature) {
    try {
      // The status is kept besides the converted result, because asicInvalid and changed data both
      // convert to 2 but need different messages.
      const uint8_t status = FContainer->ValidateSignature(File);
      f.FSignatureValidationResult = ConvertContainerValidity(status);
      if (f.FSignatureValidationResult == 2) {
        const bool asics = FContainer->GetSignatureForm() == asfASiCS;
        TElASiCManifest* manifest = asics ? nullptr : File->GetManifest();
        TElZipArchiveDirectoryEntry* imprinted =
            asics ? FContainer->GetDataObject() : manifest ? manifest->GetEntry() : nullptr;
        // The imprint is compared only once the manifest's files hold.
        std::string value;
        // asicInvalid blames the token. Otherwise, if the manifest's files hold, the imprint is
        // what differs; if one does not, value stays empty and DataFailure names that file.
        if (status == asicInvalid) value = "The time-stamp in " + Record->GetFileName() + " does not verify";
        else if (ReferencesHold(manifest)) value = "The time-stamp's imprint does not match " + PathOf(imprinted);
        f.FValidationLog = DataFailure(*FContainer, manifest, value);
      } else if (f.FSignatureValidationResult == 0 && !SignedByTimeStampingAuthority(info, cert)) {
        f.FSignatureValidationResult = 2;
        f.FValidationLog = "The time-stamp in " + Record->GetFileName() + " " + kNotTimeStampingAuthority + "\n";
      }
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      // The check could not be completed, which is not the same as a token found invalid; the
      // event below is raised in either case.
      f.FSignatureValidationResult = 4;
    }
    DoSignatureValidated(Index, issuer, serial, keyId, f.FSignatureValidationResult);
  }
  if (!validateChain) {
    // Chain declined: no chain event is raised, and since an unchecked authority proves nothing,
    // no signing time is set either.
    f.FChainValidationResult = 3;
    return;
  }
  TChainValidatorScope v(NewChainValidator(), [this](TElX509CertificateValidator* x) { ReleaseChainValidator(x); });
  if (info && info->GetCertificates()) v->AddKnownCertificates(info->GetCertificates());
  FireSupercoreIntercept(0, GetControlName() + ".BeforeValidateTimestamp.Validator", v.Get());
  // A second attempt, among the known certificates alone, so that a token carrying no certificate
  // can still have its chain checked.
  if (!cert && info && GetKnownCertificates()) cert = info->GetSignerCertificateFrom(&GetNativeKnownCertificates());
  if (cert) {
    TSBCertificateValidity validity = cvInvalid;
    TSBCertificateValidityReason reason = 0;
    // The moment is the token's own time, as for the time-stamps inside a CAdES signature. cert is
    // never set without info, so info can be used here without a test.
    v->Validate(cert.get(), info->GetCertificates(), GetForceCompleteChainValidation(), info->GetTime(), validity,
                reason);
    f.FChainValidationResult = CPKIUtils::ConvertCertificateValidity(validity);
    f.FChainValidationDetails = CPKIUtils::ConvertCertificateValidityReason(reason);
    f.FValidationLog += LogOf(v.Get());
  } else {
    f.FChainValidationResult = 3;
    f.FChainValidationDetails = kUnknownCAReason;
  }
  // The token's own time is proven once its imprint and its authority hold.
  if (info && f.FSignatureValidationResult == 0 && f.FChainValidationResult == 0)
    f.FValidatedSigningTime = info->GetTime();
  // Also raised when no certificate was found; the subject is then empty and the details hold
  // kUnknownCAReason.
  DoChainValidated(Index, cert ? CPKIUtils::GetCertSubjectDNString(cert.get()) : std::string(),
                   f.FChainValidationResult, f.FChainValidationDetails);
}

}  // namespace ovik

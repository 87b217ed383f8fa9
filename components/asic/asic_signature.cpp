/*
 * Fills signature records from the parsed objects of an ASiC container and converts levels and
 * options between their representations. The AssignSignature overloads for CAdES, XAdES and
 * time-stamps first run the common overload, which clears the record and sets kind, content, file
 * name and signed files; they then add what identifies the signer or token. CMS options live in
 * two bit masks, one for options switched on and one for those switched off, and are reached by
 * name through the configuration properties. The collection creates and returns records of this
 * one class, and CASiCUtils holds the stateless conversions.
 */
#include "components/asic/asic_signature.h"

#include "components/core/component_base.h"
#include "components/core/dav_utils.h"
#include "containers/asic/asic_manifest.h"
#include "containers/asic/asic_signatures.h"
#include "containers/zip/zip_entry.h"
#include "names/pkcs7_attributes.h"
#include "names/rdn.h"
#include "pki/cms/pkcs7/pkcs7_signer.h"
#include "pki/tsp/tsp_info.h"
#include "rtl/text.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_sig_processor.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/dsig/xml_signature.h"
#include "xml/dsig/xml_x509_data.h"

namespace ovik {

namespace {

// Configuration key of each CMS signing option, by ordinal.
constexpr const char* kCmsOptionKeys[] = {
    "CmsOptInsertMessageDigests",          "CmsOptInsertSigningTime",
    "CmsOptInsertContentType",             "CmsOptUseGeneralizedTimeFormat",
    "CmsOptIncludeCertToMessage",          "CmsOptIncludeCertToAttributes",
    "CmsOptImzagerMIMCompatibility",       "CmsOptForceSigningCertificateV2Usage",
    "CmsOptAnnexKArchiveTimestampV2Mode",  "CmsOptDigitPADSSCompatibility",
    "CmsOptCompareRDNAsStrings",           "CmsOptIgnoreDERReqInArchiveTimestamps",
    "CmsOptSkipEnvContentInfoOnSigArchival", "CmsOptUseGenericSigAlgorithmOIDs",
    "CmsOptUsePlainContentForTimestampHashes", "CmsOptUseATSHashIndexV1",
    "CmsOptCheckATSHashIndexElements",     "CmsOptDEREncodeContentForATSv2",
    "CmsOptUseATSHashIndexV3",
};
// The table has 19 keys, so ordinals run from 0 to 18 and fit the 32 bits of the option masks.
// Inserting a key in the middle would shift the bit of each key after it.
constexpr int32_t kCmsOptionCount = int32_t(std::size(kCmsOptionKeys));

// The position found is also the bit number that GetCMSOption and SetCMSOption use; -1 tells the
// callers to pass the name on to the base class.
int32_t CmsOptionOf(const std::string& Name) {
  for (int32_t i = 0; i < kCmsOptionCount; ++i)
    if (SameText(Name, kCmsOptionKeys[i])) return i;
  return -1;
}

// The noreturn attribute lets GetXAdESFormFromASiCLevel end its default case here without
// returning a value.
[[noreturn]] void RaiseUnsupportedLevel() {
  CDavUtils::RaiseException(SB_ERROR_ASIC_UNSUPPORTED_LEVEL, "Unsupported level");
}

}  // namespace

// --- CASiCSignature ------------------------------------------------------------

CASiCSignature::~CASiCSignature() = default;

std::unique_ptr<CDavContainerComponentBase> CASiCSignature::CreateInstance() {
  return std::make_unique<CASiCSignature>();
}

// Level falls back to aslBES, not aslUnknown, and AssignSignature does not set it, so a freshly
// assigned record reads as BES until SetLevel is called. With both masks at zero each CMS option
// counts as not set either way.
void CASiCSignature::ResetASiCFields() {
  FSignatureType = castUnknown;
  FLevel = aslBES;
  FFileName.clear();
  FSignedFiles.clear();
  FContentType.clear();
  FCmsOptsEnabled = 0;
  FCmsOptsDisabled = 0;
}

void CASiCSignature::Clear() {
  CXAdESSignatureBase::Clear();
  ResetASiCFields();
}

// The type is checked before any field changes, so a source of another class, or null, raises and
// leaves the record as it was.
void CASiCSignature::Assign(CDavContainerComponentBase* Source) {
  auto* s = dynamic_cast<CASiCSignature*>(Source);
  if (!s) CDavUtils::RaiseInvalidObjectTypeException();
  if (s == this) return;
  FSignedFiles = s->FSignedFiles;
  FSignatureType = s->FSignatureType;
  FLevel = s->FLevel;
  FFileName = s->FFileName;
  FContentType = s->FContentType;
  FCmsOptsEnabled = s->FCmsOptsEnabled;
  FCmsOptsDisabled = s->FCmsOptsDisabled;
  CXAdESSignatureBase::Assign(Source);
}

// Filters on reading because AssignSignature writes the field directly, without the range check of
// SetSignatureType.
int32_t CASiCSignature::GetSignatureType() const noexcept {
  return FSignatureType >= castCAdES && FSignatureType <= castTimestamp ? FSignatureType : castUnknown;
}

void CASiCSignature::SetSignatureType(int32_t Value) {
  if (Value < castCAdES || Value > castTimestamp)
    CDavUtils::RaiseException(SB_ERROR_ASIC_UNSUPPORTED_SIGNATURE_TYPE, "Unsupported signature type");
  FSignatureType = Value;
}

// The range test relies on aslUnknown being the lowest level and aslA the highest; a level added
// above aslA would be refused. aslUnknown may be stored, yet GetXAdESFormFromASiCLevel raises on
// it.
void CASiCSignature::SetLevel(int32_t Value) {
  if (Value < aslUnknown || Value > aslA) RaiseUnsupportedLevel();
  FLevel = Value;
}

std::string CASiCSignature::GetSignedFiles() const {
  std::string r;
  for (const auto& f : FSignedFiles) r += f + "\r\n";
  return r;
}

// Names equal under SameText count as one file, and the first spelling and position are kept.
// Callers can thus add names from a manifest and from the signature's references without checking
// for repeats.
void CASiCSignature::AddSignedFile(const std::string& Name) {
  for (const auto& f : FSignedFiles)
    if (SameText(f, Name)) return;
  FSignedFiles.push_back(Name);
}

// Returns false both for an option switched off and for one never set; only the disabled mask
// tells them apart. The limit of 31 keeps the shift within a 32-bit value.
bool CASiCSignature::GetCMSOption(uint32_t Opt) const noexcept {
  return Opt <= 31 && ((FCmsOptsEnabled >> Opt) & 1u);
}

// Keeps the masks disjoint by setting the bit in one and clearing it in the other. For option 1,
// true gives enabled 2 and disabled 0; a later false gives enabled 0 and disabled 2. An ordinal
// above 31 is ignored, since shifting by it would be undefined.
void CASiCSignature::SetCMSOption(uint32_t Opt, bool Value) noexcept {
  if (Opt > 31) return;
  uint32_t bit = 1u << Opt;
  if (Value) {
    FCmsOptsEnabled |= bit;
    FCmsOptsDisabled &= ~bit;
  } else {
    FCmsOptsDisabled |= bit;
    FCmsOptsEnabled &= ~bit;
  }
}

bool CASiCSignature::IsSupportedConfigProp(const std::string& Name) {
  return CXAdESSignatureBase::IsSupportedConfigProp(Name) || CmsOptionOf(Name) >= 0;
}

std::string CASiCSignature::GetConfigProp(const std::string& Name) {
  // CMS keys are tried first, so they take precedence over a base class property of the same name.
  int32_t opt = CmsOptionOf(Name);
  if (opt >= 0) return CDavPrimaryComponentBase::EncodeConfigProp(GetCMSOption(uint32_t(opt)));
  return CXAdESSignatureBase::GetConfigProp(Name);
}

void CASiCSignature::SetConfigProp(const std::string& Name, const std::string& Value) {
  int32_t opt = CmsOptionOf(Name);
  if (opt < 0) return CXAdESSignatureBase::SetConfigProp(Name, Value);
  // Whatever the value decodes to, the option ends up in one of the two masks; Clear is what
  // returns it to the unset state.
  SetCMSOption(uint32_t(opt), CDavPrimaryComponentBase::DecodeBoolConfigProp(Value));
}

void CASiCSignature::AssignSignature(TElASiCSignature* Source, const std::string& SampleFileName) {
  // Clearing here means the other overloads must call this one before they write their own fields,
  // or those would be lost.
  Clear();
  switch (Source->GetKind()) {
    case asicKindTimestamp: FSignatureType = castTimestamp; break;
    case asicKindCAdES: FSignatureType = castCAdES; break;
    case asicKindXAdES: FSignatureType = castXAdES; break;
    default: FSignatureType = castUnknown; break;
  }
  FSignatureBytes = Source->GetContent();
  FFileName = Source->GetFileName();
  // A manifest, when present, is the sole source of names in this overload. SampleFileName serves
  // just when there is no manifest, even if none of the manifest's references leads to an entry.
  if (TElASiCManifest* m = Source->GetManifest()) {
    for (int32_t i = 0; i < m->GetReferenceCount(); ++i) {
      TElASiCDataObjectReference* r = m->GetReferences(i);
      // A reference that resolves to no archive entry has no path to list and is skipped.
      if (r && r->GetEntry()) AddSignedFile(r->GetEntry()->GetFullPath());
    }
  } else if (!SampleFileName.empty()) {
    AddSignedFile(SampleFileName);
  }
}

void CASiCSignature::AssignSignature(TElASiCCAdESSignature* Source, TElASiCCAdESSignatureEntry* Entry,
                                     const std::string& SampleFileName) {
  AssignSignature(static_cast<TElASiCSignature*>(Source), SampleFileName);
  // Any link from entry to signer identifier may be null; the record then keeps the common part
  // and has no signer identity.
  TElCMSSignature* cms = Entry ? Entry->GetSignature() : nullptr;
  TElPKCS7Signer* signer = cms ? cms->GetSigner() : nullptr;
  TElPKCS7Issuer* id = signer ? signer->GetIssuer() : nullptr;
  if (!id) return;
  // CMS identifies a signer either by issuer and serial number or by subject key identifier, so a
  // missing issuer name is normal and gives an empty string.
  FIssuerRDN = id->GetIssuer() ? RDNToString(*id->GetIssuer()) : std::string();
  FSerialNumber = id->GetSerialNumber();
  FSubjectKeyID = id->GetSubjectKeyIdentifier();
}

void CASiCSignature::AssignSignature(TElASiCXAdESSignature* Source, TElASiCXAdESSignatureEntry* Entry,
                                     const std::string& SampleFileName) {
  AssignSignature(static_cast<TElASiCSignature*>(Source), SampleFileName);
  if (!Entry) return;
  // Adds the files the XML signature itself refers to, on top of those the common overload took
  // from the manifest or SampleFileName.
  for (int32_t i = 0; i < Entry->GetReferenceCount(); ++i) {
    TElASiCDataObjectReference* r = Entry->GetReferences(i);
    if (r && r->GetEntry()) AddSignedFile(r->GetEntry()->GetFullPath());
  }
  TElXMLSigProcessor* processor = Entry->GetVerifier();
  if (!processor) return;
  TElXMLSignature* signature = processor->GetSignature();
  TElXMLKeyInfo* keyInfo = signature ? signature->GetKeyInfo() : nullptr;
  if (!keyInfo) return;
  for (int32_t i = 0; i < keyInfo->GetCount(); ++i) {
    auto* x509 = dynamic_cast<TElXMLKeyInfoX509Data*>(keyInfo->GetItem(i));
    // Other kinds of key info are passed over until the first X.509 item, which ends the loop
    // whether or not it names an issuer or key identifier.
    if (!x509) continue;
    // Only the first issuer and serial pair is used: with two pairs, the one at index 1 is
    // ignored. Name and serial come from the same index so that they stay a matching pair.
    if (x509->GetIssuerSerialCount() > 0) {
      TElRelativeDistinguishedName* issuer = x509->GetIssuerName(0);
      FIssuerRDN = issuer ? RDNToString(*issuer) : std::string();
      FSerialNumber = x509->GetSerialNumber(0);
    }
    if (x509->GetSKICount() > 0) FSubjectKeyID = x509->GetSKI(0);
    break;
  }
}

void CASiCSignature::AssignSignature(TElASiCTimestamp* Source, const std::string& SampleFileName) {
  // The cast is essential: without it the call would pick this same overload again and never end.
  AssignSignature(static_cast<TElASiCSignature*>(Source), SampleFileName);
  // Without token info the record keeps just the common fields.
  if (TElClientTSPInfo* token = Source->GetTokenInfo()) {
    FSerialNumber = token->GetSerialNumber();
    FClaimedSigningTime = token->GetGenerationTime();
  }
}

// --- CASiCSignatureCollection --------------------------------------------------

CASiCSignatureCollection::~CASiCSignatureCollection() = default;

void CASiCSignatureCollection::Assign(CDavCollectionComponentBase* Source) {
  if (!dynamic_cast<CASiCSignatureCollection*>(Source)) CDavUtils::RaiseInvalidObjectTypeException();
  CXAdESSignatureCollectionBase::Assign(Source);
}

std::unique_ptr<CDavCollectionComponentBase> CASiCSignatureCollection::CreateInstance() {
  return std::make_unique<CASiCSignatureCollection>();
}

// Supplies elements of the class that GetSignature expects; another type here would make that
// method throw.
std::unique_ptr<CDavContainerComponentBase> CASiCSignatureCollection::CreateElementInstance() {
  return std::make_unique<CASiCSignature>();
}

CASiCSignature* CASiCSignatureCollection::GetSignature(int32_t Index) {
  CDavContainerComponentBase* item = GetItem(Index);
  auto* s = dynamic_cast<CASiCSignature*>(item);
  // A null item is returned as null, while an item of another class is an error and throws.
  if (item && !s) throw EInvalidCast("Invalid class typecast");
  return s;
}

// --- CASiCUtils ----------------------------------------------------------------

int32_t CASiCUtils::GetXAdESFormFromASiCLevel(int32_t Value) {
  // Types 1 and 2 of the X and XL levels share one number, so aslXType1 and aslXType2 both give 6
  // and the type cannot be recovered from the result. The numbers skip 14, and aslUnknown ends in
  // the exception.
  switch (Value) {
    case aslBES: return 2;
    case aslEPES: return 3;
    case aslT: return 4;
    case aslC: return 5;
    case aslXType1:
    case aslXType2: return 6;
    case aslXLType1:
    case aslXLType2: return 7;
    case aslExtendedBES: return 9;
    case aslExtendedEPES: return 10;
    case aslExtendedT: return 11;
    case aslExtendedC: return 12;
    case aslExtendedXType1:
    case aslExtendedXType2: return 13;
    case aslExtendedXLType1:
    case aslExtendedXLType2: return 15;
    case aslExtendedA: return 16;
    case aslA: return 8;
    default: RaiseUnsupportedLevel();
  }
}

// An unlisted form gives aslUnknown instead of an exception. XAdES_X and XAdES_X_L do not carry
// the type, so they come back as type 1: a type 2 level does not survive a round trip.
int32_t CASiCUtils::GetASiCLevelFromXAdESFormNative(TSBXAdESForm NativeValue) noexcept {
  switch (NativeValue) {
    case XAdES_BES: return aslBES;
    case XAdES_EPES: return aslEPES;
    case XAdES_T: return aslT;
    case XAdES_C: return aslC;
    case XAdES_X: return aslXType1;
    case XAdES_X_L: return aslXLType1;
    case XAdES_A: return aslA;
    case XAdES_E_BES: return aslExtendedBES;
    case XAdES_E_EPES: return aslExtendedEPES;
    case XAdES_E_T: return aslExtendedT;
    case XAdES_E_C: return aslExtendedC;
    case XAdES_E_X: return aslExtendedXType1;
    case XAdES_E_X_L: return aslExtendedXLType1;
    case XAdES_E_A: return aslExtendedA;
    default: return aslUnknown;
  }
}

TSBASiCOptions CASiCUtils::ASiCOptionsFromString(const std::string& Value) {
  // Lower-casing the whole input makes matching ignore case, so the token literals below must be
  // in lower case.
  std::string rest = LowerCase(Trim(Value));
  TSBASiCOptions r = 0;
  // "none" is accepted only as the entire value; inside a list, as in "none,encodeiri", it raises.
  if (rest.empty() || rest == "none") return r;
  while (!rest.empty()) {
    std::string token;
    size_t comma = rest.find(',');
    if (comma == std::string::npos) {
      token = Trim(rest);
      rest.clear();
    } else {
      token = Trim(rest.substr(0, comma));
      // A trailing comma is tolerated, because "encodeiri," leaves an empty rest and ends the
      // loop. An empty item before another, as in "encodeiri,,encodeiri", becomes an empty token
      // and raises.
      rest = Trim(rest.substr(comma + 1));
    }
    if (token == "usep7mextensionforextendedcades")
      r |= 1u << aoUseP7MExtensionForExtendedCAdES;
    else if (token == "encodeiri")
      r |= 1u << aoEncodeIRI;
    else
      throw CoreException(SB_ERROR_INVALID_VALUE, "Invalid value");
  }
  return r;
}

// Writes names that ASiCOptionsFromString reads back, in fixed order whatever the order they were
// given in. Zero gives an empty string, which parses to zero again; bits other than these two are
// dropped.
std::string CASiCUtils::ASiCOptionsToString(TSBASiCOptions Value) {
  std::string r;
  if (Value & (1u << aoUseP7MExtensionForExtendedCAdES)) r = "UseP7MExtensionForExtendedCAdES";
  if (Value & (1u << aoEncodeIRI)) {
    if (!r.empty()) r += ',';
    r += "EncodeIRI";
  }
  return r;
}

}  // namespace ovik

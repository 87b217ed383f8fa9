// Settings, time-stamp clients, profiles and the preparation of the core
// signers of the XAdES processor base.
#include "components/ades/xades_component_base.h"

#include <algorithm>

#include "asn1/oid_tables.h"
#include "components/core/component_base.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/pki/cert_validator_tuner.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/timestamp_client.h"
#include "crypto/pubkey/public_key_crypto.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/crl.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/text.h"
#include "rtl/trace.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_signature.h"
#include "xml/dsig/xml_signer.h"
#include "xml/dsig/xml_transform_kinds.h"
#include "xml/dsig/xml_x509_data.h"
#include "xml/xades/xades_policy.h"
#include "xml/xades/xades_roles.h"
#include "xml/xades/xades_signer.h"

namespace ovik {

namespace {

// Each value doubles as an index into kNames in XAdESKeyOf, so the two lists must keep the same
// order and grow together. xcNone stays last: with the 22 names it equals 22, one past the final
// index, and it marks a name that belongs to the base class.
enum TXAdESKey : uint8_t {
  xcHMACKey,
  xcHMACOutputLength,
  xcSignaturePrefix,
  xcExclusiveCanonicalizationPrefix,
  xcXAdESPrefix,
  xcXAdESv141Prefix,
  xcSignedPropertiesReferenceHashAlgorithm,
  xcSignedPropertiesReferenceIndex,
  xcSignedPropertiesReferenceCanonicalizationMethod,
  xcSignedPropertiesReferenceInclusiveNamespacesPrefixList,
  xcSigningCertificatesHashAlgorithm,
  xcRefsTimestampType,
  xcValidationDataRefsHashAlgorithm,
  xcValidationDataRefsDetails,
  xcValidationDataValuesDetails,
  xcTimestampValidationDataDetails,
  xcTimestampCanonicalizationMethod,
  xcIgnoreTimestampFailure,
  xcIncludeKnownRevocationInfoToSignature,
  xcAddAllDataObjectsTimestamp,
  xcFacturaEPolicyURI,
  xcICPBrasilPolicyFolder,
  xcNone
};

// Turns a setting name into its enum value by position, so GetConfigProp and SetConfigProp can
// switch on it. A match at i = 1, "HMACOutputLength", gives TXAdESKey(1), which is
// xcHMACOutputLength. A name inserted in the middle without its enum value would shift each later
// setting onto the wrong field.
TXAdESKey XAdESKeyOf(const std::string& Name) {
  static const char* const kNames[] = {"HMACKey",
                                       "HMACOutputLength",
                                       "SignaturePrefix",
                                       "ExclusiveCanonicalizationPrefix",
                                       "XAdESPrefix",
                                       "XAdESv141Prefix",
                                       "SignedPropertiesReferenceHashAlgorithm",
                                       "SignedPropertiesReferenceIndex",
                                       "SignedPropertiesReferenceCanonicalizationMethod",
                                       "SignedPropertiesReferenceInclusiveNamespacesPrefixList",
                                       "SigningCertificatesHashAlgorithm",
                                       "RefsTimestampType",
                                       "ValidationDataRefsHashAlgorithm",
                                       "ValidationDataRefsDetails",
                                       "ValidationDataValuesDetails",
                                       "TimestampValidationDataDetails",
                                       "TimestampCanonicalizationMethod",
                                       "IgnoreTimestampFailure",
                                       "IncludeKnownRevocationInfoToSignature",
                                       "AddAllDataObjectsTimestamp",
                                       "FacturaEPolicyURI",
                                       "ICPBrasilPolicyFolder"};
  for (size_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i)
    if (SameText(Name, kNames[i])) return TXAdESKey(i);
  return xcNone;
}

// Shares the integer decoding of the component base, so these keys read numbers the same way as
// the settings handled there.
int32_t IntKey(const std::string& Value) { return CDavPrimaryComponentBase::DecodeIntConfigProp(Value); }

// Hexadecimal, two digits a byte; anything else is no key.
ByteArray HexKey(const std::string& Value) {
  // Two digits make one byte: "0aFF" gives 0 * 16 + 10 = 10 and 15 * 16 + 15 = 255. An odd length
  // such as "abc" is refused before the loop, which also keeps Value[i + 1] within the text.
  ByteArray out;
  if (Value.size() % 2) return out;
  for (size_t i = 0; i < Value.size(); i += 2) {
    int hi = HexDigitValue(Value[i]), lo = HexDigitValue(Value[i + 1]);
    // One bad digit discards the bytes already decoded, so a damaged key cannot end up as a
    // shorter key that still works.
    if (hi < 0 || lo < 0) return ByteArray();
    out.push_back(uint8_t(hi * 16 + lo));
  }
  return out;
}

// Lenient keys keep their value on text that does not parse, but never
// silently; a secret's text is not written out.
void LogUnparsed(const std::string& Name, const std::string& Value, bool Secret = false) {
  // Written as a warning, not raised, so one malformed setting does not stop the settings that
  // follow. The Secret flag keeps the value itself out of the trace and leaves just the setting's
  // name.
  GlobalTrace().Write(llWarning, "Components", "XAdES", "CXAdESComponentBase", "SetConfigProp",
                      "The value of " + Name + (Secret ? std::string() : " (" + Value + ")") +
                          " does not parse; the setting keeps its previous value");
}

// No set has every bit: that default marks text that did not parse.
void SetDetails(const std::string& Name, const std::string& Value, uint32_t& Field,
                uint32_t (*Parse)(const std::string&, uint32_t)) {
  // The all-ones default can be told apart from 0, so a text that parses to the empty set is
  // stored as 0 and switches the details off, while a text that fails to parse leaves Field alone.
  const uint32_t v = Parse(Value, ~0u);
  if (v == ~0u) LogUnparsed(Name, Value);
  else Field = v;
}

// The bytes are overwritten before clear(), because clear() sets the size to 0 but leaves the old
// contents in the allocated buffer. In the reverse order B.size() would already be 0 and nothing
// would be overwritten.
void Wipe(ByteArray& B) {
  SecureZero(B.data(), B.size());
  B.clear();
}

// An empty name means "not configured" and takes Default. SetupXAdESSigner passes the digest of
// the signature's own hash algorithm there, so the references follow the signature unless a
// setting overrides them.
TElXMLDigestMethod DigestOf(const std::string& Name, TElXMLDigestMethod Default) {
  if (Name.empty()) return Default;
  return HashAlgorithmToDigestMethod(CPKIUtils::GetHashAlgorithm(Name));
}

// Lists the forms for which SetupXAdESSigner insists on a time-stamp server. For a form outside
// this list a missing server is no error at that point, and the client is either set optionally or
// left null.
bool NeedsTimestamp(TSBXAdESForm Form) {
  switch (Form) {
    case XAdES_T: case XAdES_X: case XAdES_A: case XAdES_E_T: case XAdES_E_X: case XAdES_E_A: return true;
    default: return false;
  }
}

// True on the first name that matches, false for an empty list. ApplyProfile and
// ApplyProfileVersion use it to test a profile name against a group of profiles.
bool OneOf(const std::string& Name, std::initializer_list<const char*> Names) {
  for (const char* n : Names)
    if (SameText(Name, n)) return true;
  return false;
}

// One row per policy version. OID becomes the policy identifier, Digest is the SHA-256 value in
// hexadecimal (64 digits for 32 bytes), and Document is a file name that is appended to the
// configured policy folder.
struct TBrazilPolicy {
  const char* Profile;
  const char* OID;
  const char* Digest;
  const char* Document;
};

// A row supplies just the policy identifier, digest and document. The signature form, the need for
// a time-stamp client and the switching off of references are chosen by separate name lists in
// ApplyProfile, so a new profile has to be entered there as well. Digest and Document belong
// together: a changed document needs a new digest.
const TBrazilPolicy kBrazilPolicies[] = {
    {"BR.AD_RB_v2_3", "2.16.76.1.7.1.6.2.3", "2938c3a45d7d852d03727ccb96680bdd21eea47481b31a824b1cb880fa3537bb",
     "PA_AD_RB_v2_3.xml"},
    {"BR.AD_RB_v2_4", "2.16.76.1.7.1.6.2.4", "5025d98b42613378a8a3487da97d3420a273e1649a01550cfcff37b60d9cd2f9",
     "PA_AD_RB_v2_4.xml"},
    {"BR.AD_RT_v2_3", "2.16.76.1.7.1.7.2.3", "92fd78dd52609b3a5c18eb0e9252af692f715e276748f13b9c1002bc829e34fc",
     "PA_AD_RT_v2_3.xml"},
    {"BR.AD_RT_v2_4", "2.16.76.1.7.1.7.2.4", "1f48463d3b92848b4dde164b3a412d3a4b1e3b6f7fe82a617d107caf72dda424",
     "PA_AD_RT_v2_4.xml"},
    {"BR.AD_RV_v2_3", "2.16.76.1.7.1.8.2.3", "84ced3bcb196dcd42cd5cc3b8dfff113eb82f8363a8d2a00d31830ecd390c625",
     "PA_AD_RV_v2_3.xml"},
    {"BR.AD_RV_v2_4", "2.16.76.1.7.1.8.2.4", "2cfd46baf03d2c7a6c65982488704c9fd5f3c252473857f47a4552a90c533402",
     "PA_AD_RV_v2_4.xml"},
    {"BR.AD_RC_v2_3", "2.16.76.1.7.1.9.2.3", "bfe934260df0160b4d27dc0824391313fccf703cf0190635b30adbe3383ee53e",
     "PA_AD_RC_v2_3.xml"},
    {"BR.AD_RC_v2_4", "2.16.76.1.7.1.9.2.4", "96cce61b254c5c9afb774c06dc4e2b49b72483a3606567019f74af356ead0d21",
     "PA_AD_RC_v2_4.xml"},
    {"BR.AD_RA_v2_3", "2.16.76.1.7.1.10.2.3", "1eae5cb2f90a106ddc914e42e82ef7049f838939c0a44332f4383d47b003af17",
     "PA_AD_RA_v2_3.xml"},
    {"BR.AD_RA_v2_4", "2.16.76.1.7.1.10.2.4", "7045390ca06c09f511f1df2afb4d870c614e1f655de1ede2bde1fb8fbaf90da0",
     "PA_AD_RA_v2_4.xml"},
};

// The FacturaE v3.1 policy document's SHA-1 digest.
const char* const kFacturaEPolicyDigest = "Ohixl6upD6av8N7pEvDABhEL6hM=";

bool XAdESHasScheme(const std::string& Address, std::string_view Scheme) {
  return Address.size() >= Scheme.size() && SameText(std::string_view(Address).substr(0, Scheme.size()), Scheme);
}

// Adds the role to the list that fits the form and sets the matching bit in the included mask. The
// two go together, and the bit is ORed into the mask just read, so that a production place marked
// earlier stays marked. Shifting by the enum value gives each property its own bit.
void AddClaimedRole(xades::TElXAdESSigner* Signer, bool Extended, const std::string& Text,
                    TElXMLDOMDocument* Document) {
  uint32_t inc = Signer->GetIncluded();
  if (Extended) {
    // The qualified call names the TElXAdESProcessor member directly, bypassing any version of
    // GetXAdESVersion that the signer class declares itself.
    Signer->GetSignerRoleV2()->GetClaimedRoles().AddClaimedRole(Signer->TElXAdESProcessor::GetXAdESVersion(),
                                                                Document, Text);
    inc |= 1u << xipSignerRoleV2;
  } else {
    Signer->GetSignerRole()->GetClaimedRoles().AddClaimedRole(Signer->TElXAdESProcessor::GetXAdESVersion(), Document,
                                                              Text);
    inc |= 1u << xipSignerRole;
  }
  Signer->SetIncluded(inc);
}

}  // namespace

// The client is created once and owned by this component. Its callbacks capture this, which holds
// as long as the client does not outlive the component; other code should therefore borrow the
// pointer and not keep it.
CXAdESComponentBase::CXAdESComponentBase(TObject* Owner, TObject* SyncObj)
    : CAdESComponentBase(Owner, SyncObj), FTSPClient(std::make_unique<CTimestampClientInt>()) {
  FTSPClient->OnBeforeTimestamp = [this](TObject* Sender) { HandleBeforeTimestamp(Sender); };
  FTSPClient->OnTimestampNeeded = [this](TObject* Sender, TElStream* Request, TElStream* Reply, bool& Succeeded) {
    HandleTimestampNeeded(Sender, Request, Reply, Succeeded);
  };
  FTSPClient->OnTSPError = [this](TObject* Sender, int32_t Code, TSBPKIStatus Status, int32_t Info,
                                  const std::string& Text) { HandleTimestampError(Sender, Code, Status, Info, Text); };
}

// The key is overwritten here because the vector's own destructor frees the memory without
// clearing it.
CXAdESComponentBase::~CXAdESComponentBase() { Wipe(FHMACKey); }

// The base class works with the general signature type, so the record is narrowed here. A
// dynamic_cast of a null pointer is null too, so a missing record raises the same exception as one
// of the wrong type, and callers can use the result without a null check.
CXAdESSignatureBase* CXAdESComponentBase::GetNewXAdESSignature() {
  CAdESSignatureBase* r = GetNewSignature();
  auto* x = dynamic_cast<CXAdESSignatureBase*>(r);
  if (!x) throw EInvalidCast("Invalid class typecast");
  return x;
}

// Same contract as GetNewXAdESSignature, but for the current record. ApplyProfile reads its values
// from this one, while SetupXAdESSigner reads from the new one, so both must refer to the
// signature being made when the signer is prepared.
CXAdESSignatureBase* CXAdESComponentBase::GetCurrentXAdESSignature() {
  CAdESSignatureBase* r = GetCurrentSignature();
  auto* x = dynamic_cast<CXAdESSignatureBase*>(r);
  if (!x) throw EInvalidCast("Invalid class typecast");
  return x;
}

bool CXAdESComponentBase::IsOwnXAdESKey(const std::string& Name) const { return XAdESKeyOf(Name) != xcNone; }

// Gives each setting back as text. Canonicalization methods come out as numbers, the same notation
// SetConfigProp reads, and switches as "True" or "False". A name that XAdESKeyOf does not know
// goes on to the base class.
std::string CXAdESComponentBase::GetConfigProp(const std::string& Name) {
  switch (XAdESKeyOf(Name)) {
    // A secret given once is not handed out again.
    case xcHMACKey: return std::string();
    case xcHMACOutputLength: return IntToStr(FHMACOutputLength);
    case xcSignaturePrefix: return FSignaturePrefix;
    case xcExclusiveCanonicalizationPrefix: return FExclusiveCanonicalizationPrefix;
    case xcXAdESPrefix: return FXAdESPrefix;
    case xcXAdESv141Prefix: return FXAdESV141Prefix;
    case xcSignedPropertiesReferenceHashAlgorithm: return FSignedPropertiesReferenceHashAlgorithm;
    case xcSignedPropertiesReferenceIndex: return IntToStr(FSignedPropertiesReferenceIndex);
    case xcSignedPropertiesReferenceCanonicalizationMethod:
      return IntToStr(FSignedPropertiesReferenceCanonicalizationMethod);
    case xcSignedPropertiesReferenceInclusiveNamespacesPrefixList:
      return FSignedPropertiesReferenceInclusiveNamespacesPrefixList;
    case xcSigningCertificatesHashAlgorithm: return FSigningCertificatesHashAlgorithm;
    case xcRefsTimestampType: return CXMLUtils::RefsTimestampTypeToString(FRefsTimestampType);
    case xcValidationDataRefsHashAlgorithm: return FValidationDataRefsHashAlgorithm;
    case xcValidationDataRefsDetails: return CXMLUtils::ValidationDataRefsDetailsToString(FValidationDataRefsDetails);
    case xcValidationDataValuesDetails:
      return CXMLUtils::ValidationDataValuesDetailsToString(FValidationDataValuesDetails);
    case xcTimestampValidationDataDetails:
      return CXMLUtils::TimestampValidationDataDetailsToString(FTimestampValidationDataDetails);
    case xcTimestampCanonicalizationMethod: return IntToStr(FTimestampCanonicalizationMethod);
    case xcIgnoreTimestampFailure: return FIgnoreTimestampFailure ? "True" : "False";
    case xcIncludeKnownRevocationInfoToSignature: return FIncludeKnownRevocationInfoToSignature ? "True" : "False";
    case xcAddAllDataObjectsTimestamp: return FAddAllDataObjectsTimestamp ? "True" : "False";
    case xcFacturaEPolicyURI: return FFacturaEPolicyURI;
    case xcICPBrasilPolicyFolder: return FICPBrasilPolicyFolder;
    case xcNone: break;
  }
  return CAdESComponentBase::GetConfigProp(Name);
}

// Stores one setting by name and passes unknown names to the base class. Nothing reaches a signer
// at this point: the fields are read when SetupXAdESSigner and the methods after it run, so a
// change affects the signers prepared later.
void CXAdESComponentBase::SetConfigProp(const std::string& Name, const std::string& Value) {
  switch (XAdESKeyOf(Name)) {
    case xcHMACKey:
      // The old key is overwritten before the assignment, which may release its buffer.
      Wipe(FHMACKey);
      FHMACKey = HexKey(Value);
      // HexKey returns an empty key both for empty text and for text it cannot read. Empty text is
      // a legitimate way to remove the key, so just the second case is logged.
      if (FHMACKey.empty() && !Value.empty()) LogUnparsed(Name, Value, true);
      return;
    case xcHMACOutputLength: {
      int32_t v = 0;
      const bool ok = TryStrToInt(Trim(Value), v);
      // -1 stands for "no length given": SetupXMLSignatureIds writes the length to the signature
      // method when it is 0 or more.
      FHMACOutputLength = ok ? v : -1;
      if (!ok) LogUnparsed(Name, Value);
      return;
    }
    case xcSignaturePrefix: FSignaturePrefix = Value; return;
    case xcExclusiveCanonicalizationPrefix: FExclusiveCanonicalizationPrefix = Value; return;
    case xcXAdESPrefix: FXAdESPrefix = Value; return;
    case xcXAdESv141Prefix: FXAdESV141Prefix = Value; return;
    case xcSignedPropertiesReferenceHashAlgorithm:
      // Hash names go through validation here, at the time they are set, and not later while a
      // signature is being built.
      FSignedPropertiesReferenceHashAlgorithm = CAdESUtils::SetAndValidateHashAlgorithm(Value);
      return;
    case xcSignedPropertiesReferenceIndex: FSignedPropertiesReferenceIndex = IntKey(Value); return;
    case xcSignedPropertiesReferenceCanonicalizationMethod:
      FSignedPropertiesReferenceCanonicalizationMethod = IntKey(Value);
      return;
    case xcSignedPropertiesReferenceInclusiveNamespacesPrefixList:
      FSignedPropertiesReferenceInclusiveNamespacesPrefixList = Value;
      return;
    case xcSigningCertificatesHashAlgorithm:
      FSigningCertificatesHashAlgorithm = CAdESUtils::SetAndValidateHashAlgorithm(Value);
      return;
    case xcRefsTimestampType: {
      // 0xFF serves as a marker for text that did not parse. It has to differ from the real enum
      // values, otherwise a valid setting would be reported as unreadable and dropped.
      const auto none = TSBXAdESReferenceTimestampType(0xFF);
      const auto v = CXMLUtils::RefsTimestampTypeFromString(Value, none);
      if (v == none) LogUnparsed(Name, Value);
      else FRefsTimestampType = v;
      return;
    }
    case xcValidationDataRefsHashAlgorithm:
      FValidationDataRefsHashAlgorithm = CAdESUtils::SetAndValidateHashAlgorithm(Value);
      return;
    case xcValidationDataRefsDetails:
      SetDetails(Name, Value, FValidationDataRefsDetails, CXMLUtils::ValidationDataRefsDetailsFromString);
      return;
    case xcValidationDataValuesDetails:
      SetDetails(Name, Value, FValidationDataValuesDetails, CXMLUtils::ValidationDataValuesDetailsFromString);
      return;
    case xcTimestampValidationDataDetails:
      SetDetails(Name, Value, FTimestampValidationDataDetails, CXMLUtils::TimestampValidationDataDetailsFromString);
      return;
    case xcTimestampCanonicalizationMethod: FTimestampCanonicalizationMethod = IntKey(Value); return;
    case xcIgnoreTimestampFailure: FIgnoreTimestampFailure = CDavPrimaryComponentBase::DecodeBoolConfigProp(Value); return;
    case xcIncludeKnownRevocationInfoToSignature:
      FIncludeKnownRevocationInfoToSignature = CDavPrimaryComponentBase::DecodeBoolConfigProp(Value);
      return;
    case xcAddAllDataObjectsTimestamp:
      FAddAllDataObjectsTimestamp = CDavPrimaryComponentBase::DecodeBoolConfigProp(Value);
      return;
    case xcFacturaEPolicyURI: FFacturaEPolicyURI = Value; return;
    case xcICPBrasilPolicyFolder: FICPBrasilPolicyFolder = Value; return;
    case xcNone: break;
  }
  CAdESComponentBase::SetConfigProp(Name, Value);
}

// --- events ----------------------------------------------------------------------

void CXAdESComponentBase::DoChainElementStore(int32_t Kind, const ByteArray& Body, std::string& URI) {
  // A dynamic_cast of a null sink yields null, so this one test covers both a missing sink and a
  // sink without the XAdES events. URI then keeps the value it came in with.
  auto* sink = dynamic_cast<IXAdESComponentBaseEvents*>(GetSink());
  if (!sink) return;
  // The array carries URI in and out: the sink sees the proposed value in box[0] and may replace
  // it. If the sink empties the array, the proposed URI stands.
  std::vector<std::string> box{URI};
  sink->FireChainElementStore(Kind, Body, box);
  if (!box.empty()) URI = box[0];
}

void CXAdESComponentBase::DoReferencedElementDownload(int32_t Kind, const std::string& Location) {
  // This event belongs to the general sink interface, so no cast is needed, unlike in
  // DoChainElementStore.
  if (!GetSink()) return;
  DavIntegerArray action{0};
  GetSink()->FireChainElementDownload(Kind, std::string(), std::string(), Location, action);
}

// --- time-stamp clients ----------------------------------------------------------

CTimestampClientInt* CXAdESComponentBase::SetupTSPClient(const std::string& Address) {
  // Setup runs on each call, so that a server address or hash algorithm changed since the last
  // signature takes effect. The same client object is reused, which means a second call also
  // reconfigures the client that a signer received earlier. The returned pointer stays owned by
  // this component.
  FTSPClient->Setup(Address, GetTspHashAlgorithm(), std::string(), SB_ALGORITHM_DGST_SHA256);
  FTSPClient->SetTrustedCertificates(&GetNativeTrustedCertificates());
  return FTSPClient.get();
}

CTimestampClientInt* CXAdESComponentBase::GetTSPClient() {
  // The address must start with one of three schemes. An empty address fails this test as well, so
  // code that wants the clearer "No timestamp server specified" error checks for emptiness before
  // calling.
  const std::string& a = GetTimestampServer();
  if (!XAdESHasScheme(a, "http://") && !XAdESHasScheme(a, "https://") && !XAdESHasScheme(a, "virtual://"))
    CDavUtils::RaiseException(SB_ERROR_UNSUPPORTED_FEATURE, "Unsupported timestamp type");
  return SetupTSPClient(a);
}

CTimestampClientInt* CXAdESComponentBase::GetDefaultTSPClient() {
  // A built-in public service would send the signature's digest to a third
  // party the user never chose.
  if (GetTimestampServer().empty()) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "No timestamp server specified");
  return GetTSPClient();
}

// --- signing -----------------------------------------------------------------------

void CXAdESComponentBase::SetupXAdESSigner(xades::TElXAdESSigner* Signer, const std::string& HashAlgorithm) {
  // The signer is filled in a fixed order: version, form and settings first, then the values of
  // the signature record, then the profile, then Generate, and finally the changes to the
  // generated properties. Several steps below depend on what an earlier one has set.
  CXAdESSignatureBase* rec = GetNewXAdESSignature();
  const TElXMLDigestMethod def = HashAlgorithmToDigestMethod(CPKIUtils::GetHashAlgorithm(HashAlgorithm));
  // Results of an earlier validation are dropped first, because the certificate handlers installed
  // below write new ones while the chain is being checked.
  rec->ClearValidationResult();
  Signer->SetXAdESVersion(rec->GetXAdESVersionNative());
  // Must follow SetXAdESVersion, whose value it may raise, and precede the policy and role objects
  // below, which are created for the version read back from the signer.
  ApplyProfileVersion(Signer);
  Signer->SetXAdESForm(rec->GetXAdESFormNative());
  Signer->SetOfflineMode(GetOfflineMode());
  Signer->SetGracePeriod(GetGracePeriod());
  Signer->SetSignedPropertiesReferenceIndex(FSignedPropertiesReferenceIndex);
  Signer->SetSignedPropertiesReferenceDigestMethod(DigestOf(FSignedPropertiesReferenceHashAlgorithm, def));
  Signer->SetSigningCertificatesDigestMethod(DigestOf(FSigningCertificatesHashAlgorithm, def));
  Signer->SetSigningCertificates(&GetNativeSigningCertificates());
  Signer->SetForceCompleteChainValidation(GetForceCompleteChainValidation());
  Signer->SetRefsTimestampType(FRefsTimestampType);
  Signer->SetValidationDataRefsDetails(FValidationDataRefsDetails);
  Signer->SetValidationDataRefsDigestMethod(DigestOf(FValidationDataRefsHashAlgorithm, def));
  Signer->SetValidationDataValuesDetails(FValidationDataValuesDetails);
  Signer->SetTimestampValidationDataDetails(FTimestampValidationDataDetails);
  Signer->SetTimestampCanonicalizationMethod(CXMLUtils::GetCanonicalizationMethodNative(FTimestampCanonicalizationMethod));
  // These callbacks capture this, so the signer must not run after the component is destroyed.
  // They are set before Generate so that certificate checks made from then on pass through the
  // component's settings and events.
  Signer->OnBeforeCertificateValidate = [this](TObject* S, TElX509Certificate* C, TElX509CertificateValidator* V) {
    HandleBeforeCertificateValidate(S, C, V);
  };
  Signer->OnAfterCertificateValidate = [this](TObject* S, TElX509Certificate* C, TElX509CertificateValidator* V,
                                              TSBCertificateValidity Va, TSBCertificateValidityReason R) {
    HandleAfterCertificateValidate(S, C, V, Va, R);
  };
  Signer->OnStoreCertificate = [this](TObject* S, TElX509Certificate* C, std::string& U) {
    HandleStoreCertificate(S, C, U);
  };
  Signer->OnStoreCRL = [this](TObject* S, TElAbstractCRL* C, std::string& U) { HandleStoreCRL(S, C, U); };
  Signer->OnStoreOCSPResponse = [this](TObject* S, TElOCSPResponse* R, std::string& U) {
    HandleStoreOCSPResponse(S, R, U);
  };
  // This time-stamp covers the data objects and is independent of the signature form, so even a
  // basic form needs a server once the setting is on. The empty check comes first so that the user
  // sees a setup error and not the unsupported scheme error of GetTSPClient.
  if (FAddAllDataObjectsTimestamp) {
    if (GetTimestampServer().empty())
      CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "No timestamp server specified");
    Signer->AddAllDataObjectsTimestamp(GetTSPClient());
  }
  const TSBXAdESForm form = rec->GetXAdESFormNative();
  // The choice rests on the record's own form, before any profile is applied. A form in
  // NeedsTimestamp without a server is an error; another form ranked at XAdES_T or higher uses a
  // server if there is one; the rest get null. ApplyProfile looks for that null when a profile
  // raises the form.
  if (NeedsTimestamp(form)) {
    if (GetTimestampServer().empty())
      CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "No timestamp server specified");
    Signer->SetTSPClient(GetTSPClient());
  } else if (!GetTimestampServer().empty() && XAdESFormRank(form) >= XAdESFormRank(XAdES_T)) {
    Signer->SetTSPClient(GetTSPClient());
  } else {
    Signer->SetTSPClient(nullptr);
  }
  const bool extended = IsExtendedXAdESForm(form);
  // The mask starts from zero, so that nothing marked on the signer earlier is carried over. The
  // production place can then assign its bit outright, while the roles further down must OR theirs
  // in to keep it.
  Signer->SetIncluded(0);
  if (!rec->GetProductionPlace().empty()) {
    if (extended) {
      Signer->GetProductionPlaceV2()->SetFromText(rec->GetProductionPlace());
      Signer->SetIncluded(1u << xipProductionPlaceV2);
    } else {
      Signer->GetProductionPlace()->SetFromText(rec->GetProductionPlace());
      Signer->SetIncluded(1u << xipProductionPlace);
    }
  }
  TElXMLSignaturePolicyId* policy = Signer->GetPolicyId();
  policy->GetSigPolicyId()->SetIdentifier(rec->GetPolicyID());
  policy->GetSigPolicyId()->SetDescription(rec->GetPolicyDescription());
  // Algorithm and digest value are useful just as a pair, so the hash is left unset unless the
  // record has both.
  if (!rec->GetPolicyHashAlgorithm().empty() && !rec->GetPolicyHashBytes().empty()) {
    policy->GetSigPolicyHash()->SetDigestValue(rec->GetPolicyHashBytes());
    policy->GetSigPolicyHash()->SetDigestMethod(
        DigestMethodToURI(HashAlgorithmToDigestMethod(CPKIUtils::GetHashAlgorithm(rec->GetPolicyHashAlgorithm()))));
  }
  const TSBXAdESVersion version = Signer->TElXAdESProcessor::GetXAdESVersion();
  if (!rec->GetPolicyURI().empty()) {
    // Qualifiers are created for the signer's version and handed over to the policy's list, which
    // owns them from then on. A policy URI and a user notice become two separate qualifiers.
    auto q = std::make_unique<TElXMLSigPolicyQualifier>(version);
    q->SetQualifierKind(xpqSPURI);
    q->GetSPURI()->SetURI(rec->GetPolicyURI());
    policy->GetSigPolicyQualifiers().Add(std::move(q));
  }
  // Any one of the three notice fields is enough to produce the qualifier, and the others may then
  // be empty in it.
  if (!rec->GetPolicyExplicitText().empty() || !rec->GetPolicyNoticeOrganization().empty() ||
      !rec->GetPolicyNoticeNumbers().empty()) {
    auto q = std::make_unique<TElXMLSigPolicyQualifier>(version);
    q->SetQualifierKind(xpqSPUserNotice);
    q->GetSPUserNotice()->SetExplicitText(rec->GetPolicyExplicitText());
    q->GetSPUserNotice()->GetNoticeRef()->SetOrganization(rec->GetPolicyNoticeOrganization());
    q->GetSPUserNotice()->GetNoticeRef()->SetNoticeNumbers(rec->GetPolicyNoticeNumbers());
    policy->GetSigPolicyQualifiers().Add(std::move(q));
  }
  // Plain text and ready-made XML may both be given; both end up in the same list, the text first.
  // The included bit is set once for the list, in the V2 or the older variant according to the
  // form.
  if (!rec->GetClaimedRoleText().empty() || !rec->GetClaimedRolesXML().empty()) {
    TElXMLClaimedRolesList& roles =
        extended ? Signer->GetSignerRoleV2()->GetClaimedRoles() : Signer->GetSignerRole()->GetClaimedRoles();
    Signer->SetIncluded(Signer->GetIncluded() | (1u << (extended ? xipSignerRoleV2 : xipSignerRole)));
    if (!rec->GetClaimedRoleText().empty()) roles.AddClaimedRole(version, rec->GetTmpXMLDocument(), rec->GetClaimedRoleText());
    if (!rec->GetClaimedRolesXML().empty())
      CXMLUtils::SetXAdESAnyTypeListFromXML(rec->GetClaimedRolesXML(), rec->GetTmpXMLDocument(), roles,
                                            std::make_unique<TElXMLClaimedRole>(version), "ClaimedRole");
  }
  Signer->SetIgnoreTimestampFailure(FIgnoreTimestampFailure);
  Signer->SetIgnoreChainValidationErrors(GetIgnoreChainValidationErrors());
  // Zero means that the record names no signing time, and the current UTC time is used instead.
  Signer->SetSigningTime(rec->GetClaimedSigningTimeValue() != 0 ? rec->GetClaimedSigningTimeValue() : NowUTC());
  // Comes after the record's values, because the profile fills gaps or replaces what is there, and
  // before Generate, because the form, policy and reference settings it changes are input to the
  // generated properties.
  ApplyProfile(Signer);
  Signer->Generate();
  // The qualifying properties are fetched after Generate, so the prefixes, identifiers, formats
  // and commitments below are applied to the finished structure. IDs are set just where the record
  // has one, which leaves the existing ones otherwise.
  xades::TElXMLQualifyingProperties* qp = Signer->GetQualifyingProperties();
  qp->SetXAdESPrefix(CXMLUtils::NormalizePrefix(FXAdESPrefix));
  qp->SetXAdESv141Prefix(CXMLUtils::NormalizePrefix(FXAdESV141Prefix));
  if (!rec->GetQualifyingPropertiesID().empty()) qp->SetId(rec->GetQualifyingPropertiesID());
  if (!rec->GetSignedPropertiesID().empty()) qp->GetSignedProperties()->SetId(rec->GetSignedPropertiesID());
  if (!rec->GetSignedSignaturePropertiesID().empty())
    qp->GetSignedProperties()->GetSignedSignatureProperties()->SetId(rec->GetSignedSignaturePropertiesID());
  // The copies below are made for the version of the generated properties, so that the added
  // elements match the tree they join.
  const TSBXAdESVersion made = qp->GetXAdESVersion();
  TElXMLSignedDataObjectProperties* sdop = qp->GetSignedProperties()->GetSignedDataObjectProperties();
  for (int32_t i = 0; i < rec->GetDataObjectFormats().GetCount(); ++i) {
    TElXMLDataObjectFormat* f = rec->GetDataObjectFormats().GetItem(i);
    if (f->IsEmpty()) continue;
    // The record keeps its own object and the signature gets a copy. release() gives up the
    // base-class pointer and the new unique_ptr takes it over at once with the derived type, so
    // ownership is held throughout. The static_cast relies on a copy having the type of its
    // source.
    sdop->GetDataObjectFormats().Add(std::unique_ptr<TElXMLDataObjectFormat>(
        static_cast<TElXMLDataObjectFormat*>(f->CloneForVersion(made).release())));
  }
  for (int32_t i = 0; i < rec->GetCommitmentTypeIndications().GetCount(); ++i) {
    TElXMLCommitmentTypeIndication* c = rec->GetCommitmentTypeIndications().GetItem(i);
    if (c->IsEmpty()) continue;
    sdop->GetCommitmentTypeIndications().Add(std::unique_ptr<TElXMLCommitmentTypeIndication>(
        static_cast<TElXMLCommitmentTypeIndication*>(c->CloneForVersion(made).release())));
  }
  TElXMLQualifyingPropertiesReferenceList& refs = rec->GetQualifyingPropertiesReferences();
  for (int32_t i = 0; i < refs.GetCount(); ++i) {
    auto* r = dynamic_cast<xades::TElXMLQualifyingPropertiesReference*>(refs.GetItem(i));
    if (!r) continue;
    // The prefix is set on the record's own object before it is cloned, so the copy carries it;
    // the record is changed too.
    r->SetXAdESPrefix(CXMLUtils::NormalizePrefix(FXAdESPrefix));
    if (!r->IsEmpty()) Signer->GetQualifyingPropertiesReferences()->Add(r->Clone());
  }
  GetConnectionInfo()->Reset();
}

// Raises the version from 1.3.2 to 1.4.1 for the eight BASELINE profiles. Any other version is
// left as chosen, and so is 1.3.2 under the remaining profiles: "XAdES.BASELINE-T" is raised,
// "BR.AD_RT_v2_4" is not.
void CXAdESComponentBase::ApplyProfileVersion(xades::TElXAdESSigner* Signer) {
  if (GetProfile().empty() || !Signer || Signer->TElXAdESProcessor::GetXAdESVersion() != XAdES_v1_3_2) return;
  if (OneOf(GetProfile(), {"XAdES.BASELINE-B", "XAdES.BASELINE-T", "XAdES.BASELINE-LT", "XAdES.BASELINE-LTA",
                           "XAdES.BASELINE-E-B", "XAdES.BASELINE-E-T", "XAdES.BASELINE-E-LT",
                           "XAdES.BASELINE-E-LTA"}))
    Signer->SetXAdESVersion(XAdES_v1_4_1);
}

void CXAdESComponentBase::ApplyProfile(xades::TElXAdESSigner* Signer) {
  const std::string& p = GetProfile();
  if (p.empty() || !Signer) return;
  CXAdESSignatureBase* rec = GetCurrentXAdESSignature();
  // A profile picks the form just while it is still XAdES_BES, so a higher form set on the record
  // wins. With BES, "XAdES.BASELINE-LT" gives XAdES_X_L; with XAdES_A already set, the same
  // profile leaves XAdES_A. "XAdES.BASELINE-B" has no row and stays at BES.
  if (Signer->GetXAdESForm() == XAdES_BES) {
    static const struct {
      std::initializer_list<const char*> Names;
      TSBXAdESForm Form;
    } kForms[] = {
        {{"ES.Factura", "BR.AD_RB_v2_3", "BR.AD_RB_v2_4"}, XAdES_EPES},
        {{"XAdES.BASELINE-T", "BR.AD_RT_v2_3", "BR.AD_RT_v2_4"}, XAdES_T},
        {{"BR.AD_RV_v2_3", "BR.AD_RV_v2_4"}, XAdES_C},
        {{"XAdES.BASELINE-LT", "BR.AD_RC_v2_3", "BR.AD_RC_v2_4"}, XAdES_X_L},
        {{"XAdES.BASELINE-LTA", "BR.AD_RA_v2_3", "BR.AD_RA_v2_4"}, XAdES_A},
        {{"XAdES.BASELINE-E-B"}, XAdES_E_BES},
        {{"XAdES.BASELINE-E-T"}, XAdES_E_T},
        {{"XAdES.BASELINE-E-LT"}, XAdES_E_X_L},
        {{"XAdES.BASELINE-E-LTA"}, XAdES_E_A},
    };
    for (const auto& f : kForms)
      if (OneOf(p, f.Names)) {
        Signer->SetXAdESForm(f.Form);
        break;
      }
  }
  // SetupXAdESSigner may have left the client null because the record's form needed none, for
  // example BES with "XAdES.BASELINE-T", which has just become XAdES_T. These profiles require a
  // time-stamp, so an empty server address ends in the setup error raised by GetDefaultTSPClient.
  if (!Signer->GetTSPClient() &&
      OneOf(p, {"BR.AD_RT_v2_3", "BR.AD_RT_v2_4", "BR.AD_RV_v2_3", "BR.AD_RV_v2_4", "BR.AD_RC_v2_3", "BR.AD_RC_v2_4",
                "BR.AD_RA_v2_3", "BR.AD_RA_v2_4", "XAdES.BASELINE-T", "XAdES.BASELINE-LT", "XAdES.BASELINE-LTA",
                "XAdES.BASELINE-E-T", "XAdES.BASELINE-E-LT", "XAdES.BASELINE-E-LTA"}))
    Signer->SetTSPClient(GetTimestampServer().empty() ? GetDefaultTSPClient() : GetTSPClient());
  // Computed from the signer's form and not the record's, since a BASELINE-E profile may have
  // changed it a few lines above.
  const bool extended = IsExtendedXAdESForm(Signer->GetXAdESForm());
  TElXMLSignaturePolicyId* policy = Signer->GetPolicyId();
  if (SameText(p, "ES.Factura")) {
    // This profile supplies defaults: role, identifier, description and digest are each filled in
    // where the record leaves them empty, and a value the user gave is kept. A role given as text
    // or as XML counts as given.
    if (rec->GetClaimedRoleText().empty() && rec->GetClaimedRolesXML().empty())
      AddClaimedRole(Signer, extended, "emisor", rec->GetTmpXMLDocument());
    if (rec->GetPolicyID().empty()) {
      policy->GetSigPolicyId()->SetIdentifier(FFacturaEPolicyURI);
      policy->GetSigPolicyId()->SetQualifier(xqtNone);
    }
    if (rec->GetPolicyDescription().empty())
      policy->GetSigPolicyId()->SetDescription("Pol\xC3\xADtica de Firma FacturaE v3.1");
    if (rec->GetPolicyHashBytes().empty()) {
      ByteArray digest;
      // The constant is Base64, while SetDigestValue takes raw bytes: its 28 characters decode to
      // the 20 bytes of a SHA-1 digest. Method and value are set together so that they always
      // agree.
      Base64DecodeStrict(kFacturaEPolicyDigest, digest);
      policy->GetSigPolicyHash()->SetDigestMethod(DigestMethodToURI(xdmSHA1));
      policy->GetSigPolicyHash()->SetDigestValue(digest);
    }
  }
  // Unlike the profile above, these set the identifier and digest without looking at the record,
  // so the policy named by the profile replaces one given by the user. The prefix test just saves
  // the table search for other profiles; the row still has to match the full name.
  if (StartsText("BR.AD_R", p)) {
    for (const TBrazilPolicy& b : kBrazilPolicies) {
      if (!SameText(p, b.Profile)) continue;
      // The identifier is written as a URN and marked as such by the qualifier, so both lines must
      // change together. For "BR.AD_RB_v2_3" the result is urn:oid:2.16.76.1.7.1.6.2.3.
      policy->GetSigPolicyId()->SetIdentifier(std::string("urn:oid:") + b.OID);
      policy->GetSigPolicyId()->SetQualifier(xqtOIDAsURN);
      policy->GetSigPolicyHash()->SetDigestMethod(DigestMethodToURI(xdmSHA256));
      policy->GetSigPolicyHash()->SetDigestValue(HexToBinary(b.Digest));
      auto q = std::make_unique<TElXMLSigPolicyQualifier>(Signer->TElXAdESProcessor::GetXAdESVersion());
      q->SetQualifierKind(xpqSPURI);
      // Folder and file name are joined as they are, so the folder setting must end with its own
      // separator: "policies/" gives "policies/PA_AD_RB_v2_3.xml". The qualifier is added after
      // any the record has already supplied.
      q->GetSPURI()->SetURI(FICPBrasilPolicyFolder + b.Document);
      policy->GetSigPolicyQualifiers().Add(std::move(q));
      break;
    }
  }
  // For these profiles the references to validation data and their time-stamp are switched off,
  // overriding the RefsTimestampType and ValidationDataRefsDetails settings. It therefore has to
  // run after SetupXAdESSigner has copied those settings. The AD_RV profiles, which map to
  // XAdES_C, are not listed and keep them.
  if (OneOf(p, {"BR.AD_RC_v2_3", "BR.AD_RC_v2_4", "BR.AD_RA_v2_3", "BR.AD_RA_v2_4", "XAdES.BASELINE-LT",
                "XAdES.BASELINE-LTA", "XAdES.BASELINE-E-LT", "XAdES.BASELINE-E-LTA"})) {
    Signer->SetRefsTimestampType(xrttNone);
    Signer->SetValidationDataRefsDetails(0);
  }
}

void CXAdESComponentBase::SetupXMLSignatureIds(TElXMLSigner* XMLSigner) {
  CXAdESSignatureBase* rec = GetNewXAdESSignature();
  TElXMLSignature* sig = XMLSigner->GetSignature();
  sig->SetNamespacePrefixes(CXMLUtils::NormalizePrefix(FSignaturePrefix));
  sig->GetSignedInfo()->SetInclusiveNamespacesPrefix(CXMLUtils::NormalizePrefix(FExclusiveCanonicalizationPrefix));
  // The qualifying properties point back at the signature by its ID, so a new ID has to be written
  // in both places: "sig-1" becomes the target "#sig-1". The properties must already exist, which
  // is why SetupXAdESSigner should have run before; without them just the signature's own ID is
  // set.
  if (!rec->GetSignatureID().empty()) {
    sig->SetId(rec->GetSignatureID());
    if (auto* xs = dynamic_cast<xades::TElXAdESSigner*>(XMLSigner->GetXAdESProcessor()))
      if (xades::TElXMLQualifyingProperties* qp = xs->GetQualifyingProperties())
        qp->SetTarget("#" + rec->GetSignatureID());
  }
  if (!rec->GetSignedInfoID().empty()) sig->GetSignedInfo()->SetId(rec->GetSignedInfoID());
  if (!rec->GetSignatureValueID().empty()) sig->GetSignatureValue()->SetId(rec->GetSignatureValueID());
  if (!rec->GetKeyInfoID().empty()) sig->GetKeyInfo()->SetId(rec->GetKeyInfoID());
  // The length applies to HMAC signatures alone. The default check is for a negative value, so a
  // configured 0 is still written.
  if (rec->GetHMACSigning() && FHMACOutputLength >= 0)
    sig->GetSignedInfo()->GetSignatureMethod()->SetHMACOutputLength(FHMACOutputLength);
  sig->SetQualifyingPropertiesObjectId(rec->GetQualifyingPropertiesObjectID());
}

void CXAdESComponentBase::SetupSignedPropertiesReference(TElXMLSigner* XMLSigner) {
  if (!XMLSigner) return;
  CXAdESSignatureBase* rec = GetNewXAdESSignature();
  TElXMLReference* ref = XMLSigner->GetSignature()->GetSignedInfo()->GetSignedPropertiesReference();
  // The reference exists once the signer has created it. Called earlier, this method changes
  // nothing and reports nothing.
  if (!ref) return;
  if (!rec->GetSignedPropertiesReferenceID().empty()) ref->SetId(rec->GetSignedPropertiesReferenceID());
  // Zero means no canonicalization was chosen, and the reference then gets no transform from here.
  // The chain is appended to, so calling this twice for one signer would add the transform twice.
  if (FSignedPropertiesReferenceCanonicalizationMethod != 0) {
    const TElXMLCanonicalizationMethod m =
        CXMLUtils::GetCanonicalizationMethodNative(FSignedPropertiesReferenceCanonicalizationMethod);
    auto t = std::make_unique<TElXMLC14NTransform>(m);
    // A list of inclusive namespace prefixes has a meaning in exclusive canonicalization alone, so
    // for the other methods the setting is ignored.
    if (!FSignedPropertiesReferenceInclusiveNamespacesPrefixList.empty() &&
        (m == xcmExclCanon || m == xcmExclCanonComment))
      t->SetInclusiveNamespacesPrefixList(FSignedPropertiesReferenceInclusiveNamespacesPrefixList);
    ref->GetTransformChain()->Add(std::move(t));
  }
}

void CXAdESComponentBase::HandleRemoteSign(TObject* Sender, const ByteArray& Hash, ByteArray& SignedHash) {
  // An empty result is how failure is reported, so it is cleared before anything can throw. If
  // Sender is not an XML signer, the algorithm and parameters stay empty but the signing request
  // is still made.
  SignedHash.clear();
  try {
    std::string hashAlgorithm, pars;
    if (auto* signer = dynamic_cast<TElXMLSigner*>(Sender)) {
      hashAlgorithm = GetNewSignature()->GetHashAlgorithm();
      const TElRemoteSigningParams* rp = signer->GetRemoteSigningParams();
      // The flag is reversed on purpose of meaning: when the hash is calculated externally, the
      // bytes passed on are not yet a hash, hence InputIsHash=0. A prepared hash with an ordinary
      // RSA method gives "InputIsHash=1;Scheme=PKCS1".
      pars = rp->ExternalHashCalculation ? "InputIsHash=0" : "InputIsHash=1";
      const TElXMLSignatureMethod m = signer->GetSignatureMethod();
      // A range test over the enum, so it relies on the PSS methods standing together between
      // these two values.
      const bool pss = m >= xsmRSA_PSS && m <= xsmRSA_PSS_Whirlpool_MGF1;
      TElX509Certificate* cert = nullptr;
      if (auto* x509 = dynamic_cast<TElXMLKeyInfoX509Data*>(signer->GetKeyData())) {
        if (TElCustomCertStorage* st = x509->GetCertStorage()) {
          // An index below 1, including a negative "not set", selects the first certificate. An
          // index past the end leaves cert null. The pointer is borrowed from the storage and used
          // just within this call.
          const int32_t idx = rp->SigningCertIndex < 1 ? 0 : rp->SigningCertIndex;
          if (idx < st->GetCount()) cert = st->GetCertificate(idx).get();
        } else {
          cert = x509->GetCertificate();
        }
      }
      pars += pss ? ";Scheme=PSS" + CPKIUtils::GetPSSSchemeParamsFromCert(cert) : ";Scheme=PKCS1";
    }
    const int32_t mode = GetExternalCrypto()->GetMode();
    // In these two modes the hash is wrapped into an exchange message before the event and the
    // answer is unwrapped after it, so both ends must use the same flag. In the other modes the
    // plain hexadecimal hash goes out and the reply is parsed directly.
    const bool exchange = mode == 3 || mode == 4;
    const std::string hex = BinaryToHex(Hash);
    const std::string data =
        exchange ? CPKIUtils::ExternalDCSignBegin(GetExternalCrypto(), std::string(), hashAlgorithm, pars, hex) : hex;
    std::string signedData;
    DoExternalSign(std::string(), hashAlgorithm, pars, data, signedData);
    if (exchange) signedData = CPKIUtils::ExternalDCSignEnd(GetExternalCrypto(), signedData);
    SignedHash = CAdESUtils::ParseBinaryValue(signedData);
  } catch (const std::exception& e) {
    // Ordinary errors stop here and leave the empty SignedHash as the sign of failure, so that
    // they do not pass through the signer that called. Fatal ones are rethrown.
    if (IsFatalException(e)) throw;
    SignedHash.clear();
  }
}

// --- handlers ----------------------------------------------------------------------

void CXAdESComponentBase::HandleBeforeCertificateValidate(TObject*, TElX509Certificate*,
                                                          TElX509CertificateValidator* CertValidator) {
  // HandleAfterCertificateValidate has the same condition, which keeps Attach and Detach of the
  // tuner in pairs. Changing one test without the other would leave a tuner attached or detach one
  // that never was.
  if (FCertificateValidator || !CertValidator) return;
  ApplyValidatorSettings(CertValidator);
  if (GetCertValidatorTuner()) GetCertValidatorTuner()->Attach(CertValidator);
  // Set last, so that it holds whatever the general settings and the tuner have chosen before.
  CertValidator->SetLookupCRLByNameIfDPNotPresent(true);
}

void CXAdESComponentBase::HandleAfterCertificateValidate(TObject*, TElX509Certificate*,
                                                         TElX509CertificateValidator* CertValidator,
                                                         TSBCertificateValidity Validity,
                                                         TSBCertificateValidityReason Reason) {
  if (FCertificateValidator || !CertValidator) return;
  // The log text and outcome are copied into the signature record before the tuner is detached.
  // With no current signature the outcome is not recorded, but the tuner is still released.
  if (CAdESSignatureBase* rec = GetCurrentSignature())
    rec->UpdateValidationResult(CertValidator->GetLogger()->GetText(), Validity, Reason);
  if (GetCertValidatorTuner()) GetCertValidatorTuner()->Detach(CertValidator);
}

void CXAdESComponentBase::HandleStoreCertificate(TObject*, TElX509Certificate* Cert, std::string& URI) {
  // A missing element raises no event and leaves URI unchanged. The three store handlers share
  // this pattern: each turns its object into bytes and tags them with a kind, and
  // DoChainElementStore passes them to the sink and brings the URI back.
  if (!Cert) return;
  DoChainElementStore(xekCertificate, ByteArray(Cert->GetCertificateBytes().begin(), Cert->GetCertificateBytes().end()), URI);
}

void CXAdESComponentBase::HandleStoreCRL(TObject*, TElAbstractCRL* CRL, std::string& URI) {
  if (!CRL) return;
  DoChainElementStore(xekCRL, CRL->GetCRLBinary(), URI);
}

void CXAdESComponentBase::HandleStoreOCSPResponse(TObject*, TElOCSPResponse* OCSPResponse, std::string& URI) {
  if (!OCSPResponse) return;
  // The full response is saved and handed over, in the same way as the complete CRL above, so the
  // sink receives an element it can store as it is.
  DoChainElementStore(xekOCSPResponse, OCSPResponse->SaveFullResponse(), URI);
}

}  // namespace ovik

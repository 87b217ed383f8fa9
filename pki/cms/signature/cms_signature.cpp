/*
 * Translates between a PKCS#7 signer info and typed signature properties. FSigner holds the
 * attribute lists; LoadAttributes clears the typed state and fills it from them, and attributes
 * that cannot be decoded go into two lists of other attributes so that they can be written back.
 * SaveSignedAttributes rebuilds the signed list from the typed state. SaveUnsignedAttributes does
 * the same for the unsigned list unless FHasArchiveTimestampsV2V3 is set, in which case it edits
 * the stored list in place. Countersignatures and time-stamps are owned here and point back
 * through the owner chain, which FindMessage climbs to reach the message.
 */
#include "pki/cms/signature/cms_signature.h"

#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "asn1/time_texts.h"
#include "pki/cms/cades/cms_der.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_timestamp.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/certificate.h"

namespace ovik {

namespace {

using cmsder::DERElement;

const uint8_t kOIDCountersignature[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06};
const uint8_t kOIDContentType[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};
const uint8_t kOIDSigningTime[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
const uint8_t kOIDCertificateValues[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x17};
const uint8_t kOIDContentIdentifier[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x07};
const uint8_t kOIDMIMEType[] = {0x04, 0x00, 0x8D, 0x45, 0x02, 0x01};
const uint8_t kOIDData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

bool Is(ByteSpan Type, ByteSpan OID) { return std::ranges::equal(Type, OID); }

// Loads the first value into a typed attribute; a value that fails leaves
// the attribute not included.
bool LoadFirst(TElCMSProperty& Property, const TElByteArrayList& Values) {
  // An empty value set returns before the included flag is touched. The caller then sees false and
  // keeps the attribute among the other ones. Values after the first are not looked at.
  if (Values.empty()) return false;
  bool ok = TryReadEntry([&] { Property.SetValue(Values[0]); });
  Property.SetIncluded(ok);
  return ok;
}

bool ReadPrimitive(const TElByteArrayList& Values, uint8_t Tag, ByteArray& Content) {
  DERElement e;
  // Content is assigned only once the tag matches, so a failed read leaves the caller's field as
  // it was.
  if (Values.empty() || !cmsder::ParseSingle(Values[0], e) || e.Tag != Tag) return false;
  Content = ToByteArray(e.Content);
  return true;
}

void AddAttribute(TElPKCS7Attributes& Target, ByteSpan Type, std::vector<ByteArray> Values) {
  // Appends without looking for an existing attribute of the same type, so calling it twice with
  // one type gives two separate attributes.
  int32_t i = Target.GetCount();
  Target.SetCount(i + 1);
  Target.SetAttributeType(i, Type);
  *Target.GetValues(i) = std::move(Values);
}

void SortDER(TElPKCS7Attributes& Attributes) { Attributes.RecalculateRawSequences(); }

bool IsTimestampAttribute(ByteSpan Type) {
  // The range includes cvtContent, whereas LoadUnsignedAttribute stops short of it because content
  // time-stamps are read from the signed attributes.
  for (uint8_t kind = cvtGeneric; kind <= cvtContent; ++kind)
    if (Is(Type, TimestampTypeToOID(TSBCMSTimestampType(kind)))) return true;
  return false;
}

}  // namespace

// --- construction --------------------------------------------------------------------

TElCMSSignature::TElCMSSignature(TElCMSNode* Owner, const TElPKCS7Signer* Signer)
    : FSigner(std::make_unique<TElPKCS7Signer>()),
      FOtherSignedAttributes(std::make_unique<TElPKCS7Attributes>()),
      FOtherUnsignedAttributes(std::make_unique<TElPKCS7Attributes>()),
      FOwner(Owner),
      FSignaturePolicy(std::make_unique<TElCMSSignaturePolicy>()),
      FSigningCertificate(std::make_unique<TElCMSSigningCertificate>()),
      FContentHints(std::make_unique<TElCMSContentHints>()),
      FContentReference(std::make_unique<TElCMSContentReference>()),
      FCommitmentTypeIndication(std::make_unique<TElCMSCommitmentTypeIndication>()),
      FSignerLocation(std::make_unique<TElCMSSignerLocation>()),
      FCertificateRefs(std::make_unique<TElCMSCertificateRefs>()),
      FCertificateValues(std::make_unique<TElMemoryCertStorage>()),
      FRevocationRefs(std::make_unique<TElCMSRevocationRefs>()),
      FRevocationValues(std::make_unique<TElCMSRevocationValues>()),
      FSignerAttributes(std::make_unique<TElCMSSignerAttributes>()),
      FSignaturePolicyStore(std::make_unique<TElCMSSignaturePolicyStore>()),
      FValidationCertificates(std::make_unique<TElMemoryCertStorage>()),
      FValidationCRLs(std::make_unique<TElMemoryCRLStorage>()) {
  // A signer means an existing signature: its data is copied, FUnsigned is cleared and the
  // algorithm is looked up from its OID. Without one the signature is still to be made, and only a
  // default digest algorithm is set.
  if (Signer) {
    FSigner->Assign(Signer);
    FUnsigned = false;
    FSigningOptions = SB_CMS_READ_SIGNATURE_OPTIONS;
    FSignatureAlgorithm = GetPKAlgorithmByOID(FSigner->GetDigestEncryptionAlgorithm());
  } else {
    FSigner->SetDigestAlgorithm(GetOIDByHashAlgorithm(0x7104));
  }
  LoadAttributes();
}

TElCMSSignature::TElCMSSignature(TElCMSNode* Message) : TElCMSSignature(Message, nullptr) {}

TElCMSSignature::~TElCMSSignature() = default;

std::unique_ptr<TElCMSSignature> TElCMSSignature::CreateFromSigner(TElCMSNode* Owner, const TElPKCS7Signer* Signer) {
  // A null Signer is replaced by an empty one, so the result counts as signed either way, unlike
  // one made by the constructor that takes only a message. The local object may go out of scope
  // because the constructor copies it into FSigner.
  TElPKCS7Signer empty;
  return std::unique_ptr<TElCMSSignature>(new TElCMSSignature(Owner, Signer ? Signer : &empty));
}

std::unique_ptr<TElCMSSignature> TElCMSSignature::CreateCountersignature(TElCMSSignature* Parent, ByteSpan Data) {
  // Data must hold exactly one element, a constructed SEQUENCE (tag 0x30); trailing elements are
  // refused. Both failures throw, and LoadUnsignedAttribute relies on that to skip a single bad
  // value. Parent becomes the owner, which links the countersignature into the chain FindMessage
  // climbs.
  TElASN1ConstrainedTag tag;
  if (!tag.LoadFromBuffer(Data) || tag.GetCount() != 1 || !tag.GetField(0)->GetIsConstrained() ||
      tag.GetField(0)->GetTagId() != 0x30)
    throw EElCMSError(SB_CMS_ERROR_INVALID_COUNTERSIGNATURE, "Invalid countersignature");
  TElPKCS7Signer signer;
  int32_t rc = ProcessSignerInfo(tag.GetField(0), &signer);
  if (rc != 0) throw EElCMSError(SB_CMS_ERROR_COUNTERSIGNATURE_READ, "Invalid countersignature (" + std::to_string(rc) + ")");
  return CreateFromSigner(Parent, &signer);
}

void TElCMSSignature::ClearTimestamps() { FTimestamps.clear(); }

void TElCMSSignature::ClearContentTimestamps() { FContentTimestamps.clear(); }

void TElCMSSignature::ClearValidationTimestamps() {
  FValidationTimestamps.clear();
  // With the flag down, SaveUnsignedAttributes goes back to rebuilding the unsigned attributes
  // from the typed state instead of preserving their stored order.
  FHasArchiveTimestampsV2V3 = false;
}

void TElCMSSignature::ClearTypedState() {
  // Needed before a load because the loaders append to these lists and set the included flags only
  // for attributes they meet; without it a second load would double the countersignatures and keep
  // properties the new signer lacks. The unsigned properties come first, the signed ones after the
  // blank line. Adding a typed property means adding it here too.
  FCountersignatures.clear();
  FTimestamps.clear();
  FValidationTimestamps.clear();
  FContentTimestamps.clear();
  FCertificateRefs->ClearCertificateRefs();
  FCertificateRefs->SetIncluded(false);
  FCertificateValues->Clear();
  FRevocationRefs->ClearRevocationRefs();
  FRevocationRefs->SetIncluded(false);
  FRevocationValues->Clear();
  FRevocationValues->SetIncluded(false);
  FSignaturePolicyStore->Clear();
  FSignaturePolicyStore->SetIncluded(false);
  FHasArchiveTimestampsV2V3 = false;
  FOtherUnsignedAttributes->Clear();

  FSigningCertificate->ClearCertIDs();
  FSigningCertificate->SetIncluded(false);
  FSigningCertificate->SetSigned(false);
  FCommitmentTypeIndication->Clear();
  FCommitmentTypeIndication->SetIncluded(false);
  FSignerLocation->Clear();
  FSignerLocation->SetIncluded(false);
  FSignerAttributes->Clear();
  FSignerAttributes->SetIncluded(false);
  FSignaturePolicy->Clear();
  FSignaturePolicy->SetIncluded(false);
  FSignaturePolicy->SetSigned(false);
  // For the hints and the content reference only the flag is dropped. Their old values may remain,
  // so check GetIncluded before reading them.
  FContentHints->SetIncluded(false);
  FContentReference->SetIncluded(false);
  FSigningTime = 0;
  FContentType.clear();
  FContentIdentifier.clear();
  FMessageDigest.clear();
  FMIMEType.clear();
  FOtherSignedAttributes->Clear();
}

void TElCMSSignature::Reload(TElCMSNode* Message, const TElPKCS7Signer* Signer) {
  // Signer must not be null, nor this signature's own FSigner, which is emptied before the copy.
  // The owner is replaced as well, and FSigningOptions keeps its value.
  FSigner->Reset();
  FSigner->Assign(Signer);
  FOwner = Message;
  FUnsigned = false;
  FUsePSS = false;
  FSigningCertificatesHashAlgorithm = 0x7104;
  FExtraCertificates = nullptr;
  // The validation results described the previous signer, so they return to fixed starting values
  // and the gathered certificates and CRLs are emptied.
  FValidationStatus = 14;
  FChainValidity = 4;
  FChainValidityReasons = 0;
  FChainValidationDetails.clear();
  FWeakDigestAlgorithm = false;
  FValidationCertificates->Clear();
  FValidationCRLs->Clear();
  FSignatureAlgorithm = GetPKAlgorithmByOID(FSigner->GetDigestEncryptionAlgorithm());
  LoadAttributes();
}

// --- owner chain -------------------------------------------------------------------------

TElSignedCMSMessage* TElCMSSignature::FindMessage() const {
  // Climbs from owner to owner. A countersignature in a message takes two steps, its parent
  // signature and then the message; one inside a time-stamp token also passes through the
  // time-stamp and the signature that holds it.
  for (TElCMSNode* node = FOwner; node;) {
    switch (node->GetNodeKind()) {
      case cnkMessage:
        return static_cast<TElSignedCMSMessage*>(node);
      case cnkSignature:
      case cnkTimestamp:
        node = node->GetNodeOwner();
        break;
      default:
        // An unexpected node kind ends the loop just as a missing owner does, and both end in the
        // error below.
        node = nullptr;
    }
  }
  RaiseCMSError(SB_CMS_ERROR_UNKNOWN_CHAIN_ELEMENT, "Unknown element in signature chain");
}

IElPKCS7SignedDataCommon* TElCMSSignature::GetArchivalParts() const {
  // Climbs through signatures only. A signature inside a time-stamp token therefore gets null
  // here, although FindMessage would go on to the enclosing message.
  TElCMSNode* node = FOwner;
  while (node && node->GetNodeKind() == cnkSignature) node = node->GetNodeOwner();
  if (!node || node->GetNodeKind() != cnkMessage) return nullptr;
  TElPKCS7Message* message = static_cast<TElSignedCMSMessage*>(node)->GetPKCS7Message();
  // Signed-and-enveloped data keeps its signer infos and certificates in a structure of its own,
  // so the message type decides which one is returned.
  if (message && message->GetContentType() == pckSignedAndEnvelopedData) return message->GetSignedAndEnvelopedData();
  return message ? message->GetSignedData() : nullptr;
}

int32_t TElCMSSignature::GetDigestAlgorithm() const {
  int32_t id = GetHashAlgorithmByOID(FSigner->GetDigestAlgorithm());
  // 0x7FFF is the lookup's answer for an unknown OID. The digest field may instead hold a
  // signature algorithm's OID, so that table is tried next and the hash is derived from it; if
  // both fail the caller gets 0x7FFF.
  if (id != 0x7FFF) return id;
  int32_t sig = GetSigAlgorithmByOID(FSigner->GetDigestAlgorithm());
  return sig != 0x7FFF ? GetHashAlgorithmBySigAlgorithm(sig) : 0x7FFF;
}

void TElCMSSignature::SetDigestAlgorithm(int32_t Algorithm) {
  FSigner->SetDigestAlgorithm(GetOIDByHashAlgorithm(Algorithm));
}

// --- reading -------------------------------------------------------------------------------

void TElCMSSignature::LoadAttributes() {
  // Clears the signed and the unsigned state together, so it has to run before both loaders and
  // not between them.
  ClearTypedState();
  LoadUnsignedAttributes();
  LoadSignedAttributes();
}

void TElCMSSignature::LoadUnsignedAttributes() {
  const TElPKCS7Attributes& attrs = *FSigner->GetUnauthenticatedAttributes();
  for (int32_t i = 0; i < attrs.GetCount(); ++i) {
    ByteArray type = attrs.GetAttributeType(i);
    const TElByteArrayList& values = *attrs.GetValues(i);
    bool decoded = false;
    // One damaged attribute must not make the whole signature unreadable. An ordinary exception
    // counts as not decoded, and the attribute is then kept as it was read; fatal ones are passed
    // on.
    try {
      decoded = LoadUnsignedAttribute(type, values);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
    if (!decoded) AddAttribute(*FOtherUnsignedAttributes, type, values);
  }
}

bool TElCMSSignature::LoadUnsignedAttribute(ByteSpan Type, const TElByteArrayList& Values) {
  if (Is(Type, kOIDCountersignature)) {
    // One value that loads is enough for the attribute to count as decoded. If none does, the
    // whole attribute is kept with the other ones.
    bool any = false;
    for (const ByteArray& v : Values)
      any |= TryReadEntry([&] { FCountersignatures.push_back(CreateCountersignature(this, v)); });
    return any;
  }
  if (Is(Type, SB_OID_CMS_CERTIFICATE_REFS)) return LoadFirst(*FCertificateRefs, Values);
  if (Is(Type, SB_OID_CMS_REVOCATION_REFS)) return LoadFirst(*FRevocationRefs, Values);
  if (Is(Type, SB_OID_CMS_REVOCATION_VALUES)) return LoadFirst(*FRevocationValues, Values);
  if (Is(Type, SB_OID_CMS_SIGNATURE_POLICY_STORE)) return LoadFirst(*FSignaturePolicyStore, Values);
  if (Is(Type, kOIDCertificateValues)) {
    // The outer value has to be a SEQUENCE, or the attribute is left undecoded. Inside it, a
    // certificate that fails to load is passed over and the rest are still added.
    DERElement seq;
    std::vector<DERElement> certs;
    if (Values.empty() || !cmsder::ParseSingle(Values[0], seq) || seq.Tag != cmsder::kSequence ||
        !cmsder::Children(seq, certs))
      return false;
    for (const DERElement& c : certs)
      TryReadEntry([&] {
        TElX509Certificate cert;
        cert.LoadFromBuffer(c.Encoding);
        FCertificateValues->Add(&cert);
      });
    return true;
  }
  // Archive time-stamps v2/v3 cover the unsigned attributes in their
  // stored order, even when their tokens do not load.
  if (Is(Type, SB_OID_CMS_TIMESTAMP_ARCHIVE2) || Is(Type, SB_OID_CMS_TIMESTAMP_ARCHIVE3))
    FHasArchiveTimestampsV2V3 = true;
  // cvtContent is left out, since that kind belongs to the signed attributes. Kinds other than
  // cvtGeneric end up in the list of validation time-stamps.
  for (uint8_t kind = cvtGeneric; kind < cvtContent; ++kind)
    if (Is(Type, TimestampTypeToOID(TSBCMSTimestampType(kind)))) return LoadTimestamps(Values, TSBCMSTimestampType(kind));
  return false;
}

// A token that does not load is kept, marked with why, so that the
// signature shows it and it is written back as it was read.
bool TElCMSSignature::LoadTimestamps(const TElByteArrayList& Values, TSBCMSTimestampType Kind) {
  if (Values.empty()) return false;
  // Filled apart from the member lists, so a fatal exception halfway through adds nothing to them.
  std::vector<std::unique_ptr<TElCMSTimestamp>> loaded;
  for (const ByteArray& v : Values) {
    try {
      loaded.push_back(std::make_unique<TElCMSTimestamp>(this, v));
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      loaded.push_back(TElCMSTimestamp::CreateUnloaded(this, v, e.what()));
    }
    // Set on loaded and unloaded tokens alike, because the saving code picks the attribute type
    // from it.
    loaded.back()->SetTimestampType(Kind);
  }
  auto& list = Kind == cvtGeneric ? FTimestamps : Kind == cvtContent ? FContentTimestamps : FValidationTimestamps;
  for (auto& t : loaded) list.push_back(std::move(t));
  return true;
}

void TElCMSSignature::LoadSignedAttributes() {
  // Works like LoadUnsignedAttributes: what cannot be decoded goes to FOtherSignedAttributes,
  // which SaveSignedAttributes appends again.
  const TElPKCS7Attributes& attrs = *FSigner->GetAuthenticatedAttributes();
  for (int32_t i = 0; i < attrs.GetCount(); ++i) {
    ByteArray type = attrs.GetAttributeType(i);
    const TElByteArrayList& values = *attrs.GetValues(i);
    bool decoded = false;
    try {
      decoded = LoadSignedAttribute(type, values);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
    if (!decoded) AddAttribute(*FOtherSignedAttributes, type, values);
  }
}

bool TElCMSSignature::LoadSignedAttribute(ByteSpan Type, const TElByteArrayList& Values) {
  if (Is(Type, kOIDContentType)) return ReadPrimitive(Values, cmsder::kOID, FContentType);
  if (Is(Type, kOIDSigningTime)) {
    DERElement e;
    if (Values.empty() || !cmsder::ParseSingle(Values[0], e)) return false;
    std::string_view text(reinterpret_cast<const char*>(e.Content.data()), e.Content.size());
    if (e.Tag == cmsder::kUTCTime)
      FSigningTime = UTCTimeToDateTime(text);
    else if (e.Tag == cmsder::kGeneralizedTime)
      FSigningTime = GeneralizedTimeToDateTime(text);
    return true;
  }
  if (Is(Type, SB_OID_CMS_SIGNING_CERTIFICATE) || Is(Type, SB_OID_CMS_SIGNING_CERTIFICATE_V2)) {
    // The version is set before the value is loaded and records which of the two attribute types
    // was met: 0 or 2. SaveSignedAttributes tests for the same numbers when it chooses the type to
    // write.
    FSigningCertificate->SetVersion(Is(Type, SB_OID_CMS_SIGNING_CERTIFICATE) ? 0 : 2);
    // Read from the signed attributes: covered by the signature value.
    if (LoadFirst(*FSigningCertificate, Values)) {
      FSigningCertificate->SetSigned(true);
      return true;
    }
    // Removes identifiers that a failed load may have left behind.
    FSigningCertificate->ClearCertIDs();
    return false;
  }
  if (Is(Type, SB_OID_CMS_CONTENT_HINTS)) return LoadFirst(*FContentHints, Values);
  if (Is(Type, kOIDMIMEType)) {
    ByteArray text;
    if (!ReadPrimitive(Values, cmsder::kUTF8String, text)) return false;
    FMIMEType.assign(text.begin(), text.end());
    return true;
  }
  if (Is(Type, kOIDContentIdentifier)) return ReadPrimitive(Values, cmsder::kOctetString, FContentIdentifier);
  if (Is(Type, SB_OID_CMS_CONTENT_REFERENCE)) return LoadFirst(*FContentReference, Values);
  if (Is(Type, SB_OID_CMS_TIMESTAMP_CONTENT)) return LoadTimestamps(Values, cvtContent);
  if (Is(Type, SB_OID_CMS_SIGNATURE_POLICY)) {
    const bool ok = LoadFirst(*FSignaturePolicy, Values);
    // SetSigned follows the outcome of the load, so a policy that could not be read is not
    // reported as covered by the signature.
    FSignaturePolicy->SetSigned(ok);
    return ok;
  }
  if (Is(Type, SB_OID_CMS_COMMITMENT_TYPE_INDICATION)) {
    // Takes the complete value set, unlike the attributes that go through LoadFirst. If SetValues
    // throws, the included flag stays down and the caller keeps the attribute undecoded.
    FCommitmentTypeIndication->SetValues(Values);
    FCommitmentTypeIndication->SetIncluded(true);
    return true;
  }
  if (Is(Type, SB_OID_CMS_SIGNER_LOCATION)) return LoadFirst(*FSignerLocation, Values);
  if (Is(Type, SB_OID_CMS_SIGNER_ATTRIBUTES) || Is(Type, SB_OID_CMS_SIGNER_ATTRIBUTES_V2)) {
    // Here the versions are 0 and 1, not 0 and 2 as for the signing certificate;
    // SaveSignedAttributes maps 1 back to the V2 type.
    FSignerAttributes->SetVersion(Is(Type, SB_OID_CMS_SIGNER_ATTRIBUTES) ? 0 : 1);
    return LoadFirst(*FSignerAttributes, Values);
  }
  // A value that is not an OCTET STRING is taken over as raw bytes, so FMessageDigest then holds
  // the undecoded value.
  if (Is(Type, SB_OID_CMS_MESSAGE_DIGEST)) {
    // Also kept among the other attributes, so that signing again
    // refreshes this attribute instead of adding a second one.
    if (!Values.empty() && !ReadPrimitive(Values, cmsder::kOctetString, FMessageDigest)) FMessageDigest = Values[0];
    return false;
  }
  return false;
}

// --- writing -------------------------------------------------------------------------------

void TElCMSSignature::SaveSignedAttributes() {
  TElPKCS7Attributes& attrs = *FSigner->GetAuthenticatedAttributes();
  // The list is rebuilt from the typed state, so a property missing there and in
  // FOtherSignedAttributes is lost. A CMS signature covers these attributes, so run this before
  // the signature value is computed: a value made earlier would no longer match.
  attrs.Clear();
  if (HasOption(csoInsertSigningTime)) {
    // When no time was set the current UTC time is written, but FSigningTime itself stays 0.
    TDateTime t = FSigningTime != 0 ? FSigningTime : NowUTC();
    // UTCTime has a two-digit year, so it is used only from 18264 up to but not including 54789: a
    // value of 54788.5 is written as UTCTime, 54789 as GeneralizedTime. The option forces
    // GeneralizedTime for any value.
    bool generalized = HasOption(csoUseGeneralizedTimeFormat) || t < 18264 || t >= 54789;
    AddAttribute(attrs, kOIDSigningTime,
                 {generalized ? WriteGeneralizedTime(t) : WriteUTCTime(DateTimeToUTCTime(t))});
  }
  if (HasOption(csoInsertContentType)) {
    // What is written is what the signature then reports.
    if (FContentType.empty()) FContentType.assign(std::begin(kOIDData), std::end(kOIDData));
    AddAttribute(attrs, kOIDContentType, {WriteOID(FContentType)});
  }
  if (FSigningCertificate->GetIncluded()) {
    uint8_t v = FSigningCertificate->GetVersion();
    // A version other than 0 or 2 has no attribute type here, and nothing is written for it.
    if (v == 0 || v == 2)
      AddAttribute(attrs, v == 0 ? ByteSpan(SB_OID_CMS_SIGNING_CERTIFICATE) : ByteSpan(SB_OID_CMS_SIGNING_CERTIFICATE_V2),
                   {FSigningCertificate->GetValue()});
  }
  if (FContentHints->GetIncluded()) AddAttribute(attrs, SB_OID_CMS_CONTENT_HINTS, {FContentHints->GetValue()});
  if (!FMIMEType.empty()) AddAttribute(attrs, kOIDMIMEType, {WriteUTF8String(FMIMEType)});
  if (!FContentIdentifier.empty()) AddAttribute(attrs, kOIDContentIdentifier, {WriteOctetString(FContentIdentifier)});
  if (FContentReference->GetIncluded())
    AddAttribute(attrs, SB_OID_CMS_CONTENT_REFERENCE, {FContentReference->GetValue()});
  if (FSignaturePolicy->GetIncluded()) AddAttribute(attrs, SB_OID_CMS_SIGNATURE_POLICY, {FSignaturePolicy->GetValue()});
  if (FCommitmentTypeIndication->GetIncluded()) {
    std::vector<ByteArray> values;
    FCommitmentTypeIndication->GetValues(values);
    AddAttribute(attrs, SB_OID_CMS_COMMITMENT_TYPE_INDICATION, std::move(values));
  }
  if (FSignerLocation->GetIncluded()) AddAttribute(attrs, SB_OID_CMS_SIGNER_LOCATION, {FSignerLocation->GetValue()});
  if (FSignerAttributes->GetIncluded())
    AddAttribute(attrs,
                 FSignerAttributes->GetVersion() == 1 ? ByteSpan(SB_OID_CMS_SIGNER_ATTRIBUTES_V2)
                                                      : ByteSpan(SB_OID_CMS_SIGNER_ATTRIBUTES),
                 {FSignerAttributes->GetValue()});
  for (auto& t : FContentTimestamps) AddAttribute(attrs, SB_OID_CMS_TIMESTAMP_CONTENT, {t->GetEncoded()});
  // The signature-policy store is an unsigned attribute: it is written by
  // BuildUnsignedAttributes, where it is also read from.
  FOtherSignedAttributes->AppendTo(&attrs);
  // Comes after the last attribute has been added, so that the recalculated form includes them
  // all.
  FSigner->RecalculateAuthenticatedAttributes(true);
}

ByteArray TElCMSSignature::EncodeCertificateValues() {
  ByteArrayList certs;
  for (int32_t i = 0; i < FCertificateValues->GetCount(); ++i) {
    TElCertificateRef cert = FCertificateValues->GetCertificate(i);
    int32_t size = 0;
    // The first call has no buffer and only learns the size; the second writes the certificate and
    // may correct that size, hence the resize. A certificate that cannot be saved is left out of
    // the sequence.
    cert->SaveToBuffer(nullptr, size);
    ByteArray der(size_t(size > 0 ? size : 0));
    if (!cert->SaveToBuffer(der.data(), size)) continue;
    der.resize(size_t(size));
    certs.push_back(std::move(der));
  }
  return WriteArraySequence(certs);
}

ByteArray TElCMSSignature::EncodeSignerInfo() {
  // Encodes FSigner as it stands. Typed unsigned properties are included only if
  // SaveUnsignedAttributes ran before, as BuildUnsignedAttributes does for its countersignatures.
  auto tag = TElASN1ConstrainedTag::CreateInstance();
  SaveSignerInfo(tag.get(), FSigner.get());
  return tag->SaveToBytes();
}

void TElCMSSignature::BuildUnsignedAttributes(TElPKCS7Attributes& Target) {
  // Target can be the signer's own list, so nothing may be read from it after this. What is to
  // survive must already be in the typed state or in FOtherUnsignedAttributes.
  Target.Clear();
  FOtherUnsignedAttributes->AppendTo(&Target);
  for (auto& c : FCountersignatures) {
    // A countersignature can carry countersignatures and time-stamps of its own. This call brings
    // its signer up to date, going down level by level, before it is encoded.
    c->SaveUnsignedAttributes();
    AddAttribute(Target, kOIDCountersignature, {c->EncodeSignerInfo()});
  }
  for (auto& t : FTimestamps) AddAttribute(Target, SB_OID_CMS_TIMESTAMP_GENERIC, {t->GetEncoded()});
  if (FCertificateRefs->GetIncluded() && FCertificateRefs->GetCertificateRefCount() > 0)
    AddAttribute(Target, SB_OID_CMS_CERTIFICATE_REFS, {FCertificateRefs->GetValue()});
  if (FRevocationRefs->GetIncluded() && FRevocationRefs->GetRevocationRefCount() > 0) {
    if (HasOption(csoDigitPADSSCompatibility)) {
      // These settings stay on FRevocationRefs after the save, so later calls to GetValue are
      // affected too.
      FRevocationRefs->SetIncludeEmptyLists(true);
      FRevocationRefs->SetPreferredRefKind(2);
    }
    AddAttribute(Target, SB_OID_CMS_REVOCATION_REFS, {FRevocationRefs->GetValue()});
  }
  if (FCertificateValues->GetCount() > 0) AddAttribute(Target, kOIDCertificateValues, {EncodeCertificateValues()});
  // Values that are marked included but hold no CRL, OCSP response or other data are not written,
  // which avoids an empty attribute.
  if (FRevocationValues->GetIncluded() &&
      (FRevocationValues->GetCRLCount() > 0 || FRevocationValues->GetOCSPResponseCount() > 0 ||
       !FRevocationValues->GetOtherRevVals().empty()))
    AddAttribute(Target, SB_OID_CMS_REVOCATION_VALUES, {FRevocationValues->GetValue()});
  if (FSignaturePolicyStore->GetIncluded())
    AddAttribute(Target, SB_OID_CMS_SIGNATURE_POLICY_STORE, {FSignaturePolicyStore->GetValue()});
  for (auto& t : FValidationTimestamps)
    if (t->GetTimestampType() == cvtESC || t->GetTimestampType() == cvtCertsAndCRLs)
      AddAttribute(Target, TimestampTypeToOID(t->GetTimestampType()), {t->GetEncoded()});
  // An archive time-stamp covers the attributes before it in DER order.
  for (auto& t : FValidationTimestamps)
    if (t->GetTimestampType() >= cvtArchive && t->GetTimestampType() <= cvtArchive3) {
      // The three steps depend on their order: sort what is there, refresh the time-stamp over it,
      // then append it. With two archive time-stamps, the first is already in the list when it is
      // sorted for the second, so the second covers the first. Attributes added after this loop
      // would fall outside that cover.
      if (!HasOption(csoIgnoreDERReqInArchiveTimestamps)) SortDER(Target);
      t->Refresh();
      AddAttribute(Target, TimestampTypeToOID(t->GetTimestampType()), {t->GetEncoded()});
    }
  // The last time-stamp was appended after the sort in the loop, so the list needs one more;
  // either option turns it off.
  if (!HasOption(csoImzagerMIMCompatibility) && !HasOption(csoIgnoreDERReqInArchiveTimestamps)) SortDER(Target);
}

void TElCMSSignature::SaveUnsignedAttributes() {
  TElPKCS7Attributes& attrs = *FSigner->GetUnauthenticatedAttributes();
  // The flag decides between two ways of saving. Without it the list is rebuilt from the typed
  // state. With it, changes to typed unsigned properties such as references or countersignatures
  // are not written; only archive time-stamps of v2 and v3 are updated.
  if (!FHasArchiveTimestampsV2V3) {
    BuildUnsignedAttributes(attrs);
    return;
  }
  // An archive time-stamp v2/v3 covers the unsigned attributes as they are.
  if (!HasOption(csoIgnoreDERReqInArchiveTimestamps)) SortDER(attrs);
  UpdateArchiveTimestamps(attrs);
}

// Archive time-stamps v2/v3 that were re-encoded replace their own
// attribute's value in place; new ones are appended.
void TElCMSSignature::UpdateArchiveTimestamps(TElPKCS7Attributes& Attributes) {
  for (auto& t : FValidationTimestamps) {
    TSBCMSTimestampType kind = t->GetTimestampType();
    // Time-stamps that are neither new nor re-encoded are skipped, so their stored bytes stay
    // untouched.
    if ((kind != cvtArchive2 && kind != cvtArchive3) || (!t->GetPendingInsertion() && !t->GetReencoded())) continue;
    ByteArray encoded = t->GetEncoded();
    const ByteArray type = TimestampTypeToOID(kind);
    if (t->GetReencoded()) {
      int32_t found = -1;
      for (int32_t i = 0; i < Attributes.GetCount() && found < 0; ++i) {
        ByteArray attrType = Attributes.GetAttributeType(i);
        if (!IsTimestampAttribute(attrType)) continue;
        const TElByteArrayList& values = *Attributes.GetValues(i);
        // The type alone does not identify the attribute, since several archive time-stamps may
        // share it. The token is therefore compared as well, against the first value, and the
        // search stops at the first match.
        if (Is(attrType, type) && !values.empty() && t->IsSameToken(values[0])) found = i;
      }
      if (found >= 0) {
        *Attributes.GetValues(found) = {encoded};
        // The raw sequence still holds the old encoding of this attribute, so it is emptied along
        // with the replaced value. A re-encoded time-stamp with no matching attribute is marked as
        // pending instead, and is appended below.
        Attributes.SetRawAttributeSequence(found, {});
      } else
        t->SetPendingInsertion(true);
    }
    if (t->GetPendingInsertion()) AddAttribute(Attributes, type, {encoded});
    // Both marks are cleared so that a repeated save changes nothing more. With three stored
    // attributes and one new time-stamp, the first save makes four and the second leaves four.
    t->SetPendingInsertion(false);
    t->SetReencoded(false);
  }
  // Runs after the loop because attributes replaced or appended there have no current raw sequence
  // yet.
  Attributes.PrepareRawSequences();
}

}  // namespace ovik

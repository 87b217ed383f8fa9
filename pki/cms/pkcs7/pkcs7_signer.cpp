#include "pki/cms/pkcs7/pkcs7_signer.h"

#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "pki/cms/cades/cms_oids.h"
#include "pki/cms/pkcs7/pkcs7_constants.h"
#include "pki/cms/pkcs7/pkcs7_tags.h"

namespace ovik {

using namespace pkcs7;

TElPKCS7Signer::TElPKCS7Signer()
    : FIssuer(std::make_unique<TElPKCS7Issuer>()),
      FAuthenticatedAttributes(std::make_unique<TElPKCS7Attributes>()),
      FUnauthenticatedAttributes(std::make_unique<TElPKCS7Attributes>()) {}

TElPKCS7Signer::~TElPKCS7Signer() = default;

void TElPKCS7Signer::ClearEncodings() {
  FVersion = 0;
  FIssuer->Clear();
  FDigestAlgorithm.clear();
  FDigestAlgorithmParams.clear();
  FAuthenticatedAttributes->Clear();
  FUnauthenticatedAttributes->Clear();
  FDigestEncryptionAlgorithm.clear();
  FDigestEncryptionAlgorithmParams.clear();
  FEncryptedDigest.clear();
  FEncodedAuthenticatedAttributes.clear();
  FSortedAuthenticatedAttributes.clear();
  FEncodedValue.clear();
  FEncodedSignerInfo.clear();
  FArchivalEncodedValue.clear();
}

void TElPKCS7Signer::Reset() {
  ClearEncodings();
  FWriteNullSignatureAlgorithmParams = true;
  FWriteNullDigestAlgorithmParams = true;
}

void TElPKCS7Signer::Assign(const TElPKCS7Signer* Source) {
  if (!Source || Source == this) return;
  FVersion = Source->FVersion;
  FIssuer->Assign(Source->FIssuer.get());
  FDigestAlgorithm = Source->FDigestAlgorithm;
  FDigestAlgorithmParams = Source->FDigestAlgorithmParams;
  FDigestEncryptionAlgorithm = Source->FDigestEncryptionAlgorithm;
  FDigestEncryptionAlgorithmParams = Source->FDigestEncryptionAlgorithmParams;
  FEncryptedDigest = Source->FEncryptedDigest;
  FEncodedAuthenticatedAttributes = Source->FEncodedAuthenticatedAttributes;
  FSortedAuthenticatedAttributes = Source->FSortedAuthenticatedAttributes;
  FEncodedValue = Source->FEncodedValue;
  FEncodedSignerInfo = Source->FEncodedSignerInfo;
  FArchivalEncodedValue = Source->FArchivalEncodedValue;
  FWriteNullSignatureAlgorithmParams = Source->FWriteNullSignatureAlgorithmParams;
  FWriteNullDigestAlgorithmParams = Source->FWriteNullDigestAlgorithmParams;
  Source->FAuthenticatedAttributes->AppendTo(FAuthenticatedAttributes.get());
  Source->FUnauthenticatedAttributes->AppendTo(FUnauthenticatedAttributes.get());
}

namespace {

ByteArray AttributesAsSet(const TElPKCS7Attributes* Attributes) {
  auto tag = TElASN1ConstrainedTag::CreateInstance();
  SaveAttributes(tag.get(), Attributes, 0x31);
  return tag->SaveToBytes();
}

ByteArray SortedAttributes(const TElPKCS7Attributes* Attributes) {
  TElPKCS7Attributes copy;
  Attributes->AppendTo(&copy);
  copy.RecalculateRawSequences();
  int64_t size = 0;
  copy.SaveToBuffer(nullptr, size);
  ByteArray out(static_cast<size_t>(size));
  if (!copy.SaveToBuffer(out.data(), size)) return {};
  out.resize(size_t(size));
  return out;
}

void Append(ByteArray& To, const TElASN1CustomTag* Tag) {
  ByteArray e = EncodingOf(Tag);
  To.insert(To.end(), e.begin(), e.end());
}

}  // namespace

ByteArray TElPKCS7Signer::GetEncodedAuthenticatedAttributes() {
  if (FEncodedAuthenticatedAttributes.empty())
    FEncodedAuthenticatedAttributes = AttributesAsSet(FAuthenticatedAttributes.get());
  return FEncodedAuthenticatedAttributes;
}

ByteArray TElPKCS7Signer::GetSortedAuthenticatedAttributes() {
  if (FSortedAuthenticatedAttributes.empty())
    FSortedAuthenticatedAttributes = SortedAttributes(FAuthenticatedAttributes.get());
  return FSortedAuthenticatedAttributes;
}

void TElPKCS7Signer::RecalculateAuthenticatedAttributes(bool Sort) {
  if (Sort) FAuthenticatedAttributes->RecalculateRawSequences();
  FEncodedAuthenticatedAttributes.clear();
  FSortedAuthenticatedAttributes.clear();
  GetEncodedAuthenticatedAttributes();
  GetSortedAuthenticatedAttributes();
}

void TElPKCS7Signer::RecalculateEncodedValue() {
  auto tag = TElASN1ConstrainedTag::CreateInstance();
  SaveSignerInfo(tag.get(), this);
  auto reread = TElASN1ConstrainedTag::CreateInstance();
  ByteArray der = tag->SaveToBytes();
  if (reread->LoadFromBufferSingle(der.data(), int64_t(der.size())) < 0) return;
  ProcessSignerInfo(reread->GetField(0), this);
}

int32_t ProcessSignerInfo(const TElASN1CustomTag* Tag, TElPKCS7Signer* Signer) {
  Signer->ClearEncodings();
  Signer->FEncodedSignerInfo = EncodingOf(Tag);
  const TElASN1ConstrainedTag* seq = AsC(Tag, 0x30);
  if (!seq || seq->GetCount() < 5) return SB_PKCS7_ERROR_INVALID_SIGNER_INFO;
  const TElASN1SimpleTag* version = AsS(Child(seq, 0), 0x02);
  if (!version) return SB_PKCS7_ERROR_INVALID_SIGNER_INFO;
  if (!IsVersion(version, 1) && !IsVersion(version, 3) && !IsVersion(version, 0))
    return SB_PKCS7_ERROR_INVALID_SIGNER_INFO_VERSION;
  ByteArray& archival = Signer->FArchivalEncodedValue;
  Append(archival, version);
  Signer->FEncodedValue = Signer->FEncodedSignerInfo;

  const TElASN1CustomTag* sid = Child(seq, 1);
  if (AsC(sid, 0x30)) {
    Signer->FVersion = 1;
    int32_t rc = ProcessIssuerAndSerialNumber(sid, Signer->FIssuer.get());
    if (rc != 0) return rc;
  } else if (const TElASN1SimpleTag* ski = AsS(sid, 0x80)) {
    Signer->FVersion = 3;
    Signer->FIssuer->SetSubjectKeyIdentifier(ski->GetContent());
    Signer->FIssuer->SetIdentifierKind(sikSubjectKeyIdentifier);
  } else {
    return -1;
  }
  Append(archival, sid);

  const TElASN1CustomTag* digestAlg = Child(seq, 2);
  int32_t rc = ProcessAlgorithmIdentifier(digestAlg, Signer->FDigestAlgorithm, Signer->FDigestAlgorithmParams);
  if (rc != 0) return rc;
  Signer->FWriteNullDigestAlgorithmParams = ChildCount(digestAlg) > 1;
  Append(archival, digestAlg);

  int32_t n = 3;
  if (const TElASN1ConstrainedTag* attrs = AsC(Child(seq, 3), 0xA0)) {
    // Signatures cover the DER of these attributes: anything else cannot verify.
    if (!IsDER(attrs)) return SB_PKCS7_ERROR_INVALID_ATTRIBUTES;
    rc = ProcessAttributes(attrs, Signer->FAuthenticatedAttributes.get());
    if (rc != 0) return rc;
    ByteArray enc = EncodingOf(attrs);
    enc[0] = 0x31;
    Signer->FEncodedAuthenticatedAttributes = std::move(enc);
    Signer->FSortedAuthenticatedAttributes = SortedAttributes(Signer->FAuthenticatedAttributes.get());
    n = 4;
    Append(archival, attrs);
  }

  const TElASN1CustomTag* sigAlg = Child(seq, n);
  rc = ProcessAlgorithmIdentifier(sigAlg, Signer->FDigestEncryptionAlgorithm,
                                  Signer->FDigestEncryptionAlgorithmParams);
  if (rc != 0) return rc;
  Signer->FWriteNullSignatureAlgorithmParams = ChildCount(sigAlg) > 1;
  Append(archival, sigAlg);
  ++n;

  const TElASN1SimpleTag* signature = AsS(Child(seq, n), 0x04);
  if (!signature) return SB_PKCS7_ERROR_INVALID_SIGNER_INFO;
  Signer->FEncryptedDigest = signature->GetContent();
  Append(archival, signature);
  ++n;

  if (const TElASN1ConstrainedTag* unsignedAttrs = AsC(Child(seq, n), 0xA1))
    return ProcessAttributes(unsignedAttrs, Signer->FUnauthenticatedAttributes.get());
  return 0;
}

void SaveSignerInfo(TElASN1ConstrainedTag* Tag, TElPKCS7Signer* Signer) {
  Tag->SetTagId(0x30);
  Tag->SetIndefiniteLength(false);
  const TElPKCS7Issuer* issuer = Signer->FIssuer.get();
  Signer->FVersion = issuer->GetIdentifierKind() == sikSubjectKeyIdentifier ? 3 : 1;
  AddVersion(Tag, uint8_t(Signer->FVersion));
  if (Signer->FVersion == 1)
    SaveIssuerAndSerialNumber(AddC(Tag, 0x30), issuer);
  else
    AddS(Tag, 0x80, issuer->GetSubjectKeyIdentifier());
  SaveAlgorithmIdentifier(AddC(Tag, 0x30), Signer->FDigestAlgorithm, {}, 0,
                          Signer->FWriteNullDigestAlgorithmParams);
  if (Signer->FAuthenticatedAttributes->GetCount() > 0) {
    TElASN1ConstrainedTag* attrs = AddC(Tag, 0x31);
    SaveAttributes(attrs, Signer->FAuthenticatedAttributes.get(), 0x31);
    attrs->SetTagId(0xA0);
  }
  SaveAlgorithmIdentifier(AddC(Tag, 0x30), Signer->FDigestEncryptionAlgorithm,
                          Signer->FDigestEncryptionAlgorithmParams, 0, Signer->FWriteNullSignatureAlgorithmParams);
  AddS(Tag, 0x04, Signer->FEncryptedDigest);
  if (Signer->FUnauthenticatedAttributes->GetCount() > 0) {
    TElASN1ConstrainedTag* attrs = AddC(Tag, 0x31);
    SaveAttributes(attrs, Signer->FUnauthenticatedAttributes.get(), 0x31);
    attrs->SetTagId(0xA1);
  }
}

int32_t ProcessSigners(const TElASN1CustomTag* Tag, TElPKCS7SignerList* List) {
  if (!Tag || !Tag->GetIsConstrained()) return SB_PKCS7_ERROR_INVALID_SIGNER_INFOS;
  if (!List) return SB_PKCS7_ERROR_INTERNAL_ERROR;
  for (int32_t i = 0; i < ChildCount(Tag); ++i) {
    int32_t rc = ProcessSignerInfo(Child(Tag, i), List->Append());
    if (rc != 0) return rc;
  }
  return 0;
}

void SaveSigners(TElASN1ConstrainedTag* Tag, const TElPKCS7SignerList& List) {
  Tag->SetTagId(0x31);
  for (const auto& s : List) SaveSignerInfo(AddC(Tag, 0x30), s.get());
}

int32_t ProcessIssuerAndSerialNumber(const TElASN1CustomTag* Tag, TElPKCS7Issuer* Issuer) {
  const TElASN1ConstrainedTag* seq = AsC(Tag, 0x30);
  if (!seq || seq->GetCount() < 2) return SB_PKCS7_ERROR_INVALID_ISSUER;
  const TElASN1ConstrainedTag* name = AsC(Child(seq, 0), 0x30);
  if (!name) return SB_PKCS7_ERROR_INVALID_ISSUER;
  TElRelativeDistinguishedName* rdn = Issuer->GetIssuer();
  for (int32_t k = 0; k < name->GetCount(); ++k) {
    const TElASN1ConstrainedTag* set = AsC(Child(name, k), 0x31);
    if (!set || set->GetCount() < 1) return SB_PKCS7_ERROR_INVALID_ISSUER;
    for (int32_t j = 0; j < set->GetCount(); ++j) {
      const TElASN1ConstrainedTag* atv = AsC(Child(set, j), 0x30);
      if (!atv || atv->GetCount() != 2) return SB_PKCS7_ERROR_INVALID_ISSUER;
      const TElASN1SimpleTag* oid = AsS(Child(atv, 0), 0x06);
      if (!oid) return SB_PKCS7_ERROR_INVALID_ISSUER;
      const TElASN1CustomTag* value = Child(atv, 1);
      int32_t idx;
      if (value->GetIsConstrained())
        idx = rdn->Add(oid->GetContent(), EncodingOf(value), 0x04);
      else
        idx = rdn->Add(oid->GetContent(), static_cast<const TElASN1SimpleTag*>(value)->GetContent(),
                       value->GetTagId());
      rdn->SetTag(idx, value->GetIsConstrained() ? 0x04 : value->GetTagId());
      rdn->SetGroup(idx, k);
    }
  }
  const TElASN1SimpleTag* serial = AsS(Child(seq, 1), 0x02);
  if (!serial) return SB_PKCS7_ERROR_INVALID_ISSUER;
  Issuer->SetSerialNumber(serial->GetContent());
  Issuer->SetIdentifierKind(sikIssuerAndSerialNumber);
  return 0;
}

void SaveIssuerAndSerialNumber(TElASN1ConstrainedTag* Tag, const TElPKCS7Issuer* Issuer) {
  Tag->SetTagId(0x30);
  TElASN1ConstrainedTag* name = AddC(Tag, 0x30);
  const TElRelativeDistinguishedName* rdn = Issuer->GetIssuer();
  TElASN1ConstrainedTag* set = nullptr;
  for (int32_t i = 0; i < rdn->GetCount(); ++i) {
    if (!set || rdn->GetGroup(i) != rdn->GetGroup(i - 1)) set = AddC(name, 0x31);
    TElASN1ConstrainedTag* atv = AddC(set, 0x30);
    AddS(atv, 0x06, rdn->GetOID(i));
    AddS(atv, rdn->GetTag(i), rdn->GetValue(i));
  }
  AddS(Tag, 0x02, Issuer->GetSerialNumber());
}

bool SignerContentTypeMatches(const TElPKCS7Signer& Signer, ByteSpan ContentType) {
  static const ByteArray kContentType = StrToOID("1.2.840.113549.1.9.3");
  const TElPKCS7Attributes* attrs = Signer.GetAuthenticatedAttributes();
  if (attrs->GetCount() == 0) return true;
  int32_t found = 0;
  for (int32_t i = 0; i < attrs->GetCount(); ++i) {
    if (attrs->GetAttributeType(i) != kContentType) continue;
    const TElByteArrayList* values = attrs->GetValues(i);
    if (!values || values->size() != 1 || ++found > 1) return false;
    uint8_t tag = 0;
    const ByteArray oid = ASN1StripTagHeader(values->front(), tag);
    if (tag != 0x06 || !std::ranges::equal(oid, ContentType)) return false;
  }
  return found == 1;
}

bool SignerHasOneMessageDigest(const TElPKCS7Signer& Signer) {
  const TElPKCS7Attributes* attrs = Signer.GetAuthenticatedAttributes();
  int32_t found = 0;
  for (int32_t i = 0; i < attrs->GetCount(); ++i) {
    if (!std::ranges::equal(attrs->GetAttributeType(i), SB_OID_CMS_MESSAGE_DIGEST)) continue;
    const TElByteArrayList* values = attrs->GetValues(i);
    if (!values || values->size() != 1 || ++found > 1) return false;
  }
  return found == 1;
}

}  // namespace ovik

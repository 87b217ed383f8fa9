#include "pki/cms/pkcs7/pkcs7_enveloped_data.h"

#include "crypto/algid/algorithm_identifier.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/cms/pkcs7/pkcs7_tags.h"

namespace ovik {

using namespace pkcs7;

TElPKCS7Recipient::TElPKCS7Recipient() : FIssuer(std::make_unique<TElPKCS7Issuer>()) {}
TElPKCS7Recipient::~TElPKCS7Recipient() = default;

TElPKCS7OriginatorAndRecipients::TElPKCS7OriginatorAndRecipients()
    : FOriginatorCertificates(std::make_unique<TElMemoryCertStorage>()) {}
TElPKCS7OriginatorAndRecipients::~TElPKCS7OriginatorAndRecipients() = default;

int32_t TElPKCS7OriginatorAndRecipients::ReadFront(const TElASN1CustomTag* Seq, int32_t& P, int32_t Bad) {
  P = 1;
  if (AsC(Child(Seq, 1), 0xA0)) {
    int32_t rc = ProcessOriginatorInfo(Child(Seq, 1), FOriginatorCertificates.get(), &FOriginatorCRLs);
    if (rc != 0) return rc;
    P = 2;
  }
  if (!Child(Seq, P)) return Bad;
  return ProcessRecipientInfos(Child(Seq, P), &FRecipients);
}

void TElPKCS7OriginatorAndRecipients::WriteFront(TElASN1ConstrainedTag* Seq) {
  if (FOriginatorCertificates->GetCount() > 0 || !FOriginatorCRLs.empty())
    SaveOriginatorInfo(AddC(Seq, 0xA0), FOriginatorCertificates.get(), &FOriginatorCRLs);
  SaveRecipientInfos(AddC(Seq, 0x31), FRecipients);
}

TElPKCS7EnvelopedData::TElPKCS7EnvelopedData(TElPKCS7Message* Owner)
    : FMessage(Owner),
      FEncryptedContent(std::make_unique<TElPKCS7EncryptedContent>()),
      FUnprotectedAttributes(std::make_unique<TElPKCS7Attributes>()) {}

TElPKCS7EnvelopedData::~TElPKCS7EnvelopedData() = default;

void TElPKCS7EnvelopedData::Clear() {
  FRecipients.Clear();
  FOriginatorCertificates->Clear();
  FOriginatorCRLs.clear();
  FUnprotectedAttributes->SetCount(0);
}

namespace {

// Writes the content SEQUENCE that Save appends, alone.
template <typename SaveFn>
bool SaveBare(SaveFn Save, void* Buffer, int64_t& Size) {
  auto scratch = TElASN1ConstrainedTag::CreateInstance();
  Save(scratch.get());
  TElASN1CustomTag* seq = scratch->GetField(0);
  if (!seq) return false;
  return seq->SaveToBuffer(Buffer, Size);
}

}  // namespace

bool TElPKCS7EnvelopedData::SaveToBuffer(void* Buffer, int64_t& Size) {
  if (!FMessage) return false;
  return SaveBare([this](TElASN1ConstrainedTag* t) { FMessage->SaveEnvelopedData(t); }, Buffer, Size);
}

TElPKCS7EncryptedData::TElPKCS7EncryptedData(TElPKCS7Message* Owner)
    : FMessage(Owner), FEncryptedContent(std::make_unique<TElPKCS7EncryptedContent>()) {}
TElPKCS7EncryptedData::~TElPKCS7EncryptedData() = default;

TElPKCS7AuthEnvelopedData::TElPKCS7AuthEnvelopedData(TElPKCS7Message* Owner)
    : FMessage(Owner),
      FEncryptedContent(std::make_unique<TElPKCS7EncryptedContent>()),
      FAuthenticatedAttributes(std::make_unique<TElPKCS7Attributes>()),
      FUnauthenticatedAttributes(std::make_unique<TElPKCS7Attributes>()) {}

TElPKCS7AuthEnvelopedData::~TElPKCS7AuthEnvelopedData() = default;

TElASN1DataSource* TElPKCS7AuthEnvelopedData::GetMacDataSource() {
  if (!FMacDataSource) FMacDataSource = std::make_unique<TElASN1DataSource>();
  return FMacDataSource.get();
}

ByteArray TElPKCS7AuthEnvelopedData::GetEncodedAuthenticatedAttributes() const {
  auto tag = TElASN1ConstrainedTag::CreateInstance();
  SaveAttributes(tag.get(), FAuthenticatedAttributes.get(), 0x31);
  return tag->SaveToBytes();
}

bool TElPKCS7AuthEnvelopedData::SaveToBuffer(void* Buffer, int64_t& Size) {
  if (!FMessage) return false;
  return SaveBare([this](TElASN1ConstrainedTag* t) { FMessage->SaveAuthEnvelopedData(t); }, Buffer, Size);
}

// --- shared pieces ------------------------------------------------------------------

int32_t ProcessRecipientInfos(const TElASN1CustomTag* Tag, TElPKCS7RecipientList* List) {
  if (!AsC(Tag, 0x31)) return SB_PKCS7_ERROR_INVALID_RECIPIENT_INFOS;
  for (int32_t i = 0; i < ChildCount(Tag); ++i) {
    int32_t rc = ProcessRecipientInfo(Child(Tag, i), List->Append());
    if (rc != 0) return rc;
  }
  return 0;
}

const char* PKCS7RecipientKindName(TSBPKCS7RecipientKind Kind) {
  switch (Kind) {
    case rkKeyTransport: return "key transport";
    case rkKeyTransportByKeyIdentifier: return "key identifier";
    case rkKeyAgreement: return "key agreement";
    case rkKEK: return "KEK";
    case rkPassword: return "password";
    default: return "other";
  }
}

namespace {

// KeyTransRecipientInfo is the untagged choice, version 2 when it names the
// recipient by key identifier; the others are [1] to [4].
TSBPKCS7RecipientKind RecipientKindOf(const TElASN1CustomTag* Tag) {
  if (AsC(Tag, 0xA1)) return rkKeyAgreement;
  if (AsC(Tag, 0xA2)) return rkKEK;
  if (AsC(Tag, 0xA3)) return rkPassword;
  if (AsC(Tag, 0xA4)) return rkOther;
  if (AsC(Tag, 0x30) && IsVersion(AsS(Child(Tag, 0), 0x02), 2)) return rkKeyTransportByKeyIdentifier;
  return rkKeyTransport;
}

}  // namespace

int32_t ProcessRecipientInfo(const TElASN1CustomTag* Tag, TElPKCS7Recipient* Recipient) {
  Recipient->FKind = RecipientKindOf(Tag);
  if (Recipient->FKind != rkKeyTransport) {
    Recipient->FEncoded = EncodingOf(Tag);
    return 0;
  }
  const TElASN1ConstrainedTag* seq = AsC(Tag, 0x30);
  if (!seq || seq->GetCount() < 4) return SB_PKCS7_ERROR_INVALID_RECIPIENT_INFO;
  const TElASN1SimpleTag* version = AsS(Child(seq, 0), 0x02);
  if (!version) return SB_PKCS7_ERROR_INVALID_RECIPIENT_INFO;
  if (!IsVersion(version, 0)) return SB_PKCS7_ERROR_INVALID_RECIPIENT_INFO_VERSION;
  int32_t rc = ProcessIssuerAndSerialNumber(Child(seq, 1), Recipient->FIssuer.get());
  if (rc != 0) return rc;
  const TElASN1CustomTag* alg = Child(seq, 2);
  rc = ProcessAlgorithmIdentifier(alg, Recipient->FKeyEncryptionAlgorithm, Recipient->FKeyEncryptionAlgorithmParams);
  if (rc != 0) return rc;
  Recipient->FKeyEncryptionAlgorithmIdentifier.reset();
  try {
    Recipient->FKeyEncryptionAlgorithmIdentifier =
        TElAlgorithmIdentifier::CreateFromTag(static_cast<const TElASN1ConstrainedTag*>(alg));
  } catch (const std::exception&) {
    // An algorithm the identifier classes do not know: the OID and
    // parameters stay readable, the decryptor reports it.
    DefaultExceptionHandler();
  }
  const TElASN1SimpleTag* key = AsS(Child(seq, 3), 0x04);
  if (!key) return SB_PKCS7_ERROR_INVALID_ENCRYPTED_KEY;
  Recipient->FEncryptedKey = key->GetContent();
  return 0;
}

int32_t ProcessOriginatorInfo(const TElASN1CustomTag* Tag, TElMemoryCertStorage* Certificates,
                              TElPKCS7CRLList* CRLs) {
  if (!AsC(Tag, 0xA0)) return SB_PKCS7_ERROR_INVALID_ORIGINATOR_INFO;
  for (int32_t i = 0; i < ChildCount(Tag); ++i) {
    const TElASN1CustomTag* item = Child(Tag, i);
    try {
      if (AsC(item, 0xA0))
        ProcessCertificates(item, Certificates);
      else if (AsC(item, 0xA1))
        ProcessCRLs(item, CRLs, nullptr);
    } catch (const std::exception&) {
      DefaultExceptionHandler();
    }
  }
  return 0;
}

int32_t ProcessEncryptedContentInfo(const TElASN1CustomTag* Tag, TElPKCS7EncryptedContent* Content) {
  const TElASN1ConstrainedTag* seq = AsC(Tag, 0x30);
  if (!seq || seq->GetCount() < 3) return SB_PKCS7_ERROR_INVALID_ENCRYPTED_CONTENT_INFO;
  const TElASN1SimpleTag* type = AsS(Child(seq, 0), 0x06);
  if (!type) return SB_PKCS7_ERROR_INVALID_ENCRYPTED_CONTENT_INFO;
  Content->SetContentType(type->GetContent());
  ByteArray oid, params;
  int32_t rc = ProcessAlgorithmIdentifier(Child(seq, 1), oid, params);
  if (rc != 0) return rc;
  Content->SetContentEncryptionAlgorithm(oid);
  Content->SetContentEncryptionAlgorithmParams(params);
  Content->ClearEncryptedContentParts();
  const TElASN1CustomTag* body = Child(seq, 2);
  if (AsC(body, 0xA0)) {
    for (int32_t i = 0; i < ChildCount(body); ++i) {
      const TElASN1SimpleTag* chunk = AsS(Child(body, i), 0x04);
      if (!chunk) return SB_PKCS7_ERROR_INVALID_ENCRYPTED_CONTENT_INFO;
      Content->AddEncryptedContentPart(chunk->GetDataSource());
    }
    Content->SetUseImplicitContentEncoding(false);
  } else if (const TElASN1SimpleTag* implicit = AsS(body, 0x80)) {
    Content->AddEncryptedContentPart(implicit->GetDataSource());
    // Written back in the form it came in.
    Content->SetUseImplicitContentEncoding(true);
  } else {
    return SB_PKCS7_ERROR_INVALID_ENCRYPTED_CONTENT_INFO;
  }
  return 0;
}

void SaveRecipientInfos(TElASN1ConstrainedTag* Tag, const TElPKCS7RecipientList& List) {
  Tag->SetTagId(0x31);
  for (const auto& r : List) {
    if (r->GetKind() == rkKeyTransport) SaveRecipientInfo(AddC(Tag, 0x30), r.get());
    else AddRaw(Tag, r->GetEncoded());
  }
}

void SaveRecipientInfo(TElASN1ConstrainedTag* Tag, const TElPKCS7Recipient* Recipient) {
  Tag->SetTagId(0x30);
  AddVersion(Tag, 0);
  SaveIssuerAndSerialNumber(AddC(Tag, 0x30), Recipient->GetIssuer());
  SaveAlgorithmIdentifier(AddC(Tag, 0x30), Recipient->GetKeyEncryptionAlgorithm(),
                          Recipient->GetKeyEncryptionAlgorithmParams(), 0, true);
  AddS(Tag, 0x04, Recipient->GetEncryptedKey());
}

void SaveOriginatorInfo(TElASN1ConstrainedTag* Tag, TElMemoryCertStorage* Certificates,
                        const TElPKCS7CRLList* CRLs) {
  Tag->SetTagId(0xA0);
  if (Certificates->GetCount() > 0) SaveCertificates(Certificates, AddC(Tag, 0xA0));
  if (!CRLs->empty()) SaveCRLs(CRLs, nullptr, AddC(Tag, 0xA1));
}

void SaveEncryptedContentInfo(TElASN1ConstrainedTag* Tag, TElPKCS7EncryptedContent* Content, bool UndefSize) {
  Tag->SetTagId(0x30);
  Tag->SetIndefiniteLength(UndefSize);
  AddS(Tag, 0x06, Content->GetContentType());
  SaveAlgorithmIdentifier(AddC(Tag, 0x30), Content->GetContentEncryptionAlgorithm(),
                          Content->GetContentEncryptionAlgorithmParams(), 0, true);
  TElASN1SimpleTag* body = Content->GetUseImplicitContentEncoding()
                               ? AddS(Tag, 0x80, {})
                               : AddS(AddC(Tag, 0xA0, UndefSize), 0x04, {});
  Content->Parts().WriteTo(body);
}

// --- content readers and writers of the message ---------------------------------------

int32_t TElPKCS7Message::ProcessEnvelopedData(const TElASN1CustomTag* Content) {
  TElPKCS7EnvelopedData* ed = FEnvelopedData.get();
  const TElASN1ConstrainedTag* seq = AsC(Content, 0x30);
  if (!seq || seq->GetCount() < 3) return SB_PKCS7_ERROR_INVALID_ENVELOPED_DATA;
  const TElASN1SimpleTag* version = AsS(Child(seq, 0), 0x02);
  if (!version) return SB_PKCS7_ERROR_INVALID_ENVELOPED_DATA;
  // 0, or 2 to 4 by the recipient kinds and originator forms the message holds.
  ByteArray v = IntegerContent(version);
  if (v.size() != 1 || v[0] == 1 || v[0] > 4) return SB_PKCS7_ERROR_INVALID_ENVELOPED_DATA_VERSION;
  ed->FVersion = v[0];
  int32_t p = 1;
  int32_t rc = ed->ReadFront(seq, p, SB_PKCS7_ERROR_INVALID_ENVELOPED_DATA);
  if (rc != 0) return rc;
  ++p;
  if (!AsC(Child(seq, p), 0x30)) return SB_PKCS7_ERROR_INVALID_ENVELOPED_DATA;
  rc = ProcessEncryptedContentInfo(Child(seq, p), ed->GetEncryptedContent());
  if (rc != 0) return rc;
  ++p;
  if (const TElASN1CustomTag* attrs = Child(seq, p)) {
    if (!AsC(attrs, 0xA1)) return SB_PKCS7_ERROR_INVALID_ENVELOPED_DATA;
    return ProcessAttributes(attrs, ed->GetUnprotectedAttributes());
  }
  return 0;
}

int32_t TElPKCS7Message::ProcessEncryptedData(const TElASN1CustomTag* Content) {
  const TElASN1ConstrainedTag* seq = AsC(Content, 0x30);
  if (!seq || seq->GetCount() != 2) return SB_PKCS7_ERROR_INVALID_ENCRYPTED_DATA;
  const TElASN1SimpleTag* version = AsS(Child(seq, 0), 0x02);
  if (!version) return SB_PKCS7_ERROR_INVALID_ENCRYPTED_DATA;
  if (!IsVersion(version, 0)) return SB_PKCS7_ERROR_INVALID_ENCRYPTED_DATA_VERSION;
  if (!AsC(Child(seq, 1))) return SB_PKCS7_ERROR_INVALID_ENCRYPTED_DATA;
  return ProcessEncryptedContentInfo(Child(seq, 1), FEncryptedData->GetEncryptedContent());
}

int32_t TElPKCS7Message::ProcessAuthEnvelopedData(const TElASN1CustomTag* Content) {
  constexpr int32_t bad = SB_PKCS7_ERROR_INVALID_AUTH_ENVELOPED_DATA;
  TElPKCS7AuthEnvelopedData* ad = FAuthEnvelopedData.get();
  const TElASN1ConstrainedTag* seq = AsC(Content, 0x30);
  if (!seq || seq->GetCount() < 1) return bad;
  const TElASN1SimpleTag* version = AsS(Child(seq, 0), 0x02);
  if (!version) return bad;
  if (!IsVersion(version, 0)) return SB_PKCS7_ERROR_INVALID_AUTH_ENVELOPED_DATA_VERSION;
  if (seq->GetCount() < 2) return bad;
  int32_t p = 1;
  int32_t rc = ad->ReadFront(seq, p, bad);
  if (rc != 0) return rc;
  if (!AsC(Child(seq, p + 1))) return bad;
  rc = ProcessEncryptedContentInfo(Child(seq, p + 1), ad->GetEncryptedContent());
  if (rc != 0) return rc;
  int32_t q = p + 2;
  if (!Child(seq, q)) return bad;
  if (AsC(Child(seq, q), 0xA1)) {
    rc = ProcessAttributes(Child(seq, q), ad->GetAuthenticatedAttributes());
    if (rc != 0) return rc;
    ++q;
  }
  const TElASN1SimpleTag* mac = AsS(Child(seq, q), 0x04);
  if (!mac) return bad;
  ad->SetMac(mac->GetContent());
  if (const TElASN1CustomTag* unauth = Child(seq, q + 1)) {
    if (!AsC(unauth, 0xA2)) return bad;
    return ProcessAttributes(unauth, ad->GetUnauthenticatedAttributes());
  }
  return 0;
}

namespace {

void SaveRetaggedAttributes(TElASN1ConstrainedTag* Parent, const TElPKCS7Attributes* Attributes, uint8_t Id) {
  TElASN1ConstrainedTag* t = AddC(Parent, 0x31);
  SaveAttributes(t, Attributes, 0x31);
  t->SetTagId(Id);
}

}  // namespace

void TElPKCS7Message::SaveEnvelopedData(TElASN1ConstrainedTag* Tag) {
  TElPKCS7EnvelopedData* ed = FEnvelopedData.get();
  TElASN1ConstrainedTag* seq = AddC(Tag, 0x30, FUseUndefSize);
  AddVersion(seq, ed->GetVersion());
  ed->WriteFront(seq);
  SaveEncryptedContentInfo(AddC(seq, 0x30), ed->GetEncryptedContent(), FUseUndefSize);
  if (ed->GetUnprotectedAttributes()->GetCount() > 0)
    SaveRetaggedAttributes(seq, ed->GetUnprotectedAttributes(), 0xA1);
}

void TElPKCS7Message::SaveEncryptedData(TElASN1ConstrainedTag* Tag) {
  TElASN1ConstrainedTag* seq = AddC(Tag, 0x30, FUseUndefSize);
  AddVersion(seq, FEncryptedData->GetVersion());
  SaveEncryptedContentInfo(AddC(seq, 0x30), FEncryptedData->GetEncryptedContent(), FUseUndefSize);
}

void TElPKCS7Message::SaveAuthEnvelopedData(TElASN1ConstrainedTag* Tag) {
  TElPKCS7AuthEnvelopedData* ad = FAuthEnvelopedData.get();
  TElASN1ConstrainedTag* seq = AddC(Tag, 0x30, FUseUndefSize);
  AddVersion(seq, ad->GetVersion());
  ad->WriteFront(seq);
  SaveEncryptedContentInfo(AddC(seq, 0x30), ad->GetEncryptedContent(), FUseUndefSize);
  if (ad->GetAuthenticatedAttributes()->GetCount() > 0)
    SaveRetaggedAttributes(seq, ad->GetAuthenticatedAttributes(), 0xA1);
  TElASN1SimpleTag* mac = AddS(seq, 0x04, ad->GetMac());
  if (ad->HasMacDataSource()) ad->GetMacDataSource()->Clone(*mac->GetDataSource());
  if (ad->GetUnauthenticatedAttributes()->GetCount() > 0)
    SaveRetaggedAttributes(seq, ad->GetUnauthenticatedAttributes(), 0xA2);
}

}  // namespace ovik

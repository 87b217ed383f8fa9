#include "pki/cms/pkcs7/pkcs7_signed_enveloped.h"

#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/cms/pkcs7/pkcs7_tags.h"

namespace ovik {

using namespace pkcs7;

TElPKCS7SignedAndEnvelopedData::TElPKCS7SignedAndEnvelopedData(TElPKCS7Message* Owner)
    : FMessage(Owner), FEncryptedContent(std::make_unique<TElPKCS7EncryptedContent>()) {}
TElPKCS7SignedAndEnvelopedData::~TElPKCS7SignedAndEnvelopedData() = default;

TElPKCS7AuthenticatedData::TElPKCS7AuthenticatedData()
    : FAuthenticatedAttributes(std::make_unique<TElPKCS7Attributes>()),
      FUnauthenticatedAttributes(std::make_unique<TElPKCS7Attributes>()) {}
TElPKCS7AuthenticatedData::~TElPKCS7AuthenticatedData() = default;

ByteArray TElPKCS7AuthenticatedData::GetEncodedAuthenticatedAttributes() {
  if (FEncodedAuthenticatedAttributes.empty()) {
    auto tag = TElASN1ConstrainedTag::CreateInstance();
    SaveAttributes(tag.get(), FAuthenticatedAttributes.get(), 0x31);
    FEncodedAuthenticatedAttributes = tag->SaveToBytes();
  }
  return FEncodedAuthenticatedAttributes;
}

void TElPKCS7AuthenticatedData::RecalculateAuthenticatedAttributes() {
  FEncodedAuthenticatedAttributes.clear();
  GetEncodedAuthenticatedAttributes();
}

bool ProcessEncapsulatedContentInfo(const TElASN1CustomTag* Tag, TElPKCS7AuthenticatedData* Target, bool ReadOnly,
                                    ByteArray& ContentType) {
  // The signed-data reader keeps the raw constructed content besides; here
  // only the parts matter.
  TElPKCS7SignedData scratch;
  if (!ProcessEncapsulatedContentInfo(Tag, &scratch, ReadOnly, ContentType)) return false;
  for (int32_t i = 0; i < scratch.GetContentPartCount(); ++i) Target->AddContentPart(scratch.GetContentPart(i));
  return true;
}

int32_t TElPKCS7Message::ProcessSignedAndEnvelopedData(const TElASN1CustomTag* Content) {
  constexpr int32_t bad = SB_PKCS7_ERROR_INVALID_SIGNED_AND_ENVELOPED_DATA;
  TElPKCS7SignedAndEnvelopedData* sed = FSignedAndEnvelopedData.get();
  sed->FSets.FEncodedCertificates.clear();
  sed->FSets.FEncodedCRLs.clear();
  const TElASN1ConstrainedTag* seq = AsC(Content, 0x30);
  if (!seq || seq->GetCount() < 5) return bad;
  const TElASN1SimpleTag* version = AsS(Child(seq, 0), 0x02);
  if (!version) return bad;
  if (!IsVersion(version, 1)) return SB_PKCS7_ERROR_INVALID_SIGNED_AND_ENVELOPED_DATA_VERSION;
  if (!AsC(Child(seq, 1), 0x31)) return bad;
  int32_t rc = ProcessRecipientInfos(Child(seq, 1), &sed->Recipients());
  if (rc != 0) return rc;
  if (!AsC(Child(seq, 3))) return bad;
  rc = ProcessEncryptedContentInfo(Child(seq, 3), sed->GetEncryptedContent());
  if (rc != 0) return rc;
  int32_t i = 4;
  if (!AsC(Child(seq, i))) return bad;
  try {
    i = sed->FSets.Read(seq, i);
  } catch (const std::exception&) {
    DefaultExceptionHandler();
    return bad;
  }
  const TElASN1ConstrainedTag* signers = AsC(Child(seq, i), 0x31);
  if (!signers) return bad;
  return ProcessSigners(signers, &sed->FSigners);
}

void TElPKCS7Message::SaveSignedAndEnvelopedData(TElASN1ConstrainedTag* Tag) {
  TElPKCS7SignedAndEnvelopedData* sed = FSignedAndEnvelopedData.get();
  TElASN1ConstrainedTag* seq = AddC(Tag, 0x30, FUseUndefSize);
  AddVersion(seq, sed->GetVersion());
  SaveRecipientInfos(AddC(seq, 0x31), sed->Recipients());
  SaveDigestAlgorithms(AddC(seq, 0x31), sed->FSigners, true);
  SaveEncryptedContentInfo(AddC(seq, 0x30), sed->GetEncryptedContent(), FUseUndefSize);
  sed->FSets.Write(seq);
  SaveSigners(AddC(seq, 0x31), sed->FSigners);
}

int32_t TElPKCS7Message::ProcessAuthenticatedData(const TElASN1CustomTag* Content) {
  constexpr int32_t bad = SB_PKCS7_ERROR_INVALID_AUTHENTICATED_DATA;
  TElPKCS7AuthenticatedData* ad = FAuthenticatedData.get();
  const TElASN1ConstrainedTag* seq = AsC(Content, 0x30);
  if (!seq || seq->GetCount() < 1) return bad;
  const TElASN1SimpleTag* version = AsS(Child(seq, 0), 0x02);
  if (!version) return bad;
  if (!IsVersion(version, 0)) return SB_PKCS7_ERROR_INVALID_AUTHENTICATED_DATA_VERSION;
  int32_t p = 1;
  int32_t rc = ad->ReadFront(seq, p, bad);
  if (rc != 0) return rc;
  if (!Child(seq, p + 1)) return bad;
  rc = ProcessAlgorithmIdentifier(Child(seq, p + 1), ad->FMacAlgorithm, ad->FMacAlgorithmParams);
  if (rc != 0) return rc;
  int32_t q = p + 2;
  if (!Child(seq, q)) return bad;
  if (Child(seq, q)->GetTagId() == 0xA1) {
    rc = ProcessAlgorithmIdentifier(Child(seq, q), ad->FDigestAlgorithm, ad->FDigestAlgorithmParams, true);
    if (rc != 0) return rc;
    ++q;
  }
  if (!AsC(Child(seq, q))) return bad;
  ad->ClearContentParts();
  ByteArray type;
  if (!ProcessEncapsulatedContentInfo(Child(seq, q), ad, TreeReadOnly(), type)) return bad;
  ad->FContentType = std::move(type);
  ++q;
  if (!Child(seq, q)) return bad;
  if (AsC(Child(seq, q), 0xA2)) {
    rc = ProcessAttributes(Child(seq, q), ad->GetAuthenticatedAttributes());
    if (rc != 0) return rc;
    ++q;
  }
  const TElASN1SimpleTag* mac = AsS(Child(seq, q), 0x04);
  if (!mac) return bad;
  ad->FMac = mac->GetContent();
  if (const TElASN1CustomTag* unauth = Child(seq, q + 1)) {
    if (!AsC(unauth, 0xA3)) return bad;
    return ProcessAttributes(unauth, ad->GetUnauthenticatedAttributes());
  }
  return 0;
}

void TElPKCS7Message::SaveAuthenticatedData(TElASN1ConstrainedTag* Tag) {
  TElPKCS7AuthenticatedData* ad = FAuthenticatedData.get();
  TElASN1ConstrainedTag* seq = AddC(Tag, 0x30, FUseUndefSize);
  AddVersion(seq, ad->FVersion);
  ad->WriteFront(seq);
  SaveAlgorithmIdentifier(AddC(seq, 0x30), ad->FMacAlgorithm, {}, 0, true);
  bool attrs = ad->GetAuthenticatedAttributes()->GetCount() > 0;
  if (attrs) SaveAlgorithmIdentifier(AddC(seq, 0xA1), ad->FDigestAlgorithm, {}, 0xA1, true);
  TElASN1ConstrainedTag* eci = AddC(seq, 0x30);
  AddS(eci, 0x06, ad->FContentType);
  TElASN1ConstrainedTag* wrapper = AddC(eci, 0xA0);
  if (ad->GetContentPartCount() > 1) {
    TElASN1ConstrainedTag* segments = AddC(wrapper, 0x24);
    for (int32_t i = 0; i < ad->GetContentPartCount(); ++i)
      ad->GetContentPart(i)->Clone(*AddS(segments, 0x04, {})->GetDataSource());
  } else {
    ad->GetDataSource()->Clone(*AddS(wrapper, 0x04, {})->GetDataSource());
  }
  if (attrs) {
    TElASN1ConstrainedTag* t = AddC(seq, 0x31);
    SaveAttributes(t, ad->GetAuthenticatedAttributes(), 0x31);
    t->SetTagId(0xA2);
  }
  AddS(seq, 0x04, ad->FMac);
  if (ad->GetUnauthenticatedAttributes()->GetCount() > 0) {
    TElASN1ConstrainedTag* t = AddC(seq, 0x31);
    SaveAttributes(t, ad->GetUnauthenticatedAttributes(), 0x31);
    t->SetTagId(0xA3);
  }
}

}  // namespace ovik

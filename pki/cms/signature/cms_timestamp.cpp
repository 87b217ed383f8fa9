/*
 * Opens a time-stamp token, checks its imprint against the data it covers, and rebuilds its
 * encoding after changes. Loading goes through LoadMessage, which accepts a bare token or a whole
 * response, then fills the certificate, CRL and OCSP stores, the signatures and the TSTInfo.
 * Validate takes the hash algorithm and expected digest from the TSTInfo and has CoveredDigest
 * compute the actual one, chosen by the kind of owner and the time-stamp type. Update starts from
 * the stored encoding and puts the current stores and signer infos into it, so edits to them do
 * not show in GetEncoded until it has run.
 */
#include "pki/cms/signature/cms_timestamp.h"

#include <algorithm>

#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "crypto/front/hash_function.h"
#include "pki/cms/cades/cms_der.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/cms/signature/cms_ats_hash_index.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/x509/crl.h"

namespace ovik {

namespace {


[[noreturn]] void RaiseInvalidToken(int32_t Code) {
  throw EElCMSError(SB_CMS_ERROR_INVALID_TSP_CMS, "Invalid TSP CMS (error " + std::to_string(Code) + ")");
}

// TimeStampResp ::= SEQUENCE { status PKIStatusInfo, timeStampToken }: the
// token's encoding when Element has that shape.
bool TokenOfResponse(const TElASN1CustomTag* Element, ByteArray& Token) {
  // Both fields must be SEQUENCEs, which keeps a plain ContentInfo from passing, since its first
  // field is an OID. A response that carries just a status has one field and is refused too.
  if (!Element->CheckType(0x30, true)) return false;
  auto* seq = static_cast<const TElASN1ConstrainedTag*>(Element);
  if (seq->GetCount() != 2 || !seq->GetField(0)->CheckType(0x30, true) || !seq->GetField(1)->CheckType(0x30, true))
    return false;
  Token = seq->GetField(1)->SaveToBytes();
  return !Token.empty();
}

}  // namespace

TElCMSTimestamp::TElCMSTimestamp(TElCMSNode* Owner)
    : FOwner(Owner),
      FCertificates(std::make_unique<TElMemoryCertStorage>()),
      FCRLs(std::make_unique<TElMemoryCRLStorage>()),
      FOCSPs(std::make_unique<TElOCSPResponseStorage>()) {}

TElCMSTimestamp::TElCMSTimestamp(TElCMSNode* Owner, ByteSpan Data) : TElCMSTimestamp(Owner) {
  // Loading comes first, so FData is set for data that loaded. It keeps the bytes as given,
  // including a response wrapper, until Update replaces them.
  Load(Data);
  FData = ToByteArray(Data);
}

std::unique_ptr<TElCMSTimestamp> TElCMSTimestamp::CreateUnloaded(TElCMSNode* Owner, ByteSpan Data,
                                                                 const std::string& Error) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<TElCMSTimestamp> t(new TElCMSTimestamp(Owner));
  t->FData = ToByteArray(Data);
  // The text must not be empty, because Validate recognises an unloaded token by a non-empty
  // FLoadError.
  t->FLoadError = Error.empty() ? "Invalid TSP CMS" : Error;
  t->FValidationDetails = t->FLoadError;
  t->FValidity = 1;
  return t;
}

TElCMSTimestamp::~TElCMSTimestamp() { ClearSignatures(); }

std::unique_ptr<TElPKCS7Message> TElCMSTimestamp::LoadMessage(ByteSpan Data, ByteArray& Token) {
  // One element and nothing after it, in either form.
  TElASN1ConstrainedTag tag;
  if (!tag.LoadFromBuffer(Data) || tag.GetCount() != 1) RaiseInvalidToken(SB_PKCS7_ERROR_INVALID_ASN_DATA);
  auto message = std::make_unique<TElPKCS7Message>();
  message->SetNoOuterContentInfo(false);
  message->SetContentType(pckSignedData);
  int32_t rc = message->LoadFromBuffer(Data);
  Token = ToByteArray(Data);
  if (rc != 0) {
    ByteArray inner;
    // If the data does not have the shape of a response either, the error reported is the one from
    // the first attempt.
    if (!TokenOfResponse(tag.GetField(0), inner)) RaiseInvalidToken(rc);
    // The retry uses a new object, so nothing from the failed load is carried over.
    message = std::make_unique<TElPKCS7Message>();
    message->SetContentType(pckSignedData);
    rc = message->LoadFromBuffer(inner);
    if (rc != 0) RaiseInvalidToken(rc);
    // From here on the token means the inner encoding, without the response's status.
    Token = std::move(inner);
  }
  // A token is signed data; anything else loaded is no token.
  if (message->GetContentType() != pckSignedData || !message->GetSignedData())
    RaiseInvalidToken(SB_PKCS7_ERROR_UNKNOWN_DATA_TYPE);
  return message;
}

void TElCMSTimestamp::Load(ByteSpan Data) {
  ByteArray token;
  std::unique_ptr<TElPKCS7Message> message = LoadMessage(Data, token);
  TElPKCS7SignedData* data = message->GetSignedData();
  // The stores are emptied before they are filled, so they end up with the validation data of this
  // token alone.
  FCertificates->Clear();
  data->GetCertificates()->ExportTo(FCertificates.get());
  FCRLs->Clear();
  for (const TElPKCS7CRLRef& crl : *data->GetCRLs()) FCRLs->Add(crl.get());
  FOCSPs->Clear();
  data->GetOCSPs()->ExportTo(FOCSPs.get());
  ClearSignatures();
  for (int32_t i = 0; i < data->GetSignerCount(); ++i)
    FSignatures.push_back(TElCMSSignature::CreateFromSigner(this, data->GetSigner(i)));
  // These are the bytes of the TSTInfo. IsSameToken compares them, and a time-stamp owned by this
  // one is checked against their hash.
  FTokenContent = data->GetContent();
  // The reader gets the bare token, also when Data was a whole response.
  ParseTSPInfo(token);
  FReencoded = false;
}

void TElCMSTimestamp::ParseTSPInfo(ByteSpan Token) {
  // The reader is a registered factory; with none registered, loading fails with the same error as
  // for a malformed token.
  TElMessageTimestampFactory factory = GetMessageTimestampFactory();
  if (!factory) RaiseInvalidToken(SB_MESSAGE_TIMESTAMP_NOT_PARSED);
  FTSPInfo = factory();
  int32_t rc = FTSPInfo->ParseCMS(Token);
  if (rc != 0) RaiseInvalidToken(rc);
}

void TElCMSTimestamp::Update() {
  ByteArray token;
  std::unique_ptr<TElPKCS7Message> message = LoadMessage(FData, token);
  TElPKCS7SignedData* data = message->GetSignedData();
  // Signatures and signer infos are paired by index below, so their counts must agree.
  if (data->GetSignerCount() != GetSignatureCount())
    RaiseCMSError(SB_CMS_ERROR_INCONSISTENT_TIMESTAMP, "Inconsistent timestamp state");
  data->GetCertificates()->Clear();
  FCertificates->ExportTo(data->GetCertificates());
  data->GetCRLs()->clear();
  for (int32_t i = 0; i < FCRLs->GetCount(); ++i) {
    // The message gets its own copy of each CRL, so it shares none with FCRLs.
    auto crl = std::make_shared<TElCertificateRevocationList>();
    crl->Assign(FCRLs->GetCRL(i).get());
    data->GetCRLs()->push_back(std::move(crl));
  }
  data->GetOCSPs()->Clear();
  FOCSPs->ExportTo(data->GetOCSPs());
  for (int32_t i = 0; i < GetSignatureCount(); ++i) {
    TElCMSSignature* signature = FSignatures[size_t(i)].get();
    // Has to precede Assign, so that the signer being copied already holds the current unsigned
    // attributes. The target's attribute lists are cleared first so that old entries do not remain
    // beside the new ones.
    signature->SaveUnsignedAttributes();
    TElPKCS7Signer* signer = data->GetSigner(i);
    signer->GetAuthenticatedAttributes()->Clear();
    signer->GetUnauthenticatedAttributes()->Clear();
    signer->Assign(signature->GetSigner());
  }
  // The TSTInfo is signed: its encoding goes back as it was read.
  data->SetPreserveRawContent(true);
  int64_t size = 0;
  // The first call has no buffer and just asks for the size; the second writes, and the array is
  // then cut to the size it reports.
  message->SaveToBuffer(nullptr, size);
  ByteArray encoded(size_t(std::max<int64_t>(size, 0)));
  if (size <= 0 || !message->SaveToBuffer(encoded.data(), size))
    RaiseCMSError(SB_CMS_ERROR_INTERNAL, "Internal error");
  encoded.resize(size_t(size));
  // Replaced as the last step, so an error anywhere above leaves the previous encoding in place.
  FData = std::move(encoded);
  FReencoded = true;
}

// Returns false on a mismatch or for an unloaded token, but raises when the imprint itself is
// malformed. The outcome is not stored in FValidity; that is left to the caller.
bool TElCMSTimestamp::Validate() {
  using cmsder::DERElement;
  if (!FLoadError.empty()) return false;
  ByteArray imprint = FTSPInfo ? FTSPInfo->GetMessageImprint() : ByteArray();
  DERElement seq;
  std::vector<DERElement> parts;
  ByteArray oid, params;
  // The imprint must be exactly an algorithm identifier followed by an octet string. The first
  // names the hash to compute, the second is the digest to compare with.
  if (!cmsder::ParseSingle(imprint, seq) || !cmsder::ChildrenOf(seq, cmsder::kSequence, parts) || parts.size() != 2 ||
      parts[0].Tag != cmsder::kSequence || parts[1].Tag != cmsder::kOctetString ||
      !cmsder::ReadAlgorithmIdentifier(parts[0], oid, params))
    RaiseCMSError(SB_CMS_ERROR_INVALID_MESSAGE_IMPRINT, "Invalid message imprint");
  ByteArray t1, t2;
  ByteArray computed = CoveredDigest(oid, t1, t2);
  FValidationDetails.clear();
  // An empty digest means there was nothing to hash, so it must not count as a match, even against
  // an empty octet string. The same holds for T1 and T2.
  if (!computed.empty() && std::ranges::equal(parts[1].Content, computed)) return true;
  if (!t1.empty() && std::ranges::equal(parts[1].Content, t1)) {
    FValidationDetails = "Legacy (RFC5126, P6), T1";
    return true;
  }
  if (!t2.empty() && std::ranges::equal(parts[1].Content, t2)) {
    FValidationDetails = "Legacy (RFC5126, P6), T2";
    return true;
  }
  return false;
}

ByteArray TElCMSTimestamp::ValidationDigest(TElCMSSignature& Owner, ByteSpan AlgorithmOID, ByteArray& T1,
                                            ByteArray& T2) {
  int32_t index = -1;
  // Finds this object's position by pointer among the owner's validation time-stamps; it stays -1
  // when the owner does not list it.
  for (int32_t i = 0; i < Owner.GetValidationTimestampCount() && index < 0; ++i)
    if (Owner.GetValidationTimestamp(i) == this) index = i;
  ByteArray hashIndex;
  bool v3 = false;
  // An archive time-stamp of this type depends on a hash index, carried as an unsigned attribute
  // of the token's own first signer. The first such attribute decides and ends the search, and one
  // without values leaves hashIndex empty.
  if (FTimestampType == cvtArchive3 && index >= 0 && !FSignatures.empty()) {
    const TElPKCS7Attributes& attrs = *FSignatures[0]->GetSigner()->GetUnauthenticatedAttributes();
    for (int32_t i = 0; i < attrs.GetCount(); ++i) {
      const ByteArray type = attrs.GetAttributeType(i);
      if (!IsATSHashIndexType(type)) continue;
      if (!attrs.GetValues(i)->empty()) hashIndex = attrs.GetValues(i)->front();
      v3 = std::ranges::equal(type, SB_OID_CMS_ATS_HASH_INDEX_V3);
      break;
    }
  }
  return Owner.CalculateValidationTimestampHash(FTimestampType, GetHashAlgorithmByOID(AlgorithmOID), index,
                                                Owner.GetLiberalVerification(), T1, T2,
                                                FTSPInfo ? FTSPInfo->GetGenerationTime() : 0, hashIndex, v3);
}

// An empty result means no digest could be determined, for instance for a missing owner, an
// unhandled type or absent content, and Validate then finds no match.
ByteArray TElCMSTimestamp::CoveredDigest(ByteSpan AlgorithmOID, ByteArray& T1, ByteArray& T2) {
  if (!FOwner) return {};
  switch (FOwner->GetNodeKind()) {
    case cnkSignature: {
      auto* owner = static_cast<TElCMSSignature*>(FOwner);
      if (FTimestampType == cvtGeneric) return HashBuffer(AlgorithmOID, owner->GetSignatureValue());
      if (FTimestampType == cvtContent) return ContentDigest(AlgorithmOID);
      // Relies on the enumerators from cvtESC to cvtArchive3 being contiguous; a type added
      // between them would be treated as a validation time-stamp.
      if (FTimestampType >= cvtESC && FTimestampType <= cvtArchive3) return ValidationDigest(*owner, AlgorithmOID, T1, T2);
      return {};
    }
    case cnkTimestamp:
      return HashBuffer(AlgorithmOID, static_cast<TElCMSTimestamp*>(FOwner)->FTokenContent);
    case cnkMessage: {
      auto* message = static_cast<TElSignedCMSMessage*>(FOwner);
      int32_t algorithm = GetHashAlgorithmByOID(AlgorithmOID);
      // Without the flag the content is hashed anew, and the fresh digest then replaces the cached
      // one. With it, hashing happens just when the cache has no entry for the algorithm.
      ByteArray digest = FUseCachedContentHash ? message->GetContentHashes().GetHash(algorithm) : ByteArray();
      if (digest.empty() && message->GetContent()) {
        digest = HashContent(AlgorithmOID, *message->GetContent());
        if (!digest.empty()) message->GetContentHashes().SetHash(algorithm, digest);
      }
      return digest;
    }
    default:
      return {};
  }
}

ByteArray TElCMSTimestamp::ContentDigest(ByteSpan AlgorithmOID) {
  auto* owner = static_cast<TElCMSSignature*>(FOwner);
  // Climbs past nested signatures to the message. For a time-stamp on a countersignature that is
  // two steps: countersignature, signature, then the message.
  TElCMSNode* node = FOwner;
  while (node && node->GetNodeKind() == cnkSignature) node = node->GetNodeOwner();
  if (!node || node->GetNodeKind() != cnkMessage)
    RaiseCMSError(SB_CMS_ERROR_TEMPLATE_NOT_SIGNED_DATA, "No signed data found");
  auto* message = static_cast<TElSignedCMSMessage*>(node);
  TElCMSContent* content = message->GetContent();
  if (!content) return {};
  int32_t algorithm = GetHashAlgorithmByOID(AlgorithmOID);
  int64_t size = content->GetSize();
  // A precomputed digest stands for the content it was made from.
  if (content->GetIsDigest() && size > 0 && size < 512 && owner->GetDigestAlgorithm() == algorithm) {
    ByteArray digest(size_t(size), 0);
    if (content->Read(digest.data(), int32_t(size), 0) != int32_t(size))
      RaiseCMSError(SB_CMS_ERROR_UNEXPECTED_END_OF_DATA, "Unexpected end of data");
    return digest;
  }
  // The cache belongs to the message, so several content time-stamps with the same algorithm cost
  // one pass over the content.
  ByteArray digest = message->GetContentHashes().GetHash(algorithm);
  if (!digest.empty()) return digest;
  digest = HashContent(AlgorithmOID, *content);
  if (!digest.empty()) message->GetContentHashes().SetHash(algorithm, digest);
  return digest;
}

bool TElCMSTimestamp::IsSameToken(ByteSpan Data) const {
  ByteArray content;
  // Data that does not load as a token gives false instead of an exception. Signatures and
  // certificates are not compared, so a token re-encoded with more validation data still counts as
  // the same.
  bool read = TryReadEntry([&] {
    ByteArray token;
    content = LoadMessage(Data, token)->GetSignedData()->GetContent();
  });
  return read && content == FTokenContent;
}

ByteArray TElCMSTimestamp::HashBuffer(ByteSpan AlgorithmOID, ByteSpan Data) {
  std::unique_ptr<TElHashFunction> hash = TElHashFunction::CreateByOID(AlgorithmOID);
  hash->UpdateBytes(Data);
  return hash->Finish();
}

ByteArray TElCMSTimestamp::HashContent(ByteSpan AlgorithmOID, const TElCMSContent& Content) {
  std::unique_ptr<TElHashFunction> hash = TElHashFunction::CreateByOID(AlgorithmOID);
  // Feeds the hash chunk by chunk, so large content need not be held in one buffer.
  Content.ReadChunks([&](int64_t, ByteSpan Chunk) { hash->Update(Chunk.data(), int32_t(Chunk.size())); });
  return hash->Finish();
}

}  // namespace ovik

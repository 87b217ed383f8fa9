// Signature, content and validation time-stamps of a CMS signature and the
// imprints each kind covers.
#include <algorithm>
#include <cmath>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "pki/cms/message/message_signer.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/cms/signature/cms_ats_hash_index.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/cms/signature/cms_timestamp.h"
#include "pki/cms/cades/cms_der.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/certificate.h"
#include "rtl/sysrandom.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// Computes the imprint for each kind of time-stamp, requests tokens over it and keeps them with
// the signature. Timestamp covers the signature value, TimestampContent the message's data, and
// AddValidationTimestamp the validation data or the whole archived signature.
// CalculateValidationTimestampHash picks the imprint by kind and can also return alternative
// digests, because the same parts can be encoded in more than one way. Archive v3 imprints rest on
// a hash index that is built when a stamp is made and can be checked when one is given. Field
// order and encoding are part of each imprint, so changing either breaks existing stamps.
const uint8_t kOIDCertValues[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x17};

[[noreturn]] void RaiseNoSignedData() { RaiseCMSError(SB_CMS_ERROR_PARENT_NOT_SIGNED, "No signed data found"); }

// Times compare as whole milliseconds.
int64_t Millis(TDateTime Value) { return std::llround(Value * 86400000.0); }

// A limit of 0 means no limit, and a time equal to the limit is still within it.
bool Within(TDateTime Time, TDateTime Limit) { return Limit == 0 || Millis(Time) <= Millis(Limit); }

// A time-stamp without token details yields 0, which Within accepts under any later limit.
TDateTime GenerationTime(const TElCMSTimestamp& Timestamp) {
  return Timestamp.GetTSPInfo() ? Timestamp.GetTSPInfo()->GetGenerationTime() : 0;
}

// The generation time of a token kept as an attribute value; 0 when it
// does not read.
TDateTime TokenTime(ByteSpan Token) {
  TElMessageTimestampFactory factory = GetMessageTimestampFactory();
  // Without a registered factory no token can be read, so the result is 0 as for an unreadable
  // one.
  if (!factory) return 0;
  std::unique_ptr<TElMessageTimestampInfo> info = factory();
  TDateTime t = 0;
  TryReadEntry([&] {
    if (info->ParseCMS(Token) == 0) t = info->GetGenerationTime();
  });
  return t;
}

// 0x31, the length and V: the values SET of a one-valued attribute.
ByteArray Wrap(ByteSpan V) {
  // A 3-byte value gives 31 03 and the three bytes. With a single value there is nothing to sort.
  ByteArray out{0x31};
  ByteArray size = WriteSize(int64_t(V.size()));
  out.insert(out.end(), size.begin(), size.end());
  out.insert(out.end(), V.begin(), V.end());
  return out;
}

void Feed(TElHashFunction& Hash, ByteSpan Data) {
  // Empty parts add nothing to a hash, and an empty span may have no data pointer to pass on.
  if (!Data.empty()) Hash.Update(Data.data(), int32_t(Data.size()));
}

// DER(Type) followed by Wrap(Value).
void FeedPart(TElHashFunction& Hash, ByteSpan Type, ByteSpan Value) {
  Feed(Hash, WriteOID(Type));
  Feed(Hash, Wrap(Value));
}

bool SameOID(ByteSpan A, ByteSpan B) { return std::ranges::equal(A, B); }

// A signature's message, found through its parent signatures only.
TElSignedCMSMessage* MessageOf(const TElCMSSignature& Signature) {
  // For a countersignature on a countersignature, two steps lead up to the message. A chain that
  // ends in anything else gives null.
  TElCMSNode* node = Signature.GetOwner();
  while (node && node->GetNodeKind() == cnkSignature) node = node->GetNodeOwner();
  return node && node->GetNodeKind() == cnkMessage ? static_cast<TElSignedCMSMessage*>(node) : nullptr;
}

// The certificate and revocation entries of an index over Message; With
// Basic, each OCSP response in both [1] forms.
void MessageElementHashes(TElSignedCMSMessage& Message, int32_t Algorithm, bool WithBasic, std::vector<ByteArray>& Certs,
                          std::vector<ByteArray>& CRLs) {
  if (TElMemoryCertStorage* storage = Message.GetCertificates())
    for (int32_t i = 0; i < storage->GetCount(); ++i)
      Certs.push_back(atsindex::CertificateHash(Algorithm, *storage->GetCertificate(i)));
  if (TElPKCS7CRLList* list = Message.GetCRLs())
    for (const auto& crl : *list) CRLs.push_back(cmsder::HashOf(Algorithm, crl->GetCRLBinary()));
  if (TElOCSPResponseStorage* ocsps = Message.GetOCSPs())
    for (int32_t i = 0; i < ocsps->GetCount(); ++i) {
      CRLs.push_back(atsindex::OCSPHash(Algorithm, *ocsps->GetResponse(i), false));
      // BuildATSHashIndex lists a response once, but CheckATSHashIndex has to accept an index that
      // used either form.
      if (WithBasic) CRLs.push_back(atsindex::OCSPHash(Algorithm, *ocsps->GetResponse(i), true));
    }
  // The entries not read are in the sets all the same, as they came.
  for (const ByteArray& e : Message.GetUnreadEncodings(false)) Certs.push_back(cmsder::HashOf(Algorithm, e));
  for (const ByteArray& e : Message.GetUnreadEncodings(true)) CRLs.push_back(cmsder::HashOf(Algorithm, e));
}

void CopyAttributes(const TElPKCS7Attributes& From, TElPKCS7Attributes& To) {
  // AppendTo adds to what is there, so the target is emptied first.
  To.Clear();
  From.AppendTo(&To);
}

}  // namespace

void TElCMSSignature::HashContent(TElHashFunction& Hash, const TElCMSContent& Content, bool Plain) {
  // Unless Plain is asked for, content kept in raw form is hashed as those bytes; otherwise the
  // data chunks are used.
  if (!Plain && !Content.GetRawContent().empty()) {
    Feed(Hash, Content.GetRawContent());
    return;
  }
  Content.ReadChunks([&](int64_t, ByteSpan Chunk) { Feed(Hash, Chunk); });
}

namespace {

// H(content) of the message's data. The data is hashed once per algorithm:
// the digest goes to the message's cache, and one found there is taken
// unless a signature of the message digests in the legacy mode (which
// caches something else).
ByteArray PlainContentDigest(TElSignedCMSMessage& Message, int32_t Algorithm) {
  TElCMSContent* content = Message.GetContent();
  // When the content is itself a digest, the cache may hold those given bytes instead of a hash
  // over them. The cache is then neither read nor written here.
  bool cached = !content || !content->GetIsDigest();
  for (int32_t i = 0; i < Message.GetSignatureCount() && cached; ++i)
    cached = !Message.GetSignature(i)->GetLegacyContentMode();
  ByteArray digest = cached ? Message.GetContentHashes().GetHash(Algorithm) : ByteArray();
  if (!digest.empty()) return digest;
  TElHashFunction hash(Algorithm);
  // With no content, the result is the hash of empty input.
  if (content) TElCMSSignature::HashContent(hash, *content, true);
  digest = hash.Finish();
  if (cached) Message.GetContentHashes().SetHash(Algorithm, digest);
  return digest;
}

}  // namespace

// --- requesting ---------------------------------------------------------------------------

int32_t TElCMSSignature::RequestTimestamp(TElMessageTimestamper* Client, ByteSpan Digest, ByteArray& Reply) {
  // A client error throws, while success with an empty reply returns -1. Callers pass the -1 on
  // and store no time-stamp.
  Reply.clear();
  const int32_t rc = Client->Timestamp(Digest, Reply);
  if (rc != 0) throw EElCMSError(SB_CMS_ERROR_TIMESTAMP_FAILED, Format("Failed to timestamp signature (error %d)", rc));
  return Reply.empty() ? -1 : 0;
}

int32_t TElCMSSignature::Timestamp(TElMessageTimestamper* Client) {
  if (FUnsigned) RaiseNoSignedData();
  TElHashFunction hash(Client->GetHashAlgorithm());
  // The imprint uses the hash the time-stamp client works with, which may differ from the
  // signature's own digest algorithm.
  Feed(hash, FSigner->GetEncryptedDigest());
  ByteArray reply;
  if (RequestTimestamp(Client, hash.Finish(), reply) < 0) return -1;
  FTimestamps.push_back(std::make_unique<TElCMSTimestamp>(this, reply));
  return int32_t(FTimestamps.size()) - 1;
}

int32_t TElCMSSignature::TimestampContent(TElMessageTimestamper* Client) {
  TElSignedCMSMessage* message = MessageOf(*this);
  if (!message) RaiseNoSignedData();
  ByteArray digest;
  TElCMSContent* content = message->GetContent();
  // The raw form can differ from the plain data, so its hash is computed here and kept out of the
  // message's digest cache.
  if (content && !HasOption(csoUsePlainContentForTimestampHashes) && !content->GetRawContent().empty()) {
    TElHashFunction hash(Client->GetHashAlgorithm());
    HashContent(hash, *content, false);
    digest = hash.Finish();
  } else {
    digest = PlainContentDigest(*message, Client->GetHashAlgorithm());
  }
  ByteArray reply;
  if (RequestTimestamp(Client, digest, reply) < 0) return -1;
  return AddContentTimestamp(reply);
}

int32_t TElCMSSignature::AddContentTimestamp(ByteSpan Token) {
  auto timestamp = std::make_unique<TElCMSTimestamp>(this, Token);
  timestamp->SetTimestampType(cvtContent);
  FContentTimestamps.push_back(std::move(timestamp));
  return int32_t(FContentTimestamps.size()) - 1;
}

// The order matters: the unsigned attributes go into the signer, the signer is encoded again, and
// then the message refreshes the cached parts that the archive imprints read.
void TElCMSSignature::PrepareArchival() {
  SaveUnsignedAttributes();
  FSigner->RecalculateEncodedValue();
  TElSignedCMSMessage* message = FindMessage();
  message->BeforeSave();
  if (IElPKCS7SignedDataCommon* parts = GetArchivalParts()) {
    // True only while no archive or archive v2 stamp is held. An archive v2 imprint covers the
    // encoded certificate and revocation sets byte for byte.
    const bool sets = std::ranges::none_of(FValidationTimestamps, [](const auto& t) {
      return t->GetTimestampType() == cvtArchive || t->GetTimestampType() == cvtArchive2;
    });
    parts->RecalculateCachedData(message->GetIsNew(), sets);
  }
}

// Returns the index of the new stamp, or -1 for an empty reply. The stamp is only held as pending
// here.
int32_t TElCMSSignature::AddValidationTimestamp(TElMessageTimestamper* Client, TSBCMSTimestampType Kind) {
  ByteArray hashIndex;
  if (FUnsigned) RaiseNoSignedData();
  // A content time-stamp is a signed attribute, and values past the
  // enumeration name no imprint.
  if (Kind == cvtGeneric || Kind > cvtArchive3)
    RaiseCMSError(SB_CMS_ERROR_INVALID_TIMESTAMP_TYPE, "Invalid timestamp type");
  // A v2 stamp covers the unsigned attributes, and ArchiveV2Hash leaves out only later archive v2
  // and v3 ones. A stamp of another kind added afterwards would change what the earlier one
  // covers. Stamps still pending do not count.
  if (Kind != cvtArchive2 && Kind != cvtArchive3 &&
      std::ranges::any_of(FValidationTimestamps,
                          [](const auto& t) { return t->GetTimestampType() == cvtArchive2 && !t->GetPendingInsertion(); }))
    RaiseCMSError(SB_CMS_ERROR_INVALID_TIMESTAMP_TYPE,
                  "Only validation timestamps of archival timestamp V2 type can be added to a signature that already "
                  "contains archival timestamp(s) V2");
  if (Kind == cvtArchive2 || Kind == cvtArchive3) PrepareArchival();
  const bool alternatives = Kind == cvtESC || Kind == cvtCertsAndCRLs || Kind == cvtArchive2;
  ByteArray t1, t2;
  // Index -1 and a time limit of 0 exclude nothing: the new stamp covers all that is present now.
  ByteArray digest = CalculateValidationTimestampHash(Kind, Client->GetHashAlgorithm(), -1, alternatives, t1, t2, 0,
                                                      hashIndex, HasOption(csoUseATSHashIndexV3));
  // Picks the digest to send. T1 is the usual choice for these kinds, the main digest is used in
  // Annex K mode, and for archive v2 the option below overrides both with T2.
  if (alternatives && !HasOption(csoAnnexKArchiveTimestampV2Mode)) digest = t1;
  if (Kind == cvtArchive2 && HasOption(csoIgnoreDERReqInArchiveTimestamps)) digest = t2;
  ByteArray reply;
  if (RequestTimestamp(Client, digest, reply) < 0) return -1;
  // The hash index made for the imprint has to travel with the token, or the imprint could not be
  // computed again. It goes into the unsigned attributes of the token's signer, which that
  // signer's signature does not cover.
  if (Kind == cvtArchive3) {
    TElPKCS7Message token;
    const int32_t rc = token.LoadFromBuffer(reply);
    if (rc != 0) RaiseCMSError(SB_CMS_ERROR_INVALID_TIMESTAMP, "Invalid timestamp");
    TElPKCS7SignedData* data = token.GetContentType() == pckSignedData ? token.GetSignedData() : nullptr;
    if (!data || data->GetSignerCount() == 0) RaiseCMSError(SB_CMS_ERROR_INVALID_TIMESTAMP, "Invalid timestamp");
    TElPKCS7Attributes& attrs = *data->GetSigner(0)->GetUnauthenticatedAttributes();
    const int32_t i = attrs.GetCount();
    attrs.SetCount(i + 1);
    // The v1 option wins over v3 when both are set; with neither, the v2 type is written.
    attrs.SetAttributeType(i, HasOption(csoUseATSHashIndexV1)   ? ByteSpan(SB_OID_CMS_ATS_HASH_INDEX)
                              : HasOption(csoUseATSHashIndexV3) ? ByteSpan(SB_OID_CMS_ATS_HASH_INDEX_V3)
                                                                : ByteSpan(SB_OID_CMS_ATS_HASH_INDEX_V2));
    *attrs.GetValues(i) = {hashIndex};
    // The TSTInfo is signed: it goes back as it was read.
    data->SetPreserveRawContent(true);
    reply = token.SaveToBytes();
  }
  auto timestamp = std::make_unique<TElCMSTimestamp>(this, reply);
  timestamp->SetTimestampType(Kind);
  timestamp->SetPendingInsertion(true);
  FValidationTimestamps.push_back(std::move(timestamp));
  return int32_t(FValidationTimestamps.size()) - 1;
}

// --- imprints ------------------------------------------------------------------------------

void TElCMSSignature::UnsignedForTimestamps(TElPKCS7Attributes& U) {
  // Once archive v2 or v3 stamps are held, the signer's own attributes are used as they stand,
  // because rebuilding them could change what those stamps cover.
  if (FHasArchiveTimestampsV2V3)
    CopyAttributes(*FSigner->GetUnauthenticatedAttributes(), U);
  else
    BuildUnsignedAttributes(U);
}

// Index names the stamp being checked, or is -1 for a new one. T1 and T2 are filled only with
// WithAlternatives, and not for every kind: archive v1 sets no T2 and archive v3 sets neither.
// HashIndex is read and may be filled, but only for archive v3.
ByteArray TElCMSSignature::CalculateValidationTimestampHash(TSBCMSTimestampType Kind, int32_t HashAlgorithm,
                                                            int32_t Index, bool WithAlternatives, ByteArray& T1,
                                                            ByteArray& T2, TDateTime TimeLimit, ByteArray& HashIndex,
                                                            bool HashIndexV3) {
  T1.clear();
  T2.clear();
  if (HasOption(csoDigitPADSSCompatibility)) {
    FRevocationRefs->SetIncludeEmptyLists(true);
    FRevocationRefs->SetPreferredRefKind(2);
  }
  TElHashFunction m(HashAlgorithm);
  std::unique_ptr<TElHashFunction> a, b;
  if (WithAlternatives) {
    a = std::make_unique<TElHashFunction>(HashAlgorithm);
    b = std::make_unique<TElHashFunction>(HashAlgorithm);
  }
  switch (Kind) {
    case cvtESC:
    case cvtCertsAndCRLs: {
      const ByteArray certRefs = FCertificateRefs->GetValue();
      const ByteArray revRefs = FRevocationRefs->GetValue();
      TElPKCS7Attributes u;
      UnsignedForTimestamps(u);
      if (Kind == cvtCertsAndCRLs || !HasOption(csoIgnoreDERReqInArchiveTimestamps)) u.RecalculateRawSequences();
      const bool esc = Kind == cvtESC;
      // The ESC kind covers the signature value and its time-stamps as well as the references; the
      // other kind covers the references alone.
      if (esc) {
        Feed(m, FSigner->GetEncryptedDigest());
        if (a) {
          Feed(*a, FSigner->GetEncryptedDigest());
          Feed(*b, FSigner->GetEncryptedDigest());
        }
      }
      // The main digest takes the attributes in their stored order, whereas the alternatives below
      // use a fixed one: time-stamps, certificate references, revocation references. Only the
      // first value of an attribute is used.
      for (int32_t i = 0; i < u.GetCount(); ++i) {
        const ByteArray type = u.GetAttributeType(i);
        const TElByteArrayList& values = *u.GetValues(i);
        if (values.empty()) continue;
        const bool refs = SameOID(type, SB_OID_CMS_CERTIFICATE_REFS) || SameOID(type, SB_OID_CMS_REVOCATION_REFS);
        const bool stamp = esc && SameOID(type, SB_OID_CMS_TIMESTAMP_GENERIC) && Within(TokenTime(values[0]), TimeLimit);
        if (refs || stamp) FeedPart(m, type, values[0]);
      }
      if (a) {
        if (esc)
          for (const auto& t : FTimestamps)
            if (Within(GenerationTime(*t), TimeLimit)) {
              // The first alternative hashes type and values set, the second the bare token.
              FeedPart(*a, SB_OID_CMS_TIMESTAMP_GENERIC, t->GetEncoded());
              Feed(*b, t->GetEncoded());
            }
        FeedPart(*a, SB_OID_CMS_CERTIFICATE_REFS, certRefs);
        FeedPart(*a, SB_OID_CMS_REVOCATION_REFS, revRefs);
        Feed(*b, certRefs);
        Feed(*b, revRefs);
        T1 = a->Finish();
        T2 = b->Finish();
      }
      return m.Finish();
    }
    case cvtArchive: {
      ByteArray digest = ArchiveV1Hash(m, a.get(), Index);
      if (a) T1 = a->Finish();
      return digest;
    }
    case cvtArchive2: {
      ByteArray digest = ArchiveV2Hash(m, a.get(), T2, Index);
      if (a) T1 = a->Finish();
      return digest;
    }
    case cvtArchive3:
      return ArchiveV3Hash(m, HashAlgorithm, HashIndex, HashIndexV3);
    default:
      // No other kind covers validation data.
      RaiseCMSError(SB_CMS_ERROR_INVALID_TIMESTAMP_TYPE, "Invalid timestamp type");
  }
}

// The order of the calls is the order of the imprint: content, signed attributes, signature value,
// its time-stamps, references, values, then validation stamps. M gets attributes with type and set
// header, A only their bare values.
ByteArray TElCMSSignature::ArchiveV1Hash(TElHashFunction& M, TElHashFunction* A, int32_t Index) {
  TElSignedCMSMessage* message = MessageOf(*this);
  if (!message) RaiseNoSignedData();
  auto both = [&](ByteSpan Data) {
    Feed(M, Data);
    if (A) Feed(*A, Data);
  };
  // An attribute part into M, its bare value into A.
  auto part = [&](ByteSpan Type, ByteSpan Value) {
    FeedPart(M, Type, Value);
    if (A) Feed(*A, Value);
  };
  if (TElCMSContent* content = message->GetContent()) {
    const bool plain = HasOption(csoUsePlainContentForTimestampHashes);
    HashContent(M, *content, plain);
    if (A) HashContent(*A, *content, plain);
  }
  both(FSigner->GetEncodedAuthenticatedAttributes());
  both(FSigner->GetEncryptedDigest());
  for (const auto& t : FTimestamps) part(SB_OID_CMS_TIMESTAMP_GENERIC, t->GetEncoded());
  part(SB_OID_CMS_CERTIFICATE_REFS, FCertificateRefs->GetValue());
  part(SB_OID_CMS_REVOCATION_REFS, FRevocationRefs->GetValue());
  part(kOIDCertValues, EncodeCertificateValues());
  part(SB_OID_CMS_REVOCATION_VALUES, FRevocationValues->GetValue());
  for (TSBCMSTimestampType kind : {cvtESC, cvtCertsAndCRLs, cvtArchive})
    for (size_t i = 0; i < FValidationTimestamps.size(); ++i) {
      const TElCMSTimestamp& t = *FValidationTimestamps[i];
      if (t.GetTimestampType() != kind) continue;
      // Checking the stamp at index 2 covers archive stamps at 0 and 1 but not itself or later
      // ones. The other two kinds are covered at any position, and a negative Index covers all.
      if (kind == cvtArchive && Index >= 0 && int32_t(i) >= Index) continue;
      part(TimestampTypeToOID(kind), t.GetEncoded());
    }
  return M.Finish();
}

// Hashes the message's own encoded parts in sequence, then the unsigned attributes. M and A get
// the same bytes up to the attributes and differ only in how those are encoded.
ByteArray TElCMSSignature::ArchiveV2Hash(TElHashFunction& M, TElHashFunction* A, ByteArray& T2, int32_t Index) {
  IElPKCS7SignedDataCommon* parts = GetArchivalParts();
  TElSignedCMSMessage* message = MessageOf(*this);
  if (!parts || !message) RaiseNoSignedData();
  auto both = [&](ByteSpan Data) {
    Feed(M, Data);
    if (A) Feed(*A, Data);
  };
  const bool skip = HasOption(csoSkipEnvContentInfoOnSigArchival);
  const bool der = HasOption(csoDEREncodeContentForATSv2);
  if (!skip) both(der ? parts->GetDERContentPrefix() : parts->GetContentPrefix());
  if (TElCMSContent* content = message->GetContent()) {
    HashContent(M, *content, false);
    if (A) HashContent(*A, *content, false);
  }
  // The DER prefix has a definite length, which needs no closing octets, so the suffix belongs
  // only to the form as held.
  if (!skip && !der) both(parts->GetContentSuffix());
  both(parts->GetEncodedCertificates());
  both(parts->GetEncodedCRLs());
  both(FSigner->GetArchivalEncodedValue());

  TElPKCS7Attributes u;
  // A copy, since attributes may be removed below and the signer must keep its own.
  CopyAttributes(*FSigner->GetUnauthenticatedAttributes(), u);
  if (Index >= 0) {
    // The k-th archive v2/v3 attribute belongs to the k-th archive v2/v3
    // time-stamp; those made at or after the one checked go.
    std::vector<const TElCMSTimestamp*> archives;
    for (const auto& t : FValidationTimestamps)
      if (t->GetTimestampType() == cvtArchive2 || t->GetTimestampType() == cvtArchive3) archives.push_back(t.get());
    const TDateTime limit = Index < GetValidationTimestampCount() ? GenerationTime(*GetValidationTimestamp(Index)) : 0;
    size_t k = 0;
    for (int32_t i = 0; i < u.GetCount();) {
      const ByteArray type = u.GetAttributeType(i);
      if (!SameOID(type, SB_OID_CMS_TIMESTAMP_ARCHIVE2) && !SameOID(type, SB_OID_CMS_TIMESTAMP_ARCHIVE3)) {
        ++i;
        continue;
      }
      // With stamps made at 10, 20 and 30, checking the second sets the limit to 20: the first
      // stays, the other two go. An attribute with no matching stamp in the list is kept.
      const bool drop = k < archives.size() && Millis(GenerationTime(*archives[k])) >= Millis(limit);
      ++k;
      // After a removal the next attribute moves into this position, so the index does not
      // advance, although k has already moved on.
      if (drop)
        u.Remove(i);
      else
        ++i;
    }
  }
  if (A) {
    // Cloned before any attribute goes into M, so T2 shares everything hashed so far and adds its
    // own form of the attributes.
    std::unique_ptr<TElHashFunction> alt = M.Clone();
    int64_t size = 0;
    u.SaveToBuffer(nullptr, size);
    ByteArray set(size_t(std::max<int64_t>(size, 0)));
    if (size > 0 && u.SaveToBuffer(set.data(), size)) {
      set.resize(size_t(size));
      // The encoded set starts with the SET tag; inside a signer info, the unsigned attributes
      // carry the tag 0xA1 in its place.
      set[0] = 0xA1;
      Feed(*A, set);
    }
    u.PrepareRawSequences();
    for (int32_t i = 0; i < u.GetCount(); ++i) Feed(*alt, u.GetRawAttributeSequence(i));
    T2 = alt->Finish();
  }
  // Must follow the T2 loop: T2 hashes the sequences before they are recalculated, M hashes them
  // after.
  u.RecalculateRawSequences();
  for (int32_t i = 0; i < u.GetCount(); ++i) Feed(M, u.GetRawAttributeSequence(i));
  return M.Finish();
}

// Hashes the content type, the digest of the content in place of the content itself, the signer's
// encoding and the hash index. An empty HashIndex is built here and returned, so that
// AddValidationTimestamp can put it into the token; a given one is used as it stands.
ByteArray TElCMSSignature::ArchiveV3Hash(TElHashFunction& M, int32_t HashAlgorithm, ByteArray& HashIndex,
                                         bool HashIndexV3) {
  IElPKCS7SignedDataCommon* parts = GetArchivalParts();
  TElSignedCMSMessage* message = MessageOf(*this);
  if (!parts || !message) RaiseNoSignedData();
  Feed(M, WriteOID(parts->GetContentType()));
  // A hash supplied with the content comes first, then the digest cached or computed for the
  // message.
  ByteArray ch = message->GetContent() ? message->GetContent()->FindContentHash(HashAlgorithm) : ByteArray();
  if (ch.empty()) ch = PlainContentDigest(*message, HashAlgorithm);
  Feed(M, ch);
  Feed(M, FSigner->GetArchivalEncodedValue());
  if (HashIndex.empty()) {
    TElPKCS7Attributes u;
    UnsignedForTimestamps(u);
    HashIndex = BuildATSHashIndex(HashAlgorithm, u);
  } else if (HasOption(csoCheckATSHashIndexElements) && !CheckATSHashIndex(HashIndex, HashIndexV3)) {
    // A failed check raises no error here. The random bytes make the imprint differ from the one
    // in the token, so the comparison fails instead.
    Feed(M, SystemRandomBytes(32));
  }
  Feed(M, HashIndex);
  return M.Finish();
}

// --- the hash index -------------------------------------------------------------------------

ByteArray TElCMSSignature::BuildATSHashIndex(int32_t HashAlgorithm, TElPKCS7Attributes& U) {
  TElSignedCMSMessage* message = MessageOf(*this);
  if (!message) RaiseNoSignedData();
  std::vector<ByteArray> certs, crls;
  // The lists must be complete before Encode, and each OCSP response is entered once, in its first
  // form.
  MessageElementHashes(*message, HashAlgorithm, false, certs, crls);
  const std::vector<ByteArray> attrs = atsindex::AttributeHashes(HashAlgorithm, U, HasOption(csoUseATSHashIndexV3));
  return atsindex::Encode(HashAlgorithm, certs, crls, attrs);
}

// Checks one direction: each hash listed in the index must belong to something the signature or
// message still holds. Elements that are not listed do no harm, since they may have been added
// after the stamp. No message or an unreadable index gives false.
bool TElCMSSignature::CheckATSHashIndex(ByteSpan HashIndex, bool HashIndexV3) {
  bool ok = false;
  TryReadEntry([&] {
    TElATSHashIndexProcessor index;
    index.Load(HashIndex);
    // The hashes are made with the algorithm the index names, so that they can be compared with
    // its entries.
    const int32_t alg = index.GetHashAlgorithm();
    TElSignedCMSMessage* message = MessageOf(*this);
    if (!message) return;
    std::vector<ByteArray> certs, crls;
    MessageElementHashes(*message, alg, true, certs, crls);
    TElPKCS7Attributes u;
    CopyAttributes(*FSigner->GetUnauthenticatedAttributes(), u);
    auto all = [](const std::vector<ByteArray>& Have, int32_t Count, auto Get) {
      // An empty list in the index passes, as there is nothing to look for.
      for (int32_t i = 0; i < Count; ++i)
        if (std::ranges::find(Have, Get(i)) == Have.end()) return false;
      return true;
    };
    auto attrsListed = [&](bool PerValue) {
      return all(atsindex::AttributeHashes(alg, u, PerValue), index.GetUnsignedAttributeHashCount(),
                 [&](int32_t i) { return index.GetUnsignedAttributeHash(i); });
    };
    // 0.4.0.1733.2.5 is written per attribute, or per value when the v3
    // option was set as well: an index under it may list either form.
    ok = all(certs, index.GetCertificateHashCount(), [&](int32_t i) { return index.GetCertificateHash(i); }) &&
         all(crls, index.GetCRLHashCount(), [&](int32_t i) { return index.GetCRLHash(i); }) &&
         (attrsListed(HashIndexV3) || (!HashIndexV3 && attrsListed(true)));
  });
  return ok;
}

}  // namespace ovik

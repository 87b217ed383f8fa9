/*
 * Converts the parameters of RSA AlgorithmIdentifiers to fields and back, for plain RSA with
 * PKCS#1 v1.5 signatures, RSASSA-PSS and RSAES-OAEP. The base class checks and stores the OID,
 * then passes the whole SEQUENCE to LoadParameters; on saving it writes the OID and SaveParameters
 * adds the rest. PSS and OAEP share the helpers in the anonymous namespace for digests, MGF1 and
 * the parameter SEQUENCE, and both treat SHA-1 as the default for an absent digest. Plain RSA
 * keeps no parameters, but holds its hash in step with the algorithm id. Input that does not fit
 * ends in Fail, which throws.
 */
#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/algid/algid_internal.h"

namespace ovik {

using namespace algid;

namespace {

// Default digest of PSS and OAEP. LoadParameters assumes it for an absent field and SaveParameters
// may drop a field equal to it, so both sides have to use the same value.
constexpr int32_t kSHA1 = SB_ALGORITHM_DGST_SHA1;

struct THashPair {
  int32_t Alg, Hash;
};
// Pairs an RSA signature id with its digest. SetAlgorithmOID searches by Alg and SetHashAlgorithm
// by Hash, so both columns must stay free of duplicates for the two directions to agree: 0x08
// gives SHA-256 and SHA-256 gives 0x08.
const THashPair kRSAHashes[] = {
    {0x01, SB_ALGORITHM_DGST_MD2},       {0x02, SB_ALGORITHM_DGST_MD5},        {0x03, SB_ALGORITHM_DGST_SHA1},
    {0x07, SB_ALGORITHM_DGST_SHA224},    {0x08, SB_ALGORITHM_DGST_SHA256},     {0x09, SB_ALGORITHM_DGST_SHA384},
    {0x0A, SB_ALGORITHM_DGST_SHA512},    {0x0D, SB_ALGORITHM_DGST_RIPEMD160},  {0x30, SB_ALGORITHM_DGST_SHA3_224},
    {0x31, SB_ALGORITHM_DGST_SHA3_256},  {0x32, SB_ALGORITHM_DGST_SHA3_384},   {0x33, SB_ALGORITHM_DGST_SHA3_512},
    {0x3E, SB_ALGORITHM_DGST_BLAKE2S_128}, {0x3F, SB_ALGORITHM_DGST_BLAKE2S_160}, {0x40, SB_ALGORITHM_DGST_BLAKE2S_224},
    {0x41, SB_ALGORITHM_DGST_BLAKE2S_256}, {0x42, SB_ALGORITHM_DGST_BLAKE2B_160}, {0x43, SB_ALGORITHM_DGST_BLAKE2B_256},
    {0x44, SB_ALGORITHM_DGST_BLAKE2B_384}, {0x45, SB_ALGORITHM_DGST_BLAKE2B_512},
};

// Built on first use and kept until the program ends, so the reference stays valid for callers.
const ByteArray& OidMGF1() {
  static const ByteArray o = O("1.2.840.113549.1.1.8");
  return o;
}
const ByteArray& OidPSpecified() {
  static const ByteArray o = O("1.2.840.113549.1.1.9");
  return o;
}

// [n] { SEQUENCE { OID, NULL? } } content: the digest of an AlgorithmIdentifier
// with NULL or absent parameters.
int32_t ReadDigestAlgId(const TElASN1ConstrainedTag* Alg) {
  // The count is bounded before the second element is looked at, and the NULL test applies only
  // when there is one. Because Fail throws, the OID read below is known to exist.
  if (!Alg || Alg->GetCount() < 1 || Alg->GetCount() > 2 || !IsSimple(Alg, 0, 0x06) ||
      (Alg->GetCount() == 2 && !IsSimple(Alg, 1, 0x05)))
    Fail(SInvalidAlgorithmIdentifierParameters);
  return GetHashAlgorithmByOID(SimpleAt(Alg, 0, 0x06)->GetContent());
}

// The child of a context element [n] that must be constructed with one child.
const TElASN1CustomTag* OnlyChild(const TElASN1ConstrainedTag* E) {
  if (!E || E->GetCount() != 1) Fail(SInvalidAlgorithmIdentifierParameters);
  return E->GetField(0);
}

// Expects two elements, the MGF1 OID and a digest AlgorithmIdentifier, and returns the id of that
// digest. A wrong shape is reported as invalid parameters, while another mask function in the
// right shape is reported as unsupported.
int32_t ReadMGF1(const TElASN1CustomTag* Child) {
  if (!Child->GetIsConstrained()) Fail(SInvalidAlgorithmIdentifierParameters);
  auto* c = static_cast<const TElASN1ConstrainedTag*>(Child);
  if (c->GetCount() != 2 || !IsSimple(c, 0, 0x06) || !ConsAt(c, 1, 0x30)) Fail(SInvalidAlgorithmIdentifierParameters);
  if (SimpleAt(c, 0, 0x06)->GetContent() != OidMGF1()) Fail(SUnsupportedAlgorithmParameters);
  return ReadDigestAlgId(ConsAt(c, 1, 0x30));
}

// Context is the complete identifier octet: 0xA0 means context-specific, constructed, number 0.
// For SHA-256 this builds [0] { SEQUENCE { SHA-256 OID, NULL } }, which ReadDigestAlgId can read
// back.
void WriteDigestAlgId(TElASN1ConstrainedTag* Parent, uint8_t Context, int32_t Hash) {
  TElASN1ConstrainedTag* seq = AddCons(AddCons(Parent, Context), 0x30);
  AddSimple(seq, 0x06, GetOIDByHashAlgorithm(Hash));
  AddNull(seq);
}

// Nests one level deeper than WriteDigestAlgId: [1] holds a SEQUENCE with the MGF1 OID and then a
// second SEQUENCE with the hash OID and NULL. ReadMGF1 depends on that order.
void WriteMGF1(TElASN1ConstrainedTag* Parent, int32_t Hash) {
  TElASN1ConstrainedTag* seq = AddCons(AddCons(Parent, 0xA1), 0x30);
  AddSimple(seq, 0x06, OidMGF1());
  TElASN1ConstrainedTag* inner = AddCons(seq, 0x30);
  AddSimple(inner, 0x06, GetOIDByHashAlgorithm(Hash));
  AddNull(inner);
}

// Second child of the AlgorithmIdentifier as a params SEQUENCE of at most
// Max elements; nullptr for absent or NULL parameters.
const TElASN1ConstrainedTag* ParamsSeq(const TElASN1ConstrainedTag* Tag, int32_t Max) {
  // Tag is the whole AlgorithmIdentifier, so element 0 is the OID and the parameters are element
  // 1.
  if (Tag->GetCount() < 2 || IsSimple(Tag, 1, 0x05)) return nullptr;
  const TElASN1ConstrainedTag* s = ConsAt(Tag, 1, 0x30);
  if (!s || s->GetCount() > Max) Fail(SInvalidAlgorithmIdentifierParameters);
  return s;
}

}  // namespace

// --- RSA ---------------------------------------------------------------------------------

TElRSAAlgorithmIdentifier::TElRSAAlgorithmIdentifier() { SetAlgorithmOID(O("1.2.840.113549.1.1.1")); }

bool TElRSAAlgorithmIdentifier::CheckAlgorithmOID(ByteSpan OID) const { return InKind(kRSA, OID); }

// The base method ignores an OID that is not in the RSA rows and leaves FAlgorithm as it was. The
// hash is therefore looked up from FAlgorithm and not from the argument, which keeps the two
// consistent in both cases. An id without a pair, such as 0x00, gives SB_ALGORITHM_UNKNOWN.
void TElRSAAlgorithmIdentifier::SetAlgorithmOID(ByteSpan OID) {
  TElAlgorithmIdentifier::SetAlgorithmOID(OID);
  FHashAlgorithm = SB_ALGORITHM_UNKNOWN;
  for (const THashPair& p : kRSAHashes)
    if (p.Alg == FAlgorithm) FHashAlgorithm = p.Hash;
}

// Changes the OID as well as the hash: SHA-256 finds id 0x08, SetAlgorithm looks up its OID, and
// SetAlgorithmOID then derives the hash again from the id. A digest without a pair falls back to
// id 0x00, the one that counts as a public key.
void TElRSAAlgorithmIdentifier::SetHashAlgorithm(int32_t Hash) {
  FHashAlgorithm = Hash;
  for (const THashPair& p : kRSAHashes)
    if (p.Hash == Hash) {
      SetAlgorithm(p.Alg);
      return;
    }
  FHashAlgorithm = SB_ALGORITHM_UNKNOWN;
  SetAlgorithm(0x00);
}

// Checks the shape only. Absent parameters, NULL, one INTEGER and a SEQUENCE of two INTEGERs pass,
// and their values are not kept. Saving uses the inherited SaveParameters, so an identifier loaded
// in one of these forms is written with NULL.
void TElRSAAlgorithmIdentifier::LoadParameters(const TElASN1ConstrainedTag* Tag) {
  if (Tag->GetCount() == 1) return;
  if (IsSimple(Tag, 1, 0x05) || IsSimple(Tag, 1, 0x02)) return;
  const TElASN1ConstrainedTag* s = ConsAt(Tag, 1, 0x30);
  if (s && s->GetCount() == 2 && IsSimple(s, 0, 0x02) && IsSimple(s, 1, 0x02)) return;
  Fail(SInvalidAlgorithmIdentifierParameters);
}

void TElRSAAlgorithmIdentifier::Assign(const TElAlgorithmIdentifier* Source) {
  TElAlgorithmIdentifier::Assign(Source);
  // The base Assign has already refused null, so a failed cast means a source of another class.
  auto* s = dynamic_cast<const TElRSAAlgorithmIdentifier*>(Source);
  if (!s) Fail(SInvalidAlgorithmIdentifier);
  FHashAlgorithm = s->FHashAlgorithm;
}

// --- RSASSA-PSS ------------------------------------------------------------------------------

TElRSAPSSAlgorithmIdentifier::TElRSAPSSAlgorithmIdentifier() {
  FAlgorithmOID = O("1.2.840.113549.1.1.10");
  FAlgorithm = 0x0B;
  ResetDefaults();
}

// The values that absent parameters stand for. SaveParameters tests for the same digests, salt
// size and trailer before it writes NULL, so a change here needs the same change there.
void TElRSAPSSAlgorithmIdentifier::ResetDefaults() {
  HashAlgorithm = kSHA1;
  SaltSize = 20;
  TrailerField = 1;
  MGF = SB_CERT_MGF1_ID;
  MGFHashAlgorithm = kSHA1;
}

bool TElRSAPSSAlgorithmIdentifier::CheckAlgorithmOID(ByteSpan OID) const { return InKind(kPSS, OID); }

void TElRSAPSSAlgorithmIdentifier::LoadParameters(const TElASN1ConstrainedTag* Tag) {
  // Has to come before parsing: a field left out of the SEQUENCE would otherwise keep its value
  // from an earlier load.
  ResetDefaults();
  const TElASN1ConstrainedTag* s = ParamsSeq(Tag, 4);
  if (!s) return;
  // Lowest field number still allowed, which is how order and repeats are checked. For [0]
  // followed by [2] it goes 0, 1, 3; a [1] after that needs a counter below 2 and ends in Fail.
  int32_t counter = 0;
  for (int32_t i = 0; i < s->GetCount() && counter <= 3; ++i) {
    TElASN1CustomTag* f = s->GetField(i);
    if (!f->GetIsConstrained()) Fail(SInvalidAlgorithmIdentifierParameters);
    auto* e = static_cast<const TElASN1ConstrainedTag*>(f);
    const TElASN1CustomTag* child = OnlyChild(e);
    uint8_t id = e->GetTagId();
    if (id == 0xA0 && counter == 0) {
      if (!child->GetIsConstrained()) Fail(SInvalidAlgorithmIdentifierParameters);
      HashAlgorithm = ReadDigestAlgId(static_cast<const TElASN1ConstrainedTag*>(child));
      counter = 1;
    } else if (id == 0xA1 && counter < 2) {
      MGFHashAlgorithm = ReadMGF1(child);
      counter = 2;
    } else if (id == 0xA2 && counter <= 2) {
      // The second argument asks for the primitive form, which makes the cast to TElASN1SimpleTag
      // valid.
      if (!child->CheckType(0x02, false)) Fail(SInvalidAlgorithmIdentifierParameters);
      SaltSize = int32_t(ASN1ReadInteger(static_cast<const TElASN1SimpleTag*>(child)));
      counter = 3;
    } else if (id == 0xA3 && counter <= 3) {
      if (!child->CheckType(0x02, false)) Fail(SInvalidAlgorithmIdentifierParameters);
      TrailerField = int32_t(ASN1ReadInteger(static_cast<const TElASN1SimpleTag*>(child)));
      counter = 4;
      // Another trailer number is well formed but not handled, hence the different message.
      if (TrailerField != 1) Fail(SUnsupportedAlgorithmParameters);
    } else {
      Fail(SInvalidAlgorithmIdentifierParameters);
    }
  }
}

void TElRSAPSSAlgorithmIdentifier::SaveParameters(TElASN1ConstrainedTag* Tag) const {
  // WriteMGF1 can express MGF1 alone, so another id in MGF has no encoding here.
  if (MGF != SB_CERT_MGF1_ID) Fail(SInvalidAlgorithmIdentifierParameters);
  // With all defaults, NULL is written instead of an empty SEQUENCE. ParamsSeq answers nullptr for
  // it, and loading arrives at the same defaults.
  if (HashAlgorithm == kSHA1 && SaltSize == 20 && MGFHashAlgorithm == kSHA1 && TrailerField == 1) {
    AddNull(Tag);
    return;
  }
  TElASN1ConstrainedTag* s = AddCons(Tag, 0x30);
  if (HashAlgorithm != kSHA1) WriteDigestAlgId(s, 0xA0, HashAlgorithm);
  if (MGFHashAlgorithm != kSHA1) WriteMGF1(s, MGFHashAlgorithm);
  // Written whenever there is a SEQUENCE, even for 20. SHA-256 for both digests, a salt of 32 and
  // trailer 1 give [0], [1] and [2] without [3].
  AddIntValue(AddCons(s, 0xA2), SaltSize);
  if (TrailerField != 1) AddIntValue(AddCons(s, 0xA3), TrailerField);
}

void TElRSAPSSAlgorithmIdentifier::Assign(const TElAlgorithmIdentifier* Source) {
  TElAlgorithmIdentifier::Assign(Source);
  if (dynamic_cast<const TElRSAAlgorithmIdentifier*>(Source)) {
    ResetDefaults();
  } else if (auto* s = dynamic_cast<const TElRSAPSSAlgorithmIdentifier*>(Source)) {
    HashAlgorithm = s->HashAlgorithm;
    SaltSize = s->SaltSize;
    TrailerField = s->TrailerField;
    MGF = s->MGF;
    MGFHashAlgorithm = s->MGFHashAlgorithm;
  } else {
    Fail(SInvalidAlgorithmIdentifier);
  }
}

// --- RSAES-OAEP ---------------------------------------------------------------------------------

TElRSAOAEPAlgorithmIdentifier::TElRSAOAEPAlgorithmIdentifier() {
  FAlgorithmOID = O("1.2.840.113549.1.1.7");
  FAlgorithm = 0x0C;
  HashAlgorithm = kSHA1;
  MGF = SB_CERT_MGF1_ID;
  MGFHashAlgorithm = kSHA1;
}

bool TElRSAOAEPAlgorithmIdentifier::CheckAlgorithmOID(ByteSpan OID) const { return InKind(kOAEP, OID); }

// std::string carries its length, so zero octets inside a label survive in both directions.
ByteArray TElRSAOAEPAlgorithmIdentifier::GetLabelBytes() const { return ByteArray(StrLabel.begin(), StrLabel.end()); }

void TElRSAOAEPAlgorithmIdentifier::SetLabelBytes(ByteSpan Label) { StrLabel.assign(Label.begin(), Label.end()); }

void TElRSAOAEPAlgorithmIdentifier::LoadParameters(const TElASN1ConstrainedTag* Tag) {
  // Fields missing from the input take these defaults, so an earlier label or digest must not
  // remain.
  HashAlgorithm = kSHA1;
  MGFHashAlgorithm = kSHA1;
  MGF = SB_CERT_MGF1_ID;
  StrLabel.clear();
  const TElASN1ConstrainedTag* s = ParamsSeq(Tag, 3);
  if (!s) return;
  // Works as in the PSS reader, with three fields: [1] alone moves it from 0 to 2, after which [2]
  // may follow but [0] may not.
  int32_t counter = 0;
  for (int32_t i = 0; i < s->GetCount() && counter <= 2; ++i) {
    TElASN1CustomTag* f = s->GetField(i);
    if (!f->GetIsConstrained()) Fail(SInvalidAlgorithmIdentifierParameters);
    auto* e = static_cast<const TElASN1ConstrainedTag*>(f);
    const TElASN1CustomTag* child = OnlyChild(e);
    uint8_t id = e->GetTagId();
    if (id == 0xA0 && counter == 0) {
      if (!child->GetIsConstrained()) Fail(SInvalidAlgorithmIdentifierParameters);
      HashAlgorithm = ReadDigestAlgId(static_cast<const TElASN1ConstrainedTag*>(child));
      counter = 1;
    } else if (id == 0xA1 && counter < 2) {
      MGFHashAlgorithm = ReadMGF1(child);
      counter = 2;
    } else if (id == 0xA2 && counter <= 2) {
      if (!child->CheckType(0x30, true)) Fail(SInvalidAlgorithmIdentifierParameters);
      auto* c = static_cast<const TElASN1ConstrainedTag*>(child);
      if (c->GetCount() != 2 || !IsSimple(c, 0, 0x06)) Fail(SInvalidAlgorithmIdentifierParameters);
      // Only a label carried in the parameters themselves is handled, so another source OID is
      // unsupported and not malformed.
      if (SimpleAt(c, 0, 0x06)->GetContent() != OidPSpecified()) Fail(SUnsupportedAlgorithmParameters);
      const TElASN1SimpleTag* label = SimpleAt(c, 1, 0x04);
      if (!label) Fail(SInvalidAlgorithmIdentifierParameters);
      SetLabelBytes(label->GetContent());
      counter = 3;
    } else {
      Fail(SInvalidAlgorithmIdentifierParameters);
    }
  }
}

void TElRSAOAEPAlgorithmIdentifier::SaveParameters(TElASN1ConstrainedTag* Tag) const {
  if (MGF != SB_CERT_MGF1_ID) Fail(SInvalidAlgorithmIdentifierParameters);
  // NULL is written only with default digests, no label and WriteDefaults off. With WriteDefaults
  // on, the same object gives a SEQUENCE with [0] and [1], both naming SHA-1.
  if (!WriteDefaults && HashAlgorithm == kSHA1 && MGFHashAlgorithm == kSHA1 && StrLabel.empty()) {
    AddNull(Tag);
    return;
  }
  TElASN1ConstrainedTag* s = AddCons(Tag, 0x30);
  if (WriteDefaults || HashAlgorithm != kSHA1) WriteDigestAlgId(s, 0xA0, HashAlgorithm);
  if (WriteDefaults || MGFHashAlgorithm != kSHA1) WriteMGF1(s, MGFHashAlgorithm);
  // An empty label is left out even with WriteDefaults; the reader clears StrLabel first and so
  // ends with the same empty label.
  if (!StrLabel.empty()) {
    TElASN1ConstrainedTag* p = AddCons(AddCons(s, 0xA2), 0x30);
    AddSimple(p, 0x06, OidPSpecified());
    AddSimple(p, 0x04, GetLabelBytes());
  }
}

void TElRSAOAEPAlgorithmIdentifier::Assign(const TElAlgorithmIdentifier* Source) {
  TElAlgorithmIdentifier::Assign(Source);
  if (dynamic_cast<const TElRSAAlgorithmIdentifier*>(Source)) {
    HashAlgorithm = kSHA1;
    StrLabel.clear();
    MGF = SB_CERT_MGF1_ID;
    MGFHashAlgorithm = kSHA1;
  } else if (auto* s = dynamic_cast<const TElRSAOAEPAlgorithmIdentifier*>(Source)) {
    HashAlgorithm = s->HashAlgorithm;
    StrLabel = s->StrLabel;
    MGF = s->MGF;
    MGFHashAlgorithm = s->MGFHashAlgorithm;
  } else {
    Fail(SInvalidAlgorithmIdentifier);
  }
}

}  // namespace ovik

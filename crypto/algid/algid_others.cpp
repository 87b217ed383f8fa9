/*
 * Gives the DSA, Diffie-Hellman, ECDSA, EdDSA and GOST identifiers their own rules for ASN.1
 * parameters. Each class accepts OIDs through the shared InKind table, reads its parameters from
 * child 1 of the identifier's tag and appends them again when saving. What counts as valid depends
 * on the OID or algorithm number already held in the base fields, so these must be set before
 * LoadParameters or SaveParameters runs. Where a class overrides Assign, it calls the base version
 * first and then copies its own fields from a source of a matching type.
 */
#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/algid/algid_internal.h"

namespace ovik {

using namespace algid;

namespace {

// A DER INTEGER is signed, so a magnitude starting with a byte such as 80 would read as negative
// if stored raw. The tag is therefore added empty and filled by the unsigned writer.
void AddUnsigned(TElASN1ConstrainedTag* T, ByteSpan V) {
  TElASN1SimpleTag* s = AddSimple(T, 0x02, {});
  ASN1WriteUnsignedInteger(s, V);
}

}  // namespace

// --- DSA ---------------------------------------------------------------------------

TElDSAAlgorithmIdentifier::TElDSAAlgorithmIdentifier() {
  // The OID and the number are set as a pair without going through SetAlgorithmOID. Keep them in
  // step: LoadParameters looks at the OID, SaveParameters at the number.
  FAlgorithmOID = O("1.2.840.10040.4.1");
  FAlgorithm = 0x04;
}

bool TElDSAAlgorithmIdentifier::CheckAlgorithmOID(ByteSpan OID) const { return InKind(kDSA, OID); }

// Keep this list in step with GetSignatureHashAlgorithm: a number with its own digest there must
// also appear here. 0x05 has no case of its own there and takes the default.
bool TElDSAAlgorithmIdentifier::GetIsSignatureAlgorithm() const {
  switch (FAlgorithm) {
    case 0x05: case 0x22: case 0x23: case 0x3C: case 0x3D: case 0x56: case 0x57: case 0x5E: case 0x5F: return true;
    default: return false;
  }
}

// The default covers 0x05, but it also answers SHA-1 for numbers that are not signatures, such as
// 0x04. Ask GetIsSignatureAlgorithm first where the difference matters.
int32_t TElDSAAlgorithmIdentifier::GetSignatureHashAlgorithm() const {
  switch (FAlgorithm) {
    case 0x22: return SB_ALGORITHM_DGST_SHA224;
    case 0x23: return SB_ALGORITHM_DGST_SHA256;
    case 0x3C: return SB_ALGORITHM_DGST_SHA3_224;
    case 0x3D: return SB_ALGORITHM_DGST_SHA3_256;
    case 0x5E: return SB_ALGORITHM_DGST_SHA3_384;
    case 0x5F: return SB_ALGORITHM_DGST_SHA3_512;
    case 0x56: return SB_ALGORITHM_DGST_BLAKE2S_224;
    case 0x57: return SB_ALGORITHM_DGST_BLAKE2S_256;
    default: return SB_ALGORITHM_DGST_SHA1;
  }
}

void TElDSAAlgorithmIdentifier::LoadParameters(const TElASN1ConstrainedTag* Tag) {
  static const ByteArray pk1 = O("1.2.840.10040.4.1"), pk2 = O("1.3.14.3.2.12");
  // Only the two key OIDs may carry domain parameters. With any other OID a second child has to be
  // NULL.
  bool isKey = OIDIn(FAlgorithmOID, {&pk1, &pk2});
  if (Tag->GetCount() < 2) return;
  if (!isKey) {
    if (!IsSimple(Tag, 1, 0x05)) Fail(SInvalidAlgorithmIdentifierParameters);
    return;
  }
  // A key may leave its parameters out or give NULL. Both are accepted, and FP, FQ and FG are not
  // touched.
  if (IsSimple(Tag, 1, 0x05)) return;
  const TElASN1ConstrainedTag* s = ConsAt(Tag, 1, 0x30);
  if (!s || s->GetCount() != 3 || !IsSimple(s, 0, 0x02) || !IsSimple(s, 1, 0x02) || !IsSimple(s, 2, 0x02))
    Fail(SInvalidAlgorithmIdentifierParameters);
  // The order is P, Q, G here, while the Diffie-Hellman class below uses P, G, Q. Mixing them up
  // still parses, since all three are INTEGERs.
  FP = ASN1ReadUnsignedInteger(SimpleAt(s, 0, 0x02));
  FQ = ASN1ReadUnsignedInteger(SimpleAt(s, 1, 0x02));
  FG = ASN1ReadUnsignedInteger(SimpleAt(s, 2, 0x02));
}

void TElDSAAlgorithmIdentifier::SaveParameters(TElASN1ConstrainedTag* Tag) const {
  // Writes all three values or nothing: one empty field, or a number other than 0x04, leaves the
  // tag without parameters.
  if (FAlgorithm != 0x04 || FP.empty() || FQ.empty() || FG.empty()) return;
  TElASN1ConstrainedTag* s = AddCons(Tag, 0x30);
  AddUnsigned(s, FP);
  AddUnsigned(s, FQ);
  AddUnsigned(s, FG);
}

void TElDSAAlgorithmIdentifier::Assign(const TElAlgorithmIdentifier* Source) {
  TElAlgorithmIdentifier::Assign(Source);
  auto* s = dynamic_cast<const TElDSAAlgorithmIdentifier*>(Source);
  if (!s) Fail(SInvalidAlgorithmIdentifier);
  FP = s->FP;
  FQ = s->FQ;
  FG = s->FG;
}

// --- Diffie-Hellman ------------------------------------------------------------------------

TElDHAlgorithmIdentifier::TElDHAlgorithmIdentifier() {
  FAlgorithmOID = O("1.2.840.10046.2.1");
  FAlgorithm = 0x06;
}

bool TElDHAlgorithmIdentifier::CheckAlgorithmOID(ByteSpan OID) const { return InKind(kDH, OID); }

void TElDHAlgorithmIdentifier::LoadParameters(const TElASN1ConstrainedTag* Tag) {
  // Unlike DSA, the parameters are required here: a missing or NULL second child gives a null s
  // and fails below.
  const TElASN1ConstrainedTag* s = Tag->GetCount() == 2 ? ConsAt(Tag, 1, 0x30) : nullptr;
  // Three INTEGERs are the minimum. Further children are accepted but not stored, so
  // SaveParameters does not write them back.
  if (!s || s->GetCount() < 3 || !IsSimple(s, 0, 0x02) || !IsSimple(s, 1, 0x02) || !IsSimple(s, 2, 0x02))
    Fail(SInvalidAlgorithmIdentifierParameters);
  FP = ASN1ReadUnsignedInteger(SimpleAt(s, 0, 0x02));
  FG = ASN1ReadUnsignedInteger(SimpleAt(s, 1, 0x02));
  FQ = ASN1ReadUnsignedInteger(SimpleAt(s, 2, 0x02));
}

// Does not test for empty fields, so FP, FG and FQ should all be set before saving. The order has
// to match LoadParameters.
void TElDHAlgorithmIdentifier::SaveParameters(TElASN1ConstrainedTag* Tag) const {
  TElASN1ConstrainedTag* s = AddCons(Tag, 0x30);
  AddUnsigned(s, FP);
  AddUnsigned(s, FG);
  AddUnsigned(s, FQ);
}

void TElDHAlgorithmIdentifier::Assign(const TElAlgorithmIdentifier* Source) {
  TElAlgorithmIdentifier::Assign(Source);
  auto* s = dynamic_cast<const TElDHAlgorithmIdentifier*>(Source);
  if (!s) Fail(SInvalidAlgorithmIdentifier);
  FP = s->FP;
  FQ = s->FQ;
  FG = s->FG;
}

// --- ECDSA -----------------------------------------------------------------------------------

namespace {
// One row ties an algorithm number to a digest. The first table below may list a digest several
// times: 0x0F, 0x16 and 0x1B all give SHA-1. The second lists each digest once, so a search by
// digest has a single answer, 0x0F for SHA-1. A new digest needs a row in both.
struct TPair {
  int32_t Alg, Hash;
};
// Derivation of the digest from the algorithm id (the plain forms included).
const TPair kECDSAHashes[] = {
    {0x0F, SB_ALGORITHM_DGST_SHA1},        {0x16, SB_ALGORITHM_DGST_SHA1},        {0x1B, SB_ALGORITHM_DGST_SHA1},
    {0x11, SB_ALGORITHM_DGST_SHA224},      {0x1C, SB_ALGORITHM_DGST_SHA224},      {0x12, SB_ALGORITHM_DGST_SHA256},
    {0x1D, SB_ALGORITHM_DGST_SHA256},      {0x13, SB_ALGORITHM_DGST_SHA384},      {0x1E, SB_ALGORITHM_DGST_SHA384},
    {0x14, SB_ALGORITHM_DGST_SHA512},      {0x1F, SB_ALGORITHM_DGST_SHA512},      {0x34, SB_ALGORITHM_DGST_SHA3_224},
    {0x35, SB_ALGORITHM_DGST_SHA3_256},    {0x36, SB_ALGORITHM_DGST_SHA3_384},    {0x37, SB_ALGORITHM_DGST_SHA3_512},
    {0x46, SB_ALGORITHM_DGST_BLAKE2S_128}, {0x47, SB_ALGORITHM_DGST_BLAKE2S_160}, {0x48, SB_ALGORITHM_DGST_BLAKE2S_224},
    {0x49, SB_ALGORITHM_DGST_BLAKE2S_256}, {0x4A, SB_ALGORITHM_DGST_BLAKE2B_160}, {0x4B, SB_ALGORITHM_DGST_BLAKE2B_256},
    {0x4C, SB_ALGORITHM_DGST_BLAKE2B_384}, {0x4D, SB_ALGORITHM_DGST_BLAKE2B_512},
};
// The algorithm chosen for a digest (never a plain form).
const TPair kECDSAByHash[] = {
    {0x0F, SB_ALGORITHM_DGST_SHA1},        {0x11, SB_ALGORITHM_DGST_SHA224},      {0x12, SB_ALGORITHM_DGST_SHA256},
    {0x13, SB_ALGORITHM_DGST_SHA384},      {0x14, SB_ALGORITHM_DGST_SHA512},      {0x34, SB_ALGORITHM_DGST_SHA3_224},
    {0x35, SB_ALGORITHM_DGST_SHA3_256},    {0x36, SB_ALGORITHM_DGST_SHA3_384},    {0x37, SB_ALGORITHM_DGST_SHA3_512},
    {0x46, SB_ALGORITHM_DGST_BLAKE2S_128}, {0x47, SB_ALGORITHM_DGST_BLAKE2S_160}, {0x48, SB_ALGORITHM_DGST_BLAKE2S_224},
    {0x49, SB_ALGORITHM_DGST_BLAKE2S_256}, {0x4A, SB_ALGORITHM_DGST_BLAKE2B_160}, {0x4B, SB_ALGORITHM_DGST_BLAKE2B_256},
    {0x4C, SB_ALGORITHM_DGST_BLAKE2B_384}, {0x4D, SB_ALGORITHM_DGST_BLAKE2B_512},
};
// With this OID the digest is named in the parameters and not by the OID itself, which is why
// loading and saving treat it apart.
const ByteArray& OidSpecified() {
  static const ByteArray o = O("1.2.840.10045.4.3");
  return o;
}
}  // namespace

TElECDSAAlgorithmIdentifier::TElECDSAAlgorithmIdentifier() {
  SetAlgorithmOID(O("1.2.840.10045.4.1"));
  // Set after SetAlgorithmOID, because that call derives FHashAlgorithm again and would overwrite
  // an earlier value.
  FHashAlgorithm = SB_ALGORITHM_DGST_SHA1;
}

bool TElECDSAAlgorithmIdentifier::CheckAlgorithmOID(ByteSpan OID) const { return InKind(kECDSA, OID); }

// The base call comes first because it settles FAlgorithm, which the table search uses. The digest
// is reset in between, so a number without a row ends as unknown and does not keep the previous
// digest.
void TElECDSAAlgorithmIdentifier::SetAlgorithmOID(ByteSpan OID) {
  TElAlgorithmIdentifier::SetAlgorithmOID(OID);
  FHashAlgorithm = SB_ALGORITHM_UNKNOWN;
  for (const TPair& p : kECDSAHashes)
    if (p.Alg == FAlgorithm) FHashAlgorithm = p.Hash;
}

void TElECDSAAlgorithmIdentifier::SetHashAlgorithm(int32_t Hash) {
  FHashAlgorithm = Hash;
  // Algorithm 0x16 stays in place whatever the digest is, so storing the new digest is all that is
  // needed.
  if (FAlgorithm == 0x16) return;
  for (const TPair& p : kECDSAByHash)
    if (p.Hash == Hash) {
      // For SHA-256 the row found asks for 0x12. If that is accepted, the first table maps 0x12
      // back to SHA-256. If it is refused while the algorithm is 0x0F, the digest goes back to
      // SHA-1, so the two fields still agree.
      SetAlgorithm(p.Alg);
      // An OID this class does not accept leaves Algorithm unchanged: derive again.
      int32_t alg = FAlgorithm;
      FHashAlgorithm = SB_ALGORITHM_UNKNOWN;
      for (const TPair& q : kECDSAHashes)
        if (q.Alg == alg) FHashAlgorithm = q.Hash;
      return;
    }
  // A digest without a row does not fail: the identifier falls back to SHA-1 and the matching OID.
  FHashAlgorithm = SB_ALGORITHM_DGST_SHA1;
  SetAlgorithmOID(O("1.2.840.10045.4.1"));
}

void TElECDSAAlgorithmIdentifier::LoadParameters(const TElASN1ConstrainedTag* Tag) {
  if (FAlgorithmOID == OidSpecified()) {
    if (Tag->GetCount() != 2) Fail(SInvalidAlgorithmIdentifierParameters);
    // The digest may come as a bare OID or as a SEQUENCE holding exactly one OID. SaveParameters
    // writes the bare form.
    if (const TElASN1SimpleTag* o = SimpleAt(Tag, 1, 0x06)) {
      FHashAlgorithm = GetHashAlgorithmByOID(o->GetContent());
      return;
    }
    const TElASN1ConstrainedTag* s = ConsAt(Tag, 1, 0x30);
    if (!s || s->GetCount() != 1 || !IsSimple(s, 0, 0x06)) Fail(SInvalidAlgorithmIdentifierParameters);
    FHashAlgorithm = GetHashAlgorithmByOID(SimpleAt(s, 0, 0x06)->GetContent());
    return;
  }
  // The other OIDs need no parameters to name a digest, so a second child may only be NULL, and
  // FHashAlgorithm keeps the value derived from the OID.
  if (Tag->GetCount() == 2 && !IsSimple(Tag, 1, 0x05)) Fail(SInvalidAlgorithmIdentifierParameters);
}

void TElECDSAAlgorithmIdentifier::SaveParameters(TElASN1ConstrainedTag* Tag) const {
  if (FAlgorithmOID == OidSpecified())
    AddSimple(Tag, 0x06, GetOIDByHashAlgorithm(FHashAlgorithm));
  else
    AddNull(Tag);
}

void TElECDSAAlgorithmIdentifier::Assign(const TElAlgorithmIdentifier* Source) {
  TElAlgorithmIdentifier::Assign(Source);
  // The source may also be an EC key identifier, in which case its HashAlgorithm is taken over.
  // Copying after the base call makes the source's digest the one that stays.
  if (auto* s = dynamic_cast<const TElECDSAAlgorithmIdentifier*>(Source))
    FHashAlgorithm = s->FHashAlgorithm;
  else if (auto* e = dynamic_cast<const TElECAlgorithmIdentifier*>(Source))
    FHashAlgorithm = e->HashAlgorithm;
  else
    Fail(SInvalidAlgorithmIdentifier);
}

// --- EdDSA -----------------------------------------------------------------------------------

namespace {
const ByteArray& OidEdKey() {
  static const ByteArray o = O("1.3.101.100");
  return o;
}
// ENUMERATED value -> (variant, algorithm); index by variant for writing.
const uint8_t kEnumByVariant[4] = {1, 3, 2, 4};
}  // namespace

TElEdDSAAlgorithmIdentifier::TElEdDSAAlgorithmIdentifier() {
  // The key OID and variant 0 belong together: variant 0 is written as the ENUMERATED value 1.
  SetAlgorithmOID(OidEdKey());
  FVariant = 0;
}

bool TElEdDSAAlgorithmIdentifier::CheckAlgorithmOID(ByteSpan OID) const { return InKind(kEdDSA, OID); }
// This and the next test are exact opposites and go by the OID. FAlgorithm would not do, since
// LoadParameters gives it a different number for each variant under the same key OID.
bool TElEdDSAAlgorithmIdentifier::GetIsSignatureAlgorithm() const { return FAlgorithmOID != OidEdKey(); }
bool TElEdDSAAlgorithmIdentifier::GetIsPublicKeyAlgorithm() const { return FAlgorithmOID == OidEdKey(); }

void TElEdDSAAlgorithmIdentifier::LoadParameters(const TElASN1ConstrainedTag* Tag) {
  if (FAlgorithmOID == OidEdKey()) {
    const TElASN1SimpleTag* e = Tag->GetCount() == 2 ? SimpleAt(Tag, 1, 0x0A) : nullptr;
    if (!e) Fail(SInvalidAlgorithmIdentifierParameters);
    ByteArray c = e->GetContent();
    // The length is tested first, so empty content is never indexed. Values outside 1 to 4 are
    // reported as unsupported, not as malformed.
    if (c.size() != 1 || c[0] < 1 || c[0] > 4) Fail(SUnsupportedAlgorithmParameters);
    // Both tables are indexed by the value read, and slot 0 is only a filler. Value 3 gives
    // variant 1 and algorithm 0x59, value 2 gives variant 2 and 0x5A. kEnumByVariant is the
    // inverse, with variant 1 back to 3, so change the tables together.
    static const uint8_t variant[5] = {0, 0, 2, 1, 3};
    static const int32_t alg[5] = {0, 0x58, 0x5A, 0x59, 0x5B};
    FVariant = variant[c[0]];
    FAlgorithm = alg[c[0]];
    return;
  }
  // A signature OID must stand alone: even a NULL second child is refused, unlike in the DSA and
  // ECDSA classes.
  if (Tag->GetCount() != 1) Fail(SInvalidAlgorithmIdentifierParameters);
}

void TElEdDSAAlgorithmIdentifier::SaveParameters(TElASN1ConstrainedTag* Tag) const {
  if (FAlgorithmOID != OidEdKey()) return;
  // The test stops a variant of 4 or more from reading past the table. It is written as 0, a value
  // LoadParameters does not accept.
  uint8_t v = FVariant < 4 ? kEnumByVariant[FVariant] : 0;
  AddSimple(Tag, 0x0A, ByteSpan(&v, 1));
}

void TElEdDSAAlgorithmIdentifier::Assign(const TElAlgorithmIdentifier* Source) {
  TElAlgorithmIdentifier::Assign(Source);
  auto* s = dynamic_cast<const TElEdDSAAlgorithmIdentifier*>(Source);
  if (!s) Fail(SInvalidAlgorithmIdentifier);
  FVariant = s->FVariant;
}

// --- GOST ------------------------------------------------------------------------------------

TElGOST3410AlgorithmIdentifier::TElGOST3410AlgorithmIdentifier() {
  FAlgorithmOID = O("1.2.643.2.2.20");
  FAlgorithm = 0x7404;
  // With all three sets filled in, a fresh object already saves a complete SEQUENCE.
  FPublicKeyParamSet = O("1.2.643.2.2.32.2");
  FDigestParamSet = O("1.2.643.2.2.30.1");
  FEncryptionParamSet = O("1.2.643.2.2.31.1");
}

bool TElGOST3410AlgorithmIdentifier::CheckAlgorithmOID(ByteSpan OID) const { return InKind(kGOST3410, OID); }

void TElGOST3410AlgorithmIdentifier::LoadParameters(const TElASN1ConstrainedTag* Tag) {
  // Missing or NULL parameters are accepted and leave the current sets, at first the
  // constructor's, in place.
  if (Tag->GetCount() < 2 || IsSimple(Tag, 1, 0x05)) return;
  const TElASN1ConstrainedTag* s = ConsAt(Tag, 1, 0x30);
  if (!s || s->GetCount() < 2 || s->GetCount() > 3) Fail(SInvalidAlgorithmIdentifierParameters);
  // All children are checked before the first assignment, so a child of the wrong type fails with
  // the three sets still unchanged.
  for (int32_t i = 0; i < s->GetCount(); ++i)
    if (!IsSimple(s, i, 0x06)) Fail(SInvalidAlgorithmIdentifierParameters);
  FPublicKeyParamSet = SimpleAt(s, 0, 0x06)->GetContent();
  FDigestParamSet = SimpleAt(s, 1, 0x06)->GetContent();
  // A missing third OID selects the constructor's default and does not keep an earlier value.
  // SaveParameters then writes that default out, so two OIDs read become three written.
  FEncryptionParamSet = s->GetCount() == 3 ? SimpleAt(s, 2, 0x06)->GetContent() : O("1.2.643.2.2.31.1");
}

void TElGOST3410AlgorithmIdentifier::SaveParameters(TElASN1ConstrainedTag* Tag) const {
  // The first two sets are required together: if either is empty nothing is added. Only the third
  // may be left out on its own.
  if (FPublicKeyParamSet.empty() || FDigestParamSet.empty()) return;
  TElASN1ConstrainedTag* s = AddCons(Tag, 0x30);
  AddSimple(s, 0x06, FPublicKeyParamSet);
  AddSimple(s, 0x06, FDigestParamSet);
  if (!FEncryptionParamSet.empty()) AddSimple(s, 0x06, FEncryptionParamSet);
}

void TElGOST3410AlgorithmIdentifier::Assign(const TElAlgorithmIdentifier* Source) {
  TElAlgorithmIdentifier::Assign(Source);
  auto* s = dynamic_cast<const TElGOST3410AlgorithmIdentifier*>(Source);
  if (!s) Fail(SInvalidAlgorithmIdentifier);
  FPublicKeyParamSet = s->FPublicKeyParamSet;
  FDigestParamSet = s->FDigestParamSet;
  FEncryptionParamSet = s->FEncryptionParamSet;
}

TElGOST3411WithGOST3410AlgorithmIdentifier::TElGOST3411WithGOST3410AlgorithmIdentifier() {
  FAlgorithmOID = O("1.2.643.2.2.4");
  FAlgorithm = 0x19;
}

bool TElGOST3411WithGOST3410AlgorithmIdentifier::CheckAlgorithmOID(ByteSpan OID) const {
  return InKind(kGOST3411, OID);
}

// A second child may only be NULL, and nothing is stored from it.
void TElGOST3411WithGOST3410AlgorithmIdentifier::LoadParameters(const TElASN1ConstrainedTag* Tag) {
  if (Tag->GetCount() == 2 && !IsSimple(Tag, 1, 0x05)) Fail(SInvalidAlgorithmIdentifierParameters);
}

// Adds nothing at all, not even the NULL that LoadParameters tolerates, whereas ECDSA writes one.
void TElGOST3411WithGOST3410AlgorithmIdentifier::SaveParameters(TElASN1ConstrainedTag*) const {}

}  // namespace ovik

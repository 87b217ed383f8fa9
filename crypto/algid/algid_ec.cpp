/*
 * Converts the parameters of an elliptic curve key identifier between an ASN.1 tag tree and plain
 * fields. LoadParameters recognises three forms (a curve OID, a NULL for an implicit curve, or a
 * SEQUENCE that spells out the domain) and records the form in SpecifiedCurve and ImplicitCurve.
 * SaveParameters picks the form to write from those flags and CurveOID, and GetEncodedSizeEstimate
 * branches the same way. FieldType then tells prime from binary fields in the spelled-out form, so
 * it has to agree with P, M and the K values.
 */
#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/algid/algid_internal.h"

namespace ovik {

using namespace algid;

namespace {
// This and the four functions below convert their OID text once, on first use, and then return the
// same array by reference. A function-local static also avoids depending on the initialisation
// order of other files.
const ByteArray& OidPrimeField() {
  static const ByteArray o = O("1.2.840.10045.1.1");
  return o;
}
const ByteArray& OidBinaryField() {
  static const ByteArray o = O("1.2.840.10045.1.2");
  return o;
}
const ByteArray& OidGnBasis() {
  static const ByteArray o = O("1.2.840.10045.1.2.3.1");
  return o;
}
const ByteArray& OidTpBasis() {
  static const ByteArray o = O("1.2.840.10045.1.2.3.2");
  return o;
}
const ByteArray& OidPpBasis() {
  static const ByteArray o = O("1.2.840.10045.1.2.3.3");
  return o;
}

// DER puts a zero octet before a positive INTEGER whose top bit is set. Removing it leaves only
// the magnitude: 00 FF becomes FF. A value made only of zeros becomes empty.
ByteArray NoLeadingZeros(ByteArray v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  v.erase(v.begin(), v.begin() + long(i));
  return v;
}

constexpr int32_t kECMaxBinaryFieldBits = 661;

int32_t IntAt(const TElASN1ConstrainedTag* T, int32_t I) {
  const TElASN1SimpleTag* s = SimpleAt(T, I, 0x02);
  if (!s) Fail(SInvalidAlgorithmIdentifierParameters);
  return int32_t(ASN1ReadInteger(s));
}
}  // namespace

TElECAlgorithmIdentifier::TElECAlgorithmIdentifier() { SetAlgorithmOID(O("1.2.840.10045.2.1")); }

bool TElECAlgorithmIdentifier::CheckAlgorithmOID(ByteSpan OID) const { return InKind(kEC, OID); }

void TElECAlgorithmIdentifier::LoadParameters(const TElASN1ConstrainedTag* Tag) {
  // The parameters are child 1 and must be present: a curve left to be inherited has to be marked
  // by an explicit NULL.
  if (Tag->GetCount() != 2) Fail(SInvalidAlgorithmIdentifierParameters);
  if (const TElASN1SimpleTag* oid = SimpleAt(Tag, 1, 0x06)) {
    CurveOID = oid->GetContent();
    SpecifiedCurve = false;
    ImplicitCurve = false;
    return;
  }
  if (IsSimple(Tag, 1, 0x05)) {
    ImplicitCurve = true;
    SpecifiedCurve = false;
    return;
  }
  const TElASN1ConstrainedTag* s = ConsAt(Tag, 1, 0x30);
  // Checks the five required parts in one place: version, field, curve, base point and order. The
  // later lookups at indexes 0 to 4 use their results without a null test and rely on this.
  // Children from index 5 on are optional and handled by the loop at the end.
  if (!s || s->GetCount() < 5 || !IsSimple(s, 0, 0x02) || !ConsAt(s, 1, 0x30) || !ConsAt(s, 2, 0x30) ||
      !IsSimple(s, 3, 0x04) || !IsSimple(s, 4, 0x02))
    Fail(SInvalidAlgorithmIdentifierParameters);
  SpecifiedCurve = true;
  ImplicitCurve = false;
  Version = IntAt(s, 0);
  if (Version < 1 || Version > 3) Fail(SInvalidAlgorithmIdentifierParameters);

  const TElASN1ConstrainedTag* field = ConsAt(s, 1, 0x30);
  if (field->GetCount() != 2 || !IsSimple(field, 0, 0x06)) Fail(SInvalidAlgorithmIdentifierParameters);
  ByteArray fieldType = SimpleAt(field, 0, 0x06)->GetContent();
  if (fieldType == OidPrimeField()) {
    const TElASN1SimpleTag* p = SimpleAt(field, 1, 0x02);
    if (!p) Fail(SInvalidAlgorithmIdentifierParameters);
    P = NoLeadingZeros(p->GetContent());
    FieldType = 0x6001;
  } else if (fieldType == OidBinaryField()) {
    const TElASN1ConstrainedTag* c2 = ConsAt(field, 1, 0x30);
    if (!c2 || c2->GetCount() != 3 || !IsSimple(c2, 0, 0x02) || !IsSimple(c2, 1, 0x06))
      Fail(SInvalidAlgorithmIdentifierParameters);
    M = IntAt(c2, 0);
    // The degree sizes every field element built from these parameters
    // (M / 8 bytes): refuse what no binary curve uses, as OpenSSL does
    // above 661 bits, before a huge M costs gigabytes.
    if (M < 1 || M > kECMaxBinaryFieldBits) Fail(SInvalidAlgorithmIdentifierParameters);
    ByteArray basis = SimpleAt(c2, 1, 0x06)->GetContent();
    // A Gaussian normal basis is a known form that is not handled, hence the "unsupported" error
    // here and the "invalid" one for an unknown basis.
    if (basis == OidGnBasis()) Fail(SUnsupportedAlgorithmParameters);
    if (basis == OidTpBasis()) {
      // Drops a modulus left from an earlier prime field load, since a binary field is described
      // by M and the K values alone.
      P.clear();
      K1 = IntAt(c2, 2);
      // Zero in K2 and K3 is what marks a trinomial for SaveParameters and the size estimate.
      K2 = K3 = K4 = 0;
    } else if (basis == OidPpBasis()) {
      const TElASN1ConstrainedTag* pp = ConsAt(c2, 2, 0x30);
      if (!pp || pp->GetCount() < 3) Fail(SInvalidAlgorithmIdentifierParameters);
      P.clear();
      K1 = IntAt(pp, 0);
      K2 = IntAt(pp, 1);
      K3 = IntAt(pp, 2);
      K4 = 0;
      // The exponents must rise strictly from above zero: 3, 6, 7 passes, while 7, 6, 3 is
      // refused. This also makes K2 and K3 non-zero, so SaveParameters will choose the pentanomial
      // form again.
      if (!(0 < K1 && K1 < K2 && K2 < K3)) Fail(SInvalidAlgorithmIdentifierParameters);
    } else {
      Fail(SInvalidAlgorithmIdentifierParameters);
    }
    FieldType = 0x6002;
  } else {
    Fail(SInvalidAlgorithmIdentifierParameters);
  }

  const TElASN1ConstrainedTag* curve = ConsAt(s, 2, 0x30);
  int32_t cn = curve->GetCount();
  // The third child, the seed, is optional in version 1 but required from version 2 on: two
  // children pass with Version 1 and fail with Version 2.
  if (cn < 2 || cn > 3 || !IsSimple(curve, 0, 0x04) || !IsSimple(curve, 1, 0x04) || (Version >= 2 && cn != 3) ||
      (cn == 3 && !IsSimple(curve, 2, 0x03)))
    Fail(SInvalidAlgorithmIdentifierParameters);
  A = SimpleAt(curve, 0, 0x04)->GetContent();
  B = SimpleAt(curve, 1, 0x04)->GetContent();
  if (cn == 3) Seed = SimpleAt(curve, 2, 0x03)->GetContent();

  Base = SimpleAt(s, 3, 0x04)->GetContent();
  N = NoLeadingZeros(SimpleAt(s, 4, 0x02)->GetContent());
  // The optional tail is told apart by tag, not by position: an INTEGER is the cofactor, a
  // SEQUENCE names the hash, and anything else fails. If a kind is repeated, the last one wins.
  for (int32_t i = 5; i < s->GetCount(); ++i) {
    if (IsSimple(s, i, 0x02)) {
      H = int32_t(ASN1ReadInteger(SimpleAt(s, i, 0x02)));
    } else if (const TElASN1ConstrainedTag* h = ConsAt(s, i, 0x30)) {
      if (IsSimple(h, 0, 0x06)) HashAlgorithm = GetHashAlgorithmByOID(SimpleAt(h, 0, 0x06)->GetContent());
    } else {
      Fail(SInvalidAlgorithmIdentifierParameters);
    }
  }
}

void TElECAlgorithmIdentifier::SaveParameters(TElASN1ConstrainedTag* Tag) const {
  // The order of these tests matters: ImplicitCurve wins over a CurveOID that is still set, and a
  // curve OID is used only while SpecifiedCurve is false.
  if (ImplicitCurve) {
    AddNull(Tag);
    return;
  }
  if (!SpecifiedCurve && !CurveOID.empty()) {
    AddSimple(Tag, 0x06, CurveOID);
    return;
  }
  // A domain without a known field type has no encoding.
  if (FieldType != 0x6001 && FieldType != 0x6002) Fail(SInvalidAlgorithmIdentifierParameters);
  TElASN1ConstrainedTag* s = AddCons(Tag, 0x30);
  AddIntValue(s, 1);
  TElASN1ConstrainedTag* field = AddCons(s, 0x30);
  if (FieldType == 0x6001) {
    AddSimple(field, 0x06, OidPrimeField());
    // The tag is added empty and then filled from the magnitude in P, because LoadParameters
    // removed any leading zero octet. N is written the same way below.
    ASN1WriteUnsignedInteger(AddSimple(field, 0x02, {}), P);
  } else {
    AddSimple(field, 0x06, OidBinaryField());
    TElASN1ConstrainedTag* c2 = AddCons(field, 0x30);
    AddIntValue(c2, M);
    if (K2 != 0 && K3 != 0) {
      AddSimple(c2, 0x06, OidPpBasis());
      TElASN1ConstrainedTag* pp = AddCons(c2, 0x30);
      AddIntValue(pp, K1);
      AddIntValue(pp, K2);
      AddIntValue(pp, K3);
    } else {
      AddSimple(c2, 0x06, OidTpBasis());
      AddIntValue(c2, K1);
    }
  }
  TElASN1ConstrainedTag* curve = AddCons(s, 0x30);
  AddSimple(curve, 0x04, A);
  AddSimple(curve, 0x04, B);
  // Seed holds the BIT STRING content as read (unused-bits octet first).
  if (!Seed.empty()) AddSimple(curve, 0x03, Seed);
  AddSimple(s, 0x04, Base);
  ASN1WriteUnsignedInteger(AddSimple(s, 0x02, {}), N);
  // A cofactor of zero counts as absent, and the field is optional, so nothing is written for it.
  if (H > 0) AddIntValue(s, H);
  if (HashAlgorithm != SB_ALGORITHM_UNKNOWN) {
    TElASN1ConstrainedTag* h = AddCons(s, 0x30);
    AddSimple(h, 0x06, GetOIDByHashAlgorithm(HashAlgorithm));
    AddNull(h);
  }
}

// Copies field by field, so a new field has to be added here too. CompressPoints, HybridPoints, X
// and Y are carried over although loading and saving in this file do not use them.
void TElECAlgorithmIdentifier::Assign(const TElAlgorithmIdentifier* Source) {
  TElAlgorithmIdentifier::Assign(Source);
  auto* s = dynamic_cast<const TElECAlgorithmIdentifier*>(Source);
  if (!s) Fail(SInvalidAlgorithmIdentifier);
  Version = s->Version;
  CurveOID = s->CurveOID;
  FieldType = s->FieldType;
  M = s->M;
  K1 = s->K1;
  K2 = s->K2;
  K3 = s->K3;
  K4 = s->K4;
  HashAlgorithm = s->HashAlgorithm;
  SpecifiedCurve = s->SpecifiedCurve;
  CompressPoints = s->CompressPoints;
  HybridPoints = s->HybridPoints;
  ImplicitCurve = s->ImplicitCurve;
  Seed = s->Seed;
  P = s->P;
  N = s->N;
  H = s->H;
  A = s->A;
  B = s->B;
  X = s->X;
  Y = s->Y;
  Base = s->Base;
}

// Adds fixed allowances to the lengths of the variable parts. A named curve with an 8-byte OID
// gives 98 + 8 = 106. A prime field with 32-byte P, A, B and N, a 65-byte Base and no seed gives
// 58 + 32 = 90, then 90 + 161 + 132 = 383.
int32_t TElECAlgorithmIdentifier::GetEncodedSizeEstimate() const {
  if (ImplicitCurve) return 98;
  if (!SpecifiedCurve && !CurveOID.empty()) return 98 + int32_t(CurveOID.size());
  int32_t base;
  if (FieldType == 0x6001)
    base = 58 + int32_t(P.size());
  else if (FieldType == 0x6002)
    base = (K2 == 0 || K3 == 0) ? 96 : 124;
  else
    base = 42;
  return base + int32_t(A.size() + B.size() + Seed.size() + Base.size() + N.size()) + 132;
}

}  // namespace ovik

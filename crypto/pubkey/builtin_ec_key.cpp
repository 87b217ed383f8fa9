/*
 * Implements an elliptic curve key: domain parameters, a public point kept as coordinates and as
 * encoded octets, and a secret scalar. Nearly all input, including the contents of imported
 * structures, goes through SetKeyProp, so point decoding, flags and the cached validity are
 * handled in one place. The curve has to be known before a point is decoded, and the import code
 * orders its steps by that. Imports run on a scratch key whose state is taken over only on
 * success. Exports read the point back through GetKeyProp and can wrap it with an algorithm
 * identifier built from the domain.
 */
#include "crypto/pubkey/builtin_ec_key.h"

#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/provider/provider_errors.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/pubkey/ecdsa.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/local_helpers.h"

namespace ovik {

namespace {

using keyfile::DERElement;
using keyfile::DERReader;
using rsa_der::Seq;
using rsa_der::Tlv;

using crypto_local::Is;

const ByteArray& OidPrimeField() {
  static const ByteArray o = StrToOID("1.2.840.10045.1.1");
  return o;
}
const ByteArray& OidBinaryField() {
  static const ByteArray o = StrToOID("1.2.840.10045.1.2");
  return o;
}

// Marked as never returning, so callers can go on after a failed check as if the value were good.
[[noreturn]] void BuiltInError(int32_t Code, const std::string& Message) {
  throw EElBuiltInCryptoProviderError(Code, Message);
}

// Gives null for a provider of another class or for none. The callers treat null as every option
// being off.
TElBuiltInCryptoProviderOptions* BuiltInOptions(TElCustomCryptoProvider* Provider) {
  auto* p = dynamic_cast<TElBuiltInCryptoProvider*>(Provider);
  return p ? &p->GetBuiltInOptions() : nullptr;
}

// SEQUENCE { AlgorithmIdentifier, OCTET STRING } of the uni-format; the
// identifier and the octets, or 88070.
void ReadUniWrapper(ByteSpan In, std::unique_ptr<TElECAlgorithmIdentifier>& Id, ByteSpan& Octets) {
  DERElement seq, alg, oct;
  if (!keyfile::DERReadSingle(In, 0x30, seq)) BuiltInError(88070, "Invalid key material");
  DERReader r(seq.Content);
  if (!r.Expect(0x30, alg) || !r.Expect(0x04, oct) || !r.AtEnd()) BuiltInError(88070, "Invalid key material");
  Id = std::make_unique<TElECAlgorithmIdentifier>();
  // The identifier is passed as its full encoding with tag and length, not as the contents alone.
  Id->LoadFromBuffer(alg.Encoding.data(), int32_t(alg.Encoding.size()));
  // The octets are a view into the input, not a copy, so the input buffer must outlive their use.
  Octets = oct.Content;
}

// The size rule of the wrapped and private exports: nil asks, too small raises.
void PutRaising(ByteSpan Value, void* Buffer, int32_t& Size) {
  if (!Buffer || Size == 0) {
    Size = int32_t(Value.size());
    return;
  }
  if (Size < int32_t(Value.size())) BuiltInError(88080, "Buffer too small");
  if (!Value.empty()) std::memcpy(Buffer, Value.data(), Value.size());
  Size = int32_t(Value.size());
}

}  // namespace

// Stands for a custom field in the field property. GetKeyProp returns it and SetKeyProp accepts no
// other value there.
const ByteArray& SB_EC_CUSTOM_FIELD_ID() {
  static const ByteArray v = MakePropID("fld-custom");
  return v;
}

void RegisterBuiltInECKeyClass() {
  RegisterBuiltInKeyClass(SB_ALGORITHM_PK_EC,
                          [](TElCustomCryptoProvider* Provider) { return new TElBuiltInECCryptoKey(Provider); });
}

TElBuiltInECCryptoKey::TElBuiltInECCryptoKey(TElCustomCryptoProvider* Provider)
    : TElBuiltInCryptoKey(Provider), FDomain(std::make_unique<TElECDomainParameters>()) {
  // Reset works on FDomain, so the domain object has to be created first, in the initializer list.
  Reset();
}

TElBuiltInECCryptoKey::~TElBuiltInECCryptoKey() = default;

int32_t TElBuiltInECCryptoKey::GetAlgorithm() { return SB_ALGORITHM_PK_EC; }

void TElBuiltInECCryptoKey::Reset() {
  TElBuiltInCryptoKey::Reset();
  FIsPublic = FIsSecret = false;
  FDomain->Reset();
  FQ.clear();
  FQX.clear();
  FQY.clear();
  FD.clear();
  FImplicitCurve = FSpecifiedCurve = FRawPointFormat = false;
  FValidity.Forget();
}

// Copies the whole state and leaves Source unchanged. The domain is assigned by content, so each
// key keeps its own object. Imports and Clone depend on this list: a new field that is not added
// here would be lost by both.
void TElBuiltInECCryptoKey::TakeState(TElBuiltInECCryptoKey& Source) {
  FIsPublic = Source.FIsPublic;
  FIsSecret = Source.FIsSecret;
  FQX = Source.FQX;
  FQY = Source.FQY;
  FQ = Source.FQ;
  FD = Source.FD;
  FDomain->Assign(*Source.FDomain);
  FCompressed = Source.FCompressed;
  FHybrid = Source.FHybrid;
  FImplicitCurve = Source.FImplicitCurve;
  FSpecifiedCurve = Source.FSpecifiedCurve;
  FRawPointFormat = Source.FRawPointFormat;
  FHashAlgorithm = Source.FHashAlgorithm;
  FValidity = Source.FValidity;
}

bool TElBuiltInECCryptoKey::GetIsValid() {
  return FValidity.Get([&] { return CheckValidity(); });
}

// Checks the domain first, since the point check needs it. In raw point format the point is opaque
// octets and is not checked, and of the secret scalar only its presence is required.
bool TElBuiltInECCryptoKey::CheckValidity() {
  bool ok = CheckDomainParameters();
  if (ok && FIsPublic && !FRawPointFormat) {
    // Coordinates set one by one are checked here: the point must belong to
    // the group of the curve.
    ok = !FQX.empty() && !FQY.empty() &&
         ValidateECKey(*FDomain, nullptr, 0, FQX.data(), FQX.size(), FQY.data(), FQY.size());
  }
  if (ok && FIsSecret) ok = !FD.empty();
  return ok;
}

void TElBuiltInECCryptoKey::ApplyParams(TElParams Params) {
  if (!Params) return;
  // Parameters take effect in the order given, and a point is decoded on the curve known at that
  // moment. A list that holds both must name the curve before the point.
  for (int32_t i = 0; i < Params->GetCount(); ++i) SetKeyProp(Params->GetOID(i), Params->GetValue(i));
}

// The domain stays, so a bare point can be imported afterwards onto the curve already set.
void TElBuiltInECCryptoKey::ClearPublic() {
  FIsPublic = false;
  FQX.clear();
  FQY.clear();
  FValidity.Forget();
}

// The validity check looks at the secret flag, so the cached result cannot survive this.
void TElBuiltInECCryptoKey::ClearSecret() {
  FIsSecret = false;
  FD.clear();
  FValidity.Forget();
}

// ---- generation -----------------------------------------------------------------------------------

void TElBuiltInECCryptoKey::Generate(int32_t, TElParams Params, const TSBKeyGenerationCallback&) {
  // The parameters come first because they may name the curve, and the curve alone fixes the key
  // size; the bit count passed in is ignored.
  ApplyParams(Params);
  FIsPublic = FIsSecret = false;
  FValidity.Forget();
  if (!CheckDomainParameters()) BuiltInError(88077, "Invalid elliptic curve domain parameters");
  const TElECDomainParameters& c = *FDomain;
  TElBuiltInCryptoProviderOptions* o = BuiltInOptions(GetCryptoProvider());
  // With fallback switched off the external generator is chosen even when it is not available, so
  // the built-in one is not used in its place.
  const bool external =
      o && o->GetUseExternalKeyGeneration() && (IsExternalGenerationAvailable() || !o->GetFallBackToBuiltInKeyGeneration());
  auto gen = [&](uint8_t* d, size_t& ds, uint8_t* x, size_t& xs, uint8_t* y, size_t& ys) {
    if (external)
      return ExternalGenerateECKey(c.GetA(), c.GetB(), c.GetX(), c.GetY(), c.GetN(), c.GetP(), c.GetCurve(),
                                   c.GetCurveOID(), c.GetFieldType(), c.GetField(), d, ds, x, xs, y, ys);
    return GenerateECKey(c.GetA(), c.GetB(), c.GetX(), c.GetY(), c.GetN(), c.GetP(), c.GetFieldType(), c.GetField(),
                         d, ds, x, xs, y, ys);
  };
  size_t ds = 0, xs = 0, ys = 0;
  // The first call, with null buffers, yields the sizes for the allocations. The second fills them
  // and may lower the sizes, hence the resizing after it.
  gen(nullptr, ds, nullptr, xs, nullptr, ys);
  SecureBytes d(ds);
  ByteArray x(xs), y(ys);
  if (!gen(d.data(), ds, x.data(), xs, y.data(), ys)) BuiltInError(88095, "Key generation failed");
  d.resize(ds);
  x.resize(xs);
  y.resize(ys);
  FD = std::move(d);
  FQX = std::move(x);
  FQY = std::move(y);
  // FQ may still hold the encoding of the previous point. Once cleared, the next read of the Q
  // property encodes the new coordinates.
  FQ.clear();
  FIsPublic = FIsSecret = true;
}

// ---- points -----------------------------------------------------------------------------------------

void TElBuiltInECCryptoKey::DecodeInto(ByteSpan Value, ByteSpan PropID, ByteArray& X, ByteArray& Y, bool Validate) {
  // A call without input asks how long the coordinates are on the current curve. Zero means no
  // usable curve is set yet, and that raises 88069 naming the property.
  size_t xs = 0, ys = 0;
  DecodePoint(nullptr, 0, *FDomain, nullptr, xs, nullptr, ys);
  if (xs == 0 || ys == 0)
    BuiltInError(88069, "Unsupported property value (" + std::string(PropID.begin(), PropID.end()) + ")");
  ByteArray x(xs), y(ys);
  // A value that does not decode raises nothing. Both sizes go to zero and the caller receives
  // empty coordinates.
  if (!DecodePoint(Value.data(), Value.size(), *FDomain, x.data(), xs, y.data(), ys)) xs = ys = 0;
  x.resize(xs);
  y.resize(ys);
  // A public point off the curve, at infinity or outside the group of the
  // base point is no key: it is taken as a point that does not decode.
  if (Validate && !x.empty() && !y.empty() && !ValidateECKey(*FDomain, nullptr, 0, x.data(), xs, y.data(), ys)) {
    x.clear();
    y.clear();
  }
  // The outputs are written only at the end, so an exception above leaves the caller's coordinates
  // untouched.
  X = std::move(x);
  Y = std::move(y);
}

void TElBuiltInECCryptoKey::SetQ(ByteSpan Value) {
  // An empty value is ignored and the current point stays as it is.
  if (Value.empty()) return;
  // In raw format the octets are stored without being parsed, so no curve is needed and the key
  // counts as public at once. The format flag must be set before the point.
  if (FRawPointFormat) {
    FQ = ToByteArray(Value);
    FIsPublic = true;
    return;
  }
  DecodeInto(Value, SB_KEYPROP_EC_Q(), FQX, FQY, true);
  // A point that was rejected left both coordinates empty, so the key simply ends up not public,
  // without an error.
  FIsPublic = !FQX.empty() && !FQY.empty();
  FQ = ToByteArray(Value);
  // The first octet tells the point form, and the flags remember it so that points encoded later
  // follow the same form. A value starting with 0x04 leaves both flags false.
  const uint8_t first = Value[0];
  if (first == 0x02 || first == 0x03) {
    FCompressed = true;
  } else if (first == 0x06 || first == 0x07) {
    FCompressed = FHybrid = true;
  } else {
    FCompressed = FHybrid = false;
  }
}

// Encodes the coordinates in the form the flags ask for, first asking for the size and then
// writing. It is used when no encoded point is stored.
ByteArray TElBuiltInECCryptoKey::EncodeQ() {
  size_t size = 0;
  EncodePoint(FQX.data(), FQX.size(), FQY.data(), FQY.size(), FDomain.get(), nullptr, size, FCompressed, FHybrid);
  ByteArray out(size);
  EncodePoint(FQX.data(), FQX.size(), FQY.data(), FQY.size(), FDomain.get(), out.data(), size, FCompressed, FHybrid);
  out.resize(size);
  return out;
}

// Builds the base point from its coordinates with the same form flags as Q. With either coordinate
// absent the result is empty, which the property read turns into the default.
ByteArray TElBuiltInECCryptoKey::EncodeBase() {
  const ByteArray &x = FDomain->GetX(), &y = FDomain->GetY();
  if (x.empty() || y.empty()) return {};
  size_t size = 0;
  EncodePoint(x.data(), x.size(), y.data(), y.size(), FDomain.get(), nullptr, size, FCompressed, FHybrid);
  ByteArray out(size);
  EncodePoint(x.data(), x.size(), y.data(), y.size(), FDomain.get(), out.data(), size, FCompressed, FHybrid);
  out.resize(size);
  return out;
}

// ---- properties ---------------------------------------------------------------------------------------

ByteArray TElBuiltInECCryptoKey::GetKeyProp(ByteSpan PropID, ByteSpan Default) {
  const TElECDomainParameters& c = *FDomain;
  // Unset domain values are empty arrays, and this turns them into the caller's default.
  auto orDefault = [&](const ByteArray& v) { return v.empty() ? ToByteArray(Default) : v; };
  if (Is(PropID, SB_KEYPROP_EC_CURVE())) return c.GetCurveOID();
  if (Is(PropID, SB_KEYPROP_EC_CURVE_INT())) return GetBufferFromInteger(int32_t(c.GetCurve()));
  if (Is(PropID, SB_KEYPROP_EC_FIELD()))
    return c.GetField() == SB_EC_FLD_CUSTOM ? SB_EC_CUSTOM_FIELD_ID() : ToByteArray(Default);
  if (Is(PropID, SB_KEYPROP_EC_FIELD_INT())) return GetBufferFromInteger(int32_t(c.GetField()));
  if (Is(PropID, SB_KEYPROP_EC_FIELD_BITS())) return GetBufferFromInteger(c.GetFieldBits());
  if (Is(PropID, SB_KEYPROP_EC_SUBGROUP_BITS())) return GetBufferFromInteger(c.GetSubgroupBits());
  if (Is(PropID, SB_KEYPROP_EC_FIELD_TYPE())) {
    if (c.GetFieldType() == SB_EC_FLD_TYPE_FP) return OidPrimeField();
    if (c.GetFieldType() == SB_EC_FLD_TYPE_F2MP) return OidBinaryField();
    return ToByteArray(Default);
  }
  if (Is(PropID, SB_KEYPROP_EC_FIELD_TYPE_INT())) return GetBufferFromInteger(int32_t(c.GetFieldType()));
  if (Is(PropID, SB_KEYPROP_EC_H())) return GetBufferFromInteger(c.GetH());
  if (Is(PropID, SB_KEYPROP_EC_K1())) return GetBufferFromInteger(c.GetK1());
  if (Is(PropID, SB_KEYPROP_EC_K2())) return GetBufferFromInteger(c.GetK2());
  if (Is(PropID, SB_KEYPROP_EC_K3())) return GetBufferFromInteger(c.GetK3());
  if (Is(PropID, SB_KEYPROP_EC_K4())) return GetBufferFromInteger(c.GetK4());
  if (Is(PropID, SB_KEYPROP_EC_M())) return GetBufferFromInteger(c.GetM());
  if (Is(PropID, SB_KEYPROP_EC_P())) return orDefault(c.GetP());
  if (Is(PropID, SB_KEYPROP_EC_A())) return orDefault(c.GetA());
  if (Is(PropID, SB_KEYPROP_EC_B())) return orDefault(c.GetB());
  if (Is(PropID, SB_KEYPROP_EC_N())) return orDefault(c.GetN());
  if (Is(PropID, SB_KEYPROP_EC_X())) return orDefault(c.GetX());
  if (Is(PropID, SB_KEYPROP_EC_Y())) return orDefault(c.GetY());
  if (Is(PropID, SB_KEYPROP_EC_BP())) return orDefault(EncodeBase());
  if (Is(PropID, SB_KEYPROP_EC_QX())) return FIsPublic ? orDefault(FQX) : ToByteArray(Default);
  if (Is(PropID, SB_KEYPROP_EC_QY())) return FIsPublic ? orDefault(FQY) : ToByteArray(Default);
  if (Is(PropID, SB_KEYPROP_EC_Q())) {
    if (!FIsPublic) return ToByteArray(Default);
    if (!FQ.empty()) return FQ;
    // The encoding built from coordinates is stored in FQ, so later reads return it without
    // encoding again. Whatever changes a coordinate must clear FQ.
    if (!FQX.empty() && !FQY.empty()) return FQ = EncodeQ();
    return ToByteArray(Default);
  }
  if (Is(PropID, SB_KEYPROP_EC_SEED())) return c.GetSeed();
  // The scalar is copied out of its secure buffer into an ordinary array, and wiping that copy is
  // up to the caller.
  if (Is(PropID, SB_KEYPROP_EC_D()))
    return FIsSecret && !FD.empty() ? ByteArray(FD.begin(), FD.end()) : ToByteArray(Default);
  if (Is(PropID, SB_KEYPROP_EC_COMPRESS_POINTS())) return GetBufferFromBool(FCompressed);
  if (Is(PropID, SB_KEYPROP_EC_HYBRID_POINTS())) return GetBufferFromBool(FHybrid);
  if (Is(PropID, SB_KEYPROP_EC_RAW_POINT_FORMAT())) return GetBufferFromBool(FRawPointFormat);
  if (Is(PropID, SB_KEYPROP_HASH_ALGORITHM())) return GetOIDByHashAlgorithm(FHashAlgorithm);
  return TElBuiltInCryptoKey::GetKeyProp(PropID, Default);
}

void TElBuiltInECCryptoKey::SetKeyProp(ByteSpan PropID, ByteSpan Value) {
  // Dropped before the value is looked at, so even a setter that raises halfway leaves no outdated
  // validity result.
  FValidity.Forget();
  TElECDomainParameters& c = *FDomain;
  // Evaluated only in the branches that expect a number. A value that cannot be read as one counts
  // as 0.
  auto integer = [&] { return GetIntegerPropFromBuffer(Value, 0); };
  if (Is(PropID, SB_KEYPROP_EC_CURVE())) {
    c.SetCurveOID(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_CURVE_INT())) {
    c.SetCurve(uint32_t(integer()));
  } else if (Is(PropID, SB_KEYPROP_EC_FIELD())) {
    if (!Is(Value, SB_EC_CUSTOM_FIELD_ID())) BuiltInError(88069, "Unknown elliptic curve field");
    c.SetField(SB_EC_FLD_CUSTOM);
  } else if (Is(PropID, SB_KEYPROP_EC_FIELD_INT())) {
    c.SetField(uint32_t(integer()));
  } else if (Is(PropID, SB_KEYPROP_EC_FIELD_TYPE())) {
    if (Is(Value, OidPrimeField())) c.SetFieldType(SB_EC_FLD_TYPE_FP);
    else if (Is(Value, OidBinaryField())) c.SetFieldType(SB_EC_FLD_TYPE_F2MP);
    else BuiltInError(88069, "Unknown elliptic curve field");
  } else if (Is(PropID, SB_KEYPROP_EC_FIELD_TYPE_INT())) {
    c.SetFieldType(uint32_t(integer()));
  } else if (Is(PropID, SB_KEYPROP_EC_H())) {
    c.SetH(integer());
  } else if (Is(PropID, SB_KEYPROP_EC_K1())) {
    c.SetK1(integer());
  } else if (Is(PropID, SB_KEYPROP_EC_K2())) {
    c.SetK2(integer());
  } else if (Is(PropID, SB_KEYPROP_EC_K3())) {
    c.SetK3(integer());
  } else if (Is(PropID, SB_KEYPROP_EC_K4())) {
    c.SetK4(integer());
  } else if (Is(PropID, SB_KEYPROP_EC_M())) {
    c.SetM(integer());
  } else if (Is(PropID, SB_KEYPROP_EC_P())) {
    c.SetP(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_A())) {
    c.SetA(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_B())) {
    c.SetB(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_N())) {
    c.SetN(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_X())) {
    c.SetX(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_Y())) {
    c.SetY(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_BP())) {
    ByteArray x, y;
    // The base point is decoded without the group check, since it is what defines the group. The
    // field and the coefficients have to be set before it.
    DecodeInto(Value, SB_KEYPROP_EC_BP(), x, y, false);
    c.SetX(x);
    c.SetY(y);
  } else if (Is(PropID, SB_KEYPROP_EC_QX()) || Is(PropID, SB_KEYPROP_EC_QY())) {
    (Is(PropID, SB_KEYPROP_EC_QX()) ? FQX : FQY) = ToByteArray(Value);
    // The stored encoding belongs to the old coordinates and has to go. Setting only one
    // coordinate leaves the key not public until the other is present, and whether the two lie on
    // the curve is decided later by CheckValidity.
    FQ.clear();
    FIsPublic = !FQX.empty() && !FQY.empty();
  } else if (Is(PropID, SB_KEYPROP_EC_Q())) {
    SetQ(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_SEED())) {
    c.SetSeed(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_D())) {
    // An empty value removes the scalar and with it the secret flag.
    FD.assign(Value.begin(), Value.end());
    FIsSecret = !Value.empty();
  } else if (Is(PropID, SB_KEYPROP_EC_COMPRESS_POINTS())) {
    FCompressed = GetBoolFromBuffer(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_HYBRID_POINTS())) {
    FHybrid = GetBoolFromBuffer(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_RAW_POINT_FORMAT())) {
    FRawPointFormat = GetBoolFromBuffer(Value);
  } else if (Is(PropID, SB_KEYPROP_HASH_ALGORITHM())) {
    FHashAlgorithm = GetHashAlgorithmByOID(Value);
  } else {
    TElBuiltInCryptoKey::SetKeyProp(PropID, Value);
  }
}

// ---- algorithm identifier ----------------------------------------------------------------------------

std::unique_ptr<TElECAlgorithmIdentifier> TElBuiltInECCryptoKey::BuildAlgorithmIdentifier() {
  // Copies the domain into an identifier object. Size estimates and the saved form both come from
  // here, so they describe the same content.
  const TElECDomainParameters& c = *FDomain;
  auto id = std::make_unique<TElECAlgorithmIdentifier>();
  id->CompressPoints = FCompressed;
  id->HybridPoints = FHybrid;
  id->FieldType = int32_t(c.GetFieldType());
  if (c.GetFieldType() == SB_EC_FLD_TYPE_FP) {
    id->P = c.GetP();
  } else if (c.GetFieldType() == SB_EC_FLD_TYPE_F2MP) {
    id->M = c.GetM();
    id->K1 = c.GetK1();
    id->K2 = c.GetK2();
    id->K3 = c.GetK3();
    id->K4 = c.GetK4();
  } else {
    // Without a known field type neither a prime nor a polynomial can be written, so the
    // identifier cannot be built.
    BuiltInError(88070, "Invalid key material");
  }
  id->CurveOID = c.GetCurveOID();
  id->Base = EncodeBase();
  id->X = c.GetX();
  id->Y = c.GetY();
  id->A = c.GetA();
  id->B = c.GetB();
  id->N = c.GetN();
  id->H = c.GetH();
  id->Seed.clear();
  if (!c.GetSeed().empty()) {
    // The seed travels as BIT STRING contents, which start with the count of unused bits. A
    // 20-octet seed becomes 21 octets, and LoadAlgorithmIdentifier cuts that octet off again.
    id->Seed.push_back(0x00);
    id->Seed.insert(id->Seed.end(), c.GetSeed().begin(), c.GetSeed().end());
  }
  id->ImplicitCurve = FImplicitCurve;
  // Implicit wins over specified, so the identifier never claims both. With neither set, the curve
  // is given by its OID.
  id->SpecifiedCurve = !FImplicitCurve && FSpecifiedCurve;
  id->HashAlgorithm = FHashAlgorithm;
  return id;
}

void TElBuiltInECCryptoKey::LoadAlgorithmIdentifier(const TElECAlgorithmIdentifier& Id) {
  FImplicitCurve = FSpecifiedCurve = false;
  FHashAlgorithm = Id.HashAlgorithm;
  FValidity.Forget();
  TElECDomainParameters& c = *FDomain;
  if (Id.ImplicitCurve) {
    // An implicit identifier carries no curve, so the domain already in the key stays in force.
    FImplicitCurve = true;
  } else if (Id.SpecifiedCurve) {
    FSpecifiedCurve = true;
    FCompressed = Id.CompressPoints;
    FHybrid = Id.HybridPoints;
    // The field type goes first because it decides which of the field values below are meaningful.
    c.SetFieldType(uint32_t(Id.FieldType));
    if (Id.FieldType == int32_t(SB_EC_FLD_TYPE_FP)) {
      c.SetP(Id.P);
    } else if (Id.FieldType == int32_t(SB_EC_FLD_TYPE_F2MP)) {
      c.SetM(Id.M);
      c.SetK1(Id.K1);
      c.SetK2(Id.K2);
      c.SetK3(Id.K3);
      c.SetK4(Id.K4);
    } else {
      BuiltInError(88070, "Invalid key material");
    }
    c.SetN(Id.N);
    c.SetH(Id.H);
    c.SetA(Id.A);
    c.SetB(Id.B);
    // Decoding the base point needs the field and the coefficients A and B, above all for a
    // compressed point, whose Y is computed from the curve equation. It therefore comes after
    // them.
    SetKeyProp(SB_KEYPROP_EC_BP(), Id.Base);
    c.SetSeed(Id.Seed.empty() ? ByteSpan() : ByteSpan(Id.Seed).subspan(1));
  } else {
    c.SetCurveOID(Id.CurveOID);
  }
}

int32_t TElBuiltInECCryptoKey::GetAlgorithmIdentifierSize() { return BuildAlgorithmIdentifier()->GetEncodedSizeEstimate(); }

ByteArray TElBuiltInECCryptoKey::SaveAlgorithmIdentifier() { return BuildAlgorithmIdentifier()->SaveToBytes(); }

// ---- import -------------------------------------------------------------------------------------------

void TElBuiltInECCryptoKey::DoImportPublic(ByteSpan In, bool Uni) {
  // The old point goes first, so input that yields no point leaves the scratch key without a
  // public half instead of with the former one.
  ClearPublic();
  if (Uni) {
    std::unique_ptr<TElECAlgorithmIdentifier> id;
    ByteSpan q;
    ReadUniWrapper(In, id, q);
    // The identifier sets the curve on which the point in the next line is decoded.
    LoadAlgorithmIdentifier(*id);
    SetKeyProp(SB_KEYPROP_EC_Q(), q);
    return;
  }
  // A leading 0x30 suggests a SubjectPublicKeyInfo with a named curve. Input that does not match
  // that layout exactly is not an error here: it falls through and is taken as a bare point, which
  // in raw format may begin with any octet.
  if (!In.empty() && In[0] == 0x30) {
    DERElement spki, alg, algOid, curve, bits;
    if (keyfile::DERReadSingle(In, 0x30, spki)) {
      DERReader r(spki.Content);
      if (r.Expect(0x30, alg) && r.Expect(0x03, bits) && r.AtEnd()) {
        DERReader a(alg.Content);
        if (a.Expect(0x06, algOid) && a.Expect(0x06, curve) && a.AtEnd()) {
          SetKeyProp(SB_KEYPROP_EC_CURVE(), curve.Content);
          // The first octet of the bit string counts unused bits and is not part of the point.
          // Empty contents are passed on unchanged, since there is nothing to cut.
          SetKeyProp(SB_KEYPROP_EC_Q(), bits.Content.empty() ? bits.Content : bits.Content.subspan(1));
          return;
        }
      }
    }
  }
  SetKeyProp(SB_KEYPROP_EC_Q(), In);
}

void TElBuiltInECCryptoKey::DoImportSecret(ByteSpan In, bool Uni) {
  ClearSecret();
  ByteSpan body = In;
  if (Uni) {
    std::unique_ptr<TElECAlgorithmIdentifier> id;
    ReadUniWrapper(In, id, body);
    LoadAlgorithmIdentifier(*id);
  }
  auto bad = [] { throw EElCryptoKeyError(88070, "Invalid secret key"); };
  DERElement top;
  {
    DERReader r(body);
    // Exactly one constructed element is allowed; bit 0x20 of the tag marks it as constructed.
    // Anything after it is refused.
    if (!r.Next(top) || !r.AtEnd() || !(top.Tag & 0x20)) bad();
  }
  // By default the input is taken as the ECPrivateKey itself. Only a matching PKCS#8 wrapper
  // replaces it with the inner structure.
  DERElement key = top;
  {
    // A PKCS#8 PrivateKeyInfo around the ECPrivateKey.
    DERReader r(top.Content);
    DERElement ver, alg, oct;
    // A bare ECPrivateKey fails this test at its second element, which is an OCTET STRING and not
    // a SEQUENCE, so the two layouts cannot be confused.
    if (top.Tag == 0x30 && r.Expect(0x02, ver) && r.Expect(0x30, alg) && r.Expect(0x04, oct) && r.AtEnd()) {
      DERElement o1, o2;
      DERReader a(alg.Content);
      if (a.Expect(0x06, o1) && a.Expect(0x06, o2) && a.AtEnd()) {
        if (!keyfile::DERReadSingle(oct.Content, 0x30, key)) bad();
        // Inside PKCS#8 the curve is usually named only in the outer identifier, so it is set
        // here, before any point is decoded.
        SetKeyProp(SB_KEYPROP_EC_CURVE(), o2.Content);
      }
    }
  }
  if (key.Tag != 0x30) bad();
  DERReader r(key.Content);
  DERElement ver, d;
  int32_t version = 0;
  // The structure must begin with version 1 and a scalar that is not empty. What follows is
  // optional.
  if (!r.Expect(0x02, ver) || !keyfile::DERReadSmallInteger(ver.Content, version) || version != 1 ||
      !r.Expect(0x04, d) || d.Content.empty())
    bad();
  SetKeyProp(SB_KEYPROP_EC_D(), d.Content);
  FIsSecret = true;
  ByteArray q;
  bool haveQ = false;
  while (!r.AtEnd()) {
    DERElement e, inner;
    if (!r.Next(e)) bad();
    if (e.Tag == 0xA1) {
      // The public point must fill whole octets, so an unused-bits count other than zero is
      // refused before that octet is cut off.
      if (!keyfile::DERReadSingle(e.Content, 0x03, inner) || inner.Content.empty() || inner.Content[0] != 0) bad();
      q = ToByteArray(inner.Content.subspan(1));
      haveQ = true;
    } else if (e.Tag == 0xA0) {
      // Only a named curve is taken from [0]. Other contents are passed over and the curve already
      // known stays. Elements with other tags are skipped as well.
      if (keyfile::DERReadSingle(e.Content, 0x06, inner)) SetKeyProp(SB_KEYPROP_EC_CURVE(), inner.Content);
    }
  }
  // The point is set after the whole structure is read, so that a curve
  // named by [0] is in place when it is decoded.
  if (haveQ) {
    SetKeyProp(SB_KEYPROP_EC_Q(), q);
    FIsPublic = true;
  }
}

void TElBuiltInECCryptoKey::ImportPublic(const void* Buffer, int32_t Size, TElParams Params) {
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  // All work is done on a scratch key that begins as a copy of this one, so a curve set earlier
  // still applies. An exception destroys the scratch key and leaves this key as it was.
  TElBuiltInECCryptoKey work(GetCryptoProvider());
  work.TakeState(*this);
  // The parameters are applied before the data, because they may name the curve or the raw format
  // that a bare point needs.
  work.ApplyParams(Params);
  work.DoImportPublic(in, GetBoolParam(Params, SB_KEYPROP_UNI_FORMAT(), false));
  TakeState(work);
}

void TElBuiltInECCryptoKey::ImportSecret(const void* Buffer, int32_t Size, TElParams Params) {
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  TElBuiltInECCryptoKey work(GetCryptoProvider());
  // The same scheme as in ImportPublic: the state is copied in, the parameters and data are
  // applied to the copy, and the copy is taken over only if nothing raised.
  work.TakeState(*this);
  work.ApplyParams(Params);
  work.DoImportSecret(in, GetBoolParam(Params, SB_KEYPROP_UNI_FORMAT(), false));
  TakeState(work);
}

// ---- export -------------------------------------------------------------------------------------------

void TElBuiltInECCryptoKey::ExportPublic(void* Buffer, int32_t& Size, TElParams Params) {
  // A key without a public half exports nothing and reports a size of 0 instead of raising.
  if (!FIsPublic) {
    Size = 0;
    return;
  }
  // Read through the property, so a point known only by its coordinates is encoded first.
  const ByteArray q = GetKeyProp(SB_KEYPROP_EC_Q(), {});
  if (!GetBoolParam(Params, SB_KEYPROP_UNI_FORMAT(), false)) {
    PutRaising(q, Buffer, Size);
    return;
  }
  if (Size == 0) {
    // An estimate: the identifier, the point and 32 octets for the headers around them. With a
    // 65-octet point that is the identifier estimate plus 97. The writing call sets the exact
    // size.
    Size = GetAlgorithmIdentifierSize() + int32_t(q.size()) + 32;
    return;
  }
  PutRaising(Seq({SaveAlgorithmIdentifier(), Tlv(0x04, q)}), Buffer, Size);
}

void TElBuiltInECCryptoKey::ExportSecret(void* Buffer, int32_t& Size, TElParams Params) {
  if (!FIsSecret) {
    Size = 0;
    return;
  }
  const uint8_t one = 1;
  // The leading zero octet is the unused-bits count of the BIT STRING that carries the public
  // point.
  ByteArray bits{0x00};
  if (FIsPublic) {
    ByteArray q = GetKeyProp(SB_KEYPROP_EC_Q(), {});
    bits.insert(bits.end(), q.begin(), q.end());
  }
  TElBuiltInCryptoProviderOptions* o = BuiltInOptions(GetCryptoProvider());
  ByteArray curve;
  // The curve is named inside the private key only when the provider option asks for it and an OID
  // is known. Otherwise the [0] element stays empty.
  if (o && o->GetIncludeECCurveInPrivateKey() && !FDomain->GetCurveOID().empty())
    curve = Tlv(0xA0, Tlv(0x06, FDomain->GetCurveOID()));
  ByteArray dOct = Tlv(0x04, FD);
  ByteArray ecpk = Seq({Tlv(0x02, ByteSpan(&one, 1)), dOct, curve, Tlv(0xA1, Tlv(0x03, bits))});
  // Arrays that hold the scalar are ordinary memory here, so each is wiped by hand once it has
  // been copied onward. The same is done below for the wrapped form and the full structure.
  SecureZero(dOct.data(), dOct.size());
  if (!GetBoolParam(Params, SB_KEYPROP_UNI_FORMAT(), false)) {
    PutRaising(ecpk, Buffer, Size);
  } else if (Size == 0) {
    Size = GetAlgorithmIdentifierSize() + int32_t(ecpk.size()) + 32;
  } else {
    ByteArray wrapped = Seq({SaveAlgorithmIdentifier(), Tlv(0x04, ecpk)});
    PutRaising(wrapped, Buffer, Size);
    SecureZero(wrapped.data(), wrapped.size());
  }
  SecureZero(ecpk.data(), ecpk.size());
}

// ---- copies and comparisons ------------------------------------------------------------------------------

TElCustomCryptoKey* TElBuiltInECCryptoKey::Clone(TElParams) {
  auto r = std::make_unique<TElBuiltInECCryptoKey>(GetCryptoProvider());
  r->TakeState(*this);
  // A clone starts with both form flags off, so points it encodes itself are uncompressed. An
  // encoding of Q that was already stored is copied as it is.
  r->FCompressed = r->FHybrid = false;
  return r.release();
}

TElCustomCryptoKey* TElBuiltInECCryptoKey::ClonePublic(TElParams Params) {
  TElCustomCryptoKey* r = Clone(Params);
  r->ClearSecret();
  // The copy belongs to the caller, as with Clone, and holds the curve and the point without the
  // scalar.
  return r;
}

bool TElBuiltInECCryptoKey::CompareWith(TElCustomCryptoKey* Key, bool WithSecret) {
  if (!Key || Key->GetAlgorithm() != GetAlgorithm()) return false;
  const TElECDomainParameters& c = *FDomain;
  // The other key is read through its properties, so it may come from another class. The copy is
  // wiped because it may be the scalar.
  auto same = [&](const ByteArray& PropID, ByteSpan Own) {
    ByteArray v = Key->GetKeyProp(PropID, {});
    bool eq = v.size() == Own.size() && ConstantTimeEqual(v, Own);
    SecureZero(v.data(), v.size());
    return eq;
  };
  if (!same(SB_KEYPROP_EC_CURVE_INT(), GetBufferFromInteger(int32_t(c.GetCurve())))) return false;
  // The parameters are compared as well as the curve number, so custom curves, which may share a
  // number, are still told apart.
  if (!same(SB_KEYPROP_EC_P(), c.GetP()) || !same(SB_KEYPROP_EC_A(), c.GetA()) || !same(SB_KEYPROP_EC_B(), c.GetB()) ||
      !same(SB_KEYPROP_EC_N(), c.GetN()) || !same(SB_KEYPROP_EC_X(), c.GetX()) || !same(SB_KEYPROP_EC_Y(), c.GetY()))
    return false;
  if (WithSecret && !same(SB_KEYPROP_EC_D(), FD)) return false;
  if (!same(SB_KEYPROP_EC_QX(), FQX) || !same(SB_KEYPROP_EC_QY(), FQY)) return false;
  // In raw format SetQ stores only the octets in FQ, so the coordinates cannot distinguish two
  // such points and a full comparison looks at the octets too.
  if (WithSecret && FRawPointFormat && !same(SB_KEYPROP_EC_Q(), FQ)) return false;
  return true;
}

// The public-only argument is ignored, so the scalars must be equal too. Matches is the comparison
// that leaves them out.
bool TElBuiltInECCryptoKey::Equals(TElCustomCryptoKey* Key, bool, TElParams) { return CompareWith(Key, true); }

bool TElBuiltInECCryptoKey::Matches(TElCustomCryptoKey* Key, TElParams) { return CompareWith(Key, false); }

}  // namespace ovik

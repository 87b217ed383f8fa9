/*
 * Implements DSA keys held as P, Q, G, Y and X octet strings, and the signing and verification
 * that run on them. A key is filled by generation, by import or one property at a time, and its
 * two flags tell the operations which half is usable. The operation class never touches the key's
 * fields: it reads them through key properties, hashes the input with a digest chosen by the
 * caller or derived from Q, and passes plain buffers to the DSA primitives. An operation needs its
 * key set first, then an Init call that starts the digest, then the matching Final call. Most
 * primitives are called twice, once with null buffers to learn sizes and once to fill them.
 */
#include "crypto/pubkey/builtin_dsa.h"

#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/dsa/dsa.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_errors.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/rsa/builtin_rsa_key.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/local_helpers.h"

namespace ovik {

namespace {

using keyfile::DERElement;
using keyfile::DERReader;
using rsa_der::Seq;
using rsa_der::Tlv;

using crypto_local::Err;

using crypto_local::Is;

// The OID is parsed on the first call and kept for the life of the program, so the returned
// reference stays valid and does not depend on the initialization order of other globals.
const ByteArray& OidDSA() {
  static const ByteArray o = StrToOID("1.2.840.10040.4.1");
  return o;
}

// Picks the shortest digest that is at least as long as Q, capped at SHA-512. A Q of 160 bits
// gives SHA-1, 161 to 224 bits gives SHA-224, and 256 bits gives SHA-256. An empty Q counts as 0
// bits and so gives SHA-1.
int32_t HashForQBits(int32_t Bits) {
  if (Bits <= 160) return SB_ALGORITHM_DGST_SHA1;
  if (Bits <= 224) return SB_ALGORITHM_DGST_SHA224;
  if (Bits <= 256) return SB_ALGORITHM_DGST_SHA256;
  if (Bits <= 384) return SB_ALGORITHM_DGST_SHA384;
  return SB_ALGORITHM_DGST_SHA512;
}

// Counts significant bits of a big-endian number, ignoring leading zeros. For 00 01 00 the first
// octet is skipped, two remain for 16 bits, and 0x01 needs seven shifts before its top bit is set,
// which leaves 9.
int32_t BitLength(ByteSpan v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  // An empty or all-zero value has to leave here, since the loop below reads v[i] and would never
  // end on a zero octet.
  if (i == v.size()) return 0;
  int32_t bits = int32_t(8 * (v.size() - i));
  for (uint8_t b = v[i]; !(b & 0x80); b = uint8_t(b << 1)) --bits;
  return bits;
}

}  // namespace

// ---- key ----------------------------------------------------------------------------------------------

TElBuiltInDSACryptoKey::TElBuiltInDSACryptoKey(TElCustomCryptoProvider* Provider) : TElBuiltInCryptoKey(Provider) {
  Reset();
}

int32_t TElBuiltInDSACryptoKey::GetAlgorithm() { return SB_ALGORITHM_PK_DSA; }

// Returns the key to its empty state, including the strict flag and the digest choice. The
// constructor and ClearPublic both rely on it.
void TElBuiltInDSACryptoKey::Reset() {
  TElBuiltInCryptoKey::Reset();
  FIsPublic = FIsSecret = false;
  FSecretKeyBlob.clear();
  FP.clear();
  FQ.clear();
  FG.clear();
  FY.clear();
  FX.clear();
  FStrict = false;
  FHashAlgorithm = 0;
  FValidity.Forget();
}

// A half counts as present only together with all three domain values, so a Y or X set before P, Q
// and G does not raise its flag until the last of them arrives.
void TElBuiltInDSACryptoKey::UpdateFlags() {
  const bool domain = !FP.empty() && !FQ.empty() && !FG.empty();
  FIsPublic = domain && !FY.empty();
  FIsSecret = domain && !FX.empty();
}

// The limit comes from the provider's options. A key without a provider, or a maximum of zero or
// less, has no limit. Only the generation path calls this; imports do not.
void TElBuiltInDSACryptoKey::CheckSize(int32_t Bits) {
  TElCustomCryptoProvider* p = GetCryptoProvider();
  if (!p) return;
  const int32_t max = p->GetOptions().GetMaxPublicKeySize();
  if (max > 0 && Bits > max) Err(88071, "Public key is too long");
}

// The check runs only when no cached result exists. Every method that changes a value the check
// reads must therefore call FValidity.Forget, or a stale answer would be returned.
bool TElBuiltInDSACryptoKey::GetIsValid() {
  return FValidity.Get([&] { return CheckValidity(); });
}

bool TElBuiltInDSACryptoKey::CheckValidity() const {
  // The check reads every value as a number: an absent one counts as zero.
  static const uint8_t zero = 0;
  // These two helpers must agree: an empty value yields the address of the static zero octet
  // together with length 1, so the validator gets a readable buffer and no null pointer.
  auto at = [](const auto& v) { return v.empty() ? &zero : v.data(); };
  auto len = [](const auto& v) { return v.empty() ? 1 : int32_t(v.size()); };
  // X takes part only when the key is flagged secret. Otherwise a zero octet is passed with the
  // secret argument false, and the public values are checked alone.
  const bool secret = FIsSecret && !FX.empty();
  try {
    return ValidateDSAKey(at(FP), len(FP), at(FQ), len(FQ), at(FG), len(FG), at(FY), len(FY),
                          secret ? FX.data() : &zero, secret ? int32_t(FX.size()) : 1, secret, FStrict);
  } catch (const std::exception& e) {
    // Errors raised while checking mean the key is not valid, but the ones classed as fatal must
    // still reach the caller and are passed on.
    if (IsFatalException(e)) throw;
    return false;
  }
}

// The length of Q is settled in three steps: an explicit QBITS parameter wins, then the digest set
// on the key, then a default by the length of P. The progress callback is not used.
void TElBuiltInDSACryptoKey::Generate(int32_t Bits, TElParams Params, const TSBKeyGenerationCallback&) {
  CheckSize(Bits);
  int32_t qbits = 0;
  if (Params) {
    for (int32_t i = 0; i < Params->GetCount(); ++i)
      if (Params->GetOID(i) == SB_KEYPROP_DSA_QBITS()) {
        // A value that cannot be read as an integer falls back to 0, which is the same as giving
        // no QBITS, so the later steps choose the length.
        qbits = GetIntegerPropFromBuffer(Params->GetValue(i), 0);
        break;
      }
  }
  if (qbits == 0) {
    // Q is made as long as the output of the key's digest, for example 256 bits for SHA-256. Any
    // other digest, or 0 for none set, leaves the choice to the length of P.
    switch (FHashAlgorithm) {
      case SB_ALGORITHM_DGST_SHA1: qbits = 160; break;
      case SB_ALGORITHM_DGST_SHA224: qbits = 224; break;
      case SB_ALGORITHM_DGST_SHA256: qbits = 256; break;
      case SB_ALGORITHM_DGST_SHA384: qbits = 384; break;
      case SB_ALGORITHM_DGST_SHA512: qbits = 512; break;
      default: break;
    }
  }
  // Default by the length of P: 1024 gives 160, 2048 and 3072 give 256, 4096 gives 384, and
  // anything above 8192 gives 512.
  if (qbits == 0) qbits = Bits <= 1024 ? 160 : Bits <= 3072 ? 256 : Bits <= 8192 ? 384 : 512;
  InternalGenerate(Bits, qbits);
}

// Builds the whole key in local buffers and moves it into the fields at the end, so a failure
// cannot leave new values mixed with old ones.
void TElBuiltInDSACryptoKey::InternalGenerate(int32_t Bits, int32_t QBits) {
  CheckSize(Bits);
  // Both flags drop before the work starts, so after a failed generation the key reports neither a
  // public nor a secret half.
  FIsPublic = FIsSecret = false;
  FValidity.Forget();
  auto* builtin = dynamic_cast<TElBuiltInCryptoProvider*>(GetCryptoProvider());
  // The external generator is used when the options ask for it and it is available. With fallback
  // switched off it is chosen even when unavailable, so the built-in generator does not quietly
  // take its place. A provider of another class always gets the built-in one.
  const bool external = builtin && builtin->GetBuiltInOptions().GetUseExternalKeyGeneration() &&
                        (IsExternalDSAGenerationAvailable() ||
                         !builtin->GetBuiltInOptions().GetFallBackToBuiltInKeyGeneration());
  auto gen = [&](void* p, int32_t& ps, void* q, int32_t& qs, void* g, int32_t& gs, void* y, int32_t& ys, void* x,
                 int32_t& xs) {
    // The generator never finds a P that is not longer than Q.
    if (Bits <= QBits) return false;
    return external ? ExternalGenerateDSAKey(Bits, QBits, p, ps, q, qs, g, gs, y, ys, x, xs)
                    : GenerateDSAKey(Bits, QBits, p, ps, q, qs, g, gs, y, ys, x, xs);
  };
  int32_t ps = 0, qs = 0, gs = 0, ys = 0, xs = 0;
  // The first pass only collects sizes. When P is not longer than Q the lambda returns false and
  // leaves every size at 0, so the next line raises 88095 without a search being started.
  gen(nullptr, ps, nullptr, qs, nullptr, gs, nullptr, ys, nullptr, xs);
  if (ps <= 0 || qs <= 0 || gs <= 0 || ys <= 0 || xs <= 0) Err(88095, "Key generation failed");
  ByteArray p(static_cast<size_t>(ps)), q(static_cast<size_t>(qs)), g(static_cast<size_t>(gs)), y(static_cast<size_t>(ys));
  SecureBytes x(static_cast<size_t>(xs));
  // The sizes are passed by reference and may come back smaller than the buffers, which is why the
  // trimming below uses ps, qs and the others instead of the vector lengths.
  if (!gen(p.data(), ps, q.data(), qs, g.data(), gs, y.data(), ys, x.data(), xs)) Err(88095, "Key generation failed");
  // Values are kept without leading zero octets, as imported keys keep
  // them, so that a key compares equal to itself read back.
  p = TrimLeadingZeros(ByteSpan(p.data(), size_t(ps)));
  q = TrimLeadingZeros(ByteSpan(q.data(), size_t(qs)));
  g = TrimLeadingZeros(ByteSpan(g.data(), size_t(gs)));
  y = TrimLeadingZeros(ByteSpan(y.data(), size_t(ys)));
  {
    // The trimmed X passes through an ordinary array, so that copy is wiped by hand once the
    // secure buffer has taken the value.
    ByteArray tx = TrimLeadingZeros(ByteSpan(x.data(), size_t(xs)));
    x.assign(tx.begin(), tx.end());
    SecureZero(tx.data(), tx.size());
  }
  // The encoder takes explicit lengths, so they are read again after trimming. Keeping the old
  // ones would make it read past the end of any value that lost octets.
  ps = int32_t(p.size());
  qs = int32_t(q.size());
  gs = int32_t(g.size());
  ys = int32_t(y.size());
  xs = int32_t(x.size());
  int32_t bs = 0;
  DSAEncodePrivateKey(p.data(), ps, q.data(), qs, g.data(), gs, y.data(), ys, x.data(), xs, nullptr, bs);
  SecureBytes blob(size_t(bs > 0 ? bs : 0));
  if (bs <= 0 ||
      !DSAEncodePrivateKey(p.data(), ps, q.data(), qs, g.data(), gs, y.data(), ys, x.data(), xs, blob.data(), bs))
    Err(88095, "Key generation failed");
  blob.resize(size_t(bs));
  // Every step that can report a failure is behind this point, so the fields, the encoded blob and
  // the flags change together.
  FP = std::move(p);
  FQ = std::move(q);
  FG = std::move(g);
  FY = std::move(y);
  FX = std::move(x);
  FSecretKeyBlob = std::move(blob);
  FIsPublic = FIsSecret = true;
}

// With the uni-format parameter the input is a full SubjectPublicKeyInfo and replaces P, Q, G and
// Y. Without it the input is a single INTEGER holding Y, and the domain values already in the key
// are kept. All parsing ends before the first field is written.
void TElBuiltInDSACryptoKey::ImportPublic(const void* Buffer, int32_t Size, TElParams Params) {
  FValidity.Forget();
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  auto bad = [] { Err(88070, "Invalid public key"); };
  if (GetBoolParam(Params, SB_KEYPROP_UNI_FORMAT(), false)) {
    DERElement spki, alg, bits, oid, params, p, q, g, y;
    if (!keyfile::DERReadSingle(in, 0x30, spki)) bad();
    DERReader r(spki.Content);
    // The bit string must have at least one octet, because its first octet, the count of unused
    // bits, is cut off below before Y is read.
    if (!r.Expect(0x30, alg) || !r.Expect(0x03, bits) || !r.AtEnd() || bits.Content.empty()) bad();
    DERReader a(alg.Content);
    if (!a.Expect(0x06, oid) || !Is(oid.Content, OidDSA()) || !a.Expect(0x30, params) || !a.AtEnd()) bad();
    DERReader pr(params.Content);
    if (!pr.Expect(0x02, p) || !pr.Expect(0x02, q) || !pr.Expect(0x02, g) || !pr.AtEnd()) bad();
    if (!keyfile::DERReadSingle(bits.Content.subspan(1), 0x02, y)) bad();
    FP = ToByteArray(p.Content);
    FQ = ToByteArray(q.Content);
    FG = ToByteArray(g.Content);
    FY = ToByteArray(y.Content);
  } else {
    DERElement y;
    if (!keyfile::DERReadSingle(in, 0x02, y)) bad();
    FY = ToByteArray(y.Content);
  }
  // After a bare Y the key becomes public only if P, Q and G are already set. Otherwise it turns
  // public when they are supplied as properties.
  UpdateFlags();
}

void TElBuiltInDSACryptoKey::ImportSecret(const void* Buffer, int32_t Size, TElParams) {
  FValidity.Forget();
  const void* in = Buffer && Size > 0 ? Buffer : nullptr;
  const int32_t n = in ? Size : 0;
  int32_t ps = 0, qs = 0, gs = 0, ys = 0, xs = 0;
  // The size pass. Its result is not examined because the sizes tell enough: any of the five left
  // at zero or less means the input is not a usable private key.
  DSADecodePrivateKey(in, n, nullptr, ps, nullptr, qs, nullptr, gs, nullptr, ys, nullptr, xs);
  if (ps <= 0 || qs <= 0 || gs <= 0 || ys <= 0 || xs <= 0) Err(88070, "Invalid secret key");
  // Decoded into new buffers: the key changes only when all of it reads.
  ByteArray p(static_cast<size_t>(ps)), q(static_cast<size_t>(qs)), g(static_cast<size_t>(gs)), y(static_cast<size_t>(ys));
  SecureBytes x(static_cast<size_t>(xs));
  if (!DSADecodePrivateKey(in, n, p.data(), ps, q.data(), qs, g.data(), gs, y.data(), ys, x.data(), xs))
    Err(88070, "Invalid secret key");
  FP = TrimLeadingZeros(ByteSpan(p.data(), size_t(ps)));
  FQ = TrimLeadingZeros(ByteSpan(q.data(), size_t(qs)));
  FG = TrimLeadingZeros(ByteSpan(g.data(), size_t(gs)));
  FY = TrimLeadingZeros(ByteSpan(y.data(), size_t(ys)));
  ByteArray tx = TrimLeadingZeros(ByteSpan(x.data(), size_t(xs)));
  FX.assign(tx.begin(), tx.end());
  SecureZero(tx.data(), tx.size());
  const auto* b = static_cast<const uint8_t*>(in);
  // The input octets are kept exactly as given, so ExportSecret returns the same encoding that was
  // imported and does not build a new one.
  FSecretKeyBlob.assign(b, b + n);
  FIsPublic = FIsSecret = true;
}

// A Size of 0 asks for the needed length. Any other Size below that length raises 88080, and on
// success Size becomes the number of octets written.
void TElBuiltInDSACryptoKey::ExportPublic(void* Buffer, int32_t& Size, TElParams Params) {
  ByteArray out;
  int32_t need;
  const ByteArray y = Tlv(0x02, FY);
  if (GetBoolParam(Params, SB_KEYPROP_UNI_FORMAT(), false)) {
    // The contents of a BIT STRING start with the count of unused bits, which is zero here because
    // the encoded Y fills whole octets.
    ByteArray bits{0x00};
    bits.insert(bits.end(), y.begin(), y.end());
    out = Seq({Seq({Tlv(0x06, OidDSA()), Seq({Tlv(0x02, FP), Tlv(0x02, FQ), Tlv(0x02, FG)})}), Tlv(0x03, bits)});
    // An estimate rather than the exact length: the four values plus 80 octets for tags, lengths
    // and the OID. Values of 128, 20, 128 and 128 octets give 484. A buffer below the estimate is
    // refused even if the encoding itself would fit.
    need = int32_t(FP.size() + FQ.size() + FG.size() + FY.size() + 80);
  } else {
    out = y;
    need = int32_t(out.size());
  }
  if (Size < need) {
    if (Size != 0) Err(88080, "Buffer too small");
    Size = need;
    return;
  }
  if (!Buffer) Err(88080, "Buffer too small");
  std::memcpy(Buffer, out.data(), out.size());
  Size = int32_t(out.size());
}

void TElBuiltInDSACryptoKey::ExportSecret(void* Buffer, int32_t& Size, TElParams) {
  if (Size == 0) {
    Size = int32_t(FSecretKeyBlob.size());
    return;
  }
  if (Size < int32_t(FSecretKeyBlob.size()) || !Buffer) throw EElCryptoKeyError(88080, "Buffer too small");
  if (!FSecretKeyBlob.empty()) std::memcpy(Buffer, FSecretKeyBlob.data(), FSecretKeyBlob.size());
  Size = int32_t(FSecretKeyBlob.size());
}

// The caller owns the returned key. It is held by a unique_ptr while the fields are copied, so an
// exception on the way frees it. The cached validity is copied too, since the values are the same.
TElCustomCryptoKey* TElBuiltInDSACryptoKey::Clone(TElParams) {
  auto r = std::make_unique<TElBuiltInDSACryptoKey>(GetCryptoProvider());
  r->FSecretKeyBlob = FSecretKeyBlob;
  r->FP = FP;
  r->FQ = FQ;
  r->FG = FG;
  r->FY = FY;
  r->FX = FX;
  r->FIsPublic = FIsPublic;
  r->FIsSecret = FIsSecret;
  r->FHashAlgorithm = FHashAlgorithm;
  r->FStrict = FStrict;
  r->FValidity = FValidity;
  return r.release();
}

TElCustomCryptoKey* TElBuiltInDSACryptoKey::ClonePublic(TElParams Params) {
  TElCustomCryptoKey* r = Clone(Params);
  r->ClearSecret();
  return r;
}

// The encoded blob contains X and has to go with it. The cached validity is dropped because the
// check covers X only while the key is secret.
void TElBuiltInDSACryptoKey::ClearSecret() {
  FX.clear();
  FSecretKeyBlob.clear();
  FIsSecret = false;
  FValidity.Forget();
}

ByteArray TElBuiltInDSACryptoKey::GetKeyProp(ByteSpan PropID, ByteSpan Default) {
  if (Is(PropID, SB_KEYPROP_DSA_STRICT())) return GetBufferFromBool(FStrict);
  if (Is(PropID, SB_KEYPROP_HASH_ALGORITHM())) {
    // The digest is worked out from Q on the first read and then kept. A 256-bit Q gives SHA-256.
    if (FHashAlgorithm == 0) FHashAlgorithm = HashForQBits(BitLength(FQ));
    return GetOIDByHashAlgorithm(FHashAlgorithm);
  }
  if (Is(PropID, SB_KEYPROP_DSA_P())) return FP;
  if (Is(PropID, SB_KEYPROP_DSA_Q())) return FQ;
  if (Is(PropID, SB_KEYPROP_DSA_G())) return FG;
  if (Is(PropID, SB_KEYPROP_DSA_Y())) return FY;
  // X leaves the secure buffer as an ordinary array, so the caller has to wipe it, as SignFinal
  // and Compare do.
  if (Is(PropID, SB_KEYPROP_DSA_X())) return ByteArray(FX.begin(), FX.end());
  // Counts whole octets, so a 20-octet Q reports 160 whatever its top bits are.
  if (Is(PropID, SB_KEYPROP_DSA_QBITS())) return GetBufferFromInteger(int32_t(8 * FQ.size()));
  return TElBuiltInCryptoKey::GetKeyProp(PropID, Default);
}

void TElBuiltInDSACryptoKey::SetKeyProp(ByteSpan PropID, ByteSpan Value) {
  FValidity.Forget();
  // Strict mode is switched on only by a value of exactly one octet that reads as true. Any other
  // length switches it off.
  if (Is(PropID, SB_KEYPROP_DSA_STRICT())) FStrict = Value.size() == 1 && GetBoolFromBuffer(Value);
  else if (Is(PropID, SB_KEYPROP_HASH_ALGORITHM())) FHashAlgorithm = GetHashAlgorithmByOID(Value);
  else if (Is(PropID, SB_KEYPROP_DSA_P())) FP = ToByteArray(Value);
  else if (Is(PropID, SB_KEYPROP_DSA_Q())) FQ = ToByteArray(Value);
  else if (Is(PropID, SB_KEYPROP_DSA_G())) FG = ToByteArray(Value);
  else if (Is(PropID, SB_KEYPROP_DSA_Y())) FY = ToByteArray(Value);
  else if (Is(PropID, SB_KEYPROP_DSA_X())) FX.assign(Value.begin(), Value.end());
  else if (Is(PropID, SB_KEYPROP_DSA_QBITS())) Err(88091, "Cannot modify read-only property");
  else TElBuiltInCryptoKey::SetKeyProp(PropID, Value);
  // Recomputed after each property, so a key can be put together in any order and gains its flags
  // once enough values are present.
  UpdateFlags();
}

bool TElBuiltInDSACryptoKey::Compare(TElCustomCryptoKey* Key, bool Full) {
  if (!Key || Key->GetAlgorithm() != GetAlgorithm()) return false;
  // The other key is read through its properties, so it need not be of this class. Lengths are
  // compared first, then the contents in constant time, and the copy is wiped because it may hold
  // X.
  auto same = [&](const ByteArray& PropID, ByteSpan Own) {
    ByteArray v = Key->GetKeyProp(PropID, {});
    const bool eq = v.size() == Own.size() && ConstantTimeEqual(v, Own);
    SecureZero(v.data(), v.size());
    return eq;
  };
  if (!same(SB_KEYPROP_DSA_P(), FP) || !same(SB_KEYPROP_DSA_Q(), FQ) || !same(SB_KEYPROP_DSA_G(), FG)) return false;
  // Two public keys both return an empty X, which compares equal, so a full comparison also works
  // on keys without a secret half.
  return !Full || (same(SB_KEYPROP_DSA_X(), FX) && same(SB_KEYPROP_DSA_Y(), FY));
}

bool TElBuiltInDSACryptoKey::Equals(TElCustomCryptoKey* Key, bool, TElParams) { return Compare(Key, true); }
bool TElBuiltInDSACryptoKey::Matches(TElCustomCryptoKey* Key, TElParams) { return Compare(Key, false); }

// ---- operations ---------------------------------------------------------------------------------------

TElBuiltInDSAPublicKeyCrypto::TElBuiltInDSAPublicKeyCrypto() : TElBuiltInDSAPublicKeyCrypto(ByteSpan(OidDSA())) {}

// An unsupported OID makes the constructor throw, so no object exists with an OID it cannot serve.
TElBuiltInDSAPublicKeyCrypto::TElBuiltInDSAPublicKeyCrypto(ByteSpan OID) {
  FAlgorithmOID = ToByteArray(OID);
  if (!IsAlgorithmSupportedByOID(OID)) Err(88081, "Unsupported algorithm (" + OIDToStr(OID) + ")");
}

TElBuiltInDSAPublicKeyCrypto::TElBuiltInDSAPublicKeyCrypto(int32_t Algorithm) {
  if (IsAlgorithmSupported(Algorithm)) {
    // The number is looked up first among key algorithms, then among signature algorithms. If
    // neither knows it, or it is not 4 or 5, the OID stays empty and the constructor raises 88081.
    FAlgorithmOID = GetOIDByPKAlgorithm(Algorithm);
    if (FAlgorithmOID.empty()) FAlgorithmOID = GetOIDBySigAlgorithm(Algorithm);
  }
  if (FAlgorithmOID.empty()) Err(88081, "Unsupported algorithm (" + std::to_string(Algorithm) + ")");
}

bool TElBuiltInDSAPublicKeyCrypto::IsAlgorithmSupportedByOID(ByteSpan OID) {
  // Accepts the plain DSA key OID and the OID of DSA with SHA-1.
  return Is(OID, OidDSA()) || Is(OID, StrToOID("1.2.840.10040.4.3"));
}

void TElBuiltInDSAPublicKeyCrypto::SetKeyMaterial(TElCustomCryptoKey* Key) {
  if (!Key || Key->GetAlgorithm() != SB_ALGORITHM_PK_DSA) Err(88070, "Bad key material");
  FKeyMaterial = Key;
}

void TElBuiltInDSAPublicKeyCrypto::Reset() {
  TElBuiltInPublicKeyCrypto::Reset();
  FInputIsHash = false;
  FHashAlgorithm = SB_ALGORITHM_UNKNOWN;
}

// The digest the caller names wins; the key's own (by Q's size) is the fallback.
int32_t TElBuiltInDSAPublicKeyCrypto::GetKeyHashAlgorithm() {
  // Without a caller's choice the key's digest property decides, which for a DSA key falls back on
  // the length of Q. SHA-1 is the last resort when the key names no known digest.
  if (FHashAlgorithm != SB_ALGORITHM_UNKNOWN) return FHashAlgorithm;
  const int32_t h = GetHashAlgorithmByOID(KeyProp(SB_KEYPROP_HASH_ALGORITHM()));
  return h == SB_ALGORITHM_UNKNOWN ? SB_ALGORITHM_DGST_SHA1 : h;
}

void TElBuiltInDSAPublicKeyCrypto::SignInit(bool) {
  if (!FKeyMaterial || !FKeyMaterial->GetIsSecret()) Err(88070, "Bad key material");
  StartDigest(GetKeyHashAlgorithm());
}

void TElBuiltInDSAPublicKeyCrypto::SignFinal(void* Buffer, int32_t& Size) {
  // The signature is computed once. A repeated call, such as one that follows a size query, skips
  // this block and delivers the stored signature without taking the digest or signing again.
  if (!FFinished) {
    ByteArray digest = TakeDigest();
    ByteArray p = KeyProp(SB_KEYPROP_DSA_P()), q = KeyProp(SB_KEYPROP_DSA_Q()), g = KeyProp(SB_KEYPROP_DSA_G()),
              x = KeyProp(SB_KEYPROP_DSA_X());
    // The destructor wipes the copy of X on every way out of the block, including the exceptions
    // raised below.
    struct Wipe {
      ByteArray& v;
      ~Wipe() { SecureZero(v.data(), v.size()); }
    } wipe{x};
    int32_t rs = 0, ss = 0;
    SignDSA(digest.data(), int32_t(digest.size()), p.data(), int32_t(p.size()), q.data(), int32_t(q.size()), g.data(),
            int32_t(g.size()), x.data(), int32_t(x.size()), nullptr, rs, nullptr, ss);
    ByteArray r(size_t(rs > 0 ? rs : 0)), s(size_t(ss > 0 ? ss : 0));
    if (rs <= 0 || ss <= 0 ||
        !SignDSA(digest.data(), int32_t(digest.size()), p.data(), int32_t(p.size()), q.data(), int32_t(q.size()),
                 g.data(), int32_t(g.size()), x.data(), int32_t(x.size()), r.data(), rs, s.data(), ss))
      Err(0, "Signing failed");
    // The second call may report shorter values than the first allowed for, so both are cut to
    // their real lengths before encoding.
    r.resize(size_t(rs));
    s.resize(size_t(ss));
    ByteArray sig = EncodeRS(r, s);
    if (sig.empty()) Err(0, "Signing failed");
    WriteToOutput(sig.data(), int32_t(sig.size()));
    FFinished = true;
  }
  DeliverSignature(Buffer, Size);
}

void TElBuiltInDSAPublicKeyCrypto::VerifyInit(bool, const void* Signature, int32_t SigSize) {
  if (!FKeyMaterial || !FKeyMaterial->GetIsPublic()) Err(88070, "Bad key material");
  const auto* s = static_cast<const uint8_t*>(Signature);
  // The signature is copied, so the caller's buffer is not needed after this call. A null pointer
  // or a size of zero or less gives an empty signature, which VerifyFinal reports as invalid.
  FSignature.assign(s, s + (s && SigSize > 0 ? SigSize : 0));
  StartDigest(GetKeyHashAlgorithm());
}

int32_t TElBuiltInDSAPublicKeyCrypto::VerifyFinal() {
  // Checked again because the key material can be replaced between Init and Final. An unusable key
  // raises an error, while a malformed signature only yields a result code.
  if (!FKeyMaterial || !FKeyMaterial->GetIsPublic()) Err(88070, "Bad key material");
  ByteArray digest = TakeDigest();
  if (FSignature.empty()) return SB_VR_INVALID_SIGNATURE;
  int32_t rs = 0, ss = 0;
  DecodeSignature(FSignature.data(), int32_t(FSignature.size()), nullptr, rs, nullptr, ss);
  if (rs <= 0 || ss <= 0) return SB_VR_INVALID_SIGNATURE;
  ByteArray r(static_cast<size_t>(rs)), s(static_cast<size_t>(ss));
  if (!DecodeSignature(FSignature.data(), int32_t(FSignature.size()), r.data(), rs, s.data(), ss))
    return SB_VR_INVALID_SIGNATURE;
  ByteArray p = KeyProp(SB_KEYPROP_DSA_P()), q = KeyProp(SB_KEYPROP_DSA_Q()), g = KeyProp(SB_KEYPROP_DSA_G()),
            y = KeyProp(SB_KEYPROP_DSA_Y());
  // r and s outside 1..q-1 are an invalid signature, never an error.
  return VerifyDSA(digest.data(), int32_t(digest.size()), p.data(), int32_t(p.size()), q.data(), int32_t(q.size()),
                   g.data(), int32_t(g.size()), y.data(), int32_t(y.size()), r.data(), rs, s.data(), ss)
             ? SB_VR_SUCCESS
             : SB_VR_INVALID_SIGNATURE;
}

int32_t TElBuiltInDSAPublicKeyCrypto::EstimateOutputSize(const void*, int64_t, int32_t Operation) {
  if (Operation == 0 || Operation == 1 || Operation == 4) Err(88067, "Unsupported operation");
  if (Operation == 2 && (!FKeyMaterial || !FKeyMaterial->GetIsSecret())) Err(88070, "Bad key material");
  if (!FKeyMaterial) Err(88070, "Bad key material");
  const int32_t qbits = GetIntegerPropFromBuffer(KeyProp(SB_KEYPROP_DSA_QBITS()), 160);
  // Both r and s are below Q, so each needs at most Q's length, and 16 octets are added for the
  // encoding. A 160-bit Q gives 20 * 2 + 16 = 56.
  return qbits / 8 * 2 + 16;
}

void RegisterBuiltInDSA() {
  RegisterBuiltInKeyClass(SB_ALGORITHM_PK_DSA,
                          [](TElCustomCryptoProvider* Provider) { return new TElBuiltInDSACryptoKey(Provider); });
  // The general DSA number uses the default constructor because the numeric one accepts only 4 and
  // 5, which are registered in the loop below with their own number.
  RegisterBuiltInPublicKeyCrypto(SB_ALGORITHM_PK_DSA, [] { return std::make_unique<TElBuiltInDSAPublicKeyCrypto>(); });
  for (int32_t id : {4, 5})
    RegisterBuiltInPublicKeyCrypto(id, [id] { return std::make_unique<TElBuiltInDSAPublicKeyCrypto>(id); });
}

}  // namespace ovik

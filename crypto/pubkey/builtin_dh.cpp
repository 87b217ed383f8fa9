/*
 * Holds Diffie-Hellman keys and computes modular powers with them. A key gets its group and values
 * by generation, import or single properties, and two flags record whether it can serve public and
 * secret operations. The agreement object takes such a key, checks the matching flag at Init,
 * gathers optional input octets in Update and does the arithmetic in Final, where both directions
 * meet in one routine. Input octets, when present, replace the stored private value as the
 * exponent. Secret exponents go through a power routine whose time depends on widths, and the
 * results leave as whole 32-bit digits, big-endian.
 */
#include "crypto/pubkey/builtin_dh.h"

#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/math/fixed_width.h"
#include "crypto/math/lint.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_errors.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/random/random.h"
#include "crypto/rsa/lint_holder.h"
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

// SEQUENCE { INTEGER 0, SEQUENCE { INTEGER p, INTEGER g }, INTEGER v } into
// P, G and V (contents as they are); false on any other shape.
bool ReadStructure(ByteSpan In, ByteArray& P, ByteArray& G, SecureBytes& V) {
  DERElement seq, ver, group, p, g, v;
  int32_t version = -1;
  if (!keyfile::DERReadSingle(In, 0x30, seq)) return false;
  DERReader r(seq.Content);
  if (!r.Expect(0x02, ver) || !keyfile::DERReadSmallInteger(ver.Content, version) || version != 0 ||
      !r.Expect(0x30, group) || !r.Expect(0x02, v) || !r.AtEnd())
    return false;
  DERReader gr(group.Content);
  if (!gr.Expect(0x02, p) || !gr.Expect(0x02, g) || !gr.AtEnd()) return false;
  // The contents are unsigned octets as the export wrote them: a top bit set
  // or leading zero octets are kept, an empty one has no value.
  if (p.Content.empty() || g.Content.empty() || v.Content.empty()) return false;
  // The outputs are assigned only after every check has passed, so a false return leaves them
  // untouched. V is a SecureBytes because the same structure also carries the private value.
  P = ToByteArray(p.Content);
  G = ToByteArray(g.Content);
  V.assign(v.Content.begin(), v.Content.end());
  return true;
}

// The long-integer form of a stored value; an empty one has no number.
void Load(PLInt A, ByteSpan Value) {
  if (Value.empty()) throw ERozozuRazivuzeError("Buffer cannot be empty");
  LIntFromPointer(A, Value.data(), Value.size());
}

// Whole 32-bit digits, big-endian, as the long integers give them out.
SecureBytes DigitBytes(PLInt A) {
  // Length counts 32-bit digits, so a number of 64 digits gives 256 bytes. A number without digits
  // still gets one, four zero bytes, so the result is never requested with size 0.
  SecureBytes out(4 * size_t(A->Length > 0 ? A->Length : 1));
  size_t n = out.size();
  LIntToPointer(A, out.data(), n);
  out.resize(n);
  return out;
}

using mpn::limb;
using mpn::SecureLimbs;

// B^E mod M for a secret exponent E: held at its width and raised to in
// time that depends on the widths only (an even modulus, never a group's,
// takes the general routine). M's limbs, M > 0.
SecureLimbs SecretPower(PLInt B, const SecureLimbs& E, PLInt M) {
  // Two 32-bit digits make one 64-bit limb, rounded up: 5 digits need 3 limbs.
  const SecureLimbs ml = mpn::LimbsOf(M, (size_t(M->Length) + 1) / 2);
  const size_t mn = ml.size();
  SecureLimbs r(mn, 0), base(mn);
  // Everything is 0 modulo 1, and r is already zero.
  if (mn == 1 && ml[0] == 1) return r;
  // Montgomery arithmetic needs an odd modulus, as it relies on an inverse of M modulo a power of
  // two.
  if (ml[0] & 1) {
    const mpn::Montgomery mont(ml.data(), mn, true);
    const SecureLimbs bl = mpn::LimbsOf(B, (size_t(B->Length) + 1) / 2);
    // B may be wider than M, so it is reduced to M's width before the exponentiation.
    mont.Mod(base.data(), bl.data(), bl.size());
    mpn::SecretModExp(mont, r.data(), base.data(), E.data(), E.size());
    return r;
  }
  TLIntHolder e, rl;
  // Each limb is split into its low digit (even i) and its high digit (odd i).
  for (size_t i = 0; i < 2 * E.size(); i++) e->Digits[i] = uint32_t(E[i / 2] >> (32 * (i % 2)));
  e->Length = int32_t(2 * E.size());
  LIntModPowerMontgomery(B, e, M, rl);
  return mpn::LimbsOf(rl, mn);
}

// Whole 32-bit digits of a result, big-endian, as DigitBytes gives them:
// their count is what the output shows, and only that is made public.
SecureBytes DigitBytes(const SecureLimbs& R) {
  uint64_t digits = 1;
  // The loop visits each digit and selects by mask, with no early exit, so its time does not show
  // where the top non-zero digit is. Digits 5, 0, 7, 0 from the lowest up give 3, hence 12 bytes;
  // a zero result keeps the initial 1 and gives 4 bytes.
  for (size_t i = 0; i < 2 * R.size(); i++)
    digits = CTSelect(CTMaskNonZero(uint32_t(R[i / 2] >> (32 * (i % 2)))), i + 1, digits);
  CTDeclassify(&digits, sizeof digits);
  SecureBytes out(4 * digits);
  mpn::StoreBE(out.data(), out.size(), R.data(), R.size());
  return out;
}

}  // namespace

// ---- key ----------------------------------------------------------------------------------------------

TElBuiltInDHCryptoKey::TElBuiltInDHCryptoKey(TElCustomCryptoProvider* Provider) : TElBuiltInCryptoKey(Provider) {
  Reset();
}

int32_t TElBuiltInDHCryptoKey::GetAlgorithm() { return SB_ALGORITHM_PK_DH; }

void TElBuiltInDHCryptoKey::Reset() {
  TElBuiltInCryptoKey::Reset();
  FP.clear();
  FG.clear();
  FY.clear();
  FPeerY.clear();
  FX.clear();
  FIsPublic = FIsSecret = FPreserveGroup = false;
}

// Drops the key values but keeps P, G and FPreserveGroup, which lets Generate make a new pair in
// the same group. Reset would clear those as well.
void TElBuiltInDHCryptoKey::ClearKeyPair() {
  FX.clear();
  FY.clear();
  FPeerY.clear();
  FIsPublic = FIsSecret = false;
}

// A peer value alone satisfies both flags once the group is set. X may be absent then, because
// Agree can take the exponent from the input octets.
void TElBuiltInDHCryptoKey::UpdateFlags() {
  FIsPublic = !FP.empty() && !FG.empty() && (!FY.empty() || !FPeerY.empty());
  FIsSecret = FIsPublic && (!FX.empty() || !FPeerY.empty());
}

void TElBuiltInDHCryptoKey::Generate(int32_t Bits, TElParams, const TSBKeyGenerationCallback& Callback) {
  TElCustomCryptoProvider* provider = GetCryptoProvider();
  // The size limit is checked before anything is cleared, so a refused size leaves the existing
  // key as it was. A maximum of 0 or less means no limit.
  if (provider) {
    const int32_t max = provider->GetOptions().GetMaxPublicKeySize();
    if (max > 0 && Bits > max) Err(88071, "Public key is too long");
  }
  if (FPreserveGroup) ClearKeyPair();
  else Reset();
  auto* builtin = dynamic_cast<TElBuiltInCryptoProvider*>(provider);
  if (builtin && builtin->GetBuiltInOptions().GetUseExternalKeyGeneration() &&
      !builtin->GetBuiltInOptions().GetFallBackToBuiltInKeyGeneration())
    throw ERozozuRazivuzeError(88068,
                               "Method not implemented for the active platform: TElBuiltInDHCryptoKey.ExternalGenerate()");
  TLIntHolder p, g, x;
  // A kept group is reused only when both P and G are set; otherwise a new one is made. With a
  // reused group Bits no longer decides the size of P, but it still sets the length of X.
  if (FPreserveGroup && !FP.empty() && !FG.empty()) {
    Load(p, FP);
    Load(g, FG);
  } else {
    LIntProgressCallback cancel;
    // The two callbacks have opposite senses: the caller's returns true to go on, this one returns
    // true to stop.
    if (Callback) cancel = [&Callback](void*) { return !Callback(); };
    // The size is given in whole 32-bit digits: 2048 bits ask for 64, and 1000 bits are cut down
    // to 31, that is 992 bits.
    LIntGeneratePrime(p, Bits / 32, false, cancel, nullptr, true);
    LIntFromBytes(g, "\x02", 1);
  }
  // The long form doubles the length argument, 128 against 64 for 2048 bits. A key without a
  // built-in provider uses the short form.
  const bool longX = builtin && !builtin->GetBuiltInOptions().GetDHShortPrivateValue();
  RandomGenerateLInt(x, longX ? Bits / 16 : Bits / 32);
  // The low byte of X is cleared, as peers of this key have always seen it.
  x->Digits[0] &= 0xFFFFFF00u;
  // Y must be computed after the low byte of X is cleared, or the stored pair would not belong
  // together.
  const SecureLimbs y = SecretPower(g, mpn::LimbsOf(x, (size_t(x->Length) + 1) / 2), p);
  FP = ToByteArray(DigitBytes(p));
  FG = ToByteArray(DigitBytes(g));
  FX = DigitBytes(x);
  FY = ToByteArray(DigitBytes(y));
  FPeerY.clear();
  FIsPublic = FIsSecret = true;
}

void TElBuiltInDHCryptoKey::ImportPublic(const void* Buffer, int32_t Size, TElParams) {
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  ByteArray p, g;
  SecureBytes y;
  // Parsing goes into locals, so the fields change only when the whole structure has been
  // accepted.
  if (!ReadStructure(in, p, g, y)) Err(88070, "Invalid key material");
  FP = std::move(p);
  FG = std::move(g);
  FY.assign(y.begin(), y.end());
  FIsPublic = true;
}

// The raw form sets X alone, so P and G have to come from another import or from properties. The
// uni-format form replaces the group together with X.
void TElBuiltInDHCryptoKey::ImportSecret(const void* Buffer, int32_t Size, TElParams Params) {
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  if (GetBoolParam(Params, SB_KEYPROP_UNI_FORMAT(), false)) {
    ByteArray p, g;
    SecureBytes x;
    if (!ReadStructure(in, p, g, x)) Err(88070, "Invalid key material");
    FP = std::move(p);
    FG = std::move(g);
    FX = std::move(x);
  } else {
    FX.assign(in.begin(), in.end());
  }
  FIsSecret = true;
}

void TElBuiltInDHCryptoKey::ExportStructure(ByteSpan Value, void* Buffer, int32_t& Size) {
  if (Size == 0) {
    // The 48 spare bytes cover the version element and the five other tag and length headers. With
    // P and Y of 256 bytes and G of 4 the estimate is 564.
    Size = int32_t(FP.size() + FG.size() + Value.size() + 48);
    return;
  }
  SecureBytes out;
  {
    ByteArray der = Seq({Tlv(0x02, ByteArray{0x00}), Seq({Tlv(0x02, FP), Tlv(0x02, FG)}), Tlv(0x02, Value)});
    out.assign(der.begin(), der.end());
    // The encoding may contain X, so the plain array is wiped once its bytes are in the
    // SecureBytes.
    SecureZero(der.data(), der.size());
  }
  if (Size < int32_t(out.size()) || !Buffer) {
    // The exact length is stored before the error is raised, so a caller can allocate that much
    // and call again.
    Size = int32_t(out.size());
    Err(88080, "Buffer too small");
  }
  std::memcpy(Buffer, out.data(), out.size());
  Size = int32_t(out.size());
}

void TElBuiltInDHCryptoKey::ExportPublic(void* Buffer, int32_t& Size, TElParams) { ExportStructure(FY, Buffer, Size); }

void TElBuiltInDHCryptoKey::ExportSecret(void* Buffer, int32_t& Size, TElParams Params) {
  if (GetBoolParam(Params, SB_KEYPROP_UNI_FORMAT(), false)) {
    ExportStructure(ByteSpan(FX.data(), FX.size()), Buffer, Size);
    return;
  }
  if (Size == 0) {
    Size = int32_t(FX.size());
    return;
  }
  // Unlike ExportStructure, this error leaves Size unchanged; calling with Size 0 gives the exact
  // length.
  if (Size < int32_t(FX.size()) || !Buffer) Err(88080, "Buffer too small");
  if (!FX.empty()) std::memcpy(Buffer, FX.data(), FX.size());
  Size = int32_t(FX.size());
}

TElCustomCryptoKey* TElBuiltInDHCryptoKey::Clone(TElParams) {
  auto r = std::make_unique<TElBuiltInDHCryptoKey>(GetCryptoProvider());
  r->FP = FP;
  r->FG = FG;
  r->FX = FX;
  r->FY = FY;
  r->FPeerY = FPeerY;
  r->FIsPublic = FIsPublic;
  r->FIsSecret = FIsSecret;
  r->FPreserveGroup = FPreserveGroup;
  // The caller owns the returned key; the unique_ptr guards it only while the fields are copied.
  return r.release();
}

// Makes a full clone and then removes X from it, so the group, Y, the peer value and
// FPreserveGroup carry over.
TElCustomCryptoKey* TElBuiltInDHCryptoKey::ClonePublic(TElParams Params) {
  auto* r = static_cast<TElBuiltInDHCryptoKey*>(Clone(Params));
  r->FX.clear();
  r->FIsSecret = false;
  return r;
}

void TElBuiltInDHCryptoKey::ClearSecret() {
  FX.clear();
  FIsSecret = false;
}

ByteArray TElBuiltInDHCryptoKey::GetKeyProp(ByteSpan PropID, ByteSpan Default) {
  if (Is(PropID, SB_KEYPROP_DH_P())) return FP;
  if (Is(PropID, SB_KEYPROP_DH_G())) return FG;
  // X leaves as an ordinary byte array that does not wipe itself; Agree, for one, clears its copy
  // after use. The properties handled here return the field even when it is empty, and Default
  // matters only to the base class.
  if (Is(PropID, SB_KEYPROP_DH_X())) return ByteArray(FX.begin(), FX.end());
  if (Is(PropID, SB_KEYPROP_DH_Y())) return FY;
  if (Is(PropID, SB_KEYPROP_DH_PEER_Y())) return FPeerY;
  if (Is(PropID, SB_KEYPROP_DH_PRESERVE_GROUP())) return GetBufferFromBool(FPreserveGroup);
  return TElBuiltInCryptoKey::GetKeyProp(PropID, Default);
}

void TElBuiltInDHCryptoKey::SetKeyProp(ByteSpan PropID, ByteSpan Value) {
  if (Is(PropID, SB_KEYPROP_DH_P())) FP = ToByteArray(Value);
  else if (Is(PropID, SB_KEYPROP_DH_G())) FG = ToByteArray(Value);
  else if (Is(PropID, SB_KEYPROP_DH_X())) FX.assign(Value.begin(), Value.end());
  else if (Is(PropID, SB_KEYPROP_DH_Y())) FY = ToByteArray(Value);
  else if (Is(PropID, SB_KEYPROP_DH_PEER_Y())) FPeerY = ToByteArray(Value);
  else if (Is(PropID, SB_KEYPROP_DH_PRESERVE_GROUP())) FPreserveGroup = Value.size() == 1 && GetBoolFromBuffer(Value);
  else TElBuiltInCryptoKey::SetKeyProp(PropID, Value);
  // The flags follow from the fields, so they are recomputed after each property. Setting P, G and
  // then the peer value turns both on at the last step.
  UpdateFlags();
}

bool TElBuiltInDHCryptoKey::SameProps(TElCustomCryptoKey* Key, bool WithY) {
  if (!Key || Key->GetAlgorithm() != GetAlgorithm()) return false;
  // Values are compared as bytes, not as numbers: the same P with an extra leading zero octet,
  // which import keeps, counts as different.
  return Key->GetKeyProp(SB_KEYPROP_DH_P(), {}) == FP && Key->GetKeyProp(SB_KEYPROP_DH_G(), {}) == FG &&
         (!WithY || Key->GetKeyProp(SB_KEYPROP_DH_Y(), {}) == FY);
}

bool TElBuiltInDHCryptoKey::Equals(TElCustomCryptoKey* Key, bool, TElParams) { return SameProps(Key, true); }
bool TElBuiltInDHCryptoKey::Matches(TElCustomCryptoKey* Key, TElParams) { return SameProps(Key, false); }

// ---- key agreement ------------------------------------------------------------------------------------

void TElBuiltInDHPublicKeyCrypto::SetKeyMaterial(TElCustomCryptoKey* Key) {
  // Accepting only DH keys here lets the later steps read the DH properties without testing the
  // type again.
  if (!Key || Key->GetAlgorithm() != SB_ALGORITHM_PK_DH) Err(88070, "Bad key material");
  FKeyMaterial = Key;
}

void TElBuiltInDHPublicKeyCrypto::Reset() {
  TElBuiltInPublicKeyCrypto::Reset();
  FInput.clear();
}

void TElBuiltInDHPublicKeyCrypto::EncryptInit() {
  if (!FKeyMaterial || !FKeyMaterial->GetIsPublic()) Err(88070, "Bad key material");
  // Init starts a new run: octets left from an earlier one would otherwise become part of the
  // exponent.
  FInput.clear();
}

void TElBuiltInDHPublicKeyCrypto::EncryptUpdate(const void* Buffer, int32_t Size) {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  // Successive calls append, so an exponent may arrive in pieces, most significant octets first. A
  // null buffer or a size of 0 or less adds nothing.
  if (p && Size > 0) FInput.insert(FInput.end(), p, p + Size);
}

void TElBuiltInDHPublicKeyCrypto::DecryptInit() {
  if (!FKeyMaterial || !FKeyMaterial->GetIsSecret()) Err(88070, "Bad key material");
  FInput.clear();
}

void TElBuiltInDHPublicKeyCrypto::DecryptUpdate(const void* Buffer, int32_t Size) { EncryptUpdate(Buffer, Size); }

// Raises Base to the exponent modulo P and writes the result. Peer is true when Base came from the
// other side, which adds checks on the base before the power and on the secret after it.
void TElBuiltInDHPublicKeyCrypto::Agree(ByteSpan Base, bool Peer) {
  if (!FKeyMaterial) Err(88070, "Bad key material");
  SecureBytes x;
  if (FInput.empty()) {
    ByteArray v = FKeyMaterial->GetKeyProp(SB_KEYPROP_DH_X(), {});
    x.assign(v.begin(), v.end());
    SecureZero(v.data(), v.size());
  }
  const SecureBytes& exponent = FInput.empty() ? x : FInput;
  const ByteArray modulus = FKeyMaterial->GetKeyProp(SB_KEYPROP_DH_P(), {});
  TLIntHolder b, m;
  Load(b, Base);
  if (exponent.empty()) throw ERozozuRazivuzeError("Buffer cannot be empty");
  // The exponent's length is rounded up to whole 4-byte digits: 3072 bytes pass, 3073 count as
  // 3076 and are refused.
  if ((exponent.size() + 3) / 4 * 4 > 3072) throw EElMathException("Number too large");
  Load(m, modulus);
  if (Peer) {
    // 1 < PeerY < P - 1: 0, 1 and P - 1 give a secret fixed by the peer,
    // values from P up are not group elements at all.
    if (LIntBitCount(b) <= 1 || LIntIsZero(m)) Err(0, "Decryption failed");
    TLIntHolder top;
    LIntCopy(top, m);
    // With P = 23 the bound is 22, so peer values 2 to 21 are accepted.
    LIntSubWord(top, 1, top);
    if (LIntCompare(b, top) >= 0) Err(0, "Decryption failed");
  }
  if (LIntIsZero(m)) throw EElMathException("Division by zero");
  const SecureLimbs r = SecretPower(b, mpn::SecretLimbs(exponent, 1), m);
  if (Peer) {
    // A peer value inside the range can still give the secret 1: with P = 23, value 2 and exponent
    // 11, 2048 mod 23 is 1. The comparison runs over all limbs and only its verdict is made
    // public.
    SecureLimbs one(r.size(), 0);
    one[0] = 1;
    limb isOne = mpn::EqualMask(r.data(), one.data(), r.size());
    CTDeclassify(&isOne, sizeof isOne);
    if (isOne) Err(0, "Decryption failed");
  }
  // Leading zero digits are dropped, so the output can be shorter than P by a multiple of four
  // bytes. A caller that needs a fixed width has to pad it on the left.
  SecureBytes out = DigitBytes(r);
  WriteToOutput(out.data(), int32_t(out.size()));
}

void TElBuiltInDHPublicKeyCrypto::EncryptFinal() {
  if (!FKeyMaterial) Err(88070, "Bad key material");
  Agree(FKeyMaterial->GetKeyProp(SB_KEYPROP_DH_G(), {}), false);
}

void TElBuiltInDHPublicKeyCrypto::DecryptFinal() {
  if (!FKeyMaterial) Err(88070, "Bad key material");
  // If no peer value was set, Base is empty and Load raises an error before any arithmetic.
  Agree(FKeyMaterial->GetKeyProp(SB_KEYPROP_DH_PEER_Y(), {}), true);
}

int32_t TElBuiltInDHPublicKeyCrypto::EstimateOutputSize(const void*, int64_t InSize, int32_t Operation) {
  if (Operation == 2 || Operation == 4) Err(0, "Not a signing algorithm");
  if (!FKeyMaterial || FKeyMaterial->GetAlgorithm() != SB_ALGORITHM_PK_DH) Err(88070, "Bad key material");
  // GetBits is eight times the stored length of P, so this is that length in bytes. For operations
  // 0 and 1 a 256-byte P allows 256 input bytes and refuses 257.
  const int32_t estimate = FKeyMaterial->GetBits() / 8;
  if ((Operation == 0 || Operation == 1) && InSize > estimate) Err(0, "Input too long");
  return estimate;
}

// Both factories are registered under the number that GetAlgorithm returns, so a key made by the
// first passes the type check in SetKeyMaterial of the second.
void RegisterBuiltInDH() {
  RegisterBuiltInKeyClass(SB_ALGORITHM_PK_DH,
                          [](TElCustomCryptoProvider* Provider) { return new TElBuiltInDHCryptoKey(Provider); });
  RegisterBuiltInPublicKeyCrypto(SB_ALGORITHM_PK_DH, [] { return std::make_unique<TElBuiltInDHPublicKeyCrypto>(); });
}

}  // namespace ovik

/*
 * Signs and verifies with Ed25519 and Ed448, plain or prehashed, and with Ed25519 also in a
 * context form. The public functions check lengths, select the message range, build the domain
 * prefix and, for the prehashed forms, digest the message; one signing and one verifying core per
 * curve then do the arithmetic. Bad lengths, and a public key that does not belong to the seed,
 * raise an exception, while a signature that fails verification gives false. A finished signature
 * is copied to the caller's array only at the very end.
 */
#include "crypto/pubkey/eddsa.h"

#include <cstring>

#include "crypto/cipher/cipher_errors.h"
#include "crypto/hash/sha2.h"
#include "crypto/hash/sha3.h"
#include "crypto/pubkey/curve25519.h"
#include "crypto/pubkey/ed448.h"
#include "crypto/random/random.h"

namespace ovik {

namespace {

[[noreturn]] void Bad(const char* Message) { throw EElBasicCryptoError(Message); }

// The message range, checked against the array.
ByteSpan Range(const ByteArray& Message, size_t Start, size_t Count) {
  // The first test keeps the subtraction from wrapping, and comparing Count with the remainder
  // avoids a sum that could overflow. With 10 bytes and Start 4, a Count of 6 passes and 7 raises;
  // Start 10 with Count 0 is a valid empty range.
  if (Start > Message.size() || Count > Message.size() - Start) Bad("Bad message parameter length");
  return ByteSpan(Message.data() + Start, Count);
}

ByteArray Dom(const char* Prefix, bool Flag, const ByteArray& Context) {
  ByteArray d(Prefix, Prefix + std::strlen(Prefix));
  d.push_back(Flag ? 1 : 0);
  // One octet holds the length, which is why CheckContext limits a context to 255 bytes. With an
  // empty context Dom4 gives 8 + 2 = 10 bytes and Dom2 gives 32 + 2 = 34.
  d.push_back(uint8_t(Context.size()));
  d.insert(d.end(), Context.begin(), Context.end());
  return d;
}

ByteArray Dom2(bool Flag, const ByteArray& Context) { return Dom("SigEd25519 no Ed25519 collisions", Flag, Context); }
ByteArray Dom4(bool Flag, const ByteArray& Context) { return Dom("SigEd448", Flag, Context); }

// SHA-512 over the concatenation of the parts.
ByteArray Sha512(std::initializer_list<ByteSpan> Parts) {
  TSHA512Context c;
  SHA512Initialize(c);
  for (ByteSpan p : Parts) SHA512Update(c, p.data(), uint32_t(p.size()));
  TMessageDigest512 d = SHA512Finalize(c);
  ByteArray out(d.begin(), d.end());
  SecureZero(d.data(), d.size());
  return out;
}

ByteArray Shake256(std::initializer_list<ByteSpan> Parts, uint32_t Length) {
  TSHA3Context c;
  SHA3Initialize(c, 32);
  for (ByteSpan p : Parts) SHA3Update(c, p.data(), uint32_t(p.size()));
  return SHAKEFinalize(c, Length);
}

// Zeroes the referenced array when the scope ends, by return or by exception. Declare it after the
// array, so that it is destroyed first and the bytes still exist.
struct TWipe {
  ByteArray& v;
  ~TWipe() { SecureZero(v.data(), v.size()); }
};

// ---- Ed25519 ----

void CheckKeys25519(const ByteArray& PublicKey, const ByteArray& SecretKey) {
  if (SecretKey.size() != 32 || PublicKey.size() != 32) Bad("Bad key parameter length");
}

void CheckContext(const ByteArray& Context, bool NonEmpty) {
  if (Context.size() > 255 || (NonEmpty && Context.empty())) Bad("Bad context parameter length");
}

// h = SHA-512(seed) with its lower half clamped.
ByteArray Expand25519(const ByteArray& SecretKey) {
  ByteArray h = Sha512({SecretKey});
  // Clearing the low three bits makes the scalar a multiple of the cofactor 8. The top byte then
  // loses its two high bits and gets bit 254 set: 0xFF becomes 0x3F, then 0x7F. The upper 32 bytes
  // stay as hashed for the nonce.
  h[0] &= 0xF8;
  h[31] &= 0x3F;
  h[31] |= 0x40;
  return h;
}

ByteArray Public25519(const ByteArray& h) {
  TSBGroupElement25519_Extended A;
  Ed25519ScalarMultBase(A, h);
  ByteArray pub(32);
  Ed25519EncodeExtended(pub, A);
  return pub;
}

void Sign25519(ByteSpan M, const ByteArray& DomPrefix, const ByteArray& PublicKey, const ByteArray& SecretKey,
               ByteArray& Signature) {
  ByteArray h = Expand25519(SecretKey);
  TWipe wh{h};
  // The public key hashed into k must be the one of this seed.
  if (!ConstantTimeEqual(Public25519(h), PublicKey)) Bad("The public key does not belong to the secret key");
  // The nonce comes from the upper half of h and the message, not from a random source, so signing
  // the same input twice gives the same signature. One nonce shared by two different messages
  // would reveal the secret scalar.
  ByteArray r = Sha512({DomPrefix, ByteSpan(h).subspan(32, 32), M});
  TWipe wr{r};
  Ed25519ScalarReduce(r);
  TSBGroupElement25519_Extended R;
  Ed25519ScalarMultBase(R, r);
  ByteArray Renc(32);
  Ed25519EncodeExtended(Renc, R);
  ByteArray k = Sha512({DomPrefix, Renc, PublicKey, M});
  Ed25519ScalarReduce(k);
  ByteArray s(h.begin(), h.begin() + 32);
  TWipe ws{s};
  // The signature is put together here and copied out last, so M stays readable for both hashes
  // even if the caller passes one array as message and signature.
  ByteArray out(64);
  std::memcpy(out.data(), Renc.data(), 32);
  Ed25519ScalarMulAdd(out, 32, k, s, r);
  std::memcpy(Signature.data(), out.data(), 64);
}

// Computes S B - k A and compares its encoding with the R bytes of the signature. R itself is not
// decoded, so bytes that encode no point simply fail the comparison.
bool Verify25519(ByteSpan M, const ByteArray& DomPrefix, const ByteArray& PublicKey, const ByteArray& Signature) {
  // S must be below L, the public key a canonical point encoding.
  if (!Ed25519ScalarIsCanonical(Signature.data() + 32)) return false;
  TSBGroupElement25519_Extended negA;
  if (!Ed25519DecodeNegated(negA, PublicKey)) return false;
  ByteArray Renc(Signature.begin(), Signature.begin() + 32);
  ByteArray k = Sha512({DomPrefix, Renc, PublicKey, M});
  Ed25519ScalarReduce(k);
  ByteArray S(Signature.begin() + 32, Signature.begin() + 64);
  TSBGroupElement25519_Projective Rp;
  Ed25519DoubleScalarMultVartime(Rp, k, negA, S);
  ByteArray check(32);
  Ed25519EncodeProjective(check, Rp);
  return check == Renc;
}

void CheckVerify25519(const ByteArray& PublicKey, const ByteArray& Signature) {
  if (PublicKey.size() != 32) Bad("Bad public key parameter length");
  if (Signature.size() != 64) Bad("Bad signature parameter length");
}

// ---- Ed448 ----

void CheckKeys448(const ByteArray& PublicKey, const ByteArray& SecretKey) {
  if (SecretKey.size() != 57 || PublicKey.size() != 57) Bad("Bad key parameter length");
}

ByteArray Expand448(const ByteArray& SecretKey) {
  ByteArray h = Shake256({SecretKey}, 114);
  // Clears the low two bits for the cofactor 4, sets bit 447 (55 * 8 + 7) and zeroes byte 56, so
  // the scalar fits the 56 bytes read later. Bytes 57..113 remain for the nonce.
  h[0] &= 0xFC;
  h[55] |= 0x80;
  h[56] = 0;
  return h;
}

ByteArray Public448(const ByteArray& h) {
  TSBEd448Words s;
  // The return value does not matter here: with bit 447 set the scalar is above q, which is below
  // 2^446. The words come out unreduced, and Ed448ScalarMultBase uses all 448 bits.
  Ed448ScalarDeserialize(s, h.data());
  TSBGroupElement448_Extensible A;
  Ed448ScalarMultBase(A, s, TElFixedBaseTable448::Instance());
  std::fill(s.begin(), s.end(), 0);
  ByteArray pub(57);
  Ed448EncodePoint(pub, A);
  return pub;
}

void Sign448(ByteSpan M, const ByteArray& DomPrefix, const ByteArray& PublicKey, const ByteArray& SecretKey,
             ByteArray& Signature) {
  ByteArray h = Expand448(SecretKey);
  TWipe wh{h};
  bool belongs = ConstantTimeEqual(Public448(h), PublicKey);
  CTDeclassify(&belongs, sizeof belongs);  // only the verdict is public
  if (!belongs) Bad("The public key does not belong to the secret key");
  ByteArray rh = Shake256({DomPrefix, ByteSpan(h).subspan(57, 57), M}, 114);
  TWipe wrh{rh};
  TSBEd448Words r, k, s;
  Ed448ScalarDeserializeReduce(r, rh);
  TSBGroupElement448_Extensible R;
  Ed448ScalarMultBase(R, r, TElFixedBaseTable448::Instance());
  // Byte 113 keeps this zero: the encoded R fills bytes 0..56 and S, serialized to 56 bytes, fills
  // 57..112. Verify448 rejects a signature whose last byte is not zero.
  ByteArray out(114, 0);
  ByteArray Renc(57);
  Ed448EncodePoint(Renc, R);
  std::memcpy(out.data(), Renc.data(), 57);
  Ed448ScalarDeserializeReduce(k, Shake256({DomPrefix, Renc, PublicKey, M}, 114));
  Ed448ScalarDeserializeReduce(s, h.data(), 56);
  Ed448ScalarMulOrMac(r, k, s, true);  // r := k s + r
  Ed448ScalarSerialize(out.data() + 57, r, 56);
  std::fill(r.begin(), r.end(), 0);
  std::fill(s.begin(), s.end(), 0);
  std::memcpy(Signature.data(), out.data(), 114);
}

// Checks 2 S B = 2 (R + k A) on the twisted curve. P carries the left side; Q starts as A, is
// multiplied by k and then gets R added.
bool Verify448(ByteSpan M, const ByteArray& DomPrefix, const ByteArray& PublicKey, const ByteArray& Signature) {
  if (Signature[113] != 0) return false;
  TSBGroupElement448_Extensible A, R;
  ByteArray Renc(Signature.begin(), Signature.begin() + 57);
  if (!Ed448DecodePoint(A, PublicKey) || !Ed448DecodePoint(R, Renc)) return false;
  TSBEd448Words S, k;
  // A zero mask means S is not below q. Without this test S + q could pass as a second signature
  // for the same message.
  if (!Ed448ScalarDeserialize(S, Signature.data() + 57)) return false;
  Ed448ScalarDeserializeReduce(k, Shake256({DomPrefix, Renc, PublicKey, M}, 114));
  TElFixedBaseTable448& table = TElFixedBaseTable448::Instance();
  TSBGroupElement448_Extensible P, Q, Rt;
  Ed448TwistedScalarMultBaseComb(P, S, 448, table);
  Ed448MapToTwisted(Q, A);
  Ed448TwistedScalarMult(Q, k);
  Ed448MapToTwisted(Rt, R);
  TSBGroupElement448_TwistedProjectiveNiels rn;
  Ed448TwistedToProjectiveNiels(rn, Rt);
  Ed448TwistedAddProjectiveNiels(Q, rn);
  // Doubling both sides removes a difference by a point of order two, so such points compare
  // equal.
  Ed448TwistedDouble(P);
  Ed448TwistedDouble(Q);
  return Ed448TwistedEqual(P, Q);
}

void CheckVerify448(const ByteArray& PublicKey, const ByteArray& Signature, const ByteArray& Context) {
  if (PublicKey.size() != 57) Bad("Bad public key parameter length");
  if (Signature.size() != 114) Bad("Bad signature parameter length");
  CheckContext(Context, false);
}

// PH(M): the 64 given octets, or the digest of the message.
ByteArray Prehash(ByteSpan M, bool IsPrehash, bool Ed448) {
  // Both branches give 64 bytes, whichever curve is used. With IsPrehash set the range is the
  // digest itself, so a Count of 63 raises.
  if (IsPrehash) {
    if (M.size() != 64) Bad("Bad message hash length");
    return ToByteArray(M);
  }
  return Ed448 ? Shake256({M}, 64) : Sha512({M});
}

}  // namespace

void Ed25519Sign(const ByteArray& Message, size_t Start, size_t Count, const ByteArray& PublicKey,
                 const ByteArray& SecretKey, ByteArray& Signature) {
  CheckKeys25519(PublicKey, SecretKey);
  if (Signature.size() < 64) Bad("Bad signature parameter length");
  Sign25519(Range(Message, Start, Count), {}, PublicKey, SecretKey, Signature);
}

void Ed25519CtxSign(const ByteArray& Message, size_t Start, size_t Count, const ByteArray& Context,
                    const ByteArray& PublicKey, const ByteArray& SecretKey, ByteArray& Signature) {
  CheckKeys25519(PublicKey, SecretKey);
  CheckContext(Context, true);
  if (Signature.size() < 64) Bad("Bad signature parameter length");
  Sign25519(Range(Message, Start, Count), Dom2(false, Context), PublicKey, SecretKey, Signature);
}

// The flag octet 1 in the prefix keeps a prehashed signature from verifying as a context signature
// over the same 64 bytes.
void Ed25519PhSign(const ByteArray& Message, size_t Start, size_t Count, bool IsPrehash, const ByteArray& Context,
                   const ByteArray& PublicKey, const ByteArray& SecretKey, ByteArray& Signature) {
  CheckKeys25519(PublicKey, SecretKey);
  CheckContext(Context, false);
  if (Signature.size() < 64) Bad("Bad signature parameter length");
  ByteArray ph = Prehash(Range(Message, Start, Count), IsPrehash, false);
  Sign25519(ph, Dom2(true, Context), PublicKey, SecretKey, Signature);
}

bool Ed25519Verify(const ByteArray& Message, size_t Start, size_t Count, const ByteArray& PublicKey,
                   const ByteArray& Signature) {
  CheckVerify25519(PublicKey, Signature);
  return Verify25519(Range(Message, Start, Count), {}, PublicKey, Signature);
}

bool Ed25519CtxVerify(const ByteArray& Message, size_t Start, size_t Count, const ByteArray& Context,
                      const ByteArray& PublicKey, const ByteArray& Signature) {
  CheckVerify25519(PublicKey, Signature);
  CheckContext(Context, true);
  return Verify25519(Range(Message, Start, Count), Dom2(false, Context), PublicKey, Signature);
}

bool Ed25519PhVerify(const ByteArray& Message, size_t Start, size_t Count, bool IsPrehash, const ByteArray& Context,
                     const ByteArray& PublicKey, const ByteArray& Signature) {
  CheckVerify25519(PublicKey, Signature);
  CheckContext(Context, false);
  // Verify25519 repeats this test. Done here first, it returns false before the message is hashed,
  // and also before its range and digest length are checked.
  if (!Ed25519ScalarIsCanonical(Signature.data() + 32)) return false;
  ByteArray ph = Prehash(Range(Message, Start, Count), IsPrehash, false);
  return Verify25519(ph, Dom2(true, Context), PublicKey, Signature);
}

// PublicKey must already have 32 bytes on entry, although it is replaced as a whole.
void Ed25519DerivePublicKey(const ByteArray& SecretKey, ByteArray& PublicKey) {
  CheckKeys25519(PublicKey, SecretKey);
  ByteArray h = Expand25519(SecretKey);
  TWipe wh{h};
  PublicKey = Public25519(h);
}

// The caller sizes both arrays. The seed stays raw random bytes, because clamping happens in
// Expand25519 on each use.
void Ed25519Generate(ByteArray& PublicKey, ByteArray& SecretKey) {
  CheckKeys25519(PublicKey, SecretKey);
  RandomGenerate(SecretKey.data(), SecretKey.size());
  Ed25519DerivePublicKey(SecretKey, PublicKey);
}

// Signature must have exactly 114 bytes, where the Ed25519 functions accept a longer array. An
// empty context still puts the Dom4 prefix into the hashes.
void Ed448Sign(const ByteArray& Message, size_t Start, size_t Count, const ByteArray& Context,
               const ByteArray& PublicKey, const ByteArray& SecretKey, ByteArray& Signature) {
  CheckKeys448(PublicKey, SecretKey);
  CheckContext(Context, false);
  if (Signature.size() != 114) Bad("Bad signature parameter length");
  Sign448(Range(Message, Start, Count), Dom4(false, Context), PublicKey, SecretKey, Signature);
}

void Ed448PhSign(const ByteArray& Message, size_t Start, size_t Count, bool IsPrehash, const ByteArray& Context,
                 const ByteArray& PublicKey, const ByteArray& SecretKey, ByteArray& Signature) {
  CheckKeys448(PublicKey, SecretKey);
  CheckContext(Context, false);
  if (Signature.size() != 114) Bad("Bad signature parameter length");
  ByteArray ph = Prehash(Range(Message, Start, Count), IsPrehash, true);
  Sign448(ph, Dom4(true, Context), PublicKey, SecretKey, Signature);
}

bool Ed448Verify(const ByteArray& Message, size_t Start, size_t Count, const ByteArray& Context,
                 const ByteArray& PublicKey, const ByteArray& Signature) {
  CheckVerify448(PublicKey, Signature, Context);
  return Verify448(Range(Message, Start, Count), Dom4(false, Context), PublicKey, Signature);
}

bool Ed448PhVerify(const ByteArray& Message, size_t Start, size_t Count, bool IsPrehash, const ByteArray& Context,
                   const ByteArray& PublicKey, const ByteArray& Signature) {
  CheckVerify448(PublicKey, Signature, Context);
  ByteArray ph = Prehash(Range(Message, Start, Count), IsPrehash, true);
  return Verify448(ph, Dom4(true, Context), PublicKey, Signature);
}

void Ed448DerivePublicKey(const ByteArray& SecretKey, ByteArray& PublicKey) {
  CheckKeys448(PublicKey, SecretKey);
  ByteArray h = Expand448(SecretKey);
  TWipe wh{h};
  PublicKey = Public448(h);
}

void Ed448Generate(ByteArray& PublicKey, ByteArray& SecretKey) {
  CheckKeys448(PublicKey, SecretKey);
  RandomGenerate(SecretKey.data(), SecretKey.size());
  Ed448DerivePublicKey(SecretKey, PublicKey);
}

}  // namespace ovik

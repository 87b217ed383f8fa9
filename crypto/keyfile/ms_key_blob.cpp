/*
 * Converts RSA and DSA keys between DER and CryptoAPI key blobs. Blobs hold numbers little-endian
 * at fixed widths, while DER holds them big-endian and minimal, so PutLE and TakeBE reverse bytes
 * at the border. Writers collect a header and fields in a ByteWriter, and Finish copies the result
 * out and wipes the writer. In the other direction BlobToKeyBytes checks the header and hands the
 * body to ReadRSA or ReadDSS, which require an exact size before they take the numbers.
 */
#include "crypto/keyfile/ms_key_blob.h"

#include <algorithm>
#include <cstring>

#include "crypto/algid/algorithm_identifier.h"
#include "crypto/dsa/dsa.h"
#include "crypto/random/random.h"
#include "crypto/rsa/lint_holder.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/rsa/rsa_keys.h"

namespace ovik {

namespace {

using rsa_der::MinUInt;
using rsa_der::Seq;
using rsa_der::StripZeros;

// Written little-endian, these read as the ASCII tags RSA1, RSA2, DSS1 and DSS2; 1 marks a public
// key and 2 a private one.
constexpr uint32_t kMagicRSA1 = 0x31415352, kMagicRSA2 = 0x32415352;
constexpr uint32_t kMagicDSS1 = 0x31535344, kMagicDSS2 = 0x32535344;
// Larger keys than this are not CryptoAPI keys; the bound keeps every size
// computation far from overflow.
constexpr uint32_t kMaxBits = 16384;

// Writes the 8 bytes that BlobToKeyBytes parses: type, version 2, a zero reserved word and the
// algorithm.
void Header(ByteWriter& W, uint8_t Type, uint32_t Alg) {
  W.U8(Type);
  W.U8(2);
  W.LE16(0);
  W.LE32(Alg);
}

// Big-endian value as Width little-endian bytes; false when it does not fit.
bool PutLE(ByteWriter& W, ByteSpan BigEndian, size_t Width) {
  // Leading zeros go first, so only significant bytes count against Width. The value 01 02 at
  // width 4 becomes 02 01 00 00. The size is checked before anything is written.
  ByteArray v = StripZeros(BigEndian);
  if (v.size() > Width) return false;
  for (size_t i = 0; i < Width; ++i) W.U8(i < v.size() ? v[v.size() - 1 - i] : 0);
  SecureZero(v.data(), v.size());
  return true;
}

// Consumes Width bytes and reverses them, keeping any zero padding. Callers compare Remaining with
// the full body size beforehand.
ByteArray TakeBE(ByteReader& R, size_t Width) {
  ByteSpan s = R.Bytes(Width);
  return ByteArray(s.rbegin(), s.rend());
}

bool Finish(ByteWriter& W, void* Blob, int32_t& BlobSize) {
  ByteArray& d = W.Data();
  // The writer may hold private values, so it is wiped whether or not the copy succeeds.
  bool ok = rsa_der::PutBytes(d, Blob, BlobSize);
  SecureZero(d.data(), d.size());
  return ok;
}

bool WriteRSAPrivate(ByteSpan DER, ByteWriter& W) {
  TRSAKeyComponents k;
  if (!RSADecodePrivateKeyComponents(DER, k) || !k.HasCRT()) return false;
  ByteArray n = StripZeros(k.N), e = StripZeros(k.E);
  // The exponent field is 32 bits wide, and an even byte count lets the five CRT values take
  // exactly half the modulus width.
  if (n.empty() || e.size() > 4 || n.size() * 8 > kMaxBits || n.size() % 2) return false;
  uint32_t bits = uint32_t(n.size() * 8), exp = 0;
  for (uint8_t b : e) exp = exp << 8 | b;
  Header(W, 7, CALG_RSA_KEYX);
  W.LE32(kMagicRSA2);
  W.LE32(bits);
  W.LE32(exp);
  // A 2048-bit key has half = 128, so the numbers take 2 * 256 + 5 * 128 = 1152 bytes, the same
  // sum ReadRSA demands. A prime wider than half makes PutLE fail.
  size_t half = bits / 16;
  return PutLE(W, n, n.size()) && PutLE(W, k.P, half) && PutLE(W, k.Q, half) && PutLE(W, k.DP, half) &&
         PutLE(W, k.DQ, half) && PutLE(W, k.QInv, half) && PutLE(W, k.D, n.size());
}

bool WriteDSSPrivate(ByteSpan DER, ByteWriter& W) {
  int32_t ps = 0, qs = 0, gs = 0, ys = 0, xs = 0;
  // The null buffers make this a size query. A false result is tolerated as long as a size for p
  // came back.
  if (!DSADecodePrivateKey(DER.data(), int32_t(DER.size()), nullptr, ps, nullptr, qs, nullptr, gs, nullptr, ys,
                           nullptr, xs) && ps == 0)
    return false;
  SecureBytes p(static_cast<size_t>(ps)), q(static_cast<size_t>(qs)), g(static_cast<size_t>(gs)),
      y(static_cast<size_t>(ys)), x(static_cast<size_t>(xs));
  if (!DSADecodePrivateKey(DER.data(), int32_t(DER.size()), p.data(), ps, q.data(), qs, g.data(), gs, y.data(), ys,
                           x.data(), xs))
    return false;
  ByteArray pm = StripZeros(ByteSpan(p.data(), size_t(ps)));
  // The format gives q a fixed 20 bytes; the length of p sets the width of g.
  if (pm.empty() || pm.size() * 8 > kMaxBits || StripZeros(ByteSpan(q.data(), size_t(qs))).size() > 20) return false;
  Header(W, 7, CALG_DSS_SIGN);
  W.LE32(kMagicDSS2);
  W.LE32(uint32_t(pm.size() * 8));
  // The public value y is not stored; ReadDSS computes it again from g, x and p.
  if (!PutLE(W, pm, pm.size()) || !PutLE(W, ByteSpan(q.data(), size_t(qs)), 20) ||
      !PutLE(W, ByteSpan(g.data(), size_t(gs)), pm.size()) || !PutLE(W, ByteSpan(x.data(), size_t(xs)), 20))
    return false;
  W.LE32(0xFFFFFFFF);  // no seed
  // The counter and these 20 bytes make up the 24-byte trailer that ReadDSS includes in its size
  // check.
  W.Bytes(RandomGenerate(20));
  return true;
}

int32_t ReadRSA(ByteReader& R, uint8_t Type, SecureBytes& Key) {
  // BlobToKeyBytes has already made sure that these 12 bytes are present.
  uint32_t magic = R.LE32(), bits = R.LE32(), exp = R.LE32();
  if (magic != (Type == 6 ? kMagicRSA1 : kMagicRSA2)) return SB_MSKEYBLOB_ERROR_INVALID_FORMAT;
  // A multiple of 16 bits makes both n and h whole byte counts.
  if (bits == 0 || bits > kMaxBits || bits % 16) return SB_MSKEYBLOB_ERROR_INVALID_FORMAT;
  size_t n = bits / 8, h = bits / 16;
  size_t need = Type == 6 ? n : 2 * n + 5 * h;
  // Equality refuses trailing bytes as well as short input, so the reads below stay in range.
  if (R.Remaining() != need) return SB_MSKEYBLOB_ERROR_INVALID_FORMAT;
  uint8_t e[4];
  StoreBE32(e, exp);
  ByteArray mod = TakeBE(R, n);
  if (!RSAPublicPartsUsable(mod, ByteSpan(e, 4))) return SB_MSKEYBLOB_ERROR_INVALID_FORMAT;
  ByteArray der;
  if (Type == 6) {
    der = Seq({MinUInt(mod), MinUInt(ByteSpan(e, 4))});
  } else {
    // Each declarator advances the reader, so this order is the blob's field order and must not
    // change. In the DER sequence d comes before p instead.
    ByteArray p = TakeBE(R, h), q = TakeBE(R, h), dp = TakeBE(R, h), dq = TakeBE(R, h), qi = TakeBE(R, h);
    ByteArray d = TakeBE(R, n);
    static const uint8_t kVersion[3] = {0x02, 0x01, 0x00};
    der = Seq({ByteSpan(kVersion, 3), MinUInt(mod), MinUInt(ByteSpan(e, 4)), MinUInt(d), MinUInt(p), MinUInt(q),
               MinUInt(dp), MinUInt(dq), MinUInt(qi)});
    for (ByteArray* s : {&p, &q, &dp, &dq, &qi, &d}) SecureZero(s->data(), s->size());
  }
  Key.assign(der.begin(), der.end());
  SecureZero(der.data(), der.size());
  return 0;
}

int32_t ReadDSS(ByteReader& R, uint8_t Type, SecureBytes& Key) {
  uint32_t magic = R.LE32(), bits = R.LE32();
  // A public "DSS1" blob holds no private value to read.
  if (Type != 7 || magic != kMagicDSS2) return SB_MSKEYBLOB_ERROR_INVALID_FORMAT;
  if (bits == 0 || bits > kMaxBits || bits % 8) return SB_MSKEYBLOB_ERROR_INVALID_FORMAT;
  size_t P = bits / 8;
  // The 64 bytes are q (20), x (20) and the 24-byte trailer, which is left unread. For 1024 bits
  // the body is 2 * 128 + 64 = 320 bytes.
  if (R.Remaining() != 2 * P + 64) return SB_MSKEYBLOB_ERROR_INVALID_FORMAT;
  ByteArray p = TakeBE(R, P), q = TakeBE(R, 20), g = TakeBE(R, P), x = TakeBE(R, 20);
  // After the reversal the last byte is the lowest, so this tests that p is odd, which Montgomery
  // arithmetic needs. bits is at least 8 here, so back() has a byte to read.
  if (!(p.back() & 1) || StripZeros(q).empty() || StripZeros(x).empty() || StripZeros(g).empty())
    return SB_MSKEYBLOB_ERROR_INVALID_FORMAT;
  TLIntHolder pl(p), gl(g), xl(x), yl;
  // The blob lacks the public value that the DER form requires, so y = g^x mod p is derived here.
  LIntModPowerMontgomery(gl, xl, pl, yl);
  ByteArray y = LIntBytes(yl);
  static const uint8_t kVersion[3] = {0x02, 0x01, 0x00};
  ByteArray der = Seq({ByteSpan(kVersion, 3), MinUInt(p), MinUInt(q), MinUInt(g), MinUInt(y), MinUInt(x)});
  SecureZero(x.data(), x.size());
  Key.assign(der.begin(), der.end());
  SecureZero(der.data(), der.size());
  return 0;
}

}  // namespace

bool WritePrivateKeyBlob(const void* KeyDER, int32_t KeySize, void* Blob, int32_t& BlobSize, TSBKeyBlobKind Kind) {
  // A null pointer or a non-positive size becomes an empty span.
  ByteSpan der(static_cast<const uint8_t*>(KeyDER), KeyDER && KeySize > 0 ? size_t(KeySize) : 0);
  ByteWriter w;
  bool ok = false;
  try {
    // A kind other than RSA or DSA leaves ok false.
    ok = Kind == kbkRSA ? WriteRSAPrivate(der, w) : Kind == kbkDSA && WriteDSSPrivate(der, w);
  } catch (const std::exception& e) {
    // Ordinary decoder exceptions turn into a false result; fatal ones must still reach the
    // caller.
    if (IsFatalException(e)) throw;
    ok = false;
  }
  if (!ok) {
    // A writer that failed midway may already have put private fields into the buffer.
    SecureZero(w.Data().data(), w.Data().size());
    BlobSize = 0;
    return false;
  }
  return Finish(w, Blob, BlobSize);
}

bool RSAPublicKeyToBlob(const void* KeyDER, int32_t KeySize, void* Blob, int32_t& BlobSize, TSBKeyBlobKind Kind) {
  ByteSpan der(static_cast<const uint8_t*>(KeyDER), KeyDER && KeySize > 0 ? size_t(KeySize) : 0);
  ByteArray n, e;
  // The key is tried with the decoder's last flag set and then clear, so either encoding is
  // accepted.
  if (Kind != kbkRSA || !(RSADecodePublicKeyComponents(der, n, e, true) ||
                          RSADecodePublicKeyComponents(der, n, e, false))) {
    BlobSize = 0;
    return false;
  }
  n = StripZeros(n);
  e = StripZeros(e);
  if (n.empty() || e.size() > 4 || n.size() * 8 > kMaxBits) {
    BlobSize = 0;
    return false;
  }
  uint32_t exp = 0;
  for (uint8_t b : e) exp = exp << 8 | b;
  ByteWriter w;
  Header(w, 6, CALG_RSA_KEYX);
  w.LE32(kMagicRSA1);
  w.LE32(uint32_t(n.size() * 8));
  w.LE32(exp);
  // The result can be ignored: n is already stripped and the width is its own size.
  PutLE(w, n, n.size());
  return Finish(w, Blob, BlobSize);
}

bool DSSPublicKeyToBlob(ByteSpan P, ByteSpan Q, ByteSpan G, ByteSpan Y, void* Blob, int32_t& BlobSize) {
  ByteArray p = StripZeros(P);
  ByteWriter w;
  Header(w, 6, CALG_DSS_SIGN);
  w.LE32(kMagicDSS1);
  w.LE32(uint32_t(p.size() * 8));
  // Checks run after the header is written, which costs nothing because w is local and dropped on
  // failure.
  if (p.empty() || p.size() * 8 > kMaxBits || !PutLE(w, p, p.size()) || !PutLE(w, Q, 20) ||
      !PutLE(w, G, p.size()) || !PutLE(w, Y, p.size())) {
    BlobSize = 0;
    return false;
  }
  w.LE32(0xFFFFFFFF);
  // The seed slot is zero-filled here, unlike the random bytes in the private blob.
  w.Bytes(ByteArray(20, 0));
  return Finish(w, Blob, BlobSize);
}

bool KeyToBlob(const void* KeyDER, int32_t KeySize, void* Blob, int32_t& BlobSize,
               const TElAlgorithmIdentifier* Algorithm) {
  // The cast of a null Algorithm gives null, so it fails both tests and ends in the false return.
  if (dynamic_cast<const TElRSAAlgorithmIdentifier*>(Algorithm))
    return WritePrivateKeyBlob(KeyDER, KeySize, Blob, BlobSize, kbkRSA);
  if (dynamic_cast<const TElDSAAlgorithmIdentifier*>(Algorithm))
    return WritePrivateKeyBlob(KeyDER, KeySize, Blob, BlobSize, kbkDSA);
  BlobSize = 0;
  return false;
}

int32_t BlobToKeyBytes(ByteSpan Blob, SecureBytes& Key, int32_t& BlobType) {
  if (Blob.size() < 8) return SB_MSKEYBLOB_ERROR_INVALID_FORMAT;
  ByteReader r(Blob);
  uint8_t type = r.U8(), version = r.U8();
  uint16_t reserved = r.LE16();
  uint32_t alg = r.LE32();
  if (type != 1 && type != 6 && type != 7 && type != 8) return SB_MSKEYBLOB_ERROR_UNSUPPORTED_BLOB_TYPE;
  if (version != 2 && version != 0x20) return SB_MSKEYBLOB_ERROR_UNSUPPORTED_VERSION;
  if (reserved != 0) return SB_MSKEYBLOB_ERROR_INVALID_FORMAT;
  // Set only once the header is accepted, yet before the body is read, so a body error still
  // reports the type.
  BlobType = type;
  if (type == 1 || type == 8) {
    // For these two types everything after the header is returned as it stands, with no algorithm
    // check.
    Key = ToSecureBytes(Blob.subspan(8));
    return 0;
  }
  // Twelve bytes cover the magic, bit count and exponent that ReadRSA reads before its own size
  // check; ReadDSS needs only eight.
  if (r.Remaining() < 12) return SB_MSKEYBLOB_ERROR_INVALID_FORMAT;
  if (alg == CALG_RSA_KEYX || alg == CALG_RSA_SIGN) return ReadRSA(r, type, Key);
  if (alg == CALG_DSS_SIGN) return ReadDSS(r, type, Key);
  return SB_MSKEYBLOB_ERROR_INVALID_FORMAT;
}

int32_t BlobToKey(const void* Blob, int32_t BlobSize, void* Key, int32_t& KeySize, int32_t& BlobType) {
  ByteSpan blob(static_cast<const uint8_t*>(Blob), Blob && BlobSize > 0 ? size_t(BlobSize) : 0);
  SecureBytes key;
  // Any nonzero code ends the call before Key or KeySize is touched.
  if (int32_t r = BlobToKeyBytes(blob, key, BlobType)) return r;
  return rsa_der::PutBytes(key, Key, KeySize) ? 0 : SB_MSKEYBLOB_ERROR_BUFFER_TOO_SMALL;
}

}  // namespace ovik

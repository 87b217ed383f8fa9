/*
 * Turns password text into octets and derives key bytes from them by the PKCS#12 scheme, PBKDF1 or
 * PBKDF2. A caller picks the octet form first, then passes the result with a salt and an iteration
 * count to one derivation, which checks the count before it hashes. Secret intermediates arrive in
 * plain byte arrays, so they are copied to SecureBytes and wiped at once. The one piece of shared
 * state is the process-wide default count, which the derivations do not read: a caller has to pass
 * it in.
 */
#include "crypto/keyfile/password_kdf.h"

#include <atomic>

#include "crypto/front/hash_function.h"
#include "crypto/keyfile/keyfile_errors.h"
#include "crypto/provider/builtin_hash.h"
#include "rtl/text.h"

namespace ovik {

namespace {

SecureBytes Digest(int32_t Algorithm, ByteSpan Data) {
  TElBuiltInHashFunction h(Algorithm);
  h.Update(Data);
  ByteArray d = h.Finish();
  SecureBytes r(d.begin(), d.end());
  SecureZero(d.data(), d.size());
  return r;
}

// Data repeated to the next multiple of v (empty stays empty).
SecureBytes Stretch(ByteSpan Data, size_t v) {
  // An 8-byte salt with v = 64 gives 64 bytes, eight copies. A 66-byte password gives 128, the
  // second copy cut after 62 bytes.
  SecureBytes r;
  if (Data.empty()) return r;
  r.resize(v * ((Data.size() + v - 1) / v));
  for (size_t i = 0; i < r.size(); ++i) r[i] = Data[i % Data.size()];
  return r;
}

}  // namespace

SecureBytes PasswordToBytes(std::string_view Password, TSBPasswordEncoding Encoding) {
  if (Encoding == pweUTF8) return SecureBytes(Password.begin(), Password.end());
  ByteArray low = LowBytesOfUtf16(Password);
  SecureBytes r(low.begin(), low.end());
  SecureZero(low.data(), low.size());
  return r;
}

// A pure ASCII password yields one entry, since both forms agree. For U+00E9 the UTF-8 form is C3
// A9 and the low-byte form E9, so a reader gets two.
std::vector<SecureBytes> PasswordCandidates(std::string_view Password) {
  std::vector<SecureBytes> r;
  r.push_back(PasswordToBytes(Password, pweUTF8));
  SecureBytes low = PasswordToBytes(Password, pweLowBytes);
  if (low != r.front()) r.push_back(std::move(low));
  return r;
}

// "ab" becomes 00 61 00 62 00 00. The terminator is part of the hashed input, so dropping it would
// change every derived key.
SecureBytes PKCS12PasswordBytes(std::string_view Password) {
  if (Password.empty()) return {};
  ByteArray be = Utf8ToUtf16BE(Password);
  SecureBytes r(be.begin(), be.end());
  SecureZero(be.data(), be.size());
  r.push_back(0);
  r.push_back(0);
  return r;
}

void CheckPBEIterationCount(int32_t Count) {
  if (Count < 1 || Count > MaxPBEIterationCount)
    throw EElPKCS5InvalidParameterError("Invalid salt or iteration count");
}

namespace {
std::atomic<int32_t> gDefDeriveKeyIterations{DefaultPBEIterationCount};
}  // namespace

int32_t GetDefDeriveKeyIterations() noexcept { return gDefDeriveKeyIterations.load(); }

// The check comes before the store, so a refused count throws and leaves the previous default in
// force.
void SetDefDeriveKeyIterations(int32_t Count) {
  CheckPBEIterationCount(Count);
  gDefDeriveKeyIterations.store(Count);
}

// PKCS12DeriveKey uses this as its block length v, so a wrong entry silently derives other keys.
// The SHA-3 values are 200 minus twice the digest size: for SHA3-256, 200 - 64 = 136.
int32_t DigestBlockSize(int32_t HashAlgorithm) noexcept {
  switch (HashAlgorithm) {
    case 0x7103: return 16;                                       // MD2
    case 0x7101: case 0x7102: case 0x7104: case 0x7107:           // SHA-1, MD5, SHA-256, SHA-224
    case 0x7109: case 0x710D: return 64;                          // RIPEMD-160, Whirlpool
    case 0x7105: case 0x7106: return 128;                         // SHA-384, SHA-512
    case 0x710F: return 144;                                      // SHA3-224
    case 0x7112: return 136;                                      // SHA3-256
    case 0x7110: return 104;                                      // SHA3-384
    case 0x7111: return 72;                                       // SHA3-512
    case 0x7113: case 0x7114: case 0x7115: case 0x7116: return 64;   // BLAKE2s
    case 0x7117: case 0x7118: case 0x7119: case 0x711A: return 128;  // BLAKE2b
    default: return 0;
  }
}

SecureBytes PKCS12DeriveKey(uint8_t ID, int32_t HashAlgorithm, ByteSpan Password, ByteSpan Salt,
                            int32_t Iterations, int32_t Length, TSBPKCS12EmptyPasswordForm EmptyForm) {
  CheckPBEIterationCount(Iterations);
  size_t v = size_t(DigestBlockSize(HashAlgorithm));
  // A bad count has already thrown by now; an unknown digest or a non-positive length is reported
  // by an empty result instead, which callers must test for.
  if (v == 0 || !TElBuiltInHashFunction::IsAlgorithmSupported(HashAlgorithm) || Length <= 0) return {};
  static const uint8_t kTerminator[2] = {0, 0};
  ByteSpan pw = Password;
  if (pw.empty() && EmptyForm == epfTerminator) pw = ByteSpan(kTerminator, 2);

  SecureBytes I = Stretch(Salt, v);
  SecureBytes P = Stretch(pw, v);
  I.insert(I.end(), P.begin(), P.end());
  SecureBytes DI(v, ID);
  DI.insert(DI.end(), I.begin(), I.end());  // D || I; I lives at offset v

  SecureBytes out;
  while (out.size() < size_t(Length)) {
    SecureBytes A = Digest(HashAlgorithm, DI);
    // The hash of DI above is iteration one, hence the start at 1.
    for (int32_t r = 1; r < Iterations; ++r) A = Digest(HashAlgorithm, A);
    out.insert(out.end(), A.begin(), A.end());
    if (out.size() >= size_t(Length)) break;
    // I_j = (I_j + B + 1) mod 2^(8v) for every v-byte block of I.
    for (size_t j = v; j < DI.size(); j += v) {
      // The initial carry is the "+ 1" of the formula. Bytes are added from the last, least
      // significant one: FF + 01 + 1 = 257 stores 01 and carries 1. A carry out of the first byte
      // is dropped, which is the mod 2^(8v). A[k % A.size()] repeats the digest to v bytes to form
      // B.
      unsigned carry = 1;
      for (size_t k = v; k-- > 0;) {
        carry += unsigned(DI[j + k]) + A[k % A.size()];
        DI[j + k] = uint8_t(carry);
        carry >>= 8;
      }
    }
  }
  out.resize(size_t(Length));
  return out;
}

SecureBytes PBKDF1(int32_t HashAlgorithm, ByteSpan Password, ByteSpan Salt, int32_t Iterations,
                   int32_t Length) {
  if (!TElBuiltInHashFunction::IsAlgorithmSupported(HashAlgorithm))
    throw EElPKCS5UnsupportedError("Unsupported algorithm: " + IntToStr(HashAlgorithm));
  // Checked before any hashing so that the final resize can only shorten T, not pad it with zeros.
  if (Length < 0 || TElBuiltInHashFunction::GetDigestSizeBits(HashAlgorithm) / 8 < Length)
    throw EElPKCS5InternalError("Digest too short");
  if (Salt.size() != 8) throw EElPKCS5InvalidParameterError("Invalid salt or iteration count");
  CheckPBEIterationCount(Iterations);
  SecureBytes T(Password.begin(), Password.end());
  T.insert(T.end(), Salt.begin(), Salt.end());
  for (int32_t i = 0; i < Iterations; ++i) T = Digest(HashAlgorithm, T);
  T.resize(size_t(Length));
  return T;
}

SecureBytes PBKDF2(int32_t PRF, ByteSpan Password, ByteSpan Salt, int32_t Iterations, int32_t Length) {
  CheckPBEIterationCount(Iterations);
  if (Length < 0) throw EElPKCS5InvalidParameterError("Invalid parameters");
  TElHMACKeyMaterial key;
  key.SetKey(Password);
  // One keyed context; each PRF call runs on a copy of it, so the key is
  // absorbed once instead of once per iteration.
  std::unique_ptr<TElHashFunction> base = TElHashFunction::CreateHMAC(PRF, &key);
  SecureBytes out;
  ByteArray block(4);
  // Block numbers start at 1 and are hashed as four big-endian bytes after the salt. A Length of 0
  // skips the loop and gives an empty key.
  for (uint32_t i = 1; out.size() < size_t(Length); ++i) {
    StoreBE32(block.data(), i);
    auto h = base->Clone();
    h->UpdateBytes(Salt);
    h->UpdateBytes(block);
    ByteArray U = h->Finish();
    if (U.empty()) throw EElPKCS5UnsupportedError("Unsupported algorithm: " + IntToStr(PRF));
    // T starts as U1, so the loop below adds the remaining Iterations - 1 PRF results by XOR. With
    // a count of 1, T is U1 itself.
    SecureBytes T(U.begin(), U.end());
    for (int32_t c = 1; c < Iterations; ++c) {
      auto g = base->Clone();
      g->UpdateBytes(U);
      ByteArray next = g->Finish();
      // The old U has to be wiped before the move replaces its buffer.
      SecureZero(U.data(), U.size());
      U = std::move(next);
      for (size_t k = 0; k < T.size(); ++k) T[k] ^= U[k];
    }
    SecureZero(U.data(), U.size());
    out.insert(out.end(), T.begin(), T.end());
  }
  out.resize(size_t(Length));
  return out;
}

}  // namespace ovik

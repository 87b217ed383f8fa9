#pragma once
// RSA key encodings (PKCS#1 RSAPrivateKey in its full and short forms,
// RSAPublicKey and SubjectPublicKeyInfo), key generation and the private-key
// consistency check.
//
// Buffers follow the size protocol: a nullptr buffer or a capacity below the
// need stores the needed size and gives false. Components come back as the
// INTEGER contents are stored (a leading 0x00 sign byte included).
#include <cstdint>
#include <functional>
#include <vector>

#include "crypto/math/lint.h"
#include "rtl/bytes.h"

namespace ovik {

// n, e and d of the short, full or multi-prime (version 1) form.
bool RSADecodePrivateKey(const void* Blob, int32_t BlobSize, void* N, int32_t& NSize, void* E,
                         int32_t& ESize, void* D, int32_t& DSize);
// The eight components of a two-prime key; a multi-prime key, whose p, q
// and qInv do not describe n alone, gives false like the short form.
bool RSADecodePrivateKeyEx(const void* Blob, int32_t BlobSize, void* N, int32_t& NSize, void* E,
                           int32_t& ESize, void* D, int32_t& DSize, void* P, int32_t& PSize,
                           void* Q, int32_t& QSize, void* DP, int32_t& DPSize, void* DQ,
                           int32_t& DQSize, void* QInv, int32_t& QInvSize);
bool RSAEncodePrivateKey(const void* N, int32_t NSize, const void* E, int32_t ESize, const void* D,
                         int32_t DSize, const void* P, int32_t PSize, const void* Q, int32_t QSize,
                         const void* DP, int32_t DPSize, const void* DQ, int32_t DQSize,
                         const void* QInv, int32_t QInvSize, void* Out, int32_t& OutSize);
bool RSAEncodePrivateKeyShort(const void* N, int32_t NSize, const void* E, int32_t ESize,
                              const void* D, int32_t DSize, void* Out, int32_t& OutSize);
// Plain: RSAPublicKey. Otherwise SubjectPublicKeyInfo with rsaEncryption only;
// AlgID receives the identifier's OID content.
bool RSADecodePublicKey(const void* Blob, int32_t BlobSize, void* N, int32_t& NSize, void* E,
                        int32_t& ESize, ByteArray& AlgID, bool Plain);
bool RSAEncodePublicKey(const void* N, int32_t NSize, const void* E, int32_t ESize, ByteSpan AlgID,
                        void* Out, int32_t& OutSize, bool Plain);
// The public half of a usable RSA key (big-endian, leading zeros allowed):
// an odd modulus and an odd exponent with 3 <= e < n. Every decoder of RSA
// keys refuses the others: e = 1 makes every number its own signature, an
// even e or one not below n belongs to no key, and e = 0 leaves the
// blinding of the private operations nothing to invert. Above 3,072 bits
// of modulus e is at most 64 bits wide.
bool RSAPublicPartsUsable(ByteSpan N, ByteSpan E);
// The most primes a private key of modulus N may have, as openssl's key
// check allows them: 2 below 1,024 bits, 3 below 4,096, 4 below 8,192,
// else 5. Every prime costs a part of each private operation and of the
// key's check.
size_t RSAMaxPrimes(ByteSpan N);

// A fresh key of 64 x floor(Bits / 64) bits with e = 65537. Primes are
// redrawn until gcd(e, p - 1) = gcd(e, q - 1) = 1 and p != q, so a key
// reported as generated is always usable. A cancelled run gives false.
bool RSAGenerate(int32_t Bits, void* N, int32_t& NSize, void* E, int32_t& ESize, void* D,
                 int32_t& DSize, void* Blob, int32_t& BlobSize,
                 const LIntProgressCallback& Callback = nullptr, void* Data = nullptr);
// The prime source of the generator (P receives a prime of Digits 32-bit
// digits, two top bits set); replaceable so that tests can feed chosen primes.
using TRSAPrimeSource = std::function<void(PLInt P, int32_t Digits)>;
bool RSAGenerateEx(int32_t Bits, void* N, int32_t& NSize, void* E, int32_t& ESize, void* D,
                   int32_t& DSize, void* Blob, int32_t& BlobSize, const TRSAPrimeSource& Primes);
bool RSAExternalGenerate(int32_t Bits, void* N, int32_t& NSize, void* E, int32_t& ESize, void* D,
                         int32_t& DSize, void* Blob, int32_t& BlobSize);
bool RSAExternalGenerationSupported() noexcept;
bool RSAIsValidPrivateKeyBlob(const void* Blob, int32_t BlobSize);
// Whether N, E, D, P and Q (D may be empty) are the public parts of a
// usable key (RSAPublicPartsUsable) and have the widths a key's parts
// have: d no wider than n, and two primes whose widths add up to n's, so
// that the work on them costs what a genuine key of n's size costs. Only
// the lengths of the secrets are read.
bool RSAPrivatePartsFit(ByteSpan N, ByteSpan E, ByteSpan D, ByteSpan P, ByteSpan Q);
// The private parts of the key of modulus N with the primes P and Q and
// the prime public exponent E, minimal big-endian: D := e^-1 mod
// (p - 1)(q - 1) when D comes empty (else D as given, its leading zeros
// dropped), DP, DQ and QInv as the full form stores them.
// False, before any work on the secrets, when the parts do not fit
// (RSAPrivatePartsFit); false when e divides (p - 1)(q - 1) or a prime is
// below 2. No branch and no address depends on p, q or d; only the
// results' lengths are public.
bool RSACompletePrivateParts(ByteSpan N, ByteSpan E, ByteSpan P, ByteSpan Q, SecureBytes& D, SecureBytes& DP,
                             SecureBytes& DQ, SecureBytes& QInv);

// Convenience forms for C++ callers.
// A further prime of a multi-prime key: the prime r, its CRT exponent
// d mod (r - 1) and its coefficient (the inverse of the product of the
// primes before it, modulo r).
struct TRSAOtherPrime {
  ByteArray R, D, T;
};
struct TRSAKeyComponents {
  ByteArray N, E, D, P, Q, DP, DQ, QInv;  // as stored; the CRT part empty for the short form
  std::vector<TRSAOtherPrime> Others;     // primes after the second (version 1 keys)
  bool HasCRT() const { return !P.empty() && !Q.empty() && !DP.empty() && !DQ.empty() && !QInv.empty(); }
};
// Full, multi-prime or short form (n, e, d at least); false when it does not
// decode.
bool RSADecodePrivateKeyComponents(ByteSpan Blob, TRSAKeyComponents& Key);
bool RSADecodePublicKeyComponents(ByteSpan Blob, ByteArray& N, ByteArray& E, bool Plain);
ByteArray RSAEncodePublicKeyBytes(ByteSpan N, ByteSpan E, bool Plain);
ByteArray RSAGenerateKeyBlob(int32_t Bits);  // empty on failure

}  // namespace ovik

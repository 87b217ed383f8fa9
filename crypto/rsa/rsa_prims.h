#pragma once
// RSA primitives over big-endian byte strings: raw public and private
// operations (full exponent or CRT), PKCS#1 v1.5 encryption and signature
// blocks, RSAES-OAEP and RSASSA-PSS with MGF1 (RFC 8017), and the blinding
// state of one key.
//
// Outputs follow the size protocol (nullptr or a capacity below the need:
// the needed size is stored, the result is false). Every number the
// routines produce is exactly k bytes long, k being the modulus length
// without leading zero bytes, and size queries report k.
//
// Private operations with the CRT components are always blinded (with the
// key's blinding object, or a fresh pair per call), and every CRT result is
// checked with the public exponent before it leaves. Full-exponent private
// operations run in constant time. Decryption failures are one uniform false.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/math/lint.h"
#include "rtl/bytes.h"

namespace ovik {

// Vi := Vf^-e mod n for a blinding factor 0 < Vf < n; false when Vf has no
// inverse. Vf is secret: it is inverted through its product with a second
// random factor, so no branch or address depends on it.
bool RSABlindingInverse(PLInt N, PLInt E, PLInt Vf, PLInt Vi);

// A private key blob made ready for its operations (decoded, with the
// Montgomery contexts of its modulus and primes); its parts are wiped when
// the last holder lets it go.
struct TRSAPrivateSetup;
namespace mpn {
class Montgomery;
}

// The blinding pair of one key: Vi = r^-e mod n, Vf = r; each use advances
// the pair by squaring both (cheap next to an inversion), and after
// BlindingRefreshUses uses a fresh r is drawn, so that a long run of
// operations is not blinded by powers of a single secret.
class TElRSAAntiTimingParams {
public:
  TElRSAAntiTimingParams();
  ~TElRSAAntiTimingParams();
  TElRSAAntiTimingParams(const TElRSAAntiTimingParams&) = delete;
  TElRSAAntiTimingParams& operator=(const TElRSAAntiTimingParams&) = delete;

  void Init(const void* Modulus, int32_t ModulusSize, const void* PublicExponent, int32_t PublicExponentSize);
  void Reset();
  // Raises ERozozuRazivuzeError 514 before Init; false when no fresh pair
  // could be drawn (see BlindingDraws).
  bool GetNextBlindingPair(PLInt Vi, PLInt Vf);
  // The next pair as Vi x R and Vf x R mod n (R = 2^(64 Limbs)), the
  // Montgomery form of the private operations, for the odd modulus N of
  // Limbs limbs; false when no fresh pair could be drawn or N is not the
  // modulus given to Init.
  bool GetNextBlindingPairMont(const uint64_t* N, size_t Limbs, uint64_t* ViR, uint64_t* VfR);
  bool GetInitialized() const noexcept { return FInitialized; }
  // Blinding factors drawn so far, over every fresh pair.
  uint64_t GetDraws() const noexcept { return FDraws; }

  // The set-up of the private operations under Blob: made by Make on the
  // first operation and kept for the next ones under the same blob (any
  // other blob replaces it); Init and Reset drop it. Threads that ask at
  // once share one set-up; Make runs under a lock of its own. A null from
  // Make is not kept, nor the set-up of a modulus other than Init's.
  using TSetupPtr = std::shared_ptr<const TRSAPrivateSetup>;
  TSetupPtr PrivateSetup(ByteSpan Blob, const std::function<TSetupPtr()>& Make);

  static constexpr uint32_t BlindingRefreshUses = 32;
  // Draws of one fresh pair before the key is given up: a factor of a
  // genuine key fails to invert only by a negligible chance, a key whose
  // public part fixes the failure (e = 0) fails every draw.
  static constexpr uint32_t BlindingDraws = 64;

private:
  bool Prepare();
  void DropSetup();
  // Whether a set-up of modulus N may be kept: the object is initialised
  // with that modulus.
  bool KeepsSetupOf(ByteSpan N);
  void Update();
  // Under FLock: draws a fresh pair when one is due, lets Take read the
  // current one and advances it.
  bool TakePair(const std::function<bool()>& Take);
  PLInt FVi = nullptr;
  PLInt FVf = nullptr;
  // For an odd modulus the pair is kept in Montgomery form, where each
  // advance is one product per value.
  std::unique_ptr<mpn::Montgomery> FMont;
  std::vector<uint64_t, ZeroingAllocator<uint64_t>> FViR, FVfR;
  ByteArray FModulus, FPublicExponent;
  // Read before FLock is taken (the first check of a call, GetInitialized)
  // while Init or Reset may write it under FLock.
  std::atomic<bool> FInitialized{false};
  bool FPrepared = false;
  uint32_t FUses = 0;  // pairs handed out since the last fresh one
  uint64_t FDraws = 0;
  std::mutex FLock;
  std::mutex FSetupLock;
  TSetupPtr FSetup;
  SecureBytes FSetupBlob;
};

// The widest modulus, in bits, the operations below work with; 0 or less
// for no limit. Every operation costs the cube of the width, and a key from
// outside (a certificate, a key file, a store's key) may be as wide as it
// likes: a wider one fails as a key of no use does. 16384 by default, the
// widest key the store's key blobs carry and its key generation makes.
int32_t RSAGetMaxModulusBits() noexcept;
void RSASetMaxModulusBits(int32_t Bits) noexcept;

// Raw operations.
bool RSAExponentiate(const void* Modulus, int32_t ModulusSize, const void* Exponent, int32_t ExponentSize,
                     const void* Input, int32_t InputSize, void* Output, int32_t& OutputSize,
                     TElRSAAntiTimingParams* Blinding = nullptr);
bool RSAPublicOperation(const void* Input, int32_t InputSize, const void* Modulus, int32_t ModulusSize,
                        const void* PublicExponent, int32_t PublicExponentSize, void* Output,
                        int32_t& OutputSize);
bool RSAPrivateOperation(const void* Input, int32_t InputSize, const void* Modulus, int32_t ModulusSize,
                         const void* PublicExponent, int32_t PublicExponentSize, const void* PrivateExponent,
                         int32_t PrivateExponentSize, void* Output, int32_t& OutputSize,
                         TElRSAAntiTimingParams* Blinding = nullptr);
bool RSAPrivateCRT(const void* Blob, int32_t BlobSize, const void* Input, int32_t InputSize, void* Output,
                   int32_t& OutputSize, TElRSAAntiTimingParams* Blinding = nullptr);

// PKCS#1 v1.5.
bool RSAEncrypt(const void* Message, int32_t MessageSize, const void* Modulus, int32_t ModulusSize,
                const void* PublicExponent, int32_t PublicExponentSize, void* Output, int32_t& OutputSize);
// Recovery primitive for any exponent: opens a type-1 block (all 0xFF
// padding) or a type-2 block (non-zero padding), at least 8 padding bytes
// either way, or a 0x60 ... 0xBC block. Not a signature check: use
// RSAVerify for that.
bool RSADecrypt(const void* Input, int32_t InputSize, const void* Modulus, int32_t ModulusSize,
                const void* Exponent, int32_t ExponentSize, void* Output, int32_t& OutputSize,
                TElRSAAntiTimingParams* Blinding = nullptr);
// Decryption: only 00 02 PS(>= 8 non-zero bytes) 00 M is accepted.
bool RSADecryptWithPrivateKeyBlob(const void* Input, int32_t InputSize, const void* Blob, int32_t BlobSize,
                                  void* Output, int32_t& OutputSize, TElRSAAntiTimingParams* Blinding = nullptr);
bool RSASignWithPrivateKeyBlob(const void* Input, int32_t InputSize, const void* Blob, int32_t BlobSize,
                               void* Output, int32_t& OutputSize, TElRSAAntiTimingParams* Blinding = nullptr);
// True only when the signature opens to exactly 00 01 FF..FF 00 Expected
// (k bytes, at least 8 bytes of 0xFF).
bool RSAVerify(const void* Expected, int32_t ExpectedSize, const void* Modulus, int32_t ModulusSize,
               const void* PublicExponent, int32_t PublicExponentSize, const void* Signature,
               int32_t SignatureSize);
bool RSAVerifyWithPrivateKeyBlob(const void* Expected, int32_t ExpectedSize, const void* Blob, int32_t BlobSize,
                                 const void* Signature, int32_t SignatureSize);
// Recovery primitive: the data after a well-formed type-1 padding; empty on
// failure. Never proof of a signature.
void RSAExtractSignedData(ByteArray& Result, const void* Modulus, int32_t ModulusSize,
                          const void* PublicExponent, int32_t PublicExponentSize, const void* Signature,
                          int32_t SignatureSize);

// MGF1 with a digest id; empty for an unknown digest or a zero length.
void MGF1Generate(ByteArray& Result, const void* Seed, int32_t SeedSize, int32_t MaskLength, int32_t DigestAlgorithm);

// RSAES-OAEP.
bool RSAEncryptOAEP(const void* Message, int32_t MessageSize, const void* Modulus, int32_t ModulusSize,
                    const void* PublicExponent, int32_t PublicExponentSize, const void* Label, int32_t LabelSize,
                    int32_t DigestAlgorithm, void* Output, int32_t& OutputSize);
// EME-OAEP decoding of a k-byte encoded message (the RSA private operation's
// output), in constant time; false, with nothing learnt, when it is not one.
bool EMEOAEPDecode(const ByteArray& EM, const void* Label, int32_t LabelSize, int32_t DigestAlgorithm,
                   ByteArray& Message);
bool RSADecryptOAEPWithPrivateKeyBlob(const void* Input, int32_t InputSize, const void* Blob, int32_t BlobSize,
                                      const void* Label, int32_t LabelSize, int32_t DigestAlgorithm, void* Output,
                                      int32_t& OutputSize, TElRSAAntiTimingParams* Blinding = nullptr);

// RSASSA-PSS. MGFDigestAlgorithm is the digest of MGF1; SB_ALGORITHM_UNKNOWN
// takes DigestAlgorithm. A digest the routines do not know fails.
bool EMSAPSSEncode(const void* Hash, int32_t HashSize, int32_t DigestAlgorithm, int32_t SaltSize, int32_t EmBits,
                   void* Output, int32_t& OutputSize, int32_t MGFDigestAlgorithm = SB_ALGORITHM_UNKNOWN);
bool RSASignPSS(const void* Hash, int32_t HashSize, int32_t DigestAlgorithm, int32_t SaltSize, const void* Modulus,
                int32_t ModulusSize, const void* PublicExponent, int32_t PublicExponentSize,
                const void* PrivateExponent, int32_t PrivateExponentSize, void* Output, int32_t& OutputSize,
                TElRSAAntiTimingParams* Blinding = nullptr, int32_t MGFDigestAlgorithm = SB_ALGORITHM_UNKNOWN);
bool RSASignPSSWithPrivateKeyBlob(const void* Hash, int32_t HashSize, int32_t DigestAlgorithm, int32_t SaltSize,
                                  const void* Blob, int32_t BlobSize, void* Output, int32_t& OutputSize,
                                  TElRSAAntiTimingParams* Blinding = nullptr,
                                  int32_t MGFDigestAlgorithm = SB_ALGORITHM_UNKNOWN);
bool RSAVerifyPSS(const void* Hash, int32_t HashSize, int32_t DigestAlgorithm, int32_t SaltSize, const void* Modulus,
                  int32_t ModulusSize, const void* PublicExponent, int32_t PublicExponentSize, const void* Signature,
                  int32_t SignatureSize, int32_t MGFDigestAlgorithm = SB_ALGORITHM_UNKNOWN);

// PKCS#1 v1.5 signature over a digest. Sign: refuses MD2 and MD5.
// Verify: when DigestAlgorithm is 0x7FFF the digest id is taken from the
// signature's DigestInfo (parsed strictly) and returned in FoundAlgorithm;
// Weak is set for MD2, MD5 and SHA-1. The whole block is always rebuilt and
// compared.
ByteArray RSASignDigestPKCS1(int32_t DigestAlgorithm, ByteSpan Digest, ByteSpan KeyBlob,
                             TElRSAAntiTimingParams* Blinding = nullptr);
bool RSAVerifyDigestPKCS1(int32_t DigestAlgorithm, ByteSpan Digest, ByteSpan Modulus, ByteSpan PublicExponent,
                          ByteSpan Signature, int32_t* FoundAlgorithm = nullptr, bool* Weak = nullptr);

}  // namespace ovik

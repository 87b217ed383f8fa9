#pragma once
// HMAC over the digest contexts with the padded-key states kept, so that a
// record MAC costs no allocation and no key setup. MD5, SHA-1 and SHA-2.
#include <cstddef>
#include <cstdint>

#include "crypto/hash/md.h"
#include "crypto/hash/sha1.h"
#include "crypto/hash/sha2.h"
#include "net/tls/tls_constants.h"
#include "rtl/bytes.h"

namespace ovik {

class TElTLSHMAC {
public:
  TElTLSHMAC() = default;
  ~TElTLSHMAC() { Clear(); }
  TElTLSHMAC(const TElTLSHMAC&) = delete;
  TElTLSHMAC& operator=(const TElTLSHMAC&) = delete;

  // False (and no key) for daNULL or an unknown digest.
  bool SetKey(TSBDigestAlgorithm Digest, ByteSpan Key);
  void Clear() noexcept;
  TSBDigestAlgorithm GetDigest() const noexcept { return FDigest; }
  size_t GetSize() const noexcept;       // bytes of output
  size_t GetBlockSize() const noexcept;  // bytes of a compression block

  void Start() noexcept;
  void Update(const void* Data, size_t Size) noexcept;
  // Writes GetSize() bytes.
  void Finish(uint8_t* Out) noexcept;
  // The running SHA-1 state while the MAC is SHA-1 and no octets wait in
  // its buffer (nullptr otherwise), for a caller that compresses whole
  // blocks into it itself and then counts them with Compressed.
  uint32_t* SHA1BlockState() noexcept {
    return FDigest == daSHA && FWork.Sha1.Buffered == 0 ? FWork.Sha1.State : nullptr;
  }
  void Compressed(size_t Blocks) noexcept { FWork.Sha1.Total += 64 * uint64_t(Blocks); }
  // Runs Blocks compressions on a throw-away state: padding-independent cost.
  void Burn(size_t Blocks) noexcept;

  // One-shot for the PRFs.
  static size_t Compute(TSBDigestAlgorithm Digest, ByteSpan Key, std::initializer_list<ByteSpan> Parts,
                        uint8_t* Out);
  // A plain digest of Data, one shot, into Out (64 bytes of room): its
  // size, or 0 for daNULL or an unknown digest.
  static size_t Digest(TSBDigestAlgorithm Digest, ByteSpan Data, uint8_t* Out) noexcept;

private:
  union TCtx {
    TMD5Context Md5;
    TSHA1Context Sha1;
    TSHA256Context Sha256;
    TSHA512Context Sha512;
  };
  static void Init(TSBDigestAlgorithm d, TCtx& c) noexcept;
  static void Feed(TSBDigestAlgorithm d, TCtx& c, const void* p, size_t n) noexcept;
  static size_t Final(TSBDigestAlgorithm d, TCtx& c, uint8_t* out) noexcept;

  TSBDigestAlgorithm FDigest = daNULL;
  TCtx FInner{}, FOuter{}, FWork{};
};

}  // namespace ovik

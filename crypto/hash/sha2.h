#pragma once
// The SHA-2 family (FIPS 180-4): SHA-224, SHA-256, SHA-384, SHA-512 and the
// truncated SHA-512/224 and SHA-512/256, as streaming contexts and one-shots.
//
// The plain functions always run the portable compression. The ...Fast
// functions take the same contexts and give identical results, using the
// processor's SHA extensions (or wider vector code) where it has them; a
// context may switch between the two forms between calls.
#include <cstdint>

#include "crypto/hash/digest_types.h"
#include "rtl/bytes.h"

namespace ovik {

// Plain records: may be copied byte for byte to fork a computation.
struct TSHA256Context {  // SHA-224 and SHA-256
  uint64_t Total;        // bytes given to Update since Initialize
  uint8_t Buffer[64];
  uint32_t Buffered;     // 0..63
  uint32_t State[8];
};

struct TSHA512Context {  // SHA-384, SHA-512, SHA-512/224, SHA-512/256
  uint64_t Total;
  uint8_t Buffer[128];
  uint32_t Buffered;     // 0..127
  uint64_t State[8];
};

void SHA224Initialize(TSHA256Context& ctx) noexcept;
void SHA224Update(TSHA256Context& ctx, const void* data, uint32_t length) noexcept;
TMessageDigest224 SHA224Finalize(TSHA256Context& ctx) noexcept;
TMessageDigest224 HashSHA224(const void* data, uint32_t length) noexcept;

void SHA256Initialize(TSHA256Context& ctx) noexcept;
void SHA256Update(TSHA256Context& ctx, const void* data, uint32_t length) noexcept;
TMessageDigest256 SHA256Finalize(TSHA256Context& ctx) noexcept;
TMessageDigest256 HashSHA256(const void* data, uint32_t length) noexcept;
TMessageDigest256 HashSHA256Bytes(ByteSpan data) noexcept;

void SHA384Initialize(TSHA512Context& ctx) noexcept;
void SHA384Update(TSHA512Context& ctx, const void* data, uint32_t length) noexcept;
TMessageDigest384 SHA384Finalize(TSHA512Context& ctx) noexcept;
TMessageDigest384 HashSHA384(const void* data, uint32_t length) noexcept;

void SHA512Initialize(TSHA512Context& ctx) noexcept;
void SHA512Update(TSHA512Context& ctx, const void* data, uint32_t length) noexcept;
TMessageDigest512 SHA512Finalize(TSHA512Context& ctx) noexcept;
TMessageDigest512 HashSHA512(const void* data, uint32_t length) noexcept;

// SHA-512/224 and SHA-512/256: SHA-512 from their own initial states,
// updated with SHA512Update(Fast), truncated at the end.
void SHA512_224Initialize(TSHA512Context& ctx) noexcept;
TMessageDigest224 SHA512_224Finalize(TSHA512Context& ctx) noexcept;
void SHA512_256Initialize(TSHA512Context& ctx) noexcept;
TMessageDigest256 SHA512_256Finalize(TSHA512Context& ctx) noexcept;

// Accelerated forms (same contexts, same Initialize).
void SHA224UpdateFast(TSHA256Context& ctx, const void* data, uint32_t length) noexcept;
TMessageDigest224 SHA224FinalizeFast(TSHA256Context& ctx) noexcept;
TMessageDigest224 HashSHA224Fast(const void* data, uint32_t length) noexcept;
void SHA256UpdateFast(TSHA256Context& ctx, const void* data, uint32_t length) noexcept;
TMessageDigest256 SHA256FinalizeFast(TSHA256Context& ctx) noexcept;
TMessageDigest256 HashSHA256Fast(const void* data, uint32_t length) noexcept;
void SHA384UpdateFast(TSHA512Context& ctx, const void* data, uint32_t length) noexcept;
TMessageDigest384 SHA384FinalizeFast(TSHA512Context& ctx) noexcept;
TMessageDigest384 HashSHA384Fast(const void* data, uint32_t length) noexcept;
void SHA512UpdateFast(TSHA512Context& ctx, const void* data, uint32_t length) noexcept;
TMessageDigest512 SHA512FinalizeFast(TSHA512Context& ctx) noexcept;
TMessageDigest512 HashSHA512Fast(const void* data, uint32_t length) noexcept;

// True when the processor reports SSE4.2 (asked anew on every call); the
// built-in hash function uses it to decide whether the fast forms may run.
bool SSE42Supported() noexcept;

// Block compressions over count consecutive blocks. The ...Fast ones pick
// the best form the processor offers (portable when nothing better).
void SHA256CompressBlocks(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept;
void SHA256CompressBlocksFast(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept;
void SHA512CompressBlocks(uint64_t state[8], const uint8_t* blocks, size_t count) noexcept;
void SHA512CompressBlocksFast(uint64_t state[8], const uint8_t* blocks, size_t count) noexcept;

}  // namespace ovik

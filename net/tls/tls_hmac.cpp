/*
 * Computes HMAC from two cached hash states, one that has absorbed the padded key XORed with 0x36
 * and one with 0x5C. SetKey builds both; each message is then Start, the Update calls and Finish,
 * which run on the single FWork state, so one object handles one message at a time. Compute wraps
 * that sequence around a temporary object, while Digest hashes without a key.
 */
#include "net/tls/tls_hmac.h"

#include <cstring>

namespace ovik {

void TElTLSHMAC::Init(TSBDigestAlgorithm d, TCtx& c) noexcept {
  switch (d) {
    case daMD5: MD5Initialize(c.Md5); break;
    case daSHA: SHA1Initialize(c.Sha1); break;
    case daSHA256: SHA256Initialize(c.Sha256); break;
    case daSHA384: SHA384Initialize(c.Sha512); break;
    case daSHA512: SHA512Initialize(c.Sha512); break;
    default: break;
  }
}

// Input goes on in steps of at most 0x40000000 bytes because the step is a 32-bit count. A size of
// 0 makes no call at all, so p may then be null.
void TElTLSHMAC::Feed(TSBDigestAlgorithm d, TCtx& c, const void* p, size_t n) noexcept {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    uint32_t step = n > 0x40000000u ? 0x40000000u : uint32_t(n);
    switch (d) {
      case daMD5: MD5Update(c.Md5, b, step); break;
      case daSHA: SHA1Update(c.Sha1, b, step); break;
      case daSHA256: SHA256UpdateFast(c.Sha256, b, step); break;
      case daSHA384: SHA384UpdateFast(c.Sha512, b, step); break;
      case daSHA512: SHA512UpdateFast(c.Sha512, b, step); break;
      default: return;
    }
    b += step;
    n -= step;
  }
}

size_t TElTLSHMAC::Final(TSBDigestAlgorithm d, TCtx& c, uint8_t* out) noexcept {
  switch (d) {
    case daMD5: { auto r = MD5Finalize(c.Md5); memcpy(out, r.data(), r.size()); return r.size(); }
    case daSHA: { auto r = SHA1Finalize(c.Sha1); memcpy(out, r.data(), r.size()); return r.size(); }
    case daSHA256: { auto r = SHA256FinalizeFast(c.Sha256); memcpy(out, r.data(), r.size()); return r.size(); }
    case daSHA384: { auto r = SHA384FinalizeFast(c.Sha512); memcpy(out, r.data(), r.size()); return r.size(); }
    case daSHA512: { auto r = SHA512FinalizeFast(c.Sha512); memcpy(out, r.data(), r.size()); return r.size(); }
    default: return 0;
  }
}

size_t TElTLSHMAC::GetSize() const noexcept {
  switch (FDigest) {
    case daMD5: return 16;
    case daSHA: return 20;
    case daSHA256: return 32;
    case daSHA384: return 48;
    case daSHA512: return 64;
    default: return 0;
  }
}

size_t TElTLSHMAC::GetBlockSize() const noexcept {
  return FDigest == daSHA384 || FDigest == daSHA512 ? 128 : FDigest == daNULL ? 0 : 64;
}

bool TElTLSHMAC::SetKey(TSBDigestAlgorithm Digest, ByteSpan Key) {
  // Clearing comes first, so a refused digest also drops the key that was set before.
  Clear();
  if (Digest < daMD5 || Digest > daSHA512) return false;
  FDigest = Digest;
  const size_t block = GetBlockSize();
  uint8_t k[128] = {}, pad[128];
  // A key longer than the block is replaced by its digest, a shorter one is padded by the zeros
  // already in k. A 100-byte key becomes 32 digest bytes and 32 zeros with SHA-256, but stays
  // whole with 28 zeros behind it with SHA-512.
  if (Key.size() > block) {
    Init(Digest, FWork);
    Feed(Digest, FWork, Key.data(), Key.size());
    Final(Digest, FWork, k);
  } else if (!Key.empty()) {
    memcpy(k, Key.data(), Key.size());
  }
  for (size_t i = 0; i < block; ++i) pad[i] = k[i] ^ 0x36;
  Init(Digest, FInner);
  Feed(Digest, FInner, pad, block);
  for (size_t i = 0; i < block; ++i) pad[i] = k[i] ^ 0x5C;
  Init(Digest, FOuter);
  Feed(Digest, FOuter, pad, block);
  SecureZero(k, sizeof k);
  SecureZero(pad, sizeof pad);
  SecureZero(&FWork, sizeof FWork);
  return true;
}

void TElTLSHMAC::Clear() noexcept {
  SecureZero(&FInner, sizeof FInner);
  SecureZero(&FOuter, sizeof FOuter);
  SecureZero(&FWork, sizeof FWork);
  FDigest = daNULL;
}

// The copy leaves FInner intact, so the key block is not hashed again for the next message.
void TElTLSHMAC::Start() noexcept { FWork = FInner; }

void TElTLSHMAC::Update(const void* Data, size_t Size) noexcept { Feed(FDigest, FWork, Data, Size); }

void TElTLSHMAC::Finish(uint8_t* Out) noexcept {
  uint8_t inner[64];
  // The inner digest must be taken out before FWork is overwritten with the outer state.
  size_t n = Final(FDigest, FWork, inner);
  FWork = FOuter;
  Feed(FDigest, FWork, inner, n);
  Final(FDigest, FWork, Out);
  SecureZero(inner, sizeof inner);
}

void TElTLSHMAC::Burn(size_t Blocks) noexcept {
  if (Blocks == 0 || FDigest == daNULL) return;
  static const uint8_t zeros[128] = {};
  // FInner has absorbed exactly one block, so its buffer is empty and each block of zeros costs
  // one compression. Working on a copy leaves a MAC in progress untouched.
  TCtx c = FInner;
  const size_t block = GetBlockSize();
  for (size_t i = 0; i < Blocks; ++i) Feed(FDigest, c, zeros, block);
  // Keep the work from being optimised away.
  volatile uint8_t sink = reinterpret_cast<const uint8_t*>(&c)[0];
  (void)sink;
}

size_t TElTLSHMAC::Compute(TSBDigestAlgorithm Digest, ByteSpan Key, std::initializer_list<ByteSpan> Parts,
                           uint8_t* Out) {
  TElTLSHMAC h;
  if (!h.SetKey(Digest, Key)) return 0;
  h.Start();
  // The parts are hashed as if joined, without separators or lengths.
  for (ByteSpan p : Parts) h.Update(p.data(), p.size());
  h.Finish(Out);
  return h.GetSize();
}

size_t TElTLSHMAC::Digest(TSBDigestAlgorithm Digest, ByteSpan Data, uint8_t* Out) noexcept {
  if (Digest < daMD5 || Digest > daSHA512) return 0;
  TCtx c;
  Init(Digest, c);
  Feed(Digest, c, Data.data(), Data.size());
  const size_t n = Final(Digest, c, Out);
  SecureZero(&c, sizeof c);
  return n;
}

}  // namespace ovik

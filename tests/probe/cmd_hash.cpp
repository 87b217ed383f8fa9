// ovik-probe hash ALG FILE: the digest of FILE in lower-case hex.
#include <functional>
#include <map>

#include "crypto/hash/blake2.h"
#include "crypto/hash/crc.h"
#include "crypto/hash/gost94.h"
#include "crypto/hash/md.h"
#include "crypto/hash/ripemd.h"
#include "crypto/hash/sha1.h"
#include "crypto/hash/sha2.h"
#include "crypto/hash/sha3.h"
#include "crypto/hash/whirlpool.h"
#include "probe.h"

namespace ovik::probe {
namespace {

const char* kUsage =
    "hash ALG FILE  (ALG: md2 md5 sha1 sha224 sha256 sha384 sha512 sha512-224 sha512-256 sha3-224 "
    "sha3-256 sha3-384 sha3-512 ripemd160 whirlpool blake2b-512 blake2s-256 crc32 crc32c "
    "gost94 gost94-cryptopro shake128:N shake256:N)";

// Feeds the data in pieces that fit the 32-bit length of the digest calls.
template <class F>
void Chunks(ByteSpan d, F f) {
  const size_t piece = size_t(1) << 30;
  for (size_t off = 0; off < d.size(); off += piece) {
    size_t n = std::min(piece, d.size() - off);
    f(d.data() + off, uint32_t(n));
  }
}

template <class A>
ByteArray B(const A& a) { return ByteArray(a.begin(), a.end()); }

ByteArray Sha3(ByteSpan d, int size, int64_t shakeLen) {
  TSHA3Context c;
  SHA3Initialize(c, size);
  Chunks(d, [&](const uint8_t* p, uint32_t n) { SHA3Update(c, p, n); });
  return shakeLen < 0 ? SHA3Finalize(c) : SHAKEFinalize(c, uint32_t(shakeLen));
}

ByteArray Sha512Family(ByteSpan d, void (*init)(TSHA512Context&), size_t len) {
  TSHA512Context c;
  init(c);
  Chunks(d, [&](const uint8_t* p, uint32_t n) { SHA512UpdateFast(c, p, n); });
  ByteArray r = B(SHA512FinalizeFast(c));
  r.resize(len);
  return r;
}

ByteArray Sha256Family(ByteSpan d, bool is224) {
  TSHA256Context c;
  is224 ? SHA224Initialize(c) : SHA256Initialize(c);
  Chunks(d, [&](const uint8_t* p, uint32_t n) { SHA256UpdateFast(c, p, n); });
  return is224 ? B(SHA224FinalizeFast(c)) : B(SHA256FinalizeFast(c));
}

ByteArray Crc(ByteSpan d, bool castagnoli) {
  uint32_t v = castagnoli ? 0 : 0xFFFFFFFFu;
  const size_t piece = size_t(1) << 30;
  for (size_t off = 0; off < d.size(); off += piece) {
    int32_t n = int32_t(std::min(piece, d.size() - off));
    v = castagnoli ? CRC32CUpdateFast(d.data() + off, n, v) : CRC32Update(d.data() + off, n, v);
  }
  if (!castagnoli) v ^= 0xFFFFFFFFu;
  ByteArray r(4);
  StoreBE32(r.data(), v);
  return r;
}

const std::map<std::string, std::function<ByteArray(ByteSpan)>>& Algorithms() {
  static const std::map<std::string, std::function<ByteArray(ByteSpan)>> m = {
      {"md2", [](ByteSpan d) { TMD2Context c; MD2Initialize(c);
         Chunks(d, [&](const uint8_t* p, uint32_t n) { MD2Update(c, p, n); }); return B(MD2Finalize(c)); }},
      {"md5", [](ByteSpan d) { TMD5Context c; MD5Initialize(c);
         Chunks(d, [&](const uint8_t* p, uint32_t n) { MD5Update(c, p, n); }); return B(MD5Finalize(c)); }},
      {"sha1", [](ByteSpan d) { TSHA1Context c; SHA1Initialize(c);
         Chunks(d, [&](const uint8_t* p, uint32_t n) { SHA1Update(c, p, n); }); return B(SHA1Finalize(c)); }},
      {"sha224", [](ByteSpan d) { return Sha256Family(d, true); }},
      {"sha256", [](ByteSpan d) { return Sha256Family(d, false); }},
      {"sha384", [](ByteSpan d) { return Sha512Family(d, SHA384Initialize, 48); }},
      {"sha512", [](ByteSpan d) { return Sha512Family(d, SHA512Initialize, 64); }},
      {"sha512-224", [](ByteSpan d) { return Sha512Family(d, SHA512_224Initialize, 28); }},
      {"sha512-256", [](ByteSpan d) { return Sha512Family(d, SHA512_256Initialize, 32); }},
      {"sha3-224", [](ByteSpan d) { return Sha3(d, 28, -1); }},
      {"sha3-256", [](ByteSpan d) { return Sha3(d, 32, -1); }},
      {"sha3-384", [](ByteSpan d) { return Sha3(d, 48, -1); }},
      {"sha3-512", [](ByteSpan d) { return Sha3(d, 64, -1); }},
      {"ripemd160", [](ByteSpan d) { TRIPEMD160Context c; RIPEMD160Initialize(c);
         Chunks(d, [&](const uint8_t* p, uint32_t n) { RIPEMD160Update(c, p, n); }); return B(RIPEMD160Finalize(c)); }},
      {"whirlpool", [](ByteSpan d) { TWhirlpoolContext c; WhirlpoolInitialize(c);
         Chunks(d, [&](const uint8_t* p, uint32_t n) { WhirlpoolUpdate(c, p, n); }); return B(WhirlpoolFinalize(c)); }},
      {"blake2b-512", [](ByteSpan d) { TBlake2BContext c; Blake2BInitialize(c, 64);
         Chunks(d, [&](const uint8_t* p, uint32_t n) { Blake2BUpdate(c, p, n); }); return Blake2BFinalize(c); }},
      {"blake2s-256", [](ByteSpan d) { TBlake2SContext c; Blake2SInitialize(c, 32);
         Chunks(d, [&](const uint8_t* p, uint32_t n) { Blake2SUpdate(c, p, n); }); return Blake2SFinalize(c); }},
      {"crc32", [](ByteSpan d) { return Crc(d, false); }},
      {"crc32c", [](ByteSpan d) { return Crc(d, true); }},
      {"gost94", [](ByteSpan d) { TElGostR3411Hash h(GostR3411TestParamSet()); h.Update(d.data(), d.size()); return h.Finish(); }},
      {"gost94-cryptopro", [](ByteSpan d) { TElGostR3411Hash h(GostR3411CryptoProParamSet()); h.Update(d.data(), d.size()); return h.Finish(); }},
  };
  return m;
}

int RunHash(const Args& a) {
  if (a.size() != 2) return Usage(kUsage);
  const std::string& alg = a[0];
  ByteArray data = ReadFileArg(a[1]);
  ByteArray digest;
  if (alg.rfind("shake128:", 0) == 0 || alg.rfind("shake256:", 0) == 0) {
    const std::string n = alg.substr(9);
    if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos) return Usage(kUsage);
    digest = Sha3(data, alg[5] == '1' ? 16 : 32, std::stoll(n));
  } else {
    auto it = Algorithms().find(alg);
    if (it == Algorithms().end()) return Usage(kUsage);
    digest = it->second(data);
  }
  PrintLine(BinaryToHexLower(digest));
  return 0;
}

ProbeCommand cmd("hash", kUsage, RunHash);

}  // namespace
}  // namespace ovik::probe

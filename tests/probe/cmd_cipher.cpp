// ovik-probe block ALG KEYHEX enc|dec      ECB over whole blocks of stdin
// ovik-probe chacha20 KEYHEX NONCEHEX COUNTER   stdin to stdout
// ovik-probe poly1305 KEYHEX                    tag of stdin in hex
#include "crypto/cipher/aes.h"
#include "crypto/cipher/camellia.h"
#include "crypto/cipher/chacha20.h"
#include "crypto/cipher/des.h"
#include "crypto/cipher/rc2.h"
#include <cstring>

#include "probe.h"
#include "rtl/exceptions.h"

namespace ovik::probe {
namespace {

const char* kBlockUsage = "block ALG KEYHEX enc|dec  (ALG: aes camellia des des3 rc2; whole blocks on stdin)";
const char* kChaChaUsage = "chacha20 KEYHEX NONCEHEX COUNTER  (stdin to stdout)";
const char* kPolyUsage = "poly1305 KEYHEX  (tag of stdin in hex)";

template <class Fn>
void EachBlock(ByteArray& d, size_t bs, Fn fn) {
  for (size_t off = 0; off < d.size(); off += bs) {
    uint32_t w[4] = {};
    for (size_t i = 0; i < bs / 4; ++i) w[i] = LoadLE32(d.data() + off + 4 * i);
    fn(w);
    for (size_t i = 0; i < bs / 4; ++i) StoreLE32(d.data() + off + 4 * i, w[i]);
  }
}

int RunBlock(const Args& a) {
  if (a.size() != 3 || (a[2] != "enc" && a[2] != "dec")) return Usage(kBlockUsage);
  const std::string& alg = a[0];
  SecureBytes key;
  {
    ByteArray k = HexToBinary(a[1]);
    key.assign(k.begin(), k.end());
    SecureZero(k.data(), k.size());
  }
  bool dec = a[2] == "dec";
  ByteArray d = ReadAllStdin();
  size_t bs = (alg == "aes" || alg == "camellia") ? 16 : 8;
  if (d.size() % bs) throw EArgumentError("input is not a whole number of " + std::to_string(bs) + "-byte blocks");
  if (alg == "aes") {
    uint32_t w[64];
    int rounds;
    if (key.size() == 16) {
      TAESKeySchedule128 k; AESExpandKey128(key.data(), k); if (dec) AESInvertKey128(k);
      std::memcpy(w, k.W, sizeof k.W); rounds = 10; SecureZero(&k, sizeof k);
    } else if (key.size() == 24) {
      TAESKeySchedule192 k; AESExpandKey192(key.data(), k); if (dec) AESInvertKey192(k);
      std::memcpy(w, k.W, sizeof k.W); rounds = 12; SecureZero(&k, sizeof k);
    } else if (key.size() == 32) {
      TAESKeySchedule256 k; AESExpandKey256(key.data(), k); if (dec) AESInvertKey256(k);
      std::memcpy(w, k.W, sizeof k.W); rounds = 14; SecureZero(&k, sizeof k);
    } else {
      throw EArgumentError("AES keys are 16, 24 or 32 bytes");
    }
    if (dec) AESDecryptBlocks(w, rounds, d.data(), d.data(), d.size() / 16);
    else AESEncryptBlocks(w, rounds, d.data(), d.data(), d.size() / 16);
    SecureZero(w, sizeof w);
  } else if (alg == "camellia") {
    TCamelliaKeySchedule ks;
    if (!(dec ? CamelliaExpandDecryptionKey(key, ks) : CamelliaExpandEncryptionKey(key, ks)))
      throw EArgumentError("Camellia keys are 16, 24 or 32 bytes");
    EachBlock(d, 16, [&](uint32_t* w) { CamelliaProcessBlock(w[0], w[1], w[2], w[3], ks, key.size() > 16); });
    SecureZero(&ks, sizeof ks);
  } else if (alg == "des") {
    if (key.size() != 8) throw EArgumentError("DES keys are 8 bytes");
    TDESKeySchedule ks;
    dec ? DESExpandDecryptionKey(key.data(), ks) : DESExpandEncryptionKey(key.data(), ks);
    EachBlock(d, 8, [&](uint32_t* w) { DESProcessBlock(w[0], w[1], ks); });
    SecureZero(&ks, sizeof ks);
  } else if (alg == "des3") {
    if (key.size() != 16 && key.size() != 24) throw EArgumentError("triple DES keys are 16 or 24 bytes");
    const uint8_t* p = key.data();
    const uint8_t* p3 = key.size() == 16 ? p : p + 16;
    TDESKeySchedule k1, k2, k3;
    if (!dec) {
      DESExpandEncryptionKey(p, k1); DESExpandDecryptionKey(p + 8, k2); DESExpandEncryptionKey(p3, k3);
    } else {
      DESExpandDecryptionKey(p3, k1); DESExpandEncryptionKey(p + 8, k2); DESExpandDecryptionKey(p, k3);
    }
    EachBlock(d, 8, [&](uint32_t* w) { TripleDESProcessBlock(w[0], w[1], k1, k2, k3); });
    SecureZero(&k1, sizeof k1); SecureZero(&k2, sizeof k2); SecureZero(&k3, sizeof k3);
  } else if (alg == "rc2") {
    TRC2KeySchedule ks;
    RC2ExpandKey(key, ks);
    EachBlock(d, 8, [&](uint32_t* w) { dec ? RC2DecryptBlock(w[0], w[1], ks) : RC2EncryptBlock(w[0], w[1], ks); });
    SecureZero(&ks, sizeof ks);
  } else {
    return Usage(kBlockUsage);
  }
  WriteStdout(d);
  return 0;
}

int RunChaCha20(const Args& a) {
  if (a.size() != 3) return Usage(kChaChaUsage);
  ByteArray key = HexToBinary(a[0]), nonce = HexToBinary(a[1]);
  const std::string& c = a[2];
  if (c.empty() || c.size() > 10 || c.find_first_not_of("0123456789") != std::string::npos ||
      std::stoull(c) > 0xFFFFFFFFull)
    return Usage(kChaChaUsage);
  ByteArray d = ReadAllStdin(), out;
  ChaCha20Encrypt(out, key, nonce, uint32_t(std::stoull(c)), d, d.size());
  SecureZero(key.data(), key.size());
  WriteStdout(out);
  return 0;
}

int RunPoly1305(const Args& a) {
  if (a.size() != 1) return Usage(kPolyUsage);
  ByteArray key = HexToBinary(a[0]);
  TPoly1305Tag tag;
  Poly1305MAC(tag, key, ReadAllStdin());
  SecureZero(key.data(), key.size());
  PrintLine(BinaryToHexLower(tag));
  return 0;
}

ProbeCommand block("block", kBlockUsage, RunBlock);
ProbeCommand chacha("chacha20", kChaChaUsage, RunChaCha20);
ProbeCommand poly("poly1305", kPolyUsage, RunPoly1305);

}  // namespace
}  // namespace ovik::probe

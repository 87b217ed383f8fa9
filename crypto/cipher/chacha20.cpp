#include "crypto/cipher/chacha20.h"

#include <cstring>

#include "crypto/cipher/cipher_errors.h"

namespace ovik {

namespace {

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline void ChaCha20QuarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b; d = Rol(d ^ a, 16);
  c += d; b = Rol(b ^ c, 12);
  a += b; d = Rol(d ^ a, 8);
  c += d; b = Rol(b ^ c, 7);
}

inline void ChaCha20DoubleRound(uint32_t* x) {
  ChaCha20QuarterRound(x[0], x[4], x[8], x[12]);
  ChaCha20QuarterRound(x[1], x[5], x[9], x[13]);
  ChaCha20QuarterRound(x[2], x[6], x[10], x[14]);
  ChaCha20QuarterRound(x[3], x[7], x[11], x[15]);
  ChaCha20QuarterRound(x[0], x[5], x[10], x[15]);
  ChaCha20QuarterRound(x[1], x[6], x[11], x[12]);
  ChaCha20QuarterRound(x[2], x[7], x[8], x[13]);
  ChaCha20QuarterRound(x[3], x[4], x[9], x[14]);
}

void Setup(uint32_t* s, const uint8_t* key, const uint8_t* nonce, uint32_t counter) {
  s[0] = 0x61707865; s[1] = 0x3320646e; s[2] = 0x79622d32; s[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) s[4 + i] = LoadLE32(key + 4 * i);
  s[12] = counter;
  for (int i = 0; i < 3; ++i) s[13 + i] = LoadLE32(nonce + 4 * i);
}

void KeystreamBlock(const uint32_t* state, uint8_t* out) {
  uint32_t x[16];
  std::memcpy(x, state, sizeof x);
  for (int i = 0; i < 10; ++i) ChaCha20DoubleRound(x);
  for (int i = 0; i < 16; ++i) StoreLE32(out + 4 * i, x[i] + state[i]);
  SecureZero(x, sizeof x);
}

void Check(ByteSpan key, ByteSpan nonce) {
  if (key.size() != 32) throw EElBasicCryptoError("Wrong ChaCha20 key size");
  if (nonce.size() != 12) throw EElBasicCryptoError("Wrong ChaCha20 nonce size");
}

// A count beyond the data would read past its end.
void CheckCount(ByteSpan data, size_t count) {
  if (count > data.size()) throw EElBasicCryptoError("Wrong ChaCha20 data size");
}

void Xor(ByteSpan key, ByteSpan nonce, uint32_t counter, const uint8_t* in, uint8_t* out, size_t count) {
  uint32_t s[16];
  Setup(s, key.data(), nonce.data(), counter);
  uint8_t ks[64];
  for (size_t done = 0; done < count; done += 64) {
    KeystreamBlock(s, ks);
    size_t n = std::min<size_t>(64, count - done);
    for (size_t i = 0; i < n; ++i) out[done + i] = in[done + i] ^ ks[i];
    ++s[12];
  }
  SecureZero(s, sizeof s);
  SecureZero(ks, sizeof ks);
}

ByteArray MacInput(ByteSpan aad, const uint8_t* ct, size_t count, uint8_t layout) {
  ByteArray m;
  m.reserve(aad.size() + count + 32);
  uint8_t len[8];
  m.insert(m.end(), aad.begin(), aad.end());
  if (layout == 2) {
    StoreLE64(len, aad.size());
    m.insert(m.end(), len, len + 8);
  } else if (layout != 1) {
    m.resize((m.size() + 15) / 16 * 16, 0);
  }
  size_t start = m.size();
  m.insert(m.end(), ct, ct + count);
  if (layout == 2) {
    StoreLE64(len, count);
    m.insert(m.end(), len, len + 8);
  } else if (layout != 1) {
    m.resize(start + (count + 15) / 16 * 16, 0);
    StoreLE64(len, aad.size());
    m.insert(m.end(), len, len + 8);
    StoreLE64(len, count);
    m.insert(m.end(), len, len + 8);
  }
  return m;
}

}  // namespace

void ChaCha20Block(ByteArray& block, ByteSpan key, ByteSpan nonce, uint32_t counter) {
  uint32_t s[16];
  Setup(s, key.data(), nonce.data(), counter);
  block.resize(64);
  KeystreamBlock(s, block.data());
  SecureZero(s, sizeof s);
}

void ChaCha20Encrypt(ByteArray& result, ByteSpan key, ByteSpan nonce, uint32_t counter, ByteSpan data, size_t count) {
  Check(key, nonce);
  CheckCount(data, count);
  result.resize(count);
  Xor(key, nonce, counter, data.data(), result.data(), count);
}

void ChaCha20Decrypt(ByteArray& result, ByteSpan key, ByteSpan nonce, uint32_t counter, ByteSpan data, size_t count) {
  ChaCha20Encrypt(result, key, nonce, counter, data, count);
}

void ChaCha20Poly1305KeyGen(ByteArray& otk, ByteSpan key, ByteSpan nonce) {
  Check(key, nonce);
  ByteArray block;
  ChaCha20Block(block, key, nonce, 0);
  otk.assign(block.begin(), block.begin() + 32);
  SecureZero(block.data(), block.size());
}

void AEADChaCha20Poly1305Encrypt(ByteArray& ciphertext, ByteSpan key, ByteSpan nonce, ByteSpan plaintext,
                                 size_t count, ByteSpan aad, uint8_t layout, TPoly1305Tag& tag) {
  ByteArray otk;
  ChaCha20Poly1305KeyGen(otk, key, nonce);
  ChaCha20Encrypt(ciphertext, key, nonce, 1, plaintext, count);
  Poly1305MAC(tag, otk, MacInput(aad, ciphertext.data(), ciphertext.size(), layout));
  SecureZero(otk.data(), otk.size());
}

bool AEADChaCha20Poly1305Decrypt(ByteSpan key, ByteSpan nonce, ByteSpan ciphertext, size_t count, ByteSpan aad,
                                 const TPoly1305Tag& tag, uint8_t layout, ByteArray& plaintext) {
  ByteArray otk;
  ChaCha20Poly1305KeyGen(otk, key, nonce);
  CheckCount(ciphertext, count);
  TPoly1305Tag expected;
  Poly1305MAC(expected, otk, MacInput(aad, ciphertext.data(), count, layout));
  SecureZero(otk.data(), otk.size());
  if (!ConstantTimeEqual(expected.data(), tag.data(), 16)) {
    plaintext.clear();
    return false;
  }
  ChaCha20Decrypt(plaintext, key, nonce, 1, ciphertext, count);
  return true;
}

}  // namespace ovik

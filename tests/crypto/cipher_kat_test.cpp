// Block and stream cipher known answers (FIPS 197, RFC 3713, RFC 2268,
// RFC 6229, RFC 8439 and the DES worked examples), with both AES forms.
#include <gtest/gtest.h>

#include "crypto/cipher/aes.h"
#include "crypto/cipher/camellia.h"
#include "crypto/cipher/chacha20.h"
#include "crypto/cipher/cipher_errors.h"
#include "crypto/cipher/des.h"
#include "crypto/cipher/rc2.h"
#include "crypto/cipher/rc4.h"
#include "hash_test_support.h"

namespace ovik {
namespace {

// ECB over whole blocks with the single-block routines, the way the engines
// drive them.
template <class Fn>
ByteArray Blocks(ByteSpan in, size_t bs, Fn fn) {
  // The copy is transformed in place. Bytes after the last whole block come back unchanged: with
  // 20 bytes and bs 16, the final 4 are still the input.
  ByteArray out(in.begin(), in.end());
  for (size_t off = 0; off + bs <= out.size(); off += bs) {
    // Always four words, so one callback type serves both block sizes; an 8-byte block fills and
    // stores only w[0] and w[1].
    uint32_t w[4] = {};
    for (size_t i = 0; i < bs / 4; ++i) w[i] = LoadLE32(out.data() + off + 4 * i);
    fn(w);
    for (size_t i = 0; i < bs / 4; ++i) StoreLE32(out.data() + off + 4 * i, w[i]);
  }
  return out;
}

// Runs the single-block routines, with ni choosing the processor instructions over the table form
// on the same schedule. Callers must check AESNISupported before passing ni as true. Any key
// length other than 16 or 24 is taken as 32 bytes, so a shorter key would be read past its end.
ByteArray Aes(ByteSpan key, ByteSpan in, bool decrypt, bool ni) {
  TAESKeySchedule128 k128;
  TAESKeySchedule192 k192;
  TAESKeySchedule256 k256;
  switch (key.size()) {
    case 16:
      AESExpandKey128(key.data(), k128);
      // Decryption uses the encryption schedule converted in place, so the expansion has to come
      // first.
      if (decrypt) AESInvertKey128(k128);
      return Blocks(in, 16, [&](uint32_t* w) {
        if (decrypt) ni ? AESNIDecrypt128(w[0], w[1], w[2], w[3], k128) : AESDecrypt128(w[0], w[1], w[2], w[3], k128);
        else ni ? AESNIEncrypt128(w[0], w[1], w[2], w[3], k128) : AESEncrypt128(w[0], w[1], w[2], w[3], k128);
      });
    case 24:
      AESExpandKey192(key.data(), k192);
      if (decrypt) AESInvertKey192(k192);
      return Blocks(in, 16, [&](uint32_t* w) {
        if (decrypt) ni ? AESNIDecrypt192(w[0], w[1], w[2], w[3], k192) : AESDecrypt192(w[0], w[1], w[2], w[3], k192);
        else ni ? AESNIEncrypt192(w[0], w[1], w[2], w[3], k192) : AESEncrypt192(w[0], w[1], w[2], w[3], k192);
      });
    default:
      AESExpandKey256(key.data(), k256);
      if (decrypt) AESInvertKey256(k256);
      return Blocks(in, 16, [&](uint32_t* w) {
        if (decrypt) ni ? AESNIDecrypt256(w[0], w[1], w[2], w[3], k256) : AESDecrypt256(w[0], w[1], w[2], w[3], k256);
        else ni ? AESNIEncrypt256(w[0], w[1], w[2], w[3], k256) : AESEncrypt256(w[0], w[1], w[2], w[3], k256);
      });
  }
}

// The multi-block form, over the same schedules.
ByteArray AesMulti(ByteSpan key, ByteSpan in, bool decrypt) {
  // Whole schedules are copied in, so none may exceed 64 words. They can be longer than the rounds
  // need: 12 rounds use 4 * 13 = 52 words, yet the 192-bit schedule reaches at least W[53].
  uint32_t w[64];
  // The round count is the key length in words plus 6: 16 bytes give 4 + 6 = 10, 24 give 12 and 32
  // give 14.
  int rounds = key.size() == 16 ? 10 : key.size() == 24 ? 12 : 14;
  if (rounds == 10) {
    TAESKeySchedule128 k; AESExpandKey128(key.data(), k); if (decrypt) AESInvertKey128(k);
    std::memcpy(w, k.W, sizeof k.W);
  } else if (rounds == 12) {
    TAESKeySchedule192 k; AESExpandKey192(key.data(), k); if (decrypt) AESInvertKey192(k);
    std::memcpy(w, k.W, sizeof k.W);
  } else {
    TAESKeySchedule256 k; AESExpandKey256(key.data(), k); if (decrypt) AESInvertKey256(k);
    std::memcpy(w, k.W, sizeof k.W);
  }
  ByteArray out(in.size());
  // Counts whole blocks only; a remainder would stay zero in the output, unlike in Blocks, which
  // leaves the input there.
  if (decrypt) AESDecryptBlocks(w, rounds, in.data(), out.data(), in.size() / 16);
  else AESEncryptBlocks(w, rounds, in.data(), out.data(), in.size() / 16);
  return out;
}

}  // namespace

// Shared with the cross-check tests: ECB of whole blocks by driver name.
ByteArray CipherEcb(const std::string& alg, ByteSpan key, ByteSpan in, bool decrypt) {
  // Names are matched in lower case, so callers with other spellings convert them first.
  if (alg == "aes") return AesMulti(key, in, decrypt);
  if (alg == "camellia") {
    TCamelliaKeySchedule ks;
    bool ok = decrypt ? CamelliaExpandDecryptionKey(key, ks) : CamelliaExpandEncryptionKey(key, ks);
    if (!ok) throw std::runtime_error("bad Camellia key");
    // One block routine serves both directions, since the direction lies in the schedule. The last
    // argument is true for 24 and 32-byte keys, which take more rounds than 16-byte ones.
    return Blocks(in, 16, [&](uint32_t* w) { CamelliaProcessBlock(w[0], w[1], w[2], w[3], ks, key.size() > 16); });
  }
  if (alg == "des") {
    TDESKeySchedule ks;
    decrypt ? DESExpandDecryptionKey(key.data(), ks) : DESExpandEncryptionKey(key.data(), ks);
    return Blocks(in, 8, [&](uint32_t* w) { DESProcessBlock(w[0], w[1], ks); });
  }
  if (alg == "des3") {
    TDESKeySchedule k1, k2, k3;
    const uint8_t* p = key.data();
    // A 16-byte key is the two-key form: its first 8 bytes are used again as the third key.
    const uint8_t* p3 = key.size() == 16 ? p : p + 16;
    if (!decrypt) {
      // Encrypt, decrypt, encrypt: the middle step runs backwards, which is why k2 gets a
      // decryption schedule here.
      DESExpandEncryptionKey(p, k1); DESExpandDecryptionKey(p + 8, k2); DESExpandEncryptionKey(p3, k3);
    } else {
      // The inverse undoes the steps last to first, so k1 now holds the third key's schedule and
      // k3 the first key's, each with its direction turned round.
      DESExpandDecryptionKey(p3, k1); DESExpandEncryptionKey(p + 8, k2); DESExpandDecryptionKey(p, k3);
    }
    return Blocks(in, 8, [&](uint32_t* w) { TripleDESProcessBlock(w[0], w[1], k1, k2, k3); });
  }
  if (alg == "rc2") {
    TRC2KeySchedule ks;
    RC2ExpandKey(key, ks);
    return Blocks(in, 8, [&](uint32_t* w) { decrypt ? RC2DecryptBlock(w[0], w[1], ks) : RC2EncryptBlock(w[0], w[1], ks); });
  }
  throw std::runtime_error("unknown cipher " + alg);
}

namespace {

std::string Lower(std::string s) {
  // The cast is needed because tolower is undefined for a negative char.
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(CipherKat, BlockCiphers) {
  auto recs = test::ReadVecFile("cipher_kat.vec");
  // A missing or shortened vector file must not pass just because the loop below has little or
  // nothing to check.
  ASSERT_GE(recs.size(), 13u);
  test::ForEachCpuMode([&](const char* mode) {
    for (const auto& r : recs) {
      ByteArray key = r.Hex("Key"), pt = r.Hex("Plain"), ct = r.Hex("Cipher");
      std::string alg = Lower(r.Section);
      EXPECT_EQ(CipherEcb(alg, key, pt, false), ct) << r.Section << " line " << r.Line << " " << mode;
      EXPECT_EQ(CipherEcb(alg, key, ct, true), pt) << r.Section << " line " << r.Line << " " << mode;
      if (alg == "aes") {
        // The last two arguments are decrypt and ni, so these two calls cover the table form and
        // the next two the processor instructions.
        EXPECT_EQ(Aes(key, pt, false, false), ct) << r.Line;
        EXPECT_EQ(Aes(key, ct, true, false), pt) << r.Line;
        // On a processor without the AES instructions those routines would stop the program, so
        // they are called only when supported.
        if (AESNISupported()) {
          EXPECT_EQ(Aes(key, pt, false, true), ct) << r.Line;
          EXPECT_EQ(Aes(key, ct, true, true), pt) << r.Line;
        }
      }
    }
  });
}

// Many blocks: the eight-wide processor form, its tail, and the table form
// agree for every key size.
TEST(CipherKat, AesFormsAgreeOnManyBlocks) {
  // 37 blocks are four groups of eight and a tail of five.
  ByteArray data = test::RandomBytes(16 * 37, 11);
  for (size_t ks : {16, 24, 32}) {
    ByteArray key = test::RandomBytes(ks, uint32_t(ks));
    ByteArray table = Aes(key, data, false, false);
    EXPECT_EQ(AesMulti(key, data, false), table);
    EXPECT_EQ(AesMulti(key, table, true), data);
    // A zero mask turns the processor features off, so the same calls must now give the same bytes
    // without them.
    SetCpuFeatureMask(0);
    EXPECT_EQ(AesMulti(key, data, false), table);
    EXPECT_EQ(AesMulti(key, table, true), data);
    // The mask is global and outlives this test, so it is set back. The checks in between are
    // EXPECT, not ASSERT, so a failure still reaches this line.
    SetCpuFeatureMask(0xFFFFFFFFu);
  }
}

TEST(CipherKat, AesScheduleShapeAndInPlaceBlock) {
  // The 192 and 256-bit expansions complete their last step: the tail words
  // continue the FIPS 197 recurrence.
  ByteArray key = HexToBinary("000102030405060708090a0b0c0d0e0f1011121314151617");
  TAESKeySchedule192 k;
  // The fill makes words that the expansion leaves unwritten break the equalities below.
  std::memset(k.W, 0xEE, sizeof k.W);
  AESExpandKey192(key.data(), k);
  // For 192-bit keys, W[i] = W[i-1] ^ W[i-6] unless i is a multiple of 6. For i = 52 that is W[51]
  // ^ W[46], and for 53 it is W[52] ^ W[47].
  EXPECT_EQ(k.W[52], k.W[51] ^ k.W[46]);
  EXPECT_EQ(k.W[53], k.W[52] ^ k.W[47]);
  TAESKeySchedule128 k128;
  ByteArray key128 = HexToBinary("000102030405060708090a0b0c0d0e0f");
  AESExpandKey128(key128.data(), k128);
  ByteArray buf = HexToBinary("00112233445566778899aabbccddeeff");
  // Input and output are the same buffer, so the routine must read the whole block before it
  // writes any of it.
  AESEncryptBlock128(buf.data(), k128, buf.data());
  EXPECT_EQ(BinaryToHexLower(buf), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(CipherKat, TripleDesWithEqualKeysIsDes) {
  ByteArray k = HexToBinary("133457799bbcdff1"), pt = test::RandomBytes(64, 5);
  ByteArray k3(k);
  // Appends two more copies for a 24-byte key. With equal keys the decrypt step cancels the first
  // encryption, leaving a single DES encryption.
  for (int i = 0; i < 2; ++i) k3.insert(k3.end(), k.begin(), k.end());
  EXPECT_EQ(CipherEcb("des3", k3, pt, false), CipherEcb("des", k, pt, false));
  ByteArray ct = CipherEcb("des3", k3, pt, false);
  EXPECT_EQ(CipherEcb("des3", k3, ct, true), pt);
}

TEST(CipherKat, KeyLengthErrors) {
  TRC2KeySchedule rc2;
  // Gives the exception's text, or a fixed phrase when nothing was thrown, so a missing error
  // shows up as a plain string mismatch. It also checks that the error code is 0.
  auto msg = [](auto fn) {
    try { fn(); } catch (const EElEncryptionError& e) { EXPECT_EQ(e.GetCode(), 0); return std::string(e.what()); }
    return std::string("no exception");
  };
  // The message counts bits: 129 * 8 = 1032. The limit is 128 bytes, which the call further down
  // accepts without throwing.
  EXPECT_EQ(msg([&] { RC2ExpandKey(ByteArray(129, 1), rc2); }), "Invalid key size [1032 bits]");
  EXPECT_EQ(msg([&] { RC2ExpandKey(ByteArray{}, rc2); }), "Invalid key size [0 bits]");
  RC2ExpandKey(ByteArray(128, 1), rc2);
  TRC4Context rc4;
  RC4Initialize(rc4, ByteArray(32, 7));
  // A refused key must leave the context as it was, so the whole structure is compared with this
  // snapshot afterwards.
  TRC4Context before = rc4;
  EXPECT_EQ(msg([&] { RC4Initialize(rc4, ByteArray(33, 1)); }), "Invalid key size [264 bits]");
  EXPECT_EQ(0, std::memcmp(&before, &rc4, sizeof rc4));
  EXPECT_EQ(msg([&] { RC4Initialize(rc4, ByteArray{}); }), "Invalid key size [0 bits]");
  TCamelliaKeySchedule cam;
  // Camellia reports a bad length by returning false instead of throwing, and the pattern shows
  // that the schedule's first word was not written.
  std::memset(cam.W, 0x5A, sizeof cam.W);
  EXPECT_FALSE(CamelliaExpandEncryptionKey(ByteArray(20, 1), cam));
  EXPECT_FALSE(CamelliaExpandDecryptionKey(ByteArray(20, 1), cam));
  EXPECT_EQ(cam.W[0], 0x5A5A5A5Au);
}

TEST(CipherKat, RC4StreamAndChunking) {
  for (const auto& r : test::ReadVecFile("cipher_stream.vec")) {
    if (r.Section != "RC4") continue;
    ByteArray want = r.Hex("Stream");
    size_t off = size_t(std::stoi(r.Get("Offset")));
    TRC4Context c;
    RC4Initialize(c, r.Hex("Key"));
    // Encrypting zeros yields the bare keystream. The bytes before the record's offset are
    // generated too, as RC4 can only be advanced by running it, and are then left out of the
    // comparison.
    ByteArray buf(off + want.size(), 0);
    // In place, in two uneven calls.
    RC4Encrypt(c, buf.data(), buf.data(), 7);
    // Encryption and decryption are the same XOR with the keystream, so the second call can use
    // RC4Decrypt on the same context.
    RC4Decrypt(c, buf.data() + 7, buf.data() + 7, buf.size() - 7);
    EXPECT_EQ(ByteArray(buf.begin() + long(off), buf.end()), want) << "line " << r.Line;
  }
}

TEST(CipherKat, ChaCha20AndPoly1305Vectors) {
  for (const auto& r : test::ReadVecFile("cipher_stream.vec")) {
    if (r.Section == "ChaCha20-Block") {
      ByteArray b;
      ChaCha20Block(b, r.Hex("Key"), r.Hex("Nonce"), uint32_t(std::stoul(r.Get("Counter"))));
      EXPECT_EQ(b, r.Hex("Block"));
      // The same block as keystream: encrypting zeros from that counter.
      ByteArray z(64, 0), out;
      // The counter is fixed at 1 here, so the comparison needs ChaCha20-Block records whose
      // Counter is 1.
      ChaCha20Encrypt(out, r.Hex("Key"), r.Hex("Nonce"), 1, z, 64);
      EXPECT_EQ(out, r.Hex("Block"));
    } else if (r.Section == "ChaCha20-KeyGen") {
      ByteArray otk;
      ChaCha20Poly1305KeyGen(otk, r.Hex("Key"), r.Hex("Nonce"));
      EXPECT_EQ(otk, r.Hex("Otk"));
    } else if (r.Section == "Poly1305") {
      TPoly1305Tag t;
      Poly1305MAC(t, r.Hex("Key"), BytesOf(r.Get("Ascii")));
      EXPECT_EQ(test::ToBytes(t), r.Hex("Tag"));
    } else if (r.Section == "AEAD") {
      ByteArray pt = BytesOf(r.Get("Ascii")), ct, back;
      TPoly1305Tag t;
      AEADChaCha20Poly1305Encrypt(ct, r.Hex("Key"), r.Hex("Nonce"), pt, pt.size(), r.Hex("Aad"), 0, t);
      EXPECT_EQ(test::ToBytes(t), r.Hex("Tag"));
      EXPECT_TRUE(AEADChaCha20Poly1305Decrypt(r.Hex("Key"), r.Hex("Nonce"), ct, ct.size(), r.Hex("Aad"), t, 0, back));
      EXPECT_EQ(back, pt);
      // One flipped bit anywhere: false, empty output.
      for (int where = 0; where < 3; ++where) {
        // Fresh copies each time, so each round has exactly one altered bit: in the ciphertext,
        // the associated data or the tag. The record needs at least 6 bytes of text and 1 of
        // associated data.
        ByteArray c2 = ct, a2 = r.Hex("Aad");
        TPoly1305Tag t2 = t;
        if (where == 0) c2[5] ^= 1;
        if (where == 1) a2[0] ^= 0x80;
        if (where == 2) t2[15] ^= 1;
        // Filled beforehand, so the check for empty output proves that a failed decryption clears
        // what the caller had there.
        ByteArray out = {1, 2, 3};
        EXPECT_FALSE(AEADChaCha20Poly1305Decrypt(r.Hex("Key"), r.Hex("Nonce"), c2, c2.size(), a2, t2, 0, out));
        EXPECT_TRUE(out.empty());
      }
    }
  }
}

TEST(CipherKat, ChaCha20EdgesAndErrors) {
  ByteArray key(32, 1), nonce(12, 2), data = test::RandomBytes(200, 9), out;
  // The last argument sets how much of the data is used, so zero gives empty output although 200
  // bytes are passed.
  ChaCha20Encrypt(out, key, nonce, 0, data, 0);
  EXPECT_TRUE(out.empty());
  // 65 bytes: one byte of the second block, counter + 1.
  ChaCha20Encrypt(out, key, nonce, 7, data, 65);
  ByteArray b;
  ChaCha20Block(b, key, nonce, 8);
  // Byte 64 is the first of the second block, so it is XORed with byte 0 of the block for counter
  // 7 + 1 = 8.
  EXPECT_EQ(out[64], data[64] ^ b[0]);
  // The counter wraps without touching the nonce.
  ChaCha20Encrypt(out, key, nonce, 0xFFFFFFFFu, data, 128);
  // After 0xFFFFFFFF the counter is 0 again, and the nonce stays the same as before.
  ChaCha20Block(b, key, nonce, 0);
  EXPECT_EQ(out[64], data[64] ^ b[0]);
  auto msg = [](auto fn) {
    try { fn(); } catch (const EElBasicCryptoError& e) { return std::string(e.what()); }
    return std::string("no exception");
  };
  EXPECT_EQ(msg([&] { ChaCha20Encrypt(out, key, ByteArray(8), 0, data, 10); }), "Wrong ChaCha20 nonce size");
  // Both key and nonce have wrong sizes here; the expected text fixes that the key is checked
  // first.
  EXPECT_EQ(msg([&] { ChaCha20Encrypt(out, ByteArray(16), ByteArray(8), 0, data, 10); }), "Wrong ChaCha20 key size");
  // One byte more than the 200 supplied must be refused, not read past the end.
  EXPECT_EQ(msg([&] { ChaCha20Encrypt(out, key, nonce, 0, data, 201); }), "Wrong ChaCha20 data size");
  TPoly1305Tag t;
  EXPECT_EQ(msg([&] { Poly1305MAC(t, ByteArray(31), data); }), "Wrong Poly1305 key size");
  // Poly1305 of the empty message is s.
  ByteArray pk = test::RandomBytes(32, 4);
  Poly1305MAC(t, pk, ByteArray{});
  // The last 16 key bytes are s, which is added at the end. Without any message blocks the
  // accumulator stays 0, so the tag is s itself.
  EXPECT_EQ(test::ToBytes(t), ByteArray(pk.begin() + 16, pk.end()));
}

TEST(CipherKat, AeadLayouts) {
  ByteArray key = test::RandomBytes(32, 1), nonce = test::RandomBytes(12, 2);
  ByteArray aad = test::RandomBytes(16, 3), pt = test::RandomBytes(33, 4), ct, otk;
  // The one-time MAC key depends only on key and nonce, so one value serves all the layouts below.
  ChaCha20Poly1305KeyGen(otk, key, nonce);
  auto le64 = [](uint64_t v) { ByteArray b(8); StoreLE64(b.data(), v); return b; };
  auto cat = [](std::initializer_list<ByteArray> parts) {
    ByteArray r;
    for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
  };
  // The layout decides what the tag is computed over. 0 is the padded form with both lengths at
  // the end, and 7 is expected to behave the same as 0.
  for (uint8_t layout : {0, 1, 2, 7}) {
    TPoly1305Tag t, want;
    AEADChaCha20Poly1305Encrypt(ct, key, nonce, pt, pt.size(), aad, layout, t);
    ByteArray macIn;
    if (layout == 1) macIn = cat({aad, ct});
    else if (layout == 2) macIn = cat({aad, le64(aad.size()), ct, le64(ct.size())});
    // 16-byte aad: no padding after it; 33-byte ciphertext: 15 zero bytes.
    else macIn = cat({aad, ct, ByteArray(15, 0), le64(aad.size()), le64(ct.size())});
    Poly1305MAC(want, otk, macIn);
    EXPECT_EQ(test::ToBytes(t), test::ToBytes(want)) << int(layout);
    ByteArray back;
    EXPECT_TRUE(AEADChaCha20Poly1305Decrypt(key, nonce, ct, ct.size(), aad, t, layout, back));
    EXPECT_EQ(back, pt);
  }
}

}  // namespace
}  // namespace ovik

// Every AES path against a plain reference written from FIPS 197 (S-box by
// inversion and the affine map, byte-wise rounds): the key schedules built
// with AESKEYGENASSIST and with the bitsliced S-box, the portable and the
// processor block forms, the multi-block form and the engines, on the
// FIPS 197 examples and on random keys. And: AES with a secret key outside
// the cipher engines goes through the engine factory.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "crypto/cipher/aes.h"
#include "crypto/engines/sym_key.h"
#include "hash_test_support.h"
#include "rtl/cpu.h"

namespace ovik {
namespace {

// ---- reference -----------------------------------------------------------------

uint8_t Mul(uint8_t a, uint8_t b) {
  // Multiplies in the AES field by adding a shifted copy of a for each set bit of b. For Mul(0x80,
  // 2), bit 0 of b is clear, a becomes 0x1B, and then bit 1 adds it, giving 0x1B.
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i, b >>= 1) {
    if (b & 1) r ^= a;
    // Doubling pushes x^8 out of the byte when the top bit was set; 0x1B is what x^8 reduces to
    // under x^8 + x^4 + x^3 + x + 1.
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
  }
  return r;
}

// Finds each inverse by trying every candidate, which is slow but shares no table with the code
// under test.
struct RefTables {
  std::array<uint8_t, 256> S{}, Inv{};
  RefTables() {
    for (int x = 0; x < 256; ++x) {
      // Zero has no inverse and keeps 0 here, which makes S[0] equal to 0x63.
      uint8_t inv = 0;
      for (int y = 1; y < 256 && x; ++y)
        if (Mul(uint8_t(x), uint8_t(y)) == 1) inv = uint8_t(y);
      uint8_t s = 0x63;
      for (int i = 0; i < 8; ++i) {
        // The affine map: output bit i is the XOR of inverse bits i, i + 4, i + 5, i + 6 and i +
        // 7, modulo 8. For x = 1 the inverse is 1, output bits 0 to 4 are set, and 0x1F ^ 0x63
        // gives S[1] = 0x7C.
        int bit = (inv >> i ^ inv >> ((i + 4) % 8) ^ inv >> ((i + 5) % 8) ^ inv >> ((i + 6) % 8) ^
                   inv >> ((i + 7) % 8)) & 1;
        s = uint8_t(s ^ (bit << i));
      }
      S[size_t(x)] = s;
      Inv[s] = uint8_t(x);
    }
  }
};
// The tables are built once, on first use, and shared by the schedule and the rounds.
const RefTables& Ref() {
  static const RefTables t;
  return t;
}

// Key schedule as bytes, 16 per round key.
ByteArray RefSchedule(const ByteArray& key) {
  // Counted in 32-bit words: a 16-byte key has nk = 4, 10 rounds and 44 words; a 32-byte key has
  // nk = 8, 14 rounds and 60 words.
  const size_t nk = key.size() / 4, nr = nk + 6, total = 4 * (nr + 1);
  ByteArray w(4 * total);
  std::memcpy(w.data(), key.data(), key.size());
  // Doubled in the field after each use, not as an integer: after 0x80 comes 0x1B, which a 16-byte
  // key reaches in its ninth step.
  uint8_t rcon = 1;
  for (size_t i = nk; i < total; ++i) {
    uint8_t t[4];
    std::memcpy(t, &w[4 * (i - 1)], 4);
    if (i % nk == 0) {
      // The rotation is folded into the substitutions below, so the first byte is kept for t[3]
      // before t[0] is overwritten.
      const uint8_t t0 = t[0];
      t[0] = uint8_t(Ref().S[t[1]] ^ rcon);
      t[1] = Ref().S[t[2]];
      t[2] = Ref().S[t[3]];
      t[3] = Ref().S[t0];
      rcon = Mul(rcon, 2);
    } else if (nk == 8 && i % nk == 4) {
      // Only 32-byte keys get this extra substitution halfway through each group of eight words,
      // with no rotation and no round constant.
      for (auto& b : t) b = Ref().S[b];
    }
    for (int j = 0; j < 4; ++j) w[4 * i + size_t(j)] = uint8_t(w[4 * (i - nk) + size_t(j)] ^ t[j]);
  }
  return w;
}

// Encrypts s in place and expands the key again on each call. The state is held column by column,
// so row r of column c is byte 4 * c + r.
void RefEncrypt(const ByteArray& key, uint8_t s[16]) {
  const ByteArray w = RefSchedule(key);
  const size_t nr = key.size() / 4 + 6;
  for (int i = 0; i < 16; ++i) s[i] ^= w[size_t(i)];
  for (size_t r = 1; r <= nr; ++r) {
    uint8_t t[16];
    // Substitution and row shift in one pass: row r comes from r columns further on, so t[1] is
    // taken from s[5].
    for (int c = 0; c < 4; ++c)
      for (int row = 0; row < 4; ++row) t[4 * c + row] = Ref().S[s[4 * ((c + row) % 4) + row]];
    // The last round leaves out the column mixing.
    if (r < nr) {
      for (int c = 0; c < 4; ++c) {
        const uint8_t* a = t + 4 * c;
        // Each mixed byte needs all four old bytes of its column, so the new column is built aside
        // and copied back.
        uint8_t m[4];
        for (int row = 0; row < 4; ++row)
          m[row] = uint8_t(Mul(a[row], 2) ^ Mul(a[(row + 1) % 4], 3) ^ a[(row + 2) % 4] ^ a[(row + 3) % 4]);
        std::memcpy(t + 4 * c, m, 4);
      }
    }
    for (int i = 0; i < 16; ++i) s[i] = uint8_t(t[i] ^ w[16 * r + size_t(i)]);
  }
}

// ---- the paths -------------------------------------------------------------------

// The schedule words of one key as bytes, through the library's expansion.
ByteArray Schedule(const ByteArray& key, bool invert, uint32_t* words, int& rounds) {
  // The caller's words array must hold the largest schedule; the callers here pass 64 words, and
  // 14 rounds use 60.
  size_t n;
  if (key.size() == 16) {
    TAESKeySchedule128 k;
    AESExpandKey128(key.data(), k);
    // The block decryption routines take this converted schedule, not the one made for encryption.
    if (invert) AESInvertKey128(k);
    std::memcpy(words, k.W, n = sizeof k.W), rounds = 10;
  } else if (key.size() == 24) {
    TAESKeySchedule192 k;
    AESExpandKey192(key.data(), k);
    if (invert) AESInvertKey192(k);
    std::memcpy(words, k.W, n = sizeof k.W), rounds = 12;
  } else {
    TAESKeySchedule256 k;
    AESExpandKey256(key.data(), k);
    if (invert) AESInvertKey256(k);
    std::memcpy(words, k.W, n = sizeof k.W), rounds = 14;
  }
  // Storing each word with its low byte first restores the byte order of the key, so the result
  // can be compared directly with RefSchedule.
  ByteArray out(16 * size_t(rounds + 1));
  for (size_t i = 0; i < out.size() / 4; ++i) StoreLE32(out.data() + 4 * i, words[i]);
  (void)n;
  return out;
}

// One block through the single-block routine of the given form.
void Single(bool ni, bool decrypt, const uint32_t* w, int rounds, uint8_t b[16]) {
  // The round count selects which of the three records is filled and used. The copy takes a whole
  // record, so w must come from Schedule() with the same round count, and from its inverted form
  // when decrypting.
  uint32_t s[4];
  AESBlockToWords(b, s[0], s[1], s[2], s[3]);
  TAESKeySchedule128 k128;
  TAESKeySchedule192 k192;
  TAESKeySchedule256 k256;
  if (rounds == 10) {
    std::memcpy(k128.W, w, sizeof k128.W);
    if (decrypt) ni ? AESNIDecrypt128(s[0], s[1], s[2], s[3], k128) : AESDecrypt128(s[0], s[1], s[2], s[3], k128);
    else ni ? AESNIEncrypt128(s[0], s[1], s[2], s[3], k128) : AESEncrypt128(s[0], s[1], s[2], s[3], k128);
  } else if (rounds == 12) {
    std::memcpy(k192.W, w, sizeof k192.W);
    if (decrypt) ni ? AESNIDecrypt192(s[0], s[1], s[2], s[3], k192) : AESDecrypt192(s[0], s[1], s[2], s[3], k192);
    else ni ? AESNIEncrypt192(s[0], s[1], s[2], s[3], k192) : AESEncrypt192(s[0], s[1], s[2], s[3], k192);
  } else {
    std::memcpy(k256.W, w, sizeof k256.W);
    if (decrypt) ni ? AESNIDecrypt256(s[0], s[1], s[2], s[3], k256) : AESDecrypt256(s[0], s[1], s[2], s[3], k256);
    else ni ? AESNIEncrypt256(s[0], s[1], s[2], s[3], k256) : AESEncrypt256(s[0], s[1], s[2], s[3], k256);
  }
  AESWordsToBlock(s[0], s[1], s[2], s[3], b);
}

// Stops at the terminator or before a lone last digit. The second character is looked at only when
// the first is not the terminator, so nothing past the end is read.
ByteArray Hex(const char* h) {
  ByteArray r;
  for (size_t i = 0; h[i] && h[i + 1]; i += 2) r.push_back(uint8_t(std::stoi(std::string(h + i, 2), nullptr, 16)));
  return r;
}

// The two entries differ only in the AES-NI bit, which decides how the key is expanded.
const test::CpuPath kExpansionPaths[] = {
    {"aeskeygenassist", 1u << cfAESNI, 0},
    {"bitsliced", 0, 1u << cfAESNI},
};

// Checks every path for one key against the reference, on the given blocks
// (a whole number of 16-byte blocks, up to 9 to cover the eight-wide kernel
// and the four-wide portable form with their tails).
void CheckKey(const ByteArray& key, const ByteArray& plain, const ByteArray* expected) {
  ByteArray ref = plain;
  for (size_t off = 0; off < ref.size(); off += 16) RefEncrypt(key, ref.data() + off);
  if (expected) {
    // If the reference misses a published vector, nothing compared with it below would mean
    // anything, so the check stops here.
    ASSERT_EQ(ref, *expected) << "reference";
  }
  const ByteArray refSchedule = RefSchedule(key);
  test::ForEachCpuPath(kExpansionPaths, [&](const char* path) {
    SCOPED_TRACE(std::string(path) + " key " + std::to_string(key.size()));
    uint32_t enc[64], dec[64];
    int rounds = 0;
    EXPECT_EQ(Schedule(key, false, enc, rounds), refSchedule);
    // The inverted schedule is not compared with a reference of its own; it is proved by the
    // decryptions below restoring the plaintext.
    Schedule(key, true, dec, rounds);
    for (bool ni : {false, true}) {
      if (ni && !AESNISupported()) continue;
      SCOPED_TRACE(ni ? "processor form" : "portable form");
      ByteArray c = plain;
      for (size_t off = 0; off < c.size(); off += 16) Single(ni, false, enc, rounds, c.data() + off);
      EXPECT_EQ(c, ref);
      // Continues on the ciphertext in c, so the portable or processor form has to undo its own
      // encryption.
      for (size_t off = 0; off < c.size(); off += 16) Single(ni, true, dec, rounds, c.data() + off);
      EXPECT_EQ(c, plain);
    }
    ByteArray m(plain.size());
    AESEncryptBlocks(enc, rounds, plain.data(), m.data(), plain.size() / 16);
    EXPECT_EQ(m, ref) << "multi-block";
    // Runs in place, while the encryption above used two buffers, so both ways of calling are
    // covered.
    AESDecryptBlocks(dec, rounds, m.data(), m.data(), m.size() / 16);
    EXPECT_EQ(m, plain) << "multi-block";
    // The engines of the factory (portable and processor choice) and the
    // keyed context the callers outside the engines use.
    for (uint8_t choice : {uint8_t(2), uint8_t(1)}) {
      // Choice 1 needs AES-NI and is passed over when the feature is absent or masked.
      if (choice == 1 && !CpuHas(cfAESNI)) continue;
      TElBuiltInSymmetricCryptoFactory factory(choice);
      auto e = factory.CreateInstance(int32_t(0x7005 + (key.size() - 16) / 8), SYM_MODE_ECB);
      TElBuiltInSymmetricCryptoKey k(nullptr);
      k.SetValue(key);
      e->SetKey(&k);
      // Without padding the output has the length of the input, which the in-place call and the
      // comparison rely on.
      e->SetPadding(SYM_PADDING_NONE);
      e->InitializeEncryption();
      ByteArray x = plain;
      e->ECBCryptInPlace(true, x.data(), x.size());
      EXPECT_EQ(x, ref) << "engine " << int(choice);
    }
    // Each keyed context is made for one direction, so the round trip needs two.
    TElKeyedAESEngine ke = MakeKeyedAESEngine(key, SYM_MODE_ECB, true);
    TElKeyedAESEngine kd = MakeKeyedAESEngine(key, SYM_MODE_ECB, false);
    ByteArray x = plain;
    ke.Engine->ECBCryptInPlace(true, x.data(), x.size());
    EXPECT_EQ(x, ref) << "keyed engine";
    kd.Engine->ECBCryptInPlace(false, x.data(), x.size());
    EXPECT_EQ(x, plain) << "keyed engine";
  });
}

TEST(AesPaths, Fips197Examples) {
  // Appendix A: the last word of each expansion.
  struct {
    const char* Key;
    const char* LastWord;
  } expansions[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "b6630ca6"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "01002202"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "706c631e"},
  };
  for (const auto& t : expansions) {
    const ByteArray key = Hex(t.Key);
    test::ForEachCpuPath(kExpansionPaths, [&](const char* path) {
      uint32_t w[64];
      int rounds = 0;
      const ByteArray s = Schedule(key, false, w, rounds);
      // In the expansion each word depends on earlier ones, so an error in an early step normally
      // reaches this last word.
      EXPECT_EQ(ByteArray(s.end() - 4, s.end()), Hex(t.LastWord)) << path << " " << t.Key;
    });
  }
  // Appendix C: the example vectors.
  struct {
    const char* Key;
    const char* Cipher;
  } blocks[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& t : blocks) {
    const ByteArray expected = Hex(t.Cipher);
    CheckKey(Hex(t.Key), Hex("00112233445566778899aabbccddeeff"), &expected);
  }
}

TEST(AesPaths, RandomKeysAndBlocks) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    // Key lengths rotate with the seed, and the block count runs from 1 to 9: seed 8 gives a
    // 32-byte key with nine blocks, one more than the eight-wide kernel takes.
    const ByteArray key = test::RandomBytes(16 + 8 * (seed % 3), seed);
    const ByteArray plain = test::RandomBytes(16 * (1 + seed % 9), 1000 + seed);
    CheckKey(key, plain, nullptr);
  }
}

// The single-block routines and the key records are the engines' tools:
// every other caller with a key (session tickets, UMAC, the store's session
// ciphers, ...) asks the engine factory for a context instead.
TEST(AesPaths, SecretKeyCallersUseTheEngines) {
  // Matched as plain substrings, so AESNIEncrypt also covers its 128, 192 and 256 forms. A mention
  // in a comment or a string counts as a use too.
  static const char* const kRoutines[] = {"AESEncrypt128", "AESEncrypt192", "AESEncrypt256", "AESDecrypt128",
                                          "AESDecrypt192", "AESDecrypt256", "AESNIEncrypt", "AESNIDecrypt",
                                          "AESEncryptBlock128"};
  const std::string root = OVIK_SOURCE_DIR;
  size_t scanned = 0;
  // A new top-level source directory is scanned only once it is added to this list.
  for (const char* dir : {"rtl", "asn1", "names", "charsets", "crypto", "platform", "pki", "xml", "xmldoc", "net",
                          "online", "pdf", "containers", "keystores", "components", "ui", "app"}) {
    if (!std::filesystem::is_directory(root + "/" + dir)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root + "/" + dir)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      // The generic form uses forward slashes on every platform, which the prefix tests below
      // depend on.
      const std::string rel = std::filesystem::relative(e.path(), root).generic_string();
      if (rel.rfind("crypto/cipher/", 0) == 0 || rel.rfind("crypto/engines/", 0) == 0) continue;
      std::ifstream f(e.path());
      std::stringstream ss;
      ss << f.rdbuf();
      const std::string text = ss.str();
      ++scanned;
      for (const char* name : kRoutines)
        EXPECT_EQ(text.find(name), std::string::npos) << rel << " runs " << name << " itself";
    }
  }
  // Missing directories are skipped without an error, so a wrong root would scan nothing and pass;
  // this lower bound catches that.
  EXPECT_GT(scanned, 100u);
}

}  // namespace
}  // namespace ovik

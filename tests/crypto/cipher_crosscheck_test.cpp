// Block ciphers, RC4, ChaCha20, Poly1305 and the AEAD against openssl enc /
// openssl mac (legacy provider where needed) and python3-cryptography, in
// process with the processor forms on and off, and through the test driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include "crypto/cipher/chacha20.h"
#include "crypto/cipher/rc2.h"
#include "crypto/cipher/rc4.h"
#include "hash_test_support.h"

namespace ovik {

// Runs openssl and python3 as child processes over random data kept in temp files, and compares
// their output with what the library's ciphers give in process. Keys travel on the command line in
// hex, data through the file, and results come back on standard output. CipherEcb is defined in
// cipher_kat_test.cpp, outside that file's unnamed namespace, so both files must be linked into
// one test program. When the probe executable is present, the block, ChaCha20 and Poly1305 inputs
// also go through it and must match the same reference.
ByteArray CipherEcb(const std::string& alg, ByteSpan key, ByteSpan in, bool decrypt);

namespace cipher_crosscheck_test {
namespace {

// -nopad keeps the output exactly as long as the input, which the byte-for-byte comparisons need.
// Naming the legacy provider turns off the automatic loading of the default one, so both are
// named. The trailing space lets callers append the cipher option directly.
const std::string kOpenssl = "openssl enc -provider default -provider legacy -nopad -nosalt ";

ByteArray RunBinary(const std::string& cmd) { return BytesOf(test::RunCommand(cmd + " 2>/dev/null")); }

struct BlockCase {
  const char* Alg;      // driver name
  const char* Openssl;  // openssl cipher name
  size_t KeyLen;
  size_t BlockLen;
};

// Key and block lengths are in bytes. The 16-byte des-ede key is the two-key form, in which the
// first 8 bytes also serve as the third key.
const BlockCase kBlockCases[] = {
    {"aes", "aes-128-ecb", 16, 16},           {"aes", "aes-192-ecb", 24, 16},
    {"aes", "aes-256-ecb", 32, 16},           {"camellia", "camellia-128-ecb", 16, 16},
    {"camellia", "camellia-192-ecb", 24, 16}, {"camellia", "camellia-256-ecb", 32, 16},
    {"des", "des-ecb", 8, 8},                 {"des3", "des-ede3-ecb", 24, 8},
    {"des3", "des-ede-ecb", 16, 8},           {"rc2", "rc2-ecb", 16, 8},
};

// Without an executable at that path the probe checks are skipped silently, and the in-process
// comparisons still run.
bool HaveProbe() { return access(OVIK_PROBE_PATH, X_OK) == 0; }

TEST(CipherCrossCheck, BlockCiphersAgreeWithOpenssl) {
  // Incremented before each use, so every key and plaintext has its own seed: 101 and 102 in the
  // first round, 103 and 104 in the next.
  uint32_t seed = 100;
  for (const auto& c : kBlockCases) {
    // One block, one more than a group of eight, and 70 = 8 * 8 + 6, so a form that works on eight
    // blocks at once also has to handle its remainder.
    for (size_t blocks : {1, 9, 70}) {
      ByteArray key = test::RandomBytes(c.KeyLen, ++seed), pt = test::RandomBytes(blocks * c.BlockLen, ++seed);
      std::string path = test::WriteTempFile(pt, std::string("blk_") + c.Openssl);
      ByteArray want = RunBinary(kOpenssl + "-" + c.Openssl + " -K " + BinaryToHexLower(key) + " -in " + path);
      // Stops here when openssl produced nothing or too little, before its output is used as
      // ciphertext below.
      ASSERT_EQ(want.size(), pt.size()) << c.Openssl;
      test::ForEachCpuMode([&](const char* mode) {
        EXPECT_EQ(CipherEcb(c.Alg, key, pt, false), want) << c.Openssl << " " << mode;
        // Decrypts openssl's ciphertext and not our own, so matching errors in the two directions
        // cannot cancel out.
        EXPECT_EQ(CipherEcb(c.Alg, key, want, true), pt) << c.Openssl << " " << mode;
      });
      if (HaveProbe()) {
        std::string probe = std::string(OVIK_PROBE_PATH) + " block " + c.Alg + " " + BinaryToHexLower(key);
        EXPECT_EQ(RunBinary(probe + " enc < " + path), want) << c.Openssl;
        std::string cpath = test::WriteTempFile(want, std::string("blkc_") + c.Openssl);
        EXPECT_EQ(RunBinary(probe + " dec < " + cpath), pt) << c.Openssl;
        // The variable is set in front of the command, so it applies to that child process only
        // and leaves this one's processor mode alone.
        EXPECT_EQ(RunBinary("OVIK_CPU_PORTABLE=1 " + probe + " dec < " + cpath), pt) << c.Openssl;
      }
    }
  }
}

// RC2 with 40 and 64-bit keys (effective bits = key bits), through CBC with
// a zero IV, which is what openssl offers for those key sizes.
TEST(CipherCrossCheck, RC2ShortKeysAgreeWithOpenssl) {
  for (auto [name, len] : {std::pair{"rc2-40-cbc", size_t(5)}, std::pair{"rc2-64-cbc", size_t(8)}}) {
    ByteArray key = test::RandomBytes(len, uint32_t(len)), pt = test::RandomBytes(64, 77);
    std::string path = test::WriteTempFile(pt, name);
    ByteArray want = RunBinary(kOpenssl + "-" + std::string(name) + " -K " + BinaryToHexLower(key) +
                               " -iv 0000000000000000 -in " + path);
    TRC2KeySchedule ks;
    RC2ExpandKey(key, ks);
    ByteArray got(pt.size());
    // The chaining value, zero at first like the IV given to openssl. After each call it holds the
    // ciphertext just made, which the next block is XORed into.
    uint32_t c0 = 0, c1 = 0;
    for (size_t off = 0; off < pt.size(); off += 8) {
      c0 ^= LoadLE32(pt.data() + off);
      c1 ^= LoadLE32(pt.data() + off + 4);
      RC2EncryptBlock(c0, c1, ks);
      StoreLE32(got.data() + off, c0);
      StoreLE32(got.data() + off + 4, c1);
    }
    EXPECT_EQ(got, want) << name;
  }
}

TEST(CipherCrossCheck, RC4AgreesWithOpenssl) {
  for (auto [name, len] : {std::pair{"rc4", size_t(16)}, std::pair{"rc4-40", size_t(5)}}) {
    ByteArray key = test::RandomBytes(len, 5), pt = test::RandomBytes(1000, 6);
    std::string path = test::WriteTempFile(pt, name);
    ByteArray want = RunBinary(kOpenssl + "-" + std::string(name) + " -K " + BinaryToHexLower(key) + " -in " + path);
    TRC4Context c;
    RC4Initialize(c, key);
    ByteArray got(pt.size());
    // Split at 333 bytes, which is no multiple of a word, so the second call must resume the
    // keystream exactly where the first one stopped.
    RC4Encrypt(c, pt.data(), got.data(), 333);
    RC4Encrypt(c, pt.data() + 333, got.data() + 333, pt.size() - 333);
    EXPECT_EQ(got, want) << name;
  }
}

TEST(CipherCrossCheck, ChaCha20AndPoly1305AgreeWithOpenssl) {
  for (size_t n : {0, 1, 63, 64, 65, 1000}) {
    ByteArray key = test::RandomBytes(32, uint32_t(n) + 1), nonce = test::RandomBytes(12, uint32_t(n) + 2);
    ByteArray pt = test::RandomBytes(n, uint32_t(n) + 3);
    // The 65-byte case starts at the last counter value, so its second block wraps to 0. The
    // others start at n * 7, for example 441 for 63 bytes.
    uint32_t counter = n == 65 ? 0xFFFFFFFFu : uint32_t(n * 7);
    // The 16-byte IV openssl takes is the counter as 4 little-endian bytes followed by the 12-byte
    // nonce.
    ByteArray iv(4);
    StoreLE32(iv.data(), counter);
    iv.insert(iv.end(), nonce.begin(), nonce.end());
    std::string path = test::WriteTempFile(pt, "chacha");
    ByteArray want = RunBinary(kOpenssl + "-chacha20 -K " + BinaryToHexLower(key) + " -iv " + BinaryToHexLower(iv) +
                               " -in " + path);
    ByteArray got;
    ChaCha20Encrypt(got, key, nonce, counter, pt, pt.size());
    if (n != 65) {  // openssl carries a wrapped counter into the nonce
      EXPECT_EQ(got, want) << n;
    }
    if (HaveProbe() && n != 65) {
      EXPECT_EQ(RunBinary(std::string(OVIK_PROBE_PATH) + " chacha20 " + BinaryToHexLower(key) + " " +
                          BinaryToHexLower(nonce) + " " + std::to_string(counter) + " < " + path),
                want);
    }
    std::string tagWant = test::RunCommand("openssl mac -macopt hexkey:" + BinaryToHexLower(key) + " -in " + path +
                                           " Poly1305 2>/dev/null");
    while (!tagWant.empty() && (tagWant.back() == '\n' || tagWant.back() == '\r')) tagWant.pop_back();
    // openssl prints the tag in upper case, while BinaryToHexLower and the probe give lower case.
    for (auto& ch : tagWant) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    TPoly1305Tag tag;
    Poly1305MAC(tag, key, pt);
    EXPECT_EQ(BinaryToHexLower(tag), tagWant) << n;
    if (HaveProbe()) {
      EXPECT_EQ(test::RunCommand(std::string(OVIK_PROBE_PATH) + " poly1305 " + BinaryToHexLower(key) + " < " + path),
                tagWant + "\n");
    }
  }
}

TEST(CipherCrossCheck, AeadAgreesWithPythonCryptography) {
  // Pairs of plaintext and associated data lengths: both empty, both a whole 16-byte block, both
  // needing padding (100 takes 12 bytes, 13 takes 3), and a long text without associated data.
  for (auto [n, a] : {std::pair{size_t(0), size_t(0)}, std::pair{size_t(16), size_t(16)},
                      std::pair{size_t(100), size_t(13)}, std::pair{size_t(1000), size_t(0)}}) {
    ByteArray key = test::RandomBytes(32, uint32_t(n + 9)), nonce = test::RandomBytes(12, uint32_t(n + 8));
    ByteArray pt = test::RandomBytes(n, uint32_t(n + 7)), aad = test::RandomBytes(a, uint32_t(n + 6));
    std::string path = test::WriteTempFile(pt, "aead");
    // The associated data is quoted so that an empty value still arrives as an argument and the
    // path stays at argv[4].
    std::string py = "/usr/bin/python3 -c \"import sys;from cryptography.hazmat.primitives.ciphers.aead import "
                     "ChaCha20Poly1305 as C;b=bytes.fromhex;sys.stdout.write(C(b(sys.argv[1])).encrypt(b(sys.argv[2]),"
                     "open(sys.argv[4],'rb').read(),b(sys.argv[3]) or None).hex())\" " +
                     BinaryToHexLower(key) + " " + BinaryToHexLower(nonce) + " '" + BinaryToHexLower(aad) + "' " + path;
    std::string want = test::RunCommand(py + " 2>/dev/null");
    ByteArray ct;
    TPoly1305Tag tag;
    AEADChaCha20Poly1305Encrypt(ct, key, nonce, pt, pt.size(), aad, 0, tag);
    // The python call returns the ciphertext with the tag appended, hence the joined comparison.
    EXPECT_EQ(BinaryToHexLower(ct) + BinaryToHexLower(tag), want) << n;
  }
}

}  // namespace
}  // namespace cipher_crosscheck_test
}  // namespace ovik

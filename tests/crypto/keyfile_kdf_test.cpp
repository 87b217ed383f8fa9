// Password-based key derivation: PBKDF2 known answers, PBKDF2 and the PKCS#12
// derivation against openssl, password octets and iteration-count limits.
#include <gtest/gtest.h>

#include <chrono>

#include "crypto/keyfile/keyfile_errors.h"
#include "crypto/keyfile/password_kdf.h"
#include "crypto/keyfile/pkcs12_pbe.h"
#include "hash_test_support.h"
#include "rtl/text.h"
#include "support/cpu_time.h"

namespace ovik::test {
namespace keyfile_kdf_test {
namespace {

// "\0" in the vector text stands for a zero byte.
ByteArray VecText(const std::string& s) { return BytesOf(StringReplaceAll(s, "\\0", std::string(1, '\0'))); }

ByteArray Plain(const SecureBytes& s) { return ByteArray(s.begin(), s.end()); }

// openssl kdf output "AA:BB:..." as bytes.
ByteArray OpensslKdf(const std::string& args) {
  std::string out = RunCommand("openssl kdf " + args + " 2>/dev/null");
  std::string hex;
  for (char c : out)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
  return HexToBinary(hex);
}

TEST(KeyfileKdf, Pbkdf2KnownAnswers) {
  auto records = ReadVecFile("keyfile/pbkdf2.vec");
  ASSERT_EQ(records.size(), 5u);
  for (const VecRecord& r : records) {
    SCOPED_TRACE(r.Line);
    SecureBytes out = PBKDF2(0x7301, VecText(r.Get("Password")), VecText(r.Get("Salt")),
                             std::stoi(r.Get("Count")), int32_t(r.Hex("Out").size()));
    EXPECT_EQ(Plain(out), r.Hex("Out"));
  }
}

struct DigestCase {
  const char* OpensslName;
  int32_t Digest;
  int32_t HMAC;
};
const DigestCase kDigests[] = {
    {"SHA1", 0x7101, 0x7301},   {"SHA256", 0x7104, 0x7303},   {"SHA384", 0x7105, 0x7304},
    {"SHA512", 0x7106, 0x7305}, {"SHA3-256", 0x7112, 0x7318}, {"SHA3-512", 0x7111, 0x731A},
};

TEST(KeyfileKdf, Pbkdf2MatchesOpenssl) {
  ByteArray pass = BytesOf("\xC5\xA0ifra correct horse"), salt = RandomBytes(16, 7);
  for (const DigestCase& d : kDigests) {
    // Lengths below, at and above one PRF block exercise the block counter.
    for (int32_t len : {7, 32, 65}) {
      SCOPED_TRACE(std::string(d.OpensslName) + " " + std::to_string(len));
      ByteArray theirs = OpensslKdf("-keylen " + std::to_string(len) + " -kdfopt digest:" + d.OpensslName +
                                    " -kdfopt hexpass:" + BinaryToHexLower(pass) + " -kdfopt hexsalt:" +
                                    BinaryToHexLower(salt) + " -kdfopt iter:1000 PBKDF2");
      ASSERT_EQ(theirs.size(), size_t(len));
      EXPECT_EQ(Plain(PBKDF2(d.HMAC, pass, salt, 1000, len)), theirs);
    }
  }
}

TEST(KeyfileKdf, Pkcs12MatchesOpenssl) {
  SecureBytes pw = PKCS12PasswordBytes("\xC5\xA0ifra");  // Š is one UTF-16 unit
  ByteArray salt = RandomBytes(8, 9);
  for (const DigestCase& d : kDigests) {
    for (uint8_t id : {1, 2, 3}) {
      // 24 bytes from SHA-1 needs a second block, after I has been updated.
      for (int32_t len : {8, 24, 70}) {
        SCOPED_TRACE(std::string(d.OpensslName) + " id " + std::to_string(id) + " len " + std::to_string(len));
        ByteArray theirs = OpensslKdf("-keylen " + std::to_string(len) + " -kdfopt digest:" + d.OpensslName +
                                      " -kdfopt hexpass:" + BinaryToHexLower(pw) + " -kdfopt hexsalt:" +
                                      BinaryToHexLower(salt) + " -kdfopt iter:2048 -kdfopt id:" +
                                      std::to_string(id) + " PKCS12KDF");
        ASSERT_EQ(theirs.size(), size_t(len));
        EXPECT_EQ(Plain(PKCS12DeriveKey(id, d.Digest, pw, salt, 2048, len)), theirs);
      }
    }
  }
}

TEST(KeyfileKdf, PasswordOctets) {
  EXPECT_EQ(Plain(PKCS12PasswordBytes("abc")), HexToBinary("0061006200630000"));
  // A character past the BMP becomes a surrogate pair.
  EXPECT_EQ(Plain(PKCS12PasswordBytes("\xF0\x9F\x94\x91")), HexToBinary("d83ddd110000"));
  EXPECT_TRUE(PKCS12PasswordBytes("").empty());
  // UTF-8 first; the low-byte form only where it differs.
  auto ascii = PasswordCandidates("secret");
  ASSERT_EQ(ascii.size(), 1u);
  auto other = PasswordCandidates("\xC5\xA0ifra");
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(Plain(other[0]), HexToBinary("c5a069667261"));
  EXPECT_EQ(Plain(other[1]), HexToBinary("6069667261"));
}

TEST(KeyfileKdf, Pkcs12EmptyPasswordForms) {
  ByteArray salt = HexToBinary("0102030405060708");
  SecureBytes none = PKCS12DeriveKey(1, 0x7101, {}, salt, 1, 20, epfNoBytes);
  SecureBytes term = PKCS12DeriveKey(1, 0x7101, {}, salt, 1, 20, epfTerminator);
  // The terminator form is the derivation over the two zero bytes.
  ByteArray zeros(2, 0);
  EXPECT_EQ(Plain(term), Plain(PKCS12DeriveKey(1, 0x7101, zeros, salt, 1, 20)));
  EXPECT_NE(Plain(none), Plain(term));
  EXPECT_EQ(Plain(none), OpensslKdf("-keylen 20 -kdfopt digest:SHA1 -kdfopt hexpass: -kdfopt hexsalt:0102030405060708 "
                                    "-kdfopt iter:1 -kdfopt id:1 PKCS12KDF"));
}

// A count below 1 must never give a key (PBKDF2 would give zeros), and one
// from a hostile file must not hang the reader.
TEST(KeyfileKdf, IterationCountsOutsideTheRangeAreRefusedQuickly) {
  ByteArray pw = BytesOf("pw"), salt = BytesOf("saltsalt");
  double start = ovik_test::ThreadCpuSeconds();
  for (int32_t count : {0, -1, -2147483647 - 1, MaxPBEIterationCount + 1, 16777216, 2147483647}) {
    SCOPED_TRACE(count);
    EXPECT_THROW(PBKDF2(0x7303, pw, salt, count, 32), EElPKCS5InvalidParameterError);
    EXPECT_THROW(PBKDF1(0x7101, pw, salt, count, 16), EElPKCS5InvalidParameterError);
    EXPECT_THROW(PKCS12DeriveKey(1, 0x7101, pw, salt, count, 24), EElPKCS5InvalidParameterError);
  }
  EXPECT_LT(ovik_test::ThreadCpuSeconds() - start, 1.0) << "processor seconds";
  EXPECT_EQ(PBKDF2(0x7303, pw, salt, 1, 32).size(), 32u);
}

TEST(KeyfileKdf, Pkcs12IterationCountContent) {
  struct Case {
    const char* Hex;
    int32_t Count;  // 0: refused
  } cases[] = {
      {"01", 1}, {"0800", 2048}, {"00ff", 255}, {"0098967f", 9999999}, {"00989680", 10000000},
      {"00989681", 0}, {"00", 0}, {"ff", 0}, {"0001", 0}, {"", 0}, {"0100000000", 0}, {"7fffffff", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Hex);
    int32_t v = 0;
    EXPECT_EQ(ReadPKCS12IterationCount(HexToBinary(c.Hex), v), c.Count != 0);
    if (c.Count) { EXPECT_EQ(v, c.Count); }
    if (c.Count) { EXPECT_EQ(BinaryToHexLower(WritePKCS12IterationCount(c.Count)), c.Hex); }
  }
}

}  // namespace
}  // namespace keyfile_kdf_test
}  // namespace ovik::test

// PEM blocks: layout, encrypted blocks from and for openssl, padding and
// password checks, header-line forms.
#include <gtest/gtest.h>

#include "crypto/keyfile/cipher_call.h"
#include "crypto/keyfile/password_kdf.h"
#include "crypto/keyfile/pem.h"
#include "crypto/rsa/rsa_der.h"
#include "hash_test_support.h"
#include "keyfile_support.h"
#include "rtl/text.h"

namespace ovik::test {
namespace {

std::string Encode(ByteSpan data, const std::string& label, int32_t alg, TSBSymmetricCryptoMode mode,
                   const std::string& pw) {
  return StringOf(PEMEncodeBytes(data, label, alg, mode, pw));
}

int32_t Decode(const std::string& text, const std::string& pw, SecureBytes* out = nullptr) {
  SecureBytes o;
  std::string label;
  int32_t r = PEMDecodeBytes(BytesOf(text), pw, o, label);
  if (out) *out = o;
  return r;
}

ByteArray RsaDer() {
  SecureBytes der;
  std::string label;
  EXPECT_EQ(PEMDecodeBytes(KeyfileFixture("rsa_trad_plain.pem"), "", der, label), 0);
  EXPECT_EQ(label, "RSA PRIVATE KEY");
  return ByteArray(der.begin(), der.end());
}

// An encrypted block of chosen plaintext, padding left to the caller, keyed
// from the given password octets.
std::string HandMadeBlock(ByteSpan plain, ByteSpan pwBytes, const char* name = "AES-256-CBC") {
  ByteArray iv = RandomBytes(16, 5);
  SecureBytes key = PEMDeriveKey(pwBytes, iv, 32);
  SecureBytes ct = keyfile::RunCipher(0x7007, cmCBC, key, iv, 0, true, plain);
  return "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: " + std::string(name) + "," +
         BinaryToHex(iv) + "\n\n" + Base64Encode(ByteArray(ct.begin(), ct.end())) +
         "\n-----END RSA PRIVATE KEY-----\n";
}

TEST(KeyfilePem, PlainBlockLayout) {
  EXPECT_EQ(Encode({}, "X", 0x700A, cmCBC, ""), "-----BEGIN X-----\r\n\r\n-----END X-----\r\n");
  std::string one = Encode(ByteArray(48, 1), "X", 0x700A, cmCBC, "");
  EXPECT_EQ(one, "-----BEGIN X-----\r\n" + Base64Encode(ByteArray(48, 1)) + "\r\n-----END X-----\r\n");
  std::string two = Encode(ByteArray(49, 1), "X", 0x700A, cmCBC, "");
  EXPECT_NE(two.find(Base64Encode(ByteArray(48, 1)) + "\r\nAQ==\r\n-----END X-----"), std::string::npos);
  // Text before the block is skipped; the first of two blocks is read.
  SecureBytes out;
  std::string label;
  std::string both = "note\r\n" + one + Encode(ByteArray(3, 2), "Y", 0x700A, cmCBC, "");
  ASSERT_EQ(PEMDecodeBytes(BytesOf(both), "", out, label), 0);
  EXPECT_EQ(label, "X");
  EXPECT_EQ(ByteArray(out.begin(), out.end()), ByteArray(48, 1));
}

TEST(KeyfilePem, SizeProtocolAndCodes) {
  std::string block = Encode(ByteArray(10, 7), "K", 0x700A, cmCBC, "");
  int32_t size = 0;
  std::string label;
  EXPECT_EQ(PEMDecode(block.data(), int32_t(block.size()), nullptr, "", size, label), PEM_DECODE_RESULT_NOT_ENOUGH_SPACE);
  EXPECT_EQ(size, 10);
  ByteArray buf(static_cast<size_t>(size));
  EXPECT_EQ(PEMDecode(block.data(), int32_t(block.size()), buf.data(), "", size, label), 0);
  EXPECT_EQ(buf, ByteArray(10, 7));
  int32_t encSize = 0;
  EXPECT_FALSE(PEMEncode(buf.data(), 10, nullptr, encSize, "K", 0x7007, "pw"));
  EXPECT_GT(encSize, 0);
  ByteArray enc(static_cast<size_t>(encSize));
  EXPECT_TRUE(PEMEncode(buf.data(), 10, enc.data(), encSize, "K", 0x7007, "pw"));
  encSize = 0;
  EXPECT_FALSE(PEMEncode(buf.data(), 10, nullptr, encSize, "K", 0x7005, cmCFB, "pw"));  // CFB is triple DES only
  EXPECT_EQ(encSize, 0);

  std::string trad = KeyfileText("rsa_trad_aes256.pem");
  EXPECT_EQ(Decode(StringReplaceAll(trad, "AES-256-CBC", "AES-256-XTS"), "pw"), PEM_DECODE_RESULT_UNKNOWN_CIPHER);
  EXPECT_EQ(Decode(StringReplaceAll(trad, "DEK-Info", "DEK-Inf0"), "pw"), PEM_DECODE_RESULT_INVALID_FORMAT);
  EXPECT_EQ(Decode(StringReplaceAll(trad, "-----END", "----END"), "pw"), PEM_DECODE_RESULT_INVALID_FORMAT);
  EXPECT_EQ(Decode("no block here", ""), PEM_DECODE_RESULT_INVALID_FORMAT);
  EXPECT_THROW(RaisePEMError(PEM_DECODE_RESULT_INVALID_PASSPHRASE), EElPEMError);
  EXPECT_NO_THROW(RaisePEMError(0));
}

// Keys written here open with openssl, in every cipher and both modes.
TEST(KeyfilePem, EncryptedBlocksOpenWithOpenssl) {
  ByteArray der = RsaDer();
  ByteArray pub = KeyfileFixture("rsa_pub.der");
  struct Case {
    int32_t Alg;
    TSBSymmetricCryptoMode Mode;
    const char* Name;
  } cases[] = {{0x7002, cmCBC, "DES-CBC"},        {0x7003, cmCBC, "DES-EDE3-CBC"},
               {0x7003, cmCFB, "DES-EDE3-CFB"},   {0x7005, cmCBC, "AES-128-CBC"},
               {0x7006, cmCBC, "AES-192-CBC"},    {0x7007, cmDefault, "AES-256-CBC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string text = Encode(der, "RSA PRIVATE KEY", c.Alg, c.Mode, "\xC5\xA0ifra");
    EXPECT_NE(text.find(std::string("DEK-Info: ") + c.Name + ","), std::string::npos);
    std::string path = WriteTempFile(BytesOf(text), std::string("pem_") + c.Name);
    std::string theirs = RunCommand("openssl pkey -provider legacy -provider default -in " + path +
                                    " -passin 'pass:\xC5\xA0ifra' -pubout -outform DER 2>/dev/null | xxd -p | tr -d '\\n'");
    EXPECT_EQ(theirs, BinaryToHexLower(pub));
    SecureBytes back;
    ASSERT_EQ(Decode(text, "\xC5\xA0ifra", &back), 0);
    EXPECT_EQ(ByteArray(back.begin(), back.end()), der);
  }
}

TEST(KeyfilePem, OpensslBlocksDecode) {
  ByteArray der = RsaDer();
  for (const char* name : {"rsa_trad_des3.pem", "rsa_trad_aes256.pem"}) {
    SCOPED_TRACE(name);
    SecureBytes out;
    ASSERT_EQ(Decode(KeyfileText(name), "pw", &out), 0);
    EXPECT_EQ(ByteArray(out.begin(), out.end()), der);
  }
  // openssl took the password's UTF-8 bytes.
  SecureBytes out;
  ASSERT_EQ(Decode(KeyfileText("rsa_trad_sifra.pem"), "\xC5\xA0ifra", &out), 0);
  EXPECT_EQ(ByteArray(out.begin(), out.end()), der);
}

TEST(KeyfilePem, HeaderLineForms) {
  ByteArray der = RsaDer();
  std::string trad = KeyfileText("rsa_trad_aes256.pem");
  size_t dek = trad.find("DEK-Info: AES-256-CBC,") + 22;
  std::string iv = trad.substr(dek, 32);
  struct Case {
    const char* What;
    std::string Text;
  } cases[] = {
      {"lower-case IV", StringReplaceAll(trad, iv, LowerCase(iv))},
      {"CR LF lines", StringReplaceAll(trad, "\n", "\r\n")},
      // DEK-Info not last: its line must not keep the CR.
      {"CR LF, DEK-Info not last",
       StringReplaceAll(StringReplaceAll(trad, iv + "\n", iv + "\nComment: made by openssl\n"), "\n", "\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    SecureBytes out;
    ASSERT_EQ(Decode(c.Text, "pw", &out), 0);
    EXPECT_EQ(ByteArray(out.begin(), out.end()), der);
  }
  EXPECT_EQ(Decode(StringReplaceAll(trad, iv, iv.substr(0, 30) + "G0"), "pw"), PEM_DECODE_RESULT_INVALID_FORMAT);
  EXPECT_EQ(Decode(StringReplaceAll(trad, iv, iv.substr(0, 30)), "pw"), PEM_DECODE_RESULT_INVALID_FORMAT);
}

// Every padding byte is checked: a last byte that alone looks like padding
// is not enough, and a count of 0 is no padding.
TEST(KeyfilePem, PaddingIsCheckedInFull) {
  ByteArray pw = BytesOf("pw");
  // A 30-byte SEQUENCE leaves two bytes to the block end.
  ByteArray seq = rsa_der::Seq({rsa_der::Tlv(0x04, ByteArray(26, 0x41))});
  ASSERT_EQ(seq.size(), 30u);
  ByteArray seq31 = rsa_der::Seq({rsa_der::Tlv(0x04, ByteArray(27, 0x41))});
  struct Case {
    const char* What;
    ByteArray Plain;
    int32_t Result;
  } cases[] = {
      {"good padding", [&] { ByteArray p = seq; p.insert(p.end(), {2, 2}); return p; }(), 0},
      {"last byte only", [&] { ByteArray p = seq; p.insert(p.end(), {7, 2}); return p; }(), 7426},
      {"count zero", [&] { ByteArray p = seq31; p.push_back(0); return p; }(), 7426},
      {"count above block", [&] { ByteArray p = seq; p.insert(p.end(), {17, 17}); return p; }(), 7426},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_EQ(c.Plain.size() % 16, 0u);
    EXPECT_EQ(Decode(HandMadeBlock(c.Plain, pw), "pw"), c.Result);
  }
}

TEST(KeyfilePem, WrongPasswordsAlwaysGiveIncorrectPassword) {
  ByteArray der = RsaDer();
  for (int32_t alg : {0x7007, 0x7003}) {
    std::string text = Encode(der, "RSA PRIVATE KEY", alg, cmCBC, "right");
    int wrong = 0;
    for (int i = 0; i < 1000; ++i)
      if (Decode(text, "wrong" + std::to_string(i)) != PEM_DECODE_RESULT_INVALID_PASSPHRASE) ++wrong;
    EXPECT_EQ(wrong, 0) << alg;
  }
}

// A block written with the low byte of each UTF-16 unit as password octets
// is read on the second try.
TEST(KeyfilePem, LowByteFormOfOlderFilesIsTried) {
  ByteArray der = RsaDer();
  ByteArray padded = der;
  size_t pad = 16 - der.size() % 16;
  padded.insert(padded.end(), pad, uint8_t(pad));
  SecureBytes old = PasswordToBytes("\xC5\xA0ifra", pweLowBytes);
  std::string text = HandMadeBlock(padded, old);
  SecureBytes out;
  ASSERT_EQ(Decode(text, "\xC5\xA0ifra", &out), 0);
  EXPECT_EQ(ByteArray(out.begin(), out.end()), der);
  EXPECT_EQ(Decode(text, "Sifra"), PEM_DECODE_RESULT_INVALID_PASSPHRASE);
}

TEST(KeyfilePem, Base64Tests) {
  struct Case {
    const char* Text;
    bool Base64;
  } cases[] = {
      {"", true},       {"QUJD\r\n", true}, {"QUI=\r\n", true}, {"QQ==", true},
      {"QQ=A", false},  {"Q===", false},    {"QU JD", false},   {"QU\tJD", false},
  };
  for (const Case& c : cases) {
    std::string t(c.Text);
    SCOPED_TRACE(t);
    EXPECT_EQ(IsBase64(t.data(), int32_t(t.size())), c.Base64);
    ByteArray wide = Utf8ToUtf16LE(t);
    EXPECT_EQ(IsBase64Unicode(wide.data(), int32_t(wide.size())), c.Base64);
  }
  std::string nul("QQ==\0", 5);
  EXPECT_TRUE(IsBase64(nul.data(), 5));
  std::string early("Q\0UJD", 5);
  EXPECT_FALSE(IsBase64(early.data(), 5));
  EXPECT_TRUE(HasPEMHeader("-----BEGIN X", 12));
  EXPECT_FALSE(HasPEMHeader("-----BEGIN ", 10));
}

}  // namespace
}  // namespace ovik::test

// The message encryptor and decryptor against openssl cms: our messages
// open with openssl, openssl's open with us, a changed GCM tag leaves no
// plaintext, and a size estimate keeps the chosen cipher.
#include "cms_test_util.h"
#include "asn1/oid_tables.h"
#include "pki/cms/message/message_encryptor.h"
#include "pki/cms/pkcs7/pkcs7_enveloped_data.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "pki/x509/crl_storage.h"
#include "rtl/streams.h"

namespace cms_test {
namespace {

using namespace ovik;

// Wraps generated documents in enveloped messages and opens them again, using the library and the
// openssl command line as each other's counterpart. The fixture loads one RSA recipient and puts
// it in two storages: publicOnly_ serves the encryptor and withKey_ the decryptor. A document
// usually goes through Envelope into a message, which OpensslDecrypt and a TElMessageDecryptor
// then open separately, and both results are compared with the document. The openssl runs exchange
// data through temporary files whose names come from At. Tests reuse names such as msg.der, so a
// file holds whatever was written to it last.
std::string At(const std::string& Name) { return TempPath("crypt_" + Name); }

class MessageEncryptorTest : public ::testing::Test {
protected:
  // Runs before each test. A failed ASSERT here keeps the test body from running, so no test goes
  // on with a certificate that lacks its key.
  void SetUp() override {
    int status = 0;
    // The fixture certificate is PEM, while LoadFromBuffer is given DER, so openssl converts it
    // first.
    RunTool("openssl x509 -in '" + FixturePath("recipient.pem") + "' -outform DER -out '" + At("rcpt.der") + "'",
            &status);
    ASSERT_EQ(status, 0);
    cert_.LoadFromBuffer(ReadFile(At("rcpt.der")));
    ByteArray key = Fixture("recipient.key");
    ASSERT_EQ(cert_.LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);
    // The second argument of Add decides whether the private key goes along. Encryption needs the
    // public key alone, and keeping it out of publicOnly_ lets DecryptorAnswers check that a
    // matching certificate without a key opens nothing.
    publicOnly_.Add(&cert_, false);
    withKey_.Add(&cert_, true);
  }
  // At("") gives the prefix the temporary files share. The asterisk stands outside the quotes so
  // that the shell expands it; inside them rm would look for a literal asterisk, and -f would hide
  // the miss.
  static void TearDownTestSuite() { RunTool("rm -f '" + At("") + "'*"); }

  // openssl cms -decrypt of Message; the plaintext, or "" when it refuses.
  std::string OpensslDecrypt(ByteSpan Message, const std::string& Extra = "") {
    // The message stays in msg.der after the call, and OriginatorInfoTravels relies on that when
    // it prints the message it has just had decrypted.
    WriteFile(At("msg.der"), Message);
    int status = 0;
    // The plaintext goes to plain.bin, so the captured output holds just what openssl has to say,
    // and that text explains a failure below.
    std::string out = RunTool("openssl cms -decrypt " + Extra + " -binary -inform DER -in '" + At("msg.der") +
                                  "' -recip '" + FixturePath("recipient.pem") + "' -inkey '" +
                                  FixturePath("recipient.key") + "' -out '" + At("plain.bin") + "' 2>&1",
                              &status);
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand in a
    // function that returns a string.
    EXPECT_EQ(status, 0) << out;
    return status == 0 ? StringOf(ReadFile(At("plain.bin"))) : "";
  }

  // Doc enveloped for the recipient, from a buffer or a stream; empty on failure.
  ByteArray Envelope(int32_t Algorithm, int32_t Bits, bool OAEP, bool Stream, const ByteArray& Doc) {
    TElMessageEncryptor enc;
    enc.SetCertStorage(&publicOnly_);
    enc.SetAlgorithm(Algorithm);
    // Bits of 0 leaves the key length to the cipher. A nonzero value matters for ciphers with a
    // variable key length, such as the 40 and 128 bits used with 0x7004.
    enc.SetBitsInKey(Bits);
    enc.SetUseOAEP(OAEP);
    ByteArray message;
    int32_t r;
    if (Stream) {
      TElMemoryStream in(Doc), out;
      r = enc.EncryptStream(&in, &out);
      message = out.Bytes();
    } else {
      r = enc.Encrypt(Doc, message);
    }
    // A failure is recorded here with the encryptor's own text, and the empty array then lets the
    // caller stop before it parses anything.
    EXPECT_EQ(r, 0) << enc.GetErrorInfo();
    return r == 0 ? message : ByteArray();
  }

  // Members are destroyed in reverse order of declaration, so the storages go before the
  // certificate that was added to them by pointer. Keep cert_ first.
  TElX509Certificate cert_;
  TElMemoryCertStorage publicOnly_, withKey_;
};

// A repeatable pattern in place of random data. i * 7 alone would repeat every 256 bytes; the i /
// 251 term shifts it, so d[0] is 0 but d[256] is 1792 + 1, cut to 1. Blocks that were lost or
// swapped therefore show up in the comparison.
ByteArray Document(size_t Size) {
  ByteArray d(Size);
  for (size_t i = 0; i < Size; ++i) d[i] = uint8_t(i * 7 + i / 251);
  return d;
}

// Reads the content cipher's identifier back from the encoded message, so the check rests on what
// was written and not on the encryptor's settings. An unreadable message gives "", which matches
// no identifier.
std::string AlgorithmOf(ByteSpan Message) {
  TElPKCS7Message msg;
  if (msg.LoadFromBuffer(Message) != 0) return "";
  // An authenticated cipher such as GCM is carried in AuthEnvelopedData and a CBC cipher in
  // EnvelopedData, so the content type decides which object to ask.
  TElPKCS7EncryptedContent* ec = msg.GetContentType() == pckAuthEnvelopedData
                                     ? msg.GetAuthEnvelopedData()->GetEncryptedContent()
                                     : msg.GetEnvelopedData()->GetEncryptedContent();
  return OIDToStr(ec->GetContentEncryptionAlgorithm());
}

TEST_F(MessageEncryptorTest, OurMessagesOpenWithOpenssl) {
  struct Case {
    const char* name;
    int32_t alg;
    int32_t bits;
    bool oaep;
    bool stream;
    const char* oid;
    // RC2 is in openssl's legacy provider. Naming a provider on the command line keeps the default
    // one from being loaded by itself, so both are named; the RSA step still needs the default
    // one.
    const char* extra;
  } cases[] = {
      {"aes128 default", 0x7005, 0, false, false, "2.16.840.1.101.3.4.1.2", ""},
      {"aes256 oaep", 0x7007, 0, true, false, "2.16.840.1.101.3.4.1.42", ""},
      {"aes256-gcm", 0x7504, 0, false, false, "2.16.840.1.101.3.4.1.46", ""},
      {"des3", 0x7003, 0, false, false, "1.2.840.113549.3.7", ""},
      {"rc2-40", 0x7004, 40, false, false, "1.2.840.113549.3.2", "-provider legacy -provider default"},
      {"aes256 stream", 0x7007, 0, false, true, "2.16.840.1.101.3.4.1.42", ""},
      {"aes256-gcm stream", 0x7504, 0, false, true, "2.16.840.1.101.3.4.1.46", ""},
  };
  // 100000 is a multiple of both 8 and 16, so the CBC ciphers have to append a whole block of
  // padding.
  const ByteArray doc = Document(100000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteArray message = Envelope(c.alg, c.bits, c.oaep, c.stream, doc);
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(AlgorithmOf(message), c.oid);
    EXPECT_EQ(OpensslDecrypt(message, c.extra), StringOf(doc));
    // And back through the decryptor.
    TElMessageDecryptor dec;
    dec.SetCertStorage(&withKey_);
    ByteArray plain;
    ASSERT_EQ(dec.Decrypt(message, plain), 0) << dec.GetErrorInfo();
    EXPECT_EQ(plain, doc);
    EXPECT_EQ(dec.GetAlgorithm(), c.alg);
    // Index 0 is the single certificate in withKey_; after a failed decryption the value is -1, as
    // ChangedGcmTagLeavesNoPlaintext checks.
    EXPECT_EQ(dec.GetUsedCertificate(), 0);
  }
}

// Ciphers openssl cms does not envelope with: back through our decryptor,
// with the parameters' shape checked.
TEST_F(MessageEncryptorTest, OtherCiphersRoundTrip) {
  struct Case {
    int32_t alg;
    int32_t bits;
    // 040C opens a bare 12-byte OCTET STRING. 3011040C opens a SEQUENCE of 17 bytes: 14 for that
    // string and 3 for an INTEGER after it. 0500 is NULL. 300D02013A0408 is a SEQUENCE of 13 bytes
    // with the INTEGER 58, by which RC2 states 128 effective bits, and an 8-byte IV.
    const char* params;  // hex prefix of the algorithm parameters
  } cases[] = {{0x7501, 0, "040C"}, {0x7505, 0, "3011040C"}, {0x7506, 0, "3011040C"},
               {0x7001, 128, "0500"}, {0x7004, 128, "300D02013A0408"}};
  const ByteArray doc = Document(40000);
  for (const Case& c : cases) {
    // The trace shows the number in decimal, so 0x7501 appears as 29953.
    SCOPED_TRACE(c.alg);
    for (bool stream : {false, true}) {
      const ByteArray message = Envelope(c.alg, c.bits, false, stream, doc);
      TElPKCS7Message msg;
      ASSERT_EQ(msg.LoadFromBuffer(message), 0);
      TElPKCS7EncryptedContent* ec = msg.GetContentType() == pckAuthEnvelopedData
                                         ? msg.GetAuthEnvelopedData()->GetEncryptedContent()
                                         : msg.GetEnvelopedData()->GetEncryptedContent();
      // rfind with start 0 can match at the front only, which makes this a "starts with" test. A
      // nonce or IV that follows the prefix is not known to the test and is not compared.
      EXPECT_EQ(BinaryToHex(ec->GetContentEncryptionAlgorithmParams()).rfind(c.params, 0), 0u)
          << BinaryToHex(ec->GetContentEncryptionAlgorithmParams());
      TElMessageDecryptor dec;
      dec.SetCertStorage(&withKey_);
      ByteArray plain;
      ASSERT_EQ(dec.Decrypt(message, plain), 0) << dec.GetErrorInfo();
      EXPECT_EQ(plain, doc);
    }
  }
}

TEST_F(MessageEncryptorTest, OpensslMessagesOpenWithUs) {
  struct Case {
    const char* name;
    const char* cipher;
    // These come after -recip on the command line, because openssl applies -keyopt to the
    // recipient named before it. The decryptor below gets no hint of the padding and has to take
    // it from the message.
    const char* keyopts;
    int32_t alg;
  } cases[] = {
      {"aes256-cbc", "-aes256", "", 0x7007},
      {"aes256-gcm", "-aes-256-gcm", "", 0x7504},
      {"oaep", "-aes256", "-keyopt rsa_padding_mode:oaep -keyopt rsa_oaep_md:sha256", 0x7007},
  };
  const ByteArray doc = Document(70000);
  WriteFile(At("doc.bin"), doc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    std::string log = RunTool("openssl cms -encrypt -binary " + std::string(c.cipher) + " -in '" + At("doc.bin") +
                                  "' -outform DER -out '" + At("ossl.der") + "' -recip '" +
                                  FixturePath("recipient.pem") + "' " + c.keyopts + " 2>&1",
                              &status);
    ASSERT_EQ(status, 0) << log;
    TElMessageDecryptor dec;
    dec.SetCertStorage(&withKey_);
    ByteArray plain;
    ASSERT_EQ(dec.Decrypt(ReadFile(At("ossl.der")), plain), 0) << dec.GetErrorInfo();
    EXPECT_EQ(plain, doc);
    EXPECT_EQ(dec.GetAlgorithm(), c.alg);
  }
}

// A changed GCM tag: the decryption fails and the caller's buffer holds no
// plaintext, not even the pieces decrypted before the tag was checked.
TEST_F(MessageEncryptorTest, ChangedGcmTagLeavesNoPlaintext) {
  const ByteArray doc = Document(100000);
  TElMessageEncryptor enc;
  enc.SetCertStorage(&publicOnly_);
  enc.SetAlgorithm(0x7504);
  ByteArray message;
  ASSERT_EQ(enc.Encrypt(doc, message), 0);
  TElPKCS7Message msg;
  ASSERT_EQ(msg.LoadFromBuffer(message), 0);
  ByteArray mac = msg.GetAuthEnvelopedData()->GetMac();
  ASSERT_EQ(mac.size(), 16u);
  // One flipped bit is enough. The ciphertext and the wrapped key stay as they were, so the
  // failure can come from the tag check alone.
  mac[5] ^= 0x01;
  msg.GetAuthEnvelopedData()->SetMac(mac);
  const ByteArray altered = msg.SaveToBytes();

  TElMessageDecryptor dec;
  dec.SetCertStorage(&withKey_);
  // The buffer is as large as the message, so it cannot be too small for the plaintext. The 0xEE
  // filling makes the last check meaningful: bytes nobody touched would still read 0xEE and not 0.
  ByteArray out(altered.size(), 0xEE);
  int32_t size = int32_t(out.size());
  // size goes in as the capacity of the buffer and comes back as the number of bytes delivered,
  // which has to be 0 after a failure.
  EXPECT_EQ(dec.Decrypt(altered.data(), int32_t(altered.size()), out.data(), size), 0x2005);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(dec.GetUsedCertificate(), -1);
  EXPECT_EQ(out, ByteArray(out.size(), 0)) << "the decrypted pieces must be wiped";
}

// GCM parameters whose tag length is the default 12 leave the length out;
// an explicit 12 is not DER and is refused. The tag is cut to its first 12
// bytes, which GCM accepts as a shorter tag.
TEST_F(MessageEncryptorTest, GcmDefaultTagLength) {
  const ByteArray doc = Document(1000);
  const ByteArray message = Envelope(0x7504, 0, false, false, doc);
  ASSERT_FALSE(message.empty());
  struct Case {
    const char* name;
    bool explicitLength;
    bool opens;
  } cases[] = {{"length left out", false, true}, {"explicit 12", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElPKCS7Message msg;
    // Each case starts from the same encoded message, so the changes made for one do not reach the
    // next.
    ASSERT_EQ(msg.LoadFromBuffer(message), 0);
    TElPKCS7AuthEnvelopedData* env = msg.GetAuthEnvelopedData();
    const ByteArray params = env->GetEncryptedContent()->GetContentEncryptionAlgorithmParams();
    // SEQUENCE { OCTET STRING (12) nonce, INTEGER 16 }
    ASSERT_EQ(params.size(), 19u);
    ASSERT_EQ(ByteArray(params.begin(), params.begin() + 4), (ByteArray{0x30, 0x11, 0x04, 0x0C}));
    // The length byte must match what follows: 0x0E is 14, the 2 header bytes and 12 nonce bytes
    // of the OCTET STRING; 0x11 is 17, the same plus a 3-byte INTEGER.
    ByteArray rewritten = {0x30, uint8_t(c.explicitLength ? 0x11 : 0x0E)};
    // Copies bytes 2 to 15, the OCTET STRING with its header, and leaves the old INTEGER at 16 to
    // 18 behind. The nonce has to stay the same or the tag would no longer match.
    rewritten.insert(rewritten.end(), params.begin() + 2, params.begin() + 16);
    if (c.explicitLength) rewritten.insert(rewritten.end(), {0x02, 0x01, 0x0C});
    env->GetEncryptedContent()->SetContentEncryptionAlgorithmParams(rewritten);
    ByteArray mac = env->GetMac();
    // Both cases get the same 12-byte tag, so the encoding of the parameters is the one difference
    // between opening and refusal.
    mac.resize(12);
    env->SetMac(mac);

    TElMessageDecryptor dec;
    dec.SetCertStorage(&withKey_);
    ByteArray plain;
    const int32_t r = dec.Decrypt(msg.SaveToBytes(), plain);
    if (c.opens) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(plain, doc);
    } else {
      EXPECT_NE(r, 0);
      EXPECT_TRUE(plain.empty());
    }
  }
}

TEST_F(MessageEncryptorTest, DecryptorAnswers) {
  const ByteArray doc = Document(500);
  const ByteArray message = Envelope(0x7005, 0, false, false, doc);
  ASSERT_FALSE(message.empty());
  TElMessageDecryptor dec;
  int32_t fired = 0;
  dec.OnCertIDs = [&](void*, const std::vector<TElPKCS7FakedIssuer*>& Ids) { fired = int32_t(Ids.size()); };

  // The size question is answered before the recipients are looked at.
  dec.SetCertStorage(&withKey_);
  int32_t size = 0;
  // A null buffer with size 0 asks how much room is needed. The answer is the length of the whole
  // message, an upper bound that needs no decryption.
  EXPECT_EQ(dec.Decrypt(message.data(), int32_t(message.size()), nullptr, size), 0x2004);
  EXPECT_EQ(size, int32_t(message.size()));
  EXPECT_EQ(fired, 0);

  // The matching certificate without its private key opens nothing.
  ByteArray plain;
  dec.SetCertStorage(&publicOnly_);
  EXPECT_EQ(dec.Decrypt(message, plain), 0x2002);
  // The recipient identifiers are reported even though no key is found, so a caller can learn from
  // them which certificate to look for.
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(dec.GetCertIDCount(), 1);
  EXPECT_TRUE(CertCorresponds(&cert_, dec.GetCertIDs(0)));
  dec.SetCertStorage(nullptr);
  EXPECT_EQ(dec.Decrypt(message, plain), 0x2002);

  // Not an enveloped message; not a message at all.
  dec.SetCertStorage(&withKey_);
  // The first input is a proper message of type data and the second is valid DER, a SEQUENCE
  // holding INTEGER 0, that is no message. They get different codes.
  EXPECT_EQ(dec.Decrypt(ContentInfo(kData, E(0x04, {H("00")})), plain), 0x2001);
  EXPECT_EQ(dec.Decrypt(H("3003020100"), plain), 0x2006);

  // A bare EnvelopedData opens only when announced as such.
  TElMessageEncryptor enc;
  enc.SetCertStorage(&publicOnly_);
  // The option enumerators are bit positions, hence the shifts. No algorithm is set on this
  // encryptor, and the 128 bits checked at the end show the key length it picks by itself.
  enc.SetEncryptionOptions((1u << eoIgnoreSupportedWin32Algorithms) | (1u << eoNoOuterContentInfo));
  ByteArray bare;
  ASSERT_EQ(enc.Encrypt(doc, bare), 0);
  EXPECT_NE(dec.Decrypt(bare, plain), 0);
  dec.SetDecryptionOptions(1u << doNoOuterContentInfo);
  ASSERT_EQ(dec.Decrypt(bare, plain), 0) << dec.GetErrorInfo();
  EXPECT_EQ(plain, doc);
  EXPECT_EQ(dec.GetBitsInKey(), 128);
}

// Originator certificates and CRLs travel in a version 2 EnvelopedData that
// openssl still opens, and come back out of the decryptor.
TEST_F(MessageEncryptorTest, OriginatorInfoTravels) {
  const ByteArray doc = Document(300);
  TElCertificateRevocationList crl;
  ASSERT_EQ(crl.LoadFromBuffer(Fixture("ca.crl")), 0);
  TElMemoryCRLStorage crls;
  crls.Add(&crl);
  TElMessageEncryptor enc;
  enc.SetCertStorage(&publicOnly_);
  enc.SetOriginatorCertificates(&publicOnly_);
  enc.SetOriginatorCRLs(&crls);
  ByteArray message;
  ASSERT_EQ(enc.Encrypt(doc, message), 0) << enc.GetErrorInfo();
  EXPECT_EQ(OpensslDecrypt(message), StringOf(doc));
  // Prints msg.der as OpensslDecrypt left it, so this has to follow that call with no other write
  // to the file in between.
  const std::string printed = RunTool("openssl cms -cmsout -print -inform DER -in '" + At("msg.der") + "' 2>&1");
  const size_t env = printed.find("d.envelopedData");
  ASSERT_NE(env, std::string::npos) << printed;
  // Recipients print a version of their own further down. The first one after the marker belongs
  // to the EnvelopedData, and equal positions mean that this one reads 2.
  EXPECT_EQ(printed.find("version: ", env), printed.find("version: 2", env)) << printed;
  TElMessageDecryptor dec;
  dec.SetCertStorage(&withKey_);
  ByteArray plain;
  ASSERT_EQ(dec.Decrypt(message, plain), 0) << dec.GetErrorInfo();
  EXPECT_EQ(plain, doc);
  EXPECT_EQ(dec.GetOriginatorCertificates()->GetCount(), 1);
  EXPECT_EQ(dec.GetOriginatorCRLs()->GetCount(), 1);
}

// Asking for the size first must not switch the cipher the caller chose.
TEST_F(MessageEncryptorTest, SizeEstimateKeepsAlgorithm) {
  for (TSBEncryptionOptions options : {TSBEncryptionOptions(1u << eoIgnoreSupportedWin32Algorithms),
                                       TSBEncryptionOptions(0)}) {
    TElMessageEncryptor enc;
    enc.SetCertStorage(&publicOnly_);
    enc.SetAlgorithm(0x7007);
    // An options value of 0 clears every bit, so the cipher has to survive the estimate both with
    // and without the Win32 option.
    enc.SetEncryptionOptions(options);
    const ByteArray doc = Document(1000);
    EXPECT_GE(enc.CalculateEstimatedSize(int32_t(doc.size())), 1000);
    EXPECT_EQ(enc.GetAlgorithm(), 0x7007);
    ByteArray message;
    ASSERT_EQ(enc.Encrypt(doc, message), 0);
    EXPECT_EQ(AlgorithmOf(message), "2.16.840.1.101.3.4.1.42");
    WriteFile(At("msg.der"), message);
    int status = 0;
    const std::string printed = RunTool("openssl cms -cmsout -print -inform DER -in '" + At("msg.der") + "' 2>&1", &status);
    EXPECT_NE(printed.find("aes-256-cbc"), std::string::npos) << printed;
  }
}

TEST_F(MessageEncryptorTest, KeyLengthsAndParity) {
  int32_t key = 0, iv = 0, nonce = 0;
  // The length is cut to whole bytes before it is reported: 300 / 8 is 37, and 37 * 8 gives the
  // 296 in the message.
  int32_t bits = 300;
  try {
    PrepareKeyBuffers(0x7004, bits, nullptr, key, iv, nonce);
    FAIL();
  } catch (const EElMessageError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x200A);
    EXPECT_STREQ(e.what(), "Invalid key length: 296");
  }
  bits = 0;
  ASSERT_TRUE(PrepareKeyBuffers(0x7504, bits, nullptr, key, iv, nonce));
  // The lengths are in bytes. GCM takes a nonce and no IV, so the 12 appears under nonce and iv
  // becomes 0.
  EXPECT_EQ(key, 32);
  EXPECT_EQ(nonce, 12);
  EXPECT_EQ(iv, 0);

  // The 3DES key openssl recovers from our message has odd parity.
  TElMessageEncryptor enc;
  enc.SetCertStorage(&publicOnly_);
  enc.SetAlgorithm(0x7003);
  ByteArray message;
  ASSERT_EQ(enc.Encrypt(Document(64), message), 0);
  TElPKCS7Message msg;
  ASSERT_EQ(msg.LoadFromBuffer(message), 0);
  TElMessageDecryptor dec;
  SecureBytes k;
  // DecryptKey unwraps the content key without touching the content. It takes cert_ directly,
  // which holds the private key, so no storage is set.
  ASSERT_TRUE(dec.DecryptKey(&cert_, msg.GetEnvelopedData()->GetRecipient(0), k));
  ASSERT_EQ(k.size(), 24u);
  // DES keeps the lowest bit of each key byte for parity. A byte of 0x01 has one bit set and
  // passes; 0x03 has two and would fail.
  for (uint8_t b : k) EXPECT_EQ(__builtin_popcount(b) & 1, 1);
}

// The probe's encrypt output opens with openssl, and its decrypt opens
// what openssl made, for every cipher it offers.
TEST_F(MessageEncryptorTest, ProbeEnvelopesAndOpens) {
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  const ByteArray doc = Document(100000);
  WriteFile(At("pdoc.bin"), doc);
  const std::string probe = std::string("'") + OVIK_PROBE_PATH + "'";
  const std::string recip = "'" + FixturePath("recipient.pem") + "'", key = "'" + FixturePath("recipient.key") + "'";
  struct Case {
    const char* flags;
    const char* opensslExtra;
  } cases[] = {{"--alg aes256", ""},
               {"--alg aes256 --oaep", ""},
               {"--alg aes256-gcm", ""},
               {"--alg des3", ""},
               {"--alg rc2-40", "-provider legacy -provider default"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    int status = 0;
    std::string log = RunTool(probe + " cms encrypt '" + At("pdoc.bin") + "' " + recip + " " + c.flags + " > '" +
                                  At("penv.der") + "' 2>&1",
                              &status);
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(OpensslDecrypt(ReadFile(At("penv.der")), c.opensslExtra), StringOf(doc));
  }
  int status = 0;
  // The && lets the probe run only after openssl has succeeded, so one status covers both steps.
  // Only standard output goes to pplain.bin, which keeps error text out of the compared plaintext.
  std::string log = RunTool("openssl cms -encrypt -binary -aes-256-gcm -in '" + At("pdoc.bin") + "' -outform DER -out '" +
                                At("oenv.der") + "' -recip " + recip + " 2>&1 && " + probe + " cms decrypt '" +
                                At("oenv.der") + "' " + recip + " " + key + " > '" + At("pplain.bin") + "'",
                            &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(ReadFile(At("pplain.bin")), doc);
}

}  // namespace
}  // namespace cms_test

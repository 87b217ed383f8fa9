// Key transport of the message processor against openssl cms -encrypt
// (PKCS#1 v1.5 and OAEP-SHA256 recipients), recipient filling, and the MAC
// check of authenticated data built around a recipient we fill ourselves.
#include "cms_test_util.h"
#include "asn1/oid_tables.h"
#include "crypto/rsa/rsa_digest.h"
#include "pki/cms/message/message_verifier.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"

namespace cms_test {
namespace {

using namespace ovik;

// Checks both directions of RSA key transport through TElMessageVerifier: DecryptKey unwraps
// content keys that openssl wrapped, and FillRecipient wraps keys that openssl then unwraps. The
// suite setup lets openssl write the recipient certificate and two messages once, and the tests
// read those files. Each test takes its own certificate with private key from Recipient. The last
// test puts a wrapped key into a hand-built AuthenticatedData and runs Verify with right and wrong
// MACs, so it depends on both directions working.
std::string At(const std::string& Name) { return TempPath("kt_" + Name); }

class MessageKeyTransportTest : public ::testing::Test {
protected:
  // Runs once for the whole suite, since no test changes the files it makes; a test that damages a
  // message does so on its parsed copy.
  static void SetUpTestSuite() {
    const std::string fx = FixturePath("");
    int status = 0;
    // The cd lets the commands use bare fixture names. They are joined by &&, so the single status
    // covers the conversion and both encryptions.
    RunTool("cd '" + fx + "' && openssl x509 -in recipient.pem -outform DER -out '" + At("rcpt.der") +
                "' && openssl cms -encrypt -binary -aes256 -in content.txt -outform DER -out '" + At("v15.der") +
                "' recipient.pem && openssl cms -encrypt -binary -aes256 -in content.txt -outform DER -out '" +
                At("oaep.der") +
                "' -recip recipient.pem -keyopt rsa_padding_mode:oaep -keyopt rsa_oaep_md:sha256 2>&1",
            &status);
    ASSERT_EQ(status, 0);
  }
  static void TearDownTestSuite() { RunTool("rm -f '" + At("") + "'*"); }

  // The caller owns the result. It reads rcpt.der, so the suite setup must have run. A key that
  // fails to load is recorded, but the certificate is still returned.
  static std::unique_ptr<TElX509Certificate> Recipient() {
    auto cert = std::make_unique<TElX509Certificate>();
    cert->LoadFromBuffer(ReadFile(At("rcpt.der")));
    ByteArray key = Fixture("recipient.key");
    EXPECT_EQ(cert->LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);
    return cert;
  }
};

// AES-256-CBC decryption by openssl: the oracle that the key is the right one.
std::string DecryptWithOpenssl(ByteSpan Key, ByteSpan IV, ByteSpan Ciphertext) {
  const std::string in = At("ct.bin");
  WriteFile(in, Ciphertext);
  // -K and -iv hand over the raw values in hex, so no passphrase derivation takes part. The exit
  // status is not looked at: a wrong key shows up as output that differs from the expected text.
  return RunTool("openssl enc -d -aes-256-cbc -K " + BinaryToHex(Key) + " -iv " + BinaryToHex(IV) + " -in '" + in +
                 "' 2>/dev/null");
}

TEST_F(MessageKeyTransportTest, RecoversOpensslContentKey) {
  struct Case {
    const char* file;
    bool oaep;
  } cases[] = {{"v15.der", false}, {"oaep.der", true}};
  auto cert = Recipient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TElPKCS7Message msg;
    ASSERT_EQ(msg.LoadFromBuffer(ReadFile(At(c.file))), 0);
    TElPKCS7EnvelopedData* env = msg.GetEnvelopedData();
    ASSERT_EQ(env->GetRecipientCount(), 1);
    TElPKCS7Recipient* r = env->GetRecipient(0);
    EXPECT_TRUE(CertCorresponds(cert.get(), r->GetIssuer()));
    // The processor is told nothing about the padding. DecryptKey reads it from the recipient, and
    // the getters below report what it found.
    TElMessageVerifier processor;
    SecureBytes key;
    ASSERT_TRUE(processor.DecryptKey(cert.get(), r, key));
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(processor.GetUseOAEP(), c.oaep);
    if (c.oaep) { EXPECT_EQ(processor.GetOAEPHashAlgorithm(), SB_ALGORITHM_DGST_SHA256); }
    TElPKCS7EncryptedContent* ec = env->GetEncryptedContent();
    uint8_t tag = 0;
    // The parameters of AES-CBC are an OCTET STRING holding the IV, so removing the tag and length
    // leaves the 16 bytes that openssl needs.
    const ByteArray iv = ASN1StripTagHeader(ec->GetContentEncryptionAlgorithmParams(), tag);
    EXPECT_EQ(DecryptWithOpenssl(ByteArray(key.begin(), key.end()), iv, ec->GetEncryptedContent()),
              StringOf(Fixture("content.txt")));

    // A damaged encrypted key gives no key.
    ByteArray broken = r->GetEncryptedKey();
    // One flipped bit in the middle changes the whole decrypted RSA block, so the padding no
    // longer holds up. A fresh processor takes over, so nothing from the successful run can help;
    // key still has the earlier value, and the return value is what counts.
    broken[broken.size() / 2] ^= 1;
    r->SetEncryptedKey(broken);
    TElMessageVerifier fresh;
    EXPECT_FALSE(fresh.DecryptKey(cert.get(), r, key));
  }
}

TEST_F(MessageKeyTransportTest, FillRecipientThenDecrypt) {
  auto cert = Recipient();
  const ByteArray cek = H("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
  for (bool oaep : {false, true}) {
    SCOPED_TRACE(oaep ? "OAEP" : "PKCS#1 v1.5");
    TElMessageVerifier sender;
    sender.SetUseOAEP(oaep);
    TElPKCS7Recipient r;
    ASSERT_TRUE(sender.FillRecipient(&r, cert.get(), cek));
    EXPECT_TRUE(CertCorresponds(cert.get(), r.GetIssuer()));
    // OAEP has an identifier of its own, ending in 7, against plain rsaEncryption, ending in 1. A
    // reader picks the padding by it, so it has to agree with how the key was wrapped.
    EXPECT_EQ(OIDToStr(r.GetKeyEncryptionAlgorithm()), oaep ? "1.2.840.113549.1.1.7" : "1.2.840.113549.1.1.1");
    // An RSA ciphertext is as long as the modulus: 256 bytes is 2048 bits, whatever the padding.
    EXPECT_EQ(r.GetEncryptedKey().size(), 256u);
    // openssl recovers the key with the recipient's private key.
    WriteFile(At("ek.bin"), r.GetEncryptedKey());
    const std::string opts = oaep ? " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256" : "";
    // xxd -p breaks its lines after 30 bytes by default, which would split this 32-byte key; -c
    // 256 keeps it on one line for Chomp and H.
    std::string out = RunTool("openssl pkeyutl -decrypt -inkey '" + FixturePath("recipient.key") + "' -in '" +
                              At("ek.bin") + "'" + opts + " | xxd -p -c 256");
    EXPECT_EQ(H(Chomp(out)), cek);
  }
}

// AuthenticatedData over Content with an HMAC-SHA256 key sent to the
// recipient, no authenticated attributes. MacOid is the encoded identifier of
// HMAC-SHA256 (both forms writers use are read).
ByteArray AuthenticatedData(TElX509Certificate* Cert, ByteSpan Key, ByteSpan Content, ByteSpan MAC,
                            const char* MacOid = "2B06010505080109") {
  TElMessageVerifier sender;
  TElPKCS7Recipient r;
  EXPECT_TRUE(sender.FillRecipient(&r, Cert, Key));
  // The recipient is encoded by hand around the key that FillRecipient wrapped. Version 0 goes
  // with naming the certificate by issuer and serial number.
  const ByteArray ktri = E(0x30, {Int(0), E(0x30, {Cert->GetIssuerNameEncoded(), Cert->GetEncodedSerialNumber()}),
                                  E(0x30, {OID(kRsa), H("0500")}), E(0x04, {r.GetEncryptedKey()})});
  // The fields stand in the fixed order of the structure: version, recipients, MAC algorithm,
  // content, MAC. With no authenticated attributes the MAC covers the content bytes themselves.
  // The MAC given is stored as it is, which lets the test pass in wrong ones.
  const ByteArray ad =
      E(0x30, {Int(0), E(0x31, {ktri}), E(0x30, {OID(MacOid), H("0500")}),
               E(0x30, {OID(kData), E(0xA0, {E(0x04, {ToByteArray(Content)})})}), E(0x04, {ToByteArray(MAC)})});
  return ContentInfo("2A864886F70D0109100102", ad);
}

TEST_F(MessageKeyTransportTest, AuthenticatedDataMac) {
  auto cert = Recipient();
  const ByteArray key = H("6B6579206F662074686520484D4143206F66207468697320746573742E2E2E2E");
  const ByteArray content = Fixture("content.txt");
  // HMAC by python's standard library as the oracle.
  const ByteArray mac = H(Chomp(RunTool("/usr/bin/python3 -c \"import hmac,hashlib,sys; print(hmac.new(bytes.fromhex('" +
                                        BinaryToHex(key) + "'), open('" + FixturePath("content.txt") +
                                        "','rb').read(), hashlib.sha256).hexdigest())\"")));
  ASSERT_EQ(mac.size(), 32u);
  TElMemoryCertStorage storage;
  storage.Add(cert.get(), true);

  ByteArray wrongLast = mac, wrongFirst = mac;
  // One MAC is changed in its last octet and one in its first, so a comparison that skipped either
  // end would be noticed.
  wrongLast.back() ^= 0x80;
  wrongFirst.front() ^= 1;
  // The first 31 octets of the right MAC. Each of them matches, so it is the length that has to
  // cause the refusal.
  const ByteArray shorter(mac.begin(), mac.end() - 1);
  struct Case {
    const char* name;
    ByteArray mac;
    int32_t result;
    const char* oid = "2B06010505080109";
  } cases[] = {{"matching MAC", mac, 0},
               {"matching MAC, RFC 4231 identifier", mac, 0, "2A864886F70D0209"},
               {"last octet differs", wrongLast, SB_MESSAGE_ERROR_INVALID_MAC},
               {"first octet differs", wrongFirst, SB_MESSAGE_ERROR_INVALID_MAC},
               {"one octet short", shorter, SB_MESSAGE_ERROR_INVALID_MAC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElMessageVerifier v;
    v.SetCertStorage(&storage);
    ByteArray out;
    EXPECT_EQ(v.Verify(AuthenticatedData(cert.get(), key, content, c.mac, c.oid), out), c.result) << v.GetErrorInfo();
    EXPECT_TRUE(v.GetIsMacMessage());
    EXPECT_EQ(v.GetMacAlgorithm(), SB_ALGORITHM_MAC_HMACSHA256);
    // The content is handed out even when the MAC is wrong, so a caller has to go by the result of
    // Verify and not by whether out is filled.
    EXPECT_EQ(out, content);
  }

  // Without a storage, or with the certificate but not its key: no recipient.
  TElMessageVerifier v;
  ByteArray out;
  const ByteArray msg = AuthenticatedData(cert.get(), key, content, mac);
  EXPECT_EQ(v.Verify(msg, out), SB_MESSAGE_ERROR_NO_CERTIFICATE);
  TElMemoryCertStorage publicOnly;
  publicOnly.Add(cert.get(), false);
  v.SetCertStorage(&publicOnly);
  EXPECT_EQ(v.Verify(msg, out), SB_MESSAGE_ERROR_NO_CERTIFICATE);
}

}  // namespace
}  // namespace cms_test

// PKCS#10 requests: made here and checked by openssl req, made by openssl
// and read here, string types of subject entries, key files and outside
// signers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/keyfile/pem.h"
#include "pki/x509/cert_request.h"
#include "pki/x509/cert_request_signing.h"
#include "pki/x509/certificate.h"
#include "x509_test_support.h"

namespace {

using namespace ovik;
using x509_test::RunTool;
using x509_test::TempPath;
using x509_test::WriteFile;

// Parses comma-separated pairs such as "CN=Test Request,O=Ovik" straight into the request's own
// subject. Callers do this before generating, because the subject is part of what the request's
// signature covers.
void SetSubject(TElCertificateRequest& Request, const std::string& Text) {
  TElRDNConverter converter;
  converter.SetSeparator(",");
  converter.SetInsertSeparatorPrefix(false);
  converter.LoadFromString(Request.GetSubject(), Text, false);
}

// Makes a 2048-bit key and signs the request in one step. If the request is set to use an existing
// key, as in the remote signing test, that key is kept. Errors from Generate pass through to the
// caller.
void GenerateRSA(TElCertificateRequest& Request, int32_t Signature = SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION) {
  auto key = TElAlgorithmIdentifier::CreateByAlgorithm(SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION);
  auto sig = TElAlgorithmIdentifier::CreateByAlgorithm(Signature);
  Request.Generate(key.get(), 2048, sig.get());
}

TEST(CertificateRequest, GeneratedRequestsVerifyHereAndWithOpenSSL) {
  struct Case {
    int32_t Key, Bits, Signature;
  } cases[] = {
      {SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION, 2048, SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION},
      {SB_CERT_ALGORITHM_EC, 256, SB_CERT_ALGORITHM_SHA256_ECDSA},
      {SB_CERT_ALGORITHM_EC, 384, SB_CERT_ALGORITHM_SHA384_ECDSA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Signature);
    TElCertificateRequest request;
    SetSubject(request, "CN=Test Request,O=Ovik,C=SK");
    auto key = TElAlgorithmIdentifier::CreateByAlgorithm(c.Key);
    auto sig = TElAlgorithmIdentifier::CreateByAlgorithm(c.Signature);
    request.Generate(key.get(), c.Bits, sig.get());
    EXPECT_TRUE(request.ValidateSignature());
    EXPECT_EQ(request.GetKeyBits(), c.Bits);
    // The generated key pair must stay with the request, since saving the private key later
    // depends on it.
    ASSERT_TRUE(request.GetKeyMaterial()->GetIsSecretKey());

    const std::string path = TempPath("gen.csr");
    WriteFile(path, request.SaveToBytes());
    int status = -1;
    std::string out = RunTool("openssl req -inform DER -in " + path + " -noout -verify 2>&1", &status);
    EXPECT_EQ(status, 0) << out;

    // The same bytes read back verify; a changed signature does not.
    TElCertificateRequest loaded;
    loaded.LoadFromBuffer(request.SaveToBytes());
    EXPECT_TRUE(loaded.ValidateSignature());
    ByteArray bad = request.SaveToBytes();
    // The signature BIT STRING is the last element of a request, so the fifth octet from the end
    // lies inside the signature value. Flipping one bit there leaves tags and lengths intact:
    // loading still works and only the verification can fail.
    bad[bad.size() - 5] ^= 0x01;
    // Loading into an object that already holds a request replaces the old one; a leftover of the
    // earlier signature would make the next check pass.
    loaded.LoadFromBuffer(bad);
    EXPECT_FALSE(loaded.ValidateSignature());
  }
}

// The bytes of a DER file with the digest OID inside the MGF1 parameters of
// its last PSS identifier set to the SHA-2 arc number Last (02 SHA-384, 01
// SHA-256, 63 none). Outside the signed bytes of a request.
ByteArray WithMGF1Digest(ByteArray Der, uint8_t Last) {
  static const uint8_t kMGF1[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x08};
  static const uint8_t kSHA2[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02};
  // The last match is wanted because the signature algorithm stands after the signed part of a
  // request, so an earlier PSS identifier in the key's own parameters would be left alone.
  auto mgf = std::find_end(Der.begin(), Der.end(), std::begin(kMGF1), std::end(kMGF1));
  // The search starts at the MGF1 identifier, which skips the message digest OID in front of it.
  // If no MGF1 was found, the range is empty and the result is Der.end(), which the next line
  // reports.
  auto hash = std::search(mgf, Der.end(), std::begin(kSHA2), std::end(kSHA2));
  EXPECT_NE(hash, Der.end());
  // kSHA2 holds the tag, the length 9 and eight of the nine content octets, so the octet right
  // after the match is the final arc. Overwriting it changes no length, and the surrounding DER
  // stays well formed.
  if (hash != Der.end()) hash[sizeof kSHA2] = Last;
  return Der;
}

// RSASSA-PSS over SHA-256 with MGF1 over SHA-384, made by openssl: the
// certificate and the request verify. A request whose parameters name
// another MGF1 digest than it was signed with, or one nobody knows, does
// not, as openssl refuses it.
TEST(CertificateRequest, PSSParametersCarryTheirMGF1Digest) {
  const std::string key = TempPath("pss.key"), crt = TempPath("pss.crt"), csr = TempPath("pss.csr"),
                    patched = TempPath("pss_patched.csr");
  // The MGF1 digest is left open at the end of the string, so the callers append its name. The
  // salt length of 32 equals the SHA-256 output size and stays the same in each run, leaving the
  // MGF1 digest as the one thing that varies.
  const std::string pss = " -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:";
  int status = -1;
  RunTool("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key, &status);
  ASSERT_EQ(status, 0);
  RunTool("openssl req -new -x509 -days 30 -subj /CN=PSS -key " + key + pss + "sha384 -outform DER -out " + crt,
          &status);
  ASSERT_EQ(status, 0);
  TElX509Certificate cert;
  cert.LoadFromBuffer(x509_test::ReadFile(crt));
  // The certificate is self-signed, so it can be validated with no other certificate at hand.
  EXPECT_TRUE(cert.Validate());

  // The sha256 round covers equal digests for message and mask, the sha384 round differing ones. A
  // reader that took the message digest for MGF1 as well would pass the first and fail the second.
  for (const char* mgf : {"sha384", "sha256"}) {
    SCOPED_TRACE(mgf);
    RunTool("openssl req -new -subj /CN=PSS -key " + key + pss + mgf + " -outform DER -out " + csr, &status);
    ASSERT_EQ(status, 0);
    const ByteArray der = x509_test::ReadFile(csr);
    TElCertificateRequest request;
    request.LoadFromBuffer(der);
    EXPECT_TRUE(request.ValidateSignature());
    const bool is384 = std::string(mgf) == "sha384";
    // The first value names the known digest that was not used: 01 when signed with sha384, 02
    // when signed with sha256. The second, 0x63, names no known digest, so both a wrong and an
    // unknown parameter are tried on each request.
    for (uint8_t other : {uint8_t(is384 ? 0x01 : 0x02), uint8_t(0x63)}) {
      SCOPED_TRACE(int(other));
      const ByteArray bad = WithMGF1Digest(der, other);
      WriteFile(patched, bad);
      // openssl 3.0 reports a failed self-signature in text only, and fails on an unknown digest.
      const std::string out = RunTool("openssl req -inform DER -in " + patched + " -noout -verify 2>&1", &status);
      EXPECT_TRUE(status != 0 || out.find("verify failure") != std::string::npos) << out;
      TElCertificateRequest wrong;
      wrong.LoadFromBuffer(bad);
      EXPECT_FALSE(wrong.ValidateSignature());
    }
  }
}

TEST(CertificateRequest, ReadsOpenSSLRequestsWithExtensions) {
  const std::string key = TempPath("ossl.key"), csr = TempPath("ossl.csr");
  int status = -1;
  RunTool("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + key +
              " -subj '/CN=example.org/O=Acme' -addext 'subjectAltName=DNS:example.org' -outform DER -out " + csr +
              " 2>&1",
          &status);
  ASSERT_EQ(status, 0);
  TElCertificateRequest request;
  request.LoadFromBuffer(x509_test::ReadFile(csr));
  EXPECT_TRUE(request.ValidateSignature());
  EXPECT_EQ(request.GetPublicKeyAlgorithm(), SB_CERT_ALGORITHM_EC);
  EXPECT_EQ(request.GetSubject().GetStringByOID(StrToOID("2.5.4.3")), "example.org");
  // Included is a bit set indexed by the xk constants; the bit shows that the extension was found
  // inside the request's attributes, where PKCS#10 carries it.
  EXPECT_TRUE(request.GetExtensions().Included & (1u << xkSubjectAlternativeName));

  // PEM under any label, and Base64 text, give the same request.
  ByteArray der = request.SaveToBytes();
  TElCertificateRequest pem, b64;
  ByteArray pemText = request.SaveToBytesPEM();
  pem.LoadFromBufferPEM(pemText.data(), int32_t(pemText.size()));
  EXPECT_EQ(pem.SaveToBytes(), der);
  // The Base64 text has no PEM armour, and it goes through the ordinary LoadFromBuffer, which must
  // recognise it by itself.
  std::string text = Base64Encode(der);
  b64.LoadFromBuffer(BytesOf(text));
  EXPECT_EQ(b64.SaveToBytes(), der);
}

// Edwards requests name their keys and signatures by the RFC 8410 OIDs,
// the only form OpenSSL reads; OpenSSL's requests verify here.
TEST(CertificateRequest, EdwardsRequestsCrossWithOpenSSL) {
  const struct {
    const char* Name;
    int32_t Algorithm;
    uint8_t OIDLast;
  } cases[] = {{"ed25519", SB_CERT_ALGORITHM_ID_ED25519, 0x70}, {"ed448", SB_CERT_ALGORITHM_ID_ED448, 0x71}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string key = TempPath("ed.key"), csr = TempPath("ed.csr");
    int status = -1;
    RunTool(std::string("openssl req -new -newkey ") + c.Name + " -nodes -keyout " + key +
                " -subj /CN=Edwards -outform DER -out " + csr + " 2>&1",
            &status);
    ASSERT_EQ(status, 0);
    TElCertificateRequest theirs;
    theirs.LoadFromBuffer(x509_test::ReadFile(csr));
    EXPECT_EQ(theirs.GetPublicKeyAlgorithm(), c.Algorithm);
    EXPECT_TRUE(theirs.ValidateSignature());
    ByteArray bad = x509_test::ReadFile(csr);
    // An Edwards signature is raw octets without inner DER and ends the file, so this bit changes
    // the signature value and not the structure.
    bad[bad.size() - 3] ^= 0x01;
    theirs.LoadFromBuffer(bad);
    EXPECT_FALSE(theirs.ValidateSignature());

    TElCertificateRequest ours;
    SetSubject(ours, "CN=Edwards,O=Ovik");
    auto keyId = TElAlgorithmIdentifier::CreateByAlgorithm(c.Algorithm);
    // The variant is the distance from the Ed25519 constant, hence 0 for Ed25519 itself. The cast
    // relies on CreateByAlgorithm returning the EdDSA class for both key algorithms in the table.
    static_cast<TElEdDSAAlgorithmIdentifier*>(keyId.get())->SetVariant(uint8_t(c.Algorithm - SB_CERT_ALGORITHM_ID_ED25519));
    auto sigId = TElAlgorithmIdentifier::CreateByAlgorithm(SB_CERT_ALGORITHM_ID_EDDSA_SIGNATURE);
    // The curve fixes the key size, so the bit count is passed as 0.
    ours.Generate(keyId.get(), 0, sigId.get());
    EXPECT_TRUE(ours.ValidateSignature());
    const ByteArray der = ours.SaveToBytes();
    // A SEQUENCE of five octets holding just the OID: RFC 8410 wants the parameters absent, so an
    // added NULL would change the length octet and the pattern would not match.
    const ByteArray rfc8410 = {0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, c.OIDLast};
    size_t found = 0;
    // Advancing by one after a hit moves past the start of that match; without it the search would
    // find the same place forever.
    for (auto it = der.begin(); (it = std::search(it, der.end(), rfc8410.begin(), rfc8410.end())) != der.end(); ++it)
      ++found;
    EXPECT_EQ(found, 2u);  // the key's and the signature's
    WriteFile(csr, der);
    std::string out = RunTool("openssl req -inform DER -in " + csr + " -noout -verify 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    unlink(key.c_str());
    unlink(csr.c_str());
  }
}

TEST(CertificateRequest, MalformedRequestsAreRefused) {
  TElCertificateRequest request;
  SetSubject(request, "CN=x");
  GenerateRSA(request);
  const ByteArray good = request.SaveToBytes();

  // Rebuild around the parts of the good request.
  TElASN1ConstrainedTag tree;
  ASSERT_TRUE(tree.LoadFromBuffer(good));
  // The casts hold because the input is a request made just above: an outer SEQUENCE of the signed
  // information, the signature algorithm and the signature.
  auto* outer = static_cast<TElASN1ConstrainedTag*>(tree.GetField(0));
  auto* info = static_cast<TElASN1ConstrainedTag*>(outer->GetField(0));
  // The parts are kept in encoded form, so build can put them unchanged around an altered
  // information block and a refusal can be traced to that one change.
  ByteArray alg = outer->GetField(1)->SaveToBytes(), sig = outer->GetField(2)->SaveToBytes();
  ByteArrayList fields;
  // The information block has four fields in order: version, subject, public key and the [0]
  // attributes. The cases below rely on the attributes being at index 3.
  for (int32_t i = 0; i < info->GetCount(); ++i) fields.push_back(info->GetField(i)->SaveToBytes());
  auto build = [&](const ByteArrayList& Info) { return WriteArraySequence({WriteArraySequence(Info), alg, sig}); };

  // Without attributes the request still reads (its signature no longer fits).
  ByteArrayList three(fields.begin(), fields.begin() + 3);
  request.LoadFromBuffer(build(three));
  EXPECT_EQ(request.GetAttributes().GetCount(), 0);

  ByteArray trailing = good;
  trailing.push_back(0);
  // An extra INTEGER after the attributes: the element is valid DER, but the structure has no
  // fifth field.
  ByteArrayList five = fields;
  five.push_back(WriteIntegerValue(1));
  ByteArrayList notTagged = fields;
  // The attributes need the context tag [0]; an untagged SET in their place must not be taken for
  // an empty attribute list.
  notTagged[3] = WriteArraySet({});
  ByteArray longLength = good;
  // The first length octet 82 announces two length octets, which holds for a total between 256 and
  // 65,535. The edit below depends on it.
  ASSERT_EQ(longLength[1], 0x82);  // a non-minimal length: 83 00 xx xx
  longLength[1] = 0x83;
  // Together with the 83 above, this turns 30 82 hh ll into 30 83 00 hh ll. The length keeps its
  // value, so the longer form is the sole error in this input.
  longLength.insert(longLength.begin() + 2, 0x00);
  // The last entry is an empty SEQUENCE, which checks that missing fields raise the same exception
  // as surplus ones.
  for (const ByteArray& bad : {trailing, build(five), build(notTagged), longLength, ByteArray{0x30, 0x00}}) {
    TElCertificateRequest r;
    EXPECT_THROW(r.LoadFromBuffer(bad), EElCertificateRequestError);
  }
}

// Values outside PrintableString are written as UTF8String: a PrintableString
// tag over UTF-8 octets would be a different, invalid name.
TEST(CertificateRequest, ForcedStringTypesKeepNationalLettersReadable) {
  TElCertificateRequest request;
  SetSubject(request, "CN=Jana,O=Žilina,C=SK,E=jana@example.sk");
  // No option was set in this test, so this also pins down the default that the string types below
  // depend on.
  EXPECT_EQ(request.GetOptions(), croForceStringTypes);
  GenerateRSA(request);
  TElCertificateRequest loaded;
  loaded.LoadFromBuffer(request.SaveToBytes());
  const TElRelativeDistinguishedName& s = loaded.GetSubject();
  ASSERT_EQ(s.GetCount(), 4);
  // In the order CN, O, C, E: 13 is PrintableString, 0C is UTF8String and 16 is IA5String. The
  // e-mail address needs IA5String because PrintableString has no "@".
  const uint8_t expected[] = {0x13, 0x0C, 0x13, 0x16};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(s.GetTag(i), expected[i]) << i;

  const std::string path = TempPath("zilina.csr");
  WriteFile(path, request.SaveToBytes());
  // The show_type name option makes openssl print the string type in front of the value, which
  // confirms the tag through a second reader.
  std::string text = RunTool("openssl req -inform DER -in " + path + " -noout -text -nameopt multiline,show_type");
  EXPECT_NE(text.find("organizationName          = UTF8STRING:"), std::string::npos) << text;
}

TEST(CertificateRequest, KeyPEMIsPlainOnlyWithoutPassword) {
  TElCertificateRequest request;
  SetSubject(request, "CN=key");
  GenerateRSA(request);
  const std::string path = TempPath("key.pem");
  struct Case {
    std::string Password;
    bool Encrypted;
  } cases[] = {{"", false}, {"secret", true}};
  for (const Case& c : cases) {
    ByteArray pem = request.SaveKeyToBytesPEM(c.Password);
    std::string text(pem.begin(), pem.end());
    // Proc-Type and DEK-Info are the headers of traditional PEM encryption. Both must appear with
    // a password and both must be missing without one.
    EXPECT_EQ(text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos, c.Encrypted) << text;
    EXPECT_EQ(text.find("DEK-Info: DES-EDE3-CBC,") != std::string::npos, c.Encrypted);
    WriteFile(path, pem);
    int status = -1;
    // The plain key is opened with a password that belongs to nothing, which shows that none is
    // needed. Input comes from /dev/null so that openssl cannot stop and wait at a prompt.
    RunTool("openssl pkey -in " + path + " -noout -passin pass:" + (c.Password.empty() ? "wrong" : c.Password) +
                " </dev/null 2>&1",
            &status);
    EXPECT_EQ(status, 0) << c.Password;
  }
  // A loaded request has no private key to write.
  TElCertificateRequest loaded;
  loaded.LoadFromBuffer(request.SaveToBytes());
  EXPECT_TRUE(loaded.SaveKeyToBytesPEM("").empty());
}

TEST(CertificateRequest, KeyPVKFiles) {
  TElCertificateRequest request;
  SetSubject(request, "CN=pvk");
  GenerateRSA(request);
  int32_t size = 0;
  // The first call has no buffer and a size of 0; it fails with "too small" and leaves the needed
  // size in the variable. The second call passes that size as the room available.
  ASSERT_EQ(request.SaveKeyToBufferPVK(nullptr, size, "", true), SB_X509_ERROR_BUFFER_TOO_SMALL);
  ByteArray pvk(static_cast<size_t>(size));
  ASSERT_EQ(request.SaveKeyToBufferPVK(pvk.data(), size, "", true), 0);
  // The PVK header is six 32-bit little-endian words, 24 octets in all. The encryption flag is the
  // fourth word at offset 12 and the salt length the fifth at offset 16, so this check must come
  // before the two reads.
  ASSERT_GE(pvk.size(), 24u);
  EXPECT_EQ(pvk[12], 0);  // not encrypted
  EXPECT_EQ(pvk[16], 0);  // no salt
  const std::string path = TempPath("key.pvk");
  WriteFile(path, pvk);
  int status = -1;
  std::string out = RunTool("openssl rsa -inform PVK -pvk-none -in " + path + " -noout 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  // A password puts a 16-octet salt between header and key, and the encrypted key keeps its
  // length, so the file grows by exactly 16.
  EXPECT_EQ(request.SaveKeyToBytesPVK("pw").size(), pvk.size() + 16);

  TElCertificateRequest loaded, ec;
  loaded.LoadFromBuffer(request.SaveToBytes());
  // The earlier calls left the real file size here. It is reset so that this call starts as a
  // plain size query.
  size = 0;
  EXPECT_EQ(loaded.SaveKeyToBufferPVK(nullptr, size, "", true), SB_X509_ERROR_NO_PRIVATE_KEY);
  SetSubject(ec, "CN=ec");
  auto key = TElAlgorithmIdentifier::CreateByAlgorithm(SB_CERT_ALGORITHM_EC);
  auto sig = TElAlgorithmIdentifier::CreateByAlgorithm(SB_CERT_ALGORITHM_SHA256_ECDSA);
  ec.Generate(key.get(), 256, sig.get());
  // The request does have a private key this time, so the error must name the algorithm and not a
  // missing key.
  EXPECT_EQ(ec.SaveKeyToBufferPVK(nullptr, size, "", true), SB_X509_ERROR_UNSUPPORTED_ALGORITHM);
}

TEST(CertificateRequest, RemoteSigningNeedsASignature) {
  // Handler installs the callback, Empty makes it return without setting a signature, and OtherKey
  // makes it sign with a key the request does not carry. Just the last row, with a handler and
  // neither fault, may succeed.
  struct Case {
    const char* Name;
    bool Handler;
    bool Empty;
    bool OtherKey;
  } cases[] = {{"no handler", false, false, false},
               {"empty signature", true, true, false},
               {"signed by another key", true, false, true},
               {"signed", true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The outside signer holds the same key the request carries.
    TElCertificateRequest holder;
    SetSubject(holder, "CN=holder");
    GenerateRSA(holder);
    TElCertificateRequest other;
    SetSubject(other, "CN=other");
    // The second key is made for the one case that signs with it; in the other cases the handler
    // takes the holder's key.
    if (c.OtherKey) GenerateRSA(other);
    TElCertificateRequest request;
    SetSubject(request, "CN=remote");
    request.SetKeyMaterial(holder.GetKeyMaterial());
    // Without this, generating would make a new key pair, and the holder's signature could not fit
    // the public key in the request.
    request.SetUseExistingKey(true);
    request.GetRemoteSigningParams().SigningCertIndex = 0;
    request.GetRemoteSigningParams().ExternalHashCalculation = true;
    auto sig = TElAlgorithmIdentifier::CreateByAlgorithm(SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION);
    if (c.Handler)
      request.OnRemoteSign = [&](void*, const ByteArray& Data, ByteArray& Signature) {
        if (!c.Empty)
          Signature = SignWithIdentifier(*sig, *(c.OtherKey ? other : holder).GetKeyMaterial(), Data);
      };
    // The remaining three cases must throw. For the foreign key this means that Generate checks
    // the returned signature against the request's own public key instead of storing whatever it
    // is given.
    if (c.Handler && !c.Empty && !c.OtherKey) {
      GenerateRSA(request);
      EXPECT_TRUE(request.ValidateSignature());
    } else {
      EXPECT_THROW(GenerateRSA(request), EElCertificateRequestError);
      // After a refusal there must be nothing to save, so a caller that swallows the exception
      // cannot hand out an unsigned request.
      EXPECT_TRUE(request.SaveToBytes().empty());
    }
  }
}

TEST(CertificateRequest, AutoKeyIdentifierWritesAnExtensionRequest) {
  for (bool autoId : {false, true}) {
    TElCertificateRequest request;
    SetSubject(request, "CN=ski");
    // Options are set before generating because the key identifier depends on the key and has to
    // be in the attributes before they are signed.
    request.SetOptions(croForceStringTypes | (autoId ? croAutoKeyIdentifier : 0));
    GenerateRSA(request);
    TElCertificateRequest loaded;
    loaded.LoadFromBuffer(request.SaveToBytes());
    // PKCS#10 puts requested extensions inside a single extension request attribute, so the count
    // is 1 with the identifier and 0 without it.
    EXPECT_EQ(loaded.GetAttributes().GetCount(), autoId ? 1 : 0);
    EXPECT_EQ((loaded.GetExtensions().Included & (1u << xkSubjectKeyIdentifier)) != 0, autoId);
    EXPECT_TRUE(loaded.ValidateSignature());
  }
  // A request that was neither loaded nor generated must answer queries without throwing: the
  // signature is not valid, and both algorithms read as 0xFFFF, the value for none.
  TElCertificateRequest empty;
  EXPECT_FALSE(empty.ValidateSignature());
  EXPECT_EQ(empty.GetPublicKeyAlgorithm(), 0xFFFF);
  EXPECT_EQ(empty.GetSignatureAlgorithm(), 0xFFFF);
}

}  // namespace

// The message verifier against messages that openssl cms signs at test
// time: RSA (PKCS#1 v1.5 and PSS), ECDSA P-256/P-384 and DSA, attached and
// detached, by key identifier, CAdES; and the checks that bind signed
// attributes, time-stamps and digests to the signature.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "cms_test_util.h"
#include "crypto/front/hash_function.h"
#include "crypto/rsa/rsa_digest.h"
#include "asn1/oid_tables.h"
#include "pki/cms/message/message_verifier.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"

namespace cms_test {
namespace {

using namespace ovik;

std::string Dir() {
  static const std::string dir = TempPath("verifier");
  return dir;
}
std::string At(const std::string& Name) { return Dir() + "/" + Name; }

// Keys, certificates and messages, made once for the whole suite.
class MessageVerifierTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const std::string script = R"(set -e
mkdir -p "$D" && cd "$D"
printf 'Ovik message verifier content.\n' > c.txt
cert() { openssl req -x509 -new -key $1.key -subj "/O=Ovik Test/CN=$1" -days 3650 -sha256 -out $1.pem 2>/dev/null
         openssl x509 -in $1.pem -outform DER -out $1.der; }
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key 2>/dev/null; cert rsa
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsb.key 2>/dev/null; cert rsb
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_keygen_pubexp:3 -out e3.key 2>/dev/null; cert e3
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.key 2>/dev/null; cert p256
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.key 2>/dev/null; cert p384
openssl dsaparam -genkey -out dsa.key 2048 2>/dev/null; cert dsa
sign() { k=$1; o=$2; shift 2; openssl cms -sign -binary -in c.txt -signer $k.pem -inkey $k.key -outform DER -out $o "$@"; }
sign rsa rsa_att.der -nodetach
sign rsa rsa_det.der
sign rsa rsa_pss.der -nodetach -keyopt rsa_padding_mode:pss
sign rsa rsa_pss_det.der -keyopt rsa_padding_mode:pss
sign rsa rsa_keyid.der -nodetach -keyid
sign rsa rsa_keyid_nocerts.der -nodetach -keyid -nocerts
sign rsa rsa_cades.der -nodetach -cades
sign rsa rsa_noattr.der -nodetach -noattr
sign p256 p256_att.der -nodetach
sign p256 p256_det.der
sign p384 p384_att.der -nodetach -md sha384
sign p384 p384_det.der -md sha384
sign dsa dsa_sha1.der -nodetach -md sha1
sign dsa dsa_sha256.der
sign e3 e3.der -nodetach
sign rsa tst.der -nodetach -econtent_type 1.2.840.113549.1.9.16.1.4
openssl cms -sign -binary -in c.txt -signer rsa.pem -inkey rsa.key -signer rsb.pem -inkey rsb.key \
  -nodetach -outform DER -out two.der
)";
    int status = 0;
    RunTool("D='" + Dir() + "' bash -c '" + Escape(script) + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << "fixture generation failed";
  }
  static void TearDownTestSuite() { RunTool("rm -rf '" + Dir() + "'"); }

  static std::string Escape(const std::string& S) {
    std::string out;
    for (char c : S) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }

  static ByteArray Content() { return ReadFile(At("c.txt")); }

  static std::shared_ptr<TElX509Certificate> Cert(const std::string& Name, bool WithKey = false) {
    auto cert = std::make_shared<TElX509Certificate>();
    cert->LoadFromBuffer(ReadFile(At(Name + ".der")));
    if (WithKey) {
      ByteArray key = ReadFile(At(Name + ".key"));
      EXPECT_EQ(cert->LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);
    }
    return cert;
  }

  static int32_t VerifyFile(TElMessageVerifier& V, const std::string& File, bool Detached) {
    const ByteArray msg = ReadFile(At(File));
    if (Detached) return V.VerifyDetached(Content(), msg);
    ByteArray out;
    return V.Verify(msg, out);
  }
};

// Replaces the Nth occurrence of From in Data by To (same length).
bool Patch(ByteArray& Data, const ByteArray& From, const ByteArray& To, int Nth = 0) {
  auto it = Data.begin();
  for (int i = 0;; ++i) {
    it = std::search(it, Data.end(), From.begin(), From.end());
    if (it == Data.end()) return false;
    if (i == Nth) break;
    ++it;
  }
  std::copy(To.begin(), To.end(), it);
  return true;
}

struct SignedCase {
  const char* file;
  bool detached;
};

const SignedCase kSigned[] = {
    {"rsa_att.der", false},  {"rsa_det.der", true},   {"rsa_pss.der", false},   {"rsa_pss_det.der", true},
    {"rsa_keyid.der", false}, {"rsa_cades.der", false}, {"rsa_noattr.der", false}, {"p256_att.der", false},
    {"p256_det.der", true},  {"p384_att.der", false}, {"p384_det.der", true},    {"dsa_sha1.der", false},
    {"dsa_sha256.der", true},
};

TEST_F(MessageVerifierTest, OpensslMessagesVerifyAndFlippedContentFails) {
  for (const SignedCase& c : kSigned) {
    SCOPED_TRACE(c.file);
    TElMessageVerifier v;
    ByteArray msg = ReadFile(At(c.file));
    ByteArray content = Content();
    ASSERT_FALSE(msg.empty());
    if (c.detached) {
      EXPECT_EQ(v.VerifyDetached(content, msg), 0) << v.GetErrorInfo();
      content[3] ^= 1;
      EXPECT_EQ(v.VerifyDetached(content, msg), SB_MESSAGE_ERROR_INVALID_DIGEST);
    } else {
      ByteArray out;
      EXPECT_EQ(v.Verify(msg, out), 0) << v.GetErrorInfo();
      EXPECT_EQ(out, content);
      ByteArray flipped = content;
      flipped[3] ^= 1;
      ASSERT_TRUE(Patch(msg, content, flipped));
      EXPECT_EQ(v.Verify(msg, out), SB_MESSAGE_ERROR_INVALID_DIGEST);
    }
  }
}

TEST_F(MessageVerifierTest, ChangedSignedAttributeFails) {
  // The signing time sits in the signed attributes: one digit changed.
  const ByteArray signingTime = H("06092A864886F70D010905");
  for (const SignedCase& c : kSigned) {
    if (std::string(c.file) == "rsa_noattr.der") continue;
    SCOPED_TRACE(c.file);
    ByteArray msg = ReadFile(At(c.file));
    auto it = std::search(msg.begin(), msg.end(), signingTime.begin(), signingTime.end());
    ASSERT_NE(it, msg.end());
    // OID, SET header, UTCTime header, then "YYMMDD...": change a minute digit.
    uint8_t& digit = *(it + long(signingTime.size()) + 2 + 2 + 8);
    digit = digit == '0' ? '1' : '0';
    TElMessageVerifier v;
    const int32_t r = c.detached ? v.VerifyDetached(Content(), msg) : [&] {
      ByteArray out;
      return v.Verify(msg, out);
    }();
    EXPECT_NE(r, 0);
  }
}

TEST_F(MessageVerifierTest, ResultsAfterVerification) {
  TElMessageVerifier v;
  EXPECT_EQ(VerifyFile(v, "rsa_pss.der", false), 0);
  EXPECT_TRUE(v.GetUsePSS());
  EXPECT_EQ(v.GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(v.GetCertificates()->GetCount(), 1);
  EXPECT_NE(v.GetSigningTime(), 0.0);
  ASSERT_EQ(v.GetSignerIssuerCount(), 1);
  EXPECT_TRUE(CertCorresponds(Cert("rsa").get(), v.GetSignerIssuer(0)));

  EXPECT_EQ(VerifyFile(v, "p384_att.der", false), 0);
  EXPECT_EQ(v.GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA384);

  // Output size protocol: too small a buffer asks for the input's size.
  const ByteArray msg = ReadFile(At("rsa_att.der"));
  int32_t size = 0;
  EXPECT_EQ(v.Verify(msg, nullptr, size), SB_MESSAGE_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, int32_t(msg.size()));

  // Not a ContentInfo, and not signed data.
  EXPECT_EQ(v.VerifyDetached(Content(), Content()), SB_MESSAGE_ERROR_INVALID_FORMAT);
  EXPECT_EQ(v.VerifyDetached(Content(), Fixture("enveloped_cbc.der")), SB_MESSAGE_ERROR_UNSUPPORTED_CONTENT);
}

TEST_F(MessageVerifierTest, SignerByKeyIdentifierIsFoundAndHandedOutWithIt) {
  auto cert = Cert("rsa");
  const ByteArray ski = cert->GetExtensions().SubjectKeyIdentifier.KeyIdentifier;
  ASSERT_FALSE(ski.empty());
  TElMemoryCertStorage local;
  local.Add(cert.get(), false);
  TElMessageVerifier v;
  v.SetCertStorage(&local);
  EXPECT_EQ(VerifyFile(v, "rsa_keyid.der", false), 0);
  EXPECT_EQ(VerifyFile(v, "rsa_keyid_nocerts.der", false), 0);
  ASSERT_EQ(v.GetSignerIssuerCount(), 1);
  const TElPKCS7Issuer* id = v.GetSignerIssuer(0);
  EXPECT_EQ(id->GetIdentifierKind(), sikSubjectKeyIdentifier);
  EXPECT_EQ(id->GetSubjectKeyIdentifier(), ski);
  EXPECT_TRUE(CertCorresponds(cert.get(), id));

  // Without local lookup the signer is not found.
  v.SetVerificationOptions(v.GetVerificationOptions() & ~(1u << voUseLocalCerts));
  EXPECT_EQ(VerifyFile(v, "rsa_keyid_nocerts.der", false), SB_MESSAGE_ERROR_NO_CERTIFICATE);
}

TEST_F(MessageVerifierTest, ContentTypeAttributeMustNameTheContentType) {
  TElMessageVerifier v;
  ByteArray msg = ReadFile(At("tst.der"));
  ByteArray out;
  EXPECT_EQ(v.Verify(msg, out), 0) << v.GetErrorInfo();
  // The eContentType (first occurrence) becomes id-ct-authData; the signed
  // content-type attribute still says id-ct-TSTInfo.
  ASSERT_TRUE(Patch(msg, H("2A864886F70D0109100104"), H("2A864886F70D0109100102")));
  EXPECT_EQ(v.Verify(msg, out), SB_MESSAGE_ERROR_INVALID_DIGEST);
}

TEST_F(MessageVerifierTest, FailedDigestOfFirstSignerFailsTheMessage) {
  TElMessageVerifier v;
  v.SetVerificationOptions(v.GetVerificationOptions() | (1u << voLiberalMode));
  ByteArray msg = ReadFile(At("two.der"));
  ByteArray out;
  EXPECT_EQ(v.Verify(msg, out), 0) << v.GetErrorInfo();
  // The first signer names sha256WithRSAEncryption as its digest: accepted
  // for the signature in liberal mode, but no digest of the content can be
  // taken with it.
  ASSERT_TRUE(Patch(msg, H("0609608648016503040201"), H("06092A864886F70D01010B"), 1));
  TElPKCS7Message parsed;
  ASSERT_EQ(parsed.LoadFromBuffer(msg), 0);
  ASSERT_EQ(OIDToStr(parsed.GetSignedData()->GetSigner(0)->GetDigestAlgorithm()), "1.2.840.113549.1.1.11");
  ASSERT_EQ(OIDToStr(parsed.GetSignedData()->GetSigner(1)->GetDigestAlgorithm()), "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(v.Verify(msg, out), SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM);
  // The second signer is still checked, and is sound.
  EXPECT_EQ(v.GetSignerResults(), (std::vector<int32_t>{SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM, 0}));
}

// openssl under a configuration of the test's own.
std::string Openssl() {
  const std::string conf = At("openssl.cnf");
  if (access(conf.c_str(), R_OK) != 0) {
    const std::string text = "openssl_conf = init\n[init]\nproviders = p\n[p]\ndefault = a\n[a]\nactivate = 1\n";
    WriteFile(conf, ByteArray(text.begin(), text.end()));
  }
  return "OPENSSL_CONF='" + conf + "' openssl";
}

// openssl's verdict on a message: true when it verifies.
bool OpensslVerifies(const ByteArray& Message) {
  WriteFile(At("peer.der"), Message);
  int status = 0;
  RunTool(Openssl() + " cms -verify -binary -inform DER -in '" + At("peer.der") + "' -noverify -out /dev/null 2>&1",
          &status);
  return status == 0;
}

// Each signer of a two-signer message has a result of its own, whichever
// of the two fails and on which check: the message's result is the first
// failure, and cms verify lists every signer with its own code.
TEST_F(MessageVerifierTest, EverySignerOfTwoHasItsOwnResult) {
  const ByteArray original = ReadFile(At("two.der"));
  TElPKCS7Message parsed;
  ASSERT_EQ(parsed.LoadFromBuffer(original), 0);
  ASSERT_EQ(parsed.GetSignedData()->GetSignerCount(), 2);
  const ByteArray sig[2] = {parsed.GetSignedData()->GetSigner(0)->GetEncryptedDigest(),
                            parsed.GetSignedData()->GetSigner(1)->GetEncryptedDigest()};
  constexpr int32_t kSig = SB_MESSAGE_ERROR_INVALID_SIGNATURE, kDigest = SB_MESSAGE_ERROR_INVALID_DIGEST;
  struct Case {
    const char* name;
    bool changeContent;
    int broken;  // signer whose signature has a bit flipped, -1 for none
    int32_t result, first, second;
  } cases[] = {
      {"intact", false, -1, 0, 0, 0},
      {"content changed", true, -1, kDigest, kDigest, kDigest},
      {"first signature broken", false, 0, kSig, kSig, 0},
      {"second signature broken", false, 1, kSig, 0, kSig},
      {"content changed, first signature broken", true, 0, kSig, kSig, kDigest},
      {"content changed, second signature broken", true, 1, kSig, kDigest, kSig},
  };
  const bool haveProbe = access(OVIK_PROBE_PATH, X_OK) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteArray msg = original;
    if (c.changeContent) {
      ByteArray changed = Content();
      changed[3] ^= 1;
      ASSERT_TRUE(Patch(msg, Content(), changed));
    }
    if (c.broken >= 0) {
      ByteArray other = sig[c.broken];
      other[other.size() / 2] ^= 1;
      ASSERT_TRUE(Patch(msg, sig[c.broken], other));
    }
    TElMessageVerifier v;
    ByteArray out;
    EXPECT_EQ(v.Verify(msg, out), c.result);
    EXPECT_EQ(v.GetSignerResults(), (std::vector<int32_t>{c.first, c.second}));
    EXPECT_EQ(OpensslVerifies(msg), c.result == 0);
    if (!haveProbe) continue;
    int status = 0;
    const std::string shown = RunTool(std::string(OVIK_PROBE_PATH) + " cms verify " + At("peer.der"), &status);
    EXPECT_EQ(status == 0, c.result == 0);
    std::vector<std::string> codes;
    for (size_t at = shown.find("signer: "); at != std::string::npos; at = shown.find("signer: ", at + 1)) {
      const size_t end = shown.find('\n', at);
      const std::string line = shown.substr(at, end - at);
      const size_t code = line.find(" 0x");
      codes.push_back(code == std::string::npos ? line : line.substr(code + 1, 6));
    }
    char want[2][8];
    std::snprintf(want[0], sizeof want[0], "0x%04X", unsigned(c.first));
    std::snprintf(want[1], sizeof want[1], "0x%04X", unsigned(c.second));
    EXPECT_EQ(codes, (std::vector<std::string>{want[0], want[1]})) << shown;
  }
  if (!haveProbe) GTEST_SKIP() << "ovik-probe not built: its rows skipped";
}

// RSA signature blocks made with the exponent-3 key: the padding is right,
// what it carries is not a DigestInfo for the signer's digest.
class RsaBlockTest : public MessageVerifierTest {
protected:
  // Signs Block (the data after the type-1 padding) with the e=3 key; with
  // Forge, takes the cube root of the padded block followed by garbage
  // instead, as a forger without the key would.
  static ByteArray SignBlock(const ByteArray& Block, bool Forge) {
    const std::string py = R"(
import sys
from cryptography.hazmat.primitives import serialization
key = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), None)
n = key.public_key().public_numbers().n; k = (n.bit_length() + 7) // 8
data = bytes.fromhex(sys.argv[2]); forge = sys.argv[3] == '1'
if forge:
    prefix = b'\x00\x01' + b'\xff' * 8 + b'\x00' + data
    lo = int.from_bytes(prefix + b'\x00' * (k - len(prefix)), 'big')
    hi = int.from_bytes(prefix + b'\xff' * (k - len(prefix)), 'big')
    s = 1 << ((hi.bit_length() + 2) // 3)
    while True:
        t = (2 * s + hi // (s * s)) // 3
        if t >= s: break
        s = t
    assert lo <= s ** 3 <= hi
else:
    em = b'\x00\x01' + b'\xff' * (k - 3 - len(data)) + b'\x00' + data
    s = pow(int.from_bytes(em, 'big'), key.private_numbers().d, n)
print(s.to_bytes(k, 'big').hex())
)";
    WriteFile(At("sign.py"), ByteArray(py.begin(), py.end()));
    int status = 0;
    std::string out = Chomp(RunTool("/usr/bin/python3 '" + At("sign.py") + "' '" + At("e3.key") + "' " +
                                    ovik::BinaryToHex(Block) + " " + (Forge ? "1" : "0"),
                                    &status));
    EXPECT_EQ(status, 0);
    return H(out);
  }
};

TEST_F(RsaBlockTest, BlockMustBeDigestInfoOfTheSignersDigest) {
  const ByteArray original = ReadFile(At("e3.der"));
  TElPKCS7Message parsed;
  ASSERT_EQ(parsed.LoadFromBuffer(original), 0);
  TElPKCS7Signer* signer = parsed.GetSignedData()->GetSigner(0);
  const ByteArray oldSig = signer->GetEncryptedDigest();
  const ByteArray digest = RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {signer->GetEncodedAuthenticatedAttributes()});
  const ByteArray sha1 = RSAComputeDigest(SB_ALGORITHM_DGST_SHA1, {signer->GetEncodedAuthenticatedAttributes()});
  // DigestInfo naming SHA3-256 around the SHA-256 digest (same length).
  const ByteArray foreign = Cat({H("3031300D060960864801650304020805000420"), digest});

  struct Case {
    const char* name;
    ByteArray block;
    bool forge;
    int32_t strict, liberal;
  } cases[] = {
      {"DigestInfo of the signer's digest", RSAEncodeDigestInfo(SB_ALGORITHM_DGST_SHA256, digest), false, 0, 0},
      {"bare digest", digest, false, SB_MESSAGE_ERROR_INVALID_SIGNATURE, 0},
      {"bare digest of another algorithm", sha1, false, SB_MESSAGE_ERROR_INVALID_SIGNATURE,
       SB_MESSAGE_ERROR_INVALID_SIGNATURE},
      {"DigestInfo with a foreign OID", foreign, false, SB_MESSAGE_ERROR_INVALID_SIGNATURE,
       SB_MESSAGE_ERROR_INVALID_SIGNATURE},
      {"e=3 forgery over a bare digest", digest, true, SB_MESSAGE_ERROR_INVALID_SIGNATURE,
       SB_MESSAGE_ERROR_INVALID_SIGNATURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteArray msg = original;
    const ByteArray sig = SignBlock(c.block, c.forge);
    ASSERT_EQ(sig.size(), oldSig.size());
    ASSERT_TRUE(Patch(msg, oldSig, sig));
    for (bool liberal : {false, true}) {
      TElMessageVerifier v;
      if (liberal) v.SetVerificationOptions(v.GetVerificationOptions() | (1u << voLiberalMode));
      ByteArray out;
      EXPECT_EQ(v.Verify(msg, out), liberal ? c.liberal : c.strict) << (liberal ? "liberal" : "strict");
    }
  }
}

TEST_F(MessageVerifierTest, ProbeReportsResultAndSigners) {
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  const std::string probe = std::string(OVIK_PROBE_PATH) + " cms verify ";
  const std::string ski = BinaryToHex(Cert("rsa")->GetExtensions().SubjectKeyIdentifier.KeyIdentifier);
  EXPECT_EQ(RunTool(probe + At("rsa_keyid_nocerts.der") + " --ca " + At("rsa.pem")),
            "result: 0x0000 OK\nsigner: ski:" + ski +
                " 2.16.840.1.101.3.4.2.1 1.2.840.113549.1.1.1 0x0000 OK\n");
  WriteFile(At("other.txt"), H("00"));
  const std::string out = RunTool(probe + At("p256_det.der") + " --content " + At("other.txt"));
  EXPECT_EQ(out.substr(0, out.find('\n')), "result: 0x200D digest mismatch");
  int status = 0;
  RunTool(probe + At("p256_det.der") + " --content " + At("other.txt"), &status);
  EXPECT_NE(status, 0);
  RunTool(probe + At("p256_det.der") + " --content " + At("c.txt"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find(" 2.16.840.1.101.3.4.2.1 1.2.840.10045.4.3.2 0x200D digest mismatch\n"), std::string::npos);
}

// A signature value of zero bytes only, or of another key, is an invalid
// signature (openssl: "Verification failure"); cms verify exits non-zero
// on it, as on any result that is not OK, and with 0 only when all are.
// PKCS#1 v1.5 and PSS alike.
TEST_F(MessageVerifierTest, InvalidSignaturesFailEveryRoute) {
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  for (const char* file : {"rsa_att.der", "rsa_pss.der", "rsa_noattr.der"}) {
    SCOPED_TRACE(file);
    const ByteArray original = ReadFile(At(file));
    TElPKCS7Message parsed;
    ASSERT_EQ(parsed.LoadFromBuffer(original), 0);
    const ByteArray oldSig = parsed.GetSignedData()->GetSigner(0)->GetEncryptedDigest();
    ByteArray other = oldSig;
    other[other.size() / 2] ^= 1;
    struct Case {
      const char* name;
      ByteArray sig;
      int32_t result;
    } cases[] = {
        {"the signature", oldSig, 0},
        {"zero bytes only", ByteArray(oldSig.size(), 0), SB_MESSAGE_ERROR_INVALID_SIGNATURE},
        {"one bit flipped", other, SB_MESSAGE_ERROR_INVALID_SIGNATURE},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ByteArray msg = original;
      ASSERT_TRUE(Patch(msg, oldSig, c.sig));
      TElMessageVerifier v;
      ByteArray out;
      EXPECT_EQ(v.Verify(msg, out), c.result);
      EXPECT_EQ(OpensslVerifies(msg), c.result == 0);
      int status = 0;
      const std::string shown = RunTool(std::string(OVIK_PROBE_PATH) + " cms verify " + At("peer.der"), &status);
      EXPECT_EQ(shown.substr(0, shown.find('\n')),
                c.result == 0 ? "result: 0x0000 OK" : "result: 0x200C invalid signature");
      EXPECT_EQ(status == 0, c.result == 0);
    }
  }
}

// The main signer of rsa_att.der with the given countersignature attribute
// values added.
ByteArray WithCountersignatures(const std::vector<ByteArray>& Values) {
  TElPKCS7Message parsed;
  EXPECT_EQ(parsed.LoadFromBuffer(ReadFile(At("rsa_att.der"))), 0);
  TElPKCS7Signer* signer = parsed.GetSignedData()->GetSigner(0);
  TElPKCS7Attributes* ua = signer->GetUnauthenticatedAttributes();
  ua->SetCount(1);
  ua->SetAttributeType(0, StrToOID("1.2.840.113549.1.9.6"));
  *ua->GetValues(0) = Values;
  signer->RecalculateEncodedValue();
  return parsed.SaveToBytes();
}

// A signer info by rsb over File, as openssl writes it.
ByteArray CountersignerInfo(const std::string& File) {
  int status = 0;
  RunTool("openssl cms -sign -binary -in '" + File + "' -signer '" + At("rsb.pem") + "' -inkey '" + At("rsb.key") +
              "' -outform DER -out '" + At("cs.der") + "'",
          &status);
  EXPECT_EQ(status, 0);
  TElPKCS7Message cs;
  EXPECT_EQ(cs.LoadFromBuffer(ReadFile(At("cs.der"))), 0);
  return cs.GetSignedData()->GetSigner(0)->GetEncodedSignerInfo();
}

TEST_F(MessageVerifierTest, Countersignatures) {
  TElPKCS7Message parsed;
  ASSERT_EQ(parsed.LoadFromBuffer(ReadFile(At("rsa_att.der"))), 0);
  WriteFile(At("sig.bin"), parsed.GetSignedData()->GetSigner(0)->GetEncryptedDigest());
  const ByteArray good = CountersignerInfo(At("sig.bin"));
  const ByteArray other = CountersignerInfo(At("c.txt"));
  TElMemoryCertStorage local;
  local.Add(Cert("rsb").get(), false);

  struct Case {
    const char* name;
    std::vector<ByteArray> values;
    int32_t result;
    std::vector<int32_t> entries;
  } cases[] = {
      {"over the signature value", {good}, 0, {0}},
      {"over something else", {other}, SB_MESSAGE_ERROR_BAD_COUNTERSIGNATURE, {SB_MESSAGE_ERROR_INVALID_DIGEST}},
      {"not a SEQUENCE", {H("0400")}, SB_MESSAGE_ERROR_BAD_COUNTERSIGNATURE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteArray msg = WithCountersignatures(c.values);
    TElMessageVerifier v;
    v.SetCertStorage(&local);
    ByteArray out;
    EXPECT_EQ(v.Verify(msg, out), c.result) << v.GetErrorInfo();
    EXPECT_EQ(v.GetCountersignatureVerificationResults(), c.entries);
    EXPECT_EQ(v.GetCountersignatureCertIDCount(), int32_t(c.entries.size()));
    // Not asked for: the signature alone counts.
    v.SetVerifyCountersignatures(false);
    EXPECT_EQ(v.Verify(msg, out), 0);
  }
}

TEST_F(MessageVerifierTest, VerificationOptions) {
  const ByteArray msg = ReadFile(At("rsa_det.der"));
  const ByteArray digest = RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {Content()});
  ByteArray otherContent = Content();
  otherContent[0] ^= 1;
  const uint32_t defaults = TElMessageVerifier().GetVerificationOptions();
  struct Case {
    const char* name;
    uint32_t clear;
    bool inputIsHash;
    ByteArray data;
    int32_t result;
  } cases[] = {
      {"digest given", 0, true, digest, 0},
      {"wrong digest given", 0, true, RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {otherContent}), 0x200D},
      {"no certificate lookup", 1u << voUseEmbeddedCerts, false, Content(), SB_MESSAGE_ERROR_NO_CERTIFICATE},
      {"message digests not compared", 1u << voVerifyMessageDigests, false, otherContent, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElMessageVerifier v;
    v.SetVerificationOptions(defaults & ~c.clear);
    v.SetInputIsHash(c.inputIsHash);
    EXPECT_EQ(v.VerifyDetached(c.data, msg), c.result);
  }
}

TEST_F(MessageVerifierTest, ProgressCancelEndsVerification) {
  TElMessageVerifier v;
  int64_t calls = 0;
  v.OnProgress = [&](void*, int64_t, int64_t, bool& Cancel) { Cancel = ++calls > 1; };
  EXPECT_EQ(VerifyFile(v, "rsa_det.der", true), SB_MESSAGE_ERROR_INTERNAL);
  EXPECT_EQ(v.GetErrorInfo(), "Cancelled by user");
  v.OnProgress = nullptr;
  EXPECT_EQ(VerifyFile(v, "rsa_det.der", true), 0);
}

// A token reader that takes any token as verified and states the imprint
// it was made with.
class FakeTimestamp : public TElMessageTimestampInfo {
public:
  // With Accept, only that token parses; others fail as unreadable.
  FakeTimestamp(int32_t Code, ByteArray Imprint, ByteArray Accept = {})
      : FCode(Code), FImprint(std::move(Imprint)), FAccept(std::move(Accept)) {}
  int32_t ParseCMS(ByteSpan Token) override {
    FResult = !FAccept.empty() && ToByteArray(Token) != FAccept ? SB_MESSAGE_ERROR_INVALID_FORMAT : FCode;
    return FResult;
  }
  int32_t GetParseResult() const override { return FResult; }
  ByteArray GetMessageImprint() const override { return FImprint; }

private:
  int32_t FCode;
  ByteArray FImprint;
  ByteArray FAccept;
  int32_t FResult = SB_MESSAGE_TIMESTAMP_NOT_PARSED;
};

// rsa_att.der with one signature time-stamp attribute holding Value; Good
// gets the imprint that fits its signature.
ByteArray WithTimestamp(const ByteArray& Value, ByteArray& Good) {
  TElPKCS7Message parsed;
  EXPECT_EQ(parsed.LoadFromBuffer(ReadFile(At("rsa_att.der"))), 0);
  TElPKCS7Signer* signer = parsed.GetSignedData()->GetSigner(0);
  TElPKCS7Attributes* ua = signer->GetUnauthenticatedAttributes();
  ua->SetCount(1);
  ua->SetAttributeType(0, StrToOID("1.2.840.113549.1.9.16.2.14"));
  ua->GetValues(0)->push_back(Value);
  signer->RecalculateEncodedValue();
  const ByteArray sigHash = RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {signer->GetEncryptedDigest()});
  Good = E(0x30, {E(0x30, {OID(kSha256), H("0500")}), E(0x04, {sigHash})});
  return parsed.SaveToBytes();
}

const ByteArray kToken = ContentInfo(kSignedData, E(0x30, {}));

TEST_F(MessageVerifierTest, TimestampResponseInPlaceOfToken) {
  ByteArray good;
  struct Case {
    const char* name;
    ByteArray value;
    int32_t result;
  } cases[] = {
      {"token", kToken, 0},
      {"response: status, token", E(0x30, {E(0x30, {Int(0)}), kToken}), 0},
      {"three elements", E(0x30, {E(0x30, {Int(0)}), kToken, E(0x30, {})}), SB_MESSAGE_ERROR_INVALID_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteArray msg = WithTimestamp(c.value, good);
    TElMessageVerifier v;
    v.SetTimestampFactory([&] { return std::make_unique<FakeTimestamp>(0, good, kToken); });
    ByteArray out;
    EXPECT_EQ(v.Verify(msg, out), c.result);
    ASSERT_EQ(v.GetTimestampCount(), 1);
    EXPECT_EQ(v.GetTimestamp(0)->GetParseResult(), c.result);
  }
  // With no token reader at all the token cannot be checked.
  SetMessageTimestampFactory(nullptr);
  TElMessageVerifier v;
  ByteArray out;
  EXPECT_EQ(v.Verify(WithTimestamp(kToken, good), out), SB_MESSAGE_ERROR_INTERNAL);
}

TEST_F(MessageVerifierTest, SignatureTimestampsAreCheckedWhenAsked) {
  ByteArray good;
  const ByteArray msg = WithTimestamp(kToken, good);
  ByteArray bad = good;
  bad.back() ^= 1;

  struct Case {
    const char* name;
    int32_t parse;
    ByteArray imprint;
    bool countersignatures, timestamps;
    int32_t result;
    int32_t tokens;
  } cases[] = {
      {"good token", 0, good, true, true, 0, 1},
      {"good token, countersignatures off", 0, good, false, true, 0, 1},
      {"imprint of another value", 0, bad, true, true, SB_MESSAGE_ERROR_BAD_TIMESTAMP, 1},
      {"imprint of another value, countersignatures off", 0, bad, false, true, SB_MESSAGE_ERROR_BAD_TIMESTAMP, 1},
      {"token that does not verify, countersignatures off", SB_MESSAGE_ERROR_INVALID_SIGNATURE, good, false, true,
       SB_MESSAGE_ERROR_INVALID_SIGNATURE, 1},
      {"time-stamps not asked for", 0, bad, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElMessageVerifier v;
    v.SetTimestampFactory([&] { return std::make_unique<FakeTimestamp>(c.parse, c.imprint); });
    v.SetVerifyCountersignatures(c.countersignatures);
    if (!c.timestamps) v.SetVerificationOptions(v.GetVerificationOptions() & ~(1u << voVerifyTimestamps));
    ByteArray out;
    EXPECT_EQ(v.Verify(msg, out), c.result);
    EXPECT_EQ(v.GetTimestampCount(), c.tokens);
  }
}

}  // namespace
}  // namespace cms_test

namespace cms_test {
namespace {

// RFC 5652 5.3 and 11: signed attributes name the content type once and
// carry one message digest with one value. Each case is signed again over
// its changed attributes, so that only the rule can refuse it; both the
// message verifier and the typed signature refuse it.
TEST_F(MessageVerifierTest, SignedAttributesNeedOneContentTypeAndOneDigest) {
  const ByteArray contentTypeOID = H("2A864886F70D010903"), digestOID = H("2A864886F70D010904");
  const ByteArray tstInfo = H("2A864886F70D0109100104");
  struct Case {
    const char* name;
    std::function<void(TElPKCS7Attributes&, TElPKCS7SignedData&)> change;
    bool valid;
  } cases[] = {
      {"as signed", [](TElPKCS7Attributes&, TElPKCS7SignedData&) {}, true},
      {"no content type",
       [&](TElPKCS7Attributes& A, TElPKCS7SignedData&) { A.Remove(A.IndexOf(contentTypeOID)); }, false},
      {"no content type, another eContentType",
       [&](TElPKCS7Attributes& A, TElPKCS7SignedData& SD) {
         A.Remove(A.IndexOf(contentTypeOID));
         SD.SetContentType(tstInfo);
       },
       false},
      {"content type twice",
       [&](TElPKCS7Attributes& A, TElPKCS7SignedData&) {
         const TElByteArrayList values = *A.GetValues(A.IndexOf(contentTypeOID));
         const int32_t n = A.GetCount();
         A.SetCount(n + 1);
         A.SetAttributeType(n, contentTypeOID);
         *A.GetValues(n) = values;
       },
       false},
      {"message digest twice",
       [&](TElPKCS7Attributes& A, TElPKCS7SignedData&) {
         const TElByteArrayList values = *A.GetValues(A.IndexOf(digestOID));
         const int32_t n = A.GetCount();
         A.SetCount(n + 1);
         A.SetAttributeType(n, digestOID);
         *A.GetValues(n) = values;
       },
       false},
      {"message digest with two values",
       [&](TElPKCS7Attributes& A, TElPKCS7SignedData&) {
         TElByteArrayList& values = *A.GetValues(A.IndexOf(digestOID));
         values.push_back(values.front());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElPKCS7Message msg;
    ASSERT_EQ(msg.LoadFromBuffer(ReadFile(At("rsa_att.der"))), 0);
    TElPKCS7SignedData& sd = *msg.GetSignedData();
    TElPKCS7Signer& signer = *sd.GetSigner(0);
    c.change(*signer.GetAuthenticatedAttributes(), sd);
    signer.RecalculateAuthenticatedAttributes(true);
    const ByteArray attrs = signer.GetSortedAuthenticatedAttributes();
    WriteFile(At("attrs.sha256"), TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, attrs.data(), int32_t(attrs.size())));
    int status = 0;
    RunTool("openssl pkeyutl -sign -inkey '" + At("rsa.key") + "' -pkeyopt digest:sha256 -in '" + At("attrs.sha256") +
                "' -out '" + At("attrs.sig") + "' 2>&1",
            &status);
    ASSERT_EQ(status, 0);
    signer.SetEncryptedDigest(ReadFile(At("attrs.sig")));
    signer.RecalculateEncodedValue();
    const ByteArray der = msg.SaveToBytes();

    TElMessageVerifier v;
    ByteArray out;
    const int32_t r = v.Verify(der, out);
    if (c.valid)
      EXPECT_EQ(r, 0) << v.GetErrorInfo();
    else
      EXPECT_NE(r, 0);

    TElMemoryStream source;
    source.Bytes() = der;
    TElSignedCMSMessage typed;
    typed.Open(&source, nullptr);
    ASSERT_GT(typed.GetSignatureCount(), 0);
    EXPECT_EQ(typed.GetSignature(0)->Validate(), c.valid ? csvValid : csvInvalid);
  }
}

}  // namespace
}  // namespace cms_test

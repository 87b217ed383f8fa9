// Signing typed CMS signatures: what the library and `ovik-probe cades sign`
// make must pass `openssl cms -verify -cades`, and the signed attributes
// must read back in openssl as they were meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <unistd.h>

#include "asn1/oid_tables.h"
#include "cms_test_util.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/x509/certificate.h"
#include "rtl/datetime.h"
#include "rtl/streams.h"

namespace {

using namespace ovik;
using cms_test::FixturePath;
using cms_test::RunTool;

// Single quotes keep a path with spaces as one shell word. Nothing is escaped, so the path must
// not hold a single quote itself.
std::string Q(const std::string& Path) { return "'" + Path + "'"; }

// The certificate of a PEM fixture with the private key of another.
std::unique_ptr<TElX509Certificate> Signer(const std::string& Cert, const std::string& Key) {
  const ByteArray pem = cms_test::Fixture(Cert);
  const std::string text(pem.begin(), pem.end());
  // 27 is the length of the BEGIN marker, so `from` points just past it. The slice up to the END
  // marker still holds line breaks, hence the tolerant Base64 decoder. Only the first certificate
  // of the file is taken.
  const size_t from = text.find("-----BEGIN CERTIFICATE-----") + 27, to = text.find("-----END CERTIFICATE-----");
  auto cert = std::make_unique<TElX509Certificate>();
  cert->LoadFromBuffer(Base64DecodeTolerant(text.substr(from, to - from)));
  const ByteArray key = cms_test::Fixture(Key);
  // The key is loaded into the certificate object, so one pointer serves as both certificate and
  // signing key. The check is EXPECT and not ASSERT because gtest's ASSERT macros need a function
  // that returns void.
  EXPECT_EQ(cert->LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0) << Key;
  return cert;
}

// Writes the message in its present state, so a call made after signing includes the new
// signature.
ByteArray Saved(TElSignedCMSMessage& Message) {
  TElMemoryStream out;
  Message.Save(&out);
  return out.Bytes();
}

// The path comes back unquoted. A caller that puts it into a command must pass it through Q first.
std::string Temp(const std::string& Name, ByteSpan Data) {
  const std::string path = cms_test::TempPath("cades_sign_" + Name);
  cms_test::WriteFile(path, Data);
  return path;
}

// `openssl cms -cmsout -print` of a message; empty when openssl cannot read it.
std::string Print(const ByteArray& Der) {
  int status = 0;
  // stderr is merged into the output, so the text alone cannot tell success from failure. The exit
  // status decides, and error text is dropped in favour of an empty string.
  std::string out =
      RunTool("openssl cms -cmsout -print -inform DER -in " + Q(Temp("print.der", Der)) + " 2>&1", &status);
  return status == 0 ? out : std::string();
}

// The signature algorithm openssl names in the (last) SignerInfo.
std::string SignerSignatureAlgorithm(const std::string& Printed) {
  // Starting at the last "signatureAlgorithm:" skips algorithm lines printed earlier. The search
  // text has a small "a" and a trailing space, so it does not match inside the heading itself. If
  // the heading is absent, rfind gives npos, the search from there fails too, and the result is
  // empty.
  const size_t at = Printed.find("algorithm: ", Printed.rfind("signatureAlgorithm:"));
  if (at == std::string::npos) return {};
  // 11 is the length of "algorithm: ". From "algorithm: ecdsa-with-SHA256 (1.2..." the text up to
  // " (" leaves "ecdsa-with-SHA256".
  const size_t from = at + 11;
  return Printed.substr(from, Printed.find(" (", from) - from);
}

// `openssl cms -verify -cades` of a message file; the content it gives
// must be the fixture content. Returns openssl's words on failure.
bool OpensslCadesVerifies(const std::string& Path, bool Detached, std::string& Why) {
  const std::string got = cms_test::TempPath("cades_verified.out");
  int status = 0;
  // The two commands are joined by &&, so the status is zero only when openssl accepts the
  // signature and cmp finds its output equal to the fixture byte for byte. -binary keeps openssl
  // from translating line ends, which would break that comparison. A detached message has no
  // content of its own, so it is given with -content.
  Why = RunTool("openssl cms -verify -cades -binary -inform DER -in " + Q(Path) +
                    (Detached ? " -content " + Q(FixturePath("content.txt")) : "") + " -CAfile " +
                    Q(FixturePath("ca.pem")) + " -purpose any -out " + Q(got) + " 2>&1 && cmp " + Q(got) + " " +
                    Q(FixturePath("content.txt")),
                &status);
  return status == 0;
}

// The file is read once, on the first call. The static array lives until the program ends, so
// spans over it, such as the default argument of Signed, stay valid.
const ByteArray& Content() {
  static const ByteArray c = cms_test::Fixture("content.txt");
  return c;
}

// A detached signature of the fixture content over the RSA signer.
struct Signed {
  TElSignedCMSMessage Message;
  // Points to a signature obtained from Message, and nothing in this struct frees it. It is usable
  // only while Message lives.
  TElCMSSignature* Signature = nullptr;
  // Carries the private key as well. A test may put another signer here before it calls Sign.
  std::unique_ptr<TElX509Certificate> Cert = Signer("signer.pem", "signer.key");

  // The signature exists but is unsigned after construction, so a test can still change the
  // digest, options, time or detached state. Such changes must come before Sign to have an effect
  // on the result.
  explicit Signed(ByteSpan Data = Content()) {
    Message.CreateNew(Data.data(), int64_t(Data.size()));
    Message.SetDetached(true);
    Signature = Message.GetSignature(Message.AddSignature());
  }
  // Signs with whatever Cert holds at the time of the call and returns the whole message as DER.
  ByteArray Sign() {
    Signature->Sign(Cert.get());
    return Saved(Message);
  }
};

// Takes each key type through the probe twice: once with no flags, where the expected names show
// SHA-256 as the default digest, and once detached with a larger digest. Every message is then
// judged by openssl, by its printed structure and by the probe's own validation.
TEST(CadesSignTest, ProbeSignaturesPassOpensslCades) {
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  struct Case {
    const char* cert;
    const char* key;
    const char* flags;
    const char* sigAlg;  // what openssl prints as the signature algorithm
  };
  const Case cases[] = {
      {"signer.pem", "signer.key", "", "sha256WithRSAEncryption"},
      {"signer.pem", "signer.key", "--detached --hash sha384", "sha384WithRSAEncryption"},
      {"pss_signer.pem", "pss_signer.key", "", "rsassaPss"},
      {"pss_signer.pem", "pss_signer.key", "--detached --hash sha512", "rsassaPss"},
      {"ec_signer.pem", "ec_signer.key", "", "ecdsa-with-SHA256"},
      {"ec_signer.pem", "ec_signer.key", "--detached --hash sha384", "ecdsa-with-SHA384"},
  };
  const std::string out = cms_test::TempPath("cades_probe.der");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " " + c.flags);
    // Derived from the same flags that go into the command, so the expectations below cannot drift
    // from what was asked for.
    const bool detached = std::string(c.flags).find("--detached") != std::string::npos;
    int status = 0;
    // The message is the probe's standard output. stderr is not merged here, as its text would end
    // up inside the DER file.
    RunTool(Q(OVIK_PROBE_PATH) + " cades sign " + Q(FixturePath("content.txt")) + " " + Q(FixturePath(c.cert)) + " " +
                Q(FixturePath(c.key)) + " " + c.flags + " > " + Q(out),
            &status);
    // A failed run leaves no message worth examining, so the test stops here instead of reporting
    // a string of follow-up failures.
    ASSERT_EQ(status, 0);
    std::string why;
    EXPECT_TRUE(OpensslCadesVerifies(out, detached, why)) << why;
    const std::string printed = Print(cms_test::ReadFile(out));
    EXPECT_EQ(SignerSignatureAlgorithm(printed), c.sigAlg);
    EXPECT_NE(printed.find("id-smime-aa-signingCertificateV2"), std::string::npos);
    // The content is in the message exactly when it is attached.
    EXPECT_EQ(printed.find("eContent: <ABSENT>") != std::string::npos, detached);
    // The probe's own validation agrees, and sees a changed content.
    const std::string content = detached ? " --content " + Q(FixturePath("content.txt")) : "";
    const std::string v = RunTool(Q(OVIK_PROBE_PATH) + " cades validate " + Q(out) + content, &status);
    EXPECT_EQ(status, 0);
    // The verdict is the first output line. The rest lists the attributes, which is why the next
    // check looks for a name right after a line break.
    EXPECT_EQ(v.substr(0, v.find('\n')), "csvValid") << v;
    EXPECT_NE(v.find("\nmessageDigest "), std::string::npos) << v;
    if (detached) {
      ByteArray changed = cms_test::ReadFile(FixturePath("content.txt"));
      // Flipping one bit keeps the length the same, so only the digest comparison can notice the
      // change. This is done for detached messages, where the content can be swapped without
      // touching the signed file.
      changed[0] ^= 1;
      const std::string other = Temp("changed_content.txt", changed);
      const std::string w = RunTool(Q(OVIK_PROBE_PATH) + " cades validate " + Q(out) + " --content " + Q(other), &status);
      EXPECT_EQ(w.substr(0, w.find('\n')), "csvInvalid") << w;
    }
  }
}

// Makes the signatures through the classes directly, so it runs even when the probe is not built.
// Each key type is signed both attached and detached, with a different digest for each.
TEST(CadesSignTest, LibrarySignaturesPassOpensslCades) {
  struct Case {
    const char* cert;
    const char* key;
    int32_t hash;
    const char* sigAlg;
  };
  const Case cases[] = {
      {"signer.pem", "signer.key", SB_ALGORITHM_DGST_SHA256, "sha256WithRSAEncryption"},
      {"pss_signer.pem", "pss_signer.key", SB_ALGORITHM_DGST_SHA384, "rsassaPss"},
      {"ec_signer.pem", "ec_signer.key", SB_ALGORITHM_DGST_SHA512, "ecdsa-with-SHA512"},
  };
  for (const Case& c : cases) {
    for (bool detached : {false, true}) {
      SCOPED_TRACE(std::string(c.cert) + (detached ? " detached" : " attached"));
      Signed s;
      // Replaces the default RSA signer before anything is signed. The lines below read the key
      // algorithm from it, so this has to come first.
      s.Cert = Signer(c.cert, c.key);
      s.Message.SetDetached(detached);
      s.Signature->SetDigestAlgorithm(c.hash);
      // PSS is chosen from the key's algorithm identifier. A plain RSA key keeps the older
      // padding, which the expected name sha256WithRSAEncryption confirms.
      s.Signature->SetUsePSS(s.Cert->GetPublicKeyAlgorithm() == SB_CERT_ALGORITHM_ID_RSAPSS);
      const std::string path = Temp("library.der", s.Sign());
      std::string why;
      EXPECT_TRUE(OpensslCadesVerifies(path, detached, why)) << why;
      EXPECT_EQ(SignerSignatureAlgorithm(Print(cms_test::ReadFile(path))), c.sigAlg);
    }
  }
}

// Checks the two optional attributes by the names and values openssl prints for them, then that
// the message carrying them still verifies under -cades.
TEST(CadesSignTest, ProbePolicyAndCommitmentReachOpenssl) {
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  const std::string out = cms_test::TempPath("cades_policy.der");
  // 64 hex digits stand for 32 bytes of 0xAA. No real policy document is behind them, as the test
  // only follows the value into the attribute.
  const std::string hash(64, 'a');
  int status = 0;
  RunTool(Q(OVIK_PROBE_PATH) + " cades sign " + Q(FixturePath("content.txt")) + " " + Q(FixturePath("signer.pem")) +
              " " + Q(FixturePath("signer.key")) + " --policy 1.2.3.4.5:" + hash +
              " --commitment 1.2.840.113549.1.9.16.6.1 > " + Q(out),
          &status);
  ASSERT_EQ(status, 0);
  const std::string printed = Print(cms_test::ReadFile(out));
  EXPECT_NE(printed.find("id-smime-aa-ets-sigPolicyId"), std::string::npos) << printed;
  EXPECT_NE(printed.find(":1.2.3.4.5"), std::string::npos);
  // openssl dumps octets in upper case, so the 64 small letters given to the probe are looked for
  // as capitals.
  EXPECT_NE(printed.find("[HEX DUMP]:" + std::string(64, 'A')), std::string::npos);
  EXPECT_NE(printed.find("id-smime-aa-ets-commitmentType"), std::string::npos);
  // The commitment was passed as the dotted number ending in 6.1, and openssl shows it by name.
  // The policy identifier above has no registered name and so appears in dotted form.
  EXPECT_NE(printed.find(":id-smime-cti-ets-proofOfOrigin"), std::string::npos);
  const std::string verify = RunTool("openssl cms -verify -cades -binary -inform DER -in " + Q(out) + " -CAfile " +
                                         Q(FixturePath("ca.pem")) + " -purpose any -out /dev/null 2>&1",
                                     &status);
  EXPECT_EQ(status, 0) << verify;
}

// RSASSA-PSS parameters as the signature and the key give them. openssl's
// PSS signatures with MGF1 over another digest than the message's and with
// no salt verify in both verifiers. A key held in PSS form for SHA-256 signs
// only with SHA-256, as openssl refuses any other digest, and a SHA-384
// signature made with the bare RSA key of it does not verify against it.
TEST(CadesSignTest, PSSParametersFollowTheSignatureAndTheKey) {
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  const std::string probe = Q(OVIK_PROBE_PATH), dir = cms_test::TempPath("pss_params");
  const std::string doc = Q(FixturePath("content.txt")), msg = Q(dir + "/m.der");
  // Returns paths already quoted, so they go straight into commands. Wrapping them in Q again
  // would undo the quoting.
  auto at = [&](const char* Name) { return Q(dir + "/" + Name); };
  int status = 0;
  // Starting from an empty directory keeps keys and messages of an earlier run from being mistaken
  // for the ones made here.
  RunTool("rm -rf " + Q(dir) + " && mkdir -p " + Q(dir));
  // Judges whatever message the file holds at the moment of the call, so it must run after the
  // message has been rewritten. The first output line of each command is kept, and the two are
  // joined so that one comparison covers both verifiers.
  auto verdicts = [&] {
    const std::string m = RunTool(probe + " cms verify " + msg), c = RunTool(probe + " cades validate " + msg);
    return m.substr(0, m.find('\n')) + " | " + c.substr(0, c.find('\n'));
  };
  // Overwrites the shared status, so a check of the command that made the message has to come
  // before this call. CA must arrive quoted. There is no -cades here because the messages openssl
  // makes in this test are signed without that option.
  auto opensslVerifies = [&](const std::string& CA) {
    RunTool("openssl cms -verify -binary -inform DER -in " + msg + " -CAfile " + CA + " -purpose any -out /dev/null",
            &status);
    return status == 0;
  };
  const std::string valid = "result: 0x0000 OK | csvValid";
  // Six combinations over one SHA-256 message digest: sha1 and sha512 differ from it, sha256
  // matches. A verifier that assumed the mask digest or the salt length, instead of reading them
  // from the signature's parameters, would fail some of them.
  for (const char* mgf : {"sha1", "sha256", "sha512"}) {
    for (const char* salt : {"0", "32"}) {
      SCOPED_TRACE(std::string(mgf) + " salt " + salt);
      RunTool("openssl cms -sign -binary -nodetach -md sha256 -in " + doc + " -signer " +
                  Q(FixturePath("signer.pem")) + " -inkey " + Q(FixturePath("signer.key")) +
                  " -keyopt rsa_padding_mode:pss -keyopt rsa_mgf1_md:" + mgf + " -keyopt rsa_pss_saltlen:" + salt +
                  " -outform DER -out " + msg,
              &status);
      ASSERT_EQ(status, 0);
      EXPECT_TRUE(opensslVerifies(Q(FixturePath("ca.pem"))));
      EXPECT_EQ(verdicts(), valid);
    }
  }

  // The key itself is limited to SHA-256, MGF1 with SHA-256 and a salt of at least 32 bytes. The
  // certificate is self-signed, so it can serve as its own CA below. Its fixed subject and serial
  // number matter later, when a second certificate repeats them.
  RunTool("openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_pss_keygen_md:sha256"
          " -pkeyopt rsa_pss_keygen_mgf1_md:sha256 -pkeyopt rsa_pss_keygen_saltlen:32 -out " + at("pss.key") +
          " && openssl req -new -x509 -days 30 -subj /CN=PSS -set_serial 7 -key " + at("pss.key") + " -out " +
          at("pss.crt"),
          &status);
  ASSERT_EQ(status, 0);
  // The shell creates the output file even though signing must fail. The next command overwrites
  // it, so no verdict is taken from it.
  RunTool(probe + " cades sign " + doc + " " + at("pss.crt") + " " + at("pss.key") + " --hash sha384 > " + msg,
          &status);
  EXPECT_NE(status, 0);
  RunTool(probe + " cades sign " + doc + " " + at("pss.crt") + " " + at("pss.key") + " --hash sha256 > " + msg,
          &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(opensslVerifies(at("pss.crt")));
  EXPECT_EQ(verdicts(), valid);
  // The RSA key inside the PSS key, under a certificate of the same issuer
  // and serial that the message does not carry.
  RunTool("cd " + Q(dir) + " && off=$(openssl asn1parse -in pss.key | grep 'd=1.*OCTET STRING' | cut -d: -f1) &&"
          " openssl asn1parse -in pss.key -strparse $off -noout -out rsa.der &&"
          " openssl rsa -inform DER -in rsa.der -out plain.key 2>/dev/null &&"
          " openssl req -new -x509 -days 30 -subj /CN=PSS -set_serial 7 -key plain.key -out plain.crt",
          &status);
  ASSERT_EQ(status, 0);
  // A signer is named in the message by issuer and serial number, and these are the same in both
  // certificates. -nocerts leaves out the plain one and -certfile puts in the PSS one, so a
  // verifier finds the PSS key. The modulus fits and the signature is arithmetically right, which
  // leaves the key's SHA-256 limit as the reason to reject SHA-384.
  RunTool("openssl cms -sign -binary -nodetach -md sha384 -in " + doc + " -signer " + at("plain.crt") + " -inkey " +
              at("plain.key") + " -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:32 -nocerts -certfile " +
              at("pss.crt") + " -outform DER -out " + msg,
          &status);
  ASSERT_EQ(status, 0);
  EXPECT_FALSE(opensslVerifies(at("pss.crt")));
  EXPECT_NE(verdicts(), valid);
  // The inequality above would hold if just one of the two commands objected. This pins the
  // rejection to cades validate.
  EXPECT_NE(verdicts().find("csvInvalid"), std::string::npos);
}

// A precomputed digest of 200 bytes needs a long-form OCTET STRING length
// in the message-digest attribute.
TEST(CadesSignTest, LongPrecomputedDigestKeepsADERLength) {
  const ByteArray digest(200, 0x5A);
  Signed s(digest);
  // Tells the message that its content is already a digest. It has to be set before signing, or
  // the 200 bytes would be hashed and the attribute would hold an ordinary short value.
  s.Message.GetContent()->SetIsDigest(true);
  const ByteArray der = s.Sign();
  // The value is 203 bytes: tag 0x04, then 0x81 saying that one length byte follows, then 0xC8,
  // which is 200, then the digest. The short form ends at 127, so writing 200 as a single length
  // byte would be wrong DER.
  EXPECT_EQ(s.Signature->GetSigner()->GetAuthenticatedAttributes()->GetValues(
                s.Signature->GetSigner()->GetAuthenticatedAttributes()->IndexOf(StrToOID("1.2.840.113549.1.9.4")))
                ->at(0),
            cms_test::Cat({ByteArray{0x04, 0x81, 0xC8}, digest}));
  const std::string printed = Print(der);
  ASSERT_FALSE(printed.empty()) << "openssl cannot read the message";
  EXPECT_NE(printed.find("messageDigest (1.2.840.113549.1.9.4)"), std::string::npos) << printed;
  // And it validates: the long-form value is read back whole.
  EXPECT_EQ(s.Signature->Validate(), csvValid);
}

// References of any digest but SHA-1 are written as signing-certificate-v2,
// also without the option that forces it; SHA-1 ones as signing-certificate.
TEST(CadesSignTest, SigningCertificateFormFollowsTheReferenceDigest) {
  struct Case {
    int32_t hash;
    bool force;
    const char* written;
    const char* absent;
  };
  // The trailing " (" matters. Without it the shorter name would also be found inside the V2 name;
  // with it, the V2 name does not match because a "V" follows.
  const Case cases[] = {
      {SB_ALGORITHM_DGST_SHA256, false, "id-smime-aa-signingCertificateV2 (", "id-smime-aa-signingCertificate ("},
      {SB_ALGORITHM_DGST_SHA384, true, "id-smime-aa-signingCertificateV2 (", "id-smime-aa-signingCertificate ("},
      {SB_ALGORITHM_DGST_SHA1, false, "id-smime-aa-signingCertificate (", "signingCertificateV2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    Signed s;
    // The option constants are bit positions, hence the shift. The force bit is cleared first and
    // then set only where the case asks for it, so the result does not depend on the default, and
    // all other default options stay in place.
    TSBCMSSigningOptions options = s.Signature->GetSigningOptions() & ~(1u << csoForceSigningCertificateV2Usage);
    s.Signature->SetSigningOptions(options | (c.force ? 1u << csoForceSigningCertificateV2Usage : 0));
    s.Signature->SetSigningCertificatesHashAlgorithm(c.hash);
    const std::string printed = Print(s.Sign());
    EXPECT_NE(printed.find(c.written), std::string::npos) << printed;
    EXPECT_EQ(printed.find(c.absent), std::string::npos);
    EXPECT_TRUE(s.Signature->GetSigningCertificate().GetIncluded());
    // What is marked included reads back from the signed attributes.
    TElMemoryStream source;
    // The bytes are placed straight into the stream that the second message opens. The stream is
    // declared before that message and is therefore destroyed after it.
    source.Bytes() = Saved(s.Message);
    TElSignedCMSMessage reread;
    reread.Open(&source);
    TElCMSSignature* back = reread.GetSignature(0);
    ASSERT_TRUE(back->GetSigningCertificate().GetIncluded());
    // The first check looked at the object that did the signing. This one works on a message
    // parsed anew, so the reference must have survived encoding and must still match the signer's
    // certificate.
    EXPECT_TRUE(back->GetSigningCertificate().MatchesCertificate(*s.Cert));
  }
}

// UTCTime has two year digits, read as 1950 to 2049. The two cases lie three seconds apart across
// that limit: 2049 fits as "49", while "50" would mean 1950, so the later time needs the
// four-digit form.
TEST(CadesSignTest, SigningTimeSwitchesToGeneralizedTimeIn2050) {
  struct Case {
    TDateTime time;
    const char* shown;
  };
  const Case cases[] = {{EncodeDateTime(2049, 12, 31, 23, 59, 58, 0), "UTCTIME           :491231235958Z"},
                        {EncodeDateTime(2050, 1, 1, 0, 0, 1, 0), "GENERALIZEDTIME   :20500101000001Z"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Signed s;
    s.Signature->SetSigningTime(c.time);
    // In the listing the attribute's name is followed by its SET and then by the time, so two
    // lines after the match are enough. If nothing matches, the output is empty and the check
    // below fails.
    const std::string parsed =
        RunTool("openssl asn1parse -inform DER -in " + Q(Temp("time.der", s.Sign())) + " | grep -A2 signingTime");
    EXPECT_NE(parsed.find(c.shown), std::string::npos) << parsed;
  }
}

TEST(CadesSignTest, WeakDigestsAreRefused) {
  for (int32_t hash : {SB_ALGORITHM_DGST_MD5, SB_ALGORITHM_DGST_MD2}) {
    Signed s;
    s.Signature->SetDigestAlgorithm(hash);
    try {
      s.Signature->Sign(s.Cert.get());
      // Reached only when Sign returns normally. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << "signed with " << hash;
    } catch (const EElCMSError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_CMS_ERROR_INVALID_HASH_ALGORITHM);
    }
    // The refusal must leave the signature unsigned, not half filled in.
    EXPECT_TRUE(s.Signature->GetUnsigned());
  }
}


// Verifies a detached message over the fixture content with openssl.
void ExpectOpensslVerifies(const ByteArray& Der) {
  int status = 0;
  // Plain verification without -cades. The content is supplied separately, so this suits detached
  // messages only.
  const std::string out = RunTool("openssl cms -verify -binary -inform DER -in " + Q(Temp("verify.der", Der)) +
                                      " -content " + Q(FixturePath("content.txt")) + " -CAfile " +
                                      Q(FixturePath("ca.pem")) + " -purpose any -out /dev/null 2>&1",
                                  &status);
  EXPECT_EQ(status, 0) << out;
}

// Counts attributes by the messageDigest object identifier; each match adds one, as true converts
// to 1. A correct signed set gives exactly 1.
int32_t MessageDigestCount(TElCMSSignature& Signature) {
  TElPKCS7Attributes& attrs = *Signature.GetSigner()->GetAuthenticatedAttributes();
  int32_t n = 0;
  for (int32_t i = 0; i < attrs.GetCount(); ++i) n += attrs.GetAttributeType(i) == StrToOID("1.2.840.113549.1.9.4");
  return n;
}

// The handler signs elsewhere: openssl with the signer's key, over the
// digest (mode 0) or over the DER signed attributes (mode 1).
TEST(CadesSignTest, ExternalSignaturesVerify) {
  const std::string key = Q(FixturePath("signer.key"));
  // The index is the signing mode. pkeyutl takes its input as a finished digest, and digest:sha256
  // tells it which algorithm to name in the padding. dgst hashes its input first, as the encoded
  // attributes need.
  const std::string byMode[] = {"openssl pkeyutl -sign -inkey " + key + " -pkeyopt digest:sha256 -in ",
                                "openssl dgst -sha256 -sign " + key + " "};
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Signed s;
    std::string seen;
    const TSBCMSExternalSignEvent handler = [&](TElCMSSignature* Sender, void* Caller, ByteSpan Data,
                                                ByteArray& Signature) {
      EXPECT_EQ(Sender, s.Signature);
      EXPECT_EQ(Caller, &seen);
      // Recorded for the size check after signing. The same string doubles as the caller pointer,
      // which shows that the pointer reaches the handler unchanged.
      seen = std::string(Data.begin(), Data.end());
      const std::string signature = RunTool(byMode[mode] + Q(Temp("tbs.bin", Data)));
      Signature.assign(signature.begin(), signature.end());
      // When openssl writes nothing, the handler reports failure, so an empty value is not handed
      // over as a signature.
      return !Signature.empty();
    };
    s.Signature->SignExternal(s.Cert.get(), handler, mode, &seen);
    EXPECT_FALSE(s.Signature->GetUnsigned());
    // Mode 0 hands over a SHA-256 digest, 32 bytes. Mode 1 hands over the complete encoded
    // attributes, whose size varies.
    EXPECT_EQ(seen.size(), mode == 0 ? 32u : s.Signature->GetSigner()->GetEncodedAuthenticatedAttributes().size());
    ExpectOpensslVerifies(Saved(s.Message));
  }
}

TEST(CadesSignTest, ExternalSigningFailures) {
  const TSBCMSExternalSignEvent refuse = [](TElCMSSignature*, void*, ByteSpan, ByteArray&) { return false; };
  // Returns 256 filler bytes and claims success. They are no real signature, so a message made
  // with this handler is not verified here.
  const TSBCMSExternalSignEvent accept = [](TElCMSSignature*, void*, ByteSpan, ByteArray& Out) {
    Out = ByteArray(256, 1);
    return true;
  };
  struct Case {
    const char* name;
    bool bare;  // no signed attributes at all
    const TSBCMSExternalSignEvent* handler;
    int32_t mode;
    int32_t code;
  };
  // Default-constructed, so it holds no function to call.
  const TSBCMSExternalSignEvent none;
  const Case cases[] = {
      {"handler says no", false, &refuse, 0, SB_CMS_ERROR_REMOTE_SIGNING_FAILED},
      {"no handler", false, &none, 1, SB_CMS_ERROR_REMOTE_SIGNING_FAILED},
      {"mode 1 without attributes", true, &accept, 1, SB_CMS_ERROR_UNSUPPORTED_SIGNING_MODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Signed s;
    // Assigning a single bit switches every other option off, and with them whatever would add
    // signed attributes. Mode 1 then has nothing to sign.
    if (c.bare) s.Signature->SetSigningOptions(1u << csoIncludeCertToMessage);
    try {
      s.Signature->SignExternal(s.Cert.get(), *c.handler, c.mode, nullptr);
      ADD_FAILURE() << "signed";
    } catch (const EElCMSError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
    }
    EXPECT_TRUE(s.Signature->GetUnsigned());
  }
  // Without signed attributes mode 0 signs the content digest itself.
  Signed bare;
  bare.Signature->SetSigningOptions(1u << csoIncludeCertToMessage);
  bare.Signature->SignExternal(bare.Cert.get(), accept, 0, nullptr);
  EXPECT_EQ(bare.Signature->GetSigner()->GetAuthenticatedAttributes()->GetCount(), 0);
}

TEST(CadesSignTest, SignatureAlgorithmLabels) {
  struct Case {
    int32_t hash;
    bool generic;
    bool pss;
    const char* oid;
    uint8_t digestLength;
  };
  // For one RSA key the label is either the identifier that names the digest as well (ending in 11
  // or 13), the generic RSA one (ending in 1), or the PSS one (ending in 10). The digest length
  // belongs to the hash and does not depend on the label.
  const Case cases[] = {
      {SB_ALGORITHM_DGST_SHA256, false, false, "1.2.840.113549.1.1.11", 32},
      {SB_ALGORITHM_DGST_SHA256, true, false, "1.2.840.113549.1.1.1", 32},
      {SB_ALGORITHM_DGST_SHA512, false, false, "1.2.840.113549.1.1.13", 64},
      {SB_ALGORITHM_DGST_SHA256, false, true, "1.2.840.113549.1.1.10", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid);
    Signed s;
    s.Signature->SetDigestAlgorithm(c.hash);
    s.Signature->SetUsePSS(c.pss);
    if (c.generic)
      s.Signature->SetSigningOptions(s.Signature->GetSigningOptions() | 1u << csoUseGenericSigAlgorithmOIDs);
    const ByteArray der = s.Sign();
    TElPKCS7Signer* signer = s.Signature->GetSigner();
    EXPECT_EQ(OIDToStr(signer->GetDigestEncryptionAlgorithm()), c.oid);
    // Only PSS carries parameters, as its digest, mask function and salt length have to travel
    // with the signature.
    EXPECT_EQ(signer->GetDigestEncryptionAlgorithmParams().empty(), !c.pss);
    TElPKCS7Attributes& attrs = *signer->GetAuthenticatedAttributes();
    const ByteArray& md = attrs.GetValues(attrs.IndexOf(StrToOID("1.2.840.113549.1.9.4")))->at(0);
    // Two bytes more than the digest, for the tag and a one-byte length: 34 for SHA-256 and 66 for
    // SHA-512. Checking the size first keeps the two index reads below in range.
    ASSERT_EQ(md.size(), size_t(c.digestLength) + 2);
    EXPECT_EQ(md[0], 0x04);
    EXPECT_EQ(md[1], c.digestLength);
    ExpectOpensslVerifies(der);
  }
}

TEST(CadesSignTest, ResigningALoadedSignatureKeepsOneMessageDigest) {
  Signed s;
  const ByteArray first = s.Sign();
  TElMemoryStream source, content;
  source.Bytes() = first;
  content.Bytes() = Content();
  TElSignedCMSMessage reread;
  // The saved message is detached, so the content has to be supplied again for the second signing
  // to compute its digest.
  reread.Open(&source, &content);
  TElCMSSignature* back = reread.GetSignature(0);
  ASSERT_EQ(MessageDigestCount(*back), 1);
  // Changes the signed attributes, so the second message must differ from the first even with the
  // same key and content.
  back->SetSigningTime(EncodeDateTime(2030, 6, 1, 12, 0, 0, 0));
  back->Sign(s.Cert.get());
  // The attributes loaded from the first signature already hold a digest. Signing again must
  // replace it, as a second copy would make the signed set invalid.
  EXPECT_EQ(MessageDigestCount(*back), 1);
  const ByteArray second = Saved(reread);
  EXPECT_NE(second, first);
  ExpectOpensslVerifies(second);
}

TEST(CadesSignTest, ChainCertificatesAreAddedOnce) {
  // Loaded with its private key on purpose. Both certificates given to the message then have a key
  // in memory, and the checks at the end can show that neither key was carried along.
  auto ca = Signer("ca.pem", "ca.key");
  for (bool includeSigner : {true, false}) {
    SCOPED_TRACE(includeSigner);
    Signed s;
    // The CA is in the message before signing, so meeting it again in the chain is the duplicate
    // case for it. The signer is a duplicate when the option to include it is on.
    s.Message.GetCertificates()->Add(ca.get(), false);
    if (!includeSigner)
      s.Signature->SetSigningOptions(s.Signature->GetSigningOptions() & ~(1u << csoIncludeCertToMessage));
    TElMemoryCertStorage chain;
    chain.Add(s.Cert.get(), false);
    chain.Add(ca.get(), false);
    s.Signature->Sign(s.Cert.get(), &chain);
    // The chain holds the signer too, so it is added either way, once.
    ASSERT_EQ(s.Message.GetCertificates()->GetCount(), 2);
    EXPECT_FALSE(s.Message.GetCertificates()->GetCertificate(0)->GetPrivateKeyExists());
    EXPECT_FALSE(s.Message.GetCertificates()->GetCertificate(1)->GetPrivateKeyExists());
  }
}

TEST(CadesSignTest, ProgressCoversTheContentAndMayCancel) {
  for (bool cancelLast : {false, true}) {
    SCOPED_TRACE(cancelLast);
    Signed s;
    std::vector<std::pair<int64_t, int64_t>> calls;
    const int64_t size = int64_t(Content().size());
    s.Signature->OnProgress = [&](TElCMSSignature*, int64_t Total, int64_t Done, bool& Cancel) {
      calls.emplace_back(Total, Done);
      // Cancels only at the report that the whole content is done. Comparing Total with the
      // content size keeps reports about other data from triggering it.
      Cancel = cancelLast && Total == size && Done == size;
    };
    if (!cancelLast) {
      s.Sign();
    } else {
      // Cancelling surfaces as an exception from Sign, and the signature must then remain
      // unsigned.
      EXPECT_THROW(s.Signature->Sign(s.Cert.get()), EElCMSError);
      EXPECT_TRUE(s.Signature->GetUnsigned());
    }
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), std::make_pair(size, int64_t(0)));
    // After a cancel no further report may come, so the cancelling call is the last one. An
    // uncancelled run may go on reporting, so its last call is not checked.
    if (cancelLast) { EXPECT_EQ(calls.back(), std::make_pair(size, size)); }
  }
}

TEST(CadesSignTest, BeforeSignSeesTheCryptoObject) {
  Signed s;
  int called = 0;
  s.Signature->OnBeforeSign = [&](TElCMSSignature* Sender, TElPublicKeyCrypto* Crypto) {
    EXPECT_EQ(Sender, s.Signature);
    EXPECT_NE(Crypto, nullptr);
    ++called;
  };
  // The event must not disturb signing: the message still verifies, and the handler has run
  // exactly once.
  ExpectOpensslVerifies(s.Sign());
  EXPECT_EQ(called, 1);
}

// A countersignature signs the digest of its parent's signature value, and
// only once the parent has one.
TEST(CadesSignTest, CountersignatureSignsTheParentValue) {
  Signed s;
  TElPKCS7Signer blank;
  // Created while the parent is still unsigned, so there is no value to countersign and signing
  // must be refused.
  auto early = TElCMSSignature::CreateFromSigner(s.Signature, &blank);
  try {
    early->Sign(s.Cert.get());
    ADD_FAILURE() << "countersigned an unsigned parent";
  } catch (const EElCMSError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_CMS_ERROR_PARENT_NOT_SIGNED);
  }
  // Gives the parent its signature value. The countersignature made after this point can then
  // succeed with the same blank signer.
  s.Sign();
  auto counter = TElCMSSignature::CreateFromSigner(s.Signature, &blank);
  counter->SetDigestAlgorithm(SB_ALGORITHM_DGST_SHA256);
  counter->Sign(s.Cert.get());
  // With -r the output is the hex digest followed by the file name, so the first 64 characters are
  // the 32 bytes of SHA-256. The countersignature's digest is set to SHA-256 above to make the two
  // comparable.
  const std::string expected =
      RunTool("openssl dgst -sha256 -r " + Q(Temp("parent.sig", s.Signature->GetSignatureValue())));
  TElPKCS7Attributes& attrs = *counter->GetSigner()->GetAuthenticatedAttributes();
  const ByteArray& md = attrs.GetValues(attrs.IndexOf(StrToOID("1.2.840.113549.1.9.4")))->at(0);
  ASSERT_EQ(md.size(), 34u);
  // Skips the tag and the length byte, leaving the bare 32-byte digest to compare with openssl's.
  EXPECT_EQ(BinaryToHexLower(ByteSpan(md).subspan(2)), expected.substr(0, 64));
}

}  // namespace

namespace {

// Every signer is checked, by cades validate and by cades check: a message
// of two signers reads as invalid when either signature is zeroed, as
// openssl has it, and both commands then exit non-zero. validate gives
// each signer's verdict with its signed attributes; check gives the
// message's result, then each signature's.
TEST(CadesSignTest, ProbeValidatesEverySigner) {
  const std::string both = cms_test::TempPath("cades_sign_two_signers.der");
  int status = 0;
  RunTool("openssl cms -sign -nodetach -outform DER -in " + Q(FixturePath("content.txt")) + " -signer " +
              Q(FixturePath("signer.pem")) + " -inkey " + Q(FixturePath("signer.key")) + " -signer " +
              Q(FixturePath("ec_signer.pem")) + " -inkey " + Q(FixturePath("ec_signer.key")) + " -out " + Q(both),
          &status);
  ASSERT_EQ(status, 0);
  const ByteArray signed_ = cms_test::ReadFile(both);
  std::vector<ByteArray> values;
  {
    TElMemoryStream source(signed_);
    TElSignedCMSMessage message;
    message.Open(&source, nullptr);
    ASSERT_EQ(message.GetSignatureCount(), 2);
    // Keeps each signature value from the intact message. The cases below use these bytes to find
    // the place to overwrite.
    for (int32_t i = 0; i < 2; ++i) values.push_back(message.GetSignature(i)->GetSigner()->GetEncryptedDigest());
  }
  struct Case {
    int Zeroed;  // the signer whose signature value is zeroed, -1 for none
    bool OpensslVerifies;
    std::vector<std::string> Verdicts;
    std::string Check;  // the lines of cades check before the first signature's
  } cases[] = {
      {-1, true, {"signature 0: csvValid", "signature 1: csvValid"}, "0\nsignature 0: 0\n"},
      {0, false, {"signature 0: csvInvalid", "signature 1: csvValid"}, "1\nsignature 0: 1\n"},
      {1, false, {"signature 0: csvValid", "signature 1: csvInvalid"}, "1\nsignature 0: 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("zeroed " + std::to_string(c.Zeroed));
    // Each case starts from a fresh copy, so a signature zeroed in one case is intact in the next.
    ByteArray der = signed_;
    if (c.Zeroed >= 0) {
      const ByteArray& v = values[size_t(c.Zeroed)];
      auto at = std::search(der.begin(), der.end(), v.begin(), v.end());
      ASSERT_NE(at, der.end());
      // Overwriting in place leaves every DER length as it was. The message still parses, and the
      // failure comes from the signature alone.
      std::fill(at, at + std::ptrdiff_t(v.size()), uint8_t(0));
    }
    const std::string file = Q(Temp("two_signers.der", der));
    // -noverify skips the certificate chain check, so the status depends on the signatures only.
    RunTool("openssl cms -verify -binary -inform DER -in " + file + " -noverify -out /dev/null 2>&1", &status);
    EXPECT_EQ(status == 0, c.OpensslVerifies);
    const std::string v = RunTool(Q(OVIK_PROBE_PATH) + " cades validate " + file, &status);
    EXPECT_EQ(status == 0, c.OpensslVerifies) << v;
    std::vector<std::string> verdicts;
    // Takes the text from each "signature " to the end of its line, then resumes the search at
    // that line break. When no line break is left, the position becomes npos, the next search
    // fails and the loop ends.
    for (size_t at = 0; (at = v.find("signature ", at)) != std::string::npos; at = v.find('\n', at))
      verdicts.push_back(v.substr(at, v.find('\n', at) - at));
    EXPECT_EQ(verdicts, c.Verdicts) << v;
    // Each verdict is followed by the attributes of its signer.
    EXPECT_NE(v.find("\nmessageDigest "), v.rfind("\nmessageDigest ")) << v;
    // The CA is trusted and revocation is left out in all cases, so the zeroed signature is the
    // only thing that differs between the results.
    const std::string k = RunTool(Q(OVIK_PROBE_PATH) + " cades check " + file + " --trust " + Q(FixturePath("ca.pem")) +
                                      " --no-revocation --offline",
                                  &status);
    EXPECT_EQ(status == 0, c.OpensslVerifies) << k;
    EXPECT_EQ(k.substr(0, c.Check.size()), c.Check) << k;
    // The surrounding line breaks make the match a whole line. The first signature's line is
    // already covered by the prefix check above.
    const std::string second = "\nsignature 1: " + std::string(c.Zeroed == 1 ? "1" : "0") + "\n";
    EXPECT_NE(k.find(second), std::string::npos) << k;
  }
}

}  // namespace

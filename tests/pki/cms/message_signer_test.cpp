// The message signer: messages it makes must pass `openssl cms -verify`
// and the project's verifier; signing options, reuse of one signer,
// countersignatures, time-stamps, the size protocol and the MAC mode.
#include <algorithm>

#include "asn1/oid_tables.h"
#include "cms_test_util.h"
#include "crypto/front/hash_function.h"
#include "pki/cms/message/message_signer.h"
#include "pki/cms/message/message_verifier.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "pki/x509/certificate_chain.h"
#include "rtl/streams.h"

namespace cms_test {
namespace {

using namespace ovik;

// Fixed on the first call, so the setup script, the helpers and the teardown all name the same
// directory.
std::string Dir() {
  static const std::string dir = TempPath("signer");
  return dir;
}
std::string At(const std::string& Name) { return Dir() + "/" + Name; }

// Computes the expected digests independently of the signer.
ByteArray Digest(int32_t Algorithm, const ByteArray& Data) {
  return TElHashFunction::Hash(Algorithm, Data.data(), int32_t(Data.size()));
}

// Makes text fit inside single quotes: each quote closes the string, adds an escaped quote and
// opens it again, so it's becomes it'\''s.
std::string Escape(const std::string& S) {
  std::string out;
  for (char c : S) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out;
}

// Runs Script in bash with D set to the fixture directory. The script is single-quoted outside, so
// "$D" is expanded by the inner bash. Error output is merged into Out, so a failed check can print
// what openssl said.
int Shell(const std::string& Script, std::string* Out = nullptr) {
  int status = 0;
  std::string text = RunTool("D='" + Dir() + "' bash -c '" + Escape(Script) + "' 2>&1", &status);
  if (Out) *Out = text;
  return status;
}

// The certificates are made once for the whole suite and shared. The helpers write to fixed names
// in the same directory, such as m.der and v.out, so each call overwrites the files of the one
// before.
class MessageSignerTest : public ::testing::Test {
protected:
  // A CA and end-entity certificates it issued: two RSA, one P-256.
  static void SetUpTestSuite() {
    // set -e ends the script at a failing openssl call, which the assertion after it turns into a
    // suite failure. ee expects NAME.key to exist and issues a certificate for it, as PEM for
    // openssl and as DER for Cert().
    const std::string script = R"(set -e
mkdir -p "$D" && cd "$D"
printf 'Ovik message signer content.\n' > c.txt
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ca.key 2>/dev/null
openssl req -x509 -new -key ca.key -subj "/O=Ovik Test/CN=Signer CA" -days 3650 -sha256 -out ca.pem 2>/dev/null
openssl x509 -in ca.pem -outform DER -out ca.der
ee() { openssl req -new -key $1.key -subj "/O=Ovik Test/CN=$1" -out $1.csr 2>/dev/null
       openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -sha256 -out $1.pem 2>/dev/null
       openssl x509 -in $1.pem -outform DER -out $1.der; }
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key 2>/dev/null; ee rsa
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsb.key 2>/dev/null; ee rsb
openssl x509 -in rsb.pem -pubkey -noout > rsb.pub
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.key 2>/dev/null; ee p256
)";
    ASSERT_EQ(Shell(script), 0) << "fixture generation failed";
  }
  static void TearDownTestSuite() { RunTool("rm -rf '" + Dir() + "'"); }

  static ByteArray Content() { return ReadFile(At("c.txt")); }

  // Without the key the result can identify or verify a signer but not sign; tests use that for
  // recipients, verifiers and certificates that are only embedded.
  static std::shared_ptr<TElX509Certificate> Cert(const std::string& Name, bool WithKey = true) {
    auto cert = std::make_shared<TElX509Certificate>();
    cert->LoadFromBuffer(ReadFile(At(Name + ".der")));
    if (WithKey) {
      ByteArray key = ReadFile(At(Name + ".key"));
      EXPECT_EQ(cert->LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);
    }
    return cert;
  }

  // Signed attributes need a content type for RFC 5652 verifiers; the
  // signer leaves that to its caller.
  static void AddContentType(TElMessageSigner& Signer) {
    // Grows the set by one and fills the new last slot, so attributes added earlier are kept. Call
    // it once per signer, since a second call would append a second content type.
    TElPKCS7Attributes* a = Signer.GetAuthenticatedAttributes();
    a->SetCount(a->GetCount() + 1);
    a->SetAttributeType(a->GetCount() - 1, StrToOID("1.2.840.113549.1.9.3"));
    a->GetValues(a->GetCount() - 1)->push_back(OID(kData));
  }

  // `openssl cms -verify` of a DER message; Content for a detached one.
  static int OpensslVerify(const ByteArray& Message, const std::string& Content = "", std::string* Out = nullptr) {
    // The Content parameter is a file name relative to the fixture directory, not the bytes, and
    // hides the method of that name. For an attached message it is empty, and what openssl
    // extracts is compared with c.txt, so attached messages must carry that file's content.
    WriteFile(At("m.der"), Message);
    return Shell("cd \"$D\" && openssl cms -verify -inform DER -binary -in m.der -CAfile ca.pem -purpose any -out v.out" +
                     (Content.empty() ? std::string() : " -content " + Content) + " && cmp v.out " +
                     (Content.empty() ? std::string("c.txt") : Content),
                 Out);
  }

  // Lines of `openssl cms -cmsout -print` that name Object.
  static int PrintedCount(const ByteArray& Message, const std::string& Object) {
    WriteFile(At("p.der"), Message);
    std::string out;
    Shell("cd \"$D\" && openssl cms -cmsout -print -inform DER -in p.der", &out);
    int n = 0;
    // Counts each occurrence in the printed text; the search resumes one character after a hit and
    // ends at npos.
    for (size_t p = out.find(Object); p != std::string::npos; p = out.find(Object, p + 1)) ++n;
    return n;
  }
};

// One signing setup; stream picks SignStream instead of the byte array form, so both entry points
// are covered across the table.
struct SignCase {
  const char* name;
  const char* cert;
  bool detached;
  bool pss;
  int32_t hash;
  bool stream;
};

// Each message is checked twice, by openssl and by the project's verifier, so an error shared by
// the signer and the verifier would still show.
TEST_F(MessageSignerTest, MessagesPassOpensslAndTheVerifier) {
  const SignCase cases[] = {
      {"rsa attached", "rsa", false, false, SB_ALGORITHM_DGST_SHA256, false},
      {"rsa detached", "rsa", true, false, SB_ALGORITHM_DGST_SHA256, true},
      {"rsa pss attached", "rsa", false, true, SB_ALGORITHM_DGST_SHA256, true},
      {"rsa pss detached sha384", "rsa", true, true, SB_ALGORITHM_DGST_SHA384, false},
      {"ecdsa attached", "p256", false, false, SB_ALGORITHM_DGST_SHA256, false},
      {"ecdsa detached sha512", "p256", true, false, SB_ALGORITHM_DGST_SHA512, true},
  };
  const ByteArray content = Content();
  for (const SignCase& c : cases) {
    SCOPED_TRACE(c.name);
    TElMemoryCertStorage certs;
    certs.Add(Cert(c.cert).get());
    TElMessageSigner signer;
    signer.SetCertStorage(&certs);
    signer.SetUsePSS(c.pss);
    signer.SetHashAlgorithm(c.hash);
    // The so constants are bit numbers, hence the shifts. The signing time is a signed attribute,
    // and with signed attributes present the content type has to be added as well.
    signer.SetSigningOptions((1u << soInsertMessageDigests) | (1u << soInsertSigningTime));
    AddContentType(signer);
    ByteArray msg;
    if (c.stream) {
      TElMemoryStream in(content), out;
      ASSERT_EQ(signer.SignStream(&in, &out, c.detached), 0) << signer.GetErrorInfo();
      // Rewound so that ReadBytes starts at the first byte of the message.
      out.SetPosition(0);
      msg = out.ReadBytes();
    } else {
      ASSERT_EQ(signer.Sign(content, msg, c.detached), 0) << signer.GetErrorInfo();
    }
    std::string why;
    EXPECT_EQ(OpensslVerify(msg, c.detached ? "c.txt" : "", &why), 0) << why;
    TElMessageVerifier verifier;
    ByteArray out;
    // The verifier gets no certificate storage, so it has to find the signer's certificate in the
    // message.
    EXPECT_EQ(c.detached ? verifier.VerifyDetached(content, msg) : verifier.Verify(msg, out), 0);
    if (!c.detached) {
      EXPECT_EQ(out, content);
    }
  }
}

// The content is the stream region from the current position, Count bytes,
// read in chunks; a large region crosses many of them.
TEST_F(MessageSignerTest, StreamRegionIsTheContent) {
  ByteArray data(300000);
  // i * 7 alone repeats every 256 bytes; the shifted term moves the pattern on every 512. Byte 0
  // is 0 and byte 512 is 3584 + 1, which is 1 modulo 256, so a chunk that is skipped or read twice
  // changes the data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 9));
  // The region ends at 251001, short of the 300000 bytes, so ignoring either the start position or
  // the count gives a different content. The odd count leaves a partial chunk at the end for any
  // even chunk size.
  const int64_t start = 1000, count = 250001;
  const ByteArray region(data.begin() + start, data.begin() + start + count);
  TElMemoryCertStorage certs;
  certs.Add(Cert("rsa").get());
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "attached");
    TElMessageSigner signer;
    signer.SetCertStorage(&certs);
    TElMemoryStream in(data), out;
    in.SetPosition(start);
    ASSERT_EQ(signer.SignStream(&in, &out, detached, count), 0);
    out.SetPosition(0);
    const ByteArray msg = out.ReadBytes();
    TElMessageVerifier verifier;
    ByteArray content;
    EXPECT_EQ(detached ? verifier.VerifyDetached(region, msg) : verifier.Verify(msg, content), 0);
    if (!detached) {
      EXPECT_EQ(content, region);
    }
  }
}

// A signer used twice keeps one signing time in its attribute set; the
// second message carries one signingTime, with the second call's time.
TEST_F(MessageSignerTest, ReusedSignerWritesOneSigningTime) {
  TElMemoryCertStorage certs;
  certs.Add(Cert("rsa").get());
  TElMessageSigner signer;
  signer.SetCertStorage(&certs);
  signer.SetSigningOptions((1u << soInsertMessageDigests) | (1u << soInsertSigningTime));
  // Added once although the signer signs twice, because the attribute set stays on the signer
  // between calls.
  AddContentType(signer);
  signer.SetSigningTime(EncodeDateTime(2024, 5, 6, 7, 8, 9, 0));
  ByteArray first, second;
  ASSERT_EQ(signer.Sign(Content(), first, false), 0);
  // The new time must replace the value left in the set by the first call; an added one would make
  // the count 2 or leave the 2024 date in the message.
  signer.SetSigningTime(EncodeDateTime(2025, 1, 2, 3, 4, 5, 0));
  ASSERT_EQ(signer.Sign(Content(), second, false), 0);
  EXPECT_EQ(PrintedCount(second, "signingTime"), 1);
  // openssl pads the day to two columns, hence the two spaces before the 2.
  EXPECT_EQ(PrintedCount(second, "Jan  2 03:04:05 2025"), 1);
  EXPECT_EQ(PrintedCount(second, "2024"), 0);
  EXPECT_EQ(OpensslVerify(second), 0);
}

// The content octets of a DER element (definite lengths only).
ByteSpan Body(ByteSpan Element) {
  size_t n = 2, len = Element[1];
  // With the high bit set, the low seven bits say how many length bytes follow. For 30 82 01 2C
  // the header is 2 + 2 = 4 bytes and the length is 0x012C, 300; for 30 2F it is 2 bytes and 47.
  if (Element[1] & 0x80) {
    n += Element[1] & 0x7F;
    len = 0;
    for (size_t i = 2; i < n; ++i) len = len << 8 | Element[i];
  }
  return Element.subspan(n, len);
}

// The elements inside a DER element.
std::vector<ByteArray> Children(ByteSpan Element) {
  std::vector<ByteArray> out;
  for (ByteSpan rest = Body(Element); !rest.empty();) {
    const ByteSpan body = Body(rest);
    // The body is a view into rest, so the distance between their starts is the header length.
    // With a 4-byte header and a 300-byte body the step is 304.
    const size_t size = size_t(body.data() - rest.data()) + body.size();
    out.emplace_back(rest.begin(), rest.begin() + ptrdiff_t(size));
    rest = rest.subspan(size);
  }
  return out;
}

// Checks a countersignature SignerInfo the way a DER verifier does: its
// signed attributes must be in DER SET OF order, and the signature must
// verify (openssl) over the DER SET OF encoding of them.
void ExpectDERSignedAttributes(const ByteArray& SignerInfo, const std::string& PublicKey) {
  const std::vector<ByteArray> fields = Children(SignerInfo);
  // A SignerInfo with signed attributes has version, signer identifier, digest algorithm,
  // attributes, signature algorithm and signature, in that order, so the attributes are field 3
  // and the signature field 5.
  ASSERT_GE(fields.size(), 6u);
  // The attributes are optional and marked by the context tag A0; if they were absent, field 3
  // would be the signature algorithm.
  ASSERT_EQ(fields[3][0], 0xA0);
  const std::vector<ByteArray> written = Children(fields[3]);
  std::vector<ByteArray> sorted = written;
  // DER orders a SET OF by comparing the encodings as byte strings, which is what comparing the
  // arrays does.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_TRUE(written == sorted) << "signed attributes out of DER order";
  ByteArray body;
  for (const ByteArray& a : sorted) body.insert(body.end(), a.begin(), a.end());
  // In the message the set carries the tag A0, but the signature is made over it with the SET tag
  // 31, so the body is wrapped again before openssl hashes it.
  WriteFile(At("attrs.der"), ovik::WritePrimitive(0x31, body));
  WriteFile(At("csig.bin"), Body(fields[5]));
  std::string why;
  // The digest is fixed to SHA-256, so this works for signers left at their default hash, as the
  // countersigners here are.
  EXPECT_EQ(Shell("cd \"$D\" && openssl dgst -sha256 -verify " + PublicKey + " -signature csig.bin attrs.der", &why), 0)
      << why;
}

// Countersignature attributes are written as signed: in DER order. An extra
// attribute that sorts after the message digest puts the set out of order
// unless it is sorted; openssl re-encodes the set in DER order to verify.
TEST_F(MessageSignerTest, CountersignaturesVerify) {
  // The RSA signer makes the message and a second RSA key countersigns it in two ways, by
  // returning an updated message or by returning the bare SignerInfo. Both results end in the same
  // attribute check.
  TElMemoryCertStorage rsa;
  rsa.Add(Cert("rsa").get());
  TElMessageSigner first;
  first.SetCertStorage(&rsa);
  first.SetSigningOptions((1u << soInsertMessageDigests) | (1u << soInsertSigningTime));
  AddContentType(first);
  ByteArray msg;
  ASSERT_EQ(first.Sign(Content(), msg, false), 0);

  TElMemoryCertStorage rsb;
  rsb.Add(Cert("rsb").get());
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw" : "in the message");
    TElMessageSigner counter;
    counter.SetCertStorage(&rsb);
    // With the raw option Countersign takes a signature value as input; without it, a whole
    // message.
    counter.SetSigningOptions(raw ? 1u << soRawCountersign : 0);
    TElPKCS7Attributes* attrs = counter.GetAuthenticatedAttributes();
    attrs->SetCount(2);
    attrs->SetAttributeType(0, StrToOID("1.2.840.113549.1.9.3"));  // dropped: a countersignature has none
    attrs->GetValues(0)->push_back(OID(kData));
    attrs->SetAttributeType(1, StrToOID("1.3.6.1.4.1.99999.1"));
    // The 80-byte value makes the attribute body 95 bytes (0x5F), against 47 (0x2F) for a SHA-256
    // message digest attribute. Both start with 30, so the length byte decides and this one sorts
    // last.
    attrs->GetValues(1)->push_back(ovik::WritePrimitive(0x04, ByteArray(80, 0x5A)));

    TElPKCS7Message parsed;
    ASSERT_EQ(parsed.LoadFromBuffer(msg), 0);
    // A countersignature is made over the signature value of the signer, not over the content, so
    // this is the raw input.
    const ByteArray signature = parsed.GetSignedData()->GetSigner(0)->GetEncryptedDigest();
    ByteArray out, counterInfo;
    if (raw) {
      ASSERT_EQ(counter.Countersign(signature, out), 0) << counter.GetErrorInfo();
      counterInfo = out;
    } else {
      ASSERT_EQ(counter.Countersign(msg, out), 0) << counter.GetErrorInfo();
      std::string why;
      EXPECT_EQ(OpensslVerify(out, "", &why), 0) << why;
      TElMemoryCertStorage local;
      // Gives the verifier the countersigner's certificate, without its key.
      local.Add(Cert("rsb", false).get());
      TElMessageVerifier verifier;
      verifier.SetCertStorage(&local);
      ByteArray content;
      EXPECT_EQ(verifier.Verify(out, content), 0) << verifier.GetErrorInfo();
      // One entry with the value 0: one countersignature was found and it verified.
      EXPECT_EQ(verifier.GetCountersignatureVerificationResults(), std::vector<int32_t>{0});
      TElPKCS7Message countersigned;
      ASSERT_EQ(countersigned.LoadFromBuffer(out), 0);
      TElPKCS7Attributes* u = countersigned.GetSignedData()->GetSigner(0)->GetUnauthenticatedAttributes();
      ASSERT_EQ(u->GetCount(), 1);
      // The countersignature is the value of the only unsigned attribute, a complete SignerInfo.
      counterInfo = u->GetValues(0)->at(0);
    }
    // Countersigning removes the content type from the caller's own attribute set, not just from
    // the output.
    EXPECT_EQ(attrs->IndexOf(StrToOID("1.2.840.113549.1.9.3")), -1);
    ExpectDERSignedAttributes(counterInfo, "rsb.pub");
  }
}

// Every certificate with a key countersigns every signer info: two
// signers countersigned by two certificates carry two attributes each.
TEST_F(MessageSignerTest, EveryCertificateCountersignsEverySigner) {
  // The P-256 certificate is in both storages, so it also countersigns its own signature; that
  // counts like any other.
  TElMemoryCertStorage signers;
  signers.Add(Cert("rsa").get());
  signers.Add(Cert("p256").get());
  TElMessageSigner first;
  first.SetCertStorage(&signers);
  ByteArray msg, out;
  ASSERT_EQ(first.Sign(Content(), msg, false), 0);
  TElMemoryCertStorage counters;
  counters.Add(Cert("rsb").get());
  counters.Add(Cert("p256").get());
  TElMessageSigner counter;
  counter.SetCertStorage(&counters);
  // The message keeps just the two certificates of its signers, checked below. The P-256
  // countersigner is among them, but the other one is not, so the verifier needs it in its local
  // storage.
  counter.SetIncludeCertificates(false);
  ASSERT_EQ(counter.Countersign(msg, out), 0) << counter.GetErrorInfo();
  TElPKCS7Message parsed;
  ASSERT_EQ(parsed.LoadFromBuffer(out), 0);
  EXPECT_EQ(parsed.GetSignedData()->GetCertificates()->GetCount(), 2);
  for (int32_t i = 0; i < 2; ++i)
    EXPECT_EQ(parsed.GetSignedData()->GetSigner(i)->GetUnauthenticatedAttributes()->GetCount(), 2);
  TElMemoryCertStorage local;
  local.Add(Cert("rsb", false).get());
  TElMessageVerifier verifier;
  verifier.SetCertStorage(&local);
  ByteArray content;
  EXPECT_EQ(verifier.Verify(out, content), 0) << verifier.GetErrorInfo();
  // Two countersigners over two signers give 2 * 2 = 4 results, all 0.
  EXPECT_EQ(verifier.GetCountersignatureVerificationResults(), std::vector<int32_t>(4, 0));
  EXPECT_EQ(OpensslVerify(out), 0);
}

// ECDSA signatures change length from one signing to the next: the form
// that returns a byte array must not sign for a size and then sign again.
TEST_F(MessageSignerTest, CountersignatureOfVaryingLengthFitsItsOutput) {
  // A P-256 signature holds two DER integers, and each gets a leading zero byte when its top bit
  // is set, so 70, 71 and 72 bytes are all common. A buffer sized by one signing can be too short
  // for the next.
  TElMemoryCertStorage ec;
  ec.Add(Cert("p256").get());
  TElMessageSigner first;
  first.SetCertStorage(&ec);
  ByteArray msg;
  ASSERT_EQ(first.Sign(Content(), msg, false), 0);
  // The lengths vary at random, so one run could pass by luck; sixteen make a mismatch likely to
  // show.
  for (int i = 0; i < 16; ++i) {
    TElMessageSigner counter;
    counter.SetCertStorage(&ec);
    ByteArray out;
    ASSERT_EQ(counter.Countersign(msg, out), 0) << "attempt " << i;
  }
}

// The chain attached to the one certificate of the storage is embedded
// after it; with two certificates no chain is.
TEST_F(MessageSignerTest, IncludeChainOfTheSingleCertificate) {
  // The signer's certificate followed by its CA. The chain lives outside the loop, so it outlasts
  // the storages whose certificate points to it.
  TElX509CertificateChain chain;
  chain.AddEx(Cert("rsa", false).get(), true);
  chain.AddEx(Cert("ca", false).get(), true);
  struct Case {
    const char* name;
    bool second;
    int32_t certificates;
  } cases[] = {{"one certificate", false, 2}, {"two certificates", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElMemoryCertStorage certs;
    certs.Add(Cert("rsa").get());
    // Set on the certificate inside the storage, because that is the one the signer uses.
    certs.GetCertificate(0)->SetChain(&chain);
    if (c.second) certs.Add(Cert("p256").get());
    TElMessageSigner signer;
    signer.SetCertStorage(&certs);
    signer.SetIncludeChain(true);
    ByteArray msg;
    ASSERT_EQ(signer.Sign(Content(), msg, false), 0);
    TElPKCS7Message parsed;
    ASSERT_EQ(parsed.LoadFromBuffer(msg), 0);
    TElMemoryCertStorage* embedded = parsed.GetSignedData()->GetCertificates();
    ASSERT_EQ(embedded->GetCount(), c.certificates);
    // Both cases embed two certificates, so the count alone cannot tell them apart. The second is
    // the RSA CA when the chain was added, and the EC signer certificate when it was not.
    EXPECT_EQ(embedded->GetCertificate(1)->GetPublicKeyAlgorithm(),
              c.second ? SB_CERT_ALGORITHM_EC : SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION);
  }
}

// One set of options with the message shape it must give. emptyAttributes also decides whether the
// test adds a content type.
struct OptionCase {
  const char* name;
  TSBSigningOptions options;
  bool emptyAttributes;  // no signed attributes at all
  uint8_t timeTag;       // tag of the signing-time value, 0 for none
  bool bare;             // output starts with the SignedData
};

TEST_F(MessageSignerTest, SigningOptionsShapeTheMessage) {
  const OptionCase cases[] = {
      {"defaults: no signed attributes", 1u << soInsertMessageDigests, true, 0, false},
      {"signing time as UTCTime", (1u << soInsertMessageDigests) | (1u << soInsertSigningTime), false, 0x17, false},
      {"signing time as GeneralizedTime",
       (1u << soInsertMessageDigests) | (1u << soInsertSigningTime) | (1u << soUseGeneralizedTimeFormat), false, 0x18,
       false},
      {"no outer ContentInfo", (1u << soInsertMessageDigests) | (1u << soNoOuterContentInfo), true, 0, true},
  };
  TElMemoryCertStorage certs;
  certs.Add(Cert("p256").get());
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TElMessageSigner signer;
    signer.SetCertStorage(&certs);
    signer.SetSigningOptions(c.options);
    // A content type is itself a signed attribute, so it is left out where the message must have
    // none.
    if (!c.emptyAttributes) AddContentType(signer);
    ByteArray msg;
    ASSERT_EQ(signer.Sign(Content(), msg, false), 0);
    // A bare SignedData starts with its version, a ContentInfo with an OID.
    ASSERT_GT(msg.size(), 8u);
    // Finds the first byte inside the outer SEQUENCE: offset 2 for a short length, 2 plus the
    // number of length bytes for a long one. 30 82 xx xx gives 4.
    const size_t inner = 2 + (msg[1] & 0x80 ? (msg[1] & 0x7F) : 0);
    // 02 is the tag of an INTEGER, 06 that of an object identifier.
    EXPECT_EQ(msg[inner], c.bare ? 0x02 : 0x06);
    // For a bare SignedData the tag check is the whole test; the steps below work on a message
    // with its ContentInfo.
    if (c.bare) continue;
    TElPKCS7Message parsed;
    ASSERT_EQ(parsed.LoadFromBuffer(msg), 0);
    TElPKCS7Attributes* a = parsed.GetSignedData()->GetSigner(0)->GetAuthenticatedAttributes();
    EXPECT_EQ(a->GetCount() == 0, c.emptyAttributes);
    // The OID is signingTime. IndexOf gives -1 when it is absent, which the next line maps to tag
    // 0; otherwise the first byte of the value tells UTCTime (17) from GeneralizedTime (18).
    const int32_t t = a->IndexOf(StrToOID("1.2.840.113549.1.9.5"));
    EXPECT_EQ(t >= 0 ? a->GetValues(t)->at(0)[0] : 0, c.timeTag);
    EXPECT_EQ(OpensslVerify(msg), 0);
  }
}

TEST_F(MessageSignerTest, SizeProtocolAndEstimate) {
  // Two signers and a certificate without a key, attributes added while
  // signing: the size asked for must hold the message.
  TElMemoryCertStorage certs;
  // Two certificates have keys and sign; the third is only embedded. That is why two signers and
  // three certificates are expected below.
  certs.Add(Cert("rsa").get());
  certs.Add(Cert("p256").get());
  certs.Add(Cert("rsb", false).get());
  TElMessageSigner signer;
  signer.SetCertStorage(&certs);
  signer.SetSigningOptions((1u << soInsertMessageDigests) | (1u << soInsertSigningTime));
  AddContentType(signer);
  const ByteArray content = Content();
  int32_t size = 0;
  // A null buffer with size 0 is the request for a size: it fails with the too-small code and
  // stores the needed size.
  EXPECT_EQ(signer.Sign(content.data(), int32_t(content.size()), nullptr, size, false),
            SB_MESSAGE_ERROR_BUFFER_TOO_SMALL);
  // The size handed out is the public estimate plus a margin of 128 bytes; changing either side
  // breaks callers that rely on the relation.
  EXPECT_EQ(size, signer.CalculateEstimatedSize(int64_t(content.size()), false) + 128);
  ByteArray msg(static_cast<size_t>(size));
  ASSERT_EQ(signer.Sign(content.data(), int32_t(content.size()), msg.data(), size, false), 0);
  // The second call replaces the capacity with the real length, so the unused tail is cut off
  // before parsing.
  msg.resize(static_cast<size_t>(size));
  TElPKCS7Message parsed;
  ASSERT_EQ(parsed.LoadFromBuffer(msg), 0);
  EXPECT_EQ(parsed.GetSignedData()->GetSignerCount(), 2);
  EXPECT_EQ(parsed.GetSignedData()->GetCertificates()->GetCount(), 3);
  EXPECT_EQ(OpensslVerify(msg), 0);

  // A negative input size is an empty input.
  ByteArray room(100000);
  int32_t roomSize = int32_t(room.size());
  // The message is detached and made from the length -5, so it has to verify against an empty
  // array although a valid content pointer was passed.
  ASSERT_EQ(signer.Sign(content.data(), -5, room.data(), roomSize, true), 0);
  room.resize(size_t(roomSize));
  TElMessageVerifier verifier;
  EXPECT_EQ(verifier.VerifyDetached(ByteArray(), room), 0);

  // No certificate with a key.
  TElMemoryCertStorage keyless;
  // Only certificates with a key can sign, so a storage holding none of them counts as having no
  // certificate.
  keyless.Add(Cert("rsb", false).get());
  signer.SetCertStorage(&keyless);
  EXPECT_EQ(signer.Sign(content, msg, false), SB_MESSAGE_ERROR_NO_CERTIFICATE);
}

// With a hash as input there is no content to embed, so an attached message is refused with a code
// of its own. The caller must hash with the signer's algorithm, here the default SHA-256.
TEST_F(MessageSignerTest, InputIsHashIsForDetachedSignaturesOnly) {
  TElMemoryCertStorage certs;
  certs.Add(Cert("rsa").get());
  TElMessageSigner signer;
  signer.SetCertStorage(&certs);
  signer.SetInputIsHash(true);
  signer.SetSigningOptions((1u << soInsertMessageDigests) | (1u << soInsertSigningTime));
  AddContentType(signer);
  const ByteArray digest = Digest(SB_ALGORITHM_DGST_SHA256, Content());
  ByteArray msg;
  EXPECT_EQ(signer.Sign(digest, msg, false), SB_MESSAGE_ERROR_INPUT_IS_HASH_NOT_DETACHED);
  ASSERT_EQ(signer.Sign(digest, msg, true), 0);
  // openssl hashes c.txt itself, so this passes only if the signer used the given digest as it was
  // and did not hash it again.
  EXPECT_EQ(OpensslVerify(msg, "c.txt"), 0);
}

// A time-stamp source that hands out a fixed token, or fails.
class FakeTimestamper : public TElMessageTimestamper {
public:
  // Differs from the signer's default SHA-256, so the test can see that the stamped digest follows
  // the timestamper's algorithm.
  int32_t GetHashAlgorithm() const override { return SB_ALGORITHM_DGST_SHA384; }
  int32_t Timestamp(ByteSpan Digest, ByteArray& Token) override {
    // Recorded before the failure check, so failed requests are counted too.
    Digests.emplace_back(Digest.begin(), Digest.end());
    if (Fail) return 0x14801;
    // A SEQUENCE with one OID in it: well-formed DER that can be compared after a round trip, but
    // not a real time-stamp token.
    Token = E(0x30, {OID(kData)});
    return 0;
  }
  std::vector<ByteArray> Digests;
  bool Fail = false;
};

TEST_F(MessageSignerTest, SignatureTimestamps) {
  TElMemoryCertStorage certs;
  certs.Add(Cert("rsa").get());
  certs.Add(Cert("p256").get());
  const ByteArray tokenOID = StrToOID("1.2.840.113549.1.9.16.2.14");
  // Two signers need two tokens. A failure stops after the first request in both failing cases: it
  // either becomes the result of Sign or, when ignored, leaves the message without any token.
  struct Case {
    const char* name;
    bool fail;
    bool ignore;
    int32_t result;
    size_t requests;
  } cases[] = {
      {"tokens", false, false, 0, 2},
      {"failure", true, false, 0x14801, 1},
      {"failure ignored", true, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTimestamper tsa;
    tsa.Fail = c.fail;
    TElMessageSigner signer;
    signer.SetCertStorage(&certs);
    signer.SetTSPClient(&tsa);
    signer.SetSigningOptions((1u << soInsertMessageDigests) | (c.ignore ? 1u << soIgnoreTimestampFailure : 0));
    ByteArray msg;
    ASSERT_EQ(signer.Sign(Content(), msg, true), c.result);
    EXPECT_EQ(tsa.Digests.size(), c.requests);
    // A failed Sign leaves no message to parse.
    if (c.result != 0) continue;
    TElPKCS7Message parsed;
    ASSERT_EQ(parsed.LoadFromBuffer(msg), 0);
    for (int32_t i = 0; i < 2; ++i) {
      TElPKCS7Signer* s = parsed.GetSignedData()->GetSigner(i);
      const int32_t at = s->GetUnauthenticatedAttributes()->IndexOf(tokenOID);
      EXPECT_EQ(at >= 0, !c.fail);
      if (at < 0) continue;
      // The stamp covers the signature value of each signer, and the requests come in the order of
      // the signers, so request i belongs to signer i.
      EXPECT_EQ(tsa.Digests[size_t(i)], Digest(SB_ALGORITHM_DGST_SHA384, s->GetEncryptedDigest()));
      EXPECT_EQ(s->GetUnauthenticatedAttributes()->GetValues(at)->at(0), E(0x30, {OID(kData)}));
    }
  }

  // Stamping an existing message.
  TElMessageSigner stamper;
  // The stamper has no certificate storage: adding time-stamps needs no key, only a time-stamp
  // client.
  ByteArray plain, stamped;
  TElMessageSigner plainSigner;
  plainSigner.SetCertStorage(&certs);
  ASSERT_EQ(plainSigner.Sign(Content(), plain, false), 0);
  EXPECT_EQ(stamper.TimestampMessage(plain, stamped), SB_MESSAGE_ERROR_NO_TSP_CLIENT);
  FakeTimestamper tsa;
  stamper.SetTSPClient(&tsa);
  ASSERT_EQ(stamper.TimestampMessage(plain, stamped), 0);
  EXPECT_EQ(tsa.Digests.size(), 2u);
  // Tokens go into the unsigned attributes, which the signatures do not cover, so a stamped
  // message still verifies.
  EXPECT_EQ(OpensslVerify(stamped), 0);
}

TEST_F(MessageSignerTest, AuthenticatedDataVerifies) {
  // The sender needs only the recipient's certificate to wrap the MAC key, while the verifier
  // needs the private key to unwrap it, so there are two storages with the same certificate.
  TElMemoryCertStorage recipients;
  recipients.Add(Cert("rsa", false).get());
  TElMemoryCertStorage keys;
  keys.Add(Cert("rsa").get());
  for (bool withAttributes : {false, true}) {
    SCOPED_TRACE(withAttributes ? "authenticated attributes" : "MAC over the content");
    TElMessageSigner signer;
    signer.SetSignatureType(mstMAC);
    signer.SetRecipientCerts(&recipients);
    // The signing time brings in authenticated attributes. The MAC is then computed over them, and
    // they carry the content's digest; without them it is computed over the content itself.
    signer.SetSigningOptions((1u << soInsertMessageDigests) | (withAttributes ? 1u << soInsertSigningTime : 0));
    ByteArray msg;
    ASSERT_EQ(signer.Sign(Content(), msg, false), 0) << signer.GetErrorInfo();
    TElMessageVerifier verifier;
    verifier.SetCertStorage(&keys);
    ByteArray out;
    EXPECT_EQ(verifier.Verify(msg, out), 0) << verifier.GetErrorInfo();
    EXPECT_EQ(out, Content());
    EXPECT_TRUE(verifier.GetIsMacMessage());
    // A single changed bit in the MAC must be enough for the verifier to refuse the message.
    msg[msg.size() - 3] ^= 1;  // inside the MAC value
    EXPECT_NE(verifier.Verify(msg, out), 0);
  }
}

TEST_F(MessageSignerTest, ProbeSignsForOpenssl) {
  // The probe program is a separate build target, so the test is skipped when it is not there or
  // cannot be executed.
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  // The flags go into the command unquoted, so the shell splits them into separate arguments.
  for (const std::string flags : {"", "--detached --pss", "--hash sha384"}) {
    SCOPED_TRACE(flags);
    // A detached message has no content of its own, so openssl is given c.txt. The final cmp then
    // works the same way for all the flag sets.
    const std::string detached = flags.find("--detached") != std::string::npos ? " -content c.txt" : "";
    std::string why;
    EXPECT_EQ(Shell(std::string("cd \"$D\" && '") + OVIK_PROBE_PATH + "' cms sign c.txt rsa.pem rsa.key " + flags +
                        " > pm.der && openssl cms -verify -inform DER -binary -in pm.der -CAfile ca.pem -purpose any" +
                        detached + " -out pm.out && cmp pm.out c.txt",
                    &why),
              0)
        << why;
  }
}

}  // namespace
}  // namespace cms_test

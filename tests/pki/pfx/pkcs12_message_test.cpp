// PFX reading, cross-checked against files made by `openssl pkcs12 -export`
// at test time, and hand-built files for the cases openssl does not write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/keyfile/der_reader.h"
#include "../../support/run_tool.h"
#include "pki/pfx/pkcs12_message.h"
#include "pki/pfx/pfx_scratch.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"

namespace {

using namespace ovik;
namespace fs = std::filesystem;

using pfx_test::ReadFile;

// A scratch folder with openssl-made keys and certificates.
class PfxFiles : public pfx_test::Scratch {
protected:
  // The keys and certificates are made once for the whole suite, and the tests share the folder.
  // Files that a test writes there need names that do not collide with those of other tests.
  static void SetUpTestSuite() { MakeChain("ovik_pfx_", "leaf"); }

  // Packs the leaf with its key and returns the file's bytes. Options is pasted into the shell
  // command as it stands and must contain the password option, or openssl would ask for one.
  static ByteArray Export(const std::string& name, const std::string& options) {
    Run("openssl pkcs12 -export -in leaf.pem -inkey leaf.key -out " + name + " " + options);
    return ReadFile(dir / name);
  }
};

// One openssl export and what the reader must report for it. A file without MacData is described
// by integrity false, an empty macOid and 0 iterations.
struct ExportCase {
  const char* name;
  const char* options;
  const char* password;
  int certificates;
  bool integrity;
  const char* macOid;  // dotted digest OID, empty without MacData
  int32_t iterations;
};

TEST_F(PfxFiles, OpenSSLExportsLoadWithTheKeyPaired) {
  // The MAC digest is SHA-256 by default and SHA-1 with -legacy. The chain row adds mid.pem and
  // ca.pem to the leaf, which makes three certificates. The two rows with an empty password check
  // that it is handled as a password like any other.
  const ExportCase cases[] = {
      {"default", "-passout pass:secret", "secret", 1, true, "2.16.840.1.101.3.4.2.1", 2048},
      {"legacy", "-legacy -passout pass:secret", "secret", 1, true, "1.3.14.3.2.26", 2048},
      {"nomac", "-nomac -passout pass:secret", "secret", 1, false, "", 0},
      {"empty", "-passout pass:", "", 1, true, "2.16.840.1.101.3.4.2.1", 2048},
      {"legacy_empty", "-legacy -passout pass:", "", 1, true, "1.3.14.3.2.26", 2048},
      {"chain", "-certfile chain.pem -name Leaf-Name -passout pass:secret", "secret", 3, true, "2.16.840.1.101.3.4.2.1",
       2048},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    ByteArray pfx = Export(std::string(c.name) + ".pfx", c.options);
    TElPKCS12Message msg;
    msg.SetPassword(c.password);
    ASSERT_EQ(msg.LoadFromBuffer(pfx), 0);
    // A file without a MAC still loads with result 0. Callers learn just from this flag that its
    // integrity was not verified.
    EXPECT_EQ(msg.GetIntegrityChecked(), c.integrity);
    EXPECT_EQ(OIDToStr(msg.GetMACAlgorithm()), c.macOid);
    EXPECT_EQ(msg.GetIterations(), c.iterations);
    ASSERT_EQ(msg.GetCertificates()->GetCount(), c.certificates);
    int withKey = 0;
    for (int32_t i = 0; i < c.certificates; ++i) {
      TElCertificateRef cert = msg.GetCertificates()->GetCertificate(i);
      // MakeChain writes the file name "leaf" with a capital letter as the common name, so the
      // leaf's subject is the single value "Leaf". The certificates are told apart this way so
      // that the test does not depend on their order.
      bool leaf = cert->GetSubjectRDN().GetCount() == 1 && StringOf(cert->GetSubjectRDN().GetValue(0)) == "Leaf";
      EXPECT_EQ(cert->GetPrivateKeyExists(), leaf) << i;
      // The chain row is the one that passes -name, so the other exports must give an empty
      // friendly name.
      if (leaf) { EXPECT_EQ(cert->GetFriendlyName(), std::string(c.name) == "chain" ? "Leaf-Name" : ""); }
      withKey += cert->GetPrivateKeyExists();
    }
    EXPECT_EQ(withKey, 1);

    // A wrong password fails on the first encrypted part, before the MAC.
    TElPKCS12Message wrong;
    wrong.SetPassword("wrong");
    EXPECT_EQ(wrong.LoadFromBuffer(pfx), SB_PKCS12_ERROR_INVALID_PASSWORD);
    // After the failure the list may be empty or hold certificates, but the first one must not
    // carry a key. The count is tested first so that GetCertificate(0) is not called on an empty
    // list.
    EXPECT_EQ(wrong.GetCertificates()->GetCount() > 0 && wrong.GetCertificates()->GetCertificate(0)->GetPrivateKeyExists(),
              false);

    // The probe mode recognises the structure without the password.
    TElPKCS12Message probe;
    // No password is set on this object, so the result has to come from the outer structure alone.
    probe.SetStructureCheckOnly(true);
    EXPECT_EQ(probe.LoadFromBuffer(pfx), SB_PKCS12_ERROR_STRUCTURE_RECOGNIZED);
  }
}

// OpenSSL stores a DSA key as the bare private value; it is rebuilt with the
// certificate's parameters.
TEST_F(PfxFiles, DsaKeyIsRebuiltFromItsPrivateValue) {
  // The domain parameters are made first and the key from them. The self-signed certificate
  // carries the same parameters next to its public value, which is where the reader can take them
  // from.
  Run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa.param");
  Run("openssl genpkey -paramfile dsa.param -out dsa.key");
  Run("openssl req -x509 -key dsa.key -out dsa.pem -subj /CN=Dsa -days 2");
  Run("openssl pkcs12 -export -in dsa.pem -inkey dsa.key -passout pass:pw -out dsa.pfx");
  TElPKCS12Message msg;
  msg.SetPassword("pw");
  ASSERT_EQ(msg.LoadFromBuffer(ReadFile(dir / "dsa.pfx")), 0);
  ASSERT_EQ(msg.GetCertificates()->GetCount(), 1);
  // A DSA key that could not be completed and matched to the certificate would leave this false
  // although loading succeeded.
  EXPECT_TRUE(msg.GetCertificates()->GetCertificate(0)->GetPrivateKeyExists());
}

TEST_F(PfxFiles, DamagedFilesGiveErrorsNotCrashes) {
  ByteArray pfx = Export("damaged.pfx", "-legacy -passout pass:secret");
  // Every truncation, and a flipped byte at many places.
  for (size_t n = 0; n < pfx.size(); n += (n < 64 ? 1 : 7)) {
    TElPKCS12Message msg;
    msg.SetPassword("secret");
    // The lengths 0 to 64 are tried one by one, then 71, 78 and so on. As n stays below
    // pfx.size(), the complete file is not among them, and each cut must give an error code; an
    // exception would fail the test here.
    ByteArray cut(pfx.begin(), pfx.begin() + n);
    EXPECT_NE(msg.LoadFromBuffer(cut), 0) << n;
  }
  // Flips inside the AuthenticatedSafe octets: the MAC covers every byte of
  // them. (Its ContentInfo wrapper and the MacData's parameters are not
  // covered, as in every reader.)
  keyfile::DERElement top, version, authSafe, type, explicit0, octets;
  // Walks down to the MAC-covered octets: the outer SEQUENCE, the version, the content info, its
  // type and [0], and the OCTET STRING inside.
  ASSERT_TRUE(keyfile::DERReadSingle(pfx, 0x30, top));
  keyfile::DERReader r(top.Content);
  ASSERT_TRUE(r.Next(version) && r.Next(authSafe));
  keyfile::DERReader info(authSafe.Content);
  ASSERT_TRUE(info.Next(type) && info.Next(explicit0));
  ASSERT_TRUE(keyfile::DERReadSingle(explicit0.Content, 0x04, octets));
  // The pointer difference is an offset into the file because the element's content points into
  // pfx itself and is not a copy. pfx must therefore stay unchanged here; the loop below damages a
  // copy.
  const size_t begin = size_t(octets.Content.data() - pfx.data()), end = begin + octets.Content.size();
  for (size_t i = begin; i < end; i += 5) {
    ByteArray bad = pfx;
    // XOR with a value other than zero changes the byte whatever it was, so no round tests the
    // original file by accident.
    bad[i] ^= 0x41;
    TElPKCS12Message msg;
    msg.SetPassword("secret");
    try {
      // Any code other than 0 is accepted, since the place of the flip decides whether the
      // structure, the decryption or the MAC fails first.
      int32_t r = msg.LoadFromBuffer(bad);
      // A flip inside the MAC-covered data that still decrypts must fail the MAC.
      if (r == 0) ADD_FAILURE() << "flip at " << i << " went unnoticed";
    } catch (const Exception&) {
      // A certificate that no longer parses raises from the certificate reader.
    }
  }
  // Trailing bytes after the PFX do not matter.
  ByteArray padded = pfx;
  padded.insert(padded.end(), {0x00, 0x01, 0x02});
  TElPKCS12Message msg;
  msg.SetPassword("secret");
  EXPECT_EQ(msg.LoadFromBuffer(padded), 0);
}

TEST_F(PfxFiles, ProbeListsSubjectsKeysAndMac) {
  // The tool is a separate program that may not have been built; the test is then skipped and not
  // failed.
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  Export("probe_chain.pfx", "-certfile chain.pem -passout pass:pw");
  Export("probe_nomac.pfx", "-nomac -passout pass:pw");
  std::string probe = std::string(OVIK_PROBE_PATH) + " pfx " + dir.string() + "/";
  int status = 0;
  std::string out = ovik::test::RunTool(probe + "probe_chain.pfx --pass pw", &status);
  EXPECT_EQ(status, 0);
  // The whole output is compared, so the order of the certificates, the key marks and the MAC line
  // are all fixed by this test. A change to the tool's wording has to be made here too.
  EXPECT_EQ(out,
            "subject: CN=Leaf key: yes\n"
            "subject: CN=Mid key: no\n"
            "subject: CN=Root key: no\n"
            "mac: sha256 iterations: 2048\n");
  out = ovik::test::RunTool(probe + "probe_nomac.pfx --pass pw", &status);
  EXPECT_EQ(out, "subject: CN=Leaf key: yes\nmac: none (integrity not checked)\n");
  // The redirection brings standard error into the captured text, where the message is expected.
  // 7955 is the number that the last test of this file ties to the same words.
  out = ovik::test::RunTool(probe + "probe_nomac.pfx --pass bad 2>&1", &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(out, "error: 7955 Invalid password\n");
}

// --- hand-built files ------------------------------------------------------------

const uint8_t kDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

// Joins encoded elements without adding a header. An empty array contributes nothing, which is how
// optional parts are left out.
ByteArray Cat(std::initializer_list<ByteArray> parts) {
  ByteArray out;
  for (const ByteArray& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
ByteArray Seq(std::initializer_list<ByteArray> parts) { return WritePrimitive(0x30, Cat(parts)); }
ByteArray Oid(ByteSpan o) { return WritePrimitive(0x06, o); }
ByteArray Octets(ByteSpan b) { return WritePrimitive(0x04, b); }
ByteArray Explicit0(const ByteArray& inner) { return WritePrimitive(0xA0, inner); }
// A content info of type data: the OID, then [0] around an OCTET STRING with the content. PlainPfx
// uses it at two levels.
ByteArray DataInfo(const ByteArray& content) { return Seq({Oid(kDataOid), Explicit0(Octets(content))}); }
// The bag types differ in the last number of their OID: 1 is a plain key, 3 a certificate and 5 a
// secret.
ByteArray BagOid(uint8_t n) { return Oid(ByteArray{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01, n}); }
ByteArray KeyBag(const ByteArray& pkcs8) { return Seq({BagOid(1), Explicit0(pkcs8)}); }
// The certificate bag has a type of its own inside the bag: the X.509 OID, followed by the DER
// certificate in an OCTET STRING. A PEM file has to be converted before it is passed in.
ByteArray CertBag(const ByteArray& der) {
  ByteArray x509 = Oid(ByteArray{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x16, 0x01});
  return Seq({BagOid(3), Explicit0(Seq({x509, Explicit0(Octets(der))}))});
}
// An unencrypted PFX of the given bags; Tail is appended inside the PFX.
ByteArray PlainPfx(std::initializer_list<ByteArray> bags, const ByteArray& Tail = {}, const ByteArray& Version = {0x02, 0x01, 0x03}) {
  // The nesting from the inside out: the bags form one SEQUENCE, that goes into a data content
  // info, a SEQUENCE lists these infos, and a second data content info wraps the list. Tail then
  // stands where MacData belongs; when it is empty, the file has no MAC.
  ByteArray safe = WritePrimitive(0x30, Cat(bags));
  return Seq({Version, DataInfo(Seq({DataInfo(safe)})), Tail});
}

TEST_F(PfxFiles, EdKeysPairOnlyWithTheirCertificate) {
  Run("openssl genpkey -algorithm ed25519 -outform DER -out ed_right.der");
  Run("openssl genpkey -algorithm ed25519 -outform DER -out ed_wrong.der");
  Run("openssl req -x509 -key ed_right.der -keyform DER -outform DER -out ed.cer -subj /CN=Ed -days 2");
  ByteArray right = ReadFile(dir / "ed_right.der"), wrong = ReadFile(dir / "ed_wrong.der");
  ByteArray cer = ReadFile(dir / "ed.cer");
  ASSERT_FALSE(right.empty());
  ASSERT_FALSE(cer.empty());

  // A key that fits no certificate does not make loading fail; the certificate is just left
  // without one. The other two rows swap the order of the keys, so pairing by position would be
  // caught in one of them.
  struct {
    const char* name;
    ByteArray pfx;
    bool paired;
  } cases[] = {
      {"wrong key only", PlainPfx({KeyBag(wrong), CertBag(cer)}), false},
      {"wrong key first", PlainPfx({KeyBag(wrong), KeyBag(right), CertBag(cer)}), true},
      {"right key first", PlainPfx({KeyBag(right), KeyBag(wrong), CertBag(cer)}), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TElPKCS12Message msg;
    // No password is set, because nothing in these files is encrypted and there is no MAC to
    // check.
    ASSERT_EQ(msg.LoadFromBuffer(c.pfx), 0);
    EXPECT_FALSE(msg.GetIntegrityChecked());
    ASSERT_EQ(msg.GetCertificates()->GetCount(), 1);
    TElCertificateRef cert = msg.GetCertificates()->GetCertificate(0);
    ASSERT_EQ(cert->GetPrivateKeyExists(), c.paired);
    if (!c.paired) continue;
    // The key it holds signs as the certificate's own key: compare with a
    // copy given the right key directly.
    TElX509Certificate direct;
    direct.LoadFromBuffer(cer);
    // In the PKCS#8 file that openssl writes for Ed25519, the 32-octet seed comes last, so it can
    // be cut off the end without parsing.
    ByteArray rightInner(right.end() - 32, right.end());  // the seed
    direct.LoadKeyFromBuffer(rightInner.data(), int32_t(rightInner.size()));
    // The first pair of calls passes no buffer and just obtains the sizes; the second pair writes
    // into buffers of that size.
    int32_t a = 0, b = 0;
    cert->SaveKeyToBuffer(nullptr, a);
    direct.SaveKeyToBuffer(nullptr, b);
    ByteArray ka(static_cast<size_t>(a)), kb(static_cast<size_t>(b));
    ASSERT_TRUE(cert->SaveKeyToBuffer(ka.data(), a));
    ASSERT_TRUE(direct.SaveKeyToBuffer(kb.data(), b));
    EXPECT_EQ(ka, kb);
  }
}

TEST_F(PfxFiles, StructureAndMacDataChecks) {
  ByteArray cer = ReadFile(dir / "leaf.pem");  // ensure the suite ran
  ASSERT_FALSE(cer.empty());
  // CertBag needs the binary encoding, and MakeChain leaves the certificate in PEM form.
  Run("openssl x509 -in leaf.pem -outform DER -out leaf.cer");
  ByteArray der = ReadFile(dir / "leaf.cer");
  // Builds a MacData with a digest of twenty zero octets and a salt of eight 0x01 octets. The
  // digest does not match the contents, so a count that passes the checks leads to the wrong MAC
  // error. count is a whole INTEGER element, which lets a case choose its encoding; the default
  // digest OID is SHA-1.
  auto macData = [](const ByteArray& count, const ByteArray& digestOid = {0x2B, 0x0E, 0x03, 0x02, 0x1A}) {
    ByteArray digest = Seq({Oid(digestOid), ByteArray{0x05, 0x00}});
    return Seq({Seq({digest, Octets(ByteArray(20, 0))}), Octets(ByteArray(8, 1)), count});
  };
  // The count past the cap is 0x00989681, which is 10,000,001; its leading zero octet keeps the
  // number positive. The count 0x0800 is 2048 and is accepted, so that row gets as far as
  // comparing the MAC. A version of 3 written in two octets is refused like version 2, because the
  // encoding must be minimal. An unknown digest counts as a wrong MAC, not as malformed MacData.
  struct {
    const char* name;
    ByteArray pfx;
    int32_t result;
  } cases[] = {
      {"plain", PlainPfx({CertBag(der)}), 0},
      {"version 3 not minimal", PlainPfx({CertBag(der)}, {}, {0x02, 0x02, 0x00, 0x03}), SB_PKCS12_ERROR_INVALID_VERSION},
      {"version 2", PlainPfx({CertBag(der)}, {}, {0x02, 0x01, 0x02}), SB_PKCS12_ERROR_INVALID_VERSION},
      // Counts past the cap are refused before any derivation runs.
      {"MAC count past the cap", PlainPfx({CertBag(der)}, macData({0x02, 0x04, 0x00, 0x98, 0x96, 0x81})),
       SB_PKCS12_ERROR_INVALID_MAC_DATA},
      {"MAC count at 2^31-1", PlainPfx({CertBag(der)}, macData({0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF})),
       SB_PKCS12_ERROR_INVALID_MAC_DATA},
      {"MAC count zero", PlainPfx({CertBag(der)}, macData({0x02, 0x01, 0x00})), SB_PKCS12_ERROR_INVALID_MAC_DATA},
      {"wrong MAC", PlainPfx({CertBag(der)}, macData({0x02, 0x02, 0x08, 0x00})), SB_PKCS12_ERROR_INVALID_MAC},
      {"wrong MAC, unknown digest", PlainPfx({CertBag(der)}, macData({0x02, 0x01, 0x01}, {0x2A, 0x03, 0x04})),
       SB_PKCS12_ERROR_INVALID_MAC},
      {"MacData not a SEQUENCE", PlainPfx({CertBag(der)}, Octets(ByteArray(4, 0))), SB_PKCS12_ERROR_INVALID_DATA},
      {"MacData digest not an OCTET STRING",
       PlainPfx({CertBag(der)}, Seq({Seq({Seq({Oid(ByteArray{0x2B, 0x0E, 0x03, 0x02, 0x1A})}), ByteArray{0x05, 0x00}}),
                                     Octets(ByteArray(8, 1))})),
       SB_PKCS12_ERROR_INVALID_MAC_DATA},
      {"key bag version 1",
       PlainPfx({KeyBag(Seq({ByteArray{0x02, 0x01, 0x01},
                             Seq({Oid(ByteArray{0x2B, 0x65, 0x70})}), Octets(ByteArray(34, 4))}))}),
       SB_PKCS12_ERROR_INVALID_PRIVATE_KEY},
      {"certificate bag of another type",
       PlainPfx({Seq({BagOid(3), Explicit0(Seq({Oid(ByteArray{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x16, 0x02}),
                                                Explicit0(Octets(der))}))})}),
       SB_PKCS12_ERROR_UNSUPPORTED_CERTIFICATE_TYPE},
      {"secret bag skipped", PlainPfx({Seq({BagOid(5), Explicit0(Seq({}))}), CertBag(der)}), 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TElPKCS12Message msg;
    EXPECT_EQ(msg.LoadFromBuffer(c.pfx), c.result);
  }
}

// Public-key integrity and privacy modes are not read.
TEST_F(PfxFiles, PublicKeyModesAreRefused) {
  Run("printf 'x' > one.txt");
  // With -nodetach the signed message contains its content, so the result is a complete content
  // info that can stand where the authenticated safe is expected.
  Run("openssl cms -sign -in one.txt -signer leaf.pem -inkey leaf.key -outform DER -nodetach -out signed.der");
  Run("openssl cms -encrypt -in one.txt -outform DER -out enveloped.der leaf.pem");
  ByteArray signedInfo = ReadFile(dir / "signed.der"), envelopedInfo = ReadFile(dir / "enveloped.der");
  ASSERT_FALSE(signedInfo.empty());
  ASSERT_FALSE(envelopedInfo.empty());
  const ByteArray version{0x02, 0x01, 0x03};
  // The two rows replace different levels. The signed message takes the place of the outer content
  // info, while the enveloped one is an entry in the list inside an ordinary data content info.
  // Each level reports its own error code.
  struct {
    const char* name;
    ByteArray pfx;
    int32_t result;
  } cases[] = {
      {"signed authenticated safe", Seq({version, signedInfo}), SB_PKCS12_ERROR_INVALID_CONTENT},
      {"enveloped safe contents", Seq({version, DataInfo(Seq({envelopedInfo}))}), SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TElPKCS12Message msg;
    EXPECT_EQ(msg.LoadFromBuffer(c.pfx), c.result);
  }
}

TEST(PKCS12Errors, RaiseCarriesCodeAndMessage) {
  // Zero is the success result of LoadFromBuffer, so a caller can pass that result on without
  // testing it first.
  EXPECT_NO_THROW(RaisePKCS12Error(0));
  // The first two codes have a text of their own. For 7959 the message is built from the number,
  // so the code is still readable in it.
  struct {
    int32_t code;
    const char* message;
  } cases[] = {{7955, "Invalid password"}, {7946, "Shrowded key bag"}, {7959, "PKCS#12 error #7959"}};
  for (auto& c : cases) {
    try {
      RaisePKCS12Error(c.code);
      // Reached just when nothing was thrown; without this line, a missing exception would let the
      // case pass unnoticed.
      ADD_FAILURE() << c.code;
    } catch (const EElPKCS12Error& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace

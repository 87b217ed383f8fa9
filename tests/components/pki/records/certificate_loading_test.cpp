/*
 * Loads certificates, CRLs, OCSP responses and certificate requests from files, buffers and
 * streams, and compares what the records report with outside tools or with the same data loaded
 * another way. Failures are checked by their exact code, since callers tell a bad range, a bad
 * password and a wrong kind of file apart by it. The remaining tests cover writes to a record's
 * names and hash, and the lookup of a certificate by signer identifier. The tests need the fixture
 * directory, the openssl tool and the system Python with its cryptography package.
 */
#include <gtest/gtest.h>

#include "components/core/core_exception.h"
#include "components/pki/records/certificate_loader.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/records/revocation_records.h"
#include "record_test_util.h"
#include "names/rdn.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"
#include "support/run_tool.h"

namespace ovik {
namespace {

using records_test::CodeOf;
using records_test::kDir;
using records_test::ReadPath;
using test::Chomp;
using test::RunTool;

// What Debian's python3-cryptography says of a certificate file.
std::string PyCert(const std::string& file, const std::string& expr) {
  return Chomp(RunTool("/usr/bin/python3 -c \"from cryptography import x509; c = x509.load_pem_x509_certificate(open('" +
                       kDir + file + "', 'rb').read()); k = c.public_key(); print(" + expr + ")\""));
}

TEST(CertificateLoading, KeyTypesAgreeWithPythonCryptography) {
  struct Case {
    const char* File;
    const char* KeyAlgorithm;
    const char* SigAlgorithm;
  } cases[] = {
      {"ec.pem", "id-ecPublicKey", "ecdsa-with-SHA256"},
      {"bp.pem", "id-ecPublicKey", "ecdsa-with-SHA256"},
      {"ed.pem", "id-Ed25519", "id-Ed25519"},
      {"rsa.pem", "rsaEncryption", "sha256WithRSAEncryption"},
  };
  // The defaults in the expression serve keys that lack an attribute: RSA has no curve and gives
  // an empty name, and Ed25519 has neither curve nor key size and gives "|256|". The serial number
  // is padded to at least four hex digits.
  for (const Case& c : cases) {
    CCertificate r(kDir + c.File);
    EXPECT_EQ(r.GetKeyAlgorithm(), c.KeyAlgorithm) << c.File;
    EXPECT_EQ(r.GetSigAlgorithm(), c.SigAlgorithm) << c.File;
    // Curve name, key size and serial number, one line.
    std::string py = PyCert(c.File, "getattr(getattr(k, 'curve', None), 'name', '').upper(), "
                                    "getattr(k, 'key_size', 256), format(c.serial_number, '04X'), sep='|'");
    EXPECT_EQ(r.GetCurve() + "|" + std::to_string(r.GetKeyBits()) + "|" + BinaryToHex(r.GetSerialNumber()), py)
        << c.File;
    EXPECT_EQ(r.GetHashAlgorithm(), "Unknown");  // until a generation sets it
  }
  EXPECT_EQ(CCertificate(kDir + "ec.pem").GetCurve(), "SECP256R1");
  EXPECT_EQ(CCertificate(kDir + "bp.pem").GetCurve(), "BRAINPOOLP256R1");
}

TEST(CertificateLoading, PFXAndKeyFiles) {
  ByteArray pfx = ReadPath(kDir + "ec.pfx");
  try {
    CCertificate r(pfx, 0, int32_t(pfx.size()), "wrong");
    FAIL() << "a wrong password loaded";
  } catch (const std::exception& e) {
    // The message carries the load error twice, in decimal and in hex: 7955 is 0x1F13.
    EXPECT_STREQ(e.what(), "Failed to load the certificate (7955/0x00001F13)");
  }
  CCertificate withKey(pfx, 0, int32_t(pfx.size()), "secret");
  EXPECT_TRUE(withKey.GetPrivateKeyExists());
  EXPECT_FALSE(withKey.GetPrivateKeyBytes().empty());

  CCertificate pair(kDir + "ec.pem", kDir + "ec_key.pem", "");
  EXPECT_TRUE(pair.GetPrivateKeyExists());
  // The key from the PFX and the key from its own PEM file must come out as identical bytes,
  // whichever container they were in.
  EXPECT_EQ(pair.GetPrivateKeyBytes(), withKey.GetPrivateKeyBytes());
  EXPECT_TRUE(CCertificate(kDir + "ec.pem").GetPrivateKeyBytes().empty());

  ByteArray cert = ReadPath(kDir + "ec.pem"), key = ReadPath(kDir + "ec_key.pem");
  TElMemoryStream cs, ks;
  cs.Write(cert.data(), int64_t(cert.size()));
  ks.Write(key.data(), int64_t(key.size()));
  // Writing leaves the position at the end, so without these two calls the record would start
  // reading where no data is left.
  cs.SetPosition(0);
  ks.SetPosition(0);
  CCertificate streamed(cs, &ks, "");
  EXPECT_EQ(streamed.GetBytes(), pair.GetBytes());
  EXPECT_TRUE(streamed.GetPrivateKeyExists());

  ByteArray junk = {1, 2, 3};
  // Three bytes that are no certificate in any form fail in the loader, with a code different from
  // that of a bad range.
  EXPECT_EQ(CodeOf([&] { CCertificate r(junk, 0, 3); }), 20489);
}

TEST(CertificateLoading, RangesOutsideTheBufferAreRefused) {
  ByteArray cert = ReadPath(kDir + "rsa.der");
  int32_t n = int32_t(cert.size());
  // The key range is checked before the certificate is read.
  EXPECT_EQ(CodeOf([&] { CCertificate r(cert, 0, n, cert, 1, n, ""); }), 0x100001);
  // Offset 1 with the full length n ends one byte past the buffer. The negative offset is refused
  // too, even though the range is short.
  EXPECT_EQ(CodeOf([&] { CCertificate r(cert, 1, n); }), 0x100001);
  EXPECT_EQ(CodeOf([&] { CCertificate r(cert, -1, 2); }), 0x100001);
  // With a stray byte in front, offset 1 and length n pick out exactly the certificate, so the
  // offset is honoured and the leading 0xFF never reaches the decoder.
  ByteArray padded = {0xFF};
  padded.insert(padded.end(), cert.begin(), cert.end());
  CCertificate r(padded, 1, n);
  EXPECT_EQ(r.GetBytes(), cert);
}

TEST(CertificateLoading, SubjectAlternativeNameWrite) {
  CCertificate r;
  // The kind of each name is worked out from its text: host, IP address, mail address, URI or
  // directory name. Empty pieces between the bars are dropped, so the text reads back without the
  // outer ones.
  r.SetSubjectAlternativeName("|k.example.test|192.0.2.9|a@b.test|http://u.test/x|/CN=Dir||");
  EXPECT_EQ(r.GetSubjectAlternativeName(), "k.example.test|192.0.2.9|a@b.test|http://u.test/x|/CN=Dir");
  // "ok.test" alone would be valid, but the bad second piece makes the whole write fail, and
  // "ok.test" is not stored either.
  EXPECT_EQ(CodeOf([&] { r.SetSubjectAlternativeName("ok.test|not hex"); }), 0x100001);
  // The names before the failed write stay.
  EXPECT_EQ(r.GetSubjectAlternativeName(), "k.example.test|192.0.2.9|a@b.test|http://u.test/x|/CN=Dir");
  r.SetSubjectAlternativeName("x.test");
  r.SetSubjectAlternativeName("");
  EXPECT_EQ(r.GetSubjectAlternativeName(), "");
}

TEST(CertificateLoading, KeyUsageAndHashAlgorithm) {
  CCertificate r(kDir + "rsa.pem");
  // digitalSignature, keyCertSign, cRLSign; serverAuth, emailProtection.
  EXPECT_EQ(r.GetKeyUsage(), 0x1 | 0x20 | 0x40 | 0x200 | 0x1000);
  CCertificate n;
  // Here the name is normalised to upper case on reading, and an empty name goes back to
  // "Unknown".
  n.SetHashAlgorithm("sha384");
  EXPECT_EQ(n.GetHashAlgorithm(), "SHA384");
  n.SetHashAlgorithm("");
  EXPECT_EQ(n.GetHashAlgorithm(), "Unknown");
}

TEST(CertificateCollection, CertificateIndexBySignerId) {
  CCertificateCollection list;
  // The order matters: the RSA certificate is second, so the lookups below expect index 1.
  for (const char* f : {"ec.pem", "rsa.pem", "bp.pem"}) {
    list.AddOwnedElement(std::make_unique<CCertificate>(kDir + f));
  }
  TElPKCS7Issuer byName;
  const TElX509Certificate& rsa = *list.GetCertificate(1)->GetNativeCertificate();
  byName.GetIssuer()->Assign(&rsa.GetIssuerRDN());
  byName.SetSerialNumber(rsa.GetSerialNumber());
  EXPECT_EQ(list.GetCertificateIndex(&byName), 1);
  // Issuer and serial number must both match; the same issuer with another serial number finds
  // nothing.
  byName.SetSerialNumber(ByteArray{1});
  EXPECT_EQ(list.GetCertificateIndex(&byName), -1);
  TElPKCS7Issuer byKey;
  // The kind has to be switched, as it decides whether the lookup compares issuer and serial
  // number or the key identifier.
  byKey.SetIdentifierKind(sikSubjectKeyIdentifier);
  byKey.SetSubjectKeyIdentifier(list.GetCertificate(1)->GetSubjectKeyID());
  EXPECT_EQ(list.GetCertificateIndex(&byKey), 1);
  EXPECT_EQ(list.GetCertificateIndex(nullptr), -1);
}

TEST(RecordLoad, PEMCRLFileAndURL) {
  CCRL r(kDir + "crl.pem");
  EXPECT_EQ(r.GetEntryCount(), 1);
  EXPECT_EQ(r.GetSigAlgorithm(), "sha256WithRSAEncryption");
  EXPECT_EQ(CCRL().GetSigAlgorithm(), "Unknown");
  // A PEM file that holds a certificate is refused as a CRL, although its encoding is readable.
  EXPECT_EQ(CodeOf([] { CCRL r(kDir + "rsa.pem"); }), 0x1B0000C);
  EXPECT_THROW(COCSPResponse(std::string("http://x/o.der")), std::exception);
  ByteArray pem = ReadPath(kDir + "crl.pem");
  TElMemoryStream s;
  s.Write(pem.data(), int64_t(pem.size()));
  s.SetPosition(0);
  // The PEM text is decoded on loading, so the record's bytes equal the DER file of the same CRL.
  EXPECT_EQ(CCRL(s).GetBytes(), ReadPath(kDir + "crl.der"));
}

TEST(RecordLoad, RequestsInDERAndPEM) {
  std::string dir = testing::TempDir();
  // The loader is not told the form and has to recognise it; file and buffer must then yield the
  // same public key in both forms.
  for (const char* form : {"DER", "PEM"}) {
    std::string out = dir + "req." + form;
    RunTool("openssl req -new -key " + kDir + "ec_key.pem -subj /CN=Req -outform " + form + " -out " + out);
    TElCertificateRequest fromFile, fromBytes;
    CCertificateLoader::LoadCSR(fromFile, out);
    ByteArray data = ReadPath(out);
    CCertificateLoader::LoadCSR(fromBytes, data, 0, int32_t(data.size()));
    EXPECT_EQ(RDNToString(fromFile.GetSubject()), "/CN=Req") << form;
    EXPECT_EQ(fromBytes.GetPublicKey(), fromFile.GetPublicKey()) << form;
  }
  TElCertificateRequest bad;
  std::string junk = dir + "req.junk";
  RunTool("printf 'no request' > " + junk);
  EXPECT_EQ(CodeOf([&] { CCertificateLoader::LoadCSR(bad, junk); }), 0x1B00015);
}

}  // namespace
}  // namespace ovik

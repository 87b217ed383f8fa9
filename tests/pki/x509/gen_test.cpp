// Certificate generation: samples, CA-signed and request-signed
// certificates checked by openssl, validity encodings, and what a failed
// generation leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include "../../net/socket/loopback_peers.h"
#include "asn1/oid_tables.h"
#include "asn1/time_texts.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/pubkey/public_key_material.h"
#include "pki/x509/cert_request.h"
#include "pki/x509/cert_request_signing.h"
#include "pki/x509/certificate_ex.h"
#include "rtl/datetime.h"
#include "x509_test_support.h"
#include "support/tls_peers.h"

namespace {

using namespace ovik;
using x509_test::RunTool;
using x509_test::TempPath;
using x509_test::WriteFile;

// The build has to define OVIK_PROBE_PATH as a string literal. Commands are made by appending
// arguments to this value, so each appended text starts with a space.
const std::string kProbe = OVIK_PROBE_PATH;

// Reads names written as "CN=a,O=b". The separator and prefix settings select that comma form; the
// lookup tests give the converter the "/O=a/CN=b" form without them.
void SetName(TElRelativeDistinguishedName& Name, const std::string& Text) {
  TElRDNConverter converter;
  converter.SetSeparator(",");
  converter.SetInsertSeparatorPrefix(false);
  converter.LoadFromString(Name, Text, false);
}

// Writes the certificate as PEM under the test's temporary path and returns that path for use in
// an openssl command. Reusing a name replaces the earlier file, which the loops below rely on:
// each pass reads its file before the next one writes.
std::string SavePEM(TElX509Certificate& Cert, const std::string& Name) {
  int32_t size = 0;
  // With a null buffer the call only reports the needed length in size; its result is ignored
  // because no data is written yet.
  Cert.SaveToBufferPEM(nullptr, size, "");
  ByteArray pem(static_cast<size_t>(size));
  EXPECT_TRUE(Cert.SaveToBufferPEM(pem.data(), size, ""));
  // The second call sets size to the length really written, so the buffer is cut to it and no
  // padding bytes reach the file.
  pem.resize(size_t(size));
  const std::string path = TempPath(Name);
  WriteFile(path, pem);
  return path;
}

// A self-signed CA with a 2048-bit RSA key.
void MakeCA(TElX509CertificateEx& CA, const std::string& Subject = "CN=Ovik Test CA,O=Ovik,C=SK") {
  // The subject has to be filled before it is assigned to the issuer. Equal names make the
  // certificate self-issued, and an empty issuer would make Generate fail.
  SetName(CA.GetSubjectRDN(), Subject);
  CA.GetIssuerRDN().Assign(&CA.GetSubjectRDN());
  // Times count in days. Starting a day back keeps the CA valid for leaves that also start at
  // UTCNow() - 1.
  CA.SetValidFrom(UTCNow() - 1);
  CA.SetValidTo(UTCNow() + 365);
  CA.SetSerialNumber(ByteArray{0x01});
  TElCertificateExtensions& ext = CA.GetExtensions();
  ext.BasicConstraints.CA = true;
  ext.BasicConstraints.PathLenConstraint = -1;
  // When a key usage extension is present, openssl accepts the certificate as an issuer only if
  // KeyCertSign is set, so the verify commands below depend on it.
  ext.KeyUsage.KeyCertSign = ext.KeyUsage.CRLSign = ext.KeyUsage.DigitalSignature = true;
  // Included is a bit mask whose bit positions are the xk constants, one for each extension to be
  // written. The subject key identifier is needed because the request test compares the leaf's
  // authority key identifier with it.
  ext.Included = (1u << xkBasicConstraints) | (1u << xkKeyUsage) | (1u << xkSubjectKeyIdentifier);
  // The size counts 32-bit words: 64 * 32 = 2048 bits.
  CA.Generate(SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION, 64);
}

TEST(CertificateGeneration, TLSServerSampleServesLoopback) {
  TElX509CertificateEx cert;
  cert.PrepareTLSServerSample("127.0.0.1");
  EXPECT_TRUE(cert.Validate());
  EXPECT_EQ(cert.GetPublicKeySize(), 2048);
  EXPECT_EQ(cert.GetSignatureAlgorithm(), SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION);
  EXPECT_EQ(cert.GetSerialNumber().size(), 16u);
  EXPECT_EQ(cert.GetVersion(), 3);
  // Equal subject and authority identifiers show that the sample names itself as its issuer.
  EXPECT_EQ(cert.GetExtensions().SubjectKeyIdentifier.KeyIdentifier,
            cert.GetExtensions().AuthorityKeyIdentifier.KeyIdentifier);
  const std::string path = SavePEM(cert, "tls.pem");
  std::string text = RunTool("openssl x509 -in " + path + " -noout -ext subjectAltName,extendedKeyUsage");
  EXPECT_NE(text.find("IP Address:127.0.0.1"), std::string::npos) << text;
  EXPECT_NE(text.find("TLS Web Server Authentication"), std::string::npos) << text;

  TElX509CertificateEx host;
  // A host name has to become a dNSName, while the address above has to become an iPAddress: TLS
  // clients look up addresses and host names in different kinds of SAN entry.
  host.PrepareTLSServerSample("localhost");
  text = RunTool("openssl x509 -in " + SavePEM(host, "host.pem") + " -noout -ext subjectAltName");
  EXPECT_NE(text.find("DNS:localhost"), std::string::npos) << text;
}

// Samples and the unnamed digest default to SHA-256 with 2048-bit keys.
TEST(CertificateGeneration, DefaultsAreSHA256With2048BitKeys) {
  TElX509CertificateEx sample;
  sample.PrepareSample("sample");
  EXPECT_EQ(sample.GetPublicKeySize(), 2048);
  EXPECT_EQ(sample.GetSignatureAlgorithm(), SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION);
  EXPECT_TRUE(sample.Validate());

  // The 0x7FFF rows leave the digest open, and Generate then picks SHA-256 for RSA and EC. The
  // SHA-1 and SHA-384 rows show that a named digest is kept. Ed25519 has no separate digest to
  // choose, so its result is the plain EdDSA identifier.
  struct Case {
    int32_t Algorithm, Digest, Expected;
  } cases[] = {
      {SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION, 0x7FFF, SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION},
      {SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION, SB_ALGORITHM_DGST_SHA1, SB_CERT_ALGORITHM_SHA1_RSA_ENCRYPTION},
      {SB_CERT_ALGORITHM_EC, 0x7FFF, SB_CERT_ALGORITHM_SHA256_ECDSA},
      {SB_CERT_ALGORITHM_EC, SB_ALGORITHM_DGST_SHA384, SB_CERT_ALGORITHM_SHA384_ECDSA},
      {SB_CERT_ALGORITHM_ID_ED25519, 0x7FFF, SB_CERT_ALGORITHM_ID_EDDSA_SIGNATURE},
  };
  for (const Case& c : cases) {
    TElX509CertificateEx cert;
    SetName(cert.GetSubjectRDN(), "CN=digest");
    cert.GetIssuerRDN().Assign(&cert.GetSubjectRDN());
    cert.SetValidFrom(UTCNow());
    cert.SetValidTo(UTCNow() + 30);
    cert.SetHashAlgorithm(c.Digest);
    // Only the EC rows pass 8 words, that is 256 bits; the others pass 64.
    cert.Generate(c.Algorithm, c.Algorithm == SB_CERT_ALGORITHM_EC ? 8 : 64);
    EXPECT_EQ(cert.GetSignatureAlgorithm(), c.Expected) << c.Algorithm << " " << c.Digest;
    EXPECT_TRUE(cert.Validate());
  }
}

// UTCTime only for 1950..2049; outside it GeneralizedTime, both ways.
TEST(CertificateGeneration, ValidityYearsOutsideUTCTimeUseGeneralizedTime) {
  // UTCTime (tag 0x17) holds a two-digit year, read as 1950 to 2049, and GeneralizedTime (0x18)
  // holds four digits. The rows sit on both sides of each limit: 2049 still fits as "49", but "50"
  // would be read as 1950, so 2050 needs the long form.
  struct Case {
    int Year;
    uint8_t Tag;
  } cases[] = {{1949, 0x18}, {1950, 0x17}, {2049, 0x17}, {2050, 0x18}};
  for (const Case& c : cases) {
    TElX509CertificateEx cert;
    SetName(cert.GetSubjectRDN(), "CN=years");
    cert.GetIssuerRDN().Assign(&cert.GetSubjectRDN());
    cert.SetValidFrom(EncodeDate(c.Year, 6, 1));
    // The end date lies after every start year in the table, so only the start date's encoding
    // varies between rows.
    cert.SetValidTo(EncodeDate(2060, 1, 1));
    cert.Generate(SB_CERT_ALGORITHM_EC, 8);
    TElASN1ConstrainedTag tree;
    // The casts below are unchecked, so the test must stop here if the bytes do not parse.
    ASSERT_TRUE(tree.LoadFromBuffer(cert.GetCertificateBytes()));
    auto* tbs = static_cast<TElASN1ConstrainedTag*>(static_cast<TElASN1ConstrainedTag*>(tree.GetField(0))->GetField(0));
    // Fields of the signed part count from 0: version, serial number, signature algorithm, issuer,
    // validity. Index 4 is right only because a version 3 certificate writes its version; without
    // that field validity would move to 3.
    auto* validity = static_cast<TElASN1ConstrainedTag*>(tbs->GetField(4));
    EXPECT_EQ(validity->GetField(0)->GetTagId(), c.Tag) << c.Year;
    int y = 0, m = 0, d = 0;
    // The year must also survive the way back: a two-digit 49 read wrongly would give 2049 in
    // place of 1949 or the reverse.
    DecodeDate(cert.GetValidFrom(), y, m, d);
    EXPECT_EQ(y, c.Year);
    std::string text = RunTool("openssl x509 -in " + SavePEM(cert, "years.pem") + " -noout -startdate");
    EXPECT_NE(text.find(std::to_string(c.Year)), std::string::npos) << text;
  }
}

// A failure once the new key exists keeps the old certificate and its own key.
TEST(CertificateGeneration, FailedGenerationKeepsOldCertificateAndKey) {
  TElX509CertificateEx cert;
  MakeCA(cert);
  // The bytes and both key halves are copied out before the second Generate, so the later
  // comparisons do not look at storage that call may have changed.
  const ByteArray der(cert.GetCertificateBytes().begin(), cert.GetCertificateBytes().end());
  const ByteArray pub = cert.GetKeyMaterial()->SavePublicToBytes();
  const ByteArray secret = [&] {
    SecureBytes s = cert.GetKeyMaterial()->SaveSecretToBytes();
    return ByteArray(s.begin(), s.end());
  }();
  // Setting the index to 0 sends the signing step to OnRemoteSign. The handler throws there, which
  // is how the failure is placed after key generation.
  cert.GetRemoteSigningParams().SigningCertIndex = 0;
  cert.OnRemoteSign = [](void*, const ByteArray&, ByteArray&) { throw std::runtime_error("signer offline"); };
  // The handler's own exception type is expected, so Generate must let it through unchanged and
  // not wrap it.
  EXPECT_THROW(cert.Generate(SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION, 64), std::runtime_error);
  EXPECT_EQ(ByteArray(cert.GetCertificateBytes().begin(), cert.GetCertificateBytes().end()), der);
  ASSERT_NE(cert.GetKeyMaterial(), nullptr);
  EXPECT_EQ(cert.GetKeyMaterial()->SavePublicToBytes(), pub);
  SecureBytes now = cert.GetKeyMaterial()->SaveSecretToBytes();
  EXPECT_EQ(ByteArray(now.begin(), now.end()), secret);
  // Equal bytes alone would not prove that the parts belong together; validating the self-signed
  // certificate once more does.
  EXPECT_TRUE(cert.Validate());
}

// An outside signer that is missing or gives nothing stops the generation.
TEST(CertificateGeneration, RemoteSigningWithoutSignatureRaises) {
  // The first pass has no handler at all; the second has one that returns normally but leaves
  // Signature empty. Both must raise, and a size of 0 shows that no half-made certificate was
  // stored.
  for (bool handler : {false, true}) {
    TElX509CertificateEx cert;
    SetName(cert.GetSubjectRDN(), "CN=remote");
    cert.GetIssuerRDN().Assign(&cert.GetSubjectRDN());
    cert.GetRemoteSigningParams().SigningCertIndex = 0;
    if (handler) cert.OnRemoteSign = [](void*, const ByteArray&, ByteArray&) {};
    EXPECT_THROW(cert.Generate(SB_CERT_ALGORITHM_EC, 8), EElX509Error) << handler;
    EXPECT_EQ(cert.GetCertificateSize(), 0);
  }
}

// A CA held outside: its answer is written only when it verifies under the
// CA's public key; an answer made with another key is refused.
TEST(CertificateGeneration, RemoteSignatureMustMatchTheSigningKey) {
  TElX509CertificateEx ca, stranger, caPublic;
  MakeCA(ca);
  MakeCA(stranger, "CN=Stranger");
  // Loading from the certificate bytes gives an object with the CA's name and public key only,
  // since a certificate carries no private key. CAGenerate therefore cannot sign by itself and
  // needs the handler.
  caPublic.LoadFromBuffer(ca.GetCertificateBytes());
  auto sig = TElAlgorithmIdentifier::CreateByAlgorithm(SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION);
  for (TElX509CertificateEx* signer : {&stranger, &ca}) {
    TElX509CertificateEx leaf;
    SetName(leaf.GetSubjectRDN(), "CN=leaf");
    leaf.SetValidFrom(UTCNow() - 1);
    leaf.SetValidTo(UTCNow() + 30);
    leaf.GetRemoteSigningParams().SigningCertIndex = 0;
    // Hashing is left to the handler, whose identifier names SHA-256 with RSA, the same algorithm
    // that is passed to CAGenerate.
    leaf.GetRemoteSigningParams().ExternalHashCalculation = true;
    leaf.OnRemoteSign = [&](void*, const ByteArray& Data, ByteArray& Signature) {
      Signature = SignWithIdentifier(*sig, *signer->GetKeyMaterial(), Data);
    };
    if (signer == &stranger) {
      // The stranger's signature is well formed and as long as the CA's, both keys having 2048
      // bits. Only a check under the public key of caPublic can tell them apart.
      EXPECT_THROW(leaf.CAGenerate(&caPublic, SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION, 64), EElX509Error);
      EXPECT_EQ(leaf.GetCertificateSize(), 0);
    } else {
      leaf.CAGenerate(&caPublic, SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION, 64);
      EXPECT_TRUE(leaf.ValidateWithCA(&ca));
    }
  }
}

TEST(CertificateGeneration, OpenSSLRequestSignedByProjectCAVerifies) {
  TElX509CertificateEx ca;
  MakeCA(ca);
  const std::string caPath = SavePEM(ca, "ca.pem");
  // Edwards keys go out under their RFC 8410 identifiers, without parameters.
  for (const char* newkey : {"rsa:2048", "ec -pkeyopt ec_paramgen_curve:P-256", "ed25519", "ed448"}) {
    SCOPED_TRACE(newkey);
    const std::string key = TempPath("leaf.key"), csr = TempPath("leaf.csr");
    int status = -1;
    RunTool(std::string("openssl req -new -newkey ") + newkey + " -nodes -keyout " + key +
                " -subj '/CN=leaf.example/O=Acme' -outform DER -out " + csr + " 2>&1",
            &status);
    ASSERT_EQ(status, 0);
    TElCertificateRequest request;
    request.LoadFromBuffer(x509_test::ReadFile(csr));
    TElX509CertificateEx leaf;
    // The caller supplies validity, serial number and the choice of extensions on the target; the
    // public key comes from the request.
    leaf.SetValidFrom(UTCNow() - 1);
    leaf.SetValidTo(UTCNow() + 30);
    leaf.SetSerialNumber(ByteArray{0x42});
    leaf.GetExtensions().Included = (1u << xkAuthorityKeyIdentifier) | (1u << xkSubjectKeyIdentifier);
    ca.SignRequest(&request, &leaf, true);
    EXPECT_TRUE(leaf.ValidateWithCA(&ca));
    EXPECT_TRUE(leaf.GetIssuerRDN().IsEqual(ca.GetSubjectRDN()));
    EXPECT_EQ(leaf.GetExtensions().AuthorityKeyIdentifier.KeyIdentifier,
              ca.GetExtensions().SubjectKeyIdentifier.KeyIdentifier);
    const std::string leafPath = SavePEM(leaf, "leaf.pem");
    std::string out = RunTool("openssl verify -CAfile " + caPath + " " + leafPath + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // The key openssl reads from the certificate is the request's key.
    const std::string pub = TempPath("leaf.pub");
    // The public key is derived from the private key file and compared with the one in the
    // certificate. cmp comes last in the pipeline, so its exit code is the status, and a failure
    // before && also gives a nonzero one.
    out = RunTool("openssl pkey -in " + key + " -pubout -out " + pub + " && openssl x509 -in " + leafPath +
                      " -noout -pubkey | cmp - " + pub + " 2>&1",
                  &status);
    EXPECT_EQ(status, 0) << out;

    // A request with a broken signature is refused before the target changes.
    ByteArray bad = x509_test::ReadFile(csr);
    // The signature is the last element of a DER request, so flipping a bit three bytes from the
    // end damages the signature value and leaves the structure readable. LoadFromBuffer succeeds
    // and the refusal comes from SignRequest.
    bad[bad.size() - 3] ^= 0x01;
    TElCertificateRequest broken;
    broken.LoadFromBuffer(bad);
    EXPECT_THROW(ca.SignRequest(&broken, &leaf, true), EElCertificateError);
    // leaf still holds the certificate made from the good request, so validating it shows that the
    // refused call left it alone.
    EXPECT_TRUE(leaf.ValidateWithCA(&ca));
  }
}

TEST(CertificateGeneration, SlovakSubjectReadsBackWithOpenSSL) {
  const std::string subject = "CN=Žofia Kováčová,O=Testovacia s.r.o.,C=SK";
  TElX509CertificateEx cert;
  MakeCA(cert, subject);
  // The utf8 name option makes openssl print the accented letters as they are instead of escaping
  // them, so the text can be compared directly.
  std::string text = RunTool("openssl x509 -in " + SavePEM(cert, "sk.pem") + " -noout -subject -nameopt utf8");
  // openssl separates the attributes with ", ".
  EXPECT_EQ(text, "subject=CN=Žofia Kováčová, O=Testovacia s.r.o., C=SK\n");
}

TEST(CertificateGeneration, SerialNumbersUpTo20Octets) {
  TElX509CertificateEx cert;
  // The limit is enforced by the setter, not at generation: 20 octets pass and 21 raise.
  EXPECT_NO_THROW(cert.SetSerialNumber(ByteArray(20, 0x11)));
  EXPECT_THROW(cert.SetSerialNumber(ByteArray(21, 0x11)), EElX509Error);
  TElX509CertificateEx empty;
  // The error code has to be inspected, so the exception is caught by hand; ADD_FAILURE covers the
  // case where nothing is thrown. Subject and issuer are both empty here, and the issuer is the
  // one reported.
  try {
    empty.Generate(SB_CERT_ALGORITHM_EC, 8);
    ADD_FAILURE();
  } catch (const EElCertificateError& e) {
    EXPECT_EQ(e.GetCode(), SB_X509_ERROR_ISSUER_FIELDS_EMPTY);
  }
}

// The probe commands end to end: a request made and verified, a CA signing
// it, and the TLS sample serving a real handshake on loopback.
TEST(CertificateGeneration, ProbeCommandsAgainstOpenSSL) {
  const std::string key = TempPath("p.key"), csr = TempPath("p.csr"), ca = TempPath("p.ca"),
                    caKey = TempPath("p.cakey"), leaf = TempPath("p.leaf"), tls = TempPath("p.tls"),
                    tlsKey = TempPath("p.tlskey");
  int status = -1;
  // Later commands read the files written by earlier ones, so each step that produces input for
  // another is asserted before going on.
  RunTool(kProbe + " csr make rsa 'CN=probe,O=Ovik,C=SK' " + key + " " + csr, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(RunTool(kProbe + " csr verify " + csr), "valid\n");
  RunTool("openssl req -inform DER -in " + csr + " -noout -verify 2>&1", &status);
  EXPECT_EQ(status, 0);
  RunTool("openssl pkey -in " + key + " -noout </dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);

  RunTool(kProbe + " gen selfsigned ec 'CN=Probe CA,C=SK' " + ca + " " + caKey, &status);
  ASSERT_EQ(status, 0);
  RunTool(kProbe + " gen sign " + csr + " " + ca + " " + caKey + " " + leaf, &status);
  ASSERT_EQ(status, 0);
  std::string out = RunTool("openssl verify -CAfile " + ca + " " + leaf + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;

  // The subject's CN becomes the SAN: a host name a dNSName, an address an
  // iPAddress; a CN that is neither is refused.
  RunTool(kProbe + " gen tls rsa 'CN=www.example.org,O=Ovik' " + tls + " " + tlsKey, &status);
  ASSERT_EQ(status, 0);
  // Without a name option openssl puts spaces around the equals signs, unlike the output in the
  // Slovak subject test.
  EXPECT_EQ(RunTool("openssl x509 -in " + tls + " -noout -subject -ext subjectAltName"),
            "subject=CN = www.example.org, O = Ovik\nX509v3 Subject Alternative Name: \n    DNS:www.example.org\n");
  // The refused run gets its own output names, so it cannot disturb the files of the good one.
  RunTool(kProbe + " gen tls rsa 'CN=not a host' " + tls + ".bad " + tlsKey + ".bad 2>/dev/null", &status);
  EXPECT_NE(status, 0);
  // This replaces the host name certificate and key with a pair for the address; the server below
  // uses that pair.
  RunTool(kProbe + " gen tls rsa 'CN=127.0.0.1,O=Ovik' " + tls + " " + tlsKey, &status);
  ASSERT_EQ(status, 0);
  const int port = net_test::FreePort();
  // The server runs in the background with its output discarded, so RunTool has nothing to wait
  // for. It ends after one connection or after 60 seconds, whichever comes first.
  const std::string server = "timeout 60 " + ovik::test::PeerTool("openssl") +
      " s_server -accept 127.0.0.1:" + std::to_string(port) + " -cert " +
                             tls + " -key " + tlsKey + " -naccept 1 -quiet >/dev/null 2>&1 &";
  RunTool(server);
  std::string client;
  // Until s_server listens (bounded by its own minute).
  for (int attempt = 0; attempt < 300; ++attempt) {
    usleep(200000);
    // echo closes the client's input, so it ends after the handshake. The certificate is
    // self-signed and thus serves as its own CA file, and -verify_ip compares the address with the
    // iPAddress entry.
    client = RunTool("echo | timeout 60 " + ovik::test::PeerTool("openssl") +
                         " s_client -connect 127.0.0.1:" + std::to_string(port) +
                     " -verify_ip 127.0.0.1 -verify_return_error -CAfile " + tls + " 2>&1");
    // Only a refused connection is tried again. Any other outcome, a failed verification included,
    // ends the loop, because the server accepts a single connection and a second try could not
    // reach it.
    if (client.find("connect:errno") == std::string::npos && client.find("Connection refused") == std::string::npos)
      break;
  }
  EXPECT_NE(client.find("Verify return code: 0 (ok)"), std::string::npos) << client;
}

}  // namespace

// SignedAndEnvelopedData and AuthenticatedData reading and writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "asn1/tag_tree.h"
#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "cms_test_util.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "rtl/streams.h"

namespace {

using namespace ovik;
using namespace cms_test;

const std::string kSignedAndEnveloped = "2A864886F70D010704";
const std::string kAuthData = "2A864886F70D0109100102";
// An issuer with a single common name "R" and the serial number 2A. The recipient and the signer
// below share it.
const ByteArray kIssuerSerial =
    E(0x30, {E(0x30, {E(0x31, {E(0x30, {OID("550403"), E(0x0C, {BytesOf("R")})})})}), E(0x02, {H("2A")})});
// CAFE stands where the encrypted key goes. Nothing in these tests decrypts, so it only has to be
// an OCTET STRING.
const ByteArray kKtri = E(0x30, {Int(0), kIssuerSerial, E(0x30, {OID(kRsa), H("0500")}), E(0x04, {H("CAFE")})});
// The encrypted content is an implicit [0], so tag 80 replaces the OCTET STRING tag and 01 02 are
// the content octets themselves.
const ByteArray kEci = E(0x30, {OID(kData), E(0x30, {OID("60864801650304012A"), E(0x04, {ByteArray(16, 1)})}),
                                E(0x80, {H("0102")})});
const ByteArray kSigner = E(0x30, {Int(1), kIssuerSerial, E(0x30, {OID(kSha256), H("0500")}),
                                   E(0x30, {OID(kRsa), H("0500")}), E(0x04, {H("0102")})});

// The first four elements are fixed and Tail supplies what follows: optional certificates [0],
// optional CRLs [1] and the signer SET. An empty Tail gives the message with four elements, which
// is one too few.
ByteArray SignedAndEnveloped(std::initializer_list<ByteArray> Tail, const ByteArray& Version = Int(1)) {
  ByteArray body = Cat({Version, E(0x31, {kKtri}), E(0x31, {E(0x30, {OID(kSha256), H("0500")})}), kEci});
  for (const ByteArray& t : Tail) body = Cat({body, t});
  return ContentInfo(kSignedAndEnveloped, E(0x30, {body}));
}

TEST(PKCS7SignedAndEnvelopedData, ReadResults) {
  TElPKCS7Message certSource;
  ASSERT_EQ(certSource.LoadFromBuffer(Fixture("certs_crls.der")), 0);
  // The encoded set comes with its own [0] header, so it can go into the message as it stands and
  // be compared with what is read back.
  ByteArray certs = certSource.GetSignedData()->GetEncodedCertificates();
  ByteArray crls = E(0xA1, {Fixture("ca.crl")});
  ByteArray signers = E(0x31, {kSigner});
  // The counts apply to failed loads too. In the last row the certificates are read before the
  // missing signer SET is noticed, so two of them remain even though the load fails.
  struct Case {
    const char* name;
    ByteArray der;
    int32_t code;
    int32_t certs, crls;
  } cases[] = {
      {"certificates and CRLs", SignedAndEnveloped({certs, crls, signers}), 0, 2, 1},
      {"CRLs only", SignedAndEnveloped({crls, signers}), 0, 0, 1},
      {"signer infos at element 4", SignedAndEnveloped({signers}), 0, 0, 0},
      {"version 2", SignedAndEnveloped({signers}, Int(2)), SB_PKCS7_ERROR_INVALID_SIGNED_AND_ENVELOPED_DATA_VERSION, 0,
       0},
      {"four elements", SignedAndEnveloped({}), SB_PKCS7_ERROR_INVALID_SIGNED_AND_ENVELOPED_DATA, 0, 0},
      {"certificates without signers", SignedAndEnveloped({certs, E(0x30, {})}),
       SB_PKCS7_ERROR_INVALID_SIGNED_AND_ENVELOPED_DATA, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElPKCS7Message msg;
    EXPECT_EQ(msg.LoadFromBuffer(c.der), c.code);
    TElPKCS7SignedAndEnvelopedData* sed = msg.GetSignedAndEnvelopedData();
    EXPECT_EQ(sed->GetCertificates()->GetCount(), c.certs);
    EXPECT_EQ(int32_t(sed->GetCRLs()->size()), c.crls);
    // After a failed load there is nothing to write back, so only the code and the counts are
    // checked.
    if (c.code != 0) continue;
    EXPECT_EQ(sed->GetSignerCount(), 1);
    // An absent set has an empty encoding, not an element with zero length.
    EXPECT_EQ(sed->GetEncodedCertificates(), c.certs ? certs : ByteArray());
    EXPECT_EQ(sed->GetEncodedCRLs(), c.crls ? crls : ByteArray());
    // The expected octets carry version 1, so the version is set explicitly before writing.
    msg.GetSignedAndEnvelopedData()->SetVersion(1);
    EXPECT_EQ(msg.SaveToBytes(), c.der);
  }
}

// The writer derives the digest algorithm SET from its signers and names each algorithm once.
// SHA-1 and SHA-256 signers give two entries, two SHA-256 signers give one.
TEST(PKCS7SignedAndEnvelopedData, DigestSetOfTheSigners) {
  for (bool mixed : {false, true}) {
    TElPKCS7Message msg;
    msg.SetContentType(pckSignedAndEnvelopedData);
    TElPKCS7SignedAndEnvelopedData* sed = msg.GetSignedAndEnvelopedData();
    sed->GetSigner(sed->AddSigner())->SetDigestAlgorithm(H(mixed ? kSha1 : kSha256));
    sed->GetSigner(sed->AddSigner())->SetDigestAlgorithm(H(kSha256));
    ByteArray saved = msg.SaveToBytes();
    ByteArray expected = mixed ? E(0x31, {E(0x30, {OID(kSha1), H("0500")}), E(0x30, {OID(kSha256), H("0500")})})
                               : E(0x31, {E(0x30, {OID(kSha256), H("0500")})});
    // The pattern includes the SET tag and length, so a duplicate entry would change the length
    // octet and the search would fail. The rest of the message is left unchecked.
    EXPECT_NE(std::search(saved.begin(), saved.end(), expected.begin(), expected.end()), saved.end());
  }
}

// The encoded revocation set, which archive time-stamps hash, is the [1]
// element the writer emits, also when it holds OCSP responses only.
TEST(PKCS7SignedAndEnvelopedData, EncodedRevocationSetWithOCSPOnly) {
  TElPKCS7Message msg;
  // The input has no certificates or CRLs, so the [1] element found later can come only from the
  // response added here.
  ASSERT_EQ(msg.LoadFromBuffer(SignedAndEnveloped({E(0x31, {kSigner})})), 0);
  TElPKCS7SignedAndEnvelopedData* sed = msg.GetSignedAndEnvelopedData();
  sed->SetVersion(1);
  TElOCSPResponse response;
  response.Load(Fixture("ocsp.der"));
  sed->GetOCSPs()->Add(&response);
  // The encoded sets are cached, so they are computed again after the response is added and before
  // the encoding is fetched.
  sed->RecalculateCachedData(false, true);
  ByteArray encoded = sed->GetEncodedCRLs();
  ASSERT_FALSE(encoded.empty());

  // Find the crls element of the saved message with openssl and compare.
  ByteArray saved = msg.SaveToBytes();
  std::string path = TempPath("sed_ocsp.der");
  WriteFile(path, saved);
  std::string parsed = RunTool("openssl asn1parse -inform DER -in " + path);
  std::remove(path.c_str());
  std::istringstream lines(parsed);
  std::string line;
  bool found = false;
  while (std::getline(lines, line)) {
    // Depth 3 is the level of the message's own elements: ContentInfo is 0, its [0] wrapper 1 and
    // the inner SEQUENCE 2. The depth test matters because the OCSP entry inside the set is also
    // tagged [1], one level deeper.
    if (line.find("d=3") == std::string::npos || line.find("cont [ 1 ]") == std::string::npos) continue;
    // The offset is the number before the first colon. The stol calls skip padding blanks and stop
    // at the first character that is not a digit.
    long offset = std::stol(line.substr(0, line.find(':')));
    long hl = std::stol(line.substr(line.find("hl=") + 3));
    // The blank in " l=" is needed, since "hl=" also contains "l=" and comes first in the line.
    long l = std::stol(line.substr(line.find(" l=") + 3));
    // The l value counts the content only, so the header length hl is added to take in the whole
    // element.
    ByteArray element(saved.begin() + offset, saved.begin() + offset + hl + l);
    // The archive hash over our encoding equals openssl's hash of the element.
    std::string elementPath = TempPath("sed_crls.der");
    WriteFile(elementPath, element);
    // The -r format puts the digest first and the file name after it. A SHA-256 digest is 64 hex
    // digits, so the cut leaves just the digest and a line end.
    std::string independent = RunTool("openssl dgst -sha256 -r " + elementPath + " | cut -c1-64");
    std::remove(elementPath.c_str());
    EXPECT_EQ(Chomp(independent), BinaryToHexLower(TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, encoded.data(),
                                                                         int32_t(encoded.size()))));
    EXPECT_EQ(encoded, element);
    found = true;
  }
  // Without this check the test would pass if no line matched. The parser output is shown to
  // explain a failure.
  EXPECT_TRUE(found) << parsed;
}

TEST(PKCS7AuthenticatedData, ReadAndWrite) {
  ByteArray hmac = E(0x30, {OID("2A864886F70D0209"), E(0x04, {H("00")})});
  // The digest algorithm is an implicit [1]: tag A1 takes the place of the SEQUENCE tag and the
  // identifier follows directly. The attributes in [2] below replace their SET tag in the same
  // way.
  ByteArray digest = E(0xA1, {OID(kSha256)});
  ByteArray eci = E(0x30, {OID(kData), E(0xA0, {E(0x04, {BytesOf("content")})})});
  ByteArray auth = E(0xA2, {E(0x30, {OID("2A864886F70D010903"), E(0x31, {OID(kData)})})});
  ByteArray mac = E(0x04, {ByteArray(32, 3)});
  ByteArray withAttrs = ContentInfo(kAuthData, E(0x30, {Int(0), E(0x31, {kKtri}), hmac, digest, eci, auth, mac}));
  ByteArray withoutAttrs = ContentInfo(kAuthData, E(0x30, {Int(0), E(0x31, {kKtri}), hmac, eci, mac}));
  // Detached means that the content info holds its type but no [0] wrapper. It loads without error
  // and has zero content parts.
  ByteArray detachedContent =
      ContentInfo(kAuthData, E(0x30, {Int(0), E(0x31, {kKtri}), hmac, E(0x30, {OID(kData)}), mac}));
  ExpectLoadCodes({
      {"with attributes", withAttrs, 0},
      {"without attributes", withoutAttrs, 0},
      {"detached", detachedContent, 0},
      {"version 1", ContentInfo(kAuthData, E(0x30, {Int(1), E(0x31, {kKtri}), hmac, eci, mac})),
       SB_PKCS7_ERROR_INVALID_AUTHENTICATED_DATA_VERSION},
      {"no MAC", ContentInfo(kAuthData, E(0x30, {Int(0), E(0x31, {kKtri}), hmac, eci})),
       SB_PKCS7_ERROR_INVALID_AUTHENTICATED_DATA},
      {"bad content info", ContentInfo(kAuthData, E(0x30, {Int(0), E(0x31, {kKtri}), hmac, E(0x30, {}), mac})),
       SB_PKCS7_ERROR_INVALID_AUTHENTICATED_DATA},
  }, false);
  TElPKCS7Message msg;
  ASSERT_EQ(msg.LoadFromBuffer(withAttrs), 0);
  TElPKCS7AuthenticatedData* ad = msg.GetAuthenticatedData();
  EXPECT_EQ(ad->GetMacAlgorithmParams(), E(0x04, {H("00")}));
  EXPECT_EQ(ad->GetDigestAlgorithm(), H(kSha256));
  // In the message the attributes carry tag A2, but the MAC is computed over them as a SET OF, so
  // the encoded form must begin with 31.
  EXPECT_EQ(ad->GetEncodedAuthenticatedAttributes()[0], 0x31);
  // MAC parameters are not written back; NULL stands in their place.
  ByteArray hmacNull = E(0x30, {OID("2A864886F70D0209"), H("0500")});
  // The digest algorithm was read without parameters and also gains a NULL when written, so this
  // message does not round trip byte for byte. Content, attributes and MAC do.
  EXPECT_EQ(msg.SaveToBytes(),
            ContentInfo(kAuthData, E(0x30, {Int(0), E(0x31, {kKtri}), hmacNull, E(0xA1, {OID(kSha256), H("0500")}), eci,
                                            auth, mac})));
  TElPKCS7Message plain;
  ASSERT_EQ(plain.LoadFromBuffer(withoutAttrs), 0);
  EXPECT_EQ(plain.SaveToBytes(), ContentInfo(kAuthData, E(0x30, {Int(0), E(0x31, {kKtri}), hmacNull, eci, mac})));
  TElPKCS7Message detached;
  ASSERT_EQ(detached.LoadFromBuffer(detachedContent), 0);
  EXPECT_EQ(detached.GetAuthenticatedData()->GetContentPartCount(), 0);
}

TEST(PKCS7AuthenticatedData, ReadOnlyLoadKeepsSegments) {
  // The content uses indefinite lengths: a constructed string with segments of 3 and 2 octets. Of
  // the four closing zeros, the first pair ends the string and the second ends the [0] wrapper.
  ByteArray der = ContentInfo(
      kAuthData,
      E(0x30, {Int(0), E(0x31, {kKtri}), E(0x30, {OID("2A864886F70D0209")}),
               E(0x30, {OID(kData), Cat({H("A0802480"), E(0x04, {H("010203")}), E(0x04, {H("0405")}), H("00000000")})}),
               E(0x04, {H("00")})}));
  // A read-only load keeps the two segments as separate parts, while the other load merges them
  // into one. The joined content must be the same five octets either way, so callers must not rely
  // on the part count.
  for (bool readOnly : {false, true}) {
    // Each round gets its own stream, because loading moves the position forward.
    ovik::TElMemoryStream stream(der);
    TElPKCS7Message msg;
    ASSERT_EQ(msg.LoadFromStreamEx(&stream, readOnly, 0), 0);
    EXPECT_EQ(msg.GetAuthenticatedData()->GetContentPartCount(), readOnly ? 2 : 1);
    EXPECT_EQ(msg.GetAuthenticatedData()->Parts().Joined(), H("0102030405"));
  }
}

}  // namespace

// SignedData and SignerInfo reading and writing.
#include <gtest/gtest.h>

#include <algorithm>

#include "asn1/tag_tree.h"
#include "cms_test_util.h"
#include "pki/cms/pkcs7/pkcs7_message.h"

namespace {

using namespace ovik;
using namespace cms_test;

// The second RDN is a SET with two attributes, common name and organization. The issuer therefore
// has two RDNs but three attributes, and a writer that split the SET would change the encoding.
const ByteArray kIssuer = E(0x30, {E(0x31, {E(0x30, {OID("550406"), E(0x13, {BytesOf("AM")})})}),
                                   E(0x31, {E(0x30, {OID("550403"), E(0x0C, {BytesOf("CA")})}),
                                            E(0x30, {OID("55040A"), E(0x0C, {BytesOf("Org")})})})});
// The leading 00 keeps the serial number positive, since FF alone would be a negative INTEGER. It
// has to survive reading and writing.
const ByteArray kSid = E(0x30, {kIssuer, E(0x02, {H("00FF")})});
const ByteArray kShaAlg = E(0x30, {OID(kSha256), H("0500")});
const ByteArray kRsaAlg = E(0x30, {OID(kRsa), H("0500")});
const ByteArray kSig = E(0x04, {H("0102030405")});
const ByteArray kAttrTime = E(0x30, {OID("2A864886F70D010905"), E(0x31, {E(0x17, {BytesOf("260101000000Z")})})});
const ByteArray kAttrType = E(0x30, {OID("2A864886F70D010903"), E(0x31, {OID(kData)})});
const ByteArray kAttrDigest = E(0x30, {OID("2A864886F70D010904"), E(0x31, {E(0x04, {ByteArray(32, 0xAB)})})});
// The attributes are not in DER order. DER sorts a SET OF by its encodings, which here begin 30 1C
// for the time, 30 18 for the type and 30 2F for the digest, so the sorted order is type, time,
// digest.
const ByteArray kSignedAttrs = E(0xA0, {kAttrTime, kAttrType, kAttrDigest});
const ByteArray kUnsignedAttrs = E(0xA1, {E(0x30, {OID("2A864886F70D010910020E"), E(0x31, {E(0x30, {})})})});

ByteArray SignerInfo(std::initializer_list<ByteArray> Parts) { return E(0x30, Parts); }

// Returns the reader's result code and fills Signer, which may be partly filled after a failure.
// The load check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a
// value.
int32_t ReadSigner(const ByteArray& Der, TElPKCS7Signer& Signer) {
  auto tree = TElASN1ConstrainedTag::CreateInstance();
  EXPECT_GT(tree->LoadFromBufferSingle(Der.data(), int64_t(Der.size())), 0);
  return ProcessSignerInfo(tree->GetField(0), &Signer);
}

// Starts from a new empty tag and lets the writer fill it, so the result shows what the signer
// object holds and nothing of the tree it was read from.
ByteArray WriteSigner(TElPKCS7Signer& Signer) {
  auto tag = TElASN1ConstrainedTag::CreateInstance();
  SaveSignerInfo(tag.get(), &Signer);
  return tag->SaveToBytes();
}

TEST(PKCS7Signer, ReadResults) {
  ByteArray full = SignerInfo({Int(1), kSid, kShaAlg, kSignedAttrs, kRsaAlg, kSig});
  ByteArray keyId = SignerInfo({Int(3), E(0x80, {H("1122")}), kShaAlg, kRsaAlg, kSig});
  // The version column also tells how far reading got: it is 0 when the element count, the version
  // or the sid is refused, and 1 when a later element is. The sid decides the version that is
  // kept, so a key identifier gives 3 even if the input says 1, and issuer and serial give 1 even
  // if it says 0. The written column is used only where the code is 0.
  struct Case {
    const char* name;
    ByteArray der;
    int32_t code;
    int32_t version;
    ByteArray written;
  } cases[] = {
      {"issuer and serial", full, 0, 1, full},
      {"key identifier", keyId, 0, 3, keyId},
      {"version 1 with key identifier", SignerInfo({Int(1), E(0x80, {H("1122")}), kShaAlg, kRsaAlg, kSig}), 0, 3,
       keyId},
      {"version 0", SignerInfo({Int(0), kSid, kShaAlg, kRsaAlg, kSig}), 0, 1,
       SignerInfo({Int(1), kSid, kShaAlg, kRsaAlg, kSig})},
      {"version 2", SignerInfo({Int(2), kSid, kShaAlg, kRsaAlg, kSig}), SB_PKCS7_ERROR_INVALID_SIGNER_INFO_VERSION, 0, {}},
      {"version 4", SignerInfo({Int(4), kSid, kShaAlg, kRsaAlg, kSig}), SB_PKCS7_ERROR_INVALID_SIGNER_INFO_VERSION, 0, {}},
      {"version 00 01", SignerInfo({H("02020001"), kSid, kShaAlg, kRsaAlg, kSig}),
       SB_PKCS7_ERROR_INVALID_SIGNER_INFO_VERSION, 0, {}},
      {"version not an INTEGER", SignerInfo({E(0x04, {H("01")}), kSid, kShaAlg, kRsaAlg, kSig}),
       SB_PKCS7_ERROR_INVALID_SIGNER_INFO, 0, {}},
      {"five with attributes, no signature", SignerInfo({Int(1), kSid, kShaAlg, kSignedAttrs, kRsaAlg}),
       SB_PKCS7_ERROR_INVALID_SIGNER_INFO, 1, {}},
      {"signature not an OCTET STRING", SignerInfo({Int(1), kSid, kShaAlg, kRsaAlg, E(0x03, {H("00")})}),
       SB_PKCS7_ERROR_INVALID_SIGNER_INFO, 1, {}},
      {"four elements", SignerInfo({Int(1), kSid, kShaAlg, kRsaAlg}), SB_PKCS7_ERROR_INVALID_SIGNER_INFO, 0, {}},
      {"bad sid", SignerInfo({Int(1), E(0x04, {H("00")}), kShaAlg, kRsaAlg, kSig}), -1, 0, {}},
      {"bad issuer", SignerInfo({Int(1), E(0x30, {E(0x31, {}), Int(1)}), kShaAlg, kRsaAlg, kSig}),
       SB_PKCS7_ERROR_INVALID_ISSUER, 1, {}},
      {"bad digest algorithm", SignerInfo({Int(1), kSid, E(0x30, {Int(1)}), kRsaAlg, kSig}),
       SB_PKCS7_ERROR_INVALID_ALGORITHM_IDENTIFIER, 1, {}},
      {"bad attribute", SignerInfo({Int(1), kSid, kShaAlg, E(0xA0, {E(0x30, {Int(1)})}), kRsaAlg, kSig}),
       SB_PKCS7_ERROR_INVALID_ATTRIBUTES, 1, {}},
      // Signatures cover the DER of the signed attributes: BER there cannot verify.
      {"signed attributes with a long-form length",
       SignerInfo({Int(1), kSid, kShaAlg, Cat({H("A081"), ByteArray{uint8_t(kAttrTime.size() + kAttrType.size())}, kAttrTime, kAttrType}),
                   kRsaAlg, kSig}),
       SB_PKCS7_ERROR_INVALID_ATTRIBUTES, 1, {}},
      {"signed attribute value with a long-form length",
       SignerInfo({Int(1), kSid, kShaAlg,
                   E(0xA0, {E(0x30, {OID("2A864886F70D010903"), E(0x31, {H("0681092A864886F70D010701")})})}), kRsaAlg,
                   kSig}),
       SB_PKCS7_ERROR_INVALID_ATTRIBUTES, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElPKCS7Signer s;
    EXPECT_EQ(ReadSigner(c.der, s), c.code);
    EXPECT_EQ(s.GetVersion(), c.version);
    // The tree writes minimal lengths: only the long-form case reads back otherwise.
    if (c.code != SB_PKCS7_ERROR_INVALID_ATTRIBUTES) {
      // The encoding of the whole element is kept even when reading it fails, so this holds for
      // failed rows too.
      EXPECT_EQ(s.GetEncodedSignerInfo(), c.der);
    }
    if (c.code == 0) {
      EXPECT_EQ(WriteSigner(s), c.written);
    }
  }
}

// Follows one signer through reading, sorting, writing and copying. The order matters: the form as
// read must be checked before the attributes are recalculated, since that changes what the writer
// emits.
TEST(PKCS7Signer, KeepsEncodingsAsRead) {
  // The digest algorithm has no parameters while the signature algorithm has NULL, so one signer
  // covers both states of the flags checked below.
  ByteArray noNullDigest = E(0x30, {OID(kSha256)});
  ByteArray der = SignerInfo({Int(1), kSid, noNullDigest, kSignedAttrs, kRsaAlg, kSig, kUnsignedAttrs});
  TElPKCS7Signer s;
  ASSERT_EQ(ReadSigner(der, s), 0);
  EXPECT_EQ(s.GetIssuer()->GetSerialNumber(), H("00FF"));
  // Three attributes from two RDNs: the count is of attributes, not of RDNs.
  EXPECT_EQ(s.GetIssuer()->GetIssuer()->GetCount(), 3);
  // The reader notes for each algorithm whether NULL was present. The writer needs this to give
  // back the same octets.
  EXPECT_FALSE(s.GetWriteNullDigestAlgorithmParams());
  EXPECT_TRUE(s.GetWriteNullSignatureAlgorithmParams());
  // Read order kept, DER order in the sorted form.
  ByteArray asRead = E(0x31, {kAttrTime, kAttrType, kAttrDigest});
  EXPECT_EQ(s.GetEncodedAuthenticatedAttributes(), asRead);
  EXPECT_EQ(s.GetSortedAuthenticatedAttributes(), E(0x31, {kAttrType, kAttrTime, kAttrDigest}));
  // The archival value is the signer's elements joined without the outer SEQUENCE header and
  // without the unsigned attributes. The signed attributes keep their A0 tag here.
  EXPECT_EQ(s.GetArchivalEncodedValue(), Cat({Int(1), kSid, noNullDigest, kSignedAttrs, kRsaAlg, kSig}));
  EXPECT_EQ(s.GetUnauthenticatedAttributes()->GetCount(), 1);
  // Written back unchanged: the multi-valued RDN stays one SET, the serial keeps its 00.
  EXPECT_EQ(WriteSigner(s), der);
  // Recalculating with true makes the sorted order the current one, both for the writer and for
  // the encoded form. The signature octets stay as they were.
  s.RecalculateAuthenticatedAttributes(true);
  EXPECT_EQ(WriteSigner(s), SignerInfo({Int(1), kSid, noNullDigest, E(0xA0, {kAttrType, kAttrTime, kAttrDigest}),
                                        kRsaAlg, kSig, kUnsignedAttrs}));
  EXPECT_EQ(s.GetEncodedAuthenticatedAttributes(), E(0x31, {kAttrType, kAttrTime, kAttrDigest}));

  TElPKCS7Signer copy;
  // The copy must carry the attributes, the NULL flags and the unsigned attributes, or its
  // encoding would differ from the source.
  copy.Assign(&s);
  EXPECT_EQ(WriteSigner(copy), WriteSigner(s));
  // After recalculation the encoded value equals the writer's output, which includes the outer
  // header and the unsigned attributes that the archival value leaves out.
  copy.RecalculateEncodedValue();
  EXPECT_EQ(copy.GetEncodedValue(), WriteSigner(s));
}

ByteArray SignedData(std::initializer_list<ByteArray> Parts) { return ContentInfo(kSignedData, E(0x30, Parts)); }

// A content type with no [0] wrapper, which is how a detached signature names its content.
const ByteArray kEciDetached = E(0x30, {OID(kData)});
const ByteArray kDigests = E(0x31, {kShaAlg});

// Checks the result code together with what the object holds afterwards, since a failed load still
// leaves the fields it had read.
TEST(PKCS7SignedData, ReadResults) {
  ByteArray signer = SignerInfo({Int(1), kSid, kShaAlg, kRsaAlg, kSig});
  ByteArray signers = E(0x31, {signer});
  ByteArray crl = Fixture("ca.crl");
  // A refused version leaves 0, while later failures leave the version that was read. In 02020105
  // the last octet alone would pass as 5, but the whole INTEGER is 261 and is refused. The last
  // row counts one signer even though that signer fails, so the entry is added before its contents
  // are accepted.
  struct Case {
    const char* name;
    ByteArray der;
    int32_t code;
    int32_t version;
    int32_t signersRead;
  } cases[] = {
      {"three children", SignedData({Int(1), kDigests, kEciDetached}), SB_PKCS7_ERROR_INVALID_SIGNED_DATA, 0, 0},
      {"empty signer set", SignedData({Int(1), kDigests, kEciDetached, E(0x31, {})}), 0, 1, 0},
      // The version is read as the whole INTEGER, in DER, never by one octet.
      {"version 5", SignedData({Int(5), kDigests, kEciDetached, signers}), 0, 5, 1},
      {"version 01 05", SignedData({H("02020105"), kDigests, kEciDetached, signers}),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION, 0, 0},
      {"version 02 03", SignedData({H("02020203"), kDigests, kEciDetached, signers}),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION, 0, 0},
      {"version 00 05, not minimal", SignedData({H("02020005"), kDigests, kEciDetached, signers}),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION, 0, 0},
      {"version negative", SignedData({H("0201FB"), kDigests, kEciDetached, signers}),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION, 0, 0},
      {"version negative, two octets", SignedData({H("0202FF05"), kDigests, kEciDetached, signers}),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION, 0, 0},
      {"version 6", SignedData({Int(6), kDigests, kEciDetached, signers}), SB_PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION,
       0, 0},
      {"empty version", SignedData({H("0200"), kDigests, kEciDetached, signers}),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION, 0, 0},
      {"CRLs without certificates", SignedData({Int(1), kDigests, kEciDetached, E(0xA1, {crl}), signers}), 0, 1, 1},
      {"digest set not a SET", SignedData({Int(1), E(0x30, {}), kEciDetached, signers}),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA, 1, 0},
      {"signer set missing after certificates", SignedData({Int(1), kDigests, kEciDetached, E(0xA0, {}), E(0x30, {})}),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA, 1, 0},
      {"eContent wrapper empty", SignedData({Int(1), kDigests, E(0x30, {OID(kData), E(0xA0, {})}), signers}),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA, 1, 0},
      {"OCSP entry not a SEQUENCE",
       SignedData({Int(1), kDigests, kEciDetached,
                   E(0xA1, {E(0xA1, {OID("2B06010505071002"), E(0x04, {H("00")})})}), signers}),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA, 1, 0},
      {"OCSP response that does not read",
       SignedData({Int(1), kDigests, kEciDetached, E(0xA1, {E(0xA1, {OID("2B06010505071002"), E(0x30, {Int(9)})})}),
                   signers}),
       0, 1, 1},
      {"bad signer passes its code", SignedData({Int(1), kDigests, kEciDetached, E(0x31, {SignerInfo({Int(2), kSid,
       kShaAlg, kRsaAlg, kSig})})}), SB_PKCS7_ERROR_INVALID_SIGNER_INFO_VERSION, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElPKCS7Message msg;
    EXPECT_EQ(msg.LoadFromBuffer(c.der), c.code);
    EXPECT_EQ(msg.GetSignedData()->GetVersion(), c.version);
    EXPECT_EQ(msg.GetSignedData()->GetSignerCount(), c.signersRead);
  }
  // The response that does not read is left out and named, the rest read.
  TElPKCS7Message unread;
  // The CRL comes first and reads normally, and the damaged response is the second entry. The load
  // still returns 0, so callers have to look at the unread entries to learn that something was
  // left out.
  ASSERT_EQ(unread.LoadFromBuffer(SignedData({Int(1), kDigests, kEciDetached,
                                              E(0xA1, {crl, E(0xA1, {OID("2B06010505071002"), E(0x30, {Int(9)})})}),
                                              signers})),
            0);
  EXPECT_EQ(unread.GetSignedData()->GetCRLs()->size(), 1u);
  EXPECT_EQ(unread.GetSignedData()->GetOCSPs()->GetCount(), 0);
  ASSERT_EQ(unread.GetSignedData()->GetUnreadEntries().size(), 1u);
  // Searching backwards from position 0 tests for a prefix: only a match at the very start returns
  // 0. Entries are numbered from 1, so the response is entry 2. The text after the prefix is left
  // open.
  EXPECT_EQ(unread.GetSignedData()->GetUnreadEntries()[0].rfind("crls entry 2: OCSP response not read", 0), 0u);
  TElPKCS7Message msg;
  ASSERT_EQ(msg.LoadFromBuffer(SignedData({Int(1), kDigests, kEciDetached, E(0xA1, {crl}), signers})), 0);
  EXPECT_EQ(msg.GetSignedData()->GetCRLs()->size(), 1u);
  EXPECT_EQ(msg.GetSignedData()->GetEncodedCRLs(), E(0xA1, {crl}));
  // With no [0] element in the message the certificate encoding is empty, even though the CRL set
  // next to it is present.
  EXPECT_TRUE(msg.GetSignedData()->GetEncodedCertificates().empty());
}

TEST(PKCS7SignedData, CertificateSetKeepsItsEncoding) {
  TElPKCS7Message src;
  ASSERT_EQ(src.LoadFromBuffer(Fixture("certs_crls.der")), 0);
  TElMemoryCertStorage* certs = src.GetSignedData()->GetCertificates();
  // The lambda below uses indexes 0 and 1, so the count must hold before the test goes on.
  ASSERT_EQ(certs->GetCount(), 2);
  auto der = [&](int32_t i) {
    TElCertificateRef c = certs->GetCertificate(i);
    return ByteArray(c->GetCertificateBinary(), c->GetCertificateBinary() + c->GetCertificateSize());
  };
  // An attribute certificate choice [1] among them is skipped but kept in the
  // encoding, and in its place when the set is encoded again.
  ByteArray withOther = E(0xA0, {der(0), H("A103020101"), der(1)});
  TElPKCS7Message msg;
  // Empty digest and signer SETs are accepted, which is the shape of a message that only carries
  // certificates.
  ASSERT_EQ(msg.LoadFromBuffer(SignedData({Int(1), E(0x31, {}), kEciDetached, withOther, E(0x31, {})})), 0);
  // The count is 2 and not 3: the skipped choice does not become a certificate object.
  EXPECT_EQ(msg.GetSignedData()->GetCertificates()->GetCount(), 2);
  EXPECT_EQ(msg.GetSignedData()->GetEncodedCertificates(), withOther);
  // This builds the set anew instead of returning the octets that were read, so the skipped
  // element has to be remembered along with its position.
  msg.GetSignedData()->RecalculateEncodedSets();
  EXPECT_EQ(msg.GetSignedData()->GetEncodedCertificates(), withOther);
}

// The prefix is everything in the content info before the content octets, and the suffix is what
// closes it after them. For the definite row the lengths work out from the inside: 10 octets of
// content are 0A, the string with its header is 12 or 0C, and the 11 octets of the content type
// plus the 14 of the wrapper give 25 or 19.
TEST(PKCS7SignedData, ContentPrefixes) {
  ByteArray content = BytesOf("0123456789");
  ByteArray octets = E(0x04, {content});
  ByteArray oid = OID(kData);
  ByteArray tail = E(0x31, {});
  // Definite lengths need no closing octets, so their suffix is empty. The indefinite rows end in
  // two pairs of zeros, one for the wrapper and one for the SEQUENCE. The DER prefix has definite
  // lengths in every row, whatever form was read.
  struct Case {
    const char* name;
    ByteArray eci;
    ByteArray prefix, suffix, derPrefix;
    bool raw;
  } cases[] = {
      {"detached", kEciDetached, kEciDetached, {}, kEciDetached, false},
      {"definite", E(0x30, {oid, E(0xA0, {octets})}), H("301906092A864886F70D010701A00C040A"), {},
       H("301906092A864886F70D010701A00C040A"), false},
      {"indefinite around primitive", Cat({H("3080"), oid, H("A080"), octets, H("00000000")}),
       Cat({H("3080"), oid, H("A080040A")}), H("00000000"), H("301906092A864886F70D010701A00C040A"), false},
      {"indefinite constructed", Cat({H("3080"), oid, H("A080"), H("2480"), E(0x04, {BytesOf("01234")}),
                                      E(0x04, {BytesOf("56789")}), H("0000"), H("00000000")}),
       Cat({H("3080"), oid, H("A080")}), H("00000000"), H("301906092A864886F70D010701A00C240A"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElPKCS7Message msg;
    ASSERT_EQ(msg.LoadFromBuffer(SignedData({Int(1), E(0x31, {}), c.eci, tail})), 0);
    TElPKCS7SignedData* sd = msg.GetSignedData();
    EXPECT_EQ(sd->GetContentPrefix(), c.prefix);
    EXPECT_EQ(sd->GetContentSuffix(), c.suffix);
    EXPECT_EQ(sd->GetDERContentPrefix(), c.derPrefix);
    // For a constructed string the prefix stops before the string's own header. The raw content
    // then holds 24 80, the two segments with their headers and the closing zeros, 2 + 7 + 7 + 2 =
    // 18 octets, and only that form rebuilds the input.
    if (c.raw) {
      EXPECT_EQ(Cat({sd->GetContentPrefix(), sd->GetRawContent(), sd->GetContentSuffix()}), c.eci);
    } else if (sd->GetContentPartCount() > 0) {
      // For a primitive string the header 04 0A is already in the prefix, so the plain content
      // fits between prefix and suffix. The detached row has no parts and is not checked here.
      EXPECT_EQ(Cat({sd->GetContentPrefix(), sd->GetContent(), sd->GetContentSuffix()}), c.eci);
    }
  }
}

// The prefix and suffix computed for new content frame the content exactly
// as the writer does.
TEST(PKCS7SignedData, RecalculatedPrefixMatchesTheWriter) {
  // Twelve combinations in all. The sizes cover empty content, a length that fits in one octet,
  // and 300, which is 01 2C and needs the long form 82 01 2C.
  for (bool undef : {false, true})
    for (bool implicit : {false, true})
      for (size_t size : {0, 5, 300}) {
        SCOPED_TRACE(std::to_string(undef) + std::to_string(implicit) + std::to_string(size));
        TElPKCS7Message msg;
        msg.SetContentType(pckSignedData);
        msg.SetUseUndefSize(undef);
        msg.SetUseImplicitContent(implicit);
        TElPKCS7SignedData* sd = msg.GetSignedData();
        sd->SetContent(ByteArray(size, 0x41));
        // The prefix is computed from the content and the message settings, so both have to be set
        // before this call.
        sd->RecalculateContentPrefix();
        int64_t n = 0;
        // The first call passes no buffer and a size of 0 and serves only to learn the size
        // needed. Its result is not checked, and the second call does the writing.
        sd->SaveToBuffer(nullptr, n);
        ByteArray bare(static_cast<size_t>(n));
        ASSERT_TRUE(sd->SaveToBuffer(bare.data(), n));
        ByteArray eci = Cat({sd->GetContentPrefix(), size ? ByteArray(size, 0x41) : ByteArray(), sd->GetContentSuffix()});
        // The EncapsulatedContentInfo follows the version and the empty digest SET.
        ByteArray front = Cat({Int(0), H("3100"), eci});
        EXPECT_NE(std::search(bare.begin(), bare.end(), front.begin(), front.end()), bare.end());
      }
}

TEST(PKCS7SignedData, WriterDigestSetAndRevocationSet) {
  TElPKCS7Message msg;
  msg.SetContentType(pckSignedData);
  TElPKCS7SignedData* sd = msg.GetSignedData();
  sd->SetVersion(1);
  // Three signers with two different algorithms: the digest SET must list SHA-256 once, then
  // SHA-1.
  for (const std::string& alg : {kSha256, kSha1, kSha256}) {
    TElPKCS7Signer* s = sd->GetSigner(sd->AddSigner());
    s->SetDigestAlgorithm(H(alg));
    s->SetDigestEncryptionAlgorithm(H(kRsa));
    s->GetIssuer()->SetSerialNumber(H("01"));
  }
  ByteArray ocsp = Fixture("ocsp.der");
  TElOCSPResponse response;
  response.Load(ocsp);
  sd->GetOCSPs()->Add(&response);
  ByteArray saved = msg.SaveToBytes();
  TElPKCS7Message back;
  ASSERT_EQ(back.LoadFromBuffer(saved), 0);
  // Reading and writing again must give the same octets, so what the writer emits has to survive
  // its own reader without loss.
  EXPECT_EQ(back.SaveToBytes(), saved);
  ASSERT_EQ(back.GetSignedData()->GetOCSPs()->GetCount(), 1);
  EXPECT_TRUE(back.GetSignedData()->GetOCSPs()->GetResponse(0)->EqualsToBuffer(ocsp));
  // The outer [1] is the revocation set and the inner [1] is the choice for other revocation
  // information, which holds a format identifier followed by the response as it was loaded.
  ByteArray orInfo = E(0xA1, {E(0xA1, {OID("2B06010505071002"), ocsp})});
  EXPECT_EQ(back.GetSignedData()->GetEncodedCRLs(), orInfo);
  std::string path = TempPath("sd_ocsp.der");
  WriteFile(path, saved);
  // The openssl output is an independent view of the message. Reading it back above would not
  // reveal an error that the reader and the writer share.
  std::string printed = RunTool("openssl cms -cmsout -print -inform DER -in " + path);
  std::remove(path.c_str());
  // The digest set in first-appearance order, the response as other revocation info.
  size_t sha256At = printed.find("(2.16.840.1.101.3.4.2.1)"), sha1At = printed.find("(1.3.14.3.2.26)");
  EXPECT_LT(sha256At, sha1At);
  // The next mention of SHA-256 after the first must lie beyond the digest SET, in a signer, which
  // proves that the SET does not list it twice.
  EXPECT_EQ(printed.find("(2.16.840.1.101.3.4.2.1)", sha256At + 1) > printed.find("encapContentInfo"), true);
  EXPECT_NE(printed.find("d.other"), std::string::npos);
  EXPECT_NE(printed.find("1.3.6.1.5.5.7.16.2"), std::string::npos);

  // A bare BasicOCSPResponse goes under id-pkix-ocsp-basic.
  int32_t size = 0;
  // The size is asked for first with a null buffer, and the second call fills a buffer of exactly
  // that size.
  response.SaveBasicResponseToBuffer(nullptr, size);
  ByteArray basic(static_cast<size_t>(size));
  ASSERT_TRUE(response.SaveBasicResponseToBuffer(basic.data(), size));
  TElOCSPResponse bare;
  bare.Load(basic);
  // The first response must go before the bare one is added, or the set would hold two entries.
  sd->GetOCSPs()->Clear();
  sd->GetOCSPs()->Add(&bare);
  // The encoding is cached, so it has to be computed again after the list changes.
  sd->RecalculateEncodedSets();
  EXPECT_EQ(sd->GetEncodedCRLs(), E(0xA1, {E(0xA1, {OID("2B0601050507300101"), basic})}));
  TElPKCS7Message bareBack;
  ASSERT_EQ(bareBack.LoadFromBuffer(msg.SaveToBytes()), 0);
  ASSERT_EQ(bareBack.GetSignedData()->GetOCSPs()->GetCount(), 1);
  // The format identifier tells the reader which kind of response follows, so the object read back
  // must know that it holds the basic part only.
  EXPECT_TRUE(bareBack.GetSignedData()->GetOCSPs()->GetResponse(0)->IsBasicResponseOnly());
  EXPECT_TRUE(sd->GetEncodedCertificates().empty());
  sd->GetOCSPs()->Clear();
  // When the last response is gone the encoding becomes empty again. An A1 element with zero
  // length would be a different message.
  sd->RecalculateEncodedSets();
  EXPECT_TRUE(sd->GetEncodedCRLs().empty());
}

}  // namespace

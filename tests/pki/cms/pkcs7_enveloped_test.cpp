// EnvelopedData, EncryptedData and AuthEnvelopedData reading and writing.
#include <gtest/gtest.h>

#include "asn1/tag_tree.h"
#include "cms_test_util.h"
#include "pki/cms/pkcs7/pkcs7_message.h"

namespace {

using namespace ovik;
using namespace cms_test;

// Object identifiers here are the hex of the DER body, without the tag and length octets. These
// three are 1.2.840.113549.1.7.3, 1.2.840.113549.1.7.6 and 1.2.840.113549.1.9.16.1.23.
const std::string kEnveloped = "2A864886F70D010703";
const std::string kEncrypted = "2A864886F70D010706";
const std::string kAuthEnveloped = "2A864886F70D0109100117";
// An AlgorithmIdentifier for AES-256-CBC: its parameter is the IV as an OCTET STRING of 16 octets,
// one cipher block.
const ByteArray kAes = E(0x30, {OID("60864801650304012A"), E(0x04, {ByteArray(16, 0x11)})});
// IssuerAndSerialNumber with a one-attribute name, CN=R as a UTF8String, and serial number 42
// (2A). WriterAndBareSave builds the same name and number through setters, so a change here has to
// be repeated there.
const ByteArray kIssuerSerial =
    E(0x30, {E(0x30, {E(0x31, {E(0x30, {OID("550403"), E(0x0C, {BytesOf("R")})})})}), E(0x02, {H("2A")})});
// A key transport recipient, version 0. Its RSA algorithm carries explicit NULL parameters (05
// 00), which matters where the writer's output is compared with this constant.
const ByteArray kKtri = E(0x30, {Int(0), kIssuerSerial, E(0x30, {OID(kRsa), H("0500")}), E(0x04, {H("CAFE")})});

// Body is the complete encoded content element, tag included, so a caller can choose primitive [0]
// (80), constructed [0] (A0) or a malformed element.
ByteArray Eci(const ByteArray& Body) { return E(0x30, {OID(kData), kAes, Body}); }

// Versions 0, 2 and 3 load, while 1 and 5 stop the read before a recipient is counted. The
// recipient version 02 02 01 00 is the number 256: a reader that looked at the last octet alone
// would take it for the valid version 0.
TEST(PKCS7EnvelopedData, ReadResults) {
  ByteArray eci = Eci(E(0x80, {H("01020304")}));
  // Tag A1 is the [1] under which unprotected attributes follow the encrypted content; the one
  // attribute is a signing time held as a UTCTime.
  ByteArray attrs = E(0xA1, {E(0x30, {OID("2A864886F70D010905"), E(0x31, {E(0x17, {BytesOf("260101000000Z")})})})});
  struct Case {
    const char* name;
    ByteArray der;
    int32_t code;
    // Number of recipients held after the load, also after a failed one. A recipient that is
    // itself malformed still counts, so those cases expect 1, whereas a bad version or a bad
    // recipient set leaves 0.
    int32_t recipients;
  } cases[] = {
      {"version 2", ContentInfo(kEnveloped, E(0x30, {Int(2), E(0x31, {kKtri}), eci})), 0, 1},
      {"version 3", ContentInfo(kEnveloped, E(0x30, {Int(3), E(0x31, {kKtri}), eci})), 0, 1},
      {"version 1", ContentInfo(kEnveloped, E(0x30, {Int(1), E(0x31, {kKtri}), eci})),
       SB_PKCS7_ERROR_INVALID_ENVELOPED_DATA_VERSION, 0},
      {"version 5", ContentInfo(kEnveloped, E(0x30, {Int(5), E(0x31, {kKtri}), eci})),
       SB_PKCS7_ERROR_INVALID_ENVELOPED_DATA_VERSION, 0},
      {"recipient version 1",
       ContentInfo(kEnveloped, E(0x30, {Int(0), E(0x31, {E(0x30, {Int(1), kIssuerSerial, E(0x30, {OID(kRsa)}),
                                                                  E(0x04, {H("00")})})}),
                                        eci})),
       SB_PKCS7_ERROR_INVALID_RECIPIENT_INFO_VERSION, 1},
      {"recipient version 01 00",
       ContentInfo(kEnveloped, E(0x30, {Int(0), E(0x31, {E(0x30, {H("02020100"), kIssuerSerial, E(0x30, {OID(kRsa)}),
                                                                  E(0x04, {H("00")})})}),
                                        eci})),
       SB_PKCS7_ERROR_INVALID_RECIPIENT_INFO_VERSION, 1},
      // Recipients of the kinds not built are kept, not parsed.
      {"key identifier recipient",
       ContentInfo(kEnveloped, E(0x30, {Int(2), E(0x31, {E(0x30, {Int(2), E(0x80, {H("01")}), E(0x30, {OID(kRsa)}),
                                                                  E(0x04, {H("00")})})}),
                                        eci})),
       0, 1},
      {"key agreement recipient after a key transport one",
       ContentInfo(kEnveloped, E(0x30, {Int(2), E(0x31, {kKtri, E(0xA1, {Int(3)})}), eci})), 0, 2},
      {"encrypted key not an OCTET STRING",
       ContentInfo(kEnveloped, E(0x30, {Int(0), E(0x31, {E(0x30, {Int(0), kIssuerSerial, E(0x30, {OID(kRsa)}),
                                                                  E(0x03, {H("00")})})}),
                                        eci})),
       SB_PKCS7_ERROR_INVALID_ENCRYPTED_KEY, 1},
      {"recipient set not a SET", ContentInfo(kEnveloped, E(0x30, {Int(0), E(0x30, {kKtri}), eci})),
       SB_PKCS7_ERROR_INVALID_RECIPIENT_INFOS, 0},
      {"two-element EncryptedContentInfo",
       ContentInfo(kEnveloped, E(0x30, {Int(0), E(0x31, {kKtri}), E(0x30, {OID(kData), kAes})})),
       SB_PKCS7_ERROR_INVALID_ENCRYPTED_CONTENT_INFO, 1},
      {"bad EncryptedContentInfo before good attributes",
       ContentInfo(kEnveloped, E(0x30, {Int(0), E(0x31, {kKtri}), Eci(E(0xA0, {E(0x0C, {})})), attrs})),
       SB_PKCS7_ERROR_INVALID_ENCRYPTED_CONTENT_INFO, 1},
      {"originator info not [0]",
       ContentInfo(kEnveloped, E(0x30, {Int(0), E(0xA2, {}), E(0x31, {kKtri}), eci})),
       SB_PKCS7_ERROR_INVALID_RECIPIENT_INFOS, 0},
      {"element after the attributes' place not [1]",
       ContentInfo(kEnveloped, E(0x30, {Int(0), E(0x31, {kKtri}), eci, E(0xA2, {})})),
       SB_PKCS7_ERROR_INVALID_ENVELOPED_DATA, 1},
      {"with unprotected attributes", ContentInfo(kEnveloped, E(0x30, {Int(0), E(0x31, {kKtri}), eci, attrs})), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElPKCS7Message msg;
    EXPECT_EQ(msg.LoadFromBuffer(c.der), c.code);
    EXPECT_EQ(msg.GetEnvelopedData()->GetRecipientCount(), c.recipients);
    // The count is also the first index past the end, and there GetRecipient returns null instead
    // of throwing.
    EXPECT_EQ(msg.GetEnvelopedData()->GetRecipient(c.recipients), nullptr);
  }
}

// Reads content split into segments, then writes the same object in the three encodings of the [0]
// element. The flags are changed on one message that stays loaded, so each case sets both of them.
TEST(PKCS7EnvelopedData, EncryptedContentForms) {
  // Segments of unequal length, 2, 1 and 2 octets, so that parts lost or joined in the wrong order
  // change the result.
  ByteArray chunks = E(0xA0, {E(0x04, {H("0102")}), E(0x04, {H("03")}), E(0x04, {H("0405")})});
  TElPKCS7Message msg;
  ASSERT_EQ(msg.LoadFromBuffer(ContentInfo(kEnveloped, E(0x30, {Int(0), E(0x31, {kKtri}), Eci(chunks)}))), 0);
  TElPKCS7EncryptedContent* ec = msg.GetEnvelopedData()->GetEncryptedContent();
  EXPECT_EQ(ec->GetEncryptedContentPartCount(), 3);
  EXPECT_EQ(ec->GetEncryptedContent(), H("0102030405"));
  // An index equal to the part count throws here, unlike GetRecipient, which answers with null.
  EXPECT_THROW(ec->GetEncryptedContentPart(3), EListError);
  // Saving does not keep the segments: 0102, 03 and 0405 come back as the single OCTET STRING
  // 0102030405 inside the constructed [0].
  EXPECT_EQ(msg.SaveToBytes(), ContentInfo(kEnveloped, E(0x30, {Int(0), E(0x31, {kKtri}),
                                                                Eci(E(0xA0, {E(0x04, {H("0102030405")})}))})));
  struct Case {
    const char* name;
    bool implicit, undef;
    ByteArray body;
  } cases[] = {
      {"constructed, definite", false, false, E(0xA0, {E(0x04, {H("0102030405")})})},
      {"constructed, indefinite", false, true, Cat({H("A080"), E(0x04, {H("0102030405")}), H("0000")})},
      {"implicit", true, false, E(0x80, {H("0102030405")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ec->SetUseImplicitContentEncoding(c.implicit);
    msg.SetUseUndefSize(c.undef);
    auto tag = TElASN1ConstrainedTag::CreateInstance();
    // Writes just the EncryptedContentInfo into a fresh tag, so the expected bytes need no
    // recipients and no outer ContentInfo.
    SaveEncryptedContentInfo(tag.get(), ec, c.undef);
    ByteArray inner = Cat({OID(kData), kAes, c.body});
    // With undefined lengths two end markers follow each other: the 0000 within c.body closes
    // A080, and the one added here closes 3080. The identifier, algorithm and OCTET STRING keep
    // definite lengths.
    EXPECT_EQ(tag->SaveToBytes(), c.undef ? Cat({H("3080"), inner, H("0000")}) : E(0x30, {inner}));
  }
}

// Builds through setters the message that the constants above describe. No version is set, and the
// expected bytes show that the writer puts 0 for both the message and the recipient.
TEST(PKCS7EnvelopedData, WriterAndBareSave) {
  TElPKCS7Message msg;
  msg.SetContentType(pckEnvelopedData);
  TElPKCS7EnvelopedData* ed = msg.GetEnvelopedData();
  // AddRecipient returns the index of the new entry, which GetRecipient turns into the object to
  // fill in.
  TElPKCS7Recipient* r = ed->GetRecipient(ed->AddRecipient());
  r->GetIssuer()->GetIssuer()->Add(H("550403"), BytesOf("R"), 0x0C);
  r->GetIssuer()->SetSerialNumber(H("2A"));
  // No parameters are set for this algorithm, yet kKtri contains 05 00, so the writer has to
  // supply the NULL itself.
  r->SetKeyEncryptionAlgorithm(H(kRsa));
  r->SetEncryptedKey(H("CAFE"));
  TElPKCS7EncryptedContent* ec = ed->GetEncryptedContent();
  ec->SetContentType(H(kData));
  ec->SetContentEncryptionAlgorithm(H("60864801650304012A"));
  // Parameters are given as a whole encoded element, here the OCTET STRING around the IV, and not
  // as the bare IV octets.
  ec->SetContentEncryptionAlgorithmParams(E(0x04, {ByteArray(16, 0x11)}));
  ec->SetEncryptedContent(H("0102"));
  ByteArray expected = E(0x30, {Int(0), E(0x31, {kKtri}), Eci(E(0xA0, {E(0x04, {H("0102")})}))});
  EXPECT_EQ(msg.SaveToBytes(), ContentInfo(kEnveloped, expected));
  int64_t size = 0;
  // A null buffer makes the call return false and put the needed size into size; the second call
  // then fills a buffer of that length. The result is the EnvelopedData SEQUENCE without the
  // ContentInfo around it.
  EXPECT_FALSE(ed->SaveToBuffer(nullptr, size));
  ASSERT_EQ(size, int64_t(expected.size()));
  ByteArray out(static_cast<size_t>(size));
  ASSERT_TRUE(ed->SaveToBuffer(out.data(), size));
  EXPECT_EQ(out, expected);

  ed->GetUnprotectedAttributes()->SetCount(1);
  ed->GetUnprotectedAttributes()->SetAttributeType(0, H("2A864886F70D010905"));
  ed->GetUnprotectedAttributes()->GetValues(0)->push_back(E(0x17, {BytesOf("260101000000Z")}));
  ByteArray withAttrs = msg.SaveToBytes();
  // Unprotected attributes are the last element and all lengths are definite, so the message ends
  // with the last character of the UTCTime.
  EXPECT_EQ(withAttrs.back(), 'Z');
  EXPECT_TRUE(ed->RemoveRecipient(0));
  // The list is empty by now, and removing from it returns false instead of throwing.
  EXPECT_FALSE(ed->RemoveRecipient(0));
}

TEST(PKCS7EncryptedData, ReadResults) {
  // The good content uses the primitive [0] form. The bad content info case puts a plain OCTET
  // STRING (04) in its place, which is refused although it could hold the same octets.
  ByteArray eci = Eci(E(0x80, {H("0102")}));
  ExpectLoadCodes({
      {"good", ContentInfo(kEncrypted, E(0x30, {Int(0), eci})), 0},
      {"version 2", ContentInfo(kEncrypted, E(0x30, {Int(2), eci})), SB_PKCS7_ERROR_INVALID_ENCRYPTED_DATA_VERSION},
      {"three elements", ContentInfo(kEncrypted, E(0x30, {Int(0), eci, E(0xA1, {})})),
       SB_PKCS7_ERROR_INVALID_ENCRYPTED_DATA},
      {"bad content info", ContentInfo(kEncrypted, E(0x30, {Int(0), E(0x30, {OID(kData), kAes, E(0x04, {})})})),
       SB_PKCS7_ERROR_INVALID_ENCRYPTED_CONTENT_INFO},
  }, true);
}

// The order is version, recipients, encrypted content, authenticated attributes [1], MAC and
// unauthenticated attributes [2]. A message that ends after the version gets the general structure
// code, not the one for recipients.
TEST(PKCS7AuthEnvelopedData, ReadResults) {
  ByteArray eci = Eci(E(0x80, {H("0102")}));
  ByteArray mac = E(0x04, {ByteArray(16, 0x77)});
  ByteArray auth = E(0xA1, {E(0x30, {OID("2A864886F70D010903"), E(0x31, {OID(kData)})})});
  ExpectLoadCodes({
      {"good", ContentInfo(kAuthEnveloped, E(0x30, {Int(0), E(0x31, {kKtri}), eci, auth, mac})), 0},
      {"version 1", ContentInfo(kAuthEnveloped, E(0x30, {Int(1), E(0x31, {kKtri}), eci, mac})),
       SB_PKCS7_ERROR_INVALID_AUTH_ENVELOPED_DATA_VERSION},
      {"no MAC", ContentInfo(kAuthEnveloped, E(0x30, {Int(0), E(0x31, {kKtri}), eci, auth})),
       SB_PKCS7_ERROR_INVALID_AUTH_ENVELOPED_DATA},
      {"only a version", ContentInfo(kAuthEnveloped, E(0x30, {Int(0)})), SB_PKCS7_ERROR_INVALID_AUTH_ENVELOPED_DATA},
      {"unauthenticated attributes not [2]",
       ContentInfo(kAuthEnveloped, E(0x30, {Int(0), E(0x31, {kKtri}), eci, mac, E(0xA3, {})})),
       SB_PKCS7_ERROR_INVALID_AUTH_ENVELOPED_DATA},
  }, true);
}

// The associated data handed to the cipher is the DER of the authenticated
// attributes as they are when asked for, also after a change that follows
// an earlier request: a message encrypted with it opens.
TEST(PKCS7AuthEnvelopedData, AssociatedDataFollowsAttributeChanges) {
  TElPKCS7Message msg;
  ASSERT_EQ(msg.LoadFromBuffer(Fixture("authenveloped_gcm.der")), 0);
  TElPKCS7AuthEnvelopedData* ad = msg.GetAuthEnvelopedData();
  // This fixture has no authenticated attributes, which encode as the empty SET 31 00. Asking
  // before the change is part of the test: a result kept from this call would show up as stale
  // below.
  EXPECT_EQ(ad->GetEncodedAuthenticatedAttributes(), H("3100"));

  TElPKCS7Attributes* attrs = ad->GetAuthenticatedAttributes();
  attrs->SetCount(1);
  attrs->SetAttributeType(0, H("2A864886F70D010903"));
  attrs->GetValues(0)->push_back(OID(kData));
  ByteArray aad = ad->GetEncodedAuthenticatedAttributes();
  // The associated data starts with the SET tag 31, although the same attributes stand in the
  // message under the [1] tag A1.
  EXPECT_EQ(aad, E(0x31, {E(0x30, {OID("2A864886F70D010903"), E(0x31, {OID(kData)})})}));

  // Encrypt the content again under the recovered key with this associated data.
  ByteArray params = ad->GetEncryptedContent()->GetContentEncryptionAlgorithmParams();
  ASSERT_GE(params.size(), 16u);
  // GCM parameters are a SEQUENCE that starts with the nonce as an OCTET STRING. Two header octets
  // for each of them put a 12-octet nonce at offsets 4 to 15.
  ByteArray nonce(params.begin() + 4, params.begin() + 16);
  std::string tool = "/usr/bin/python3 " + FixturePath("gcm_tool.py") + " ";
  std::string sealed = Chomp(RunTool(tool + "seal " + FixturePath("recipient.key") + " " +
                                     BinaryToHex(ad->GetRecipient(0)->GetEncryptedKey()) + " " + BinaryToHex(nonce) +
                                     " " + FixturePath("content.txt") + " " + BinaryToHex(aad)));
  ByteArray ctTag = HexToBinary(sealed);
  // The tool prints the ciphertext followed by a 16-octet tag, in hex. This check keeps end() - 16
  // below within the array.
  ASSERT_GT(ctTag.size(), 16u);
  ad->GetEncryptedContent()->SetEncryptedContent(ByteArray(ctTag.begin(), ctTag.end() - 16));
  // The message stores the GCM tag apart from the ciphertext, in its MAC field, so the sealed
  // output is split between the two setters.
  ad->SetMac(ByteArray(ctTag.end() - 16, ctTag.end()));

  std::string path = TempPath("authenv.der");
  WriteFile(path, msg.SaveToBytes());
  int status = 0;
  // OpenSSL 3.0 misreads authAttrs of AuthEnvelopedData: the message is
  // opened by the independent script instead.
  std::string plain = RunTool(tool + "open " + FixturePath("recipient.key") + " " + path + " 2>&1", &status);
  std::remove(path.c_str());
  EXPECT_EQ(status, 0) << plain;
  // Standard error is merged into plain, so a failure is shown with its reason, and a successful
  // run must print nothing but the content.
  EXPECT_EQ(plain, StringOf(Fixture("content.txt")));
}

}  // namespace

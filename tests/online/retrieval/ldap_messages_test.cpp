// LDAP requests and responses against DER written by an independent
// encoder (a few lines of python3, the hex below).
#include "online/retrieval/ldap_messages.h"

#include <gtest/gtest.h>

#include "rtl/text.h"

namespace {

using namespace ovik;

// Compares encoded requests with fixed hex, and parses fixed hex into response objects whose
// fields are then read back. Hex and Bytes convert between messages and text, with upper case
// settled in Hex so that strings compare directly. Response constructors do the parsing
// themselves, so a malformed message shows up as an exception from construction, which CodeOf
// turns into a number.
std::string Hex(const TElLDAPMessage& M) { return UpperCase(BinaryToHex(M.SaveToBytes())); }

ByteArray Bytes(const std::string& HexText) { return HexToBinary(HexText); }

// Returns -1 when nothing is raised. None of the expected codes has that value, so a message
// accepted by mistake cannot pass for a refusal.
int32_t CodeOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EElLDAPSClientError& e) {
    return e.ErrorCode();
  }
  return -1;
}

TEST(LDAPMessages, RequestEncodings) {
  // Inside the bind (60, 0x15 = 21 octets) come the version 3, the name "cn=admin" and the
  // password under context tag 80: 3 + 10 + 8 octets. The message ID 020101 stands before it.
  EXPECT_EQ(Hex(TElLDAPSimpleBindMessage(1, "cn=admin", "secret")),
            "301A02010160150201030408636E3D61646D696E8006736563726574");
  // The credentials contain zero octets, which must survive: they appear as 0400750070, with the
  // length 4 and not cut at the first zero.
  const ByteArray creds = {0, 'u', 0, 'p'};
  EXPECT_EQ(Hex(TElLDAPSASLBindMessage(2, "", "PLAIN", creds, true)),
            "301902010260140201030400A30D0405504C41494E040400750070");
  // The empty filter text is sent as A00D870B and so on, the same octets as (objectclass=*),
  // because a search request has to carry some filter.
  EXPECT_EQ(Hex(TElLDAPSearchMessage(4, "cn=CA,o=t", scSubTree, "", {"certificateRevocationList;binary"}, false)),
            "3052020104634D0409636E3D43412C6F3D740A01020A0100020100020100010100A00D870B6F626A656374636C617373302204"
            "2063657274696669636174655265766F636174696F6E4C6973743B62696E617279");
  // An unbind has no content, so its element is the tag 42 with length 0.
  EXPECT_EQ(Hex(TElLDAPUnbindMessage(5)), "30050201054200");

  TElASN1ConstrainedTag element;
  ASSERT_TRUE(element.LoadFromBuffer(Bytes("30090402736E3103040176")));
  TElLDAPPartialAttribute change(element.GetField(0));
  // Operation 3 appears as 0A0102 in front of the attribute. With 0 below, that element is missing
  // and the change shrinks from 300E to 300B.
  change.Operation = 3;
  EXPECT_EQ(Hex(TElLDAPModifyMessage(6, "cn=x", {&change})),
            "301D02010666180404636E3D783010300E0A010230090402736E3103040176");
  change.Operation = 0;
  EXPECT_EQ(Hex(TElLDAPModifyMessage(7, "cn=x", {&change})), "301802010768130404636E3D78300B30090402736E3103040176");
  // A bad filter passes as the filter error it is.
  EXPECT_THROW(TElLDAPSearchMessage(8, "", scBase, "(cn=)", {}, false), EElLDAPSFilterError);
  // "---" leaves the filter element for the caller.
  TElLDAPSearchMessage custom(9, "", scBase, "---", {}, false);
  // The filter element exists but holds nothing, ready for the caller to fill before the message
  // is saved.
  ASSERT_TRUE(custom.GetFilterTag());
  EXPECT_EQ(custom.GetFilterTag()->GetCount(), 0);
}

TEST(LDAPMessages, Responses) {
  // The fields of 611C in order: result code 14, an empty matched name, the text "more", a
  // referral under A3 and the server's credentials under 87. Code 14 means that a SASL bind is
  // still in progress, so GetSuccess is false although nothing failed.
  ByteArray b = Bytes("3021020101611C0A010E040004046D6F7265A30A04086C6461703A2F2F728703616263");
  TElLDAPBindResponseMessage bind(b.data(), int32_t(b.size()));
  EXPECT_EQ(bind.GetMessageID(), 1);
  EXPECT_EQ(bind.GetResultCode(), 14);
  EXPECT_FALSE(bind.GetSuccess());
  EXPECT_EQ(bind.GetResult().GetDiagnosticMessage(), "more");
  EXPECT_TRUE(bind.GetResult().GetHasReferral());
  EXPECT_EQ(bind.GetResult().GetReferral(), std::vector<std::string>{"ldap://r"});
  EXPECT_EQ(bind.GetServerSaslCreds(), "abc");

  b = Bytes("304C02010464470409636E3D43412C6F3D74303A3028042063657274696669636174655265766F636174696F6E4C6973743B62"
            "696E61727931040402DEAD300E0402636E3108040243410402C3A9");
  TElLDAPSearchEntryMessage entry(b.data(), int32_t(b.size()));
  EXPECT_EQ(entry.GetObjectName(), "cn=CA,o=t");
  ASSERT_EQ(entry.GetAttributeCount(), 2);
  // A lookup needs the full description: the name without ";binary" does not find the attribute
  // that has it. Letter case is ignored in both the name and the option, as the next lookup shows.
  EXPECT_FALSE(entry.GetAttributeByName("certificateRevocationList"));
  TElLDAPPartialAttribute* crl = entry.GetAttributeByName("CERTIFICATErevocationList;BINARY");
  ASSERT_TRUE(crl);
  EXPECT_TRUE(crl->GetHasBinaryOption());
  // DE AD is not valid UTF-8, so values have to come back as raw octets. Text is a separate view
  // through AsString, used below for the two octets of one accented letter.
  EXPECT_EQ(crl->GetValue(0)->GetValue(), (ByteArray{0xDE, 0xAD}));
  TElLDAPPartialAttribute* cn = entry.GetAttribute(1);
  EXPECT_FALSE(cn->GetHasBinaryOption());
  ASSERT_EQ(cn->GetValueCount(), 2);
  EXPECT_EQ(cn->GetValue(1)->AsString(), "\xC3\xA9");

  // A reference holds its URIs directly, without an inner list: 7316 covers two strings of 11
  // octets each, and their order is kept.
  b = Bytes("301B020104731604096C6461703A2F2F612F04096C6461703A2F2F622F");
  TElLDAPSearchReferenceMessage ref(b.data(), int32_t(b.size()));
  EXPECT_EQ(ref.GetURIs(), (std::vector<std::string>{"ldap://a/", "ldap://b/"}));

  b = Bytes("300C02010465070A010004000400");
  TElLDAPResultMessage done(b.data(), int32_t(b.size()));
  EXPECT_TRUE(done.GetSuccess());
  // The result object keeps the tag it was read from, 0x65 for the end of a search, so a caller
  // can tell which operation the result closes.
  EXPECT_EQ(done.GetOperationTag(), 0x65);
}

TEST(LDAPMessages, RefusedResponses) {
  // Codes 81 and 82 are not interchangeable, and a message of another type does not give the same
  // one everywhere: 82 for a bind response or reference, 81 for an entry. The first row announces
  // 5 octets but only 3 follow.
  const struct {
    const char* name;
    std::string hex;
    int kind;  // 0 result, 1 bind response, 2 search entry, 3 search reference
    int32_t code;
  } cases[] = {
      {"not BER", "3005020104", 0, 82},
      {"result with two fields", "300A02010465050A01000400", 0, 81},
      {"four children in the envelope", "301002010465070A010004000400A0000400", 0, 81},
      {"bind response of another type", "300C02010465070A010004000400", 1, 82},
      {"reference of another type", "300C02010465070A010004000400", 3, 82},
      {"entry of another type", "300C02010465070A010004000400", 2, 81},
      {"attribute without a SET", "301602010464110409636E3D43412C6F3D74300430020400", 2, 81},
  };
  for (const auto& c : cases) {
    const ByteArray b = Bytes(c.hex);
    const int32_t code = CodeOf([&] {
      switch (c.kind) {
        // Each case builds a temporary object only for its constructor, where the parsing and the
        // refusal happen.
        case 0: TElLDAPResultMessage(b.data(), int32_t(b.size())); break;
        case 1: TElLDAPBindResponseMessage(b.data(), int32_t(b.size())); break;
        case 2: TElLDAPSearchEntryMessage(b.data(), int32_t(b.size())); break;
        default: TElLDAPSearchReferenceMessage(b.data(), int32_t(b.size())); break;
      }
    });
    EXPECT_EQ(code, c.code) << c.name;
  }
}

}  // namespace

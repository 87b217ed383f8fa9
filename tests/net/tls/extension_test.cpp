// Extension bodies: decoding, encoding and the few refusals.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "net/tls/tls_constants.h"
#include "net/tls/tls_extension_cert.h"
#include "net/tls/tls_extension_hello.h"
#include "net/tls/tls_extension_legacy.h"
#include "net/tls/tls_extension_tls13.h"
#include "rtl/text.h"
#include "extension_test_util.h"

namespace ovik {
namespace {


std::string Hex(ByteSpan b) { return BinaryToHex(b); }

// The side is set before encoding because many bodies differ between client and server. The flag
// stays on the object after the call.
ByteArray Write(TElCustomSSLExtension& e, bool server = false) {
  e.SetServerSide(server);
  return e.GetExtensionData();
}

// As with Write, the side has to be set first: it decides how SetExtensionData takes the body
// apart.
void Read(TElCustomSSLExtension& e, std::string_view hex, bool server = false) {
  e.SetServerSide(server);
  e.SetExtensionData(H(hex));
}

int32_t IllegalParameterCode() { return AlertToErrorCode(SB_ALERT_ILLEGAL_PARAMETER); }

// --- base ------------------------------------------------------------------

TEST(TLSExtension, BaseKeepsBodyAndClearKeepsEnabled) {
  TElCustomSSLExtension e;
  e.SetEnabled(true);
  e.SetExtensionData(H("010203"));
  e.SetExtensionType(0x1234);
  EXPECT_EQ(e.GetExtensionType(), 0x1234);
  EXPECT_EQ(Hex(e.GetExtensionData()), "010203");
  ByteArray block;
  // The frame is type 1234, a two-byte length 0003, then the body.
  WriteSSLExtension(block, e, false);
  EXPECT_EQ(Hex(block), "12340003010203");
  e.Clear();
  // Clear resets the type to -1 and empties the body, but whether the extension is enabled is left
  // as it was.
  EXPECT_EQ(e.GetExtensionType(), -1);
  EXPECT_TRUE(e.GetEnabled());
  EXPECT_TRUE(e.GetExtensionData().empty());
}

TEST(TLSExtension, AssignRefusesAnotherClassAndLeavesTargetUnchanged) {
  TElServerNameSSLExtension sni;
  TElCookieSSLExtension cookie;
  Read(cookie, "0003AABBCC");
  try {
    cookie.Assign(sni);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid object type");
  }
  // The cookie read before the failed Assign is still there, so the class check comes before any
  // change to the target.
  EXPECT_EQ(Hex(cookie.GetCookie()), "AABBCC");
  // Self-assignment keeps the data.
  cookie.Assign(cookie);
  EXPECT_EQ(Hex(cookie.GetCookie()), "AABBCC");
}

TEST(TLSExtension, VersionFilterDropsWhatMayNotTravel) {
  struct Case {
    // A factory rather than an object, because the filter disables what it is given and each
    // version needs a fresh, enabled extension.
    std::function<std::unique_ptr<TElCustomSSLExtension>()> Make;
    bool Keep12, Keep13;
  };
  // Keep12 is the expected state without TLS 1.3 and Keep13 with it. The last case is a base
  // object with no type set, which is dropped for both.
  const Case cases[] = {
      {[] { return std::make_unique<TElECPointsSSLExtension>(); }, true, false},
      {[] { return std::make_unique<TElSupportedVersionsSSLExtension>(); }, false, true},
      {[] { return std::make_unique<TElServerNameSSLExtension>(); }, true, true},
      {[] { return std::make_unique<TElRenegotiationInfoSSLExtension>(); }, true, false},
      {[] { return std::make_unique<TElHeartbeatHelloSSLExtension>(); }, true, true},
      {[] { return std::make_unique<TElExtendedMasterSecretSSLExtension>(); }, true, true},
      {[] { return std::make_unique<TElCustomSSLExtension>(); }, false, false},
  };
  for (const Case& c : cases) {
    for (bool tls13 : {false, true}) {
      auto e = c.Make();
      e->SetEnabled(true);
      FilterSSLExtensionByVersion(*e, tls13);
      EXPECT_EQ(e->GetEnabled(), tls13 ? c.Keep13 : c.Keep12) << e->GetExtensionType() << " tls13=" << tls13;
    }
  }
}

TEST(TLSExtensionBlock, SplitsFramesAndRefusesDuplicatesAndBadFraming) {
  auto frames = SplitSSLExtensionBlock(H("000C 0000 0000 1234 0004 01020304"));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].Type, 0x1234);
  EXPECT_EQ(Hex(frames[1].Body), "01020304");

  const int32_t decode = AlertToErrorCode(SB_ALERT_DECODE_ERROR);
  struct Case {
    const char* Block;
    int32_t Code;
  };
  // Framing outranks duplicates. In the second case 000A comes again but its header is cut off
  // after three bytes, so the result is a decode error; in the third the repeat is complete and
  // counts as an illegal parameter, even though another extension lies between the two.
  const Case bad[] = {
      {"0008 0000 0000 0000 0000", IllegalParameterCode()},  // two server_name
      {"0010 000A 0004 0002 0017 FF01 0001 00 000A 00", decode},
      {"0013 000A 0004 0002 0017 FF01 0001 00 000A 0002 0017", IllegalParameterCode()},
      {"0006 0000 0005 00", decode},  // body runs past the block
      {"0005 0000 0000 00", decode},  // three bytes left over
      {"0004 0000 0000 00", decode},  // trailing byte after the block
      {"00", decode},
  };
  for (const Case& c : bad) {
    try {
      SplitSSLExtensionBlock(H(c.Block));
      ADD_FAILURE() << c.Block;
    } catch (const EElSSLError& e) {
      EXPECT_EQ(e.GetCode(), c.Code) << c.Block;
    }
  }
}

TEST(TLSExtensionBlock, WritesTotalLengthAndLeavesEmptyBlockOut) {
  ByteArray block;
  // Begin and Finish bracket the writes. With nothing written between them, not even a zero length
  // remains.
  BeginSSLExtensionBlock(block);
  FinishSSLExtensionBlock(block);
  EXPECT_TRUE(block.empty());
  TElRenegotiationInfoSSLExtension ri;
  TElCustomSSLExtension other;
  other.SetExtensionType(0x0A0A);
  BeginSSLExtensionBlock(block);
  WriteSSLExtension(block, ri, true);
  WriteSSLExtension(block, other, true);
  FinishSSLExtensionBlock(block);
  // 0009 counts 5 bytes for FF01 with its body 00 and 4 bytes for 0A0A, whose empty body still
  // gets a header.
  EXPECT_EQ(Hex(block), "0009FF010001000A0A0000");
  // WriteSSLExtension passes its side on to the extension, so the caller's object is changed by
  // writing it.
  EXPECT_TRUE(ri.GetServerSide());
}

// --- hello and negotiation --------------------------------------------------

TEST(TLSHelloExtensions, ServerName) {
  TElServerNameSSLExtension e;
  e.GetServerNames(e.AddServerName())->Name = "a.b";
  int32_t other = e.AddServerName();
  e.GetServerNames(other)->NameType = 1;
  e.GetServerNames(other)->Name = "x";
  // Names of a type other than 0 are not sent: "x" is missing, and the list length 0006 is 1 type
  // byte, 2 length bytes and the 3 bytes of "a.b". A server sends an empty body.
  EXPECT_EQ(Hex(Write(e)), "0006000003612E62");
  EXPECT_EQ(Hex(Write(e, true)), "");

  // The name claims 9 bytes where 2 are left; the entry is kept with an empty name.
  Read(e, "0005 0000 09 6162");
  ASSERT_EQ(e.GetCount(), 1);
  EXPECT_EQ(e.GetServerNames(0)->NameType, 0);
  EXPECT_EQ(e.GetServerNames(0)->Name, "");

  // Both entries are read, type 1 included, yet only the empty name of type 0 is written again.
  Read(e, "0008 01 0002 7879 00 0000");
  ASSERT_EQ(e.GetCount(), 2);
  EXPECT_EQ(e.GetServerNames(0)->NameType, 1);
  EXPECT_EQ(e.GetServerNames(0)->Name, "xy");
  EXPECT_EQ(Hex(Write(e)), "0003000000");

  Read(e, "0006000003612E62", true);  // a server's body is not decoded
  EXPECT_EQ(e.GetCount(), 0);
}

TEST(TLSHelloExtensions, MaxFragmentLength) {
  TElMaxFragmentLengthSSLExtension e;
  EXPECT_EQ(Hex(Write(e)), "04");
  // Codes 01 to 04 read as values 0 to 3, and an empty body reads as 3. Codes outside that range
  // read as 4, a value that writes an empty body, as the check after the loop shows.
  const std::pair<const char*, int> cases[] = {{"", 3}, {"01", 0}, {"04", 3}, {"05", 4}, {"00", 4}};
  for (auto [body, value] : cases) {
    Read(e, body);
    EXPECT_EQ(e.GetFragmentLength(), value) << body;
  }
  EXPECT_EQ(Hex(Write(e)), "");
}

TEST(TLSHelloExtensions, SupportedGroupsNeedAnExactLength) {
  TElECCurvesSSLExtension e;
  Read(e, "0004 0017 001D");
  ASSERT_EQ(e.GetCurveCount(), 2);
  EXPECT_EQ(e.GetCurves(1), 29);
  Read(e, "0005 0017 001D");  // length field off: the list stays
  EXPECT_EQ(e.GetCurveCount(), 2);
  // The length matches the 3 bytes that follow, so the body is accepted; 0017 is read and the odd
  // last byte is ignored.
  Read(e, "0003 0017 00");
  ASSERT_EQ(e.GetCurveCount(), 1);
  EXPECT_EQ(e.GetCurves(0), 23);
  // Enabling group 29 twice must not list it twice, so after 23 is removed a single entry is
  // written.
  e.SetCurveEnabled(29, true);
  e.SetCurveEnabled(29, true);
  e.SetCurveEnabled(23, false);
  EXPECT_EQ(Hex(Write(e)), "0002001D");
}

TEST(TLSHelloExtensions, PointFormats) {
  TElECPointsSSLExtension e;
  Read(e, "0100");
  EXPECT_EQ(Hex(Write(e)), "0100");
  // An empty list is written as the single format 0, the same as a list that names it.
  Read(e, "00");
  EXPECT_EQ(Hex(Write(e)), "0100");
  // The cast wraps at 256, so 300 calls give 256 distinct formats. The length field is one byte,
  // so at most 255 are written: 1 + 255 = 256 bytes.
  for (int i = 0; i < 300; ++i) e.SetPointFormatEnabled(uint8_t(i), true);
  ByteArray body = Write(e);
  EXPECT_EQ(body.size(), 256u);
  EXPECT_EQ(body[0], 0xFF);
}

TEST(TLSHelloExtensions, SignatureAlgorithmsReadPairsWithinTheBody) {
  TElSignatureAlgorithmsSSLExtension e;
  // Five bytes hold two whole pairs; the fifth byte is dropped.
  Read(e, "0005 0401 0501 03");
  ASSERT_EQ(e.GetCount(), 2);
  EXPECT_EQ(e.GetSignatureScheme(0), 0x0401);
  EXPECT_EQ(e.GetSignatureScheme(1), 0x0501);

  // A declared list longer than the body is refused, not read past the end.
  for (const char* body : {"00C8 0401", "0004 0401", "FFFE"}) {
    // The three bodies claim 200, 4 and 65534 bytes with 2, 2 and 0 present.
    try {
      Read(e, body);
      ADD_FAILURE() << body;
    } catch (const EElSSLError& x) {
      EXPECT_EQ(x.GetCode(), IllegalParameterCode()) << body;
    }
  }
}

TEST(TLSHelloExtensions, SignatureAlgorithmDefaultsSendTheRfc8446PssCodes) {
  TElSignatureAlgorithmsSSLExtension e;
  // SetDefaults replaces the whole list. With true it holds 16 schemes, written as 0020 (32)
  // bytes; with false it holds 22, written as 002C (44) bytes.
  e.SetDefaults(true);
  ASSERT_EQ(e.GetCount(), 16);
  EXPECT_EQ(e.GetSignatureScheme(12), 0x080A);
  EXPECT_EQ(Hex(Write(e)), "0020040105010601040305030603080408050806080708080809080A080B02010203");
  e.SetDefaults(false);
  EXPECT_EQ(Hex(Write(e)), "002C04010402040302010202020306010603050105030301030203030101080408050806080708080809080A080B");
  e.SetCount(1);
  // A scheme is two bytes seen either way: 0807 has 8 as its hash half and 7 as its signature
  // half.
  e.SetSignatureScheme(0, 0x0807);
  EXPECT_EQ(e.GetHashAlgorithm(0), 8);
  EXPECT_EQ(e.GetSignatureAlgorithm(0), 7);
}

TEST(TLSHelloExtensions, ALPN) {
  TElAppLayerProtocolNegotiationSSLExtension e;
  Read(e, "0007 02 6162 03 78797A");
  ASSERT_EQ(e.ProtocolNames().size(), 2u);
  EXPECT_EQ(Hex(e.ProtocolNames()[1]), "78797A");
  EXPECT_EQ(Hex(Write(e)), "00070261620378797A");
  // The list is 7 bytes but claims 8. Unlike the supported groups, which keep their old list on a
  // wrong length, the names are emptied.
  Read(e, "0008 02 6162 03 78797A");
  EXPECT_TRUE(e.ProtocolNames().empty());
  Read(e, "0003 00 05 61");  // an empty name, then one running past the body
  ASSERT_EQ(e.ProtocolNames().size(), 1u);
  EXPECT_TRUE(e.ProtocolNames()[0].empty());
  // A name's length is one byte, so 256 cannot be expressed; writing raises an error instead of
  // cutting the name.
  e.ProtocolNames().assign(1, ByteArray(256, 'a'));
  EXPECT_THROW(Write(e), EElSSLError);
}

// --- renegotiation, tickets, legacy ------------------------------------------

TEST(TLSLegacyExtensions, RenegotiationInfo) {
  TElRenegotiationInfoSSLExtension e;
  EXPECT_EQ(Hex(Write(e)), "00");
  // 24 hex digits make the 12 bytes that 0C announces. With 22 digits there are only 11, and the
  // value read before is dropped as well.
  Read(e, "0C" + std::string(24, 'A'));
  EXPECT_EQ(e.GetRenegotiatedConnection().size(), 12u);
  Read(e, "0C" + std::string(22, 'A'));
  EXPECT_TRUE(e.GetRenegotiatedConnection().empty());
  e.SetUseSCSV(true);
  // After Clear the type reads FF01 whatever was set before, while the SCSV choice survives.
  e.SetExtensionType(5);
  e.Clear();
  EXPECT_TRUE(e.GetUseSCSV());
  EXPECT_EQ(e.GetExtensionType(), 0xFF01);
}

TEST(TLSLegacyExtensions, SessionTicketAndExtendedMasterSecret) {
  TElSessionTicketSSLExtension t;
  // An empty ticket writes no body at all, not a zero length; a ticket that is set gets a two-byte
  // length in front.
  EXPECT_EQ(Hex(Write(t)), "");
  t.SetTicket(H("AABBCC"));
  EXPECT_EQ(Hex(Write(t)), "0003AABBCC");
  Read(t, "0005AABB");
  EXPECT_TRUE(t.GetTicket().empty());

  TElExtendedMasterSecretSSLExtension ems;
  // This extension carries no data: a body that arrives is not kept, and nothing is sent.
  Read(ems, "0102");
  EXPECT_TRUE(ems.ExtensionData().empty());
  EXPECT_EQ(Hex(Write(ems)), "");
}

TEST(TLSLegacyExtensions, HeartbeatRefusesAnEmptyOrUnknownMode) {
  TElHeartbeatHelloSSLExtension e;
  Read(e, "02");
  EXPECT_EQ(e.GetMode(), 2);
  EXPECT_EQ(Hex(Write(e)), "02");
  // Exactly one byte is allowed, so "0101" is refused for its length and "03" for its value.
  for (const char* body : {"", "03", "0101"}) {
    try {
      Read(e, body);
      ADD_FAILURE() << body;
    } catch (const EElSSLError& x) {
      EXPECT_EQ(x.GetCode(), IllegalParameterCode()) << body;
    }
  }
}

TEST(TLSLegacyExtensions, UseSRTP) {
  TElUseSRTPSSLExtension e;
  // With no profile added, one profile 0 is written, followed by an empty MKI; once profiles are
  // added, the 0 is no longer sent.
  EXPECT_EQ(Hex(Write(e)), "0002000000");
  e.AddProfile(1);
  e.AddProfile(2);
  e.SetMKI(H("AB"));
  EXPECT_EQ(Hex(Write(e)), "00040001000201AB");
  // The MKI length may be missing altogether; the profiles are taken and the MKI set earlier is
  // emptied.
  Read(e, "0004 0001 0002");
  EXPECT_EQ(e.GetProfiles().size(), 2u);
  EXPECT_TRUE(e.GetMKI().empty());
  Read(e, "0004 0001 0002 03 AABB");  // MKI runs past the body
  EXPECT_EQ(e.GetProfiles().size(), 2u);
  EXPECT_TRUE(e.GetMKI().empty());
  e.SetMKI(ByteArray(300, 1));
  // The MKI has a one-byte length, so 300 bytes are cut to 255. The sum is the list length, two
  // profiles, the MKI length and the MKI.
  EXPECT_EQ(Write(e).size(), 2 + 4 + 1 + 255u);
  EXPECT_EQ(e.GetMKI().size(), 255u);
}

TEST(TLSLegacyExtensions, CertHashTypesAndUserNames) {
  TElCertHashTypesSSLExtension h;
  EXPECT_EQ(Hex(Write(h)), "050001020304");
  // The value 09 is unknown and dropped, leaving 02 and 04. The next body claims five values but
  // has one, and that one is still read.
  Read(h, "03020409");
  EXPECT_EQ(Hex(Write(h)), "020204");
  Read(h, "0501");
  EXPECT_EQ(Hex(Write(h)), "0101");
  Read(h, "");
  EXPECT_EQ(Hex(Write(h)), "00");

  TElUserNameSSLExtension u;
  TElSRPSSLExtension s;
  // Both classes share one base and must behave alike: a name is cut to 255 bytes because its
  // length is one byte.
  for (TElCustomUserNameSSLExtension* e :
       {static_cast<TElCustomUserNameSSLExtension*>(&u), static_cast<TElCustomUserNameSSLExtension*>(&s)}) {
    e->SetUserName(std::string(300, 'u'));
    ByteArray body = Write(*e);
    ASSERT_EQ(body.size(), 256u);
    EXPECT_EQ(body[0], 0xFF);
    Read(*e, "03 616263");
    EXPECT_EQ(e->GetUserName(), "abc");
    // The length is one more than the bytes present, so the body is ignored and the earlier name
    // stays.
    Read(*e, "04 616263");
    EXPECT_EQ(e->GetUserName(), "abc");
  }
  // A common base is not enough for Assign; the two classes differ, so it throws.
  EXPECT_THROW(u.Assign(s), EConvertError);
}

// --- TLS 1.3
// -------------------------------------------------------------------

TEST(TLS13Extensions, SupportedVersions) {
  TElSupportedVersionsSSLExtension e;
  // A client sends a list with a one-byte length, a server just the one chosen version without a
  // length.
  EXPECT_EQ(Hex(Write(e)), "0403040303");
  EXPECT_EQ(Hex(Write(e, true)), "0304");
  // The versions are a bit mask. GetVersion gives the highest one set, and the list is written
  // from highest to lowest.
  e.SetVersions(uint8_t(1u << sbTLS1 | 1u << sbTLS11 | 1u << sbTLS12));
  EXPECT_EQ(e.GetVersion(), sbTLS12);
  EXPECT_EQ(Hex(Write(e)), "06030303020301");
  // The unknown code 7F1C is skipped, leaving TLS 1.3 alone.
  Read(e, "04 7F1C 0304");
  EXPECT_EQ(e.GetVersions(), 1u << sbTLS13);
  EXPECT_EQ(e.GetVersion(), sbTLS13);
  // In the server's form 0303 is not taken as a version, so none remains set and GetVersion gives
  // 0.
  Read(e, "0303", true);
  EXPECT_EQ(e.GetVersion(), 0);
  Read(e, "05 0304 0303 03");  // the last byte has no partner
  EXPECT_EQ(e.GetVersions(), SB_VERSIONS_TLS12_13);
}

TEST(TLS13Extensions, CookieAndKeyShares) {
  TElCookieSSLExtension c;
  Read(c, "0003AABBCC");
  EXPECT_EQ(Hex(c.GetCookie()), "AABBCC");
  Read(c, "0004AABBCC");
  EXPECT_TRUE(c.GetCookie().empty());

  TElClientKeyShareSSLExtension ks;
  // An empty list is valid for a client and reads as no shares.
  Read(ks, "0000");
  EXPECT_EQ(ks.GetCount(), 0);
  Read(ks, "000B 001D 0002 AABB 0017 0001 CC");
  ASSERT_EQ(ks.GetCount(), 2);
  EXPECT_EQ(ks.GetKeyShares(1)->Group, 23);
  EXPECT_EQ(Hex(Write(ks)), "000B001D0002AABB00170001CC");
  Read(ks,
       "000B 001D 0002 AABB 0017 0002 CC");  // second entry runs past the body
  EXPECT_EQ(ks.GetCount(), 1);
  // A wrong outer length empties the whole list, whereas the bad second entry above left the first
  // one in place.
  Read(ks, "000A 001D 0002 AABB 0017 0001 CC");  // list length off by one
  EXPECT_EQ(ks.GetCount(), 0);

  TElServerKeyShareSSLExtension sk;
  // A body with the group alone is accepted, and the key exchange is then empty.
  Read(sk, "001D", true);
  EXPECT_EQ(sk.KeyShare().Group, 29);
  EXPECT_TRUE(sk.KeyShare().GetKeyExchange().empty());
  Read(sk, "001D 0002 AABB", true);
  EXPECT_EQ(Hex(Write(sk, true)), "001D0002AABB");
  // In a hello retry request just the group is sent, although the key AABB is still held.
  sk.SetHelloRetryRequest(true);
  EXPECT_EQ(Hex(Write(sk, true)), "001D");
}

TEST(TLS13Extensions, PreSharedKeyWritesRoomForBindersAndReadsOffsets) {
  TElPreSharedKeySSLExtension e;
  e.AddIdentity(H("010203"), H("FF"), {}, 0, 0x7104, 237, true);
  ByteArray body = Write(e);
  // 2 for the list length, 9 for the identity (2 + 3 + 4 for length, bytes and age), 2 for the
  // binders' length, and 33 for a 32-byte binder with its length byte.
  ASSERT_EQ(body.size(), 2 + 9 + 2 + 33u);
  EXPECT_EQ(Hex(ByteSpan(body).first(13)), "00090003010203000000000021");
  EXPECT_EQ(body[13], 0x20);
  EXPECT_EQ(Hex(ByteSpan(body).subspan(14)), Hex(e.GetIdentities(0)->GetBinder()));

  // One identity with an unknown hash makes the whole write fail, although the first identity is
  // fine.
  e.AddIdentity(H("04"), {}, {}, 0, 0x7FFF, 0, false);
  try {
    Write(e);
    FAIL() << "no exception";
  } catch (const EElSSLError& x) {
    EXPECT_EQ(x.GetCode(), 0x1280D);
    EXPECT_STREQ(x.what(), "Unsupported PSK hash algorithm");
  }

  // Two identities of 8 bytes each make 0010, but only one binder follows, so the second identity
  // is left with an empty one.
  Read(e, "0010 0002 AAAA 00000001 0002 BBBB 00000002 0003 02 C1C2");
  ASSERT_EQ(e.GetIdentityCount(), 2);
  EXPECT_EQ(e.GetIdentities(1)->ObfuscatedTicketAge, 2u);
  EXPECT_EQ(Hex(e.GetIdentities(0)->GetBinder()), "C1C2");
  EXPECT_TRUE(e.GetIdentities(1)->GetBinder().empty());
  // The binders start after the 2-byte length and 16 bytes of identities, at 18 or 0x12; with
  // their own 2 + 3 bytes the body is 23 long. The offset points at the binders' length field.
  EXPECT_EQ(e.GetBindersOffset(), 0x12);
  EXPECT_EQ(e.GetDataLength(), 23);
  Read(e, "0001", true);
  EXPECT_EQ(e.GetSelectedIdentity(), 1);
  EXPECT_EQ(Hex(Write(e, true)), "0001");
}

TEST(TLS13Extensions, PskModesAuthoritiesAndOidFilters) {
  TElPSKExchangeModesSSLExtension m;
  EXPECT_EQ(Hex(Write(m)), "020001");
  // Length 1 covers the 01 alone and a 00 trails it; both modes are still on afterwards. A length
  // of 2 over a single byte, as read next, turns the DHE mode off.
  Read(m, "010100");
  EXPECT_TRUE(m.GetPSKOnly());
  EXPECT_TRUE(m.GetPSKWithDHE());
  Read(m, "0201");
  EXPECT_FALSE(m.GetPSKWithDHE());
  Read(m, "0101");
  EXPECT_EQ(Hex(Write(m)), "0101");

  TElOIDFiltersSSLExtension f;
  // Each filter is an OID with a one-byte length and a value with a two-byte length: 1 + 3 + 2 + 1
  // = 7.
  Read(f, "0007 03 551D25 0001 41");
  ASSERT_EQ(f.Filters().GetCount(), 1);
  EXPECT_EQ(Hex(f.Filters().GetOID(0)), "551D25");
  EXPECT_EQ(Hex(f.Filters().GetValue(0)), "41");
  EXPECT_EQ(Hex(Write(f)), "000703551D25000141");

  // A name that is not DER stays as an entry; the next one is still read.
  TElCertificateAuthoritiesSSLExtension ca;
  TElRelativeDistinguishedName dn;
  dn.Add(H("550403"), BytesOf("CA"), 0x0C);
  ByteArray der = dn.SaveToBuffer();
  ByteArray body;
  AppendBE16(body, uint32_t(2 + 2 + 2 + der.size()));
  // 3003 opens a sequence of three bytes that are not there. Its own length 0002 is right, so the
  // reader can still find the next entry.
  AppendBytes(body, H("0002 3003"));
  AppendBE16(body, uint32_t(der.size()));
  AppendBytes(body, der);
  ca.SetExtensionData(body);
  ASSERT_EQ(ca.GetAuthorityCount(), 2);
  EXPECT_EQ(ca.GetAuthorities(1)->GetCount(), 1);
  EXPECT_EQ(StringOf(ca.GetAuthorities(1)->GetValue(0)), "CA");
}

// --- certificate and status
// ---------------------------------------------------

TEST(TLSCertExtensions, StatusRequestForms) {
  TElCertificateStatusSSLExtension e;
  EXPECT_EQ(e.GetExtensionType(), 5);
  EXPECT_EQ(Hex(Write(e)), "0100000000");
  e.GetRequests(0)->RequestExtensions = H("AA");
  e.GetRequests(e.AddRequest())->RequestExtensions = H("BBCC");
  // The number of requests picks the form: one request uses type 5, and adding a second switches
  // to type 17.
  EXPECT_EQ(e.GetExtensionType(), 17);
  // 0011 is 17 bytes: 8 for the first request and 9 for the second, each with an empty responder
  // list.
  EXPECT_EQ(Hex(Write(e)), "001102000500000001AA02000600000002BBCC");

  TElCertificateStatusSSLExtension r;
  // The form has to be set before reading, as the body is parsed according to it.
  r.SetStatusType(cstMultiOCSP);
  Read(r, "001102000500000001AA02000600000002BBCC");
  ASSERT_EQ(r.GetRequestCount(), 2);
  EXPECT_EQ(Hex(r.GetRequests(1)->RequestExtensions), "BBCC");

  r.SetStatusType(cstOCSP);
  Read(r, "01 0006 0001 AA 0001 BB 0001 CC");
  ASSERT_EQ(r.GetRequests(0)->GetResponderIDCount(), 2);
  EXPECT_EQ(Hex(r.GetRequests(0)->RequestExtensions), "CC");
  EXPECT_EQ(Hex(Write(r)), "0100060001AA0001BB0001CC");
  // The single form accepts only status type 01. Another one makes the type unknown, after which
  // nothing is written until Clear brings back cstOCSP.
  Read(r, "0200000000");
  EXPECT_EQ(r.GetStatusType(), cstUnknown);
  EXPECT_EQ(Hex(Write(r)), "");
  r.Clear();
  EXPECT_EQ(r.GetStatusType(), cstOCSP);

  TElCertificateStatusSSLExtension t;
  t.SetStatusType(cstTLS13Response);
  Read(t, "01000003AABBCC", true);
  EXPECT_EQ(Hex(t.GetOCSPResponse()), "AABBCC");
  EXPECT_EQ(Hex(Write(t, true)), "01000003AABBCC");
  EXPECT_EQ(t.GetExtensionType(), 5);
}

TEST(TLSCertExtensions, TrustedCAs) {
  TElTrustedCAsSSLExtension e;
  Read(e, "0014 01" + std::string(38, '1'));  // a hash one byte short
  EXPECT_EQ(e.GetTrustedCACount(), 0);
  // 24 bytes hold a pre_agreed entry, a 20-byte hash entry and the unknown type 07. Neither 07 nor
  // the 00 after it adds an entry.
  Read(e, "0018 00 01" + std::string(40, '2') + " 07 00");
  ASSERT_EQ(e.GetTrustedCACount(), 2);
  EXPECT_EQ(e.GetTrustedCAs(1)->GetHash().size(), 20u);
  Read(e, "0001 00");  // a single pre_agreed entry
  ASSERT_EQ(e.GetTrustedCACount(), 1);
  EXPECT_EQ(Hex(Write(e)), "000100");

  TElRelativeDistinguishedName dn;
  dn.Add(H("550403"), BytesOf("CA"), 0x0C);
  ByteArray der = dn.SaveToBuffer();
  // The pre_agreed entry becomes a distinguished name, which has to survive a write and a read by
  // a second object.
  e.GetTrustedCAs(0)->IdentifierType = 2;
  e.GetTrustedCAs(0)->DistinguishedName().Assign(&dn);
  ByteArray body = Write(e);
  TElTrustedCAsSSLExtension r;
  r.SetExtensionData(body);
  ASSERT_EQ(r.GetTrustedCACount(), 1);
  EXPECT_EQ(Hex(r.GetTrustedCAs(0)->DistinguishedName().SaveToBuffer()), Hex(der));
  EXPECT_EQ(Hex(Write(e, true)), "");

  TElClientCertURLsSSLExtension urls;
  urls.GetURLs(urls.AddURL())->URL = "http://a";
  EXPECT_EQ(Hex(Write(urls)), "");
}

TEST(TLSCertExtensions, CertificateTypes) {
  TElCertificateTypeRequest req;
  // The list goes with its one-byte length; a list whose length is wrong
  // reads as empty.
  Read(req, "020002");
  EXPECT_TRUE(req.HasCertificateType(2));
  EXPECT_EQ(req.GetCount(), 2);
  EXPECT_EQ(Hex(Write(req)), "020002");
  for (const char* bad : {"0002", "0300", "01", ""}) {
    TElCertificateTypeRequest other;
    Read(other, bad);
    EXPECT_EQ(other.GetCount(), 0) << bad;
  }
  EXPECT_EQ(req.GetExtensionType(), 9);
  req.SetExtensionType(20);
  EXPECT_EQ(req.GetExtensionType(), 20);
  try {
    // Two types are held, so index 2 is one past the end; the setter refuses it as well.
    req.GetCertificateTypes(2);
    FAIL() << "no exception";
  } catch (const EElSSLError& x) {
    EXPECT_STREQ(x.what(), "Certificate type number out of index!");
  }
  EXPECT_THROW(req.SetCertificateTypes(2, 0), EElSSLError);

  TElCertificateTypeResponse resp;
  resp.SetExtensionType(19);
  resp.SetCertificateType(2);
  // The extension type is 9 again after SetCertificateType, although 19 was set before it. Code 20
  // below is set afterwards and stays, so the extension type has to be set last.
  EXPECT_EQ(resp.GetExtensionType(), 9);
  EXPECT_EQ(Hex(Write(resp)), "02");
  resp.SetExtensionType(20);
  TElCertificateTypeResponse copy;
  copy.Assign(resp);
  EXPECT_EQ(copy.GetCertificateType(), 2);
  EXPECT_EQ(copy.GetExtensionType(), 20);
}

}  // namespace
}  // namespace ovik

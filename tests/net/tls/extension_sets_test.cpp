// Extension sets: whole-set operations, reading received blocks, and the
// hellos OpenSSL sends (tests/data/net/tls/hello_captures.txt).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "net/tls/tls_constants.h"
#include "net/tls/tls_extension_sets.h"
#include "../../support/run_tool.h"
#include "extension_test_util.h"

namespace ovik {
namespace {


// Checks that the list of other extensions keeps its leading entries when resized, and that Assign
// replaces the whole target with a deep copy.
TEST(TLSExtensionSets, OtherExtensionsGrowShrinkAndCopy) {
  TElClientSSLExtensions a;
  a.SetOtherCount(3);
  ASSERT_EQ(a.GetOtherCount(), 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(a.GetOtherExtensions(i)->GetEnabled());
  a.GetOtherExtensions(0)->SetExtensionData(H("AA"));
  // The type is set after the body on purpose: the checks on b below expect both to be kept.
  a.GetOtherExtensions(0)->SetExtensionType(0x1234);
  a.SetOtherCount(1);
  EXPECT_EQ(a.GetOtherCount(), 1);

  TElClientSSLExtensions b;
  // b starts with more entries than a and with a server name, so the copy has to shrink the list
  // and clear a member, not just add to it.
  b.SetOtherCount(5);
  b.GetServerName()->SetEnabled(true);
  b.GetServerName()->GetServerNames(b.GetServerName()->AddServerName())->Name = "host";
  a.SetOtherCount(2);
  a.GetOtherExtensions(1)->SetExtensionType(0x5555);
  b.Assign(a);
  ASSERT_EQ(b.GetOtherCount(), 2);
  EXPECT_EQ(b.GetOtherExtensions(0)->GetExtensionType(), 0x1234);
  EXPECT_EQ(BinaryToHex(b.GetOtherExtensions(0)->GetExtensionData()), "AA");
  EXPECT_EQ(b.GetOtherExtensions(1)->GetExtensionType(), 0x5555);
  // Different pointers show that b owns its own objects, so later changes to a do not reach it.
  EXPECT_NE(b.GetOtherExtensions(0), a.GetOtherExtensions(0));
  EXPECT_EQ(b.GetServerName()->GetCount(), 0);
  EXPECT_FALSE(b.GetServerName()->GetEnabled());

  TElServerSSLExtensions s;
  // Client and server sets do not convert into each other, in either direction.
  EXPECT_THROW(b.Assign(s), EConvertError);
  EXPECT_THROW(s.Assign(b), EConvertError);
}

TEST(TLSExtensionSets, DisableAllKeepsDataClearDropsIt) {
  TElServerSSLExtensions s;
  s.GetECCurves()->SetCurveEnabled(29, true);
  s.GetECCurves()->SetEnabled(true);
  s.GetALPN()->ProtocolNames().push_back(BytesOf("h2"));
  s.GetALPN()->SetEnabled(true);
  s.SetOtherCount(1);
  s.SetSelectedItem(3);
  s.SetUseSessionTicket(true);
  s.DisableAll();
  EXPECT_FALSE(s.GetECCurves()->GetEnabled());
  EXPECT_FALSE(s.GetALPN()->GetEnabled());
  EXPECT_FALSE(s.GetOtherExtensions(0)->GetEnabled());
  // -1 stands for no selected item, so DisableAll resets the selection and the ticket flag
  // although it leaves the extension bodies alone.
  EXPECT_EQ(s.GetSelectedItem(), -1);
  EXPECT_FALSE(s.GetUseSessionTicket());
  EXPECT_EQ(s.GetALPN()->ProtocolNames().size(), 1u);
  s.Clear();
  EXPECT_TRUE(s.GetALPN()->ProtocolNames().empty());
  EXPECT_EQ(s.GetOtherCount(), 0);

  TElClientSSLExtensions c;
  c.AddRequestedCA(std::make_unique<TElRelativeDistinguishedName>());
  EXPECT_EQ(c.GetRequestedCACount(), 1);
  try {
    // One CA is held, so index 1 is the first invalid index.
    c.GetRequestedCAs(1);
    FAIL() << "no exception";
  } catch (const ERozozuRazivuzeError& e) {
    EXPECT_STREQ(e.what(), "Index out of bounds");
  }
  c.Clear();
  EXPECT_EQ(c.GetRequestedCACount(), 0);
}

TEST(TLSExtensionSets, LoadFromBlockFillsMembersAndKeepsUnknownOnes) {
  TElClientSSLExtensions c;
  std::vector<TElCustomSSLExtension*> order;
  // The length 001D is 29 bytes: 7 for type 1234, 8 for the groups, 10 for the key share and 4 for
  // ABCD. The two types without a member of their own go to the other extensions.
  c.LoadFromBlock(H("001D 1234 0003 010203 000A 0004 0002 001D 0033 0006 0004 "
                    "001D 0000 ABCD 0000"),
                  false, tedClientHello, &order);
  ASSERT_EQ(order.size(), 4u);
  // The order list holds pointers to the set's own members in order of arrival, so it must not
  // outlive the set.
  EXPECT_EQ(order[1], c.GetECCurves());
  EXPECT_TRUE(c.GetECCurves()->GetEnabled());
  EXPECT_EQ(c.GetECCurves()->GetCurves(0), 29);
  EXPECT_EQ(c.GetKeyShare()->GetCount(), 1);
  ASSERT_EQ(c.GetOtherCount(), 2);
  ByteArray again;
  BeginSSLExtensionBlock(again);
  for (int32_t i = 0; i < c.GetOtherCount(); ++i) WriteSSLExtension(again, *c.GetOtherExtensions(i), false);
  FinishSSLExtensionBlock(again);
  // Just the two unknown extensions are written back: 7 + 4 = 11 bytes, hence 000B.
  EXPECT_EQ(BinaryToHex(again), "000B12340003010203ABCD0000");

  // The server's view of the same codes: its own key share, and the
  // certificate-type response typed by the code received.
  TElServerSSLExtensions s;
  // Type 0013 is 19 and its one-byte body 02 is the chosen certificate type; the 10-byte key share
  // and these 5 bytes make up 000F.
  s.LoadFromBlock(H("000F 0033 0006 001D 0002 AABB 0013 0001 02"), true, tedServerHello);
  EXPECT_EQ(s.GetKeyShare()->KeyShare().Group, 29);
  EXPECT_EQ(s.GetClientCertificateType()->GetCertificateType(), 2);
  EXPECT_EQ(s.GetClientCertificateType()->GetExtensionType(), 19);
}

TEST(TLSExtensionSets, RefusedBlocksRaiseTheAlertOfTheFault) {
  struct Case {
    const char* Block;
    int32_t Alert;
  };
  const Case cases[] = {
      // server_name twice
      {"0016 0000 0007 0005 0000 0261 62 0000 0007 0005 0000 0263 64", SB_ALERT_ILLEGAL_PARAMETER},
      // signature_algorithms claiming 200 bytes in a 4-byte body
      {"0010 000A 0004 0002 0017 000D 0004 00C8 0401", SB_ALERT_ILLEGAL_PARAMETER},
      // an empty heartbeat body
      {"0004 000F 0000", SB_ALERT_ILLEGAL_PARAMETER},
      {"0005 000A 0004 0002", SB_ALERT_DECODE_ERROR},
  };
  // The last case announces 5 bytes while 6 follow, which is a framing fault and so a decode
  // error; the other three are framed correctly and fail on their content. Each case gets a fresh
  // set, so nothing carries over.
  for (const Case& c : cases) {
    TElClientSSLExtensions set;
    try {
      set.LoadFromBlock(H(c.Block), false, tedClientHello);
      // ADD_FAILURE records the miss and goes on to the next case, where FAIL would leave the
      // test.
      ADD_FAILURE() << c.Block;
    } catch (const EElSSLError& e) {
      EXPECT_EQ(e.GetCode(), AlertToErrorCode(c.Alert)) << c.Block;
    }
    // Framing faults are found before any member is touched.
    EXPECT_FALSE(set.GetServerName()->GetEnabled()) << c.Block;
  }
}

// --- captured hellos --------------------------------------------------------

struct Capture {
  std::string Name;
  bool Server = false;
  ByteArray Block{};
  std::vector<std::string> Ext{};
};

// Reads sections headed by a name in brackets, followed by "key = value" lines. Side defaults to
// client, Ext may repeat and keeps file order, and unknown keys are ignored.
std::vector<Capture> LoadCaptures() {
  std::ifstream in(std::string(OVIK_TEST_DATA_DIR) + "/net/tls/hello_captures.txt");
  std::vector<Capture> r;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      r.push_back({line.substr(1, line.size() - 2)});
      continue;
    }
    size_t eq = line.find(" = ");
    // A pair before the first section has no capture to go to, and r.back() on an empty vector
    // would be undefined.
    if (eq == std::string::npos || r.empty()) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 3);
    if (key == "Side") r.back().Server = value == "server";
    if (key == "Block") r.back().Block = HexToBinary(value);
    if (key == "Ext") r.back().Ext.push_back(value);
  }
  return r;
}

TEST(TLSExtensionCaptures, OpenSSLHellosDecodeAndWriteBackByteForByte) {
  std::vector<Capture> caps = LoadCaptures();
  // Without this count a missing capture file would give an empty list and the loop would pass
  // without testing anything.
  ASSERT_EQ(caps.size(), 4u);
  for (const Capture& c : caps) {
    TElClientSSLExtensions clientSet;
    TElServerSSLExtensions serverSet;
    // The cast gives both arms of the conditional a common base type, so one reference can name
    // either set.
    TElCustomSSLExtensions& set = c.Server ? static_cast<TElCustomSSLExtensions&>(serverSet) : clientSet;
    std::vector<TElCustomSSLExtension*> order;
    set.LoadFromBlock(c.Block, c.Server, c.Server ? tedServerHello : tedClientHello, &order);
    ASSERT_EQ(order.size(), c.Ext.size()) << c.Name;
    ByteArray again;
    BeginSSLExtensionBlock(again);
    // Byte equality needs the received order, which is why the extensions are written from the
    // order list and not member by member.
    for (TElCustomSSLExtension* e : order) WriteSSLExtension(again, *e, c.Server);
    FinishSSLExtensionBlock(again);
    EXPECT_EQ(BinaryToHex(again), BinaryToHex(c.Block)) << c.Name;
  }
}

TEST(TLSExtensionCaptures, ProbePrintsWhatOpenSSLTraces) {
  for (const Capture& c : LoadCaptures()) {
    std::string expected;
    for (const std::string& e : c.Ext) expected += e + "\n";
    // The probe gets the side and the block as hex, and must print one line per extension, equal
    // to the Ext lines of the capture.
    std::string cmd =
        std::string(OVIK_PROBE_PATH) + " tls ext " + (c.Server ? "server " : "client ") + BinaryToHex(c.Block);
    EXPECT_EQ(ovik::test::RunTool(cmd), expected) << c.Name;
  }
}

}  // namespace
}  // namespace ovik

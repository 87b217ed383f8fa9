/*
 * Feeds raw hello extension blocks to TElSSLServer and checks what it settles from them: record
 * limit, MAC length, heartbeat permissions, session ticket and pre-shared keys, then the blocks it
 * writes back. Block and Ext assemble the wire bytes by hand, so parser and builder are held to
 * literal bytes. Parsing changes the connection's state, including the pending suite, so tests
 * that check MACLength select a suite before they parse. The last test takes its blocks from
 * captured hellos and compares the result with the values stored beside them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "net/tls/server/session_pool.h"
#include "net/tls/server/ssl_server.h"
#include "net/tls/tls_extension_hello.h"
#include "net/tls/tls_extension_legacy.h"
#include "net/tls/tls_extension_tls13.h"

namespace ovik {
namespace {

// Prefixes the joined extensions with their total size in two big-endian bytes: Block({Ext(1,
// {4})}) gives 0 5 0 1 0 1 4. The size is cut to 16 bits, so the extensions together must stay
// below 65536 bytes.
ByteArray Block(std::initializer_list<ByteArray> exts) {
  ByteArray body;
  for (const auto& e : exts) body.insert(body.end(), e.begin(), e.end());
  ByteArray out{uint8_t(body.size() >> 8), uint8_t(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
// Type and body size take two big-endian bytes each, so Ext(35, {9, 9}) gives 0 35 0 2 9 9.
ByteArray Ext(uint16_t type, const ByteArray& body) {
  ByteArray e{uint8_t(type >> 8), uint8_t(type), uint8_t(body.size() >> 8), uint8_t(body.size())};
  e.insert(e.end(), body.begin(), body.end());
  return e;
}

// The server answers with all of these switched on.
void OfferAll(TElSSLServer& s) {
  s.GetExtensions().GetMaxFragmentLength()->SetEnabled(true);
  s.GetExtensions().GetTruncatedHMAC()->SetEnabled(true);
  s.GetExtensions().GetHeartbeat()->SetEnabled(true);
  s.GetExtensions().GetHeartbeat()->SetMode(1);
}

TEST(SSLServerExtensions, ClientHelloSettings) {
  struct Case {
    const char* name;
    uint8_t suiteHi, suiteLo;
    ByteArray block;
    // Wire code n means 2^(8+n) bytes: code 1 gives 512 and code 4 gives 4096. 12000 is the limit
    // that stays when no length is agreed.
    int32_t recordLimit;
    // truncated_hmac cuts the 20 bytes of HMAC-SHA1 to 10. GCM authenticates without a separate
    // MAC, so its 0 must stay 0 and not become 10.
    uint8_t macLength;
    // The first flag follows the server's own mode 1, the second the client's: mode 2 asks to be
    // sent no requests, so only serverMaySend turns false.
    bool peerMaySend, serverMaySend;
  } cases[] = {
      {"none", 0x00, 0x2F, {}, 12000, 20, false, false},
      {"max_fragment_length 2^9", 0x00, 0x2F, Block({Ext(1, {1})}), 512, 20, false, false},
      {"max_fragment_length 2^12", 0x00, 0x2F, Block({Ext(1, {4})}), 4096, 20, false, false},
      {"truncated_hmac on a SHA-1 suite", 0x00, 0x2F, Block({Ext(4, {})}), 12000, 10, false, false},
      {"truncated_hmac on GCM", 0x00, 0x9C, Block({Ext(4, {})}), 12000, 0, false, false},
      {"heartbeat mode 1", 0x00, 0x2F, Block({Ext(15, {1})}), 12000, 20, true, true},
      {"heartbeat mode 2", 0x00, 0x2F, Block({Ext(15, {2})}), 12000, 20, true, false},
  };
  for (const auto& c : cases) {
    TElSSLServer s;
    OfferAll(s);
    // Has to come before the parse, which shortens the MACLength of the suite loaded here.
    ASSERT_TRUE(s.SelectSuite(c.suiteHi, c.suiteLo));
    s.ParseClientExtensions(c.block, tedClientHello);
    EXPECT_EQ(s.GetMaxFragment(), c.recordLimit) << c.name;
    EXPECT_EQ(s.GetPendingSuite().MACLength, c.macLength) << c.name;
    EXPECT_EQ(s.GetPeerMaySendHeartbeatRequests(), c.peerMaySend) << c.name;
    EXPECT_EQ(s.GetPeerAcceptsHeartbeatRequests(), c.serverMaySend) << c.name;
  }
  // Nothing follows when the server does not offer the extension.
  TElSSLServer quiet;
  quiet.SelectSuite(0x00, 0x2F);
  quiet.ParseClientExtensions(Block({Ext(1, {1}), Ext(4, {}), Ext(15, {1})}), tedClientHello);
  EXPECT_EQ(quiet.GetMaxFragment(), 12000);
  EXPECT_EQ(quiet.GetPendingSuite().MACLength, 20);
  EXPECT_FALSE(quiet.GetPeerMaySendHeartbeatRequests());
}

TEST(SSLServerExtensions, BadFramingRaises) {
  // In turn: a block size of 5 with three bytes behind it, an extension of type 1 announcing nine
  // body bytes with none left, and half of a size field.
  for (const ByteArray& bad : {ByteArray{0, 5, 0, 1, 0}, ByteArray{0, 4, 0, 1, 0, 9}, ByteArray{1}}) {
    TElSSLServer s;
    EXPECT_THROW(s.ParseClientExtensions(bad, tedClientHello), EElSSLError);
  }
}

TEST(SSLServerExtensions, EchoedMaxFragmentAndSessionTicket) {
  TElSSLServer s;
  TElSessionPool pool;
  s.SetSessionPool(&pool);
  OfferAll(s);
  s.GetExtensions().GetTruncatedHMAC()->SetEnabled(false);
  s.GetExtensions().GetHeartbeat()->SetEnabled(false);
  s.GetExtensions().SetUseSessionTicket(true);
  s.SelectSuite(0x00, 0x2F);
  s.ParseClientExtensions(Block({Ext(1, {2}), Ext(35, {9, 9})}), tedClientHello);
  EXPECT_EQ(s.GetMaxFragment(), 1024);
  EXPECT_EQ(s.GetReceivedSessionTicket(), (ByteArray{9, 9}));
  // Five bytes echo code 2 and four form an empty session_ticket, hence the block size of 9. The
  // client's ticket bytes 9 9 are kept but not sent back.
  EXPECT_EQ(s.TLS1BuildServerExtensions(), (ByteArray{0, 9, 0, 1, 0, 1, 2, 0, 35, 0, 0}));
  TElSSLServer none;
  // With nothing to answer the result has no bytes at all, not even a zero size field.
  EXPECT_TRUE(none.TLS1BuildServerExtensions().empty());
}

TEST(SSLServerExtensions, PreSharedKeysFromApplicationAndPool) {
  // identities: "ext" (age 0), "tkt" (age 5); binders of 32 bytes.
  ByteArray ids{0, 0x12, 0, 3, 'e', 'x', 't', 0, 0, 0, 0, 0, 3, 't', 'k', 't', 0, 0, 0, 5};
  // 0x42 is 66: two binders, each a length byte and 32 bytes. Their contents are filler, and no
  // expectation here depends on them.
  ByteArray binders{0, 0x42, 32};
  binders.resize(3 + 32, 0xAA);
  binders.push_back(32);
  binders.resize(binders.size() + 32, 0xBB);
  ByteArray body = ids;
  body.insert(body.end(), binders.begin(), binders.end());
  // TLS 1.3 requires pre_shared_key (41) to be the last extension of a ClientHello.
  const ByteArray block = Block({Ext(43, {2, 3, 4}), Ext(45, {1, 1}), Ext(41, body)});
  TElSessionPool pool;
  pool.AddTicket(nullptr, 600, 0, ByteArray{0}, ByteArray{'t', 'k', 't'}, ByteArray(32, 0x77), 0x7104, 1, "", false,
                 nullptr, false);
  TElSSLServer s;
  s.SetSessionPool(&pool);
  // Leaves the key empty for "tkt", so the 0x77 key expected for the second identity can come only
  // from the pool.
  s.OnKeyNeeded = [](TElSSLServer&, ByteSpan id, ByteArray& key, int32_t& suite) {
    if (id.size() == 3 && id[0] == 'e') key.assign(48, 0x55);
    // Names no suite, which leaves the 48-byte key to decide the hash of "ext".
    suite = -1;
  };
  s.ParseClientExtensions(block, tedClientHello);
  auto* psk = s.GetPeerExtensions().GetPreSharedKey();
  ASSERT_EQ(psk->GetIdentityCount(), 2);
  EXPECT_EQ(psk->GetIdentities(0)->GetKey(), SecureBytes(48, 0x55));
  EXPECT_FALSE(psk->GetIdentities(0)->Resumption);
  EXPECT_EQ(psk->GetIdentities(0)->HashAlgorithm, 0x7105);  // by key length
  EXPECT_EQ(psk->GetIdentities(1)->GetKey(), SecureBytes(32, 0x77));
  EXPECT_TRUE(psk->GetIdentities(1)->Resumption);
  EXPECT_EQ(psk->GetIdentities(1)->HashAlgorithm, 0x7104);
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

TEST(SSLServerExtensions, TLS13BlocksByMessage) {
  TElSSLServer s;
  for (auto d : {tedServerHello, tedEncryptedExtensions, tedCertificateRequest})
    EXPECT_TRUE(s.TLS13BuildExtensions(d).empty()) << int(d);
  // Accepted early data and the owner's protocol go to EncryptedExtensions
  // only, early_data first; an extension of no message is never written.
  s.GetExtensions().SetEarlyData(true);
  auto* alpn = s.GetExtensions().GetALPN();
  alpn->ProtocolNames().push_back(ByteArray{'h', '2'});
  alpn->SetEnabled(true);
  s.GetExtensions().SetOtherCount(1);
  s.GetExtensions().GetOtherExtensions(0)->SetExtensionType(0x1234);
  // The ALPN body is a list of 3 bytes: the name length 2, then "h2".
  EXPECT_EQ(s.TLS13BuildExtensions(tedEncryptedExtensions),
            Block({Ext(42, {}), Ext(16, {0, 3, 2, 'h', '2'})}));
  EXPECT_TRUE(s.TLS13BuildExtensions(tedServerHello).empty());
  EXPECT_TRUE(s.TLS13BuildExtensions(tedCertificateRequest).empty());
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

// client_hellos.txt: sections of one captured record each, with what
// tshark read in it (capture_hellos.py).
std::vector<std::map<std::string, std::string>> CapturedHellos() {
  // A file that cannot be opened yields an empty result, which the caller's count of sections
  // catches.
  std::ifstream f(std::string(OVIK_TEST_DATA_DIR) + "/net/tls/server/client_hellos.txt");
  std::vector<std::map<std::string, std::string>> out;
  std::string line;
  while (std::getline(f, line)) {
    if (line.size() > 2 && line.front() == '[') {
      out.emplace_back();
      out.back()["name"] = line.substr(1, line.size() - 2);
    } else if (const size_t eq = line.find(" = "); eq != std::string::npos && !out.empty()) {
      out.back()[line.substr(0, eq)] = line.substr(eq + 3);
    } else if (line.size() > 2 && line.back() == '=' && !out.empty()) {
      // A line such as "psk-identity =" has no blank after the sign, so the search for " = "
      // misses it. The key is stored with an empty value because the test reads it with at(),
      // which throws on a missing key.
      out.back()[line.substr(0, line.size() - 2)] = "";
    }
  }
  return out;
}

// The extension block of a record holding one whole ClientHello.
ByteArray HelloExtensions(const ByteArray& record) {
  // Record header, handshake header, version and random: p starts at 43, on the session id length.
  // With no session id, one suite and one compression method it moves on to 44, 48 and 50, where
  // the extension block's own size field begins.
  size_t p = 5 + 4 + 2 + 32;
  p += 1 + record.at(p);
  p += 2 + (size_t(record.at(p)) << 8 | record.at(p + 1));
  p += 1 + record.at(p);
  return ByteArray(record.begin() + ptrdiff_t(p), record.end());
}

TEST(SSLServerExtensions, CapturedHellosReadAsTsharkReadsThem) {
  const auto hellos = CapturedHellos();
  // Without this a missing or shortened data file would let the loop pass with little or nothing
  // checked.
  ASSERT_EQ(hellos.size(), 6u);
  for (const auto& h : hellos) {
    SCOPED_TRACE(h.at("name"));
    ByteArray record;
    ASSERT_TRUE(TryHexToBinary(h.at("record"), record));
    TElSSLServer s;
    s.GetExtensions().GetMaxFragmentLength()->SetEnabled(true);
    s.SelectSuite(0xC0, 0x2F);
    ASSERT_NO_THROW(s.ParseClientExtensions(HelloExtensions(record), tedClientHello));
    TElClientSSLExtensions& peer = s.GetPeerExtensions();
    // Every type tshark saw is on in the peer set, or kept as another one.
    std::istringstream types(h.at("types"));
    int32_t others = 0;
    for (int32_t type; types >> type;) {
      SCOPED_TRACE(type);
      if (TElCustomSSLExtension* member = peer.FindExtension(type, tedClientHello)) {
        EXPECT_TRUE(member->GetEnabled());
        continue;
      }
      ++others;
      bool kept = false;
      for (int32_t i = 0; i < peer.GetOtherCount(); ++i)
        kept = kept || peer.GetOtherExtensions(i)->GetExtensionType() == type;
      EXPECT_TRUE(kept);
    }
    // Equal counts also catch an extension kept by the server that the capture does not list.
    EXPECT_EQ(peer.GetOtherCount(), others);
    auto* sni = peer.GetServerName();
    // The first name is read only when the extension is on, since otherwise the list may be empty.
    EXPECT_EQ(sni->GetEnabled() ? sni->GetServerNames(0)->Name : "", h.at("server-name"));
    // tshark shows the wire code (1 = 512 bytes); the limit follows it.
    const std::string& mfl = h.at("max-fragment-length");
    // Code 1 gives 256 << 1 = 512, code 4 gives 4096.
    EXPECT_EQ(s.GetMaxFragment(), mfl.empty() ? 12000 : 256 << std::stoi(mfl));
    auto* psk = peer.GetPreSharedKey();
    EXPECT_EQ(psk->GetEnabled() ? BinaryToHexLower(psk->GetIdentities(0)->GetIdentity()) : "",
              h.at("psk-identity"));
  }
}

}  // namespace
}  // namespace ovik

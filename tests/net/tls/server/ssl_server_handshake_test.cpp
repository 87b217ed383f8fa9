// The server's TLS 1.2 and 1.3 handshakes against the project's own client and
// against scripted clients that skip, reorder or forge messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/front/key_material.h"
#include "crypto/pubkey/dh_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "crypto/random/random.h"
#include "net/tls/client/tls_client.h"
#include "net/tls/server/session_pool.h"
#include "net/tls/server/srp_credential_store.h"
#include "net/tls/server/ssl_server.h"
#include "net/tls/tls_extension_cert.h"
#include "net/tls/tls_extension_hello.h"
#include "net/tls/tls_extension_legacy.h"
#include "net/tls/tls_handshake_reader.h"
#include "net/tls/tls_keys.h"
#include "net/tls/tls_record_cipher.h"
#include "net/tls/tls_rsa_scheme.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "support/tls_server_certs.h"

namespace ovik {
namespace {

constexpr TSBVersions kTLS13 = TSBVersions(1 << sbTLS13);

using test::LoadServerCert;

ByteArray Message(uint8_t type, const ByteArray& body) {
  ByteArray m{type};
  HSPut24(m, body.size());
  m.insert(m.end(), body.begin(), body.end());
  return m;
}
ByteArray Record(uint8_t type, const ByteArray& body) {
  ByteArray r{type, 3, 3};
  HSPut16(r, body.size());
  r.insert(r.end(), body.begin(), body.end());
  return r;
}
void AddExtension(ByteArray& b, uint16_t type, const ByteArray& body) {
  HSPut16(b, type);
  HSPut16(b, body.size());
  b.insert(b.end(), body.begin(), body.end());
}

// A TLS 1.2 ClientHello offering one suite, x25519 and P-256, and the given schemes.
ByteArray ClientHello(uint16_t suite, const ByteArray& schemes = {0x08, 0x04, 0x04, 0x01, 0x04, 0x03}) {
  ByteArray b{3, 3};
  for (int i = 0; i < 32; ++i) b.push_back(uint8_t(i + 7));
  b.push_back(0);
  HSPut16(b, 2);
  HSPut16(b, suite);
  b.push_back(1);
  b.push_back(0);
  ByteArray ext;
  AddExtension(ext, 10, {0, 4, 0, 29, 0, 23});  // supported_groups: x25519, P-256
  AddExtension(ext, 11, {1, 0});         // ec_point_formats: uncompressed
  ByteArray sa;
  HSPut16(sa, schemes.size());
  sa.insert(sa.end(), schemes.begin(), schemes.end());
  AddExtension(ext, 13, sa);
  HSPut16(b, ext.size());
  b.insert(b.end(), ext.begin(), ext.end());
  return Record(22, Message(1, b));
}

// A hello record of ClientHello() that offers a session id to resume.
ByteArray WithSessionID(ByteArray hello, const ByteArray& id) {
  hello[5 + 4 + 2 + 32] = uint8_t(id.size());
  hello.insert(hello.begin() + 5 + 4 + 2 + 32 + 1, id.begin(), id.end());
  hello[3] = uint8_t((hello.size() - 5) >> 8);
  hello[4] = uint8_t(hello.size() - 5);
  hello[6] = uint8_t((hello.size() - 9) >> 16);
  hello[7] = uint8_t((hello.size() - 9) >> 8);
  hello[8] = uint8_t(hello.size() - 9);
  return hello;
}

struct TKeyShare {
  uint16_t Group;
  size_t Size;
};

// The base point of P-256, a valid public value.
ByteArray P256Generator() {
  ByteArray g;
  EXPECT_TRUE(TryHexToBinary("046B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
                             "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5", g));
  return g;
}

// A TLS 1.3 ClientHello: TLS_AES_128_GCM_SHA256, the given groups, key
// shares (random values of the given sizes, P-256 as its base point; none
// sends no key_share) and signature schemes (none: no signature_algorithms).
// The fields of a TLS 1.3 ClientHello before its extensions: random bytes
// counting up from First, no session id, TLS_AES_128_GCM_SHA256.
ByteArray HelloHead13(uint8_t First) {
  ByteArray b{3, 3};
  for (int i = 0; i < 32; ++i) b.push_back(uint8_t(i + First));
  b.insert(b.end(), {0, 0, 2, 0x13, 0x01, 1, 0});
  return b;
}

ByteArray ClientHello13(const std::vector<uint16_t>& groups, const std::vector<TKeyShare>& shares,
                        const std::vector<uint16_t>& schemes = {0x0804, 0x0403}, bool earlyData = false) {
  ByteArray b = HelloHead13(7);
  ByteArray ext, list;
  AddExtension(ext, 43, {2, 3, 4});
  for (uint16_t g : groups) HSPut16(list, g);
  ByteArray sg;
  HSPut16(sg, list.size());
  sg.insert(sg.end(), list.begin(), list.end());
  AddExtension(ext, 10, sg);
  list.clear();
  for (uint16_t s : schemes) HSPut16(list, s);
  ByteArray sa;
  HSPut16(sa, list.size());
  sa.insert(sa.end(), list.begin(), list.end());
  if (!schemes.empty()) AddExtension(ext, 13, sa);
  if (earlyData) AddExtension(ext, 42, {});
  if (!shares.empty()) {
    list.clear();
    for (const TKeyShare& k : shares) {
      HSPut16(list, k.Group);
      HSPut16(list, k.Size);
      ByteArray key(k.Size);
      RandomGenerate(key.data(), key.size());
      if (k.Group == 23 && k.Size == 65) key = P256Generator();
      list.insert(list.end(), key.begin(), key.end());
    }
    ByteArray ks;
    HSPut16(ks, list.size());
    ks.insert(ks.end(), list.begin(), list.end());
    AddExtension(ext, 51, ks);
  }
  HSPut16(b, ext.size());
  b.insert(b.end(), ext.begin(), ext.end());
  return Record(22, Message(1, b));
}

// A server connection fed from a byte queue; what it sends is kept.
struct TServerRun {
  TElSSLServer Server;
  TElMemoryCertStorage Certs;
  ByteArray In, Out;
  size_t InPos = 0;
  int32_t Error = 0;
  bool Established = false;
  ByteArray Data;

  explicit TServerRun(const std::string& stem = "server_rsa", TSBVersions versions = TSBVersions(1 << sbTLS12)) {
    Certs.Add(LoadServerCert(stem).get(), true);
    Server.SetCertStorage(&Certs);
    Server.SetVersions(versions);
    Server.OnReceive = [this](TElSSLClass&, void* b, int32_t max, int32_t& got) {
      got = int32_t(std::min<size_t>(size_t(max), In.size() - InPos));
      std::copy_n(In.begin() + ptrdiff_t(InPos), got, static_cast<uint8_t*>(b));
      InPos += size_t(got);
    };
    Server.OnSend = [this](TElSSLClass&, const void* b, int32_t n) {
      auto* p = static_cast<const uint8_t*>(b);
      Out.insert(Out.end(), p, p + n);
    };
    Server.OnError = [this](TElSSLClass&, int32_t code, bool fatal, bool) {
      if (fatal && Error == 0) Error = code;
    };
    Server.OnOpenConnection = [this](TElSSLClass&) { Established = true; };
    Server.OnData = [this](TElSSLClass&, const void* b, int32_t n) {
      auto* p = static_cast<const uint8_t*>(b);
      Data.insert(Data.end(), p, p + n);
    };
    Server.Open();
  }
  void Feed(const ByteArray& bytes) {
    In.insert(In.end(), bytes.begin(), bytes.end());
    while (InPos < In.size() && !Server.GetClosed()) Server.DataAvailable();
  }
  // Handshake types of the plaintext records sent so far, and the last alert.
  std::vector<uint8_t> HandshakeTypes() const {
    std::vector<uint8_t> types;
    for (size_t p = 0; p + 5 <= Out.size();) {
      const size_t n = size_t(Out[p + 3]) << 8 | Out[p + 4];
      if (Out[p] == 22)
        for (size_t m = p + 5; m + 4 <= p + 5 + n;) {
          types.push_back(Out[m]);
          m += 4 + (size_t(Out[m + 1]) << 16 | size_t(Out[m + 2]) << 8 | Out[m + 3]);
        }
      if (Out[p] == 20) break;  // protected from here on
      p += 5 + n;
    }
    return types;
  }
  int32_t LastAlert() const {
    if (Out.size() < 7 || Out[Out.size() - 7] != 21 || Out[Out.size() - 2] != 2) return -1;
    return Out.back();
  }
};

// The project's client against the server, bytes moved until both rest.
struct TPair {
  TServerRun S;
  TElSSLClient Client;
  ByteArray ToClient, ClientData;
  size_t Given = 0;
  std::vector<ByteArray> FromClient;
  int32_t ClientError = 0;

  explicit TPair(const std::string& stem, TElSessionPool* pool = nullptr,
                 TSBVersions versions = TSBVersions(1 << sbTLS12))
      : S(stem, versions) {
    S.Server.SetSessionPool(pool);
    Client.SetVersions(versions);
    Client.SetHostName("localhost");
    Client.OnSend = [this](TElSSLClass&, const void* b, int32_t n) {
      auto* p = static_cast<const uint8_t*>(b);
      FromClient.emplace_back(p, p + n);
    };
    Client.OnError = [this](TElSSLClass&, int32_t code, bool fatal, bool) {
      if (fatal && ClientError == 0) ClientError = code;
    };
    Client.OnData = [this](TElSSLClass&, const void* b, int32_t n) {
      auto* p = static_cast<const uint8_t*>(b);
      ClientData.insert(ClientData.end(), p, p + n);
    };
    // The server's certificates are made for the test: the client takes them as they come.
    Client.SetAutoValidateCertificates(false);
    Client.OnCertificateValidate = [](TElSSLClass&, TElX509Certificate*, TSBCertificateValidity& v,
                                      TSBCertificateValidityReason&) { v = cvOk; };
  }
  void Pump() {
    for (int round = 0; round < 50; ++round) {
      std::vector<ByteArray> pending;
      pending.swap(FromClient);
      for (const ByteArray& b : pending) S.Feed(b);
      const bool fresh = S.Out.size() > Given;
      if (fresh) {
        ByteArray chunk(S.Out.begin() + ptrdiff_t(Given), S.Out.end());
        Given = S.Out.size();
        Client.ProcessInput(chunk);
      }
      if (pending.empty() && !fresh && FromClient.empty()) return;
    }
  }
  void Run() {
    Client.Open();
    Pump();
  }
};

// Application data both ways, and the same exported keys on both sides.
void ExpectTrafficBothWays(TPair& p) {
  const std::string text = "ping through the server";
  p.Client.SendData(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  p.Pump();
  EXPECT_EQ(std::string(p.S.Data.begin(), p.S.Data.end()), text);
  p.S.Server.SendData("pong", 4);
  p.Pump();
  EXPECT_EQ(std::string(p.ClientData.begin(), p.ClientData.end()), "pong");
  ByteArray label{'E', 'X', 'P', 'E', 'R', 'I', 'M', 'E', 'N', 'T', 'A', 'L'};
  EXPECT_EQ(p.S.Server.ExportKeyMaterial(label, {}, 32), p.Client.ExportKeyMaterial(label, {}, 32));
}

int32_t SuiteIndex(uint8_t hi, uint8_t lo) { return FindCipherSuiteByCode(hi, lo)->Index; }

void OnlySuite(TElSSLClass& c, uint8_t hi, uint8_t lo) {
  for (int32_t i = 0; i < SB_SUITE_COUNT; ++i) c.SetCipherSuiteEnabled(i, false);
  c.SetCipherSuiteEnabled(SuiteIndex(hi, lo), true);
}

// Both sides name the same pre-shared key; the client takes the server's hint.
void ShareKey(TPair& p, const std::string& hint) {
  p.S.Server.GetExtensions().SetPreSharedIdentityHint(hint);
  p.S.Server.OnKeyNeeded = [](TElSSLServer&, ByteSpan id, ByteArray& key, int32_t&) {
    if (std::string(id.begin(), id.end()) == "client one") key.assign(32, 0x3C);
  };
  p.Client.OnKeyNeeded = [hint](TElSSLClient&, const std::string& seen, ByteArray& id, ByteArray& key, int32_t&) {
    EXPECT_EQ(seen, hint);
    const std::string name = "client one";
    id.assign(name.begin(), name.end());
    key.assign(32, 0x3C);
  };
}

TEST(SSLServerHandshake, ProjectClientCompletesEveryKeyExchange) {
  struct TCase {
    const char* Name;
    const char* Stem;
    uint8_t Hi, Lo;
    TSBVersions Versions;
    std::vector<uint8_t> Flight;  // the server's first flight
  } cases[] = {
      {"ECDHE_RSA AES-128-GCM", "server_rsa", 0xC0, 0x2F, 1 << sbTLS12, {2, 11, 12, 14}},
      {"ECDHE_ECDSA ChaCha20", "server_ec", 0xCC, 0xA9, 1 << sbTLS12, {2, 11, 12, 14}},
      {"RSA key transport AES-128-CBC-SHA", "server_rsa", 0x00, 0x2F, 1 << sbTLS12, {2, 11, 14}},
      {"DHE_RSA AES-128-GCM", "server_rsa", 0x00, 0x9E, 1 << sbTLS12, {2, 11, 12, 14}},
      {"DHE_RSA AES-256-CBC-SHA, TLS 1.0", "server_rsa", 0x00, 0x39, 1 << sbTLS1, {2, 11, 12, 14}},
      {"DHE_RSA AES-256-CBC-SHA256", "server_rsa", 0x00, 0x6B, 1 << sbTLS12, {2, 11, 12, 14}},
      {"DHE_RSA AES-128-CBC-SHA, TLS 1.1", "server_rsa", 0x00, 0x33, 1 << sbTLS11, {2, 11, 12, 14}},
      {"DHE_DSS AES-128-GCM", "server_dsa", 0x00, 0xA2, 1 << sbTLS12, {2, 11, 12, 14}},
      {"DHE_DSS AES-128-CBC-SHA, TLS 1.1", "server_dsa", 0x00, 0x32, 1 << sbTLS11, {2, 11, 12, 14}},
      {"DH_anon AES-128-GCM", "server_rsa", 0x00, 0xA6, 1 << sbTLS12, {2, 12, 14}},
      {"ECDH_anon AES-128-CBC-SHA", "server_rsa", 0xC0, 0x18, 1 << sbTLS12, {2, 12, 14}},
      {"PSK AES-128-GCM, no hint", "server_rsa", 0x00, 0xA8, 1 << sbTLS12, {2, 14}},
      {"PSK AES-128-GCM with a hint", "server_rsa", 0x00, 0xA8, 1 << sbTLS12, {2, 12, 14}},
      {"DHE_PSK AES-128-GCM", "server_rsa", 0x00, 0xAA, 1 << sbTLS12, {2, 12, 14}},
      {"ECDHE_PSK AES-128-CBC-SHA256", "server_rsa", 0xC0, 0x37, 1 << sbTLS12, {2, 12, 14}},
      {"RSA_PSK AES-128-GCM", "server_rsa", 0x00, 0xAC, 1 << sbTLS12, {2, 11, 12, 14}},
      {"ECDH_ECDSA AES-128-GCM", "server_ec", 0xC0, 0x2D, 1 << sbTLS12, {2, 11, 14}},
      {"ECDH_RSA AES-256-CBC-SHA, TLS 1.0", "server_ecdh_rsa", 0xC0, 0x0F, 1 << sbTLS1, {2, 11, 14}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPair p(c.Stem, nullptr, c.Versions);
    OnlySuite(p.Client, c.Hi, c.Lo);
    OnlySuite(p.S.Server, c.Hi, c.Lo);
    ShareKey(p, std::string(c.Name).find("with a hint") != std::string::npos ? "the hint" : "");
    p.Run();
    ASSERT_TRUE(p.S.Established);
    EXPECT_EQ(p.ClientError, 0);
    EXPECT_EQ(p.S.Server.GetCipherSuite().CodeByte2, c.Lo);
    EXPECT_EQ(p.S.HandshakeTypes(), c.Flight);
    ExpectTrafficBothWays(p);
  }
}

// The owner may change the extended master secret answer while extensions
// are prepared; the keys follow what the ServerHello says.
TEST(SSLServerHandshake, ExtendedMasterSecretFollowsTheAnnouncement) {
  for (const bool clientOffers : {true, false}) {
    for (const bool ownerWants : {true, false}) {
      SCOPED_TRACE(std::string(clientOffers ? "offered" : "not offered") + (ownerWants ? ", on" : ", off"));
      TPair p("server_rsa");
      p.Client.SetUseExtendedMasterSecret(clientOffers);
      p.S.Server.OnExtensionsPrepared = [&p, ownerWants](TElSSLClass&, uint8_t) {
        p.S.Server.GetExtensions().GetExtendedMasterSecret()->SetEnabled(ownerWants);
      };
      p.Run();
      ASSERT_TRUE(p.S.Established);
      EXPECT_EQ(p.ClientError, 0);
      EXPECT_EQ(p.S.Server.GetExtensions().GetExtendedMasterSecret()->GetEnabled(), clientOffers && ownerWants);
      ExpectTrafficBothWays(p);
    }
  }
}

TEST(SSLServerHandshake, EveryEphemeralHandshakeGetsAFreshKey) {
  // The ServerKeyExchange of a new handshake with one suite.
  auto keyExchange = [](const char* stem, uint8_t hi, uint8_t lo) {
    TPair p(stem);
    OnlySuite(p.Client, hi, lo);
    p.Run();
    EXPECT_TRUE(p.S.Established);
    return p.S.Server.GetLastServerKeyExchange();
  };
  // Two handshakes to an EC-certificate server: different ephemeral points,
  // neither of them the certificate's own key.
  ByteArray points[2];
  for (ByteArray& point : points) {
    const ByteArray ske = keyExchange("server_ec", 0xC0, 0x2B);
    ASSERT_GT(ske.size(), 4u);
    point.assign(ske.begin() + 4, ske.begin() + 4 + ske[3]);
  }
  EXPECT_NE(points[0], points[1]);
  const auto cert = LoadServerCert("server_ec");
  const ByteSpan der = cert->GetCertificateBytes();
  const ByteArray certDer(der.begin(), der.end());
  for (const ByteArray& point : points)
    EXPECT_EQ(std::search(certDer.begin(), certDer.end(), point.begin() + 1, point.end()), certDer.end());
  // DHE likewise: ffdhe2048 p (2 + 256 bytes), g (2 + 1), then Ys.
  ByteArray ys[2];
  for (ByteArray& y : ys) {
    const ByteArray ske = keyExchange("server_rsa", 0x00, 0x9E);
    ASSERT_GT(ske.size(), 263u + 256u);
    y.assign(ske.begin() + 263, ske.begin() + 263 + 256);
  }
  EXPECT_NE(ys[0], ys[1]);
}

TEST(SSLServerHandshake, DHEGroupWithoutClientGroupsFollowsTheProcessLength) {
  // A client naming no finite-field group gets the group of the process-wide
  // key length: p's length leads the ServerKeyExchange.
  struct Case {
    int32_t bits;
    size_t pBytes;
  };
  for (const Case& c : {Case{3072, 384}, Case{4000, 512}, Case{1024, 256}, Case{20000, 1024}, Case{2048, 256}}) {
    SetServerDHKeyLength(c.bits);
    TPair p("server_rsa");
    OnlySuite(p.Client, 0x00, 0x9E);
    p.Run();
    EXPECT_TRUE(p.S.Established) << c.bits;
    const ByteArray ske = p.S.Server.GetLastServerKeyExchange();
    ASSERT_GT(ske.size(), 2u);
    EXPECT_EQ(size_t(ske[0]) << 8 | ske[1], c.pBytes) << c.bits;
  }
  SetServerDHKeyLength(2048);
}

TEST(SSLServerHandshake, DHEMinimumSizeGrowsTheSharedGroup) {
  // A connection that needs a larger group than the process holds has it
  // prepared; later connections share it. A client's own group below the
  // minimum is passed over.
  SetServerDHKeyLength(2048);
  struct Case {
    int32_t minBits;
    bool clientNamesFFDHE2048;
    size_t pBytes;
    int32_t held;
  };
  for (const Case& c : {Case{0, false, 256, 2048}, Case{3072, false, 384, 3072}, Case{0, false, 384, 3072},
                        Case{2500, false, 384, 3072}, Case{0, true, 256, 3072}, Case{4096, true, 512, 4096},
                        Case{2048, false, 512, 4096}}) {
    SCOPED_TRACE(c.minBits);
    // The scripted hello names x25519 and P-256; x25519 becomes ffdhe2048.
    ByteArray hello = ClientHello(0x009E);
    if (c.clientNamesFFDHE2048) {
      const uint8_t x25519[] = {0, 4, 0, 29};
      auto at = std::search(hello.begin(), hello.end(), std::begin(x25519), std::end(x25519));
      ASSERT_NE(at, hello.end());
      at[2] = 1;
      at[3] = 0;
    }
    TServerRun s;
    s.Server.SetMinDHKeyBits(c.minBits);
    s.Feed(hello);
    ASSERT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 12, 14}));
    const ByteArray ske = s.Server.GetLastServerKeyExchange();
    ASSERT_GT(ske.size(), 2u);
    EXPECT_EQ(size_t(ske[0]) << 8 | ske[1], c.pBytes);
    EXPECT_EQ(GetSSLServerEnvironment().GetDHKeySize(), c.held);
  }
  SetServerDHKeyLength(2048);
  EXPECT_EQ(GetSSLServerEnvironment().GetDHKeySize(), 2048);
}

TEST(SSLServerHandshake, ConnectionDetailsOfEachExchange) {
  struct TCase {
    const char* Stem;
    uint8_t Hi, Lo;
    TSBVersions Versions;
    TSBKeyExchangeAlgorithm KeyExchange;
    TSBSignatureAlgorithm Signature;
    int32_t KeyExchangeBits;
    bool PFS;
    int32_t Group;
  } cases[] = {
      {"server_rsa", 0x00, 0x2F, 1 << sbTLS12, kaRSA, saAnonymous, 2048, false, 0},
      {"server_rsa", 0xC0, 0x2F, 1 << sbTLS12, kaECDHE_RSA, saRSA, 256, true, SB_GROUP_SECP256R1},
      {"server_rsa", 0x00, 0x9E, 1 << sbTLS12, kaDHE, saRSA, 2048, true, SB_GROUP_FFDHE2048},
      {"server_ec", 0x13, 0x01, kTLS13, kaECDHE_ECDSA, saECDSA, 256, true, SB_GROUP_SECP256R1},
      {"server_rsa", 0x13, 0x02, kTLS13, kaECDHE_RSA, saRSA, 256, true, SB_GROUP_SECP256R1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Lo));
    TPair p(c.Stem, nullptr, c.Versions);
    OnlySuite(p.Client, c.Hi, c.Lo);
    p.Run();
    ASSERT_TRUE(p.S.Established);
    const TElSSLConnectionInfo& info = *p.S.Server.GetConnectionInfo();
    EXPECT_EQ(info.KeyExchangeAlgorithm, c.KeyExchange);
    EXPECT_EQ(info.SignatureAlgorithm, c.Signature);
    EXPECT_EQ(info.KeyExchangeKeyBits, c.KeyExchangeBits);
    EXPECT_EQ(info.PFSCipher, c.PFS);
    EXPECT_EQ(info.NamedGroup, c.Group);
    EXPECT_TRUE(info.ServerAuthenticated());
  }
}

TEST(SSLServerHandshake, ExportSuitesNeverAgreed) {
  // Switched on at the server and the only suite offered: no suite to
  // agree, insufficient_security.
  for (uint16_t suite : {0x0003, 0x0008, 0x0014}) {
    SCOPED_TRACE(suite);
    TServerRun s;
    s.Server.SetCipherSuiteEnabled(FindCipherSuiteByCode(uint8_t(suite >> 8), uint8_t(suite))->Index, true);
    s.Feed(ClientHello(suite));
    EXPECT_EQ(s.LastAlert(), 71);
    EXPECT_FALSE(s.Established);
  }
}

TEST(SSLServerHandshake, TLS13ProtocolChosenByTheOwnerReachesTheClient) {
  // The owner picks the protocol once it has seen the client's list; on
  // TLS 1.3 the answer travels in EncryptedExtensions.
  TPair p("server_ec", nullptr, kTLS13);
  const ByteArray h2{'h', '2'}, http11{'h', 't', 't', 'p', '/', '1', '.', '1'};
  p.Client.GetExtensions()->GetALPN()->ProtocolNames() = {h2, http11};
  p.Client.GetExtensions()->GetALPN()->SetEnabled(true);
  TElSSLServer& server = p.S.Server;
  server.OnExtensionsReceived = [&server](TElSSLClass&, uint8_t) {
    auto* offered = server.GetPeerExtensions().GetALPN();
    if (!offered->GetEnabled() || offered->ProtocolNames().empty()) return;
    auto* chosen = server.GetExtensions().GetALPN();
    chosen->ProtocolNames() = {offered->ProtocolNames().back()};
    chosen->SetEnabled(true);
  };
  p.Run();
  ASSERT_TRUE(p.S.Established);
  auto* answer = p.Client.GetPeerExtensions()->GetALPN();
  ASSERT_TRUE(answer->GetEnabled());
  EXPECT_EQ(answer->ProtocolNames(), TElByteArrayList{http11});
}

TEST(SSLServerHandshake, KeyShareOfWrongFormRefused) {
  // After a valid hello, ClientKeyExchange with a 31-byte or an all-zero
  // x25519 value: illegal_parameter, nothing established.
  for (size_t size : {31u, 32u, 33u}) {
    SCOPED_TRACE(size);
    TServerRun s;
    s.Feed(ClientHello(0xC02F));
    ASSERT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 12, 14}));
    ByteArray cke{uint8_t(size)};
    cke.resize(1 + size, 0);
    s.Feed(Record(22, Message(16, cke)));
    EXPECT_EQ(s.LastAlert(), 47);
    EXPECT_FALSE(s.Established);
  }
}

TEST(SSLServerHandshake, SRPUsersAndPasswords) {
  TElSRPCredentialStore store;
  store.AddUser("alice", "password123");
  struct TCase {
    const char* Name;
    uint8_t Lo;
    const char* User;
    const char* Password;
    bool Established;
    std::vector<uint8_t> Flight;
  } cases[] = {
      {"SRP_SHA_AES128_SHA", 0x1D, "alice", "password123", true, {2, 12, 14}},
      {"SRP_SHA_RSA_AES128_SHA", 0x1E, "alice", "password123", true, {2, 11, 12, 14}},
      {"wrong password", 0x1D, "alice", "password124", false, {2, 12, 14}},
      // An unknown user gets parameters of the same form and fails alike.
      {"unknown user", 0x1D, "bob", "password123", false, {2, 12, 14}},
  };
  ByteArray bobSalt;
  for (int round = 0; round < 2; ++round)
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      TPair p("server_rsa");
      p.S.Server.SetSRPCredentialStore(&store);
      OnlySuite(p.Client, 0xC0, c.Lo);
      OnlySuite(p.S.Server, 0xC0, c.Lo);
      p.Client.SetSRPUsername(c.User);
      p.Client.SetSRPPassword(c.Password);
      p.Run();
      EXPECT_EQ(p.S.Established, c.Established);
      EXPECT_EQ(p.S.HandshakeTypes(), c.Flight);
      if (c.Established) ExpectTrafficBothWays(p);
      if (std::string(c.User) == "bob") {
        // N (2 + 256), g (2 + 1), then the salt: the same on every try.
        const ByteArray& ske = p.S.Server.GetLastServerKeyExchange();
        ASSERT_GT(ske.size(), 261u + 17u);
        const ByteArray salt(ske.begin() + 261, ske.begin() + 261 + 1 + ske[261]);
        if (round == 0) bobSalt = salt;
        EXPECT_EQ(salt, bobSalt);
        EXPECT_EQ(salt.size(), 17u);
      }
    }
}

TEST(SSLServerHandshake, ClientDHValueOutsideTheGroupRefused) {
  // Yc must lie in 2 .. p-2 of the group sent (ffdhe2048 for a client
  // without RFC 7919 groups); a value without its leading zeros is fine.
  const ByteArray p = GetFFDHEPrime(SB_GROUP_FFDHE2048);
  ByteArray pMinusOne = p;
  pMinusOne.back() -= 1;
  struct TCase {
    const char* Name;
    ByteArray Y;
    int32_t Alert;
  } cases[] = {
      {"0", {0}, 47},       {"1", {1}, 47},           {"1 with leading zeros", ByteArray(256, 0), 47},
      {"p - 1", pMinusOne, 47}, {"p", p, 47},          {"2^2048 - 1", ByteArray(256, 0xFF), 47},
      {"above 2048 bits", ByteArray(257, 0xFF), 47}, {"2, short form", {2}, -1},
  };
  cases[2].Y.back() = 1;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerRun s;
    s.Feed(ClientHello(0x009E));
    ASSERT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 12, 14}));
    ByteArray cke;
    HSPut16(cke, c.Y.size());
    cke.insert(cke.end(), c.Y.begin(), c.Y.end());
    s.Feed(Record(22, Message(16, cke)));
    EXPECT_EQ(s.LastAlert(), c.Alert);
    EXPECT_FALSE(s.Established);
  }
}

TEST(SSLServerHandshake, PSKAndAnonymousSuitesChecked) {
  const uint16_t psk = 0x00A8, dhAnon = 0x00A6;
  // An identity the owner does not know: unknown_psk_identity.
  TServerRun s;
  OnlySuite(s.Server, 0x00, 0xA8);
  s.Server.OnKeyNeeded = [](TElSSLServer&, ByteSpan, ByteArray&, int32_t&) {};
  s.Feed(ClientHello(psk));
  ASSERT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 14}));
  s.Feed(Record(22, Message(16, {0, 3, 'w', 'h', 'o'})));
  EXPECT_EQ(s.LastAlert(), 115);
  // Without a key handler PSK suites are never chosen, and a server that
  // asks for client certificates takes no suite without its own.
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    TServerRun t;
    OnlySuite(t.Server, 0x00, c == 0 ? 0xA8 : 0xA6);
    if (c == 1) t.Server.SetClientAuthentication(true);
    if (c == 2) {
      t.Server.SetClientAuthentication(true);
      OnlySuite(t.Server, 0x00, 0xA8);
      t.Server.OnKeyNeeded = [](TElSSLServer&, ByteSpan, ByteArray& key, int32_t&) { key.assign(16, 1); };
    }
    t.Feed(ClientHello(c == 1 ? dhAnon : psk));
    EXPECT_EQ(t.LastAlert(), 71);
  }
}

TEST(SSLServerHandshake, MessagesOutOfOrderAreUnexpected) {
  struct TCase {
    const char* Name;
    bool ClientAuth;
    std::vector<ByteArray> After;  // records after the hello
  } cases[] = {
      {"application data before Finished", false, {Record(23, {'G', 'E', 'T'})}},
      {"Finished before ClientKeyExchange", false, {Record(22, Message(20, ByteArray(12, 0)))}},
      {"ChangeCipherSpec before ClientKeyExchange", false, {Record(20, {1})}},
      {"a second ClientHello", false, {ClientHello(0xC02F)}},
      {"ClientKeyExchange where Certificate is due", true, {Record(22, Message(16, ByteArray(33, 9)))}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerRun s;
    s.Server.SetClientAuthentication(c.ClientAuth);
    s.Feed(ClientHello(0xC02F));
    for (const ByteArray& r : c.After) s.Feed(r);
    EXPECT_EQ(s.LastAlert(), 10);
    EXPECT_FALSE(s.Established);
    EXPECT_TRUE(s.Data.empty());
  }
}

TEST(SSLServerHandshake, ClientCertificateNeedsItsVerify) {
  // Certificate, then ClientKeyExchange and ChangeCipherSpec without a
  // CertificateVerify: unexpected_message, the client never counts as
  // authenticated.
  TServerRun s;
  s.Server.SetClientAuthentication(true);
  s.Server.OnCertificateValidate = [](TElSSLClass&, TElX509Certificate*, TSBCertificateValidity& v,
                                      TSBCertificateValidityReason&) { v = cvOk; };
  s.Feed(ClientHello(0xC02F));
  EXPECT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 12, 13, 14}));
  auto cert = LoadServerCert("server_ec");
  const ByteArray der(cert->GetCertificateBytes().begin(), cert->GetCertificateBytes().end());
  ByteArray list;
  HSPut24(list, der.size());
  list.insert(list.end(), der.begin(), der.end());
  ByteArray body;
  HSPut24(body, list.size());
  body.insert(body.end(), list.begin(), list.end());
  s.Feed(Record(22, Message(11, body)));
  ByteArray cke{32};
  for (int i = 0; i < 32; ++i) cke.push_back(uint8_t(9 + i));
  s.Feed(Record(22, Message(16, cke)));
  EXPECT_EQ(s.LastAlert(), -1);
  s.Feed(Record(20, {1}));
  EXPECT_EQ(s.LastAlert(), 10);
  EXPECT_FALSE(s.Established);
}

TEST(SSLServerHandshake, FailedSignatureSendsNoKeyExchange) {
  for (const char* stem : {"server_rsa", "server_ec", "server_dsa"}) {
    SCOPED_TRACE(stem);
    TServerRun s(stem);
    s.Server.GetRemoteSigningParams().SigningCertIndex = 0;
    s.Server.OnRemoteSign = [](TElSSLClass&, TElPublicKeyMaterial*, TElPublicKeyCrypto*, ByteSpan, ByteArray& sig) {
      sig.clear();
    };
    const std::string kind = stem;
    if (kind == "server_dsa") s.Feed(ClientHello(0x00A2, {0x04, 0x02}));
    else s.Feed(ClientHello(kind == "server_ec" ? 0xC02B : 0xC02F));
    EXPECT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 11}));
    EXPECT_EQ(s.LastAlert(), 80);
  }
}

// A certificate whose key is held outside is chosen only as the remote-signing
// one, and what the outside signer answers goes out only when it verifies.
TEST(SSLServerHandshake, RemoteKeySignsAndItsAnswerIsChecked) {
  enum TAnswer { aNotRemote, aGood, aWrong };
  for (TAnswer answer : {aNotRemote, aGood, aWrong}) {
    SCOPED_TRACE(int(answer));
    TServerRun s;
    std::shared_ptr<TElX509Certificate> keyed = LoadServerCert("server_rsa");
    TElX509Certificate bare;
    bare.LoadFromBuffer(keyed->GetCertificateBytes());
    ASSERT_FALSE(bare.GetPrivateKeyExists());
    s.Certs.Clear();
    s.Certs.Add(&bare, true);
    int asked = 0;
    if (answer != aNotRemote) {
      s.Server.GetRemoteSigningParams().SigningCertIndex = 0;
      s.Server.OnRemoteSign = [&](TElSSLClass&, TElPublicKeyMaterial*, TElPublicKeyCrypto* crypto, ByteSpan input,
                                  ByteArray& sig) {
        ++asked;
        crypto->SetKeyMaterial(keyed->GetKeyMaterial());
        sig = crypto->SignDetachedBytes(input);
        if (answer == aWrong) sig.back() ^= 1;
      };
    }
    s.Feed(ClientHello(0xC02F));
    if (answer == aGood) {
      EXPECT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 12, 14}));
      EXPECT_EQ(s.LastAlert(), -1);
    } else {
      EXPECT_EQ(s.HandshakeTypes().size(), answer == aNotRemote ? 0u : 2u);
      EXPECT_NE(s.LastAlert(), -1);
    }
    EXPECT_EQ(asked, answer == aNotRemote ? 0 : 1);
  }
}

TEST(SSLServerHandshake, SchemesAndSuitesOnlyFromTheOffer) {
  // An RSA server and a client offering only ECDSA schemes: no ECDHE_RSA
  // signature can be made, so no suite is chosen.
  TServerRun s;
  s.Feed(ClientHello(0xC02F, {0x04, 0x03}));
  EXPECT_EQ(s.LastAlert(), 71);
  // Ties in priority go to the client's first; the client's scheme list
  // decides the signature.
  TServerRun t;
  t.Feed(ClientHello(0xC02F, {0x04, 0x01}));
  ASSERT_EQ(t.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 12, 14}));
  EXPECT_EQ(t.Server.GetLastServerKeyExchange()[4 + 32], 0x04);
  EXPECT_EQ(t.Server.GetLastServerKeyExchange()[4 + 32 + 1], 0x01);
}

TEST(SSLServerHandshake13, ProjectClientCompletesWithEitherCertificate) {
  for (const char* stem : {"server_rsa", "server_ec"}) {
    SCOPED_TRACE(stem);
    TPair p(stem, nullptr, kTLS13);
    p.Run();
    ASSERT_TRUE(p.S.Established);
    EXPECT_EQ(p.ClientError, 0);
    EXPECT_EQ(p.S.Server.GetVersion(), sbTLS13);
    ExpectTrafficBothWays(p);
  }
}

TEST(SSLServerHandshake13, KeySharesAndSchemesChecked) {
  struct TCase {
    const char* Name;
    ByteArray Hello;
    int32_t Alert;
  } cases[] = {
      {"no key_share", ClientHello13({29}, {}), 109},
      {"share of a group not in supported_groups", ClientHello13({23}, {{29, 32}}), 47},
      {"two shares of one group", ClientHello13({29}, {{29, 32}, {29, 32}}), 47},
      {"x25519 share of 31 bytes", ClientHello13({29}, {{29, 31}}), 47},
      {"P-256 share of 64 bytes", ClientHello13({23}, {{23, 64}}), 47},
      // No group the server can key with: never a handshake without (EC)DHE.
      {"only an unusable group", ClientHello13({30}, {{30, 56}}), 40},
      // An RSA key signs TLS 1.3 only with PSS.
      {"RSA certificate, PKCS#1 and ECDSA schemes only", ClientHello13({29}, {{29, 32}}, {0x0401, 0x0403}), 40},
      {"no signature_algorithms", ClientHello13({29}, {{29, 32}}, {}), 109},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerRun s("server_rsa", kTLS13);
    s.Feed(c.Hello);
    EXPECT_EQ(s.LastAlert(), c.Alert);
    EXPECT_TRUE(s.HandshakeTypes().empty());
  }
  TServerRun ok("server_rsa", kTLS13);
  ok.Feed(ClientHello13({23, 29}, {{23, 65}, {29, 32}}));
  EXPECT_EQ(ok.HandshakeTypes(), std::vector<uint8_t>{2});
  EXPECT_EQ(ok.Server.GetNamedGroup(), 23);  // the client's first usable share
}

// The finite-field groups key TLS 1.3 handshakes too: a share of the
// prime's length with 1 < Y < p - 1 is taken, anything else is refused,
// and a server that switched the group off does not use it.
TEST(SSLServerHandshake13, FiniteFieldKeyShares) {
  const ByteArray p = GetFFDHEPrime(SB_GROUP_FFDHE2048);
  ByteArray one(p.size(), 0), two(p.size(), 0), pMinus1 = p;
  one.back() = 1;
  two.back() = 2;
  pMinus1.back() ^= 1;
  const struct {
    const char* Name;
    ByteArray Y;
    bool Enabled;
    int32_t Alert;
  } cases[] = {
      {"Y = 2", two, true, -1},
      {"Y = 1", one, true, 47},
      {"Y = p - 1", pMinus1, true, 47},
      {"Y = p", p, true, 47},
      {"group switched off", two, false, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The key is the last field of the hello.
    ByteArray hello = ClientHello13({256}, {{256, p.size()}});
    std::copy(c.Y.begin(), c.Y.end(), hello.end() - ptrdiff_t(p.size()));
    TServerRun s("server_rsa", kTLS13);
    if (!c.Enabled) s.Server.SetCurveEnabled(SB_GROUP_FFDHE2048, false);
    s.Feed(hello);
    EXPECT_EQ(s.LastAlert(), c.Alert);
    if (c.Alert != -1) continue;
    EXPECT_EQ(s.Error, 0);
    EXPECT_EQ(s.HandshakeTypes(), std::vector<uint8_t>{2});
    EXPECT_EQ(s.Server.GetNamedGroup(), SB_GROUP_FFDHE2048);
    // The server's share in ServerHello: the group and a value as long as p.
    ByteArray entry{1, 0, uint8_t(p.size() >> 8), uint8_t(p.size())};
    EXPECT_NE(std::search(s.Out.begin(), s.Out.end(), entry.begin(), entry.end()), s.Out.end());
  }
}

TEST(SSLServerHandshake13, RetryAsksOnceForAShare) {
  // The client lists P-256 but sends only an x25519 share to a server
  // without x25519: HelloRetryRequest for P-256; a second hello that still
  // lacks that share is refused, one with it gets the ServerHello.
  const ByteArray retryRandom = [] {
    ByteArray r;
    TryHexToBinary("CF21AD74E59A6111BE1D8C021E65B891C2A211167ABB8C5E079E09E2C8A8339C", r);
    return r;
  }();
  for (bool withShare : {false, true}) {
    SCOPED_TRACE(withShare);
    TServerRun s("server_ec", kTLS13);
    s.Server.SetCurveEnabled(29, false);
    s.Feed(ClientHello13({29, 23}, {{29, 32}}));
    ASSERT_EQ(s.HandshakeTypes(), std::vector<uint8_t>{2});
    EXPECT_EQ(ByteArray(s.Out.begin() + 11, s.Out.begin() + 43), retryRandom);
    const size_t before = s.Out.size();
    s.Feed(Record(20, {1}));  // compatibility ChangeCipherSpec, ignored
    EXPECT_EQ(s.Out.size(), before);
    s.Feed(ClientHello13({29, 23}, withShare ? std::vector<TKeyShare>{{23, 65}} : std::vector<TKeyShare>{{29, 32}}));
    if (withShare) {
      EXPECT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 2}));
      EXPECT_EQ(s.Server.GetNamedGroup(), 23);
      EXPECT_EQ(s.Error, 0);
    } else {
      EXPECT_EQ(s.LastAlert(), 47);
    }
  }
  // 0-RTT data the client sent before the retry reached it is skipped, up
  // to 16 KiB; it never reaches the owner.
  TServerRun s("server_ec", kTLS13);
  s.Server.SetCurveEnabled(29, false);
  s.Feed(ClientHello13({29, 23}, {{29, 32}}, {0x0403}, true));
  s.Feed(Record(23, ByteArray(16000, 0x5A)));
  EXPECT_EQ(s.Error, 0);
  s.Feed(ClientHello13({29, 23}, {{23, 65}}));
  EXPECT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 2}));
  EXPECT_EQ(s.Error, 0);
  TServerRun flood("server_ec", kTLS13);
  flood.Server.SetCurveEnabled(29, false);
  flood.Feed(ClientHello13({29, 23}, {{29, 32}}, {0x0403}, true));
  flood.Feed(Record(23, ByteArray(16000, 0x5A)));
  flood.Feed(Record(23, ByteArray(1000, 0x5A)));
  EXPECT_EQ(flood.Error, 75777);
  EXPECT_TRUE(s.Data.empty() && flood.Data.empty());
}

TEST(SSLServerHandshake13, EarlyDataIsNeverTaken) {
  // 0-RTT records the server did not accept are skipped up to 16 KiB, then
  // the connection ends with bad_record_mac; 1 MB of them never gets in.
  for (bool offered : {false, true}) {
    SCOPED_TRACE(offered);
    TServerRun s("server_ec", kTLS13);
    s.Feed(ClientHello13({29}, {{29, 32}}, {0x0403}, offered));
    ASSERT_EQ(s.HandshakeTypes(), std::vector<uint8_t>{2});
    size_t sent = 0, accepted = 0;
    while (sent < (1u << 20) && !s.Server.GetClosed()) {
      const size_t before = s.Out.size();
      s.Feed(Record(23, ByteArray(4096, 0x5A)));
      sent += 4096;
      if (s.Out.size() == before) accepted += 4096;
    }
    EXPECT_TRUE(s.Server.GetClosed());
    EXPECT_EQ(s.Error, 75778);  // bad_record_mac
    EXPECT_EQ(accepted, offered ? 16384u : 0u);
    EXPECT_TRUE(s.Data.empty());
  }
}

// 0-RTT data from a scripted client that resumes a ticket put into the
// pool by the test: the ClientHello with its binder, then records under
// the client's early traffic key.
struct TEarlyClient {
  TSSLSuiteParams Suite;
  int32_t Hash = 0;
  ByteArray Key = ByteArray(32, 0x42), Identity{'t', 'i', 'c', 'k', 'e', 't'}, Hello;
  TElTLSRecordCipher Early;

  TEarlyClient() {
    EXPECT_TRUE(FindSuiteParamsByCode(0x13, 0x01, Suite));
    Hash = SuiteHash(Suite);
  }
  void Store(TElSessionPool& pool, bool allowsEarlyData) {
    pool.AddTicket(nullptr, 7200, 0, ByteArray(32, 1), Identity, Key, Hash, uint8_t(Suite.SuiteIndex), "",
                   allowsEarlyData, nullptr, false);
  }
  ByteArray HelloRecord() {
    ByteArray b = HelloHead13(3);
    ByteArray ext, share{0, 36, 0, 29, 0, 32};
    for (int i = 0; i < 32; ++i) share.push_back(uint8_t(0x10 + i));
    AddExtension(ext, 43, {2, 3, 4});
    AddExtension(ext, 10, {0, 2, 0, 29});
    AddExtension(ext, 13, {0, 2, 4, 3});
    AddExtension(ext, 51, share);
    AddExtension(ext, 45, {1, 1});
    AddExtension(ext, 42, {});
    ByteArray psk, ids;
    HSPut16(ids, Identity.size());
    ids.insert(ids.end(), Identity.begin(), Identity.end());
    ids.insert(ids.end(), {0, 0, 0, 9});  // obfuscated age
    HSPut16(psk, ids.size());
    psk.insert(psk.end(), ids.begin(), ids.end());
    psk.insert(psk.end(), {0, 33, 32});
    psk.insert(psk.end(), 32, 0);  // the binder, below
    AddExtension(ext, 41, psk);
    HSPut16(b, ext.size());
    b.insert(b.end(), ext.begin(), ext.end());
    Hello = Message(1, b);
    const ByteSpan truncated = ByteSpan(Hello).first(Hello.size() - 35);
    const ByteArray binder = TLS13Binder(Hash, Key, true, TElHashFunction::Hash(Hash, truncated.data(),
                                                                                int32_t(truncated.size())));
    std::copy(binder.begin(), binder.end(), Hello.end() - 32);
    const ByteArray secret =
        TElSSLClass::DeriveSecret(Hash, TElSSLClass::TLS13CalculateSecret(0, Hash, Key, {}), "c e traffic", Hello);
    const TSSLTrafficKeys k = TLS13TrafficKeys(Suite, secret);
    Early.SetTLS13Keys(Suite, k.Key, k.IV, true);
    return Record(22, Hello);
  }
  ByteArray Protected(uint8_t type, const ByteArray& plain) {
    ByteArray r(5 + Early.GetPrefixSize() + plain.size() + Early.GetMaxSuffixSize());
    r[0] = type;
    r[1] = 3;
    r[2] = 3;
    std::copy(plain.begin(), plain.end(), r.begin() + ptrdiff_t(5 + Early.GetPrefixSize()));
    r.resize(Early.Protect(r.data(), plain.size()));
    return r;
  }
};

TEST(SSLServerHandshake13, EarlyDataOnlyFromATicketThatAllowsIt) {
  struct TCase {
    const char* Name;
    bool Allow, TicketAllows, Replay, Taken;
  } cases[] = {
      {"allowed, and the ticket allows it", true, true, false, true},
      {"the server does not allow it", false, true, false, false},
      {"the ticket does not allow it", true, false, false, false},
      {"the same hello a second time", true, true, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TElSessionPool pool;
    TEarlyClient client;
    client.Store(pool, c.TicketAllows);
    if (c.Replay) {
      TServerRun first("server_ec", kTLS13);
      first.Server.SetSessionPool(&pool);
      first.Server.SetAllowEarlyData(true);
      first.Feed(client.HelloRecord());
      ASSERT_EQ(first.Server.GetState(), hsTLS13FlightSent);
    }
    TServerRun s("server_ec", kTLS13);
    s.Server.SetSessionPool(&pool);
    s.Server.SetAllowEarlyData(c.Allow);
    ByteArray early;
    s.Server.OnEarlyData = [&](TElSSLServer&, const void* b, int32_t n) {
      early.insert(early.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
    };
    s.Feed(client.HelloRecord());
    ASSERT_EQ(s.HandshakeTypes(), std::vector<uint8_t>{2});
    ASSERT_TRUE(s.Server.GetResumed());
    const ByteArray request(100, 'r');
    s.Feed(client.Protected(23, request));
    EXPECT_EQ(s.Error, 0);
    EXPECT_EQ(early, c.Taken ? request : ByteArray());
    if (!c.Taken) continue;
    // EndOfEarlyData closes it; the handshake goes on under the client's
    // handshake key.
    s.Feed(client.Protected(22, {5, 0, 0, 0}));
    EXPECT_EQ(s.Error, 0);
    EXPECT_EQ(s.Server.GetState(), hsEarlyDataEnded);
  }
  // 1 MB of 0-RTT data: the ticket's 16 KiB are taken, then unexpected_message.
  TElSessionPool pool;
  TEarlyClient client;
  client.Store(pool, true);
  TServerRun s("server_ec", kTLS13);
  s.Server.SetSessionPool(&pool);
  s.Server.SetAllowEarlyData(true);
  size_t taken = 0;
  s.Server.OnEarlyData = [&](TElSSLServer&, const void*, int32_t n) { taken += size_t(n); };
  s.Feed(client.HelloRecord());
  for (size_t sent = 0; sent < (1u << 20) && !s.Server.GetClosed(); sent += 4096)
    s.Feed(client.Protected(23, ByteArray(4096, 0x5A)));
  EXPECT_TRUE(s.Server.GetClosed());
  EXPECT_EQ(s.Error, 75777);
  EXPECT_EQ(taken, 16384u);
}

// A handshake message the established connection is given directly.
struct TPostHandshakeServer : TElSSLServer {
  using TElSSLServer::ParseOnHandshakeLayer;
};

TEST(SSLServerHandshake13, AfterTheHandshakeOnlyKeyUpdate) {
  struct TCase {
    const char* Name;
    ByteArray Message;
    int32_t Error;
  } cases[] = {
      {"a later ClientHello", Message(1, ByteArray(40, 1)), 75777},
      {"KeyUpdate with value 2", Message(24, {2}), 75789},  // illegal_parameter
      {"KeyUpdate of two bytes", Message(24, {0, 0}), 75792},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPair p("server_ec", nullptr, kTLS13);
    p.Run();
    ASSERT_TRUE(p.S.Established);
    static_cast<TPostHandshakeServer&>(p.S.Server).ParseOnHandshakeLayer(c.Message);
    EXPECT_EQ(p.S.Error, c.Error);
    EXPECT_TRUE(p.S.Server.GetClosed());
  }
  // A requested update is answered and both directions move on.
  TPair p("server_ec", nullptr, kTLS13);
  p.Run();
  ASSERT_TRUE(p.S.Established);
  static_cast<TPostHandshakeServer&>(p.S.Server).ParseOnHandshakeLayer(Message(24, {1}));
  EXPECT_EQ(p.S.Error, 0);
  p.Pump();
  p.S.Server.SendData("after", 5);
  p.Pump();
  EXPECT_EQ(std::string(p.ClientData.begin(), p.ClientData.end()), "after");
  EXPECT_EQ(p.ClientError, 0);
}

ByteArray SentMessage(const ByteArray& out, uint8_t type);  // below

ByteArray WithExtensions(ByteArray record, const ByteArray& more);  // below

// The whole records in Bytes.
std::vector<ByteArray> SplitRecords(const ByteArray& Bytes) {
  std::vector<ByteArray> records;
  for (size_t p = 0; p + 5 <= Bytes.size();) {
    const size_t n = 5 + (size_t(Bytes[p + 3]) << 8 | Bytes[p + 4]);
    if (p + n > Bytes.size()) break;
    records.emplace_back(Bytes.begin() + ptrdiff_t(p), Bytes.begin() + ptrdiff_t(p + n));
    p += n;
  }
  return records;
}

// The handshake run until the client's Finished, the last record of its
// second flight, which is held back: the server waits for it.
void RunUpToTheClientsFinished(TPair& p) {
  p.Client.Open();
  for (int round = 0; round < 10 && p.S.Server.GetState() != hsEstablished; ++round) {
    ByteArray pending;
    for (const ByteArray& b : p.FromClient) pending.insert(pending.end(), b.begin(), b.end());
    p.FromClient.clear();
    std::vector<ByteArray> records = SplitRecords(pending);
    const bool last = round > 0 && !records.empty();
    if (last) records.pop_back();
    for (const ByteArray& r : records) p.S.Feed(r);
    if (last) break;
    ByteArray chunk(p.S.Out.begin() + ptrdiff_t(p.Given), p.S.Out.end());
    p.Given = p.S.Out.size();
    p.Client.ProcessInput(chunk);
  }
}

// Protected records over their limit, from the project's client during its
// handshake (in place of its Finished; under TLS 1.3 the client has left
// its handshake keys by then, so only a header) and after it: an authentic record of
// more than 2^14 bytes of plaintext, or a body over the bound of the
// protection (2^14 + 256 under TLS 1.3, 2^14 + 2048 before), refused at
// its header. record_overflow, the only record sent; 2^14 bytes pass.
TEST(SSLServerHandshake, ProtectedRecordsOverTheLimitOverflow) {
  constexpr TSBVersions kTLS12 = TSBVersions(1 << sbTLS12);
  const struct {
    const char* Name;
    TSBVersions Versions;
    bool During;  // in place of the client's Finished
    uint8_t Type;
    size_t Plain;      // an authentic record of this much plaintext
    size_t Announced;  // else a header announcing this body
  } cases[] = {
      {"TLS 1.2 Finished of 2^14 + 1", kTLS12, true, 22, 16385, 0},
      {"TLS 1.2 record of 2^14 + 2049 in place of the Finished", kTLS12, true, 22, 0, 16384 + 2049},
      {"TLS 1.2 ClientHello of 2^14 + 1", kTLS12, false, 22, 16385, 0},
      {"TLS 1.2 application data of 2^14 + 1", kTLS12, false, 23, 16385, 0},
      {"TLS 1.2 record of 2^14 + 2049", kTLS12, false, 23, 0, 16384 + 2049},
      {"TLS 1.3 record of 2^14 + 257 in place of the Finished", kTLS13, true, 23, 0, 16384 + 257},
      {"TLS 1.3 KeyUpdate of 2^14 + 1", kTLS13, false, 22, 16385, 0},
      {"TLS 1.3 application data of 2^14 + 1", kTLS13, false, 23, 16385, 0},
      {"TLS 1.3 record of 2^14 + 257", kTLS13, false, 23, 0, 16384 + 257},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPair p("server_ec", nullptr, c.Versions);
    if (c.During) {
      RunUpToTheClientsFinished(p);
      ASSERT_EQ(p.S.Error, 0);
      ASSERT_FALSE(p.S.Established);
    } else {
      p.Run();
      ASSERT_TRUE(p.S.Established);
    }
    ByteArray record;
    if (c.Plain) {
      TElTLSRecordCipher& w = p.Client.GetRecordLayer().GetWriteCipher();
      w.SetCompressed(true);  // lets the writer pass 2^14
      if (c.During) w.SetSequence(w.GetSequence() - 1);  // where the Finished held back stood
      record.assign(SB_TLS_RECORD_HEADER + w.GetPrefixSize() + c.Plain + w.GetMaxSuffixSize(), 0);
      record[0] = c.Type;
      record[1] = record[2] = 3;
      ByteArray message = Message(c.Type == 22 ? (c.Versions == kTLS13 ? 24 : 1) : 0, ByteArray(c.Plain - 4, 1));
      std::copy(message.begin(), message.end(),
                record.begin() + ptrdiff_t(SB_TLS_RECORD_HEADER + w.GetPrefixSize()));
      record.resize(w.Protect(record.data(), c.Plain));
    } else {
      record = {c.Type, 3, 3, uint8_t(c.Announced >> 8), uint8_t(c.Announced)};
      record.resize(5 + c.Announced, 1);
    }
    const size_t before = p.S.Out.size(), headerEnd = p.S.In.size() + 5;
    p.S.Feed(record);
    EXPECT_EQ(p.S.Error, 75780);  // record_overflow
    EXPECT_TRUE(p.S.Server.GetClosed());
    EXPECT_EQ(SplitRecords(ByteArray(p.S.Out.begin() + ptrdiff_t(before), p.S.Out.end())).size(), 1u);
    EXPECT_TRUE(p.S.Data.empty());
    if (c.Announced) {
      EXPECT_EQ(p.S.InPos, headerEnd);  // nothing of the body
    }
  }
  for (TSBVersions versions : {kTLS12, kTLS13}) {
    TPair p("server_ec", nullptr, versions);
    p.Run();
    ASSERT_TRUE(p.S.Established);
    p.Client.SendData(ByteArray(16384, 'a'));
    p.Pump();
    EXPECT_EQ(p.S.Error, 0);
    EXPECT_EQ(p.S.Data, ByteArray(16384, 'a'));
  }
}

// The client asks for 512-byte fragments; the server takes the extension
// when it is on at its side.
void OfferFragmentLength512(TPair& p, bool ServerTakes) {
  p.S.Server.GetExtensions().GetMaxFragmentLength()->SetEnabled(ServerTakes);
  p.Client.GetExtensions()->GetMaxFragmentLength()->SetEnabled(true);
  p.Client.GetExtensions()->GetMaxFragmentLength()->SetFragmentLength(0);  // 512 bytes
}

// A max_fragment_length the ServerHello echoed bounds every record the
// client sends after the hello: application data of 513 bytes under a
// 512-byte limit is refused with record_overflow, 512 bytes pass. Without
// the extension on the server's side, and under TLS 1.3 (whose
// EncryptedExtensions do not echo it), 2^14 bytes still pass.
TEST(SSLServerHandshake, NegotiatedFragmentLengthBoundsRecords) {
  const struct {
    const char* Name;
    TSBVersions Versions;
    bool ServerOffers;
    size_t Plain;
    bool Refused;
  } cases[] = {
      {"TLS 1.2, 513 under 512", TSBVersions(1 << sbTLS12), true, 513, true},
      {"TLS 1.2, 512 under 512", TSBVersions(1 << sbTLS12), true, 512, false},
      {"TLS 1.3, not echoed, 2^14", kTLS13, true, 16384, false},
      {"TLS 1.2, not negotiated, 2^14", TSBVersions(1 << sbTLS12), false, 16384, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPair p("server_ec", nullptr, c.Versions);
    OfferFragmentLength512(p, c.ServerOffers);
    p.Run();
    ASSERT_TRUE(p.S.Established);
    ASSERT_EQ(p.S.Error, 0);
    TElTLSRecordCipher& w = p.Client.GetRecordLayer().GetWriteCipher();
    ByteArray record(SB_TLS_RECORD_HEADER + w.GetPrefixSize() + c.Plain + w.GetMaxSuffixSize(), 'a');
    record[0] = 23;
    record[1] = record[2] = 3;
    record.resize(w.Protect(record.data(), c.Plain));
    p.S.Feed(record);
    if (!c.Refused) {
      EXPECT_EQ(p.S.Error, 0);
      EXPECT_EQ(p.S.Data, ByteArray(c.Plain, 'a'));
      continue;
    }
    EXPECT_EQ(p.S.Error, 75780);  // record_overflow
    EXPECT_TRUE(p.S.Server.GetClosed());
    EXPECT_TRUE(p.S.Data.empty());
  }
  // The project's client keeps to the length agreed, and so does the server.
  for (TSBVersions versions : {TSBVersions(1 << sbTLS12), kTLS13}) {
    SCOPED_TRACE(versions == kTLS13 ? "TLS 1.3 both ways" : "TLS 1.2 both ways");
    TPair p("server_ec", nullptr, versions);
    OfferFragmentLength512(p, true);
    p.Run();
    ASSERT_TRUE(p.S.Established);
    p.Client.SendData(ByteArray(2000, 'c'));
    p.S.Server.SendData(ByteArray(2000, 's').data(), 2000);
    p.Pump();
    EXPECT_EQ(p.S.Error, 0);
    EXPECT_EQ(p.ClientError, 0);
    EXPECT_EQ(p.S.Data, ByteArray(2000, 'c'));
    EXPECT_EQ(p.ClientData, ByteArray(2000, 's'));
  }
}

// The client side: a record over its limit from the server, before the
// handshake (a ServerHello record of 2^14 + 1000) and after it, ends the
// connection with record_overflow, the only record the client sends then.
TEST(ClientAgainstServer, RecordsOverTheLimitOverflow) {
  const struct {
    const char* Name;
    TSBVersions Versions;
    bool Established;
    size_t Announced;
  } cases[] = {
      {"ServerHello record of 2^14 + 1000", TSBVersions(1 << sbTLS12), false, 16384 + 1000},
      {"TLS 1.2 record of 2^14 + 2049", TSBVersions(1 << sbTLS12), true, 16384 + 2049},
      {"TLS 1.3 record of 2^14 + 257", kTLS13, true, 16384 + 257},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPair p("server_ec", nullptr, c.Versions);
    if (c.Established) {
      p.Run();
      ASSERT_TRUE(p.S.Established);
    } else {
      p.Client.Open();
    }
    p.FromClient.clear();
    const uint8_t type = c.Established ? 23 : 22;
    p.Client.ProcessInput(ByteArray{type, 3, 3, uint8_t(c.Announced >> 8), uint8_t(c.Announced)});
    EXPECT_EQ(p.ClientError, AlertToErrorCode(SB_ALERT_RECORD_OVERFLOW));
    EXPECT_TRUE(p.Client.GetFatalErrorOccurred());
    ByteArray sent;
    for (const ByteArray& b : p.FromClient) sent.insert(sent.end(), b.begin(), b.end());
    const std::vector<ByteArray> records = SplitRecords(sent);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][0], c.Established && c.Versions == kTLS13 ? 23 : 21);
    if (!c.Established) {
      EXPECT_EQ(ByteArray(records[0].begin() + 3, records[0].end()), (ByteArray{0, 2, 2, 22}));
    }
  }
}

// Faults of a client, each with the alert RFC 8446, RFC 5246 and RFC 6066
// give it, and that alert the only record sent after the fault.
TEST(SSLServerHandshake13, EachFaultGetsItsAlert) {
  // After the handshake: records the project's client protects under its
  // current key.
  const struct {
    const char* Name;
    std::vector<std::pair<uint8_t, ByteArray>> Records;  // content type, plaintext
    int32_t Error;
  } established[] = {
      {"KeyUpdate with request_update 2", {{22, {24, 0, 0, 1, 2}}}, 75789},  // illegal_parameter
      {"KeyUpdate with request_update 255", {{22, {24, 0, 0, 1, 255}}}, 75789},
      {"application data between the fragments of a KeyUpdate",
       {{22, {24, 0, 0}}, {23, {'G', 'E', 'T'}}, {22, {1, 1}}},
       75777},  // unexpected_message
      {"a KeyUpdate and more handshake data in its record", {{22, {24, 0, 0, 1, 0, 24, 0}}}, 75777},
      {"two KeyUpdates in one record", {{22, {24, 0, 0, 1, 0, 24, 0, 0, 1, 0}}}, 75777},
      {"inner plaintext of no content type", {{0, {}}}, 75777},
      {"inner plaintext of zeros only", {{0, ByteArray(40, 0)}}, 75777},
  };
  for (const auto& c : established) {
    SCOPED_TRACE(c.Name);
    TPair p("server_ec", nullptr, kTLS13);
    p.Run();
    ASSERT_TRUE(p.S.Established);
    const size_t before = p.S.Out.size();
    for (const auto& [type, plain] : c.Records) p.Client.GetRecordLayer().Send(type, plain);
    p.Pump();
    EXPECT_EQ(p.S.Error, c.Error);
    EXPECT_TRUE(p.S.Server.GetClosed());
    EXPECT_EQ(SplitRecords(ByteArray(p.S.Out.begin() + ptrdiff_t(before), p.S.Out.end())).size(), 1u);
    EXPECT_TRUE(p.S.Data.empty());
  }
  // The client's Finished replaced: its records up to the Finished reach the
  // server, then the message itself in pieces of a record's size.
  const struct {
    const char* Name;
    TSBVersions Versions;
    size_t Length;
    int32_t Error;
  } finished[] = {
      {"TLS 1.3 Finished one byte short", kTLS13, 31, 75792},  // decode_error
      {"TLS 1.3 Finished one byte long", kTLS13, 33, 75792},
      {"TLS 1.3 Finished empty", kTLS13, 0, 75792},
      {"TLS 1.3 Finished of 128 KiB", kTLS13, 131072, 75792},
      {"TLS 1.3 Finished of the right length and wrong bytes", kTLS13, 32, 75793},  // decrypt_error
      {"TLS 1.2 Finished one byte long", TSBVersions(1 << sbTLS12), 13, 75792},
      {"TLS 1.2 Finished of the right length and wrong bytes", TSBVersions(1 << sbTLS12), 12, 75793},
  };
  for (const auto& c : finished) {
    SCOPED_TRACE(c.Name);
    TPair p("server_ec", nullptr, c.Versions);
    if (c.Versions == kTLS13) OnlySuite(p.Client, 0x13, 0x01);  // a 32-byte Finished
    RunUpToTheClientsFinished(p);
    ASSERT_EQ(p.S.Error, 0);
    ASSERT_FALSE(p.S.Established);
    const ByteArray forged = Message(20, ByteArray(c.Length, 0));
    const size_t before = p.S.Out.size();
    for (size_t at = 0; at < forged.size() && !p.S.Server.GetClosed(); at += 16384)
      static_cast<TPostHandshakeServer&>(p.S.Server)
          .ParseOnHandshakeLayer(ByteSpan(forged).subspan(at, std::min<size_t>(16384, forged.size() - at)));
    EXPECT_EQ(p.S.Error, c.Error);
    EXPECT_TRUE(p.S.Server.GetClosed());
    EXPECT_EQ(SplitRecords(ByteArray(p.S.Out.begin() + ptrdiff_t(before), p.S.Out.end())).size(), 1u);
  }
  // ClientHello faults, answered in plain.
  auto withVersion = [](uint8_t major, uint8_t minor) {
    ByteArray hello = ClientHello(0xC02F);
    hello[9] = major;
    hello[10] = minor;
    return hello;
  };
  auto withServerName = [](const ByteArray& names) {
    ByteArray body, extension;
    HSPut16(body, names.size());
    body.insert(body.end(), names.begin(), names.end());
    AddExtension(extension, 0, body);
    return WithExtensions(ClientHello(0xC02F), extension);
  };
  auto hostName = [](const std::string& name, uint8_t type = 0) {
    ByteArray b{type};
    HSPut16(b, name.size());
    b.insert(b.end(), name.begin(), name.end());
    return b;
  };
  auto twoNames = [&](const ByteArray& a, const ByteArray& b) {
    ByteArray both = a;
    both.insert(both.end(), b.begin(), b.end());
    return both;
  };
  const struct {
    const char* Name;
    ByteArray Hello;
    int32_t Alert;  // -1: answered with TLS 1.2
  } hellos[] = {
      {"version 4.1", withVersion(4, 1), -1},
      {"version 6.3", withVersion(6, 3), -1},
      {"version 254.254", withVersion(254, 254), -1},
      {"version 3.4", withVersion(3, 4), -1},
      {"version 3.0", withVersion(3, 0), 70},  // protocol_version
      {"version 2.0", withVersion(2, 0), 70},
      {"version 0.3", withVersion(0, 3), 70},
      // Names real clients send: openssl s_client -servername, Python's
      // server_hostname, curl.
      {"server_name of letters, digits, hyphens and dots", withServerName(hostName("x-1.example.com")), -1},
      {"server_name with an underscore", withServerName(hostName("my_host.example")), -1},
      {"server_name of one label with an underscore", withServerName(hostName("web_app")), -1},
      {"server_name of digits only", withServerName(hostName("1234")), -1},
      {"server_name with a trailing dot", withServerName(hostName("example.com.")), -1},
      {"server_name in upper case", withServerName(hostName("WWW.EXAMPLE.COM")), -1},
      {"server_name of 253 characters", withServerName(hostName(std::string(63, 'a') + "." + std::string(63, 'b') +
                                                                  "." + std::string(63, 'c') + "." +
                                                                  std::string(61, 'd'))),
       -1},
      {"server_name of other visible ASCII", withServerName(hostName("a~b!c*d+e=f@g")), -1},
      // Entries of another type are passed over (as tlsfuzzer expects); only
      // a host name is checked and handed on.
      {"server_name with a host name and a name of another type",
       withServerName(twoNames(hostName("example.com"), hostName("other", 1))), -1},
      {"server_name of another type with an ANSI escape", withServerName(hostName("\x1b[31mevil", 1)), -1},
      {"server_name with NUL", withServerName(hostName(std::string("exa\0mple.com", 12))), 47},  // illegal_parameter
      {"server_name with BEL", withServerName(hostName("exa\ample.com")), 47},
      {"server_name with an ANSI escape", withServerName(hostName("\x1b[31mexample.com")), 47},
      {"server_name in UTF-8", withServerName(hostName("ex\xC3\xA4mple.com")), 47},
      {"server_name with a blank", withServerName(hostName("example .com")), 47},
      {"server_name with DEL", withServerName(hostName("example.com\x7F")), 47},
      {"server_name with a byte above 127", withServerName(hostName("example.com\xFF")), 47},
      {"server_name with a tab", withServerName(hostName("example\t.com")), 47},
      {"server_name with an empty host name", withServerName(hostName("")), 50},  // decode_error
      {"server_name with two host names",
       withServerName(twoNames(hostName("example.com"), hostName("example.com"))), 47},
  };
  for (const auto& c : hellos) {
    SCOPED_TRACE(c.Name);
    TServerRun s;
    // What the owner hears of a hello (the server names it logs).
    bool heard = false;
    s.Server.OnExtensionsReceived = [&heard](TElSSLClass&, uint8_t) { heard = true; };
    s.Feed(c.Hello);
    EXPECT_EQ(s.LastAlert(), c.Alert);
    if (c.Alert >= 0) {
      EXPECT_EQ(s.Out.size(), 7u);  // the alert alone
      EXPECT_FALSE(heard);
      continue;
    }
    EXPECT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 12, 14}));
    if (s.Out.size() > 11) {
      EXPECT_EQ(ByteArray(s.Out.begin() + 9, s.Out.begin() + 11), (ByteArray{3, 3}));  // ServerHello: TLS 1.2
    }
  }
}


struct TStaticDHServer : TElSSLServer {
  using TElSSLServer::FMasterSecret;
};

// DH_RSA and DH_DSS: the certificate's own ffdhe2048 key meets the client's
// Yc; no ServerKeyExchange, and a Yc outside 2 .. p-2 is refused.
TEST(SSLServerHandshake, StaticDHWithTheCertificatesKey) {
  const ByteArray p = GetFFDHEPrime(SB_GROUP_FFDHE2048);
  ByteArray pMinus1 = p;
  pMinus1.back() ^= 1;
  struct TCase {
    const char* Name;
    const char* Stem;
    uint16_t Suite;
    int Yc;  // 0 a fresh key, 1 the value 1, 2 p - 1
    int32_t Alert;
  } cases[] = {
      {"DH_RSA", "server_dh_rsa", 0x00A0, 0, -1},
      {"DH_DSS", "server_dh_dss", 0x00A4, 0, -1},
      {"DH_RSA, Yc = 1", "server_dh_rsa", 0x00A0, 1, 47},
      {"DH_RSA, Yc = p - 1", "server_dh_rsa", 0x00A0, 2, 47},
      {"DH_DSS asked of an RSA-signed DH certificate", "server_dh_rsa", 0x00A4, 0, 71},
      {"a DH key on a group that is not a safe prime", "server_dh_5114", 0x00A0, 0, 71},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerRun s(c.Stem);
    OnlySuite(s.Server, uint8_t(c.Suite >> 8), uint8_t(c.Suite));
    s.Feed(ClientHello(c.Suite));
    if (c.Alert == 71) {
      EXPECT_EQ(s.LastAlert(), 71);
      continue;
    }
    ASSERT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 14}));
    // The client's half, and the secret it agrees on with the certificate.
    auto* server = dynamic_cast<TElDHKeyMaterial*>(s.Certs.GetCertificate(0)->GetKeyMaterial());
    ASSERT_NE(server, nullptr);
    TElDHKeyMaterial client;
    client.SetP(p);
    client.SetG(ByteArray{2});
    ByteArray x(32);
    RandomGenerate(x.data(), x.size());
    client.LoadSecret(x.data(), int32_t(x.size()));
    auto agree = [&](const ByteArray& peer) {
      client.SetPeerY(peer);
      TElDHPublicKeyCrypto agreement;
      agreement.SetKeyMaterial(&client);
      SecureBytes v = agreement.DecryptBytes({});
      v.erase(v.begin(), std::find_if(v.begin(), v.end(), [](uint8_t b) { return b != 0; }));
      return v;
    };
    const SecureBytes z = agree(server->GetY()), own = agree(ByteArray{2});  // g^x
    const ByteArray yc = c.Yc == 0 ? ByteArray(own.begin(), own.end()) : c.Yc == 1 ? ByteArray{1} : pMinus1;
    ByteArray cke;
    HSPut16(cke, yc.size());
    cke.insert(cke.end(), yc.begin(), yc.end());
    s.Feed(Record(22, Message(16, cke)));
    if (c.Alert >= 0) {
      EXPECT_EQ(s.LastAlert(), c.Alert);
      continue;
    }
    EXPECT_EQ(s.Error, 0);
    const ByteArray hello = SentMessage(s.Out, 2);
    ByteArray clientRandom;
    for (int i = 0; i < 32; ++i) clientRandom.push_back(uint8_t(i + 7));
    TSSLSuiteParams suite;
    ASSERT_TRUE(FindSuiteParamsByCode(uint8_t(c.Suite >> 8), uint8_t(c.Suite), suite));
    EXPECT_EQ(static_cast<TStaticDHServer&>(s.Server).FMasterSecret,
              TLS1MasterSecret(sbTLS12, suite, z, clientRandom, ByteSpan(hello).subspan(2, 32), false, {}));
  }
}

// A ClientHello on an established connection: ECDHE_RSA AES-128-GCM, with
// renegotiation_info holding Binding unless it is null, the SCSV when asked.
ByteArray RenegotiationHello(const ByteArray* Binding, bool Scsv) {
  ByteArray b{3, 3};
  for (int i = 0; i < 32; ++i) b.push_back(uint8_t(i + 9));
  b.push_back(0);
  HSPut16(b, Scsv ? 4 : 2);
  HSPut16(b, 0xC02F);
  if (Scsv) HSPut16(b, 0x00FF);
  b.push_back(1);
  b.push_back(0);
  ByteArray ext;
  AddExtension(ext, 10, {0, 2, 0, 29});
  AddExtension(ext, 13, {0, 2, 4, 1});
  if (Binding) {
    ByteArray info{uint8_t(Binding->size())};
    info.insert(info.end(), Binding->begin(), Binding->end());
    AddExtension(ext, 0xFF01, info);
  }
  HSPut16(b, ext.size());
  b.insert(b.end(), ext.begin(), ext.end());
  return Message(1, b);
}

struct TRenegotiatingServer : TElSSLServer {
  using TElSSLServer::FMaxFragment;
  using TElSSLServer::FClientVerifyData;
  using TElSSLServer::FServerVerifyData;
  using TElSSLServer::ParseOnHandshakeLayer;
};

TEST(SSLServerHandshake, RenegotiationOnlySecureAndWhenAllowed) {
  enum { none, right, wrong };
  struct TCase {
    const char* Name;
    bool Handler, Allow;
    int Binding;
    bool Scsv;
    int32_t Warning, Fatal;
  } cases[] = {
      {"allowed, bound to the last Finished", true, true, right, false, 0, 0},
      {"nobody to ask", false, true, right, false, 75799, 0},
      {"the owner refuses", true, false, right, false, 75799, 0},
      {"without renegotiation_info", true, true, none, false, 75799, 0},
      {"bound to another Finished", true, true, wrong, false, 0, 75782},
      {"with the SCSV", true, true, right, true, 0, 75782},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPair p("server_rsa");
    OnlySuite(p.Client, 0xC0, 0x2F);
    p.Run();
    ASSERT_TRUE(p.S.Established);
    auto& server = static_cast<TRenegotiatingServer&>(p.S.Server);
    int32_t warning = 0;
    bool asked = false, answered = false;
    server.OnError = [&](TElSSLClass&, int32_t code, bool fatal, bool) { (fatal ? p.S.Error : warning) = code; };
    if (c.Handler)
      server.OnRenegotiationStart = [&](TElSSLServer&, bool safe, bool& allow) {
        EXPECT_TRUE(safe);
        EXPECT_TRUE(allow);
        allow = c.Allow;
        asked = true;
      };
    server.OnExtensionsPrepared = [&](TElSSLClass&, uint8_t d) { answered = answered || d == tedServerHello; };
    ASSERT_EQ(server.FClientVerifyData.size(), 12u);
    ByteArray binding = server.FClientVerifyData;
    if (c.Binding == wrong) binding[5] ^= 0x20;
    ByteArray both = server.FClientVerifyData;
    both.insert(both.end(), server.FServerVerifyData.begin(), server.FServerVerifyData.end());
    server.ParseOnHandshakeLayer(RenegotiationHello(c.Binding == none ? nullptr : &binding, c.Scsv));
    EXPECT_EQ(warning, c.Warning);
    EXPECT_EQ(p.S.Error, c.Fatal);
    EXPECT_EQ(server.GetClosed(), c.Fatal != 0);
    EXPECT_EQ(asked, c.Handler && c.Binding == right && !c.Scsv);
    const bool accepted = c.Warning == 0 && c.Fatal == 0;
    EXPECT_EQ(answered, accepted);
    if (accepted) { EXPECT_EQ(server.GetExtensions().GetRenegotiationInfo()->GetRenegotiatedConnection(), both); }
    // A refused renegotiation leaves the connection as it was.
    if (c.Warning != 0) {
      server.SendData("still", 5);
      EXPECT_EQ(server.GetState(), hsEstablished);
    }
  }
}

// The owner hears of every stored session, may attach its own object to
// it, and gets that object back when the session resumes, by session id in
// TLS 1.2 and by ticket in TLS 1.3.
TEST(SSLServerHandshake, SessionEventsCarryTheOwnersObject) {
  struct TTag : TObject {
    int* Freed;
    explicit TTag(int* f) : Freed(f) {}
    ~TTag() override { ++*Freed; }
  };
  for (TSBVersions versions : {TSBVersions(1 << sbTLS12), kTLS13}) {
    SCOPED_TRACE(versions == kTLS13 ? "TLS 1.3" : "TLS 1.2");
    int freed = 0;
    {
      TElSessionPool pool;
      std::vector<ByteArray> created, reused;
      TObject* attached = nullptr;
      auto watch = [&](TElSSLServer& s) {
        s.OnSessionCreated = [&](TElSSLServer&, ByteSpan id, TObject*& info, bool& free) {
          created.emplace_back(id.begin(), id.end());
          info = attached = new TTag(&freed);
          free = true;
        };
        s.OnSessionReused = [&](TElSSLServer&, ByteSpan id, TObject* info) {
          reused.emplace_back(id.begin(), id.end());
          EXPECT_EQ(info, attached);
        };
      };
      TPair first("server_rsa", &pool, versions);
      watch(first.S.Server);
      first.Run();
      ASSERT_TRUE(first.S.Established);
      ExpectTrafficBothWays(first);  // TLS 1.3 tickets follow the handshake
      ASSERT_EQ(created.size(), 1u);
      if (versions != kTLS13) { EXPECT_EQ(created[0], first.S.Server.GetSessionID()); }
      TPair second("server_rsa", &pool, versions);
      watch(second.S.Server);
      second.Client.CopySessionFrom(first.Client);
      second.Client.ResumeSession();  // sends the hello
      second.Pump();
      ASSERT_TRUE(second.S.Established);
      EXPECT_TRUE(second.S.Server.GetResumed());
      EXPECT_EQ(reused, std::vector<ByteArray>{created[0]});
      EXPECT_EQ(freed, 0);
    }
    EXPECT_GE(freed, 1);  // the pool frees what it was given
  }
  // Handing an object to a pool that is not there is refused, and the
  // object does not leak.
  int freed = 0;
  TPair p("server_rsa");
  p.S.Server.OnSessionCreated = [&](TElSSLServer&, ByteSpan, TObject*& info, bool& free) {
    info = new TTag(&freed);
    free = true;
  };
  EXPECT_THROW(p.Run(), EElSecureServerError);
  EXPECT_EQ(freed, 1);
}

// A TLS 1.3 ticket lives as long as NewSessionTicket told the client.
TEST(SSLServerHandshake13, TicketsExpireWithTheirAnnouncedLifetime) {
  TElSessionPool pool;
  uint32_t tick = 1000;
  pool.TickSource = [&tick] { return tick; };
  std::vector<ByteArray> identities;
  TPair p("server_ec", &pool, kTLS13);
  p.S.Server.OnSessionCreated = [&](TElSSLServer&, ByteSpan id, TObject*&, bool&) {
    identities.emplace_back(id.begin(), id.end());
  };
  p.Run();
  ASSERT_TRUE(p.S.Established);
  ASSERT_EQ(identities.size(), 1u);
  auto alive = [&] {
    int32_t hash = 0;
    bool early = false;
    TObject* info = nullptr;
    return !pool.FindTicket(identities[0], 1, hash, early, info).empty();
  };
  tick += 7199 * 1000;
  EXPECT_TRUE(alive());
  tick += 2000;
  EXPECT_FALSE(alive());
}

// The ticket and session checks seen from inside the connection.
struct TTicketServer : TElSSLServer {
  using TElSSLServer::FCipherSuite;
  using TElSSLServer::FMasterSecret;
  using TElSSLServer::FRecordMinor;
  using TElSSLServer::FUseEMS;
  using TElSSLServer::FVersion;
  using TElSSLServer::LoadCipherSuiteParams;
  using TElSSLServer::MakeSessionTicket;
  using TElSSLServer::TryResumeByTicket;

  // A TLS 1.2 connection of Pool under TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256
  // whose master secret is all 0x5A.
  void SetUpSession(TElSessionPool& Pool) {
    SetSessionPool(&Pool);
    FVersion = sbTLS12;
    FRecordMinor = 3;
    LoadCipherSuiteParams(0xC0, 0x2F);
    FMasterSecret.assign(48, 0x5A);
  }
};

TEST(SSLServerHandshake, TicketsAreSealedAndBoundToSuiteAndVersion) {
  TElSessionPool pool, other;
  TTicketServer s;
  s.SetUpSession(pool);
  const ByteArray ticket = s.MakeSessionTicket();
  s.FMasterSecret.assign(48, 0);
  EXPECT_TRUE(s.TryResumeByTicket(ticket));
  EXPECT_EQ(s.FMasterSecret, SecureBytes(48, 0x5A));
  // Every byte is covered by the MAC, and nothing else opens it.
  for (size_t i = 0; i < ticket.size(); i += 7) {
    ByteArray t = ticket;
    t[i] ^= 0x01;
    EXPECT_FALSE(s.TryResumeByTicket(t)) << i;
  }
  EXPECT_FALSE(s.TryResumeByTicket(ByteSpan(ticket).first(ticket.size() - 1)));
  EXPECT_FALSE(s.TryResumeByTicket(ByteArray(31, 1)));
  // Another suite or version: a full handshake.
  s.LoadCipherSuiteParams(0xC0, 0x30);
  EXPECT_FALSE(s.TryResumeByTicket(ticket));
  s.LoadCipherSuiteParams(0xC0, 0x2F);
  s.FRecordMinor = 2;
  EXPECT_FALSE(s.TryResumeByTicket(ticket));
  s.FRecordMinor = 3;
  s.SetSessionPool(&other);
  EXPECT_FALSE(s.TryResumeByTicket(ticket));
}

TEST(SSLServerHandshake, SessionIdResumesOnlyTheSameSuite) {
  TElSessionPool pool;
  TPair first("server_rsa", &pool);
  OnlySuite(first.Client, 0xC0, 0x2F);
  first.Run();
  ASSERT_TRUE(first.S.Established);
  ASSERT_EQ(pool.GetSessionCount(), 1);
  const ByteArray id = first.S.Server.GetSessionID();
  // The same id offered with another suite only: the server runs a full
  // handshake with a new id.
  TServerRun s;
  s.Server.SetSessionPool(&pool);
  s.Feed(WithSessionID(ClientHello(0xC030), id));
  EXPECT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 12, 14}));
  EXPECT_FALSE(s.Server.GetResumed());
  EXPECT_NE(s.Server.GetSessionID(), id);
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

// The server staples the OCSP answer that names its certificate, in TLS 1.2
// as CertificateStatus and in TLS 1.3 on the leaf's Certificate entry, and
// only to a client that asked: nobody else sees a status_request answer.
TEST(SSLServerHandshake, OCSPAnswerStapledWhenAskedAndItNamesTheCertificate) {
  const ByteArray own = test::ReadTlsServerFixture("server_rsa_ocsp.der"), other = test::ReadTlsServerFixture("server_ec_ocsp.der");
  ASSERT_FALSE(own.empty());
  const struct {
    const char* Name;
    bool Ask;
    std::vector<ByteArray> Held;
    bool Stapled;
  } cases[] = {
      {"asked, answers for another certificate first", true, {other, own}, true},
      {"asked, only another certificate's answer", true, {other}, false},
      {"asked, an answer that does not parse", true, {ByteArray{0x30, 0x03, 0x0A, 0x01, 0x00}}, false},
      {"not asked", false, {own}, false},
  };
  for (TSBVersions versions : {TSBVersions(1 << sbTLS12), kTLS13})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (versions == kTLS13 ? " TLS 1.3" : " TLS 1.2"));
      TPair p("server_rsa", nullptr, versions);
      TElCertificateStatusSSLExtension* status = p.S.Server.GetExtensions().GetCertificateStatus();
      status->SetOCSPResponseCount(int32_t(c.Held.size()));
      for (size_t i = 0; i < c.Held.size(); ++i) status->SetOCSPResponses(int32_t(i), c.Held[i]);
      status->SetEnabled(true);
      p.Client.GetExtensions()->GetCertificateStatus()->SetEnabled(c.Ask);
      std::vector<ByteArray> got;
      p.Client.OnCertificateStatus = [&](TElSSLClient&, TSBCertificateStatusType, const std::vector<ByteArray>& r) {
        got.insert(got.end(), r.begin(), r.end());
      };
      p.Run();
      ASSERT_TRUE(p.S.Established);
      EXPECT_EQ(p.ClientError, 0);
      EXPECT_EQ(got, c.Stapled ? std::vector<ByteArray>{own} : std::vector<ByteArray>{});
      if (versions != kTLS13) {
        const std::vector<uint8_t> types = p.S.HandshakeTypes();
        EXPECT_EQ(std::count(types.begin(), types.end(), uint8_t(22)), c.Stapled ? 1 : 0);
      }
    }
}

// A TLS 1.2 hello record with more extensions at the end of its block.
ByteArray WithExtensions(ByteArray record, const ByteArray& more) {
  record.insert(record.end(), more.begin(), more.end());
  const size_t body = record.size() - 5, message = body - 4;
  record[3] = uint8_t(body >> 8);
  record[4] = uint8_t(body);
  record[6] = uint8_t(message >> 16);
  record[7] = uint8_t(message >> 8);
  record[8] = uint8_t(message);
  // The extension block is the last field: its length sits right after the
  // one-byte compression list of ClientHello(): 5 + 4 + 2 + 32 + 1 + 2 + 2 + 2.
  const size_t at = 5 + 4 + 2 + 32 + 1 + 4 + 2;
  const size_t block = record.size() - at - 2;
  record[at] = uint8_t(block >> 8);
  record[at + 1] = uint8_t(block);
  return record;
}

// A full handshake of the project's client under
// TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, naming HostName (an address is
// never sent as a server name), stores its session in Pool: Hello with that
// session's id.
ByteArray WithStoredSession(TElSessionPool& Pool, const ByteArray& Hello, const std::string& HostName, bool EMS) {
  TPair first("server_rsa", &Pool);
  OnlySuite(first.Client, 0xC0, 0x2F);
  first.Client.SetUseExtendedMasterSecret(EMS);
  first.Client.SetHostName(HostName);
  first.Run();
  EXPECT_TRUE(first.S.Established);
  EXPECT_EQ(Pool.GetSessionCount(), 1);
  return WithSessionID(Hello, first.S.Server.GetSessionID());
}

// A session made with the extended master secret resumes only under a hello
// that offers it again, and a hello without it is refused; a session made
// without it is never resumed by a hello that offers it. The same by
// session id and by ticket.
TEST(SSLServerHandshake, ResumptionKeepsTheExtendedMasterSecretState) {
  enum TOutcome { oResumed, oFullHandshake, oRefused };
  const struct {
    bool SessionEMS, HelloEMS;
    TOutcome Outcome;
  } cases[] = {
      {true, true, oResumed},
      {false, false, oResumed},
      {false, true, oFullHandshake},
      {true, false, oRefused},
  };
  ByteArray ems;
  AddExtension(ems, 23, {});
  for (const bool byTicket : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(byTicket ? "ticket" : "session id") + (c.SessionEMS ? ", EMS session" : ", plain session") +
                   (c.HelloEMS ? ", EMS hello" : ", plain hello"));
      TElSessionPool pool;
      ByteArray hello = ClientHello(0xC02F);
      if (c.HelloEMS) hello = WithExtensions(hello, ems);
      if (byTicket) {
        TTicketServer maker;
        maker.SetUpSession(pool);
        maker.FUseEMS = c.SessionEMS;
        const ByteArray ticket = maker.MakeSessionTicket();
        ByteArray extension;
        AddExtension(extension, 35, ticket);
        hello = WithExtensions(hello, extension);
      } else {
        hello = WithStoredSession(pool, hello, "127.0.0.1", c.SessionEMS);  // no server_name, as the hello
      }
      TServerRun s;
      s.Server.SetSessionPool(&pool);
      s.Server.GetExtensions().SetUseSessionTicket(byTicket);
      s.Feed(hello);
      switch (c.Outcome) {
        case oResumed:
          EXPECT_TRUE(s.Server.GetResumed());
          EXPECT_EQ(s.HandshakeTypes(), byTicket ? (std::vector<uint8_t>{2, 4}) : (std::vector<uint8_t>{2}));
          break;
        case oFullHandshake:
          EXPECT_FALSE(s.Server.GetResumed());
          EXPECT_EQ(s.Error, 0);
          EXPECT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 12, 14}));
          break;
        case oRefused:
          EXPECT_FALSE(s.Server.GetResumed());
          EXPECT_EQ(s.HandshakeTypes(), std::vector<uint8_t>{});
          EXPECT_EQ(s.LastAlert(), 40);
          EXPECT_TRUE(s.Server.GetClosed());
          break;
      }
    }
  }
}

// A TLS 1.2 session resumes only under the server name it was made with
// (letter case aside); under another name, or with the name added or left
// out, the server runs a full handshake. The same by session id and by
// ticket.
TEST(SSLServerHandshake, ResumptionOnlyUnderTheSessionsServerName) {
  const struct {
    const char* Session;  // nullptr: no server_name
    const char* Hello;
    bool Resumed;
  } cases[] = {
      {"app.example", "app.example", true},
      {"app.example", "APP.Example", true},
      {nullptr, nullptr, true},
      {"app.example", "www.app.example", false},
      {"app.example", nullptr, false},
      {nullptr, "app.example", false},
  };
  auto serverName = [](const char* name) {
    ByteArray entry{0}, list, extension;
    HSPut16(entry, std::strlen(name));
    entry.insert(entry.end(), name, name + std::strlen(name));
    HSPut16(list, entry.size());
    list.insert(list.end(), entry.begin(), entry.end());
    AddExtension(extension, 0, list);
    return extension;
  };
  for (const bool byTicket : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(byTicket ? "ticket, " : "session id, ") + (c.Session ? c.Session : "(none)") +
                   " then " + (c.Hello ? c.Hello : "(none)"));
      TElSessionPool pool;
      ByteArray hello = ClientHello(0xC02F);
      if (c.Hello) hello = WithExtensions(hello, serverName(c.Hello));
      if (byTicket) {
        TTicketServer maker;
        maker.SetUpSession(pool);
        if (c.Session) {
          TElServerNameSSLExtension* sni = maker.GetPeerExtensions().GetServerName();
          sni->SetEnabled(true);
          sni->GetServerNames(sni->AddServerName())->Name = c.Session;
        }
        ByteArray extension;
        AddExtension(extension, 35, maker.MakeSessionTicket());
        hello = WithExtensions(hello, extension);
      } else {
        hello = WithStoredSession(pool, hello, c.Session ? c.Session : "127.0.0.1", false);
      }
      TServerRun s;
      s.Server.SetSessionPool(&pool);
      s.Server.GetExtensions().SetUseSessionTicket(byTicket);
      s.Feed(hello);
      EXPECT_EQ(s.Error, 0);
      EXPECT_EQ(s.Server.GetResumed(), c.Resumed);
      if (c.Resumed)
        EXPECT_EQ(s.HandshakeTypes(), byTicket ? (std::vector<uint8_t>{2, 4}) : (std::vector<uint8_t>{2}));
      else
        EXPECT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 12, 14}));
    }
  }
}

// The version in a record header decides nothing: a hello split over
// records marked 3.0, the second TLS 1.3 hello after a retry request and
// TLS 1.3 application data in records marked 3.1 are all read.
TEST(SSLServerHandshake13, RecordVersionDecidesNothing) {
  auto marked = [](uint8_t minor, ByteSpan body) {
    ByteArray r{22, 3, minor};
    HSPut16(r, body.size());
    r.insert(r.end(), body.begin(), body.end());
    return r;
  };
  const ByteArray hello = ClientHello(0xC02F);
  const ByteSpan message = ByteSpan(hello).subspan(5);
  ByteArray split = marked(0, message.first(10));
  HSPutBytes(split, marked(0, message.subspan(10)));
  TServerRun old;
  old.Feed(split);
  EXPECT_EQ(old.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 12, 14}));
  EXPECT_EQ(old.Error, 0);

  TServerRun retry("server_ec", kTLS13);
  retry.Server.SetCurveEnabled(29, false);
  retry.Feed(ClientHello13({29, 23}, {{29, 32}}));
  ASSERT_EQ(retry.HandshakeTypes(), std::vector<uint8_t>{2});
  ByteArray second = ClientHello13({29, 23}, {{23, 65}});
  second[2] = 1;
  retry.Feed(second);
  EXPECT_EQ(retry.HandshakeTypes(), (std::vector<uint8_t>{2, 2}));
  EXPECT_EQ(retry.Error, 0);

  TPair p("server_rsa", nullptr, kTLS13);
  p.Run();
  ASSERT_TRUE(p.S.Established);
  p.Client.GetRecordLayer().SetRecordVersion(3, 1);
  const std::string text = "in a record marked 3.1";
  p.Client.SendData(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  p.Pump();
  EXPECT_EQ(std::string(p.S.Data.begin(), p.S.Data.end()), text);
  EXPECT_EQ(p.S.Error, 0);
}

// Hello extensions whose bodies have a fixed form are refused with
// decode_error when they have another; well-formed ones pass.
TEST(SSLServerHandshake13, MalformedHelloExtensionBodiesAreDecodeErrors) {
  const struct {
    const char* Name;
    uint16_t Type;
    ByteArray Body;
    bool Refused;
  } cases[] = {
      {"extended_master_secret with a body", 23, {0}, true},
      {"extended_master_secret, empty", 23, {}, false},
      {"signature_algorithms of odd length", 13, {0, 3, 8, 4, 4}, true},
      {"signature_algorithms padded after its list", 13, {0, 2, 8, 4, 0, 0}, true},
      {"signature_algorithms list longer than the body", 13, {0, 4, 8, 4}, true},
      {"signature_algorithms, empty list", 13, {0, 0}, true},
      {"signature_algorithms, two schemes", 13, {0, 4, 8, 4, 4, 3}, false},
      {"ALPN list longer than the body", 16, {0, 4, 2, 'h', '2'}, true},
      {"ALPN name past the list", 16, {0, 3, 3, 'h', '2'}, true},
      {"ALPN empty name", 16, {0, 1, 0}, true},
      {"ALPN empty list", 16, {0, 0}, true},
      {"ALPN, two names", 16, {0, 12, 2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'}, false},
      {"key_share without a body", 51, {}, true},
      {"key_share entry past the list", 51, {0, 6, 0, 29, 0, 32, 1, 2}, true},
      {"key_share entry with an empty key", 51, {0, 4, 0, 29, 0, 0}, true},
      {"key_share list shorter than the body", 51, {0, 0, 0, 29}, true},
      {"key_share, empty list", 51, {0, 0}, false},  // answered with a retry request
      {"server_name without a body", 0, {}, true},
      {"server_name, empty list", 0, {0, 0}, true},
      {"server_name list longer than the body", 0, {0, 7, 0, 0, 3, 'a', '.', 'b'}, true},
      {"server_name list length all ones", 0, {0xFF, 0xFF, 0xFF, 0xFF}, true},
      {"server_name with data after its list", 0, {0, 6, 0, 0, 3, 'a', '.', 'b', 0}, true},
      {"server_name name past the list", 0, {0, 6, 0, 0, 4, 'a', '.', 'b'}, true},
      {"server_name, empty host name", 0, {0, 3, 0, 0, 0}, true},
      {"server_name, one host name", 0, {0, 6, 0, 0, 3, 'a', '.', 'b'}, false},
      {"ec_point_formats, empty list", 11, {0}, true},
      {"ec_point_formats count past the body", 11, {2, 0}, true},
      {"ec_point_formats without a body", 11, {}, true},
      {"ec_point_formats, uncompressed", 11, {1, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The hello carries everything else well-formed and lacks only the
    // extension under test.
    ByteArray hello = ClientHello13({29, 23}, c.Type == 51 ? std::vector<TKeyShare>{} : std::vector<TKeyShare>{{29, 32}},
                                    c.Type == 13 ? std::vector<uint16_t>{} : std::vector<uint16_t>{0x0804, 0x0403});
    ByteArray extension;
    AddExtension(extension, c.Type, c.Body);
    TServerRun s("server_rsa", kTLS13);
    s.Feed(WithExtensions(hello, extension));
    if (c.Refused) {
      EXPECT_EQ(s.LastAlert(), 50);
      EXPECT_EQ(s.HandshakeTypes(), std::vector<uint8_t>{});
    } else {
      EXPECT_EQ(s.Error, 0);
      EXPECT_EQ(s.HandshakeTypes(), std::vector<uint8_t>{2});
    }
  }
  // Below TLS 1.3 a client that names curves must take uncompressed points.
  for (const ByteArray& formats : {ByteArray{1, 1}, ByteArray{2, 1, 2}, ByteArray{2, 1, 0}}) {
    ByteArray hello = ClientHello(0xC02F);
    const ByteArray uncompressed{0, 11, 0, 2, 1, 0};
    auto at = std::search(hello.begin(), hello.end(), uncompressed.begin(), uncompressed.end());
    ASSERT_NE(at, hello.end());
    hello.erase(at, at + 6);
    ByteArray extension;
    AddExtension(extension, 11, formats);
    TServerRun s;
    s.Feed(WithExtensions(hello, extension));
    const bool taken = formats.back() == 0;
    EXPECT_EQ(s.LastAlert(), taken ? -1 : 47) << int(formats.size());
    EXPECT_EQ(s.HandshakeTypes().empty(), !taken) << int(formats.size());
  }
}

// A client that sent a legacy session id gets one ChangeCipherSpec right
// after the server's first handshake message: the ServerHello, or the
// HelloRetryRequest and not again after the ServerHello. Without a session
// id none is sent.
TEST(SSLServerHandshake13, CompatibilityChangeCipherSpecAfterTheFirstMessage) {
  auto recordTypes = [](const ByteArray& out) {
    std::vector<uint8_t> types;
    for (size_t p = 0; p + 5 <= out.size(); p += 5 + (size_t(out[p + 3]) << 8 | out[p + 4])) types.push_back(out[p]);
    return types;
  };
  const ByteArray id(32, 0x42);
  for (const bool withID : {false, true}) {
    SCOPED_TRACE(withID ? "session id" : "no session id");
    auto hello = [&](std::vector<TKeyShare> shares) {
      const ByteArray h = ClientHello13({29, 23}, shares);
      return withID ? WithSessionID(h, id) : h;
    };
    TServerRun direct("server_ec", kTLS13);
    direct.Feed(hello({{29, 32}}));
    std::vector<uint8_t> types = recordTypes(direct.Out);
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types[0], 22);
    EXPECT_EQ(types[1], withID ? 20 : 23);
    EXPECT_EQ(std::count(types.begin(), types.end(), uint8_t(20)), withID ? 1 : 0);
    const ByteArray ccs{20, 3, 3, 0, 1, 1};
    EXPECT_EQ(std::search(direct.Out.begin(), direct.Out.end(), ccs.begin(), ccs.end()) != direct.Out.end(), withID);

    TServerRun retry("server_ec", kTLS13);
    retry.Server.SetCurveEnabled(29, false);
    retry.Feed(hello({{29, 32}}));
    EXPECT_EQ(recordTypes(retry.Out), withID ? (std::vector<uint8_t>{22, 20}) : (std::vector<uint8_t>{22}));
    retry.Feed(hello({{23, 65}}));
    EXPECT_EQ(retry.Error, 0);
    types = recordTypes(retry.Out);
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(std::count(types.begin(), types.end(), uint8_t(20)), withID ? 1 : 0);
    EXPECT_EQ(types[withID ? 2 : 1], 22);  // the ServerHello
  }
}

// A TLS 1.3 client sends at most one ChangeCipherSpec for middleboxes;
// another before its Finished is unexpected.
TEST(SSLServerHandshake13, OneCompatibilityChangeCipherSpec) {
  for (const int count : {1, 2, 3}) {
    TServerRun s("server_ec", kTLS13);
    s.Feed(ClientHello13({29, 23}, {{29, 32}}));
    ASSERT_EQ(s.Error, 0);
    ByteArray records;
    for (int i = 0; i < count; ++i) {
      const ByteArray ccs = Record(20, {1});
      records.insert(records.end(), ccs.begin(), ccs.end());
    }
    s.Feed(records);
    EXPECT_EQ(s.Error, count == 1 ? 0 : 75777) << count;
    EXPECT_EQ(s.Server.GetClosed(), count > 1) << count;
  }
}

// A ClientHello may be as long as its fields allow (beyond 64 KiB, over
// several records); longer is a decode_error.
TEST(SSLServerHandshake, LongClientHellosAreRead) {
  auto inRecords = [](const ByteArray& record) {
    ByteArray out;
    for (size_t at = 5; at < record.size(); at += 16384) {
      const size_t n = std::min<size_t>(16384, record.size() - at);
      ByteArray r{22, 3, 3};
      HSPut16(r, n);
      r.insert(r.end(), record.begin() + ptrdiff_t(at), record.begin() + ptrdiff_t(at + n));
      HSPutBytes(out, r);
    }
    return out;
  };
  ByteArray padding;
  AddExtension(padding, 21, ByteArray(65000, 0));
  ByteArray hello = WithExtensions(ClientHello(0xC02F), padding);
  // 1000 unknown suites before the one served.
  const size_t suites = 5 + 4 + 2 + 32 + 1;
  hello.insert(hello.begin() + ptrdiff_t(suites + 2), 2000, 0x0A);
  hello[suites] = uint8_t(2002 >> 8);
  hello[suites + 1] = uint8_t(2002 & 0xFF);
  const size_t message = hello.size() - 9;
  hello[6] = uint8_t(message >> 16);
  hello[7] = uint8_t(message >> 8);
  hello[8] = uint8_t(message);
  ASSERT_GT(message, 65536u);
  TServerRun s;
  s.Feed(inRecords(hello));
  EXPECT_EQ(s.Error, 0);
  EXPECT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 12, 14}));
  // One byte more than the longest possible hello is refused as announced.
  TServerRun over;
  over.Feed(Record(22, {1, 0x02, 0x01, 0x45}));
  EXPECT_EQ(over.LastAlert(), 50);
}

// The body of the first plaintext handshake message of a type the server sent.
ByteArray SentMessage(const ByteArray& out, uint8_t type) {
  for (size_t p = 0; p + 5 <= out.size() && out[p] == 22;) {
    const size_t n = size_t(out[p + 3]) << 8 | out[p + 4];
    for (size_t m = p + 5; m + 4 <= p + 5 + n;) {
      const size_t len = size_t(out[m + 1]) << 16 | size_t(out[m + 2]) << 8 | out[m + 3];
      if (out[m] == type) return ByteArray(out.begin() + ptrdiff_t(m + 4), out.begin() + ptrdiff_t(m + 4 + len));
      m += 4 + len;
    }
    p += 5 + n;
  }
  return {};
}

// status_request_v2 (RFC 6961): ocsp_multi gets one answer per certificate
// of the chain, ocsp the leaf's, both under an empty status_request_v2 in
// ServerHello; unknown kinds are skipped and a list that does not add up
// is a decode_error.
TEST(SSLServerHandshake, StatusRequestV2Stapled) {
  const ByteArray own = test::ReadTlsServerFixture("server_rsa_ocsp.der"), other = test::ReadTlsServerFixture("server_ec_ocsp.der");
  auto item = [](uint8_t type, ByteArray request = {0, 0, 0, 0}) {
    ByteArray b{type};
    HSPut16(b, request.size());
    b.insert(b.end(), request.begin(), request.end());
    return b;
  };
  auto v2 = [](std::vector<ByteArray> items) {
    ByteArray list, ext;
    for (const ByteArray& i : items) list.insert(list.end(), i.begin(), i.end());
    ByteArray body;
    HSPut16(body, list.size());
    body.insert(body.end(), list.begin(), list.end());
    AddExtension(ext, 17, body);
    return ext;
  };
  ByteArray v1;
  AddExtension(v1, 5, {1, 0, 0, 0, 0});
  ByteArray single{1}, multi{2};
  HSPut24(single, own.size());
  single.insert(single.end(), own.begin(), own.end());
  HSPut24(multi, own.size() + 3);
  HSPut24(multi, own.size());
  multi.insert(multi.end(), own.begin(), own.end());
  ByteArray both = v1;
  const ByteArray v2ocsp = v2({item(1)});
  both.insert(both.end(), v2ocsp.begin(), v2ocsp.end());
  const struct {
    const char* Name;
    ByteArray Extensions;
    std::vector<ByteArray> Held;
    ByteArray Status;  // the CertificateStatus body; empty: none
    uint16_t Answer;   // the ServerHello's status extension
    int32_t Alert;
  } cases[] = {
      {"ocsp_multi", v2({item(2)}), {other, own}, multi, 17, -1},
      {"ocsp", v2({item(1)}), {own}, single, 17, -1},
      {"ocsp and ocsp_multi", v2({item(1), item(2)}), {own}, multi, 17, -1},
      {"status_request and status_request_v2", both, {own}, single, 17, -1},
      {"an unknown kind only", v2({item(7, {1, 2, 3})}), {own}, {}, 0, -1},
      {"no answer for the chain", v2({item(2)}), {other}, {}, 0, -1},
      {"an item longer than the list", v2({ByteArray{2, 0, 9, 0, 0, 0, 0}}), {own}, {}, 0, 50},
      {"a request with bytes left over", v2({item(2, {0, 0, 0, 0, 0})}), {own}, {}, 0, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerRun s;
    TElCertificateStatusSSLExtension* status = s.Server.GetExtensions().GetCertificateStatus();
    status->SetOCSPResponseCount(int32_t(c.Held.size()));
    for (size_t i = 0; i < c.Held.size(); ++i) status->SetOCSPResponses(int32_t(i), c.Held[i]);
    status->SetEnabled(true);
    s.Feed(WithExtensions(ClientHello(0xC02F), c.Extensions));
    EXPECT_EQ(s.LastAlert(), c.Alert);
    if (c.Alert >= 0) continue;
    EXPECT_EQ(SentMessage(s.Out, 22), c.Status);
    // ServerHello: version, random, empty session id... then the block.
    const ByteArray hello = SentMessage(s.Out, 2);
    ByteArray block(hello.begin() + 2 + 32 + 1 + hello[34] + 3, hello.end());
    std::vector<uint16_t> types;
    for (size_t p = 2; p + 4 <= block.size(); p += 4 + (size_t(block[p + 2]) << 8 | block[p + 3])) {
      const uint16_t type = uint16_t(block[p] << 8 | block[p + 1]);
      if (type == 5 || type == 17) {
        types.push_back(type);
        EXPECT_EQ(block[p + 2] | block[p + 3], 0);
      }
    }
    EXPECT_EQ(types, c.Answer ? std::vector<uint16_t>{c.Answer} : std::vector<uint16_t>{});
  }
}

// The server's plaintext flight as one record, the message of Type given
// Body instead.
ByteArray FlightWith(const ByteArray& out, uint8_t Type, const ByteArray& Body) {
  ByteArray messages;
  for (size_t p = 0; p + 5 <= out.size() && out[p] == 22;) {
    const size_t n = size_t(out[p + 3]) << 8 | out[p + 4];
    for (size_t m = p + 5; m + 4 <= p + 5 + n;) {
      const size_t len = size_t(out[m + 1]) << 16 | size_t(out[m + 2]) << 8 | out[m + 3];
      const ByteArray message =
          Message(out[m], out[m] == Type ? Body
                                         : ByteArray(out.begin() + ptrdiff_t(m + 4), out.begin() + ptrdiff_t(m + 4 + len)));
      messages.insert(messages.end(), message.begin(), message.end());
      m += 4 + len;
    }
    p += 5 + n;
  }
  return Record(22, messages);
}

// The server staples Answer; the client makes Requests status requests and
// gathers what reaches OnCertificateStatus in Received.
void StapleAndAsk(TPair& p, const ByteArray& Answer, int32_t Requests, std::vector<ByteArray>& Received) {
  TElCertificateStatusSSLExtension* held = p.S.Server.GetExtensions().GetCertificateStatus();
  held->SetOCSPResponse(Answer);
  held->SetEnabled(true);
  TElCertificateStatusSSLExtension* asked = p.Client.GetExtensions()->GetCertificateStatus();
  asked->SetEnabled(true);
  if (Requests == 2) asked->AddRequest();
  p.Client.OnCertificateStatus = [&Received](TElSSLClient&, TSBCertificateStatusType, const std::vector<ByteArray>& a) {
    Received.insert(Received.end(), a.begin(), a.end());
  };
}

// The client's status requests against the server's answers: one request
// goes out as status_request and gets the leaf's answer, two as
// status_request_v2 and get the ocsp_multi list, one entry per certificate.
TEST(ClientAgainstServer, StapledAnswersForEitherRequest) {
  const ByteArray own = test::ReadTlsServerFixture("server_rsa_ocsp.der");
  for (int32_t requests : {1, 2}) {
    SCOPED_TRACE(requests);
    TPair p("server_rsa");
    std::vector<ByteArray> received;
    StapleAndAsk(p, own, requests, received);
    p.Run();
    EXPECT_EQ(SentMessage(p.S.Out, 22).at(0), requests == 2 ? 2 : 1);
    EXPECT_EQ(p.ClientError, 0);
    EXPECT_TRUE(p.S.Established);
    EXPECT_EQ(received, std::vector<ByteArray>{own});
  }
  // ocsp_multi as a one-certificate server might send it.
  auto multi = [](std::vector<ByteArray> entries) {
    ByteArray list, body{2};
    for (const ByteArray& e : entries) {
      HSPut24(list, e.size());
      list.insert(list.end(), e.begin(), e.end());
    }
    HSPut24(body, list.size());
    body.insert(body.end(), list.begin(), list.end());
    return body;
  };
  ByteArray single{1};
  HSPut24(single, own.size());
  single.insert(single.end(), own.begin(), own.end());
  const struct {
    const char* Name;
    ByteArray Status;
    int32_t Alert;  // -1: accepted
  } cases[] = {
      {"an empty entry: no answer for the certificate", multi({{}}), -1},
      {"ocsp where ocsp_multi was asked", single, SB_ALERT_ILLEGAL_PARAMETER},
      {"more answers than certificates", multi({own, {}}), SB_ALERT_ILLEGAL_PARAMETER},
      {"an empty list", ByteArray{2, 0, 0, 0}, SB_ALERT_DECODE_ERROR},
      {"an entry longer than the list", ByteArray{2, 0, 0, 5, 0, 0, 9, 1, 2}, SB_ALERT_DECODE_ERROR},
      {"bytes after the list", ByteArray{2, 0, 0, 3, 0, 0, 0, 0}, SB_ALERT_DECODE_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPair p("server_rsa");
    std::vector<ByteArray> received;
    StapleAndAsk(p, own, 2, received);
    p.Client.Open();
    for (const ByteArray& b : p.FromClient) p.S.Feed(b);
    p.FromClient.clear();
    p.Client.ProcessInput(FlightWith(p.S.Out, 22, c.Status));
    EXPECT_EQ(p.ClientError, c.Alert < 0 ? 0 : AlertToErrorCode(c.Alert));
    EXPECT_TRUE(received.empty());
  }
}

// SRP proves the client by its password, so a CertificateRequest under
// SRP_SHA_RSA ends the handshake.
TEST(ClientAgainstServer, NoCertificateRequestUnderSRP) {
  TElSRPCredentialStore store;
  store.AddUser("alice", "password123");
  TPair p("server_rsa");
  p.S.Server.SetSRPCredentialStore(&store);
  p.S.Server.SetClientAuthentication(true);
  OnlySuite(p.Client, 0xC0, 0x1E);
  OnlySuite(p.S.Server, 0xC0, 0x1E);
  p.Client.SetSRPUsername("alice");
  p.Client.SetSRPPassword("password123");
  p.Run();
  EXPECT_EQ(p.S.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 12, 13, 14}));
  EXPECT_EQ(p.ClientError, AlertToErrorCode(SB_ALERT_UNEXPECTED_MESSAGE));
  EXPECT_FALSE(p.S.Established);
}

// DH_RSA and DH_DSS: the client offers those enabled, meets the
// certificate's DH key with a fresh one of its group and completes; a
// certificate key on a group that is not a safe prime is refused as an
// ephemeral one would be.
TEST(ClientAgainstServer, StaticDH) {
  const struct {
    const char* Stem;
    uint8_t Lo;
  } suites[] = {{"server_dh_rsa", 0xA0}, {"server_dh_dss", 0xA4}, {"server_dh_rsa", 0x31}};
  for (const auto& c : suites) {
    SCOPED_TRACE(c.Stem);
    TPair p(c.Stem);
    OnlySuite(p.S.Server, 0x00, c.Lo);
    p.Client.SetCipherSuiteEnabled(FindCipherSuiteByCode(0x00, c.Lo)->Index, true);
    p.Run();
    ASSERT_TRUE(p.S.Established);
    EXPECT_EQ(p.S.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 14}));
    EXPECT_EQ(p.Client.GetNegotiatedCipherSuite(), c.Lo);
    ExpectTrafficBothWays(p);
  }
  TPair p("server_dh_rsa");
  OnlySuite(p.S.Server, 0x00, 0x31);
  p.Client.SetCipherSuiteEnabled(FindCipherSuiteByCode(0x00, 0x31)->Index, true);
  p.Client.Open();
  for (const ByteArray& b : p.FromClient) p.S.Feed(b);
  ASSERT_EQ(p.S.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 14}));
  const auto weak = LoadServerCert("server_dh_5114");
  const ByteArray der(weak->GetCertificateBinary(), weak->GetCertificateBinary() + weak->GetCertificateSize());
  ByteArray certificate;
  HSPut24(certificate, der.size() + 3);
  HSPut24(certificate, der.size());
  certificate.insert(certificate.end(), der.begin(), der.end());
  p.Client.ProcessInput(FlightWith(p.S.Out, 11, certificate));
  EXPECT_EQ(p.ClientError, AlertToErrorCode(SB_ALERT_INSUFFICIENT_SECURITY));
}

// Whether a ServerHello body carries the extension with exactly this body.
bool HelloAnswers(const ByteArray& hello, uint16_t type, const ByteArray& body) {
  ByteArray want;
  AddExtension(want, type, body);
  return std::search(hello.begin(), hello.end(), want.begin(), want.end()) != hello.end();
}

// The SubjectPublicKeyInfo inside a certificate's DER, found by its start.
ByteArray SubjectPublicKeyInfoOf(TElX509Certificate& cert) {
  const ByteArray spki = TElSSLClass::EncodeRawPublicKey(cert.GetKeyMaterial());
  const ByteSpan der = cert.GetCertificateBytes();
  return std::search(der.begin(), der.end(), spki.begin(), spki.end()) != der.end() ? spki : ByteArray{};
}

// server_certificate_type (RFC 7250): a server with raw keys sends the key's
// SubjectPublicKeyInfo to a client that asks for it, X.509 to one that
// prefers it; a list with nothing this server has is unsupported_certificate.
TEST(SSLServerHandshake, RawPublicKeyToClientsThatAskForIt) {
  auto ec = LoadServerCert("server_ec");
  struct {
    const char* name;
    ByteArray body;           // of server_certificate_type; empty: not sent
    bool keys;                // KeyStorage holds the EC key
    uint8_t answer;           // the type in ServerHello; 255: no answer
    int32_t alert;            // -1: none
  } cases[] = {
      {"raw first", {2, 2, 0}, true, 2, -1},
      {"X.509 first", {2, 0, 2}, true, 0, -1},
      {"OpenPGP skipped", {2, 1, 2}, true, 2, -1},
      {"not asked", {}, true, 255, -1},
      {"no keys, X.509 listed", {2, 2, 0}, false, 0, -1},
      {"no keys", {1, 2}, false, 255, 43},
      {"OpenPGP only", {1, 1}, true, 255, 43},
      {"list length wrong", {2, 2}, true, 255, 50},
      {"empty list", {0}, true, 255, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TServerRun s("server_ec");
    TElKeyMaterialStorage keys;
    keys.Add(ec->GetKeyMaterial());
    if (c.keys) s.Server.SetKeyStorage(&keys);
    ByteArray more;
    if (!c.body.empty()) AddExtension(more, 20, c.body);
    s.Feed(more.empty() ? ClientHello(0xC02B) : WithExtensions(ClientHello(0xC02B), more));
    EXPECT_EQ(s.LastAlert(), c.alert);
    if (c.alert != -1) continue;
    const ByteArray hello = SentMessage(s.Out, 2);
    EXPECT_EQ(HelloAnswers(hello, 20, {c.answer}), c.answer != 255);
    if (c.answer == 255) { EXPECT_FALSE(HelloAnswers(hello, 20, {0}) || HelloAnswers(hello, 20, {2})); }
    EXPECT_EQ(s.Server.GetServerCertType(), c.answer == 2 ? 2 : 0);
    const ByteArray certificate = SentMessage(s.Out, 11);
    if (c.answer == 2) {
      // The SubjectPublicKeyInfo alone, exactly as the certificate holds it.
      THSReader r(certificate);
      ByteSpan spki;
      ASSERT_TRUE(r.Vec24(spki) && r.Left() == 0 && spki.size() > 60);
      EXPECT_EQ(SubjectPublicKeyInfoOf(*ec), ToByteArray(spki));
    } else {
      EXPECT_NE(std::search(certificate.begin(), certificate.end(), ec->GetCertificateBytes().begin(),
                            ec->GetCertificateBytes().end()),
                certificate.end());
    }
    EXPECT_EQ(s.HandshakeTypes(), (std::vector<uint8_t>{2, 11, 12, 14}));
  }
}

// The ServerKeyExchange made with a raw key verifies under the key sent; a
// raw key serves only suites its kind can (an RSA key, no ECDSA suite).
TEST(SSLServerHandshake, RawPublicKeySignsTheKeyExchange) {
  auto rsa = LoadServerCert("server_rsa");
  TServerRun s("server_ec"), ecdsa("server_ec");
  TElKeyMaterialStorage keys;
  keys.Add(rsa->GetKeyMaterial());
  ByteArray more;
  AddExtension(more, 20, {1, 2});
  ecdsa.Server.SetKeyStorage(&keys);
  ecdsa.Feed(WithExtensions(ClientHello(0xC02B), more));
  EXPECT_EQ(ecdsa.LastAlert(), 71);
  s.Server.SetKeyStorage(&keys);
  s.Feed(WithExtensions(ClientHello(0xC02F), more));
  ASSERT_EQ(s.LastAlert(), -1);
  const ByteArray hello = SentMessage(s.Out, 2), kx = SentMessage(s.Out, 12);
  const ByteArray spki = SubjectPublicKeyInfoOf(*rsa);
  ASSERT_FALSE(spki.empty());
  const ByteArray sent = SentMessage(s.Out, 11);
  EXPECT_EQ(ByteArray(sent.begin() + 3, sent.end()), spki);
  // curve_type, group, point, then scheme and signature.
  ASSERT_GT(kx.size(), 4u + kx[3]);
  const size_t params = 4 + kx[3];
  THSReader r(ByteSpan(kx).subspan(params));
  uint32_t scheme = 0;
  ByteSpan sig;
  ASSERT_TRUE(r.U16(scheme) && r.Vec16(sig));
  EXPECT_EQ(scheme, 0x0804u);
  ByteArray signedData;  // client random, server random, parameters
  for (int i = 0; i < 32; ++i) signedData.push_back(uint8_t(i + 7));
  signedData.insert(signedData.end(), hello.begin() + 2, hello.begin() + 34);
  signedData.insert(signedData.end(), kx.begin(), kx.begin() + ptrdiff_t(params));
  auto verifier = TElRSAPublicKeyCrypto::CreateInManager(nullptr, nullptr);
  verifier->SetKeyMaterial(rsa->GetKeyMaterial());
  SetUpTLSSchemeRSA(*verifier, SB_ALGORITHM_DGST_SHA256, true);
  verifier->SetInputIsHash(false);
  EXPECT_EQ(verifier->VerifyDetached(signedData.data(), int32_t(signedData.size()), sig.data(), int32_t(sig.size())),
            0);
}

// client_certificate_type: a raw key is asked for only with a handler to
// judge it; the key must be a canonical SubjectPublicKeyInfo the handler
// accepts, and counts only once its CertificateVerify has passed.
TEST(SSLServerHandshake, ClientRawKeyJudgedByTheHandler) {
  auto ec = LoadServerCert("server_ec");
  const ByteArray spki = TElSSLClass::EncodeRawPublicKey(ec->GetKeyMaterial());
  // The key alone (RFC 7250), or as a list of one entry.
  auto certificate = [](const ByteArray& entry, bool asList, bool extra = false) {
    ByteArray list;
    if (asList) HSPut24(list, entry.size());
    list.insert(list.end(), entry.begin(), entry.end());
    if (extra) list.push_back(0);
    ByteArray body;
    HSPut24(body, list.size());
    body.insert(body.end(), list.begin(), list.end());
    return Record(22, Message(11, body));
  };
  ByteArray longForm = spki;  // the same key, a length in a longer form
  longForm.insert(longForm.begin() + 1, 0x81);
  struct {
    const char* name;
    bool handler, accept;
    ByteArray message;
    int32_t alert;
  } cases[] = {
      {"accepted", true, true, certificate(spki, false), -1},
      {"accepted as a list", true, true, certificate(spki, true), -1},
      {"refused", true, false, certificate(spki, false), 42},
      {"not DER", true, true, certificate(longForm, false), 42},
      {"bytes after the key", true, true, certificate(spki, false, true), 42},
      {"bytes after the list", true, true, certificate(spki, true, true), 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TServerRun s("server_rsa");
    s.Server.SetClientAuthentication(true);
    int calls = 0;
    if (c.handler)
      s.Server.OnRawPublicKeyValidate = [&](TElSSLClass&, TElPublicKeyMaterial* key, bool& valid) {
        ++calls;
        EXPECT_FALSE(valid);
        EXPECT_EQ(TElSSLClass::EncodeRawPublicKey(key), spki);
        valid = c.accept;
      };
    ByteArray more;
    AddExtension(more, 19, {1, 2});
    s.Feed(WithExtensions(ClientHello(0xC02F), more));
    ASSERT_EQ(s.LastAlert(), -1);
    EXPECT_TRUE(HelloAnswers(SentMessage(s.Out, 2), 19, {2}));
    s.Feed(c.message);
    EXPECT_EQ(s.LastAlert(), c.alert);
    if (c.alert != -1) continue;
    EXPECT_EQ(calls, 1);
    // Without its CertificateVerify the key is no authentication.
    ByteArray cke{32};
    for (int i = 0; i < 32; ++i) cke.push_back(uint8_t(9 + i));
    s.Feed(Record(22, Message(16, cke)));
    s.Feed(Record(20, {1}));
    EXPECT_EQ(s.LastAlert(), 10);
    EXPECT_FALSE(s.Established);
  }
  // No handler: only X.509 is asked for; a client with raw keys only is refused.
  for (uint8_t other : {uint8_t(0), uint8_t(1)}) {
    TServerRun s("server_rsa");
    s.Server.SetClientAuthentication(true);
    ByteArray more;
    AddExtension(more, 19, {2, 2, other});
    s.Feed(WithExtensions(ClientHello(0xC02F), more));
    if (other == 0) EXPECT_TRUE(HelloAnswers(SentMessage(s.Out, 2), 19, {0}));
    else EXPECT_EQ(s.LastAlert(), 43);
  }
  // Without client authentication the client's list is not answered.
  TServerRun s("server_rsa");
  ByteArray more;
  AddExtension(more, 19, {1, 2});
  s.Feed(WithExtensions(ClientHello(0xC02F), more));
  EXPECT_EQ(s.LastAlert(), -1);
  EXPECT_FALSE(HelloAnswers(SentMessage(s.Out, 2), 19, {2}) || HelloAnswers(SentMessage(s.Out, 2), 19, {0}));
}

// client_certificate_url (RFC 6066 5): agreed only when switched on, with
// client authentication and a handler to fetch; what the handler fetched
// must match the hashes the client sent.
TEST(SSLServerHandshake, CertificateURLsCheckedAgainstTheirHashes) {
  auto leaf = LoadServerCert("server_ec"), other = LoadServerCert("server_rsa");
  const ByteArray der(leaf->GetCertificateBytes().begin(), leaf->GetCertificateBytes().end());
  const ByteArray otherDer(other->GetCertificateBytes().begin(), other->GetCertificateBytes().end());
  auto sha1 = [](const ByteArray& d) { return TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, d.data(), int32_t(d.size())); };
  auto urlMessage = [](uint8_t chain, const ByteArray& hash, uint8_t padding) {
    const std::string url = "http://certs.example/client";
    ByteArray entry;
    HSPut16(entry, url.size());
    entry.insert(entry.end(), url.begin(), url.end());
    entry.push_back(padding);
    entry.insert(entry.end(), hash.begin(), hash.end());
    ByteArray body{chain};
    HSPut16(body, entry.size());
    body.insert(body.end(), entry.begin(), entry.end());
    return Record(22, Message(21, body));
  };
  struct {
    const char* name;
    uint8_t chain;
    ByteArray hash;
    uint8_t padding;
    std::vector<std::shared_ptr<TElX509Certificate>> fetched;
    int32_t alert;
  } cases[] = {
      {"individual", 0, sha1(der), 1, {leaf}, -1},
      {"pkipath", 1, sha1(WriteArraySequence({otherDer, der})), 1, {other, leaf}, -1},
      {"other certificate", 0, sha1(otherDer), 1, {leaf}, 114},
      {"path in another order", 1, sha1(WriteArraySequence({otherDer, der})), 1, {leaf, other}, 114},
      {"nothing fetched", 0, sha1(der), 1, {}, 111},
      {"no hash", 0, {}, 0, {leaf}, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TServerRun s("server_rsa");
    s.Server.SetClientAuthentication(true);
    s.Server.GetExtensions().GetClientCertURLs()->SetEnabled(true);
    s.Server.OnCertificateValidate = [](TElSSLClass&, TElX509Certificate*, TSBCertificateValidity& v,
                                        TSBCertificateValidityReason&) { v = cvOk; };
    std::string seen;
    s.Server.OnCertificateURLs = [&](TElSSLServer&, TElClientCertURLsSSLExtension& urls, TElMemoryCertStorage& out) {
      seen = urls.GetURLs(0)->URL;
      for (const auto& cert : c.fetched) out.Add(cert.get(), false);
    };
    ByteArray more;
    AddExtension(more, 2, {});
    s.Feed(WithExtensions(ClientHello(0xC02F), more));
    ASSERT_EQ(s.LastAlert(), -1);
    EXPECT_TRUE(HelloAnswers(SentMessage(s.Out, 2), 2, {}));
    s.Feed(urlMessage(c.chain, c.hash, c.padding));
    EXPECT_EQ(s.LastAlert(), c.alert);
    if (c.alert != -1) continue;
    EXPECT_EQ(seen, "http://certs.example/client");
    ASSERT_EQ(s.Server.GetClientChain().size(), c.fetched.size());
    EXPECT_EQ(ToByteArray(s.Server.GetClientChain().front()->GetCertificateBytes()), der);
  }
  // Not switched on: not answered, and the message is unexpected.
  TServerRun s("server_rsa");
  s.Server.SetClientAuthentication(true);
  s.Server.OnCertificateURLs = [](TElSSLServer&, TElClientCertURLsSSLExtension&, TElMemoryCertStorage&) {
    ADD_FAILURE() << "asked to fetch";
  };
  ByteArray more;
  AddExtension(more, 2, {});
  s.Feed(WithExtensions(ClientHello(0xC02F), more));
  EXPECT_FALSE(HelloAnswers(SentMessage(s.Out, 2), 2, {}));
  s.Feed(urlMessage(0, sha1(der), 1));
  EXPECT_EQ(s.LastAlert(), 10);
}

// Under the old keys a handshake message longer than a record goes out as a
// record of its 4-byte header followed by the records of its body; shorter
// messages stay whole.
TEST(SSLServerHandshake, RenegotiationSendsALongMessageAfterItsHeader) {
  TPair p("server_rsa");
  OnlySuite(p.Client, 0xC0, 0x2F);
  p.Run();
  ASSERT_TRUE(p.S.Established);
  auto& server = static_cast<TRenegotiatingServer&>(p.S.Server);
  server.OnRenegotiationStart = [](TElSSLServer&, bool, bool& allow) { allow = true; };
  constexpr size_t kLimit = 400;
  server.FMaxFragment = int32_t(kLimit);
  const size_t from = p.S.Out.size();
  const ByteArray binding = server.FClientVerifyData;
  server.ParseOnHandshakeLayer(RenegotiationHello(&binding, false));
  ASSERT_EQ(p.S.Error, 0);
  // Plaintext sizes of the records: AES-GCM adds an 8-byte nonce and a 16-byte tag.
  std::vector<size_t> sizes;
  for (size_t q = from; q + 5 <= p.S.Out.size();) {
    const size_t n = size_t(p.S.Out[q + 3]) << 8 | p.S.Out[q + 4];
    EXPECT_EQ(p.S.Out[q], 22);
    ASSERT_GE(n, 24u);
    sizes.push_back(n - 24);
    q += 5 + n;
  }
  ASSERT_GE(sizes.size(), 4u);
  // ServerHello, Certificate (header, then the chain of one certificate in
  // pieces), ServerKeyExchange, ServerHelloDone.
  const size_t certificateBody = 3 + 3 + LoadServerCert("server_rsa")->GetCertificateBytes().size();
  ASSERT_GT(certificateBody + 4, kLimit);
  std::vector<size_t> expected{sizes[0], 4};
  for (size_t left = certificateBody; left > 0; left -= std::min(left, kLimit)) expected.push_back(std::min(left, kLimit));
  expected.push_back(sizes[sizes.size() - 2]);
  expected.push_back(4);
  EXPECT_EQ(sizes, expected);
  EXPECT_LE(sizes[0], kLimit);
  EXPECT_LE(sizes[sizes.size() - 2], kLimit);
}

// The end of the DER element at At, and where its content starts.
std::pair<size_t, size_t> DerElement(const ByteArray& der, size_t at) {
  size_t p = at + 1, len = der.at(p++);
  if (len & 0x80) {
    const size_t n = len & 0x7F;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | der.at(p++);
  }
  return {p, p + len};
}

// The subject Name exactly as the certificate's DER holds it.
ByteArray SubjectAsEncoded(ByteSpan certificate) {
  const ByteArray der(certificate.begin(), certificate.end());
  size_t p = DerElement(der, DerElement(der, 0).first).first;
  if (der.at(p) == 0xA0) p = DerElement(der, p).second;                // version
  for (int i = 0; i < 4; ++i) p = DerElement(der, p).second;           // serial, signature, issuer, validity
  return ByteArray(der.begin() + ptrdiff_t(p), der.begin() + ptrdiff_t(DerElement(der, p).second));
}

// A TLS 1.2 CertificateRequest names the subjects of ClientCertStorage in
// storage order when the certificate_authorities switch is on; a storage
// freed while the connection held it is forgotten, not read.
TEST(SSLServerHandshake, CertificateRequestNamesTheClientCertStorage) {
  TElMemoryCertStorage issuers;
  ByteArray names;
  for (const char* stem : {"server_ec", "server_dsa", "server_rsa"}) {
    auto cert = LoadServerCert(stem);
    const ByteArray subject = SubjectAsEncoded(cert->GetCertificateBytes());
    HSPut16(names, subject.size());
    names.insert(names.end(), subject.begin(), subject.end());
    issuers.Add(cert.get(), false);
  }
  enum { kNone, kSet, kFreed };
  struct TCase {
    const char* Name;
    bool Switch;
    int Storage;
    bool Named;
  } cases[] = {
      {"switched on", true, kSet, true},
      {"switched off", false, kSet, false},
      {"no storage", true, kNone, false},
      {"storage freed", true, kFreed, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerRun s;
    s.Server.SetClientAuthentication(true);
    s.Server.GetExtensions().GetCertificateAuthorities()->SetEnabled(c.Switch);
    if (c.Storage == kSet) s.Server.SetClientCertStorage(&issuers);
    if (c.Storage == kFreed) {
      auto doomed = std::make_unique<TElMemoryCertStorage>();
      issuers.ExportTo(doomed.get());
      s.Server.SetClientCertStorage(doomed.get());
      doomed.reset();
      EXPECT_EQ(s.Server.GetClientCertStorage(), nullptr);
    }
    s.Feed(ClientHello(0xC02F));
    const ByteArray request = SentMessage(s.Out, 13);
    ASSERT_GT(request.size(), 3u);
    size_t p = 1 + request[0];
    p += 2 + (size_t(request[p]) << 8 | request[p + 1]);
    ASSERT_LE(p + 2, request.size());
    EXPECT_EQ(size_t(request[p]) << 8 | request[p + 1], request.size() - p - 2);
    EXPECT_EQ(ByteArray(request.begin() + ptrdiff_t(p + 2), request.end()), c.Named ? names : ByteArray{});
  }
}

// Every storage, pool and store reference is dropped when its object is
// freed, on the connection and on the ones that copied its settings, also
// when one storage serves in two roles; a connection freed first is not
// told.
TEST(SSLServerHandshake, FreedStoragesAreForgotten) {
  auto certs = std::make_unique<TElMemoryCertStorage>();
  auto keys = std::make_unique<TElKeyMaterialStorage>();
  auto pool = std::make_unique<TElSessionPool>();
  auto srp = std::make_unique<TElSRPCredentialStore>();
  TElSSLServer a, b;
  a.SetCertStorage(certs.get());
  a.SetClientCertStorage(certs.get());
  a.SetKeyStorage(keys.get());
  a.SetSessionPool(pool.get());
  a.SetSRPCredentialStore(srp.get());
  b.AssignSettings(a);
  EXPECT_EQ(b.GetKeyStorage(), keys.get());
  EXPECT_EQ(b.GetClientCertStorage(), certs.get());
  {
    TElSSLServer gone;
    gone.AssignSettings(a);
  }
  b.SetClientCertStorage(nullptr);  // its CertStorage role still holds the storage
  certs.reset();
  keys.reset();
  pool.reset();
  srp.reset();
  for (TElSSLServer* s : {&a, &b}) {
    EXPECT_EQ(s->GetCertStorage(), nullptr);
    EXPECT_EQ(s->GetClientCertStorage(), nullptr);
    EXPECT_EQ(s->GetKeyStorage(), nullptr);
    EXPECT_EQ(s->GetSessionPool(), nullptr);
    EXPECT_EQ(s->GetSRPCredentialStore(), nullptr);
  }
}

}  // namespace
}  // namespace ovik

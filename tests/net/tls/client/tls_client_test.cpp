#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/front/hash_function.h"
#include "net/tls/client/tls_client.h"

namespace ovik {
namespace {

std::vector<uint16_t> ExtensionTypes(TElSSLClient& c) {
  std::vector<uint16_t> types;
  ByteArray block = c.WriteClientExtensions();
  if (!block.empty())
    for (const auto& f : SplitSSLExtensionBlock(block)) types.push_back(f.Type);
  return types;
}

bool Has(const std::vector<uint16_t>& v, uint16_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST(TlsClient, Defaults) {
  TElSSLClient c;
  EXPECT_EQ(c.GetVersions(), SB_VERSIONS_TLS1_13);
  EXPECT_EQ(c.GetRenegotiationAttackPreventionMode(), rapmAuto);
  EXPECT_TRUE(c.GetOptions() >> ssloAutoAddServerNameExtension & 1);
  EXPECT_TRUE(c.GetAutoValidateCertificates());
  EXPECT_TRUE(c.GetEnabled());
  EXPECT_FALSE(c.GetUseExtendedMasterSecret());
  EXPECT_EQ(c.GetUsedCertificateTypeExtension(), cteAuto);
  EXPECT_EQ(c.GetMaxRecordPayload(), 8192);
  EXPECT_TRUE(c.GetSessionID().empty());
  for (int32_t g : {1, 23, 29, 30}) EXPECT_TRUE(c.GetECCurve(g)) << g;
  EXPECT_FALSE(c.GetECCurve(256));
  // A new client names the server and offers no extended master secret.
  c.SetHostName("example.org");
  c.BuildOfferedSuites();
  c.PrepareClientHello();
  auto types = ExtensionTypes(c);
  EXPECT_TRUE(Has(types, 0));
  EXPECT_FALSE(Has(types, 23));
  // Switching supported_groups off hides every group, listed or not.
  c.GetExtensions()->GetECCurves()->SetEnabled(false);
  EXPECT_FALSE(c.GetECCurve(23));
  // Removing a group still switches the extension on.
  c.SetECCurve(1, false);
  EXPECT_TRUE(c.GetECCurve(23));
  EXPECT_FALSE(c.GetECCurve(1));
}

TEST(TlsClient, SuiteOrder) {
  TElSSLClient c;
  c.BuildOfferedSuites();
  const auto& s = c.GetOfferedCipherSuites();
  ASSERT_GE(s.size(), 5u);
  EXPECT_EQ(std::vector<uint16_t>(s.begin(), s.begin() + 5),
            (std::vector<uint16_t>{0x0040, 0x0067, 0x006A, 0x006B, 0x009E}));
  // TLS 1.3 suites follow the other priority-5 suites; priority 0 comes last.
  auto at = [&](uint16_t code) { return std::find(s.begin(), s.end(), code) - s.begin(); };
  EXPECT_LT(at(0xC02F), at(0x1301));
  // Equal priorities keep table order: RSA_AES128_SHA before RSA_AES256_SHA.
  for (int32_t i = 0; i < SB_SUITE_COUNT; ++i) c.SetCipherSuiteEnabled(i, false);
  const TSSLCipherSuiteRow* a = FindCipherSuiteByCode(0x00, 0x35);
  const TSSLCipherSuiteRow* b = FindCipherSuiteByCode(0x00, 0x2F);
  c.SetCipherSuiteEnabled(a->Index, true);
  c.SetCipherSuiteEnabled(b->Index, true);
  c.SetCipherSuitePriority(a->Index, 3);
  c.SetCipherSuitePriority(b->Index, 3);
  c.BuildOfferedSuites();
  EXPECT_EQ(c.GetOfferedCipherSuites(), (std::vector<uint16_t>{0x002F, 0x0035}));
  c.SetCipherSuitePriority(a->Index, 4);
  c.BuildOfferedSuites();
  EXPECT_EQ(c.GetOfferedCipherSuites(), (std::vector<uint16_t>{0x0035, 0x002F}));
}

// What travels per version: TLS 1.3 hellos carry 3.3, the null method only,
// no renegotiation_info and no ec_point_formats; TLS 1.0-1.2 without EC
// suites carry neither groups nor point formats.
TEST(TlsClient, ExtensionsPerVersion) {
  {
    TElSSLClient c;
    c.BuildOfferedSuites();
    c.PrepareClientHello();
    EXPECT_EQ(c.GetCurrentVersion(), sbTLS13);
    EXPECT_EQ(c.GetHelloVersion()[1], 3);
    EXPECT_EQ(c.GetHelloCompressionMethods(), ByteArray{0});
    auto types = ExtensionTypes(c);
    EXPECT_FALSE(Has(types, 0xFF01));
    EXPECT_FALSE(Has(types, 11));
    for (uint16_t t : {10, 13, 43, 51}) EXPECT_TRUE(Has(types, t)) << t;
    EXPECT_EQ(c.GetExtensions()->GetKeyShare()->GetCount(), 5);  // 23, 24, 25, 29, 30
  }
  {
    TElSSLClient c;
    c.SetVersions(SB_VERSIONS_TLS1_12);
    for (const auto& r : CipherSuiteRows())
      if (r.KeyExchange >= kaECDH_ECDSA && r.KeyExchange <= kaECDHE_PSK) c.SetCipherSuiteEnabled(r.Index, false);
    c.SetUseExtendedMasterSecret(true);
    c.BuildOfferedSuites();
    c.PrepareClientHello();
    EXPECT_EQ(c.GetCurrentVersion(), sbTLS12);
    EXPECT_EQ(c.GetHelloVersion()[1], 3);
    auto types = ExtensionTypes(c);
    EXPECT_FALSE(Has(types, 10));
    EXPECT_FALSE(Has(types, 11));
    EXPECT_FALSE(Has(types, 43));
    EXPECT_TRUE(Has(types, 0xFF01));
    EXPECT_TRUE(Has(types, 23));
    // The SCSV form: 00FF after the suites, the extension left out once.
    c.GetExtensions()->GetRenegotiationInfo()->SetUseSCSV(true);
    c.GetExtensions()->SetFallbackSCSV(true);
    c.PrepareClientHello();
    auto suites = c.GetHelloCipherSuites();
    ASSERT_GE(suites.size(), 2u);
    EXPECT_EQ(suites[suites.size() - 2], 0x00FF);
    EXPECT_EQ(suites.back(), 0x5600);
    EXPECT_FALSE(Has(ExtensionTypes(c), 0xFF01));
    EXPECT_TRUE(c.GetExtensions()->GetRenegotiationInfo()->GetEnabled());
  }
}

TEST(TlsClient, CertificateTypeRequests) {
  struct {
    std::vector<uint8_t> types;
    TSBCertificateTypeExtension form;
    int want;  // -1 not sent
  } cases[] = {{{0, 2}, cteAuto, 19}, {{0}, cteAuto, -1}, {{0, 2}, cteOld, 9}, {{0, 1}, cteAuto, 9},
               {{0, 1}, cteNew, 19}};
  for (const auto& c : cases) {
    TElSSLClient cl;
    cl.SetUsedCertificateTypeExtension(c.form);
    auto* req = cl.GetExtensions()->GetClientCertificateTypes();
    for (uint8_t t : c.types) req->AddCertificateType(t);
    req->SetEnabled(true);
    cl.BuildOfferedSuites();
    cl.PrepareClientHello();
    auto types = ExtensionTypes(cl);
    for (uint16_t t : {9, 19, 20}) EXPECT_EQ(Has(types, t), t == c.want) << int(c.form) << " " << t;
  }
}

// External keys first, then the newest live ticket, which is offered once;
// the binders written over the placeholders are those of the truncated hello.
TEST(TlsClient, PreSharedKeysAndBinders) {
  TElSSLClient c;
  int calls = 0;
  c.OnKeyNeeded = [&](TElSSLClient&, const std::string&, ByteArray& id, ByteArray& key, int32_t& suite) {
    if (++calls > 2) return;
    id = ByteArray{uint8_t('a' + calls)};
    key = ByteArray(32, uint8_t(calls));
    suite = calls == 1 ? 237 : 238;  // AES128_GCM_SHA256, AES256_GCM_SHA384
  };
  c.GetSessionTickets()->Add(3600, 7, ByteArray{0}, ByteArray(40, 0x77), ByteArray(32, 9), 0x7104, 237, "host");
  c.BuildOfferedSuites();
  c.PrepareClientHello();
  auto* psk = c.GetExtensions()->GetPreSharedKey();
  ASSERT_EQ(psk->GetIdentityCount(), 3);
  EXPECT_FALSE(psk->GetIdentities(0)->Resumption);
  EXPECT_EQ(psk->GetIdentities(1)->HashAlgorithm, 0x7105);
  EXPECT_TRUE(psk->GetIdentities(2)->Resumption);
  EXPECT_EQ(c.GetSessionTickets()->GetCount(), 0);
  // A hello: handshake header, a body, the extensions with pre_shared_key last.
  ByteArray body(40, 0x42);
  ByteArray ext = c.WriteClientExtensions();
  body.insert(body.end(), ext.begin(), ext.end());
  ByteArray hello{1, uint8_t(body.size() >> 16), uint8_t(body.size() >> 8), uint8_t(body.size())};
  hello.insert(hello.end(), body.begin(), body.end());
  const size_t bindersLength = 2 + 33 + 49 + 33;
  ByteArray original = hello;
  c.TLS13ComputeBinders(hello);
  const size_t truncated = hello.size() - bindersLength;
  EXPECT_TRUE(std::equal(hello.begin(), hello.begin() + ptrdiff_t(truncated), original.begin()));
  size_t at = truncated + 2;
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t h = psk->GetIdentities(i)->HashAlgorithm;
    ByteArray th = TElHashFunction::Hash(h, hello.data(), int32_t(truncated));
    ByteArray want = TLS13Binder(h, psk->GetIdentities(i)->GetKey(), i == 2, th);
    ASSERT_EQ(hello[at], want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), hello.begin() + ptrdiff_t(at + 1))) << i;
    at += 1 + want.size();
  }
  // A placeholder that is not the one written: refused.
  original[original.size() - 1] ^= 1;
  try {
    c.TLS13ComputeBinders(original);
    ADD_FAILURE();
  } catch (const EElSSLClientError& e) {
    EXPECT_EQ(e.ErrorCode(), 75797);
    EXPECT_STREQ(e.what(), "PSK binder malformed");
  }
}

// The share the server chose gives the peer's secret; shares that went out
// in the hello never come back from the pool.
TEST(TlsClient, KeySharesAreNeverReused) {
  TElSSLClient c;
  for (int32_t g = 1; g <= 30; ++g) c.SetECCurve(g, g == 29 || g == 23);
  c.BuildOfferedSuites();
  c.PrepareClientHello();
  auto* ks = c.GetExtensions()->GetKeyShare();
  ASSERT_EQ(ks->GetCount(), 2);
  std::vector<ByteArray> sent;
  for (int32_t i = 0; i < ks->GetCount(); ++i) sent.push_back(ks->GetKeyShares(i)->GetKeyExchange());
  auto& provider = GetSSLEnvironment().GetKeyShareProvider();
  auto server = provider.TakeKeyShare(29);
  ASSERT_TRUE(server);
  SecureBytes secret = c.TLS13CalculateKeyShareSecret(29, server->PublicKey);
  ASSERT_EQ(secret.size(), 32u);
  const ByteArray& clientPub = ks->GetKeyShares(1)->GetKeyExchange();
  SecureBytes peer = TElSSLClass::CalculateECKeyShareSecret(*server, clientPub);
  EXPECT_TRUE(std::equal(secret.begin(), secret.end(), peer.begin(), peer.end()));
  EXPECT_EQ(c.GetSuiteParams().NamedGroup, 29);
  EXPECT_EQ(c.GetSuiteParams().KeyExchange, kaECDHE_ECDSA);
  for (int i = 0; i < 4; ++i)
    for (int32_t g : {23, 29}) {
      auto s = provider.TakeKeyShare(g);
      ASSERT_TRUE(s);
      for (const auto& p : sent) EXPECT_NE(s->PublicKey, p);
    }
  // A group with no share of ours gives no secret.
  TElSSLClient d;
  for (int32_t g = 1; g <= 30; ++g) d.SetECCurve(g, g == 29);
  d.BuildOfferedSuites();
  d.PrepareClientHello();
  EXPECT_TRUE(d.TLS13CalculateKeyShareSecret(23, ByteArray(65, 4)).empty());
}

// A transcript past 64 KiB (a 70 KB certificate chain) goes on; past the
// cap the client reports handshake_failure and closes.
TEST(TlsClient, TranscriptCap) {
  TElSSLClient c;
  int32_t error = 0;
  bool closed = false;
  c.OnError = [&](TElSSLClass&, int32_t code, bool, bool) { error = code; };
  c.OnCloseConnection = [&](TElSSLClient&, TSBCloseReason r) { closed = r == crError; };
  EXPECT_TRUE(c.AddToTranscript(ByteArray(512, 1)));
  EXPECT_TRUE(c.AddToTranscript(ByteArray(70 * 1024, 11)));
  EXPECT_EQ(c.GetTranscript().GetLength(), 512u + 70 * 1024);
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(c.AddToTranscript(ByteArray(TElTLSTranscript::DefaultCap, 11)));
  EXPECT_EQ(error, AlertToErrorCode(SB_ALERT_HANDSHAKE_FAILURE));
  EXPECT_TRUE(closed);
}

// Heartbeats: malformed messages are refused; a request is answered only
// when the client allowed requests and the payload fits with its padding;
// a response counts only when it carries the payload of the pending request.
TEST(TlsClient, Heartbeats) {
  TElSSLClient c;
  std::vector<ByteArray> sent;
  c.GetRecordLayer().OnSend = [&](ByteSpan r) { sent.emplace_back(r.begin(), r.end()); };
  c.GetExtensions()->GetHeartbeat()->SetEnabled(true);
  auto message = [](uint8_t type, size_t claimed, size_t payload) {
    ByteArray m{type, uint8_t(claimed >> 8), uint8_t(claimed)};
    m.resize(3 + payload + 16, 0x61);
    return m;
  };
  EXPECT_EQ(c.TLS1ParseHeartbeat(ByteArray(18, 1)), SB_ALERT_DECODE_ERROR);
  EXPECT_EQ(c.TLS1ParseHeartbeat(message(3, 4, 4)), SB_ALERT_DECODE_ERROR);
  EXPECT_EQ(c.TLS1ParseHeartbeat(message(1, 4, 4)), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], SB_CONTENT_HEARTBEAT);
  EXPECT_EQ(sent[0].size(), 5u + 3 + 4 + 16);
  EXPECT_EQ(ByteArray(sent[0].begin() + 5, sent[0].begin() + 12), (ByteArray{2, 0, 4, 0x61, 0x61, 0x61, 0x61}));
  // A claimed length beyond the message (what over-reads would expose), or
  // the largest payload that leaves no room: no answer.
  EXPECT_EQ(c.TLS1ParseHeartbeat(message(1, 4000, 4)), 0);
  EXPECT_EQ(c.TLS1ParseHeartbeat(message(1, 16366, 16366)), 0);
  EXPECT_EQ(sent.size(), 1u);
  c.GetExtensions()->GetHeartbeat()->SetMode(2);
  EXPECT_EQ(c.TLS1ParseHeartbeat(message(1, 4, 4)), 0);
  EXPECT_EQ(sent.size(), 1u);
  int responses = 0;
  c.OnKeepAliveResponse = [&](TElSSLClass&) { ++responses; };
  c.SendHeartbeatRequest();
  ASSERT_EQ(sent.size(), 2u);
  const ByteArray& p = c.GetHeartbeatPayload();
  ByteArray wrong{2, 0, 16};
  wrong.resize(3 + 16 + 16, 0);
  EXPECT_EQ(c.TLS1ParseHeartbeat(wrong), 0);
  EXPECT_EQ(responses, 0);
  ByteArray right{2, 0, 16};
  right.insert(right.end(), p.begin(), p.end());
  right.resize(3 + 16 + 16, 0);
  EXPECT_EQ(c.TLS1ParseHeartbeat(right), 0);
  EXPECT_EQ(c.TLS1ParseHeartbeat(right), 0);  // only once per request
  EXPECT_EQ(responses, 1);
}

}  // namespace
}  // namespace ovik

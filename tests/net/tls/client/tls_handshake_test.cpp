// The client's handshake machine against scripted server flights: every
// message out of order, every choice the client never offered, and every
// skipped authentication step ends the handshake with the named alert, and
// nothing reaches OnData.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <iterator>

#include "net/tls/client/simple_ssl_client.h"
#include "net/tls/client/tls_client.h"
#include "net/tls/tls_keys.h"
#include "crypto/front/hash_function.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/crl_manager.h"

namespace ovik {
namespace {

ByteArray ReadFixture(const std::string& rel) {
  std::ifstream f(std::string(OVIK_TEST_DATA_DIR) + "/" + rel, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), {});
}

void Add16(ByteArray& b, size_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Add24(ByteArray& b, size_t v) {
  b.push_back(uint8_t(v >> 16));
  Add16(b, v);
}

ByteArray Message(uint8_t type, const ByteArray& body) {
  ByteArray m{type};
  Add24(m, body.size());
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

ByteArray Record(uint8_t type, const ByteArray& body) {
  ByteArray r{type, 3, 3};
  Add16(r, body.size());
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

struct TServerHelloSpec {
  uint16_t Suite = 0xC02B;
  bool Downgrade = false;
  ByteArray Extensions;  // frames without the block length
};

ByteArray ServerHello(const TServerHelloSpec& s) {
  ByteArray b{3, 3};
  for (int i = 0; i < 32; ++i) b.push_back(uint8_t(i + 1));
  if (s.Downgrade) {
    const char* d = "DOWNGRD";
    std::copy(d, d + 7, b.end() - 8);
    b.back() = 1;
  }
  b.push_back(0);  // no session id
  Add16(b, s.Suite);
  b.push_back(0);
  if (!s.Extensions.empty()) {
    Add16(b, s.Extensions.size());
    b.insert(b.end(), s.Extensions.begin(), s.Extensions.end());
  }
  return Message(2, b);
}

ByteArray CertificateMessage(const ByteArray& der) {
  ByteArray list;
  Add24(list, der.size());
  list.insert(list.end(), der.begin(), der.end());
  ByteArray body;
  Add24(body, list.size());
  body.insert(body.end(), list.begin(), list.end());
  return Message(11, body);
}

// A client whose sent records and reported errors are kept.
struct TClientRun {
  TElSSLClient Client;
  std::vector<ByteArray> Sent;
  int32_t Error = 0;
  bool Data = false;
  bool AcceptChain = false;

  explicit TClientRun(TSBVersions versions, const std::function<void(TElSSLClient&)>& setup = {}) {
    Client.SetVersions(versions);
    Client.SetAutoValidateCertificates(false);
    if (setup) setup(Client);
    Client.SetHostName("localhost");
    Client.OnSend = [this](TElSSLClass&, const void* b, int32_t n) {
      auto* p = static_cast<const uint8_t*>(b);
      Sent.emplace_back(p, p + n);
    };
    Client.OnError = [this](TElSSLClass&, int32_t code, bool fatal, bool) {
      if (fatal && Error == 0) Error = code;
    };
    Client.OnData = [this](TElSSLClass&, const void*, int32_t) { Data = true; };
    Client.OnCertificateValidate = [this](TElSSLClass&, TElX509Certificate*, TSBCertificateValidity& v,
                                          TSBCertificateValidityReason&) {
      v = AcceptChain ? cvOk : cvInvalid;
    };
    Client.Open();
  }
  void Feed(const ByteArray& r) { Client.ProcessInput(r); }
  // The description of the last alert the client sent, -1 for none.
  int32_t LastAlert() const {
    if (Sent.empty() || Sent.back().size() != 7 || Sent.back()[0] != 21) return -1;
    return Sent.back()[6];
  }
};

constexpr TSBVersions kTLS12 = TSBVersions(1 << sbTLS12);
constexpr TSBVersions kTLS12And13 = TSBVersions(1 << sbTLS12 | 1 << sbTLS13);

TEST(TlsHandshake, ServerFlightsRefusedWithTheirAlert) {
  const ByteArray cert = ReadFixture("pki/x509/allext.der");
  ASSERT_FALSE(cert.empty());
  const ByteArray done = Message(14, {});
  // ECDHE parameters on P-256 signed with the scheme given.
  auto keyExchange = [](uint16_t scheme) {
    ByteArray b{3, 0x00, 0x17, 65, 4};
    b.resize(b.size() + 64, 0x11);
    Add16(b, scheme);
    Add16(b, 2);
    b.insert(b.end(), {0, 0});
    return Message(12, b);
  };
  // Finite-field parameters: p, g and Ys as given, then any signature.
  auto dhKeyExchange = [](const ByteArray& p, const ByteArray& g, const ByteArray& y) {
    ByteArray b;
    for (const ByteArray* v : {&p, &g, &y}) {
      Add16(b, v->size());
      b.insert(b.end(), v->begin(), v->end());
    }
    b.insert(b.end(), {0x04, 0x01, 0x00, 0x02, 0x00, 0x00});
    return Message(12, b);
  };
  const ByteArray p = GetFFDHEPrime(256);
  ByteArray pMinusOne = p, pMinusTwo = p;
  pMinusOne.back() -= 1;
  pMinusTwo.back() -= 2;
  // A 1024-bit prime whose (p - 1) / 2 is not prime (openssl prime -generate).
  ByteArray unsafePrime;
  TryHexToBinary("EA74F5A3CDECC3BB8BDCFF4637D4948489ABD3EB0A433E78C099FA295451407F31C061D0DFDB339A936F94DCDE43CAF0"
                 "24A06B147E1F8D7F16ECCA357CC0EFF69D6CFEB338AD0EA30D14C43713D81FC7C1B32EF58834AE88D3ECFBF9DEECA33A"
                 "B5A7C5EDEB1BDD3C6DFC4797366C839614F52BFBB4BBD220552B426A90CC3167",
                 unsafePrime);
  const ByteArray two{2}, certMsg = CertificateMessage(cert);
  const ByteArray appData = Record(23, {1, 2, 3});
  struct TCase {
    const char* Name;
    TSBVersions Versions;
    TServerHelloSpec Hello;
    std::vector<ByteArray> After;  // handshake messages after the ServerHello
    bool AcceptChain;
    uint8_t Alert;
  } cases[] = {
      // A suite the client never offered (SRP is not offered).
      {"unoffered suite", kTLS12, {0xC01D, false, {}}, {}, true, 47},
      {"unknown suite", kTLS12, {0xC0FF, false, {}}, {}, true, 47},
      // RFC 8446 4.1.3: a TLS 1.2 answer to a client able to do 1.3.
      {"downgrade sentinel", kTLS12And13, {0xC02B, true, {}}, {}, true, 47},
      // An extension the client did not send.
      {"unsolicited extension", kTLS12, {0xC02B, false, {0x00, 0x10, 0x00, 0x00}}, {}, true, 110},
      // ServerHelloDone before the Certificate.
      {"done before certificate", kTLS12, {0xC02B, false, {}}, {done}, true, 10},
      // An ephemeral suite without its ServerKeyExchange.
      {"no server key exchange", kTLS12, {0xC02B, false, {}}, {CertificateMessage(cert), done}, true, 10},
      // A Finished in place of the Certificate.
      {"finished first", kTLS12, {0xC02B, false, {}}, {Message(20, ByteArray(12, 0))}, true, 10},
      // RSA with MD5 was never offered and is never taken.
      {"md5 signature", kTLS12, {0xC02F, false, {}}, {CertificateMessage(cert), keyExchange(0x0101)}, true, 47},
      // A known scheme this hello did not offer.
      {"unoffered scheme", kTLS12, {0xC02F, false, {}}, {CertificateMessage(cert), keyExchange(0x0810)}, true, 47},
      // An offered scheme of the wrong family for the suite.
      {"ecdsa scheme on rsa suite", kTLS12, {0xC02F, false, {}}, {CertificateMessage(cert), keyExchange(0x0403)}, true, 47},
      // Server DH values outside 1 < v < p - 1, or a prime too small.
      {"dh Ys = 1", kTLS12, {0x009E, false, {}}, {certMsg, dhKeyExchange(p, two, {1})}, true, 47},
      {"dh Ys = 0", kTLS12, {0x009E, false, {}}, {certMsg, dhKeyExchange(p, two, {0, 0})}, true, 47},
      {"dh Ys = p - 1", kTLS12, {0x009E, false, {}}, {certMsg, dhKeyExchange(p, two, pMinusOne)}, true, 47},
      {"dh Ys = p", kTLS12, {0x009E, false, {}}, {certMsg, dhKeyExchange(p, two, p)}, true, 47},
      {"dh g = 1", kTLS12, {0x009E, false, {}}, {certMsg, dhKeyExchange(p, {1}, two)}, true, 47},
      {"dh 1016-bit prime", kTLS12, {0x009E, false, {}},
       {certMsg, dhKeyExchange(ByteArray(p.begin(), p.begin() + 127), two, two)}, true, 40},
      // Groups with small subgroups: p not prime, or (p - 1) / 2 not prime.
      {"dh p not prime", kTLS12, {0x009E, false, {}}, {certMsg, dhKeyExchange(pMinusTwo, two, two)}, true, 71},
      {"dh p not a safe prime", kTLS12, {0x009E, false, {}}, {certMsg, dhKeyExchange(unsafePrime, two, two)}, true, 71},
      // Nobody vouched for the server's chain.
      {"unvalidated chain", kTLS12, {0xC02B, false, {}}, {CertificateMessage(cert)}, false, 42},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TClientRun run(c.Versions);
    run.AcceptChain = c.AcceptChain;
    ByteArray flight = ServerHello(c.Hello);
    for (const ByteArray& m : c.After) flight.insert(flight.end(), m.begin(), m.end());
    run.Feed(Record(22, flight));
    run.Feed(appData);
    EXPECT_EQ(run.LastAlert(), c.Alert);
    EXPECT_EQ(run.Error, AlertToErrorCode(AlertDescriptionToAlert(c.Alert)));
    EXPECT_FALSE(run.Data);
    EXPECT_FALSE(run.Client.GetActive());
  }
}

TEST(TlsHandshake, EphemeralPSKSuitesNeedTheServerKeyExchange) {
  // DHE_PSK and ECDHE_PSK servers must send their values: a ServerHelloDone
  // right after the ServerHello is unexpected.
  auto offerPSK = [](TElSSLClient& c) {
    for (int32_t i = 0; i < SB_SUITE_COUNT; ++i) c.SetCipherSuiteEnabled(i, false);
    c.SetCipherSuiteEnabled(FindCipherSuiteByCode(0x00, 0xAA)->Index, true);
    c.SetCipherSuiteEnabled(FindCipherSuiteByCode(0xC0, 0x37)->Index, true);
    c.OnKeyNeeded = [](TElSSLClient&, const std::string&, ByteArray& id, ByteArray& key, int32_t&) {
      id = {'i', 'd'};
      key.assign(16, 1);
    };
  };
  for (uint16_t suite : {0x00AA, 0xC037}) {
    SCOPED_TRACE(suite);
    TClientRun run(kTLS12, offerPSK);
    ByteArray flight = ServerHello({suite, false, {}});
    const ByteArray done = Message(14, {});
    flight.insert(flight.end(), done.begin(), done.end());
    run.Feed(Record(22, flight));
    EXPECT_EQ(run.LastAlert(), 10);
    EXPECT_EQ(run.Error, AlertToErrorCode(AlertDescriptionToAlert(10)));
  }
}

TEST(TlsHandshake, ApplicationDataBeforeHandshakeIsUnexpected) {
  TClientRun run(kTLS12And13);
  run.Feed(Record(23, {1}));
  EXPECT_EQ(run.LastAlert(), 10);
  EXPECT_FALSE(run.Data);
}

TEST(TlsHandshake, MessageSplitAcrossRecordsIsReassembled) {
  // The same out-of-order flight, cut into one-byte records: the verdict
  // comes only once the whole message is in.
  TClientRun run(kTLS12);
  run.AcceptChain = true;
  ByteArray flight = ServerHello({});
  const ByteArray done = Message(14, {});
  flight.insert(flight.end(), done.begin(), done.end());
  for (size_t i = 0; i + 1 < flight.size(); ++i) run.Feed(Record(22, {flight[i]}));
  EXPECT_EQ(run.LastAlert(), -1);
  run.Feed(Record(22, {flight.back()}));
  EXPECT_EQ(run.LastAlert(), 10);
}

TEST(TlsHandshake, BlockingClientWithoutValidationHandlerRefusesTheServer) {
  // The server's bytes come through OnReceive: ServerHello and Certificate.
  TElSimpleSSLClient client;
  client.SetUseInternalSocket(false);
  client.SetAddress("localhost");
  // Only a guard: a client that wrongly waits for more ends with another code.
  client.SetSocketTimeout(3000);
  client.GetClient().SetVersions(kTLS12);
  client.GetClient().SetAutoValidateCertificates(false);
  ByteArray flight = ServerHello({});
  const ByteArray cert = CertificateMessage(ReadFixture("pki/x509/allext.der"));
  flight.insert(flight.end(), cert.begin(), cert.end());
  ByteArray pending = Record(22, flight);
  ByteArray sent;
  client.OnSend = [&](TElBaseSocketClient&, const void* b, int32_t n) {
    auto* p = static_cast<const uint8_t*>(b);
    sent.insert(sent.end(), p, p + n);
  };
  client.OnReceive = [&](TElBaseSocketClient&, void* b, int32_t max, int32_t& written) {
    written = std::min<int32_t>(max, int32_t(pending.size()));
    std::copy(pending.begin(), pending.begin() + written, static_cast<uint8_t*>(b));
    pending.erase(pending.begin(), pending.begin() + written);
  };
  try {
    client.Open();
    FAIL() << "handshake completed without a validation handler";
  } catch (const EElSimpleSSLClientError& e) {
    EXPECT_EQ(e.GetCode(), 73740);
  }
  // The server was told: a fatal bad_certificate alert went out.
  ASSERT_GE(sent.size(), 7u);
  EXPECT_EQ(ByteArray(sent.end() - 7, sent.end()), (ByteArray{21, 3, 3, 0, 2, 2, 42}));
}

// A TLS 1.3 server that answers the client's X25519 share and then sends
// its flight under the handshake keys.
struct TTLS13Server {
  ByteArray Transcript;
  SecureBytes Shared;
  SecureBytes ServerSecret;
  TSSLSuiteParams Suite;

  // Reads the ClientHello record, returns the ServerHello record.
  ByteArray Answer(const ByteArray& helloRecord) {
    ByteArray hello(helloRecord.begin() + 5, helloRecord.end());
    Transcript = hello;
    size_t at = 4 + 2 + 32;
    const size_t sidLen = hello[at];
    ByteArray sid(hello.begin() + ptrdiff_t(at + 1), hello.begin() + ptrdiff_t(at + 1 + sidLen));
    at += 1 + sidLen;
    at += 2 + (size_t(hello[at]) << 8 | hello[at + 1]);
    at += 1 + hello[at];
    ByteArray clientShare;
    for (const auto& f : SplitSSLExtensionBlock(ByteSpan(hello).subspan(at))) {
      if (f.Type != 51) continue;
      ByteSpan d = f.Body;
      for (size_t i = 2; i + 4 <= d.size();) {
        const size_t group = size_t(d[i]) << 8 | d[i + 1], len = size_t(d[i + 2]) << 8 | d[i + 3];
        if (group == 29) clientShare.assign(d.begin() + ptrdiff_t(i + 4), d.begin() + ptrdiff_t(i + 4 + len));
        i += 4 + len;
      }
    }
    auto own = GetSSLEnvironment().GetKeyShareProvider().TakeKeyShare(29);
    Shared = TElSSLClass::CalculateECKeyShareSecret(*own, clientShare);
    ByteArray ext{0x00, 0x2B, 0x00, 0x02, 0x03, 0x04, 0x00, 0x33};
    Add16(ext, own->PublicKey.size() + 4);
    ext.insert(ext.end(), {0x00, 0x1D});
    Add16(ext, own->PublicKey.size());
    ext.insert(ext.end(), own->PublicKey.begin(), own->PublicKey.end());
    ByteArray b{3, 3};
    for (int i = 0; i < 32; ++i) b.push_back(uint8_t(0x40 + i));
    b.push_back(uint8_t(sid.size()));
    b.insert(b.end(), sid.begin(), sid.end());
    b.insert(b.end(), {0x13, 0x01, 0x00});
    Add16(b, ext.size());
    b.insert(b.end(), ext.begin(), ext.end());
    ByteArray sh = Message(2, b);
    Transcript.insert(Transcript.end(), sh.begin(), sh.end());
    FindSuiteParamsByCode(0x13, 0x01, Suite);
    ByteArray hs = TElSSLClass::TLS13CalculateSecret(1, 0x7104, {}, Shared);
    ByteArray s = TElSSLClass::DeriveSecret(0x7104, hs, "s hs traffic", Transcript);
    ServerSecret.assign(s.begin(), s.end());
    return Record(22, sh);
  }

  // Protects handshake messages under the server handshake keys; a
  // Finished is computed over what precedes it.
  ByteArray Protect(const std::vector<ByteArray>& messages) {
    TElTLSRecordLayer layer;
    TSSLTrafficKeys k = TLS13TrafficKeys(Suite, ServerSecret);
    layer.GetWriteCipher().SetTLS13Keys(Suite, k.Key, k.IV, true);
    layer.SetRecordVersion(3, 3);
    ByteArray out;
    layer.OnSend = [&](ByteSpan r) { out.insert(out.end(), r.begin(), r.end()); };
    ByteArray flight;
    for (const ByteArray& m : messages) {
      ByteArray msg = m;
      if (msg[0] == 20) {
        ByteArray h = TElHashFunction::Hash(0x7104, Transcript.data(), int32_t(Transcript.size()));
        msg = Message(20, TLS13FinishedData(0x7104, ServerSecret, h));
      }
      Transcript.insert(Transcript.end(), msg.begin(), msg.end());
      flight.insert(flight.end(), msg.begin(), msg.end());
    }
    layer.Send(22, flight);
    return out;
  }
};

TEST(TlsHandshake, TLS13WithoutCertificateOrVerifyIsRefused) {
  ByteArray cert13;
  {
    // TLS 1.3 Certificate: empty context, one entry without extensions.
    ByteArray der = ReadFixture("pki/x509/allext.der"), list, body{0};
    Add24(list, der.size());
    list.insert(list.end(), der.begin(), der.end());
    Add16(list, 0);
    Add24(body, list.size());
    body.insert(body.end(), list.begin(), list.end());
    cert13 = Message(11, body);
  }
  const ByteArray ee = Message(8, {0, 0}), fin = Message(20, {});
  struct TCase {
    const char* Name;
    std::vector<ByteArray> Flight;
  } cases[] = {
      {"no certificate", {ee, fin}},
      {"no certificate verify", {ee, cert13, fin}},
      {"certificate before encrypted extensions", {cert13, ee, fin}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TClientRun run(kTLS12And13);
    run.AcceptChain = true;
    ASSERT_FALSE(run.Sent.empty());
    TTLS13Server server;
    run.Feed(server.Answer(run.Sent[0]));
    ASSERT_EQ(run.Error, 0);
    run.Feed(server.Protect(c.Flight));
    EXPECT_EQ(run.Error, AlertToErrorCode(SB_ALERT_UNEXPECTED_MESSAGE));
    EXPECT_FALSE(run.Client.GetActive());
  }
}

// A CRL distribution point served over TLS by a server whose certificate
// names the same point: each fetch validates the server again, which
// fetches again. The retriever stops by itself at depth 10 so that a
// missing bound shows as a failure, not a stack overflow.
int gLoopDepth = 0, gLoopMaxDepth = 0;

void HandshakeWithLoopServer(int32_t& Error) {
  TElMemoryCertStorage trusted;
  {
    TElX509Certificate root;
    root.LoadFromBuffer(ReadFixture("net/tls/client/crl_loop_root.der"));
    trusted.Add(&root, false);
  }
  TElSSLClient client;
  client.SetVersions(kTLS12);
  client.SetHostName("crl.loop.test");
  client.SetAutoValidateCertificates(true);
  client.OnCertValidatorPrepared = [&](TElSSLClient&, TElX509CertificateValidator*& v, TElX509Certificate*) {
    v->AddTrustedCertificates(&trusted);
    v->SetCacheValidationResults(false);
  };
  client.OnError = [&](TElSSLClass&, int32_t code, bool fatal, bool) {
    if (fatal && Error == 0) Error = code;
  };
  client.Open();
  ByteArray flight = ServerHello({});
  const ByteArray cert = CertificateMessage(ReadFixture("net/tls/client/crl_loop_leaf.der"));
  flight.insert(flight.end(), cert.begin(), cert.end());
  client.ProcessInput(Record(22, flight));
}

struct TLoopCRLRetriever : TElCustomCRLRetriever {
  bool Supports(TSBGeneralName, const std::string& Location) override {
    return Location.rfind("https://crl.loop.test/", 0) == 0;
  }
  std::unique_ptr<TElAbstractCRL> GetCRL(const TElX509Certificate*, const TElX509Certificate*, TSBGeneralName,
                                         const std::string&) override {
    gLoopMaxDepth = std::max(gLoopMaxDepth, ++gLoopDepth);
    if (gLoopDepth < 10) {
      int32_t error = 0;
      HandshakeWithLoopServer(error);
    }
    --gLoopDepth;
    return nullptr;
  }
};

struct TLoopCRLFactory : TElCustomCRLRetrieverFactory {
  bool Supports(TSBGeneralName, const std::string& Location) override {
    return Location.rfind("https://crl.loop.test/", 0) == 0;
  }
  std::unique_ptr<TElCustomCRLRetriever> GetRetrieverInstance(TElX509CertificateValidator*) override {
    return std::make_unique<TLoopCRLRetriever>();
  }
};

TEST(TlsHandshake, ValidationThroughTlsServedRevocationIsBounded) {
  static TLoopCRLFactory factory;
  GetCRLManager()->RegisterCRLRetrieverFactory(&factory);
  ReleaseCRLManager();
  gLoopMaxDepth = 0;
  int32_t error = 0;
  HandshakeWithLoopServer(error);
  EXPECT_NE(error, 0);
  // Three validations, one inside the other, each asking for the CRL once
  // at most; the fourth refuses the chain without fetching.
  EXPECT_GE(gLoopMaxDepth, 1);
  EXPECT_LE(gLoopMaxDepth, 3);
}

// The extensions of a ClientHello record, by type.
std::map<uint16_t, ByteArray> HelloExtensions(const ByteArray& record) {
  ByteSpan hello = ByteSpan(record).subspan(5 + 4);
  size_t at = 2 + 32;
  at += 1 + hello[at];
  at += 2 + (size_t(hello[at]) << 8 | hello[at + 1]);
  at += 1 + hello[at];
  std::map<uint16_t, ByteArray> out;
  for (const auto& f : SplitSSLExtensionBlock(hello.subspan(at))) out[f.Type] = f.Body;
  return out;
}

TEST(TlsHandshake, HelloRetryRequest) {
  // Shares go out for X25519 only; ffdhe2048 is offered without one.
  auto setup = [](TElSSLClient& c) {
    for (int32_t g = 1; g <= SB_GROUP_FFDHE8192; ++g) c.SetECCurve(g, g == 29 || g == 256);
  };
  auto retry = [](const ByteArray& helloRecord, uint16_t suite, const ByteArray& ext) {
    static const uint8_t random[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                       0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                       0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
    ByteArray b{3, 3};
    b.insert(b.end(), random, random + 32);
    const size_t sidAt = 5 + 4 + 2 + 32;
    b.insert(b.end(), helloRecord.begin() + ptrdiff_t(sidAt), helloRecord.begin() + ptrdiff_t(sidAt + 1 + helloRecord[sidAt]));
    Add16(b, suite);
    b.push_back(0);
    Add16(b, ext.size());
    b.insert(b.end(), ext.begin(), ext.end());
    return Record(22, Message(2, b));
  };
  const ByteArray versions{0x00, 0x2B, 0x00, 0x02, 0x03, 0x04};
  auto group = [&](uint16_t g) {
    ByteArray e = versions;
    e.insert(e.end(), {0x00, 0x33, 0x00, 0x02, uint8_t(g >> 8), uint8_t(g)});
    return e;
  };
  ByteArray withCookie = group(256);
  withCookie.insert(withCookie.end(), {0x00, 0x2C, 0x00, 0x05, 0x00, 0x03, 0xC0, 0x0C, 0x1E});
  ByteArray withALPN = group(256);
  withALPN.insert(withALPN.end(), {0x00, 0x10, 0x00, 0x00});

  {
    // The second hello: same random, one share for the named group, the
    // cookie echoed; the server's compatibility record is ignored.
    TClientRun run(kTLS12And13, setup);
    run.Feed(retry(run.Sent[0], 0x1301, withCookie));
    run.Feed(Record(20, {1}));
    ASSERT_EQ(run.Error, 0);
    ASSERT_EQ(run.Sent.size(), 2u);
    const ByteArray& second = run.Sent[1];
    ASSERT_EQ(second[5], 1);
    EXPECT_TRUE(std::equal(second.begin() + 11, second.begin() + 43, run.Sent[0].begin() + 11));
    auto ext = HelloExtensions(second);
    EXPECT_EQ(ext[44], (ByteArray{0x00, 0x03, 0xC0, 0x0C, 0x1E}));
    ASSERT_GE(ext[51].size(), 6u);
    EXPECT_EQ(ext[51].size(), 2u + 4u + 256u);
    EXPECT_EQ(ext[51][2] << 8 | ext[51][3], 256);
    EXPECT_EQ(HelloExtensions(run.Sent[0]).count(44), 0u);
  }
  struct TCase {
    const char* Name;
    std::vector<ByteArray> ServerExtensions;  // one retry request each
    uint16_t Suite;
    ByteArray Then;  // a ServerHello after the retry, if any
    uint8_t Alert;
  } cases[] = {
      {"group already shared", {group(29)}, 0x1301, {}, 47},
      {"group not offered", {group(257)}, 0x1301, {}, 47},
      {"nothing to change", {versions}, 0x1301, {}, 47},
      {"unsolicited extension", {withALPN}, 0x1301, {}, 110},
      {"second retry", {group(256), withCookie}, 0x1301, {}, 10},
      {"unoffered suite", {group(256)}, 0x009E, {}, 47},
      {"other suite after the retry", {group(256)}, 0x1301, ServerHello({0x1302, false, versions}), 47},
      {"TLS 1.2 after the retry", {group(256)}, 0x1301, ServerHello({0xC02B, false, {}}), 47},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TClientRun run(kTLS12And13, setup);
    for (const ByteArray& e : c.ServerExtensions) run.Feed(retry(run.Sent.back(), c.Suite, e));
    if (!c.Then.empty()) run.Feed(Record(22, c.Then));
    EXPECT_EQ(run.LastAlert(), c.Alert);
    EXPECT_FALSE(run.Client.GetActive());
  }
}

}  // namespace
}  // namespace ovik

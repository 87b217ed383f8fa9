#include "net/tls/server/ssl_server.h"
#include "net/tls/server/ssl_server_connection_info.h"
#include "net/tls/server/srp_credential_store.h"
#include "net/tls/tls_extension_legacy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <malloc.h>

namespace ovik {
namespace {

ByteArray Cat(ByteArray a, const ByteArray& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

ByteArray Record(uint8_t type, uint8_t major, uint8_t minor, const ByteArray& body) {
  return Cat({type, major, minor, uint8_t(body.size() >> 8), uint8_t(body.size())}, body);
}

// Stands in for the handshake: keeps what reaches the handshake layer.
class RecordingServer : public TElSSLServer {
public:
  std::vector<ByteArray> Handshakes;
  bool PassOn = false;  // on to the handshake layer itself
  using TElSSLServer::DoOpenConnection;

protected:
  void ParseOnHandshakeLayer(ByteSpan Body) override {
    Handshakes.emplace_back(Body.begin(), Body.end());
    if (PassOn) TElSSLServer::ParseOnHandshakeLayer(Body);
  }
};

// A connection fed from a byte queue; everything it sends is collected.
struct Harness {
  RecordingServer server;
  ByteArray in;
  size_t pos = 0;
  ByteArray out;
  int sends = 0;
  std::vector<ByteArray> data;
  std::vector<std::tuple<int32_t, bool, bool>> errors;
  std::vector<TSBCloseReason> closes;
  int opens = 0;
  int reads = 0;

  Harness() {
    server.OnReceive = [this](TElSSLClass&, void* buf, int32_t max, int32_t& written) {
      ++reads;
      size_t n = std::min(size_t(max), in.size() - pos);
      std::memcpy(buf, in.data() + pos, n);
      pos += n;
      written = int32_t(n);
    };
    server.OnSend = [this](TElSSLClass&, const void* buf, int32_t size) {
      auto p = static_cast<const uint8_t*>(buf);
      out.insert(out.end(), p, p + size);
      ++sends;
    };
    server.OnData = [this](TElSSLClass&, const void* buf, int32_t size) {
      auto p = static_cast<const uint8_t*>(buf);
      data.emplace_back(p, p + size);
    };
    server.OnError = [this](TElSSLClass&, int32_t code, bool fatal, bool remote) {
      errors.emplace_back(code, fatal, remote);
    };
    server.OnCloseConnection = [this](TElSSLServer&, TSBCloseReason r) { closes.push_back(r); };
    server.OnOpenConnection = [this](TElSSLClass&) { ++opens; };
  }
  void Feed(const ByteArray& bytes, int calls = 64) {
    in.insert(in.end(), bytes.begin(), bytes.end());
    for (int i = 0; i < calls && pos < in.size(); ++i) server.DataAvailable();
  }
  // An open connection that has read a first handshake record.
  void Start() {
    server.Open();
    Feed(Record(22, 3, 3, {1, 0, 0, 0}));
    out.clear();
  }
};

TEST(SSLServerAlerts, ServerAndReceivedCodes) {
  const std::pair<uint8_t, int32_t> rows[] = {{0, 75800},   {10, 75777},  {20, 75778},  {22, 75780},  {40, 75782},
                                              {50, 75792},  {70, 75795},  {71, 75796},  {80, 75797},  {86, 75804},
                                              {100, 75799}, {109, 75810}, {115, 75805}, {116, 75811}, {120, 75812},
                                              {200, 0}};
  for (auto [d, code] : rows) EXPECT_EQ(AlertToServerErrorCode(d), code) << int(d);
  for (uint8_t d : {109, 116, 120, 200}) EXPECT_EQ(ReceivedAlertToErrorCode(d), 75797) << int(d);
  EXPECT_EQ(ReceivedAlertToErrorCode(10), 75777);
  EXPECT_EQ(ReceivedAlertToErrorCode(90), 75798);
}

// Records refused at the framing or record layer: the alert sent, the error
// reported, closed with crError, nothing reaches the owner.
TEST(SSLServerFraming, RefusedRecords) {
  const ByteArray first = Record(22, 3, 3, {1, 0, 0, 0});
  struct Case {
    const char* name;
    ByteArray input;
    uint8_t alert;
    int32_t code;
  } cases[] = {
      {"SSL 2.0-form hello", {0x80, 0x2e, 1, 3, 1, 0, 0x15, 0, 0, 0, 0x10}, 70, 75795},
      {"SSL 2.0 length 4097", {0x90, 0x01, 1, 3, 1}, 71, 75796},
      {"content type 25", Cat(first, Record(25, 3, 3, {1})), 10, 75777},
      {"first record of content type 25", Record(25, 3, 3, {1}), 10, 75777},
      {"first record of application data", Record(23, 3, 3, {'h', 'i'}), 10, 75777},
      {"version 2.3 after the first record", Cat(first, Record(22, 2, 3, {1})), 10, 75777},
      {"application data before the handshake", Cat(first, Record(23, 3, 3, {'h', 'i'})), 10, 75777},
      {"ChangeCipherSpec before the handshake", Cat(first, Record(20, 3, 3, {1})), 10, 75777},
      {"heartbeat of 18 bytes", Cat(first, Record(24, 3, 3, ByteArray(18, 1))), 50, 75792},
      {"heartbeat of type 3", Cat(first, Record(24, 3, 3, ByteArray(19, 3))), 50, 75792},
  };
  for (auto& c : cases) {
    Harness h;
    h.server.Open();
    h.Feed(c.input);
    ASSERT_GE(h.out.size(), 7u) << c.name;
    const ByteArray alert(h.out.end() - 7, h.out.end());
    EXPECT_EQ(alert[0], 21) << c.name;
    EXPECT_EQ(alert[1], 3) << c.name;
    EXPECT_LE(alert[2], 3) << c.name;
    EXPECT_EQ(ByteArray(alert.begin() + 3, alert.end()), (ByteArray{0, 2, 2, c.alert})) << c.name;
    ASSERT_EQ(h.errors.size(), 1u) << c.name;
    EXPECT_EQ(h.errors[0], std::make_tuple(c.code, true, false)) << c.name;
    EXPECT_EQ(h.closes, std::vector<TSBCloseReason>{crError}) << c.name;
    EXPECT_TRUE(h.data.empty()) << c.name;
    // Nothing more is read once closed.
    const int reads = h.reads;
    h.Feed(first);
    EXPECT_EQ(h.reads, reads) << c.name;
  }
}

TEST(SSLServerFraming, FirstRecordsReadInPiecesAndOldMarking) {
  for (uint8_t minor : {0, 1, 3}) {
    Harness h;
    h.server.Open();
    const ByteArray hello = Record(22, 3, minor, {1, 0, 0, 2, 3, 3});
    for (uint8_t b : hello) h.Feed({b}, 1);  // one byte per read
    ASSERT_EQ(h.server.Handshakes.size(), 1u) << int(minor);
    EXPECT_EQ(h.server.Handshakes[0], (ByteArray{1, 0, 0, 2, 3, 3}));
    EXPECT_TRUE(h.errors.empty());
  }
}

// Until the hello has agreed a version, the version in a record header is
// any 3.x: a hello split over records of old or unknown markings arrives whole.
TEST(SSLServerFraming, RecordVersionBeforeTheHelloIsAnyThreeX) {
  for (uint8_t minor : {0, 1, 4, 5, 0xFF}) {
    Harness h;
    h.server.Open();
    h.Feed(Cat(Record(22, 3, minor, {1, 0, 0, 2}), Record(22, 3, minor, {3, 3})));
    EXPECT_EQ(h.server.Handshakes, (std::vector<ByteArray>{{1, 0, 0, 2}, {3, 3}})) << int(minor);
    EXPECT_TRUE(h.errors.empty()) << int(minor);
    EXPECT_TRUE(h.out.empty()) << int(minor);
  }
}

TEST(SSLServerFraming, EmptyRecordsAlertsAndHeartbeats) {
  struct Case {
    const char* name;
    ByteArray input;
    std::vector<TSBCloseReason> closes;
    std::vector<std::tuple<int32_t, bool, bool>> errors;
    size_t handshakes;
  } cases[] = {
      {"empty record skipped", Cat(Record(22, 3, 3, {}), Record(22, 3, 3, {2})), {}, {}, 2},
      {"close_notify", Record(21, 3, 3, {1, 0}), {crClose}, {}, 1},
      {"warning user_canceled", Record(21, 3, 3, {1, 90}), {}, {{75798, false, true}}, 1},
      {"fatal handshake_failure", Record(21, 3, 3, {2, 40}), {crError}, {{75782, true, true}}, 1},
      {"alert of one byte", Record(21, 3, 3, {1}), {crError}, {{75778, true, false}}, 1},
      {"heartbeat request not allowed", Record(24, 3, 3, Cat({1, 0, 16}, ByteArray(32, 0))), {}, {}, 1},
  };
  for (auto& c : cases) {
    Harness h;
    h.Start();
    h.Feed(c.input);
    EXPECT_EQ(h.closes, c.closes) << c.name;
    EXPECT_EQ(h.errors, c.errors) << c.name;
    EXPECT_EQ(h.server.Handshakes.size(), c.handshakes) << c.name;
    EXPECT_TRUE(h.out.empty()) << c.name;  // none of these is answered
  }
  // Application data inside the hello is unexpected, also when empty.
  for (const ByteArray& data : {ByteArray{}, ByteArray{1}}) {
    Harness h;
    h.Start();
    h.Feed(Cat(Record(23, 3, 3, data), Record(22, 3, 3, {2})));
    EXPECT_EQ(h.out, (ByteArray{21, 3, 3, 0, 2, 2, 10})) << data.size();
    EXPECT_EQ(h.server.Handshakes.size(), 1u) << data.size();
  }
}

// A plaintext record over 2^14 bytes is refused with record_overflow at its
// header, nothing of its body read: the first ClientHello, a later
// handshake record, application data, any announced length. 2^14 pass.
TEST(SSLServerFraming, RecordsOverTheLimitOverflow) {
  const ByteArray first = Record(22, 3, 3, {1, 0, 0, 0});
  auto header = [](uint8_t type, size_t length) {
    return ByteArray{type, 3, 3, uint8_t(length >> 8), uint8_t(length)};
  };
  struct Case {
    const char* name;
    ByteArray before;  // records read first
    uint8_t type;
    size_t length;
    bool refused;
  } cases[] = {
      {"first ClientHello of 2^14 + 1", {}, 22, 16385, true},
      {"first ClientHello of 2^14 + 1000", {}, 22, 16384 + 1000, true},
      {"first ClientHello of 65,535", {}, 22, 65535, true},
      {"first ClientHello of 2^14", {}, 22, 16384, false},
      {"later handshake record of 2^14 + 1", first, 22, 16385, true},
      {"later handshake record of 40,000", first, 22, 40000, true},
      {"later handshake record of 2^14", first, 22, 16384, false},
      {"application data of 2^14 + 1", first, 23, 16385, true},
      {"alert of 2^14 + 1", first, 21, 16385, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.server.Open();
    h.Feed(c.before);
    h.out.clear();
    const size_t headerEnd = h.in.size() + 5;
    h.Feed(Cat(header(c.type, c.length), ByteArray(c.length, 1)));
    if (!c.refused) {
      EXPECT_TRUE(h.errors.empty());
      ASSERT_FALSE(h.server.Handshakes.empty());
      EXPECT_EQ(h.server.Handshakes.back().size(), c.length);
      continue;
    }
    EXPECT_EQ(h.out, (ByteArray{21, 3, 3, 0, 2, 2, 22}));
    EXPECT_EQ(h.errors, (std::vector<std::tuple<int32_t, bool, bool>>{{75780, true, false}}));
    EXPECT_EQ(h.closes, std::vector<TSBCloseReason>{crError});
    EXPECT_EQ(h.pos, headerEnd);  // nothing of the body
    EXPECT_TRUE(h.data.empty());
  }
}

// The record buffer takes what the longest record needs and no more: records
// of up to 2^14 bytes, whatever order their lengths come in, leave a
// connection holding no more than 2^14 bytes of it.
TEST(SSLServerFraming, RecordBufferHoldsTheLongestRecordAtMost) {
#if defined(OVIK_SANITIZED)
  GTEST_SKIP() << "the sanitizers' allocators keep no count of the heap in use";
#endif
  Harness h;
  h.Start();
  auto inUse = [] { return ptrdiff_t(mallinfo2().uordblks); };
  const ptrdiff_t before = inUse();
  // Grown in place, the buffer would double from 16,000 to 32,000 bytes for
  // the record of 2^14 and keep that. A page is left for what the harness
  // and the allocator take besides.
  for (size_t length : {100, 16000, 16384, 16384, 10}) {
    h.Feed(Record(22, 3, 3, ByteArray(length, 1)));
    ASSERT_EQ(h.server.Handshakes.back().size(), length);
    // What the harness keeps of the input goes, so that the count is the server's.
    ByteArray().swap(h.in);
    h.pos = 0;
    std::vector<ByteArray>().swap(h.server.Handshakes);
    EXPECT_LE(inUse() - before, 16384 + 4096) << length;
  }
  EXPECT_TRUE(h.errors.empty());
}

// A handshake message announced longer than its bound is refused at its
// header, however the header and what follows it arrive: one decode_error,
// closed, nothing more read, and what the peer still owes of the message is
// known (the connection drains that much before it closes).
TEST(SSLServerFraming, MessagesOverTheirBoundAreRefusedOnce) {
  auto header = [](uint8_t type, size_t length) {
    return ByteArray{type, uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
  };
  const size_t maxHello = 2 + 32 + 1 + 32 + 2 + 65534 + 1 + 255 + 2 + 65535;
  struct Case {
    const char* name;
    uint8_t type;
    size_t length;
    std::vector<size_t> records;  // sizes of the records that carry the message's first bytes
  } cases[] = {
      {"ClientHello one over its bound, one record", 1, maxHello + 1, {16384}},
      {"ClientHello of 2^24 - 1, header alone", 1, 0xFFFFFF, {4}},
      {"Finished of 2^24 - 1, one record", 20, 0xFFFFFF, {16384}},
      {"Finished of 2^24 - 1, header byte by byte", 20, 0xFFFFFF, {1, 1, 1, 1, 16384}},
      {"Finished of 2^24 - 1, header over two records", 20, 0xFFFFFF, {3, 100, 16384}},
      {"Finished of 65,537, full records", 20, 65537, {16384, 16384, 16384}},
      {"Certificate of 0x30000, small records", 11, 0x30000, {10, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.server.PassOn = true;
    h.server.Open();
    // The message's first bytes in records of the row's sizes; the refusal
    // comes with the record that completes the header.
    ByteArray message = header(c.type, c.length);
    size_t total = 0;
    for (size_t n : c.records) total += n;
    message.resize(total, 0);
    ByteArray input;
    size_t at = 0, headerEnd = 0, delivered = 0;
    for (size_t n : c.records) {
      const auto from = message.begin() + ptrdiff_t(at);
      input = Cat(input, Record(22, 3, 3, ByteArray(from, from + ptrdiff_t(n))));
      if (at < 4) {
        headerEnd = input.size();
        delivered = at + n;
      }
      at += n;
    }
    h.Feed(input, 1000);
    EXPECT_EQ(h.out, (ByteArray{21, 3, 3, 0, 2, 2, 50}));  // one alert
    EXPECT_EQ(h.errors, (std::vector<std::tuple<int32_t, bool, bool>>{{75792, true, false}}));
    EXPECT_EQ(h.closes, std::vector<TSBCloseReason>{crError});
    EXPECT_EQ(h.pos, headerEnd);  // nothing after the header's record
    EXPECT_EQ(h.server.GetRefusedMessageRemainder(), 4 + c.length - delivered);
    // Another connection on the same object owes nothing.
    h.server.Open();
    EXPECT_EQ(h.server.GetRefusedMessageRemainder(), 0u);
  }
  // At their bounds they are read on; a refusal of another kind owes nothing.
  for (auto [type, length] : {std::pair<uint8_t, size_t>{1, maxHello}, {20, 65536}}) {
    Harness h;
    h.server.PassOn = true;
    h.server.Open();
    h.Feed(Record(22, 3, 3, Cat(header(type, length), ByteArray(100, 0))));
    EXPECT_TRUE(h.out.empty()) << int(type);
    EXPECT_TRUE(h.closes.empty()) << int(type);
  }
  Harness h;
  h.server.PassOn = true;
  h.server.Open();
  h.Feed(Record(22, 3, 3, Cat(header(20, 32), ByteArray(32, 0))));  // a Finished first
  EXPECT_EQ(h.out, (ByteArray{21, 3, 3, 0, 2, 2, 10}));
  EXPECT_EQ(h.server.GetRefusedMessageRemainder(), 0u);
}

TEST(SSLServerPlain, PassThroughBothWays) {
  Harness h;
  h.server.SetEnabled(false);
  h.server.Open();
  EXPECT_EQ(h.opens, 1);
  EXPECT_EQ(h.server.GetState(), hsEstablished);
  ByteArray payload(30000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
  h.Feed(payload, 3);
  ASSERT_EQ(h.data.size(), 3u);
  EXPECT_EQ(h.data[0].size(), 12000u);
  EXPECT_EQ(h.data[2].size(), 6000u);
  EXPECT_EQ(Cat(Cat(h.data[0], h.data[1]), h.data[2]), payload);
  h.server.SendData(payload.data(), int32_t(payload.size()));
  EXPECT_EQ(h.out, payload);
  EXPECT_EQ(h.sends, 3);
  h.server.Close(false);  // nothing of TLS is written in pass-through mode
  EXPECT_EQ(h.out, payload);
  EXPECT_EQ(h.closes, std::vector<TSBCloseReason>{crClose});
}

TEST(SSLServerConnection, SendDataBeforeEstablishmentRaises) {
  Harness h;
  h.server.Open();
  const uint8_t b[3] = {1, 2, 3};
  EXPECT_THROW(h.server.SendData(b, 3), EElSSLServerError);
  EXPECT_TRUE(h.out.empty());
  Harness p;
  p.server.SetEnabled(false);
  p.server.Open();
  p.server.Close(true);
  EXPECT_THROW(p.server.SendData(b, 3), EElSSLServerError);
}

TEST(SSLServerConnection, VersionGapsAndSettings) {
  TElSSLServer s;
  EXPECT_EQ(s.GetVersions(), SB_VERSIONS_TLS12_13);
  s.SetVersions(TSBVersions((1 << sbSSL3) | (1 << sbTLS11)));
  try {
    s.Open();
    FAIL();
  } catch (const EElSecureServerError& e) {
    EXPECT_STREQ(e.what(), "Invalid SSL version. Please check Versions property.");
  }
  s.SetECCurveType(7);
  EXPECT_EQ(s.GetECCurveType(), 3);
  s.SetECCurveType(2);
  EXPECT_EQ(s.GetECCurveType(), 2);
}

TEST(SSLServerConnection, BatchOneSendAndMisuse) {
  Harness h;
  h.server.BeginBatch();
  EXPECT_THROW(h.server.BeginBatch(), EElSSLServerError);
  h.server.AppendToBatch("ab", 2);
  h.server.AppendToBatch("cd", 2);
  h.server.FlushBatch();
  EXPECT_EQ(h.sends, 1);
  EXPECT_EQ(h.out, (ByteArray{'a', 'b', 'c', 'd'}));
  for (auto op : {0, 1, 2}) {
    try {
      if (op == 0) h.server.FlushBatch();
      if (op == 1) h.server.DiscardBatch();
      if (op == 2) h.server.AppendToBatch("x", 1);
      FAIL() << op;
    } catch (const EElSSLServerError& e) {
      EXPECT_EQ(e.GetCode(), 75797);
      EXPECT_STREQ(e.what(), "The record layer batch has not been opened");
    }
  }
}

TEST(SSLServerConnection, AssignSettingsNeedsAServer) {
  struct Other : TElSSLClass {};
  Other o;
  TElSSLServer s;
  EXPECT_THROW(s.AssignSettings(o), EElSecureServerError);
  TElSSLServer src;
  src.SetEnabled(false);
  src.SetClientAuthentication(true);
  s.AssignSettings(src);
  EXPECT_FALSE(s.GetEnabled());
  EXPECT_TRUE(s.GetClientAuthentication());
}

TEST(SSLServerConnection, SettingsCopyProfileAndReset) {
  // The highly secure profile asks for 2048-bit DHE; a copy carries that,
  // the SRP store and the remote-signing parameters.
  TElSSLServer src;
  EXPECT_EQ(src.GetMinDHKeyBits(), 0);
  src.ApplyPredefinedConfiguration(spcHighlySecure);
  EXPECT_EQ(src.GetMinDHKeyBits(), 2048);
  EXPECT_TRUE(src.GetHighlySecureDH());
  TElSRPCredentialStore store;
  src.SetSRPCredentialStore(&store);
  src.GetRemoteSigningParams().SigningCertIndex = 3;
  TElSSLServer s;
  s.AssignSettings(src);
  EXPECT_EQ(s.GetMinDHKeyBits(), 2048);
  EXPECT_TRUE(s.GetHighlySecureDH());
  EXPECT_EQ(s.GetSRPCredentialStore(), &store);
  EXPECT_EQ(s.GetRemoteSigningParams().SigningCertIndex, 3);
  src.ApplyPredefinedConfiguration(spcDefault);
  EXPECT_EQ(src.GetMinDHKeyBits(), 0);
  // Reset drops what a client said and keeps what the owner set.
  s.SetECCurveType(1);
  s.GetPeerExtensions().GetECCurves()->SetEnabled(true);
  s.Reset();
  EXPECT_FALSE(s.GetPeerExtensions().GetECCurves()->GetEnabled());
  EXPECT_EQ(s.GetECCurveType(), 3);
  EXPECT_EQ(s.GetMinDHKeyBits(), 2048);
  EXPECT_EQ(s.GetSRPCredentialStore(), &store);
  EXPECT_NE(dynamic_cast<TElServerSSLConnectionInfo*>(s.GetConnectionInfo()), nullptr);
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

// Heartbeat requests are answered only once the hello allowed them, and
// never for a payload_length past the limit or the record.
TEST(SSLServerHeartbeat, RequestsAnsweredWhenAllowed) {
  ByteArray payload(16);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(0xA0 + i);
  const ByteArray request = Cat(Cat({1, 0, 16}, payload), ByteArray(16, 0));
  struct Case {
    const char* name;
    bool allowed;
    ByteArray body;
    bool answered;
  } cases[] = {
      {"allowed", true, request, true},
      {"not allowed", false, request, false},
      {"payload_length past the record", true, Cat({1, 0, 40}, ByteArray(32, 0)), false},
      // 16,366 and padding fill the largest record: 2^14 bytes.
      {"payload_length past 16,365", true, Cat({1, 0x3F, 0xEE}, ByteArray(16381, 0)), false},
  };
  for (const auto& c : cases) {
    Harness h;
    h.server.GetExtensions().GetHeartbeat()->SetEnabled(true);
    h.server.GetExtensions().GetHeartbeat()->SetMode(1);
    h.Start();  // Open clears what an earlier hello allowed
    if (c.allowed) h.server.ParseClientExtensions(ByteArray{0, 5, 0, 15, 0, 1, 1}, tedClientHello);
    h.Feed(Record(24, 3, 3, c.body));
    EXPECT_TRUE(h.errors.empty()) << c.name;
    if (!c.answered) {
      EXPECT_TRUE(h.out.empty()) << c.name;
      continue;
    }
    ASSERT_GE(h.out.size(), 5u + 3u + 16u + 16u) << c.name;
    EXPECT_EQ(ByteArray(h.out.begin(), h.out.begin() + 3), (ByteArray{24, 3, 3})) << c.name;
    EXPECT_EQ(ByteArray(h.out.begin() + 5, h.out.begin() + 8), (ByteArray{2, 0, 16})) << c.name;
    EXPECT_EQ(ByteArray(h.out.begin() + 8, h.out.begin() + 24), payload) << c.name;
  }
}

// A keep-alive goes out only to a client that accepts requests; only the
// answer that echoes its payload counts as a response.
TEST(SSLServerHeartbeat, KeepAliveRequestAndItsResponse) {
  for (const uint8_t mode : {1, 2}) {
    Harness h;
    int responses = 0;
    h.server.OnKeepAliveResponse = [&](TElSSLClass&) { ++responses; };
    h.server.GetExtensions().GetHeartbeat()->SetEnabled(true);
    h.server.GetExtensions().GetHeartbeat()->SetMode(1);
    h.Start();
    h.out.clear();
    h.server.ParseClientExtensions(ByteArray{0, 5, 0, 15, 0, 1, mode}, tedClientHello);
    if (mode == 2) {  // the client does not want requests
      EXPECT_FALSE(h.server.SendKeepAlive());
      EXPECT_TRUE(h.out.empty());
      continue;
    }
    ASSERT_TRUE(h.server.SendKeepAlive());
    ASSERT_EQ(h.out.size(), 5u + 3u + 32u);
    EXPECT_EQ(ByteArray(h.out.begin(), h.out.begin() + 3), (ByteArray{24, 3, 3}));
    const ByteArray sent(h.out.begin() + 8, h.out.begin() + 24);
    EXPECT_EQ(ByteArray(h.out.begin() + 5, h.out.begin() + 8), (ByteArray{1, 0, 16}));
    ByteArray wrong = sent;
    wrong[0] ^= 1;
    h.Feed(Record(24, 3, 3, Cat(Cat({2, 0, 16}, wrong), ByteArray(16, 0))));
    EXPECT_EQ(responses, 0);
    h.Feed(Record(24, 3, 3, Cat(Cat({2, 0, 16}, sent), ByteArray(16, 0))));
    EXPECT_EQ(responses, 1);
    EXPECT_TRUE(h.errors.empty());
  }
}

}  // namespace
}  // namespace ovik

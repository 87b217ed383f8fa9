// Record protection and exporters of the server connection against records
// and values made by python3-cryptography (tests/data/net/tls/server).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "net/tls/server/ssl_server.h"
#include "support/run_tool.h"

namespace ovik {
namespace {

using Fields = std::map<std::string, ByteArray>;

// "Key = hex" lines; "[Name]" starts a section; the lines above the first
// section are the common values.
std::map<std::string, Fields> ReadRecords() {
  std::ifstream in(std::string(OVIK_TEST_DATA_DIR) + "/net/tls/server/records.txt");
  std::map<std::string, Fields> out;
  std::string section, line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t eq = line.find(" = ");
    out[section][line.substr(0, eq)] = HexToBinary(line.substr(eq + 3));
  }
  return out;
}

class KeyedServer : public TElSSLServer {
public:
  using TElSSLServer::DoOpenConnection;
  void KeysTLS12(uint8_t hi, uint8_t lo, const Fields& common) {
    FVersion = sbTLS12;
    ASSERT_TRUE(LoadCipherSuiteParams(hi, lo));
    FMasterSecret = ToSecureBytes(common.at("Master"));
    FClientRandom = ToSecureBytes(common.at("ClientRandom"));
    FServerRandom = ToSecureBytes(common.at("ServerRandom"));
    TLS1InitializeKeys();
  }
  void KeysTLS13(const Fields& common) {
    FVersion = sbTLS13;
    ASSERT_TRUE(LoadCipherSuiteParams(0x13, 0x01));
    TLS13InstallKeys(false, common.at("ClientTraffic"));
    TLS13InstallKeys(true, common.at("ServerTraffic"));
    FExporterMasterSecret = ToSecureBytes(common.at("ExporterMaster13"));
  }
  TElTLSRecordCipher& WriteCipher() { return FWriteCipher; }
  const TSSLSuiteParams& Suite() const { return FCipherSuite; }

protected:
  void ParseOnHandshakeLayer(ByteSpan) override {}
};

struct Link {
  KeyedServer server;
  ByteArray in, out;
  size_t pos = 0;
  std::vector<ByteArray> data;
  std::vector<int32_t> errors;
  Link() {
    server.OnReceive = [this](TElSSLClass&, void* b, int32_t max, int32_t& got) {
      const size_t n = std::min(size_t(max), in.size() - pos);
      std::memcpy(b, in.data() + pos, n);
      pos += n;
      got = int32_t(n);
    };
    server.OnSend = [this](TElSSLClass&, const void* b, int32_t n) {
      out.insert(out.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
    };
    server.OnData = [this](TElSSLClass&, const void* b, int32_t n) {
      data.emplace_back(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
    };
    server.OnError = [this](TElSSLClass&, int32_t code, bool, bool) { errors.push_back(code); };
    server.Open();
    Feed({22, 3, 3, 0, 4, 1, 0, 0, 0});  // a first record fixes the framing
  }
  void Feed(const ByteArray& b) {
    in.insert(in.end(), b.begin(), b.end());
    for (int i = 0; i < 64 && pos < in.size(); ++i) server.DataAvailable();
  }
};

TEST(SSLServerKeys, ClientRecordsFromIndependentCodeUnprotect) {
  const auto recs = ReadRecords();
  const Fields& common = recs.at("");
  const struct {
    const char* section;
    uint8_t hi, lo;
  } suites[] = {{"RSA_AES128_SHA", 0x00, 0x2F},
                {"RSA_AES128_GCM_SHA256", 0x00, 0x9C},
                {"ECDHE_RSA_CHACHA20_POLY1305_SHA256", 0xCC, 0xA8},
                {"TLS13_AES128_GCM_SHA256", 0x13, 0x01}};
  for (const auto& s : suites) {
    const Fields& f = recs.at(s.section);
    Link link;
    if (s.hi == 0x13)
      link.server.KeysTLS13(common);
    else
      link.server.KeysTLS12(s.hi, s.lo, common);
    link.server.DoOpenConnection();
    link.out.clear();
    link.Feed(f.at("ClientRecord"));
    ASSERT_EQ(link.data.size(), 1u) << s.section;
    EXPECT_EQ(link.data[0], common.at("Plain")) << s.section;
    EXPECT_TRUE(link.errors.empty()) << s.section;
    // Deterministic protections must match the independent bytes exactly.
    const ByteArray& reply = common.at("Reply");
    link.server.SendData(reply.data(), int32_t(reply.size()));
    if (f.count("ServerRecord")) {
      EXPECT_EQ(link.out, f.at("ServerRecord")) << s.section;
    }
    // A flipped byte anywhere in the body is bad_record_mac.
    Link bad;
    if (s.hi == 0x13)
      bad.server.KeysTLS13(common);
    else
      bad.server.KeysTLS12(s.hi, s.lo, common);
    bad.server.DoOpenConnection();
    ByteArray rec = f.at("ClientRecord");
    rec[rec.size() - 20] ^= 0x01;
    bad.Feed(rec);
    EXPECT_TRUE(bad.data.empty()) << s.section;
    EXPECT_EQ(bad.errors, std::vector<int32_t>{75778}) << s.section;
  }
}

TEST(SSLServerKeys, ServerCBCRecordsOpenInIndependentCode) {
  // Each record carries a fresh random IV, so python3-cryptography opens
  // what the server wrote instead of comparing bytes.
  if (test::RunTool("/usr/bin/python3 -c 'import cryptography' 2>/dev/null && echo y") != "y\n")
    GTEST_SKIP() << "python3-cryptography is needed";
  const auto recs = ReadRecords();
  const Fields& common = recs.at("");
  Link link;
  link.server.KeysTLS12(0x00, 0x2F, common);
  link.server.DoOpenConnection();
  const ByteArray& reply = common.at("Reply");
  const std::string script = std::string(OVIK_TEST_DATA_DIR) + "/net/tls/server/make_records.py";
  auto open = [&](int seq, const ByteArray& record) {
    return test::RunTool("cd /tmp && /usr/bin/python3 " + script + " open-cbc " + std::to_string(seq) + " " +
                         BinaryToHexLower(record));
  };
  ByteArray first;
  for (int seq = 0; seq < 2; ++seq) {
    link.out.clear();
    link.server.SendData(reply.data(), int32_t(reply.size()));
    EXPECT_EQ(open(seq, link.out), BinaryToHexLower(reply) + "\n") << seq;
    if (seq == 0) first = link.out;
  }
  // Same text, another IV; and the opener refuses a record out of sequence.
  EXPECT_NE(link.out, first);
  EXPECT_EQ(open(1, first), "bad\n");
}

TEST(SSLServerKeys, ExportersMatchIndependentValues) {
  const auto recs = ReadRecords();
  const Fields& common = recs.at("");
  const ByteArray& label = common.at("ExporterLabel");
  KeyedServer s12;
  s12.KeysTLS12(0x00, 0x9C, common);
  EXPECT_EQ(s12.ExportKeyMaterial(label, {}, 20), common.at("Exporter12"));
  EXPECT_EQ(s12.ExportKeyMaterial(label, ByteArray{7}, 20), common.at("Exporter12Context07"));
  KeyedServer s13;
  s13.KeysTLS13(common);
  EXPECT_EQ(s13.ExportKeyMaterial(label, ByteArray{7}, 20), common.at("Exporter13Context07"));
  TElSSLServer none;
  EXPECT_TRUE(none.ExportKeyMaterial(label, {}, 20).empty());
}

}  // namespace
}  // namespace ovik

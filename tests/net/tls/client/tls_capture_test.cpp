#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "crypto/front/hash_function.h"
#include "net/tls/client/tls_client.h"
#include "support/run_tool.h"
#include "support/tls_capture.h"

#include <unistd.h>

namespace ovik {
namespace {

std::string ReadText(const std::string& name) {
  std::ifstream in(std::string(OVIK_TEST_DATA_DIR) + "/net/tls/client/captures/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// openssl s_client against s_server -keylogfile (make_captures.sh): every
// record of both directions decrypts, the application data is the line
// the client sent and the server's reversed echo, and the exporter gives
// what s_client printed.
const char* const kCaptures[] = {"tls10_aes128_sha",      "tls12_aes256_sha256", "tls12_ecdhe_aes128_gcm",
                                 "tls12_ecdhe_chacha20",  "tls13_aes256_gcm",    "tls13_chacha20",
                                 "tls13_aes128_ccm8"};

struct Capture {
  std::string keylog;
  ByteArray client, server;
  explicit Capture(const std::string& name)
      : keylog(ReadText(name + ".keylog")),
        client(test::ReadHexLines(ReadText(name + ".client.hex"))),
        server(test::ReadHexLines(ReadText(name + ".server.hex"))) {}
};

TEST(TlsCapture, OpenSSLConnectionsDecrypt) {
  for (const char* name : kCaptures) {
    Capture c(name);
    test::TCaptureResult r = test::DecryptCapture(c.keylog, c.client, c.server);
    ASSERT_TRUE(r.Error.empty()) << name << ": " << r.Error;
    EXPECT_EQ(r.Failure, 0) << name << " after " << r.Records.size() << " records";
    if (r.Failure) continue;
    const std::string line = std::string("ovik record layer capture ") + name;
    std::string sent, echoed;
    int handshakes = 0;
    for (const auto& rec : r.Records) {
      if (rec.Type == SB_CONTENT_APPLICATION_DATA) (rec.FromServer ? echoed : sent).append(rec.Plain.begin(), rec.Plain.end());
      if (rec.Type == SB_CONTENT_HANDSHAKE) ++handshakes;
    }
    EXPECT_EQ(sent, line + "\n") << name;
    std::string reversed(line.rbegin(), line.rend());
    EXPECT_EQ(echoed, reversed + "\n") << name;
    EXPECT_GE(handshakes, 4) << name;
    const ByteArray label{'E', 'X', 'P', 'E', 'R', 'I', 'M', 'E', 'N', 'T', 'A', 'L', '-', 'o', 'v', 'i', 'k'};
    SecureBytes exported =
        r.Version == sbTLS13
            ? TLS13ExportKeyingMaterial(SuiteHash(r.Suite), r.ExporterSecret, label, {}, 32)
            : TLS1ExportKeyingMaterial(r.Version, r.Suite.PRFHash, r.MasterSecret, r.ClientRandom, r.ServerRandom,
                                       label, {}, 32);
    std::string want = ReadText(std::string(name) + ".export");
    while (!want.empty() && want.back() == '\n') want.pop_back();
    EXPECT_EQ(BinaryToHexLower(ByteArray(exported.begin(), exported.end())), want) << name;
  }
}

// One flipped byte in the body of any protected record of the capture
// gives bad_record_mac and stops there.
TEST(TlsCapture, FlippedCiphertextByteFails) {
  for (const char* name : kCaptures) {
    Capture c(name);
    // The server's last record is protected in every case (its echo).
    size_t at = 0, last = 0;
    while (at + 5 <= c.server.size()) {
      last = at;
      at += 5 + LoadBE16(c.server.data() + at + 3);
    }
    for (size_t pos : {last + 5, last + 5 + 8, c.server.size() - 1}) {
      ByteArray server = c.server;
      server[pos] ^= 0x40;
      test::TCaptureResult r = test::DecryptCapture(c.keylog, c.client, server);
      EXPECT_TRUE(r.Error.empty()) << name;
      EXPECT_EQ(r.Failure, SB_ALERT_BAD_RECORD_MAC) << name << " byte " << pos;
    }
  }
}

// tshark, given the same bytes as a packet file and the key log, shows the
// same application data ("Decrypted TLS") in both directions.
TEST(TlsCapture, TsharkDecryptsTheSame) {
  if (access("/usr/bin/tshark", X_OK) != 0 || access("/usr/bin/text2pcap", X_OK) != 0)
    GTEST_SKIP() << "tshark or text2pcap missing";
  const std::string dir = std::string(OVIK_TEST_DATA_DIR) + "/net/tls/client/";
  const std::string tmp = testing::TempDir() + "tls_capture_" + std::to_string(getpid());
  for (const char* name : kCaptures) {
    Capture c(name);
    test::TCaptureResult r = test::DecryptCapture(c.keylog, c.client, c.server);
    ASSERT_TRUE(r.Error.empty()) << name;
    std::vector<std::string> ours;
    for (const auto& rec : r.Records)
      // Empty records (the TLS 1.0 CBC countermeasure) show nothing in tshark.
      if (rec.Type == SB_CONTENT_APPLICATION_DATA && !rec.Plain.empty()) ours.push_back(BinaryToHexLower(rec.Plain));
    const std::string base = dir + "captures/" + name;
    std::string out = test::RunTool("/usr/bin/python3 " + dir + "hex_to_text2pcap.py " + base + ".client.hex " + base +
                                    ".server.hex > " + tmp + ".txt && text2pcap -q -D -T 40000,443 " + tmp +
                                    ".txt " + tmp + ".pcap >/dev/null 2>&1 && tshark -r " + tmp +
                                    ".pcap -o tls.keylog_file:" + base + ".keylog -q -z follow,tls,raw,0 2>/dev/null");
    std::vector<std::string> theirs;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      line.erase(0, line.find_first_not_of('\t'));
      if (!line.empty() && line.find_first_not_of("0123456789abcdef") == std::string::npos) theirs.push_back(line);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs) << name;
  }
  std::remove((tmp + ".txt").c_str());
  std::remove((tmp + ".pcap").c_str());
}

// The Finished messages of the captured handshakes are what the client
// computes over the same transcript; for TLS 1.0-1.2 the client, keyed from
// the logged master secret, also reads the server's protected records.
TEST(TlsCapture, FinishedOverTheTranscript) {
  for (const char* name : kCaptures) {
    Capture c(name);
    test::TCaptureResult r = test::DecryptCapture(c.keylog, c.client, c.server);
    ASSERT_TRUE(r.Error.empty()) << name;
    // Handshake messages per side in order, split at the Finished.
    std::vector<ByteArray> client, server;
    for (const auto& rec : r.Records) {
      if (rec.Type != SB_CONTENT_HANDSHAKE) continue;
      for (size_t at = 0; at + 4 <= rec.Plain.size();) {
        size_t n = 4 + (size_t(rec.Plain[at + 1]) << 16 | size_t(rec.Plain[at + 2]) << 8 | rec.Plain[at + 3]);
        (rec.FromServer ? server : client).emplace_back(rec.Plain.begin() + ptrdiff_t(at),
                                                        rec.Plain.begin() + ptrdiff_t(at + n));
        at += n;
      }
    }
    auto finished = [](const std::vector<ByteArray>& side) {
      for (size_t i = 0; i < side.size(); ++i)
        if (side[i][0] == 20) return i;
      return side.size();
    };
    const size_t cf = finished(client), sf = finished(server);
    ASSERT_LT(cf, client.size()) << name;
    ASSERT_LT(sf, server.size()) << name;
    if (r.Version == sbTLS13) {
      // CH, then the server's flight up to its Finished.
      ByteArray transcript = client[0];
      for (size_t i = 0; i < sf; ++i) transcript.insert(transcript.end(), server[i].begin(), server[i].end());
      const int32_t h = SuiteHash(r.Suite);
      ByteArray th = TElHashFunction::Hash(h, transcript.data(), int32_t(transcript.size()));
      ByteArray secret = test::ReadKeyLog(c.keylog)["SERVER_HANDSHAKE_TRAFFIC_SECRET"][BinaryToHexLower(r.ClientRandom)];
      EXPECT_EQ(TLS13FinishedData(h, secret, th), ByteArray(server[sf].begin() + 4, server[sf].end())) << name;
      continue;
    }
    TElSSLClient cl;
    cl.SetCurrentVersion(r.Version);
    ASSERT_TRUE(cl.SelectCipherSuiteByCode(r.Suite.CodeByte1, r.Suite.CodeByte2));
    cl.SetClientRandom(r.ClientRandom);
    cl.SetServerRandom(r.ServerRandom);
    cl.SetMasterSecret(r.MasterSecret);
    cl.SetResumingSession(true);  // the master secret is given
    // CH, the server's first flight, the client's messages before Finished.
    cl.AddToTranscript(client[0]);
    size_t s = 0;
    for (; s < sf && server[s][0] != 4; ++s) cl.AddToTranscript(server[s]);
    for (size_t i = 1; i < cf; ++i) cl.AddToTranscript(client[i]);
    EXPECT_EQ(cl.TLS1CalculateFinishedDigest(false), ByteArray(client[cf].begin() + 4, client[cf].end())) << name;
    cl.AddToTranscript(client[cf]);
    for (; s < sf; ++s) cl.AddToTranscript(server[s]);  // a NewSessionTicket
    EXPECT_EQ(cl.TLS1CalculateFinishedDigest(true), ByteArray(server[sf].begin() + 4, server[sf].end())) << name;
    // Keys from the kept master secret; the read side starts at the
    // server's ChangeCipherSpec.
    SecureBytes none;
    ASSERT_TRUE(cl.TLS1CalculateKeys(none, false)) << name;
    cl.TLS1SetInputKeys();
    cl.GetRecordLayer().SetEstablished(true);
    std::string echoed;
    cl.GetRecordLayer().OnRecord = [&](uint8_t t, ByteSpan d) {
      if (t == SB_CONTENT_APPLICATION_DATA) echoed.append(d.begin(), d.end());
    };
    // The server's bytes after its ChangeCipherSpec record.
    size_t at = 0;
    while (at + 5 <= c.server.size() && c.server[at] != SB_CONTENT_CHANGE_CIPHER_SPEC)
      at += 5 + LoadBE16(c.server.data() + at + 3);
    at += 5 + LoadBE16(c.server.data() + at + 3);
    EXPECT_EQ(cl.GetRecordLayer().Receive(ByteSpan(c.server).subspan(at)), 0) << name;
    EXPECT_NE(echoed.find("erutpac reyal drocer kivo"), std::string::npos) << name;
  }
}

// ovik-probe tls prf prints what openssl kdf TLS1-PRF prints.
TEST(TlsCapture, ProbePrfAgreesWithOpenSSL) {
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl missing";
  const std::string secret = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223242526272829";
  const std::string seed = "6b657920657870616e73696f6e" + secret.substr(0, 40);
  for (auto [ours, theirs] : {std::pair{"md5sha1", "MD5-SHA1"}, {"sha256", "SHA256"}, {"sha384", "SHA384"}}) {
    std::string a = test::RunTool(std::string(OVIK_PROBE_PATH) + " tls prf " + ours + " " + secret + " " + seed + " 48");
    std::string b = test::RunTool(std::string("openssl kdf -keylen 48 -kdfopt digest:") + theirs +
                                  " -kdfopt hexsecret:" + secret + " -kdfopt hexseed:" + seed + " TLS1-PRF");
    b.erase(std::remove(b.begin(), b.end(), ':'), b.end());
    EXPECT_EQ(test::Chomp(a), LowerCase(test::Chomp(b))) << ours;
  }
}

}  // namespace
}  // namespace ovik
